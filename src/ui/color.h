#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace ui {

// sRGB colour with components in 0...1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 0;
    friend bool operator==(const Color&, const Color&) = default;

    static Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static Color rgb255(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
    static Color white(double w, double a = 1) { return {w, w, w, a}; }
    // Six hex digits, with or without '#'; anything else gives nullopt.
    static std::optional<Color> fromHex(const std::string& hex);
    // A named colour of the resources, else the fallback.
    static Color named(const std::string& name, const Color& fallback);

    static Color clear() { return {0, 0, 0, 0}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color whiteColor() { return {1, 1, 1, 1}; }
    static Color gray() { return {0.5, 0.5, 0.5, 1}; }
    static Color systemBlue() { return rgb255(0, 122, 255); }
    static Color greenColor() { return {0, 1, 0, 1}; }
    static Color redColor() { return {1, 0, 0, 1}; }

    Color withAlpha(double a) const { return {red, green, blue, a}; }
    std::string hexString() const;  // "#RRGGBBAA"
};

std::ostream& operator<<(std::ostream& os, const Color& c);

}  // namespace ui
