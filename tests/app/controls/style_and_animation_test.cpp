/*
 * Covers the small helpers behind the controls: reading hex colours, looking up named colours,
 * showing alerts, and starting animations. The first two are plain lookups checked by value.
 * Alerts and delayed blocks are queued on the main queue, so the tests first show that nothing has
 * happened yet and then let the virtual clock run the queue. Layer colour animations write their
 * target into the layer when they stop, and several tests pin down when that write happens.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/controls/animation_shortcuts.h"
#include "app/controls/color_hex.h"
#include "app/controls/show_alert.h"
#include "app/controls/stylesheet.h"
#include "foundation/run_loop.h"
#include "ui/alert.h"
#include "ui/resources.h"
#include "ui/shape_layer.h"

namespace {

using ui::Color;

TEST(ColorFromHexTest, ReadsSixDigitsAndOtherwiseGivesBlack) {
    const Color b3 = Color::rgb255(179, 230, 237);
    struct Case { const char* text; Color expected; };
    // Blanks and tabs are trimmed at both ends and one leading # is dropped. What is left must be
    // exactly six characters, or the result is black. They are then read in pairs: B3, E6 and ED
    // give 179, 230 and 237.
    const Case cases[] = {
        {"B3E6ED", b3},
        {"#B3E6ED", b3},
        {" \t#B3E6ED\t ", b3},
        {"b3e6ed", b3},
        {"B3E6ED\n", Color::black()},       // the line break is kept: seven characters
        {"##B3E6ED", Color::black()},
        {"FFF", Color::black()},
        {"", Color::black()},
        {"B3E6ED00", Color::black()},       // no alpha form here
        {"1G2H3I", Color::rgb255(1, 2, 3)},  // a pair reads its leading digit alone
        {"G1H2I3", Color::rgb255(0, 0, 0)},  // a pair that starts with a non-digit reads 0
        {"FF 0FF", Color::rgb255(255, 0, 255)},  // a pair's leading blank is skipped
    };
    for (const auto& c : cases) {
        const Color got = app::colorFromHex(c.text);
        EXPECT_NEAR(got.red, c.expected.red, 1e-12) << '"' << c.text << '"';
        EXPECT_NEAR(got.green, c.expected.green, 1e-12) << '"' << c.text << '"';
        EXPECT_NEAR(got.blue, c.expected.blue, 1e-12) << '"' << c.text << '"';
        EXPECT_EQ(got.alpha, 1) << '"' << c.text << '"';
    }
}

TEST(ColorFromHexTest, TheUiLayersStrictReaderIsUnchanged) {
    // This reader refuses text with letters that are not hex digits, and it accepts eight digits,
    // the reverse of colorFromHex in both cases.
    EXPECT_FALSE(Color::fromHex("1G2H3I"));
    EXPECT_TRUE(Color::fromHex("B3E6ED80"));
}

TEST(StylesheetTest, NamedColoursComeFromTheTableAndFallBackWhenMissing) {
    // The fallback is the only possible source of red here, since the name is not in the table.
    EXPECT_EQ(app::Stylesheet::namedColor("NoSuchColourInTheTable", Color::redColor()), Color::redColor());
    // Every named colour of the vocabulary is in the shipped table.
    for (const char* name : {"BrennSliderTitleColor", "FlatButtonBackground", "WindowBackgroundColor",
                             "PopoverBottomGradient", "HorizontalSliderLeftColor", "ErrorColor"})
        EXPECT_TRUE(ui::Resources::shared().colorNamed(name)) << name;
    EXPECT_EQ(app::Stylesheet::sliderTitleColor(), *ui::Resources::shared().colorNamed("BrennSliderTitleColor"));
    // Overwrites an entry that is already there. The next read must give the new colour, so the
    // accessor may not keep an old copy.
    ui::Resources::shared().registerColor("ErrorColor", Color::rgb255(1, 2, 3));
    EXPECT_EQ(app::Stylesheet::errorColor(), Color::rgb255(1, 2, 3));  // looked up anew on every read
    EXPECT_EQ(app::Stylesheet::curveLineColor(), Color::rgb255(179, 230, 237));
    EXPECT_EQ(app::Stylesheet::haloMarkColor(), Color::rgb255(255, 242, 171));
}

// Takes the place of a real modal window: it notes what would be shown and returns a prepared
// answer at once, so no test waits for a user.
struct RecordingPresenter : ui::ModalPresenter {
    std::vector<std::string> shown;
    ui::ModalResponse answer = ui::AlertFirstButtonReturn;
    ui::ModalResponse runAlert(ui::Alert& a) override {
        // Joins title, message, first button, number of buttons and style into one string, so a
        // single comparison covers the whole alert. at(0) throws if the alert has no button.
        shown.push_back(a.messageText + "|" + a.informativeText + "|" + a.buttons().at(0)->title() + "|" +
                        std::to_string(a.buttons().size()) + "|" + std::to_string(int(a.alertStyle)));
        return answer;
    }
    ui::ModalResponse runPanel(ui::SavePanel&) override { return ui::ModalResponseCancel; }
};

TEST(ShowAlertTest, RunsAfterTheCallerAndCallsTheCompletionOnlyForItsButton) {
    foundation::VirtualClock clock;
    auto presenter = std::make_shared<RecordingPresenter>();
    // Installed for the whole process, and taken out again at the end of the test.
    ui::ModalPresenter::install(presenter);
    int completions = 0;
    app::showAlert("Title", "Message", "OK", [&] { ++completions; });
    EXPECT_TRUE(presenter->shown.empty());  // the caller's code runs first
    clock.runPending();
    ASSERT_EQ(presenter->shown.size(), 1u);
    // The plain alert is informational: it tells, it does not warn.
    EXPECT_EQ(presenter->shown[0], "Title|Message|OK|1|" + std::to_string(int(ui::AlertStyle::Informational)));
    EXPECT_EQ(completions, 1);

    // Any answer other than the first button leaves the completion uncalled, so the count stays at
    // 1 while both further alerts are still shown.
    presenter->answer = ui::ModalResponseStop;  // ended some other way
    app::showAlert("Again", "", "OK", [&] { ++completions; });
    app::showAlert("No completion", "", "OK");
    clock.runPending();
    EXPECT_EQ(presenter->shown.size(), 3u);
    EXPECT_EQ(completions, 1);
    ui::ModalPresenter::install(nullptr);
}

class LayerColorAnimationTest : public ::testing::Test {
protected:
    foundation::VirtualClock clock;
};

TEST_F(LayerColorAnimationTest, TheModelTakesTheTargetOnlyWhenTheAnimationStops) {
    auto layer = ui::ShapeLayer::make();
    layer->setStrokeColor(Color::redColor());
    app::animateColor(*layer, "strokeColor", Color::greenColor(), 0.2);
    // The stored colour is still the old one right after the start. Code that reads it during the
    // animation gets the start colour, not the target.
    EXPECT_EQ(layer->strokeColor(), Color::redColor());
    clock.advance(0.1);
    // Halfway from red to green the red part has dropped from 1 to 0.5.
    auto mid = layer->presentationColor("strokeColor");
    ASSERT_TRUE(mid);
    EXPECT_NEAR(mid->red, 0.5, 1e-9);
    EXPECT_EQ(layer->strokeColor(), Color::redColor());
    clock.advance(0.1);
    EXPECT_EQ(layer->strokeColor(), Color::greenColor());
    EXPECT_TRUE(layer->animation("strokeColor"));  // kept, showing the end
    EXPECT_EQ(layer->presentationColor("strokeColor"), Color::greenColor());
}

TEST_F(LayerColorAnimationTest, AReplacedAnimationWritesItsOwnTargetAndTheLastOneWins) {
    auto layer = ui::TextLayer::make();
    layer->setForegroundColor(Color::black());
    app::animateColor(*layer, "foregroundColor", Color::redColor(), 0.2);
    clock.advance(0.05);
    // Same layer and key, so this replaces the running animation after 0.05 of its 0.2 seconds.
    app::animateColor(*layer, "foregroundColor", Color::greenColor(), 0.2);
    // Delivers the stop of the replaced animation, which writes red although green is now on its
    // way. The second stop comes later and overwrites it.
    clock.runPending();
    EXPECT_EQ(layer->foregroundColor(), Color::redColor());  // the first one, removed early
    clock.advance(0.2);
    EXPECT_EQ(layer->foregroundColor(), Color::greenColor());
}

TEST_F(LayerColorAnimationTest, NothingIsWrittenToAReleasedLayer) {
    std::weak_ptr<ui::Layer> weak;
    {
        auto layer = ui::ShapeLayer::make();
        app::animateColor(*layer, "strokeColor", Color::greenColor(), 0.2);
        weak = layer;
    }
    EXPECT_TRUE(weak.expired());  // the animation does not keep its layer
    clock.advance(1);             // its stop arrives later and finds nothing to write
}

TEST(AnimationShortcutsTest, DelayedGroupsRunInOrderAfterTheCurrentTurn) {
    foundation::VirtualClock clock;
    std::vector<int> order;
    // A delay of 0 still means a later turn. The block is queued, so the 0 pushed directly below
    // comes first, and blocks with equal delay keep the order in which they were queued.
    app::asyncAfter(foundation::mainQueue(), 0, [&] { order.push_back(1); });
    app::asyncAfter(foundation::mainQueue(), 0, [&] { order.push_back(2); });
    order.push_back(0);
    clock.runPending();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(AnimationShortcutsTest, AGroupAppliesDurationAndTimingAndCallsItsCompletionAtTheEnd) {
    foundation::VirtualClock clock;
    auto view = std::make_shared<ui::View>(ui::Rect{0, 0, 10, 10});
    int done = 0;
    // The animator call inside the block takes its duration and timing from the group around it.
    app::runAnimationGroup(0.5, ui::MediaTimingFunction::linear(), [&] { view->animator().setAlphaValue(0); },
                           [&] { ++done; });
    // The view holds its final alpha at once, unlike the layer colours above, and only the shown
    // alpha lags behind.
    EXPECT_EQ(view->alphaValue(), 0);
    clock.advance(0.25);
    EXPECT_NEAR(view->presentationAlpha(), 0.5, 1e-9);
    EXPECT_EQ(done, 0);
    // 0.25 + 0.3 passes the end at 0.5, so the completion has been called exactly once.
    clock.advance(0.3);
    EXPECT_EQ(done, 1);
    // The completion may be left out. The first group's completion must not run again, so the
    // count stays at 1.
    app::runAnimationGroup(0.5, ui::MediaTimingFunction::linear(), [&] { view->animator().setAlphaValue(1); });
    clock.advance(1);
    EXPECT_EQ(done, 1);
}

}  // namespace
