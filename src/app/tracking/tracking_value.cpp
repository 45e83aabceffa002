/*
 * Turns control states and numbers into the text that events report; both slider overloads round
 * in their own width, then share withPoint().
 */
#include "app/tracking/tracking_value.h"

#include <cmath>

#include "foundation/text.h"

namespace app::tracking_value {

namespace {
// Text holding a point, an exponent or a letter of "inf" or "nan" is left alone, so "1" becomes
// "1.0" but "1e+20" stays.
std::string withPoint(std::string text) {
    if (text.find_first_of(".eEin") == std::string::npos) text += ".0";
    return text;
}
}  // namespace

std::string onOff(bool value) { return value ? "On" : "Off"; }

std::string checkbox(ui::ControlState state) { return onOff(state == ui::ControlState::On); }

std::string slider(float value) {
    const float scaled = value * 100.0f;
    const float rounded = std::round(scaled) / 100.0f;
    return withPoint(foundation::text::shortestFloat(rounded));
}

std::string slider(double value) {
    const double rounded = std::round(value * 100.0) / 100.0;
    return withPoint(foundation::text::shortestDouble(rounded));
}

std::string integer(std::int64_t value) { return std::to_string(value); }

std::string ear(int selectedSegment) {
    switch (selectedSegment) {
        case 0:
            return "Left";
        case 2:
            return "Right";
        default:
            return "Both";
    }
}

}  // namespace app::tracking_value
