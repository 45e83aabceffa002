#pragma once

#include <concepts>
#include <cstdint>
#include <string>

#include "ui/controls.h"

namespace app::tracking_value {

// "On" / "Off".
std::string onOff(bool value);
// "On" only for a check box that is on; off and mixed give "Off".
std::string checkbox(ui::ControlState state);
// Rounded to hundredths (halves away from zero) in the value's own width, written in
// the shortest form that reads back as the same value, with at least one digit after
// the point: 0.756 gives "0.76", 1 gives "1.0", -0.125 gives "-0.13".
std::string slider(float value);
std::string slider(double value);
// Decimal digits, with a minus sign when negative.
std::string integer(std::int64_t value);
// Ear selector segment: 0 "Left", 2 "Right", anything else (none selected) "Both".
std::string ear(int selectedSegment);

// An error as its localized description.
template <class E>
    requires requires(const E& e) {
        { e.localizedDescription() } -> std::convertible_to<std::string>;
    }
std::string error(const E& e) {
    return e.localizedDescription();
}

}  // namespace app::tracking_value
