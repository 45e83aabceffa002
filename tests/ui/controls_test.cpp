/*
 * Exercises the UI controls and their text and resource helpers without a real screen. Control
 * tests put a view into a window, send mouse events at points given in the view's own coordinates,
 * and check state, geometry and the actions sent; a virtual clock drives spinners and timers.
 * Drawing is checked through the commands a graphics context records. The styled text, string
 * table and language tests need no window and work on values, temporary files or environment
 * variables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "foundation/run_loop.h"
#include "foundation/user_defaults.h"
#include "support/scoped_environment.h"
#include "ui/attributed_string.h"
#include "ui/check_box.h"
#include "ui/level_indicator.h"
#include "ui/pop_up_button.h"
#include "ui/progress_indicator.h"
#include "ui/resources.h"
#include "ui/segmented_control.h"
#include "ui/tool_tip.h"
#include "ui/window.h"

using namespace ui;

namespace {

// Owns the clock and the window for one test. The clock is declared first, so it is destroyed
// last, after the window and the views it holds.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override { window = Window::make({0, 0, 400, 300}); }
    // Hands back the pointer it was given, so a control can be created, placed in the window and
    // named in one statement.
    template <typename T>
    std::shared_ptr<T> add(std::shared_ptr<T> v) {
        window->contentView().addSubview(v);
        return v;
    }
    // Takes a point in the view's coordinates and sends the event through the window, so hit
    // testing decides who receives it. A covered or disabled control is therefore tested as a user
    // would meet it.
    void send(EventType type, View& v, Point p) {
        Event e;
        e.type = type;
        e.locationInWindow = v.convertPointToWindow(p);
        e.clickCount = 1;
        window->sendEvent(e);
    }
    // Press and release at the same point; tests that need a drag or a release elsewhere call
    // send() themselves.
    void click(View& v, Point p) {
        send(EventType::LeftMouseDown, v, p);
        send(EventType::LeftMouseUp, v, p);
    }
    foundation::VirtualClock clock;
    std::shared_ptr<Window> window;
};

// --- Segmented control ---

std::shared_ptr<SegmentedControl> threeSegments(const Rect& frame = {10, 10, 180, 39}) {
    auto c = std::make_shared<SegmentedControl>(frame);
    c->setSegmentCount(3);
    for (std::size_t i = 0; i < 3; ++i) c->setLabel(std::vector<std::string>{"Left", "Both", "Right"}[i], i);
    return c;
}

// The equal share is 180 / 3 = 60. Fixing the first segment at 80 leaves 100 for the other two, 50
// apiece, and shifts their origins to 80 and 130.
TEST_F(ControlsTest, SegmentsShareTheWidthLeftByFixedOnes) {
    auto c = threeSegments();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(c->frameForSegment(i), (Rect{60.0 * double(i), 0, 60, 39})) << i;
    c->setWidth(80, 0);
    EXPECT_EQ(c->frameForSegment(0), (Rect{0, 0, 80, 39}));
    EXPECT_EQ(c->frameForSegment(1), (Rect{80, 0, 50, 39}));
    EXPECT_EQ(c->frameForSegment(2), (Rect{130, 0, 50, 39}));
    // x 135 falls in the last segment, which spans 130 to 180. x 185 is past the control and gives
    // -1, and an index past the end gives an empty rectangle instead of failing.
    EXPECT_EQ(c->segmentAtPoint({135, 5}), 2);
    EXPECT_EQ(c->segmentAtPoint({185, 5}), -1);
    EXPECT_EQ(c->frameForSegment(3), Rect{});
}

TEST_F(ControlsTest, ClickSelectsItsSegmentAndSendsTheActionOnce) {
    auto c = add(threeSegments());
    std::vector<long> seen;
    // Records the selection as seen inside the action, which proves that it is updated before the
    // action is sent.
    c->setAction([&](Control& s) { seen.push_back(static_cast<SegmentedControl&>(s).selectedSegment()); });
    EXPECT_EQ(c->selectedSegment(), -1);
    // Segments are 60 wide, so x 150 lies in segment 2 and x 30 in segment 0.
    click(*c, {150, 20});
    click(*c, {30, 20});
    EXPECT_EQ(seen, (std::vector<long>{2, 0}));
    EXPECT_TRUE(c->isSelectedForSegment(0));
    EXPECT_FALSE(c->isSelectedForSegment(2));  // select-one: the old one is cleared
}

TEST_F(ControlsTest, LabelsAddedOverTheSegmentsLeaveTheClicksToTheControl) {
    auto c = add(threeSegments());
    for (std::size_t i = 0; i < 3; ++i) {
        auto label = TextField::label(c->labelForSegment(i));
        // The labels cover the segments and would win an ordinary hit test; the click must still
        // reach the control beneath them.
        label->setFrame({60.0 * double(i), 1, 60, 39});
        c->addSubview(label);
    }
    int actions = 0;
    c->setAction([&](Control&) { ++actions; });
    click(*c, {150, 20});
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(c->selectedSegment(), 2);
}

TEST_F(ControlsTest, SegmentPressesThatDoNotCountSendNothing) {
    auto c = add(threeSegments());
    c->selectSegment(1);
    int actions = 0;
    c->setAction([&](Control&) { ++actions; });
    // Pressed on one segment, released on another.
    send(EventType::LeftMouseDown, *c, {30, 20});
    EXPECT_EQ(c->pressedSegment(), 0);
    send(EventType::LeftMouseDragged, *c, {150, 20});
    // Dragging off the pressed segment clears the press, even though the pointer is now over
    // another enabled segment. The release there therefore selects nothing.
    EXPECT_EQ(c->pressedSegment(), -1);
    send(EventType::LeftMouseUp, *c, {150, 20});
    // A disabled segment, and a disabled control.
    c->setEnabled(false, 2);
    click(*c, {150, 20});
    // Segment 2 is enabled again first, so the next click can be refused only because the whole
    // control is disabled.
    c->setEnabled(true, 2);
    c->setEnabled(false);
    click(*c, {150, 20});
    EXPECT_EQ(actions, 0);
    // The selection made from code before the presses has survived all three attempts.
    EXPECT_EQ(c->selectedSegment(), 1);
}

TEST_F(ControlsTest, SelectAnyTogglesAndMomentarySelectsOnlyForTheAction) {
    auto any = add(threeSegments());
    any->trackingMode = SegmentSwitchTracking::SelectAny;
    click(*any, {30, 20});
    click(*any, {150, 20});
    EXPECT_TRUE(any->isSelectedForSegment(0));
    EXPECT_TRUE(any->isSelectedForSegment(2));
    // With several segments on, the selected one is the latest to be switched on. When that one is
    // switched off, the answer falls back to segment 0, which is still on.
    EXPECT_EQ(any->selectedSegment(), 2);
    click(*any, {150, 20});
    EXPECT_FALSE(any->isSelectedForSegment(2));
    EXPECT_EQ(any->selectedSegment(), 0);

    auto momentary = add(threeSegments({10, 100, 180, 24}));
    momentary->trackingMode = SegmentSwitchTracking::Momentary;
    // Starts at -2, which is neither a segment nor the -1 for no selection, so a missing action
    // cannot pass for a result.
    long during = -2;
    momentary->setAction([&](Control& s) { during = static_cast<SegmentedControl&>(s).selectedSegment(); });
    click(*momentary, {90, 10});
    EXPECT_EQ(during, 1);
    // A momentary selection exists while the action runs and is cleared afterwards.
    EXPECT_EQ(momentary->selectedSegment(), -1);
}

TEST_F(ControlsTest, SelectingFromCodeSendsNoActionAndOutOfRangeDeselects) {
    auto c = add(threeSegments());
    int actions = 0;
    c->setAction([&](Control&) { ++actions; });
    EXPECT_TRUE(c->selectSegment(2));
    c->setSelected(true, 1);
    EXPECT_EQ(c->selectedSegment(), 1);
    // An index out of range returns false but still has an effect: the current selection is
    // dropped. The same holds for -1, which makes it the way to deselect.
    EXPECT_FALSE(c->selectSegment(5));
    EXPECT_EQ(c->selectedSegment(), -1);
    c->selectSegment(0);
    EXPECT_FALSE(c->selectSegment(-1));
    EXPECT_EQ(c->selectedSegment(), -1);
    EXPECT_EQ(actions, 0);
}

// A subclass that moves its own marker before the action, as the ear selector does.
struct MarkingSegments : SegmentedControl {
    using SegmentedControl::SegmentedControl;
    std::vector<std::string> log;
    // Overrides the point through which clicks send their action. The selection is already set
    // here, and the base call runs the handler, so the marker entry precedes the action entry in
    // the log.
    bool sendAction() override {
        log.push_back("mark " + std::to_string(selectedSegment()));
        return SegmentedControl::sendAction();
    }
};

TEST_F(ControlsTest, SubclassSeesTheClickBeforeTheActionAndTrackingModeHoldsTimers) {
    auto c = std::make_shared<MarkingSegments>(Rect{10, 10, 180, 39});
    c->setSegmentCount(3);
    add(c);
    c->setAction([&](Control&) { c->log.push_back("action"); });
    bool fired = false;
    // A one-shot timer in the default mode, due at 0.1 seconds. It is overdue once the clock moves
    // 0.5, so its silence can come only from the tracking mode.
    auto timer = foundation::RunLoop::main().scheduleTimer(0.1, false, [&](foundation::Timer&) { fired = true; });
    send(EventType::LeftMouseDown, *c, {150, 20});
    clock.advance(0.5);
    EXPECT_FALSE(fired);  // default-mode work waits while the segment is pressed
    send(EventType::LeftMouseUp, *c, {150, 20});
    // Moves no time: with the button released the run loop is back in its default mode, and the
    // overdue timer fires.
    clock.advance(0);
    EXPECT_TRUE(fired);
    EXPECT_EQ(c->log, (std::vector<std::string>{"mark 2", "action"}));

    // Removed and released while pressed: default-mode work runs again.
    send(EventType::LeftMouseDown, *c, {150, 20});
    c->removeFromSuperview();
    // Gives up the test's reference while the press is still open. No mouse-up will reach the
    // control, so its teardown has to restore the run loop mode; otherwise default-mode timers
    // would stay blocked.
    c.reset();
    EXPECT_EQ(foundation::RunLoop::main().currentMode(), foundation::RunLoopMode::Default);
}

// --- Pop-up button ---

TEST_F(ControlsTest, PopUpKeepsDuplicatesAndSelectsTheFirstItem) {
    auto p = add(std::make_shared<PopUpButton>(Rect{10, 10, 200, 24}));
    // An empty pop-up reports -1 and an empty title, and adding the first items selects index 0
    // without being asked.
    EXPECT_EQ(p->indexOfSelectedItem(), -1);
    EXPECT_EQ(p->titleOfSelectedItem(), "");
    p->addItems({"Speakers", "Headphones [mono]", "Headphones [mono]"});
    EXPECT_EQ(p->numberOfItems(), 3u);
    EXPECT_EQ(p->indexOfSelectedItem(), 0);
    p->selectItem(2);
    EXPECT_EQ(p->indexOfSelectedItem(), 2);
    // A title that is not found leaves the selection alone, unlike the out-of-range index 7 below,
    // which clears it.
    EXPECT_FALSE(p->selectItemWithTitle("Nowhere"));
    EXPECT_EQ(p->indexOfSelectedItem(), 2);
    EXPECT_TRUE(p->selectItemWithTitle("Headphones [mono]"));
    EXPECT_EQ(p->indexOfSelectedItem(), 1);  // the first with that title
    p->selectItem(7);
    EXPECT_EQ(p->indexOfSelectedItem(), -1);
    p->selectItem(1);
    // Removes the selected item itself. The selection moves to the first item, not to the one that
    // slides into index 1.
    p->removeItem(1);
    EXPECT_EQ(p->indexOfSelectedItem(), 0);
    p->removeAllItems();
    EXPECT_EQ(p->indexOfSelectedItem(), -1);
    EXPECT_EQ(p->selectedItem(), nullptr);
}

TEST_F(ControlsTest, ChoosingAnItemSelectsItThenSendsTheAction) {
    auto p = add(std::make_shared<PopUpButton>(Rect{10, 10, 200, 24}));
    p->addItems({"Newest", "Older"});
    // Added behind the button's back, through its menu; choosing it must still update the button's
    // selection and title.
    p->menu().addItem("Added to the menu directly");
    std::vector<long> seen;
    p->setAction([&](Control& s) { seen.push_back(static_cast<PopUpButton&>(s).indexOfSelectedItem()); });
    click(*p, {20, 12});
    ASSERT_TRUE(p->menu().isOpen());
    EXPECT_EQ(p->menu().item(0)->state, ControlState::On);  // the selected item is checked
    EXPECT_EQ(p->menu().item(1)->state, ControlState::Off);
    EXPECT_TRUE(p->menu().performActionForItem(2));
    EXPECT_FALSE(p->menu().isOpen());
    EXPECT_EQ(p->titleOfSelectedItem(), "Added to the menu directly");
    // The menu is closed by now, yet performing an item selects it and sends the action as before.
    p->menu().performActionForItem(1);
    EXPECT_EQ(seen, (std::vector<long>{2, 1}));

    p->setEnabled(false);
    click(*p, {20, 12});
    EXPECT_FALSE(p->menu().isOpen());
}

// An app cell replacing each drawing step, as the interface's own pop-up cell does.
struct RecordingCell : PopUpButtonCell {
    // Keeps the steps in call order with the frame each was given, so a test can check both
    // sequence and geometry.
    std::vector<std::pair<std::string, Rect>> calls;
    void drawBezel(GraphicsContext&, const Rect& f, Control&) override { calls.emplace_back("bezel", f); }
    void drawTitle(GraphicsContext& ctx, const Rect& f, Control& v) override {
        calls.emplace_back("title " + title(), f);
        // The one override that really draws. The text starts at (5, 2) and gives up 27 points of
        // width, so a 200 x 24 cell leaves it 173 x 22.
        ctx.drawText(title(), {5, 2, f.width() - 27, f.height() - 2}, v.font(), Color::whiteColor());
    }
    void drawImage(GraphicsContext&, const Rect& f, Control&) override { calls.emplace_back("image", f); }
};

TEST_F(ControlsTest, PopUpCellDrawsBezelTitleAndImageThroughItsHooks) {
    auto p = add(std::make_shared<PopUpButton>(Rect{10, 10, 200, 24}));
    auto cell = std::make_shared<RecordingCell>();
    p->setCell(cell);
    p->addItems({"Flat", "Sample"});
    p->selectItem(1);
    GraphicsContext ctx;
    // Draws straight into a recording context, with no window pass needed.
    p->draw(ctx, p->bounds());
    ASSERT_EQ(cell->calls.size(), 3u);
    EXPECT_EQ(cell->calls[0].first, "bezel");
    EXPECT_EQ(cell->calls[1].first, "title Sample");
    EXPECT_EQ(cell->calls[2].first, "image");
    EXPECT_EQ(cell->calls[1].second, (Rect{0, 0, 200, 24}));
    // Bezel and image overrides draw nothing, so a single command proves that no default drawing
    // slipped in beside the title.
    ASSERT_EQ(ctx.commands().size(), 1u);
    EXPECT_EQ(ctx.commands()[0].rect, (Rect{5, 2, 173, 22}));
}

// --- Progress indicator ---

TEST_F(ControlsTest, SpinnerTurnsOnTheClockInEveryModeAndHidesWhenStopped) {
    auto s = add(std::make_shared<ProgressIndicator>(Rect{10, 10, 16, 16}));
    s->setDisplayedWhenStopped(false);
    EXPECT_TRUE(s->isHidden());
    s->startAnimation();
    EXPECT_FALSE(s->isHidden());
    EXPECT_TRUE(s->isAnimating());
    // The spinner makes twelve steps a second: 0.26 x 12 = 3.12 gives step 3. The extra hundredth
    // keeps the later checks off the step boundaries too.
    clock.advance(0.26);
    EXPECT_EQ(s->animationStep(), 3);
    foundation::RunLoop::main().setMode(foundation::RunLoopMode::EventTracking);
    // The total is now 1.01 seconds, and 1.01 x 12 = 12.12 gives step 12. The count runs on past a
    // full turn instead of wrapping to 0.
    clock.advance(0.75);
    EXPECT_EQ(s->animationStep(), 12);  // a full turn a second, even while a slider is dragged
    foundation::RunLoop::main().setMode(foundation::RunLoopMode::Default);
    s->startAnimation();  // a second start changes nothing
    // One step's length brings the count to 13. A restart that reset the count or added a second
    // timer would show here.
    clock.advance(1.0 / 12);
    EXPECT_EQ(s->animationStep(), 13);
    s->stopAnimation();
    clock.advance(1);
    EXPECT_EQ(s->animationStep(), 13);
    EXPECT_TRUE(s->isHidden());
    EXPECT_FALSE(s->isAnimating());
}

TEST_F(ControlsTest, SpinnerGoneWhileTurningLeavesNoTimerBehind) {
    {
        // The spinner is destroyed at the end of this block while still animating, without a call
        // to stopAnimation().
        auto s = std::make_shared<ProgressIndicator>();
        s->startAnimation();
        clock.advance(0.1);
    }
    clock.advance(1);  // nothing left to call into the freed view
    SUCCEED();
}

TEST_F(ControlsTest, BarFillsItsFractionOfTheRange) {
    ProgressIndicator bar({0, 0, 200, 8});
    bar.style = ProgressIndicatorStyle::Bar;
    bar.isIndeterminate = false;
    bar.minValue = 10;
    bar.maxValue = 20;
    // The fraction is measured from the minimum: (15 - 10) / 10 = 0.5 and (12 - 10) / 10 = 0.2. 25
    // and 0 lie outside the range and clamp to 1 and 0.
    for (auto [value, fraction] : std::vector<std::pair<double, double>>{{15, 0.5}, {25, 1}, {0, 0}, {12, 0.2}}) {
        bar.setDoubleValue(value);
        EXPECT_NEAR(bar.fraction(), fraction, 1e-9) << value;
    }
    // Continues from the last value of the loop: 12 + 3 = 15, half of the range.
    bar.incrementBy(3);
    EXPECT_NEAR(bar.fraction(), 0.5, 1e-9);
}

// --- Check box ---

TEST_F(ControlsTest, CheckBoxTogglesOnBoxOrTitleAndTheActionSeesTheNewState) {
    auto box = add(std::make_shared<CheckBox>(Rect{10, 10, 200, 18}, "Warn me about loud devices"));
    std::vector<ControlState> seen;
    box->setAction([&](Control& c) { seen.push_back(static_cast<CheckBox&>(c).state()); });
    click(*box, {8, 9});    // the box
    click(*box, {120, 9});  // the title
    EXPECT_EQ(seen, (std::vector<ControlState>{ControlState::On, ControlState::Off}));
    box->setEnabled(false);
    click(*box, {8, 9});
    // Still two entries: the click on the disabled box sent no action.
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ControlsTest, CheckBoxMixedStateOnlyWhenAllowed) {
    CheckBox box;
    // Mixed is not allowed by default, so it is stored as On instead of being refused.
    box.setState(ControlState::Mixed);
    EXPECT_EQ(box.state(), ControlState::On);
    box.allowsMixedState = true;
    box.setState(ControlState::Mixed);
    EXPECT_EQ(box.state(), ControlState::Mixed);
    box.performClick();  // mixed goes to on
    EXPECT_EQ(box.state(), ControlState::On);
}

TEST_F(ControlsTest, BoundCheckBoxShowsTheSettingAndStoresItBeforeTheAction) {
    // The process ID in the name keeps test processes running at the same time out of each other's
    // settings file.
    auto dir = std::filesystem::temp_directory_path() / ("velliq-checkbox-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    foundation::UserDefaults defaults((dir / "defaults.json").string());
    defaults.set("kSettings_VolumeWarningAlert", foundation::Value(true));
    auto box = add(std::make_shared<CheckBox>(Rect{10, 10, 200, 18}, "Volume warning"));
    box->bind(defaults, "kSettings_VolumeWarningAlert");
    EXPECT_EQ(box->state(), ControlState::On);
    // Starts as true, so it turns false only if the action ran and found the new value already
    // stored.
    bool storedInAction = true;
    box->setAction([&](Control&) { storedInAction = defaults.boolForKey("kSettings_VolumeWarningAlert"); });
    click(*box, {8, 9});
    EXPECT_FALSE(storedInAction);
    EXPECT_FALSE(defaults.boolForKey("kSettings_VolumeWarningAlert"));
    // Changed elsewhere: the box follows and writes nothing back.
    int writes = 0;
    // Replaces the defaults binding by a pair of functions. The click left the box off while the
    // getter says true, so the refresh has a real change to pick up, and the counter shows whether
    // it was written back.
    box->bind([] { return true; }, [&](bool) { ++writes; });
    box->refreshFromBinding();
    EXPECT_EQ(box->state(), ControlState::On);
    EXPECT_EQ(writes, 0);
    std::filesystem::remove_all(dir);
}

// --- Level indicator ---

TEST_F(ControlsTest, LevelIndicatorColoursByRangeInBothDirections) {
    struct Case {
        double warning, critical, value;
        LevelIndicator::Range range;
    };
    // The order of the two thresholds sets the direction. With 0.7 and 0.9 high values are bad,
    // and 0.7 itself already counts as a warning; with 0.3 and 0.1 low values are bad, so 0.05 is
    // critical. Both at 0 switch the colouring off, and even a full level stays normal.
    const std::vector<Case> cases{
        {0.7, 0.9, 0.5, LevelIndicator::Range::Normal},   {0.7, 0.9, 0.7, LevelIndicator::Range::Warning},
        {0.7, 0.9, 0.89, LevelIndicator::Range::Warning}, {0.7, 0.9, 0.95, LevelIndicator::Range::Critical},
        {0.3, 0.1, 0.5, LevelIndicator::Range::Normal},   {0.3, 0.1, 0.2, LevelIndicator::Range::Warning},
        {0.3, 0.1, 0.05, LevelIndicator::Range::Critical}, {0, 0, 1.0, LevelIndicator::Range::Normal},
    };
    for (const auto& c : cases) {
        LevelIndicator level;
        level.warningValue = c.warning;
        level.criticalValue = c.critical;
        level.setDoubleValue(c.value);
        EXPECT_EQ(level.range(), c.range) << c.warning << " " << c.critical << " " << c.value;
        // Picks the colour from the expected range, not from level.range(), so colour and range
        // are checked independently.
        const Color expected = c.range == LevelIndicator::Range::Critical  ? level.criticalFillColor
                               : c.range == LevelIndicator::Range::Warning ? level.warningFillColor
                                                                           : level.fillColor;
        EXPECT_EQ(level.currentFillColor(), expected);
    }
}

TEST_F(ControlsTest, LevelIndicatorClampsAndReadsNaNAsEmpty) {
    LevelIndicator level;
    level.setMaxValue(10);
    level.setDoubleValue(12);
    EXPECT_EQ(level.doubleValue(), 10);
    // Comparisons with NaN are false, so plain clamping could let it through to the fraction and
    // the drawing; it has to be caught as a case of its own and read as 0.
    level.setDoubleValue(std::nan(""));
    EXPECT_EQ(level.doubleValue(), 0);
    EXPECT_EQ(level.fraction(), 0);
    // An ordinary value works again after NaN: 2.5 / 10 = 0.25.
    level.setDoubleValue(2.5);
    EXPECT_NEAR(level.fraction(), 0.25, 1e-9);
}

// --- Tool tips ---

TEST_F(ControlsTest, ToolTipIsTheDeepestViewsOwnOrASegments) {
    auto panel = add(std::make_shared<View>(Rect{0, 0, 200, 100}));
    panel->toolTip = "Panel";
    // Has no tip, so a point over it tests the search upwards through its parents.
    auto inner = std::make_shared<View>(Rect{10, 10, 50, 50});
    panel->addSubview(inner);
    auto tipped = std::make_shared<View>(Rect{100, 10, 50, 50});
    tipped->toolTip = "Own tip";
    panel->addSubview(tipped);
    auto segments = add(threeSegments({0, 200, 180, 30}));
    segments->toolTip = "Ears";
    // Only segment 2 has a tip of its own, which spans x 120 to 180 here. A point at x 150 finds
    // it, while x 20, in segment 0, falls back to the control's tip.
    segments->setToolTip("Tune the right ear", 2);
    EXPECT_EQ(toolTipAt(*window, {20, 20}), "Panel");  // no tip of its own: the panel's
    EXPECT_EQ(toolTipAt(*window, {110, 20}), "Own tip");
    EXPECT_EQ(toolTipAt(*window, {150, 215}), "Tune the right ear");
    EXPECT_EQ(toolTipAt(*window, {20, 215}), "Ears");
    // Outside both the panel and the segments, so no view on the way up offers a tip.
    EXPECT_EQ(toolTipAt(*window, {300, 150}), "");
}

// --- Styled text ---

TEST(StyledTextTest, RunsMergeAndIndexByCodePoint) {
    AttributedString s("Café ");
    s.append("tips", {.link = "https://example.org/tips"});
    s.append(" and ", {});
    s.append("more", {});  // same look as the one before: one run
    // Four pieces make three runs: the plain start, the link, and the two plain pieces merged
    // behind it.
    EXPECT_EQ(s.runs().size(), 3u);
    EXPECT_EQ(s.string(), "Café tips and more");
    // Counts code points: 5 + 4 + 5 + 4 = 18. In UTF-8 bytes it would be 19, as é takes two, and
    // the link positions below would be off by one.
    EXPECT_EQ(s.length(), 18u);
    EXPECT_EQ(s.linkAt(4), std::nullopt);
    EXPECT_EQ(s.linkAt(5), "https://example.org/tips");  // after "Café " (five code points)
    EXPECT_EQ(s.linkAt(8), "https://example.org/tips");
    EXPECT_EQ(s.linkAt(9), std::nullopt);
    // An index past the end is answered with no link instead of an error.
    EXPECT_EQ(s.linkAt(99), std::nullopt);
}

TEST(StyledTextTest, ResolvingFillsDefaultsAndFoldsWeightAndItalic) {
    AttributedString s("plain ");
    s.append("bold", {.weight = 700});
    s.append("italic", {.font = Font{"Apercu-Regular", 16}, .italic = true});
    s.append("link", {.link = "https://example.org"});
    s.append("teal link", {.color = Color::rgb255(125, 255, 252), .link = "https://example.org", .underline = false});
    const Color base = Color::rgb255(97, 178, 196);
    // Produces a copy in which runs have a concrete font and colour. The arguments are the base
    // font, the base colour and the link colour, which apply where a run sets nothing itself.
    AttributedString r = s.resolved(Font::systemFont(14), base, Color::rgb255(0, 0, 255));
    ASSERT_EQ(r.runs().size(), 5u);
    EXPECT_EQ(*r.runs()[0].attributes.font, Font::systemFont(14));
    EXPECT_EQ(*r.runs()[0].attributes.color, base);
    // Weight ends up inside the font, as italic does in the next run, which also keeps the family
    // it named.
    EXPECT_EQ(r.runs()[1].attributes.font->effectiveWeight(), 700);
    EXPECT_EQ(r.runs()[2].attributes.font->family, "Apercu-Regular");
    EXPECT_TRUE(r.runs()[2].attributes.font->italic);
    EXPECT_EQ(*r.runs()[3].attributes.color, Color::rgb255(0, 0, 255));
    EXPECT_TRUE(*r.runs()[3].attributes.underline);
    // A link's own colour and underline setting win over the link defaults, which the plain link
    // before it received.
    EXPECT_EQ(*r.runs()[4].attributes.color, Color::rgb255(125, 255, 252));
    EXPECT_FALSE(*r.runs()[4].attributes.underline);
}

TEST(StyledTextTest, HeadlessLayoutWrapsAtSpacesAndAligns) {
    // 10-point text: 5 points a character, lines 13 high.
    AttributedString s("aaaa bbbb cc", {.font = Font::systemFont(10)});
    auto one = layoutHeadless(s, 0, false);
    EXPECT_EQ(one.size, (Size{60, 13}));
    auto wrapped = layoutHeadless(s, 40, true);
    // A width of 40 holds eight characters, so the text breaks after "aaaa". The second line,
    // "bbbb cc", has seven and sets the width at 35; two lines make 26.
    EXPECT_EQ(wrapped.size, (Size{35, 26}));
    EXPECT_EQ(wrapped.characters[5], (Rect{0, 13, 5, 13}));  // "bbbb" opens the second line
    s.paragraphStyle.alignment = TextAlignment::Center;
    auto centred = layoutHeadless(s, 100, false);
    // Centring splits the spare width: (100 - 60) / 2 = 20.
    EXPECT_EQ(centred.characters[0].minX(), 20);
    AttributedString lines("ab\ncd", {.font = Font::systemFont(10)});
    // The newline takes index 2, so index 3 is the "c" that opens the second line, even with
    // wrapping off.
    EXPECT_EQ(layoutHeadless(lines, 0, false).characters[3], (Rect{0, 13, 5, 13}));
}

TEST_F(ControlsTest, ClickOnALinkOfAStyledLabelReportsItOnce) {
    auto label = add(TextField::label(""));
    label->setFrame({10, 10, 300, 40});
    label->setFont(Font::systemFont(10));
    AttributedString text("Read the ");
    text.append("guide", {.link = "https://example.org/guide"});
    text.append(" first.");
    label->setAttributedStringValue(text);
    EXPECT_EQ(label->stringValue(), "Read the guide first.");
    std::vector<std::string> opened;
    label->linkHandler = [&](TextField&, const std::string& url) { opened.push_back(url); };
    // One line, vertically centred: 13 high from y 13.5; 5 points a character from x 2.
    const Rect box = label->styledTextRect();
    // The height leaves 40 - 13 = 27 points, half of it above the line, and the side insets of 2
    // reduce the width from 300 to 296.
    EXPECT_EQ(box, (Rect{2, 13.5, 296, 13}));
    // The link starts after the nine characters of "Read the ". Offset 10.5 is the middle of the
    // second link character, and 3.5 is inside "Read".
    const Point onLink{2 + 5 * 10.5, 20}, offLink{2 + 5 * 3.5, 20};
    EXPECT_EQ(label->linkAtPoint(onLink), "https://example.org/guide");
    EXPECT_EQ(label->linkAtPoint(offLink), std::nullopt);
    click(*label, onLink);
    click(*label, offLink);
    send(EventType::LeftMouseDown, *label, onLink);  // pressed on it, released elsewhere
    send(EventType::LeftMouseUp, *label, offLink);
    // Four gestures give one opening: a link counts when press and release both land on it.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/guide"}));
    // Setting a plain string drops the styled one, and the old link area with it.
    label->setStringValue("Plain again");
    EXPECT_FALSE(label->attributedStringValue());
    EXPECT_EQ(label->linkAtPoint(onLink), std::nullopt);
}

TEST_F(ControlsTest, StyledLabelDrawsOneStyledTextCommand) {
    auto label = add(TextField::label(""));
    label->setFrame({0, 0, 200, 60});
    label->wraps = true;
    label->alignment = TextAlignment::Center;
    label->textColor = Color::rgb255(97, 178, 196);
    label->setAttributedStringValue(AttributedString("Hello ").append("there", {.weight = 700}));
    GraphicsContext ctx;
    label->draw(ctx, label->bounds());
    // The label's wrapping, alignment and text colour travel within this one command, filled into
    // the styled text where the runs leave them open.
    ASSERT_EQ(ctx.commands().size(), 1u);
    const DrawCommand& c = ctx.commands()[0];
    EXPECT_EQ(c.kind, DrawCommand::Kind::DrawStyledText);
    ASSERT_TRUE(c.styledText);
    EXPECT_TRUE(c.wraps);
    EXPECT_EQ(c.styledText->paragraphStyle.alignment, TextAlignment::Center);
    EXPECT_EQ(*c.styledText->runs()[0].attributes.color, Color::rgb255(97, 178, 196));
    // The bold run keeps its own weight when the label's font is filled in.
    EXPECT_EQ(c.styledText->runs()[1].attributes.font->effectiveWeight(), 700);
}

// --- String table ---

class StringTableTest : public ::testing::Test {
protected:
    // The tables go into a strings subdirectory, because the directory above it is what gets
    // registered as a search path.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("velliq-strings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "strings");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // can be read at once.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / "strings" / name) << text; }
    std::filesystem::path dir;
};

TEST_F(StringTableTest, MissingKeyShowsTheKeyUnlessADefaultIsGiven) {
    // Without a default the key itself is shown, which keeps a missing text visible instead of
    // blank.
    EXPECT_EQ(localized("Test.Nowhere.Key"), "Test.Nowhere.Key");
    EXPECT_EQ(localized("Test.Nowhere.Key", "English"), "English");
    EXPECT_EQ(localized("PopUp.Cancel"), "Cancel");  // from the app's own table, loaded at first use
}

TEST_F(StringTableTest, UsersLanguageOverlaysEnglishAndBadTablesChangeNothing) {
    write("en.json", R"({"Test.Greeting": "Hello", "Test.Only.English": "Only English"})");
    write("de.json", R"({"Test.Greeting": "Hallo", "Test.Broken": 3})");
    // Cut off in the middle of a value, so the whole table fails to parse, unlike the German one,
    // where a single entry is bad.
    write("fr.json", R"({"Test.Greeting": )");
    Resources::shared().addSearchPath(dir);
    Resources::shared().loadStringTables("de");
    EXPECT_EQ(localized("Test.Greeting"), "Hallo");
    // Missing from the German table, so the English text shows through.
    EXPECT_EQ(localized("Test.Only.English"), "Only English");
    EXPECT_EQ(localized("Test.Broken"), "Test.Broken");  // not a string: skipped
    Resources::shared().loadStringTables("fr");          // malformed: English stays
    // Also shows that a load starts again from English: the German greeting from the load before
    // is gone.
    EXPECT_EQ(localized("Test.Greeting"), "Hello");
    // If the path were followed it would reach the real German table and the greeting would read
    // "Hallo".
    Resources::shared().loadStringTables("../strings/de");  // no paths out of the tables
    EXPECT_EQ(localized("Test.Greeting"), "Hello");
}

TEST_F(StringTableTest, FontTableNamesTheAppsFacesAndSkipsBadEntries) {
    // Headless, the app's faces keep their names (the backend maps them to files).
    EXPECT_EQ(Font::named("Apercu-Regular", 12, Font::systemFont(12)).family, "Apercu-Regular");
    // An unknown face yields the fallback font passed as the last argument.
    EXPECT_EQ(Font::named("Nowhere-Sans", 12, Font::systemFont(12)).family, "system");
    std::ofstream(dir / "fonts.json") << R"({"Good": {"file": "Good.ttf", "weight": 500, "italic": true},
        "Bad weight": {"file": "W.ttf", "weight": "heavy"}, "No file": {"weight": 700}, "Not an object": 3})";
    auto faces = Resources::shared().fontFaces(dir / "fonts.json");
    // Entries without a file, or that are not objects, are dropped one by one without spoiling the
    // rest. The survivors come sorted by name, so "Bad weight" is first although the file lists
    // "Good" first.
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].name, "Bad weight");
    EXPECT_EQ(faces[0].weight, 400);  // an unreadable weight keeps the regular one
    EXPECT_EQ(faces[1].name, "Good");
    EXPECT_EQ(faces[1].weight, 500);
    EXPECT_TRUE(faces[1].italic);
}

TEST(StringTableFormatTest, PlaceholdersTakeTheArgumentsInOrderOrByPosition) {
    struct Case {
        std::string format;
        std::vector<std::string> args;
        std::string expected;
    };
    // Arguments are used in order or by the number before the dollar sign, and %% becomes a single
    // percent sign. A missing argument leaves an empty place, and other percent sequences stay as
    // written. The argument "80%" is inserted as it is: its percent sign does not combine with the
    // text after it.
    for (const auto& c : std::vector<Case>{
             {"Are you sure you want to delete %@?", {"Café"}, "Are you sure you want to delete Café?"},
             {"%2$@ then %1$@", {"a", "b"}, "b then a"},
             {"Alert above %@ (100%%)", {"80%"}, "Alert above 80% (100%)"},
             {"Missing: %@ and %@.", {"one"}, "Missing: one and ."},
             {"Literal %d and trailing %", {}, "Literal %d and trailing %"},
         })
        EXPECT_EQ(formatLocalized(c.format, c.args), c.expected) << c.format;
}

TEST(StringTableLanguageTest, LanguageComesFromTheLocaleVariables) {
    // Clears the three variables first, so the language of the machine running the tests cannot
    // affect the cases.
    test_support::ScopedEnvironment lcAll("LC_ALL", nullptr), lcMessages("LC_MESSAGES", nullptr), lang("LANG", nullptr);
    struct Case {
        const char* lcAll;
        const char* lang;
        std::string expected;
    };
    // LC_ALL wins over LANG, so "C" gives English despite the German LANG. Otherwise the language
    // is the part before the underscore or the @, and nothing set means English.
    for (const auto& c : std::vector<Case>{{nullptr, "de_DE.UTF-8", "de"}, {"C", "de_DE.UTF-8", "en"},
                                           {nullptr, "pt_BR", "pt"}, {nullptr, "fr@euro", "fr"}, {nullptr, nullptr, "en"}}) {
        // A null pointer unsets the variable, which also removes the value left by the case
        // before.
        lcAll.set(c.lcAll);
        lang.set(c.lang);
        EXPECT_EQ(Resources::userLanguage(), c.expected) << (c.lang ? c.lang : "unset");
    }
}

}  // namespace
