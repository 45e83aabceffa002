/*
 * Converts colours to and from hex text and looks up named ones in the shared resources.
 */
#include "ui/color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/resources.h"

namespace ui {

// Eight digits are accepted too, the last pair being alpha. With six, v[3] keeps its 255 and the
// colour is opaque. The pair "80" becomes 8 * 16 + 0 = 128, stored as 128 / 255.
std::optional<Color> Color::fromHex(const std::string& text) {
    std::string hex = text;
    if (!hex.empty() && hex[0] == '#') hex.erase(0, 1);
    if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
    unsigned v[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < hex.size() / 2; ++i) {
        unsigned byte = 0;
        for (int k = 0; k < 2; ++k) {
            char ch = hex[i * 2 + k];
            int d = (ch >= '0' && ch <= '9') ? ch - '0'
                    : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                    : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                               : -1;
            if (d < 0) return std::nullopt;
            byte = byte * 16 + static_cast<unsigned>(d);
        }
        v[i] = byte;
    }
    return Color{v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, v[3] / 255.0};
}

Color Color::named(const std::string& name, const Color& fallback) {
    return Resources::shared().colorNamed(name).value_or(fallback);
}

std::string Color::hexString() const {
    // Clamping first keeps each component within two hex digits. 0.5 gives 127.5, which rounds to
    // 128 and prints as 80.
    auto c = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", c(red), c(green), c(blue), c(alpha));
    return buf;
}

std::ostream& operator<<(std::ostream& os, const Color& c) { return os << c.hexString(); }

}  // namespace ui
