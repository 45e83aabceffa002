#pragma once

#include <optional>
#include <vector>

#include "ui/bezier_path.h"

namespace app {

// The path as a closed copy (an open last subpath comes back closed); none when the
// path has no elements.
std::optional<ui::BezierPath> closedPathCopy(const ui::BezierPath& path);
// The points of the path in element order (curves give both control points and end).
std::vector<ui::Point> pathPoints(const ui::BezierPath& path);
// A Catmull-Rom spline through the path's points with `granularity` - 1 points added
// between neighbours; paths of fewer than 4 points come back unchanged.
ui::BezierPath smoothedPath(const ui::BezierPath& path, int granularity);

}  // namespace app
