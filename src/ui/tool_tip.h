#pragma once

#include <optional>
#include <string>

#include "ui/geometry.h"

namespace ui {

class Window;

// The tool tip for a point of the window (y up): that of the deepest view under it
// that has one (a segment's own, for a segmented control); empty for none.
std::string toolTipAt(Window& window, Point inWindow);
// The link of styled text under a point of the window, if any (the backend shows a
// pointing hand there).
std::optional<std::string> linkAt(Window& window, Point inWindow);

}  // namespace ui
