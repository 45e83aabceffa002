#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/geometry.h"

namespace ui {

struct Font {
    std::string family = "system";
    double pointSize = 13;
    bool bold = false;
    bool italic = false;
    int weight = 0;  // 100 (thin) to 900 (black); 0 follows `bold`
    friend bool operator==(const Font&, const Font&) = default;

    static Font systemFont(double size) { return {"system", size, false}; }
    static Font boldSystemFont(double size) { return {"system", size, true}; }
    static Font systemFont(double size, int weight) { return {"system", size, weight >= 600, false, weight}; }
    // A resource font family, or the fallback when the family is not installed.
    static Font named(const std::string& family, double size, const Font& fallback);
    Font withSize(double size) const { Font f = *this; f.pointSize = size; return f; }
    Font withWeight(int w) const { Font f = *this; f.weight = w; f.bold = w >= 600; return f; }
    Font withItalic(bool i) const { Font f = *this; f.italic = i; return f; }
    int effectiveWeight() const { return weight ? weight : bold ? 700 : 400; }

    // Size of one line of text in this font (the backend's metrics when installed).
    Size sizeOfString(const std::string& text) const;
};

// Text metrics. The headless measurer is deterministic (0.5 em per character, line
// height 1.25 em) so layout tests do not depend on installed fonts; the Qt backend
// installs its own so layout matches what it paints.
class AttributedString;

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual Size measure(const std::string& text, const Font& font) const = 0;
    virtual bool hasFamily(const std::string& family) const = 0;
    // Styled text (resolved: every run has its font) laid out in a box `width` wide;
    // 0 or no wrapping keeps each paragraph on one line.
    virtual Size measureStyled(const AttributedString& text, double width, bool wraps) const;
    // The code point under `p` (y down from the box's top-left), if any.
    virtual std::optional<std::size_t> characterIndexAt(const AttributedString& text, double width, bool wraps,
                                                        Point p) const;

    static const TextMeasurer& current();
    static void install(std::shared_ptr<TextMeasurer> measurer);  // null restores the headless one
};

// Number of code points in UTF-8 text.
std::size_t utf8Length(const std::string& text);

}  // namespace ui
