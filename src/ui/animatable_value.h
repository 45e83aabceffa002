#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "ui/bezier_path.h"
#include "ui/color.h"
#include "ui/geometry.h"
#include "ui/image.h"

namespace ui {

// The value of one layer property: what animations interpolate. `Empty` is the
// platform's nil (no colour, no contents, no path).
using AnimatableValue = std::variant<std::monostate, bool, double, Point, Size, Rect, Color, Transform,
                                     ImageRef, BezierPath, std::vector<Color>, std::string>;

// Linear interpolation for numbers, geometry, colours, transforms and paths with the
// same elements; other values switch at the end.
AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to, double t);
// from + by, for numbers and geometry; otherwise `by`.
AnimatableValue addValues(const AnimatableValue& a, const AnimatableValue& by);

// Component access for key paths such as "position.x", "bounds.size.width",
// "transform.scale", "transform.rotation.z".
AnimatableValue componentOf(const AnimatableValue& value, const std::string& component);
AnimatableValue withComponent(const AnimatableValue& value, const std::string& component,
                              const AnimatableValue& part);

double asDouble(const AnimatableValue& v, double fallback = 0);
std::string describe(const AnimatableValue& v);

}  // namespace ui
