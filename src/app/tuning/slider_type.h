#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// The identity of the seven tuning sliders. Its text form ("comfort", "boost",
// "fullness", "curve1" to "curve4") travels in the wizard's slider notification and is
// parsed back by the wizard.
class SliderType {
public:
    enum class Kind { comfort, boost, fullness, curve };

    static constexpr SliderType comfort() { return SliderType(Kind::comfort, 0); }
    static constexpr SliderType boost() { return SliderType(Kind::boost, 0); }
    static constexpr SliderType fullness() { return SliderType(Kind::fullness, 0); }
    // Curve sliders 1 to 4 are richness, vowels, consonants and sharpness; other indexes
    // are representable but name no slider of the window.
    static constexpr SliderType curve(int index) { return SliderType(Kind::curve, index); }

    // "comfort", "boost", "fullness" and "curve1" to "curve4" exactly; anything else none.
    static std::optional<SliderType> fromRawValue(std::string_view text);
    std::string rawValue() const;

    constexpr Kind kind() const { return kind_; }
    constexpr int index() const { return index_; }
    constexpr bool operator==(const SliderType&) const = default;

private:
    constexpr SliderType(Kind kind, int index) : kind_(kind), index_(index) {}
    Kind kind_;
    int index_;
};

}  // namespace app
