#pragma once

#include "ui/color.h"

namespace app {

// The deep background of the shell's own screens, under light text.
inline ui::Color shellScreenBackground() { return ui::Color::rgb255(14, 42, 54); }

}  // namespace app
