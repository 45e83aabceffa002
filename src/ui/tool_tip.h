#pragma once

#include <string>

#include "ui/geometry.h"

namespace ui {

class Window;

// The tool tip for a point of the window (y up): that of the deepest view under it
// that has one (a segment's own, for a segmented control); empty for none.
std::string toolTipAt(Window& window, Point inWindow);

}  // namespace ui
