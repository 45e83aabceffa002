#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/color.h"
#include "ui/font.h"
#include "ui/graphics_context.h"

namespace ui {

// What a run of styled text looks like; an unset attribute takes the default of
// whoever draws the text (the field's font and colour).
struct TextAttributes {
    std::optional<Font> font = std::nullopt;
    std::optional<int> weight = std::nullopt;   // over the font's own weight (a bold span)
    std::optional<bool> italic = std::nullopt;  // over the font's own style
    std::optional<Color> color = std::nullopt;
    std::optional<std::string> link = std::nullopt;  // a URL; links are coloured and underlined unless set
    std::optional<bool> underline = std::nullopt;
    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

struct TextRun {
    std::string text;  // UTF-8
    TextAttributes attributes;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::Natural;
    double lineSpacing = 0;  // extra points between lines
    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

// Styled text: runs of one look each, and one paragraph style for the whole text.
// Indexes are code points of the whole string.
class AttributedString {
public:
    AttributedString() = default;
    explicit AttributedString(std::string text, TextAttributes attributes = {});

    AttributedString& append(std::string text, TextAttributes attributes = {});
    AttributedString& append(const AttributedString& other);
    const std::vector<TextRun>& runs() const { return runs_; }
    std::string string() const;
    std::size_t length() const;
    bool empty() const { return runs_.empty(); }

    ParagraphStyle paragraphStyle;

    // The run that holds code point `index`, or null past the end.
    const TextRun* runAt(std::size_t index) const;
    std::optional<std::string> linkAt(std::size_t index) const;
    // Every run with its font and colour filled in, weight and italic folded into the
    // font, and links coloured and underlined where the run says nothing else.
    AttributedString resolved(const Font& font, const Color& color, const Color& linkColor = defaultLinkColor()) const;
    static Color defaultLinkColor() { return Color::rgb255(38, 110, 224); }

    friend bool operator==(const AttributedString&, const AttributedString&) = default;

private:
    std::vector<TextRun> runs_;
};

// A run's font: its own or the default, with its weight and italic applied.
Font resolvedFont(const TextAttributes& attributes, const Font& defaultFont);

// Where each code point of resolved styled text sits when laid out from the top-left
// of a box `width` wide (y down), one line per paragraph unless it wraps. The headless
// measurer uses it as is; the Qt backend has its own with the same contract.
struct TextLayoutResult {
    std::vector<Rect> characters;  // one per code point, y down from the box's top
    Size size;                     // the laid-out text
};
TextLayoutResult layoutHeadless(const AttributedString& resolvedText, double width, bool wraps);

// Opens a link the user clicked in styled text: the installed opener (the Qt backend's
// hands web and mail links to the desktop), else only a log line.
void openLink(const std::string& url);
void setLinkOpener(std::function<void(const std::string& url)> opener);  // null: log only

}  // namespace ui
