/*
 * Answers questions about text size through one process-wide measurer held in slot(), which starts
 * as the headless one and is replaced by install(). Font::named and Font::sizeOfString go through
 * TextMeasurer::current(), so their results depend on what is installed when they are called.
 * Styled-text queries use the headless layout unless a measurer overrides them.
 */
#include "ui/font.h"

#include <cmath>

#include "ui/attributed_string.h"
#include "ui/resources.h"

namespace ui {

namespace {

class HeadlessMeasurer : public TextMeasurer {
public:
    Size measure(const std::string& text, const Font& font) const override {
        // Ten code points at 13 points measure 65 wide and 17 high, as 16.25 is rounded up; empty
        // text keeps the line height.
        return {static_cast<double>(utf8Length(text)) * font.pointSize * 0.5, std::ceil(font.pointSize * 1.25)};
    }
    // The app's own faces count as there: the backend draws them, or the system font in
    // their place, so the model keeps the names it was given.
    bool hasFamily(const std::string& family) const override {
        return family == "system" || Resources::shared().hasFontFace(family);
    }
};

std::shared_ptr<TextMeasurer>& slot() {
    static std::shared_ptr<TextMeasurer> m = std::make_shared<HeadlessMeasurer>();
    return m;
}

}  // namespace

std::size_t utf8Length(const std::string& text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the others counts code points:
    // E2 82 AC is one.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

Size TextMeasurer::measureStyled(const AttributedString& text, double width, bool wraps) const {
    return layoutHeadless(text, width, wraps).size;
}

std::optional<std::size_t> TextMeasurer::characterIndexAt(const AttributedString& text, double width, bool wraps,
                                                          Point p) const {
    auto layout = layoutHeadless(text, width, wraps);
    for (std::size_t i = 0; i < layout.characters.size(); ++i)
        if (layout.characters[i].contains(p)) return i;
    return std::nullopt;
}

const TextMeasurer& TextMeasurer::current() { return *slot(); }

void TextMeasurer::install(std::shared_ptr<TextMeasurer> measurer) {
    slot() = measurer ? std::move(measurer) : std::make_shared<HeadlessMeasurer>();
}

Font Font::named(const std::string& family, double size, const Font& fallback) {
    if (TextMeasurer::current().hasFamily(family)) return {family, size};
    return fallback;
}

Size Font::sizeOfString(const std::string& text) const { return TextMeasurer::current().measure(text, *this); }

}  // namespace ui
