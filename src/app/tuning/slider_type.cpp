/*
 * Converts slider identities to their text names and back, accepting only names that belong to a
 * slider of the window.
 */
#include "app/tuning/slider_type.h"

#include <charconv>

namespace app {

std::optional<SliderType> SliderType::fromRawValue(std::string_view text) {
    if (text == "comfort") return comfort();
    if (text == "boost") return boost();
    if (text == "fullness") return fullness();
    constexpr std::string_view prefix = "curve";
    if (text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix) {
        auto digits = text.substr(prefix.size());
        int index = 0;
        // The whole remainder has to be a number: "curve4" gives 4, while "curve4x" stops before
        // the x and is refused.
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        // Only the window's four curve sliders have a name.
        if (error == std::errc() && end == digits.data() + digits.size() && index >= 1 && index <= 4)
            return curve(index);
    }
    return std::nullopt;
}

std::string SliderType::rawValue() const {
    switch (kind_) {
        case Kind::comfort: return "comfort";
        case Kind::boost: return "boost";
        case Kind::fullness: return "fullness";
        // The index is written unchecked: curve(7) becomes "curve7", which fromRawValue() refuses.
        case Kind::curve: return "curve" + std::to_string(index_);
    }
    return {};
}

}  // namespace app
