/*
 * Checks how Markdown becomes styled text, how user text is escaped so that it survives that step,
 * and how the accessibility hooks are installed and removed. Rendering is compared as runs,
 * stretches of text with one set of attributes, using a style whose fonts can be told apart by
 * family name. The accessibility hooks are process-wide, so the last test sets each one back to
 * null.
 */
#include <gtest/gtest.h>

#include "ui/markdown.h"

namespace {

// Each font has its own family name, so the family of a run shows which of the three was chosen.
// The link colour differs from the base colour for the same reason.
ui::MarkdownStyle wizardLikeStyle() {
    ui::MarkdownStyle style;
    style.baseFont = ui::Font{"Regular", 16};
    style.baseColor = ui::Color::rgb255(0x61, 0xB2, 0xC4);
    style.boldFont = ui::Font{"Bold", 16};
    style.italicFont = ui::Font{"Italic", 16};
    style.linkColor = ui::Color::rgb255(0x7D, 0xFF, 0xFC);
    return style;
}

struct StyledRun {
    std::string text;
    std::string family;
    bool link;
};

std::vector<StyledRun> simplified(const ui::AttributedString& s) {
    std::vector<StyledRun> runs;
    // A run without a font gives an empty family, which matches none of the expected ones, so a
    // missing font shows up as a failure.
    for (const auto& r : s.runs()) runs.push_back({r.text, r.attributes.font ? r.attributes.font->family : "", r.attributes.link.has_value()});
    return runs;
}

}  // namespace

TEST(Markdown, SpansTakeTheirFontsAndLinksTheirColour) {
    struct Case {
        const char* markdown;
        std::vector<StyledRun> runs;
    };
    // Text joins one run as long as its attributes are the same, even across a paragraph break,
    // which stays as two newlines. A soft break becomes a space, a link keeps the regular font,
    // and empty input gives no runs at all.
    const Case cases[] = {
        {"Set your overall **volume slider**",
         {{"Set your overall ", "Regular", false}, {"volume slider", "Bold", false}}},
        {"An *italic* word", {{"An ", "Regular", false}, {"italic", "Italic", false}, {" word", "Regular", false}}},
        {"See [the guide](https://example.org/g) now",
         {{"See ", "Regular", false}, {"the guide", "Regular", true}, {" now", "Regular", false}}},
        {"First paragraph.\n\nSecond **one**.",
         {{"First paragraph.\n\nSecond ", "Regular", false}, {"one", "Bold", false}, {".", "Regular", false}}},
        {"soft\nbreak", {{"soft break", "Regular", false}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        const auto rendered = ui::renderMarkdown(c.markdown, wizardLikeStyle());
        const auto runs = simplified(rendered);
        // Stops the test here on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].text, c.runs[i].text);
            EXPECT_EQ(runs[i].family, c.runs[i].family);
            EXPECT_EQ(runs[i].link, c.runs[i].link);
        }
    }
    const auto link = ui::renderMarkdown("[x](https://example.org)", wizardLikeStyle());
    ASSERT_EQ(link.runs().size(), 1u);
    EXPECT_EQ(link.runs()[0].attributes.color, ui::Color::rgb255(0x7D, 0xFF, 0xFC));
    EXPECT_EQ(link.runs()[0].attributes.link, "https://example.org");
    EXPECT_EQ(ui::renderMarkdown("plain", wizardLikeStyle()).runs()[0].attributes.color,
              ui::Color::rgb255(0x61, 0xB2, 0xC4));
}

TEST(Markdown, SoftBreaksBecomeNewLinesWhenTheStyleKeepsLines) {
    struct Case {
        const char* markdown;
        const char* text;
    };
    // Only single line breaks are affected: a paragraph break is still two newlines and not three,
    // and a hard break, written with two spaces at the line's end, gives one newline without the
    // spaces.
    const Case cases[] = {
        {"base profile,\nlet's tune!", "base profile,\nlet's tune!"},
        {"one\ntwo\n\nthree", "one\ntwo\n\nthree"},
        {"**bold**\nnext", "bold\nnext"},
        {"hard  \nbreak", "hard\nbreak"},
    };
    auto style = wizardLikeStyle();
    style.softBreaksAsLineBreaks = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        EXPECT_EQ(ui::renderMarkdown(c.markdown, style).string(), c.text);
    }
}

// Escaping and then rendering must give back exactly what was typed. The samples cover emphasis
// marks, underscores, a complete link, a backslash and a number sign; without escaping, the first
// would lose its asterisks.
TEST(Markdown, EscapedUserTextShowsAsTyped) {
    for (const std::string typed : {"My *loud* profile", "snake_case_name", "[brackets](x)", "Back\\slash #1"}) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(ui::renderMarkdown("Saved as " + ui::escapeMarkdown(typed), wizardLikeStyle()).string(),
                  "Saved as " + typed);
    }
    // Letters, digits, spaces and non-ASCII text pass unchanged.
    EXPECT_EQ(ui::escapeMarkdown("Café 2"), "Café 2");
}

#include "ui/accessibility.h"

TEST(Accessibility, ScreenReaderProbeAndAnnouncerAreTheInstalledOnes) {
    EXPECT_FALSE(ui::isScreenReaderRunning());  // nothing installed: no screen reader
    ui::setScreenReaderProbe([] { return true; });
    EXPECT_TRUE(ui::isScreenReaderRunning());
    ui::setScreenReaderProbe(nullptr);
    EXPECT_FALSE(ui::isScreenReaderRunning());

    std::vector<std::string> spoken;
    // Sent while no announcer is installed and not kept for later: the announcer set on the next
    // line hears "Step two" alone.
    ui::postAccessibilityAnnouncement("unheard");  // only a log line
    ui::setAccessibilityAnnouncer([&](const std::string& text) { spoken.push_back(text); });
    ui::postAccessibilityAnnouncement("Step two");
    // The announcer writes to a local list through a reference, so it has to be removed before the
    // test returns.
    ui::setAccessibilityAnnouncer(nullptr);
    EXPECT_EQ(spoken, std::vector<std::string>{"Step two"});
}
