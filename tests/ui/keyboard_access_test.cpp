// Operating controls from the keyboard: the Tab loop's stops and order, and what the
// keys do to the control that has the keyboard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/pop_up_button.h"
#include "ui/popover.h"
#include "ui/segmented_control.h"
#include "ui/view_controller.h"
#include "ui/window.h"

using namespace ui;

namespace {

// Carries a key code and modifiers but no typed characters, so the tests below check handling by
// code. Modifiers default to none.
Event key(std::uint16_t code, unsigned flags = 0) {
    Event e;
    e.type = EventType::KeyDown;
    e.keyCode = code;
    e.modifierFlags = flags;
    return e;
}

// Gives each test a new window, helpers that build and attach controls in one step, and a shared
// list of the titles of pressed buttons, in the order they were pressed.
class KeyboardAccessTest : public ::testing::Test {
protected:
    void SetUp() override { window = Window::make({0, 0, 400, 300}); }
    template <typename T>
    std::shared_ptr<T> add(std::shared_ptr<T> v, View* parent = nullptr) {
        (parent ? *parent : window->contentView()).addSubview(v);
        // Returns the view it was given, so a call can be chained or its result used as a parent.
        // With no parent the view goes into the window's content view.
        return v;
    }
    std::shared_ptr<Button> button(const std::string& title, Rect frame, View* parent = nullptr) {
        auto b = add(std::make_shared<Button>(frame, title), parent);
        // The title is copied into the action, so the entry stays right even after the caller's
        // string is gone.
        b->setAction([this, title](Control&) { pressed.push_back(title); });
        return b;
    }
    // The titles Tab visits, from nothing focused, once round.
    std::vector<std::string> tabStops(int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            window->sendEvent(key(KeyCode::Tab));
            // Gives null both when nothing has the keyboard and when the focused view is not a
            // button; either way the list gets "?" and the comparison fails without a crash.
            auto* b = dynamic_cast<Button*>(window->firstResponder());
            out.push_back(b ? b->title() : "?");
        }
        return out;
    }
    std::shared_ptr<Window> window;
    std::vector<std::string> pressed;
};

// The buttons are added in a different order from the one expected, so plain insertion order would
// fail. Y grows upwards, so 250 is the top row. The two upper left buttons differ by 2 points in
// height but count as one row, where x decides. "right-top" is just as high, yet it comes last
// because the left group is finished first.
TEST_F(KeyboardAccessTest, TabVisitsGroupsInReadingOrderAndSkipsWhatCannotBeUsed) {
    // Two columns: each group is read through before the next one, rows top to bottom.
    auto left = add(std::make_shared<View>(Rect{0, 0, 150, 300}));
    auto right = add(std::make_shared<View>(Rect{200, 0, 150, 300}));
    button("right-top", {0, 250, 80, 24}, right.get());
    button("left-bottom", {0, 20, 80, 24}, left.get());
    button("left-top-b", {90, 252, 50, 24}, left.get());  // same row as left-top-a
    button("left-top-a", {0, 250, 80, 24}, left.get());
    button("disabled", {0, 150, 80, 24}, left.get())->setEnabled(false);
    button("hidden", {0, 120, 80, 24}, left.get())->setHidden(true);
    button("transparent", {0, 90, 80, 24}, left.get())->setAlphaValue(0);
    button("under a transparent group", {0, 60, 80, 24}, add(std::make_shared<View>(Rect{0, 0, 10, 10}), left.get())
                                                          .get());
    // The group is the last subview of the left column, as it was attached before its button was
    // put inside it. Its own button is fully visible in itself, so skipping it means looking at
    // the ancestors too.
    left->subviews().back()->setAlphaValue(0);
    // Four buttons can be reached, and the fifth Tab shows that the loop starts again from the
    // first.
    EXPECT_EQ(tabStops(5), (std::vector<std::string>{"left-top-a", "left-top-b", "left-bottom", "right-top",
                                                     "left-top-a"}));
    // Shift+Tab goes back, round the end.
    window->sendEvent(key(KeyCode::Tab, ModifierShift));
    EXPECT_EQ(static_cast<Button*>(window->firstResponder())->title(), "right-top");
}

TEST_F(KeyboardAccessTest, SpaceAndReturnPressTheFocusedButtonNotTheDefaultOne) {
    auto defaultButton = button("default", {10, 10, 80, 24});
    // Makes Return a shortcut for this button. Return must still go to the button that has the
    // keyboard, so "default" must not appear in the list.
    defaultButton->keyEquivalent = "\r";
    auto other = button("other", {100, 10, 80, 24});
    ASSERT_TRUE(window->makeFirstResponder(other.get()));
    window->sendEvent(key(KeyCode::Space));
    window->sendEvent(key(KeyCode::Return));
    EXPECT_EQ(pressed, (std::vector<std::string>{"other", "other"}));
    // Shortcuts with Ctrl are never the focused control's.
    window->sendEvent(key(KeyCode::Space, ModifierCommand));
    // Still two entries: Space with a modifier pressed neither button.
    EXPECT_EQ(pressed.size(), 2u);
}

TEST_F(KeyboardAccessTest, KeysMoveTheFocusedSliderInItsOwnUnitsAndSendTheAction) {
    auto slider = add(std::make_shared<Slider>(Rect{10, 10, 200, 20}));
    slider->setMinValue(-12);
    slider->setMaxValue(12);
    // An arrow moves the value by this much. The page keys move by 2.4, a tenth of the range from
    // -12 to 12, and Home and End go to its limits.
    slider->keyboardStep = 0.5;
    int actions = 0;
    slider->setAction([&](Control&) { ++actions; });
    ASSERT_TRUE(window->makeFirstResponder(slider.get()));
    struct Case {
        std::uint16_t key;
        double expected;
    };
    // Each case starts from the value the one before it left, so the order is part of the test. An
    // arrow at either limit stays there: Up after End keeps 12, and Down after Home keeps -12.
    const Case cases[] = {
        {KeyCode::UpArrow, 0.5},   {KeyCode::RightArrow, 1},  {KeyCode::DownArrow, 0.5}, {KeyCode::LeftArrow, 0},
        {KeyCode::PageUp, 2.4},    {KeyCode::PageDown, 0},    {KeyCode::End, 12},        {KeyCode::UpArrow, 12},
        {KeyCode::Home, -12},      {KeyCode::DownArrow, -12},
    };
    int n = 0;
    for (const auto& c : cases) {
        window->sendEvent(key(c.key));
        EXPECT_NEAR(slider->doubleValue(), c.expected, 1e-9) << "after case " << n;
        ++n;
    }
    // One action for each key, including the two that could not move the value any further.
    EXPECT_EQ(actions, n);
    slider->setEnabled(false);
    // Assistive software is refused as well when the slider is disabled, and the value stays at
    // the -12 the last key left.
    EXPECT_FALSE(slider->accessibilitySetNumericValue(3));
    EXPECT_NEAR(slider->doubleValue(), -12, 1e-9);
}

TEST_F(KeyboardAccessTest, ArrowsChooseSegmentsAndPickersOpenButDoNotChange) {
    auto segments = add(std::make_shared<SegmentedControl>(Rect{10, 10, 180, 24}));
    segments->setSegmentCount(3);
    segments->setSelectedSegment(1);
    std::vector<long> chosen;
    segments->setAction([&](Control& c) { chosen.push_back(static_cast<SegmentedControl&>(c).selectedSegment()); });
    ASSERT_TRUE(window->makeFirstResponder(segments.get()));
    for (auto code : {KeyCode::LeftArrow, KeyCode::LeftArrow, KeyCode::RightArrow, KeyCode::DownArrow})
        window->sendEvent(key(code));
    // From segment 1, Left gives 0, Left again wraps to 2, Right wraps back to 0, and Down acts
    // like Right and gives 1.
    EXPECT_EQ(chosen, (std::vector<long>{0, 2, 0, 1}));  // round the ends

    auto picker = add(std::make_shared<PopUpButton>(Rect{10, 60, 160, 24}));
    picker->addItems({"One", "Two"});
    picker->selectItem(0);
    ASSERT_TRUE(window->makeFirstResponder(picker.get()));
    // A plain arrow on a picker neither opens its menu nor changes the choice; with Option the
    // menu opens, and the choice still waits for a selection.
    window->sendEvent(key(KeyCode::DownArrow));
    EXPECT_FALSE(picker->menu().isOpen());
    EXPECT_EQ(picker->titleOfSelectedItem(), "One");
    window->sendEvent(key(KeyCode::DownArrow, ModifierOption));
    EXPECT_TRUE(picker->menu().isOpen());
    // The index starts at 0, so 1 is "Two". Choosing through accessibility also closes the open
    // menu, as the last check shows.
    EXPECT_TRUE(picker->accessibilitySelectSegment(1));
    EXPECT_EQ(picker->titleOfSelectedItem(), "Two");
    EXPECT_FALSE(picker->menu().isOpen());
}

TEST_F(KeyboardAccessTest, EscapeClosesAPopoverButEndsAFieldsEditFirst) {
    auto anchor = button("anchor", {10, 10, 80, 24});
    window->orderFront();
    auto popover = Popover::make();
    auto content = std::make_shared<ViewController>();
    content->setView(std::make_shared<View>(Rect{0, 0, 120, 80}));
    auto field = std::make_shared<TextField>(Rect{10, 10, 100, 22});
    content->view().addSubview(field);
    popover->contentViewController = content;
    popover->show(anchor->bounds(), *anchor, RectEdge::MaxY);
    ASSERT_TRUE(popover->isShown());
    Window* shown = popover->popoverWindow();
    // The popover has its own window with its own focus, so the field is focused there and the
    // keys are sent there, not to the window with the anchor.
    ASSERT_TRUE(shown->makeFirstResponder(field.get()));
    shown->sendEvent(key(KeyCode::Escape));
    EXPECT_TRUE(popover->isShown()) << "Escape in a field belongs to the field";
    // Takes the keyboard away from the field, so the next Escape is no longer the field's and
    // closes the popover.
    shown->makeFirstResponder(nullptr);
    shown->sendEvent(key(KeyCode::Escape));
    EXPECT_FALSE(popover->isShown());
}

}  // namespace
