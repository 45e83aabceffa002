#pragma once

#include <string>

#include "ui/color.h"

namespace app {

// The app's colours from hex: blanks and tabs around the text are trimmed and one
// leading "#" dropped; six remaining characters are read as red, green and blue pairs
// (a pair reads its leading hex digits, none reads 0). Anything else is opaque black,
// so this always yields a colour. (ui::Color::fromHex is the strict reader of the
// resource tables; this one keeps the app's forgiving rules.)
ui::Color colorFromHex(const std::string& hex);

}  // namespace app
