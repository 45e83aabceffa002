#pragma once

#include <cstdint>

namespace app {

// Virtual key codes of the arrow keys used by the tuning window's Command-arrow shortcuts.
struct KeyboardKeyCodes {
    static constexpr std::uint16_t left = 123;
    static constexpr std::uint16_t right = 124;
    static constexpr std::uint16_t down = 125;
    static constexpr std::uint16_t up = 126;
};

}  // namespace app
