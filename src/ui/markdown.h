#pragma once

#include <optional>
#include <string>

#include "ui/attributed_string.h"
#include "ui/color.h"
#include "ui/font.h"

namespace ui {

// How Markdown turns into styled text: every run gets the base font and colour; bold
// and italic spans and links override what they name. Elements without a style of
// their own (headings, code, lists) keep the base look.
struct MarkdownStyle {
    Font baseFont = Font::systemFont(13);
    Color baseColor = Color::black();
    std::optional<Font> boldFont;    // none: the base font at bold weight
    std::optional<Font> italicFont;  // none: the base font in italics
    std::optional<Color> linkColor;  // none: AttributedString's link colour
    // Texts written line by line keep their single line breaks.
    bool softBreaksAsLineBreaks = false;
};

// CommonMark (md4c's default dialect) to styled runs. Paragraphs are separated by one
// blank line, hard breaks become new lines and soft breaks spaces
// (new lines with softBreaksAsLineBreaks). Text md4c cannot
// parse is shown as it is, with a log line.
AttributedString renderMarkdown(const std::string& markdown, const MarkdownStyle& style);

// Backslash-escapes every ASCII punctuation character, so that text a user typed
// (a profile name with "*" or "_") shows exactly as typed once put into Markdown.
std::string escapeMarkdown(const std::string& text);

}  // namespace ui
