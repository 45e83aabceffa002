/*
 * Checks layer and view animations against a virtual clock, so time moves only when a test
 * advances it. The pattern is to start an animation, advance part of its duration, and compare the
 * presentation value, which is on the way, with the model value, which already holds its final
 * state. Further advances pass the end and check removal, delegate notices and completion calls.
 * Later tests cover animation groups, queue order, the display link and the timing curves.
 */
#include <gtest/gtest.h>

#include "foundation/dispatch.h"
#include "foundation/run_loop.h"
#include "ui/display_link.h"
#include "ui/layer.h"
#include "ui/shape_layer.h"
#include "ui/transaction.h"
#include "ui/view.h"

using namespace ui;

namespace {

struct StopRecorder : AnimationDelegate {
    // Holds one entry per stop, so comparing the whole vector checks the number of notices as well
    // as their finished flags.
    std::vector<bool> stops;
    void animationDidStop(Animation&, bool finished) override { stops.push_back(finished); }
};

class AnimationTest : public ::testing::Test {
protected:
    foundation::VirtualClock clock;
};

TEST_F(AnimationTest, BasicAnimationShowsPresentationOverTimeAndModelStays) {
    auto layer = Layer::make();
    auto a = BasicAnimation::make("opacity");
    a->fromValue = 1.0;
    a->toValue = 0.0;
    a->duration = 1.0;
    layer->addAnimation(a, "fade");
    // A quarter of the way from 1 to 0 gives 0.75. The model opacity was not assigned, so it stays
    // 1 throughout.
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(), 0.75);
    EXPECT_DOUBLE_EQ(layer->opacity(), 1.0);
    clock.advance(1.0);
    EXPECT_EQ(layer->animation("fade"), nullptr);  // removed on completion
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(), 1.0);
}

TEST_F(AnimationTest, ReplacingKeyedAnimationStopsOldOneUnfinished) {
    auto layer = Layer::make();
    auto first = std::make_shared<StopRecorder>(), second = std::make_shared<StopRecorder>();
    auto a = BasicAnimation::make("backgroundColor");
    a->toValue = Color::redColor();
    a->duration = 1;
    a->delegate = first;
    // The key passed here, not the animated property, is what makes the later addAnimation a
    // replacement.
    layer->addAnimation(a, "backgroundColor");
    clock.advance(0.5);
    auto b = BasicAnimation::make("backgroundColor");
    b->toValue = Color::greenColor();
    b->duration = 1;
    b->delegate = second;
    layer->addAnimation(b, "backgroundColor");
    // Runs work that is already due without moving time, so the first delegate has its notice
    // while the second animation is still at its start.
    clock.runPending();
    EXPECT_EQ(first->stops, std::vector<bool>{false});
    EXPECT_TRUE(second->stops.empty());
    clock.advance(1.0);
    EXPECT_EQ(second->stops, std::vector<bool>{true});
}

TEST_F(AnimationTest, FillForwardsHoldsEndValueOnlyWhenNotRemoved) {
    // Holding the end value takes both conditions: the animation stays attached and its fill mode
    // is Forwards. Either one alone falls back to the model opacity of 1.
    struct Case { bool removed; FillMode fill; double expected; };
    for (Case c : {Case{false, FillMode::Forwards, 0.2}, Case{true, FillMode::Forwards, 1.0},
                   Case{false, FillMode::Removed, 1.0}}) {
        auto layer = Layer::make();
        auto a = BasicAnimation::make("opacity");
        a->fromValue = 1.0;
        a->toValue = 0.2;
        a->duration = 0.5;
        a->fillMode = c.fill;
        a->removedOnCompletion = c.removed;
        layer->addAnimation(a, "k");
        // Twice the 0.5 second duration, so the three cases are judged well after the end.
        clock.advance(1.0);
        EXPECT_DOUBLE_EQ(layer->presentationOpacity(), c.expected) << c.removed << int(c.fill);
        EXPECT_EQ(layer->animation("k") != nullptr, !c.removed);
    }
}

TEST_F(AnimationTest, AutoreversingScaleReturnsToIdentity) {
    auto layer = Layer::make();
    auto a = BasicAnimation::make("transform");
    a->fromValue = Transform::makeScale(1, 1, 1);
    a->toValue = Transform::makeScale(0.8, 0.8, 1);
    a->duration = 0.5;
    a->autoreverses = true;
    layer->addAnimation(a, "scale");
    // The duration covers one direction, so 0.5 seconds is the turning point at scale 0.8. Another
    // 0.25 is halfway back, at 0.9, and the last 0.3 brings the total to 1.05, past the full
    // second of both legs.
    clock.advance(0.5);
    EXPECT_NEAR(std::get<Transform>(layer->presentationValue("transform")).a, 0.8, 1e-9);
    clock.advance(0.25);
    EXPECT_NEAR(std::get<Transform>(layer->presentationValue("transform")).a, 0.9, 1e-9);
    clock.advance(0.3);
    EXPECT_TRUE(layer->animationKeys().empty());
}

TEST_F(AnimationTest, DiscreteKeyframesStepThroughContents) {
    auto layer = Layer::make();
    auto k = KeyframeAnimation::make("contents");
    // Images are named by their index, so the name tells which frame shows. Thirty frames in one
    // second put frame 15 at 0.5 seconds, since 0.5 x 30 = 15.
    for (int i = 0; i < 30; ++i) k->values.push_back(Image::fromSvgData("<svg width='1' height='1'/>", std::to_string(i)));
    k->calculationMode = CalculationMode::Discrete;
    k->duration = 1.0;
    k->fillMode = FillMode::Forwards;
    layer->addAnimation(k, "contents");
    clock.advance(0.5);
    EXPECT_EQ(std::get<ImageRef>(layer->presentationValue("contents"))->name(), "15");
    // At 1.1 seconds the animation is gone despite its Forwards fill, because removal on
    // completion was left at its default.
    clock.advance(0.6);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(layer->presentationValue("contents")));  // own empty contents
}

TEST_F(AnimationTest, TransactionAnimatesImplicitlyAndRunsCompletionOnce) {
    auto layer = ShapeLayer::make();
    int completions = 0;
    Transaction::animate(0.5, MediaTimingFunction::linear(), [&] { ++completions; },
                         [&] { layer->setStrokeEnd(0.0); });
    EXPECT_DOUBLE_EQ(layer->strokeEnd(), 0.0);  // model at once
    // Half of the 0.5 seconds, so the linear stroke end is halfway between its former 1 and the
    // new 0.
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(asDouble(layer->presentationValue("strokeEnd")), 0.5);
    EXPECT_EQ(completions, 0);
    clock.advance(0.3);
    EXPECT_EQ(completions, 1);
    // Outside a transaction a change applies at once.
    layer->setStrokeEnd(1.0);
    EXPECT_TRUE(layer->animationKeys().empty());
}

TEST_F(AnimationTest, TransactionWithoutAnimationsCompletesOnNextTurn) {
    int completions = 0;
    // With nothing to wait for, the completion still does not run inside the call, so callers may
    // rely on animate() returning first.
    Transaction::animate(0.5, nullptr, [&] { ++completions; }, [] {});
    EXPECT_EQ(completions, 0);
    clock.runPending();
    EXPECT_EQ(completions, 1);
}

TEST_F(AnimationTest, GroupAnimatesViewAlphaAndFrameWithModelSetAtOnce) {
    View view({0, 0, 40, 40});
    bool done = false;
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& ctx) {
            ctx.setDuration(0.5);
            ctx.setTimingFunction(MediaTimingFunction::linear());
            view.animator().setAlphaValue(0);
            view.animator().setFrameOrigin({-40, 0});
        },
        [&] { done = true; });
    // The model is already at its target when the group call returns; the presentation values
    // below lag behind, at alpha 0.5 and x -20 after half the time.
    EXPECT_DOUBLE_EQ(view.alphaValue(), 0);
    EXPECT_EQ(view.frame().origin, (Point{-40, 0}));
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(view.presentationAlpha(), 0.5);
    EXPECT_DOUBLE_EQ(view.presentationFrame().origin.x, -20);
    EXPECT_FALSE(done);
    // Lands exactly on the 0.5 second end, which has to count as finished.
    clock.advance(0.25);
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(view.presentationAlpha(), 0);
}

TEST_F(AnimationTest, PlainViewChangesAnimateOnlyWhenGroupAllowsImplicitAnimation) {
    for (bool allow : {false, true}) {
        View view({0, 0, 10, 10});
        AnimationContext::runAnimationGroup([&](AnimationContext& ctx) {
            ctx.setDuration(1);
            ctx.setAllowsImplicitAnimation(allow);
            view.setAlphaValue(0);
        });
        clock.advance(0.5);
        // Without permission the alpha jumps to 0 at once; with it, the view is still partly
        // visible at half time.
        EXPECT_EQ(view.presentationAlpha() > 0, allow);
        // Passes the one second duration before the local view is destroyed at the end of the
        // iteration.
        clock.advance(1);
    }
}

TEST_F(AnimationTest, AnimatorOutsideGroupUsesDefaultDuration) {
    View view({0, 0, 10, 10});
    view.animator().setAlphaValue(0);
    // The two advances bracket the default duration: still moving at 0.2 seconds, finished by
    // 0.26.
    clock.advance(0.2);
    EXPECT_GT(view.presentationAlpha(), 0);
    clock.advance(0.06);
    EXPECT_DOUBLE_EQ(view.presentationAlpha(), 0);
}

TEST_F(AnimationTest, DelayedGroupsScheduledInOneTurnRunInOrderAfterIt) {
    std::vector<int> order;
    foundation::mainQueue().after(0, [&] { AnimationContext::runAnimationGroup([&](AnimationContext&) { order.push_back(1); }); });
    foundation::mainQueue().after(0, [&] { AnimationContext::runAnimationGroup([&](AnimationContext&) { order.push_back(2); }); });
    EXPECT_TRUE(order.empty());
    clock.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(AnimationTest, DisplayLinkTicksSixtyTimesASecondInEveryMode) {
    int ticks = 0;
    DisplayLink link([&](double) { ++ticks; });
    link.start();
    // Event tracking is the mode of a mouse drag, in which default-mode timers wait; the link has
    // to keep ticking there.
    foundation::RunLoop::main().setMode(foundation::RunLoopMode::EventTracking);
    // The tiny excess keeps rounding from leaving a tick due at one second just out of reach; the
    // check also tolerates one tick either way.
    clock.advance(1.0 + 1e-9);
    foundation::RunLoop::main().setMode(foundation::RunLoopMode::Default);
    EXPECT_NEAR(ticks, 60, 1);
    link.stop();
    clock.advance(1);
    EXPECT_NEAR(ticks, 60, 1);
}

TEST(TimingFunctionTest, NamedCurvesHaveTheirShape) {
    EXPECT_DOUBLE_EQ(MediaTimingFunction::linear()->evaluate(0.3), 0.3);
    EXPECT_LT(MediaTimingFunction::easeIn()->evaluate(0.5), 0.5);
    EXPECT_GT(MediaTimingFunction::easeOut()->evaluate(0.5), 0.5);
    EXPECT_NEAR(MediaTimingFunction::easeInEaseOut()->evaluate(0.5), 0.5, 1e-6);
    // Compares pointers, so it proves that repeated calls share one object.
    EXPECT_EQ(MediaTimingFunction::easeIn(), MediaTimingFunction::easeIn());  // made once
}

}  // namespace
