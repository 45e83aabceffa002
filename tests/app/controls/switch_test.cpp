/*
 * Drives an on/off switch with synthetic mouse events, then tests two animation helpers: a layer
 * that plays a sequence of images and a timed callback that reports progress from 0 to 1. The
 * fixture puts the switch in a window and counts its actions and delegate calls separately, since
 * a drag can give many of the second but one of the first. Frames read straight after an event are
 * the model's; presentation frames follow as the tests advance the VirtualClock.
 */
#include <gtest/gtest.h>

#include "app/controls/xr_switch.h"
#include "controls_test_support.h"
#include "foundation/run_loop.h"

namespace {

using namespace controls_test;

struct CountingDelegate : app::XrSwitchDelegate {
    std::vector<bool> states;
    void switchDidChange(app::XrSwitch& s) override { states.push_back(s.on()); }
};

class XrSwitchTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the clock is there before the
    // switch and window and outlasts them, and sw exists when host takes it.
    foundation::VirtualClock clock;
    std::shared_ptr<app::XrSwitch> sw = std::make_shared<app::XrSwitch>(ui::Rect{10, 10, 100, 40});
    std::shared_ptr<ui::Window> window = host(sw);
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    int actions = 0;
    void SetUp() override {
        sw->delegate = delegate;
        sw->setAction([this](ui::Control&) { ++actions; });
    }
    ui::Color track() const { return *sw->backgroundView().layer().backgroundColor(); }
    double thumbX() const { return sw->thumbView().frame().minX(); }
};

TEST_F(XrSwitchTest, SetupMakesAPillTrackAndAThumbAtTheLeft) {
    // The track is 24 high, centred in 40: (40 - 24) / 2 = 8, with a radius of half its height.
    // The thumb is 40 wide, so its left edge can travel 100 - 40 = 60, the end position the later
    // tests expect.
    EXPECT_EQ(sw->backgroundView().frame(), (ui::Rect{0, 8, 100, 24}));
    EXPECT_EQ(sw->backgroundView().layer().cornerRadius(), 12);
    EXPECT_EQ(sw->thumbView().frame(), (ui::Rect{0, 0, 40, 40}));
    EXPECT_EQ(track(), ui::Color::rgb255(114, 114, 114));
    EXPECT_FALSE(sw->on());
}

TEST_F(XrSwitchTest, AClickFlipsWithTheSlideAndLightThenSendsTheAction) {
    bool onWhenActionArrived = false;
    // Takes the place of the action from SetUp, so it has to count as well; the state it reads
    // shows that the flip comes before the action.
    sw->setAction([&](ui::Control&) {
        ++actions;
        onWhenActionArrived = sw->on();
    });
    click(*sw, {70, 20});  // on the track
    EXPECT_TRUE(sw->on());
    EXPECT_TRUE(onWhenActionArrived);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(track(), ui::Color::rgb255(40, 150, 245));
    EXPECT_EQ(thumbX(), 60);  // model at once, slide in the presentation
    clock.advance(0.1);
    EXPECT_GT(sw->thumbView().presentationFrame().minX(), 0);
    EXPECT_LT(sw->thumbView().presentationFrame().minX(), 60);
    clock.advance(0.1);
    EXPECT_EQ(sw->thumbView().presentationFrame().minX(), 60);
    ASSERT_TRUE(sw->animationLayer());
    EXPECT_EQ(sw->animationLayer()->superlayer(), &sw->thumbView().layer());

    click(*sw, {80, 20});  // on the thumb, now at the right: off again, no light
    EXPECT_FALSE(sw->on());
    EXPECT_EQ(actions, 2);
    EXPECT_EQ(sw->animationLayer(), nullptr);
    EXPECT_EQ(thumbX(), 0);
    EXPECT_EQ(delegate->states, (std::vector<bool>{true, false}));
}

TEST_F(XrSwitchTest, ADisabledSwitchIgnoresClicksAndDrags) {
    sw->setEnabled(false);
    click(*sw, {70, 20});
    drag(*sw, {20, 20}, {95, 20}, 8);
    EXPECT_FALSE(sw->on());
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(thumbX(), 0);
}

TEST_F(XrSwitchTest, ADragAcrossTheMiddleSwitchesAndSendsOneAction) {
    drag(*sw, {20, 20}, {100, 20}, 10);
    EXPECT_TRUE(sw->on());
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(thumbX(), 60);  // snapped to the end
    // Every drag step told the delegate; the last is the snap.
    EXPECT_GE(delegate->states.size(), 3u);
    EXPECT_TRUE(delegate->states.back());
}

TEST_F(XrSwitchTest, ADragThatEndsOnItsStartingSideSlidesBackWithoutAnAction) {
    drag(*sw, {20, 20}, {32, 20}, 4);
    EXPECT_FALSE(sw->on());
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(thumbX(), 0);
    clock.advance(0.2);
    EXPECT_EQ(sw->thumbView().presentationFrame().minX(), 0);
}

TEST_F(XrSwitchTest, ThumbMovesByTheGainAndNeverLeavesTheTrack) {
    // Drag far beyond the right end in many steps: the thumb stops at the end.
    send(*sw, ui::EventType::LeftMouseDown, {20, 20});
    send(*sw, ui::EventType::LeftMouseDragged, {25, 20});  // begins the pan
    send(*sw, ui::EventType::LeftMouseDragged, {30, 20});  // tx 10: moves 3
    // The translation counts from the mouse-down at x 20, not from the last event: 30 - 20 = 10,
    // times a gain of 0.3 gives 3.
    EXPECT_DOUBLE_EQ(thumbX(), 3);
    // Repeating the same far position keeps the thumb moving towards the end; it may stop a hair
    // short, hence the tolerance, but must not pass 60.
    for (int i = 0; i < 40; ++i) send(*sw, ui::EventType::LeftMouseDragged, {300, 20});
    EXPECT_NEAR(thumbX(), 60, 1e-3);
    EXPECT_LE(thumbX(), 60);
    for (int i = 0; i < 60; ++i) send(*sw, ui::EventType::LeftMouseDragged, {-300, 20});
    EXPECT_NEAR(thumbX(), 0, 1e-6);
    EXPECT_GE(thumbX(), 0);
    send(*sw, ui::EventType::LeftMouseUp, {-300, 20});
    EXPECT_FALSE(sw->on());
}

TEST_F(XrSwitchTest, SettingStateWithoutAnimationKeepsTheThumbAndOffColourPaintsAtOnce) {
    sw->setOn(true, false);
    EXPECT_TRUE(sw->on());
    EXPECT_EQ(track(), ui::Color::rgb255(40, 150, 245));
    EXPECT_EQ(thumbX(), 0);
    sw->setOffColor(ui::Color::redColor());  // paints while on, until the next setOn
    EXPECT_EQ(track(), ui::Color::redColor());
    // The state is already on, yet the track is repainted, so setOn must not return early when the
    // state is unchanged.
    sw->setOn(true, true);
    EXPECT_EQ(track(), ui::Color::rgb255(40, 150, 245));
}

TEST_F(XrSwitchTest, TheLightSequenceLastsOneSecondAndThenShowsNothing) {
    sw->setOn(true, true);
    ui::Layer* light = sw->animationLayer();
    ASSERT_TRUE(light);
    auto anim = std::dynamic_pointer_cast<ui::KeyframeAnimation>(light->animation("contents"));
    ASSERT_TRUE(anim);
    EXPECT_EQ(anim->values.size(), 30u) << "all thirty BrennLight frames exist";
    EXPECT_EQ(anim->duration, 1.0);
    EXPECT_EQ(anim->calculationMode, ui::CalculationMode::Discrete);
    EXPECT_EQ(light->frame(), sw->thumbView().bounds());
    clock.advance(0.5);
    auto shown = light->presentationValue("contents");
    ASSERT_TRUE(std::holds_alternative<ui::ImageRef>(shown));
    // Thirty discrete frames in one second change every 1/30 s, so at 0.5 s the index is 0.5 x 30
    // = 15, counted from zero.
    EXPECT_EQ(std::get<ui::ImageRef>(shown)->name(), "BrennLight_15");
    clock.advance(0.6);
    EXPECT_FALSE(light->animation("contents"));
    EXPECT_EQ(light->superlayer(), &sw->thumbView().layer());  // stays, empty, until the next change
}

TEST(ImageSequenceLayerTest, DurationFromTheImageCountInWholeSeconds) {
    foundation::VirtualClock clock;
    auto img = ui::Image::fromSvgData(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)");
    // The length is the count over 30, cut to whole seconds: 45 gives 1, 29 gives 0. A duration
    // passed in, as for the 20 images below, is used as it stands.
    struct Case { std::size_t count; double duration; };
    for (Case c : {Case{45, 1.0}, Case{20, 0.0}, Case{29, 0.0}, Case{30, 1.0}, Case{60, 2.0}})
        EXPECT_EQ(app::imageSequenceDuration(c.count), c.duration) << c.count;
    EXPECT_EQ(app::imageSequenceDuration(20, 1.0), 1.0);
    auto layer = app::makeImageSequenceLayer(std::vector<ui::ImageRef>(45, img));
    auto a = std::dynamic_pointer_cast<ui::KeyframeAnimation>(layer->animation("contents"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->duration, 1.0);
    EXPECT_EQ(a->values.size(), 45u);
    auto empty = app::makeImageSequenceLayer({}, 1.0, ui::Rect{0, 0, 10, 10});
    EXPECT_EQ(empty->frame(), (ui::Rect{0, 0, 10, 10}));
    EXPECT_EQ(empty->autoresizingMask(), unsigned(ui::LayerWidthSizable | ui::LayerHeightSizable));
}

TEST(XrDisplayLinkTest, ZeroDurationCallsOnceWithOne) {
    foundation::VirtualClock clock;
    std::vector<double> calls;
    app::XrDisplayLink::run(0, [&](double p) { calls.push_back(p); });
    clock.advance(1);
    EXPECT_EQ(calls, std::vector<double>{1.0});
}

TEST(XrDisplayLinkTest, RisingValuesEveryHundredthThenExactlyOne) {
    foundation::VirtualClock clock;
    std::vector<double> calls;
    app::XrDisplayLink::run(0.2, [&](double p) { calls.push_back(p); });
    clock.advance(1);
    // Steps of 0.01 s over 0.2 s give about 20 calls, plus the first 0 and the closing 1; the
    // range leaves room for rounding at the end.
    ASSERT_GE(calls.size(), 20u);
    EXPECT_LE(calls.size(), 23u);
    EXPECT_EQ(calls.front(), 0);
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i], calls[i - 1]) << i;
    EXPECT_EQ(calls.back(), 1.0);
    const auto count = calls.size();
    clock.advance(1);
    EXPECT_EQ(calls.size(), count);  // the run ended
}

TEST(XrDisplayLinkTest, TicksWaitWhileTheRunLoopTracksADrag) {
    foundation::VirtualClock clock;
    int calls = 0;
    app::XrDisplayLink::run(0.2, [&](double) { ++calls; });
    // Half a second is longer than the whole 0.2 s run, so none of it may slip through in this
    // mode. The main run loop is shared, so the mode must go back to Default before the test ends.
    foundation::RunLoop::main().setMode(foundation::RunLoopMode::EventTracking);
    clock.advance(0.5);
    EXPECT_EQ(calls, 0);
    foundation::RunLoop::main().setMode(foundation::RunLoopMode::Default);
    clock.advance(1);
    EXPECT_GT(calls, 0);
}

}  // namespace
