#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/geometry.h"

namespace ui {

struct Font {
    std::string family = "system";
    double pointSize = 13;
    bool bold = false;
    friend bool operator==(const Font&, const Font&) = default;

    static Font systemFont(double size) { return {"system", size, false}; }
    static Font boldSystemFont(double size) { return {"system", size, true}; }
    // A resource font family, or the fallback when the family is not installed.
    static Font named(const std::string& family, double size, const Font& fallback);
    Font withSize(double size) const { return {family, size, bold}; }

    // Size of one line of text in this font (the backend's metrics when installed).
    Size sizeOfString(const std::string& text) const;
};

// Text metrics. The headless measurer is deterministic (0.5 em per character, line
// height 1.25 em) so layout tests do not depend on installed fonts; the Qt backend
// installs its own so layout matches what it paints.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual Size measure(const std::string& text, const Font& font) const = 0;
    virtual bool hasFamily(const std::string& family) const = 0;

    static const TextMeasurer& current();
    static void install(std::shared_ptr<TextMeasurer> measurer);  // null restores the headless one
};

// Number of code points in UTF-8 text.
std::size_t utf8Length(const std::string& text);

}  // namespace ui
