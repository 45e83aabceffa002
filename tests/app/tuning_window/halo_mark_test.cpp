// The halo mark's timelines on the virtual clock, and the tuning window putting it on
// the awaited control.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/tuning_window/halo_mark.h"
#include "foundation/run_loop.h"
#include "support/tuning_window_test_support.h"
#include "ui/emitter_layer.h"

using app::HaloMark;
using tuning_window_test::WindowFixture;
namespace TW = app::TuningWizard;
using TW::Control;

namespace {

// Counts the emitter layers directly under the view's layer, which shows whether sparkles were
// added twice or left behind.
std::size_t emitterCount(const ui::View& v) {
    return static_cast<std::size_t>(std::count_if(v.layer().sublayers().begin(), v.layer().sublayers().end(), [](const auto& l) {
        return dynamic_cast<ui::EmitterLayer*>(l.get()) != nullptr;
    }));
}

// A mark already placed at (100, 80) in a host view. The clock comes first, so it exists before
// the views and outlives them; advancing it is what drives the animations.
struct Placed {
    foundation::VirtualClock clock;
    std::shared_ptr<ui::View> host = std::make_shared<ui::View>(ui::Rect{0, 0, 400, 300});
    std::shared_ptr<HaloMark> mark = std::make_shared<HaloMark>();
    Placed(bool sparkles = false) {
        mark->hasSparkles = sparkles;
        // A fixed seed gives the particles the same random numbers on every run.
        mark->sparklesRandomSource = ui::seededRandomSource(1);
        mark->place(*host, {100, 80});
    }
    double now() const { return clock.now(); }
};

}  // namespace

TEST(HaloMark, ANewMarkIsTwoDiscsAndPlacingCentresItInvisibly) {
    foundation::VirtualClock clock;
    auto mark = std::make_shared<HaloMark>();
    EXPECT_EQ(mark->frame(), (ui::Rect{0, 0, 40, 40}));
    EXPECT_DOUBLE_EQ(mark->alphaValue(), 1);
    // Sparkles fly out of the small 40 by 40 frame and would be cut off at its edge if the layer
    // clipped.
    EXPECT_FALSE(mark->layer().masksToBounds());
    ASSERT_EQ(mark->subviews().size(), 2u);
    EXPECT_EQ(mark->subviews()[0], mark->firstOval);
    EXPECT_EQ(mark->subviews()[1], mark->secondOval);
    EXPECT_EQ(mark->firstOval->frame(), (ui::Rect{0, 0, 40, 40}));
    // The smaller disc is inset by 5 on each side, 5 + 30 + 5 = 40, so both share one centre.
    EXPECT_EQ(mark->secondOval->frame(), (ui::Rect{5, 5, 30, 30}));
    for (const auto& disc : {mark->firstOval, mark->secondOval}) {
        EXPECT_DOUBLE_EQ(disc->layer().opacity(), 0.3);
        EXPECT_EQ(disc->layer().backgroundColor(), ui::Color::rgb255(0xFF, 0xF2, 0xAB));
        // A corner radius of half the width turns each square view into a circle: 20 for the outer
        // disc, 15 for the inner.
        EXPECT_DOUBLE_EQ(disc->layer().cornerRadius(), disc->frame().width() / 2);
    }

    // A colour set later is the sparkles', not the discs'.
    mark->mainColor = ui::Color::rgb255(10, 200, 30);
    auto host = std::make_shared<ui::View>(ui::Rect{0, 0, 200, 200});
    mark->place(*host, {50, 60});
    EXPECT_EQ(mark->superview(), host.get());
    // Placing leaves the mark transparent, so nothing shows until appear fades it in.
    EXPECT_DOUBLE_EQ(mark->alphaValue(), 0);
    EXPECT_DOUBLE_EQ(mark->frame().midX(), 50);
    EXPECT_DOUBLE_EQ(mark->frame().midY(), 60);
    // Called directly, without appear; the emitter takes the main colour set above.
    mark->addSparkles();
    EXPECT_EQ(mark->firstOval->layer().backgroundColor(), ui::Color::rgb255(0xFF, 0xF2, 0xAB));
    EXPECT_EQ(mark->sparklesEmitter->emitterCells().front().color, ui::Color::rgb255(10, 200, 30));
    // Decoration only: a press on it reaches the control underneath.
    EXPECT_EQ(host->hitTest({50, 60}), host.get());
}

TEST(HaloMark, AppearFadesInAfterAddingTheSparklesOnce) {
    // Runs once without and once with sparkles, since the fade and its completion must be the same
    // either way.
    for (bool sparkles : {false, true}) {
        SCOPED_TRACE(sparkles);
        Placed f(sparkles);
        int done = 0;
        f.mark->appear([&] { ++done; });
        // The emitter is there before the fade-in starts, centred in the mark.
        ASSERT_EQ(emitterCount(*f.mark), sparkles ? 1u : 0u);
        if (sparkles) {
            const auto& e = *f.mark->sparklesEmitter;
            EXPECT_EQ(e.emitterPosition(), (ui::Point{20, 20}));
            EXPECT_EQ(e.emitterSize(), (ui::Size{10, 10}));
            EXPECT_EQ(e.emitterShape(), ui::EmitterShape::Rectangle);
            EXPECT_EQ(e.emitterMode(), ui::EmitterMode::Volume);
            ASSERT_EQ(e.emitterCells().size(), 1u);
            const auto& c = e.emitterCells().front();
            EXPECT_EQ(c.name, "cell");
            EXPECT_NE(c.contents, nullptr);  // our "particle" artwork
            EXPECT_DOUBLE_EQ(c.birthRate, 30);
            EXPECT_DOUBLE_EQ(c.lifetime, 1.5);
            EXPECT_DOUBLE_EQ(c.emissionRange, 31.14);
            EXPECT_DOUBLE_EQ(c.blueRange, 0.33);
            EXPECT_DOUBLE_EQ(c.velocity, 22);
            EXPECT_DOUBLE_EQ(c.yAcceleration, -100);
            EXPECT_DOUBLE_EQ(c.scale, 0.6);
            EXPECT_DOUBLE_EQ(c.scaleRange, 0.8);
            EXPECT_DOUBLE_EQ(c.alphaRange, 0.3);
            EXPECT_DOUBLE_EQ(c.alphaSpeed, -0.5);
            EXPECT_EQ(f.mark->layer().sublayers().back(), f.mark->sparklesEmitter);  // above the discs
        }
        f.clock.advance(0.25);
        // The model value jumps to its end at once, while the presentation value is what is seen
        // on the way; the two are checked separately.
        EXPECT_DOUBLE_EQ(f.mark->alphaValue(), 1);
        EXPECT_NEAR(f.mark->presentationAlpha(), 0.5, 0.02);  // half way on the ease-in-ease-out curve
        // Brackets the end of the half-second fade: 0.25 + 0.24 = 0.49 s is just before it, and
        // 0.02 s more is just after. The completion must run in between, and once.
        f.clock.advance(0.24);
        EXPECT_EQ(done, 0);
        f.clock.advance(0.02);
        EXPECT_EQ(done, 1);
        EXPECT_DOUBLE_EQ(f.mark->presentationAlpha(), 1);
        if (sparkles) {
            EXPECT_FALSE(f.mark->sparklesEmitter->particles(f.now()).empty());
        }

        // A second appear replaces the emitter instead of adding one.
        auto first = f.mark->sparklesEmitter;
        f.mark->appear();
        EXPECT_EQ(emitterCount(*f.mark), sparkles ? 1u : 0u);
        if (sparkles) {
            // Needs a new emitter object, with the old one taken out of the layer tree; otherwise
            // particles would come from two sources.
            EXPECT_NE(f.mark->sparklesEmitter, first);
            EXPECT_EQ(first->superlayer(), nullptr);
        }
    }
}

TEST(HaloMark, PulseShrinksAboutTheCentreAndCompletesAfterOneSecond) {
    Placed f;
    int done = 0;
    f.mark->pulse([&] { ++done; });
    const auto anim = f.mark->layer().animation("scale");
    // Stops the test here if there is no animation, as the lines below dereference it.
    ASSERT_NE(anim, nullptr);
    EXPECT_TRUE(anim->autoreverses);
    EXPECT_DOUBLE_EQ(anim->duration, 0.5);
    EXPECT_EQ(f.mark->layer().anchorPoint(), (ui::Point{0.5, 0.5}));
    // With the anchor in the middle, the layer's position is the centre (100, 80) and the origin
    // follows as (100 - 20, 80 - 20) = (80, 60). Scaling then shrinks toward the centre without
    // moving the mark.
    EXPECT_EQ(f.mark->layer().position(), (ui::Point{100, 80}));
    EXPECT_EQ(f.mark->frame().origin, (ui::Point{80, 60}));  // still where it was placed
    f.clock.advance(0.5);
    // Half a second is the turning point of the autoreversing animation, where the mark is
    // smallest at 0.8 of its size. The way back takes as long, so completion is due at 1 s.
    auto scaled = std::get<ui::Transform>(f.mark->layer().presentationValue("transform"));
    EXPECT_NEAR(scaled.a, 0.8, 1e-6);
    EXPECT_NEAR(scaled.d, 0.8, 1e-6);
    f.clock.advance(0.49);
    EXPECT_EQ(done, 0);
    f.clock.advance(0.02);
    EXPECT_EQ(done, 1);
    // The scale must not stick: after the pulse the mark is drawn at full size again.
    EXPECT_TRUE(std::get<ui::Transform>(f.mark->layer().presentationValue("transform")).isIdentity());
}

TEST(HaloMark, SlidesShowADragBothWays) {
    struct Row {
        double at;  // seconds after the call
        double offset;  // of the model origin along the slide, from where it was placed
        double alpha;  // model alpha
        bool done;
    };
    // Left (down) 40 over 1.5 s while fading out from 1.0 s; back at once and visible
    // again at 1.5 s; right (up) 40 from 1.8 s, fading from 2.8 s; done at 3.3 s.
    const Row rows[] = {
        {0.01, -40, 1, false}, {1.01, -40, 0, false}, {1.51, 0, 1, false}, {1.81, 40, 1, false},
        {2.81, 40, 0, false},  {3.29, 40, 0, false},  {3.31, 40, 0, true},
    };
    // Both slides share one timetable and differ only in the axis they move along, so the same
    // rows serve for both.
    for (bool horizontally : {true, false}) {
        SCOPED_TRACE(horizontally ? "horizontally" : "vertically");
        Placed f;
        // Placing left the mark transparent, and a slide does not fade it in itself; the first row
        // expects it visible.
        f.mark->setAlphaValue(1);
        const ui::Point start = f.mark->frame().origin;
        int done = 0;
        if (horizontally) f.mark->slideHorizontally([&] { ++done; });
        else f.mark->slideVertically([&] { ++done; });
        double t = 0;
        for (const auto& r : rows) {
            SCOPED_TRACE(r.at);
            // Row times count from the start of the slide, so the clock moves on only by the
            // difference to the previous row.
            f.clock.advance(r.at - t);
            t = r.at;
            const ui::Point o = f.mark->frame().origin;
            // The model origin takes the end of a leg as soon as that leg starts, hence -40
            // already at 0.01 s. Sampling 0.01 s after each change shows which step has begun.
            EXPECT_NEAR(horizontally ? o.x - start.x : o.y - start.y, r.offset, 1e-9);
            // The other axis must stay where it was.
            EXPECT_DOUBLE_EQ(horizontally ? o.y : o.x, horizontally ? start.y : start.x);
            EXPECT_DOUBLE_EQ(f.mark->alphaValue(), r.alpha);
            EXPECT_EQ(done, r.done ? 1 : 0);
        }
        // The last fade has run out by 3.31 s, so the mark ends unseen as well as transparent in
        // the model.
        EXPECT_NEAR(f.mark->presentationAlpha(), 0, 1e-9);
    }
    // Half way through the first leg the mark is seen on its way (ease-out: past half).
    Placed g;
    g.mark->slideHorizontally();
    g.clock.advance(0.75);
    // Minus 80 because a 40 wide mark centred on 100 starts at 80. At 0.75 of 1.5 s a steady
    // motion would be at -20; easing out puts it beyond that but short of -40.
    const double seen = g.mark->presentationFrame().minX() - 80;
    EXPECT_LT(seen, -20);
    EXPECT_GT(seen, -40);
}

TEST(HaloMark, DisappearRemovesTheSparklesAndTheMarkAfterAFifthOfASecond) {
    Placed f(true);
    f.mark->appear();
    // Long enough for the half-second fade-in to finish, so disappear starts from a fully visible
    // mark.
    f.clock.advance(0.6);
    auto emitter = f.mark->sparklesEmitter;
    f.mark->disappear();
    // At 0.19 s mark and emitter must still be attached, or the fade would be cut off; at 0.21 s
    // both must be gone.
    f.clock.advance(0.19);
    EXPECT_EQ(f.mark->superview(), f.host.get());
    EXPECT_NE(emitter->superlayer(), nullptr);
    f.clock.advance(0.02);
    EXPECT_EQ(f.mark->superview(), nullptr);
    EXPECT_EQ(emitter->superlayer(), nullptr);
    // Again on a mark no longer in a view: only a fade.
    f.mark->disappear();
    f.clock.advance(0.3);
    EXPECT_EQ(f.mark->superview(), nullptr);
}

// Walks through the controls with a fresh window for each, and follows a halo from its placing to
// its removal. Sliders get sparkles and a drag along their own direction, the profile selector a
// plain pulse, and the remaining controls listed here no halo.
TEST(TuningWindowHalo, EachControlGetsItsHaloOrNone) {
    struct Case {
        Control control;
        bool shown, sparkles;
        const char* then;  // "pulse", "x", "y"
    };
    const Case cases[] = {
        {Control::volumeSlider, true, true, "x"},       {Control::profileSelector, true, false, "pulse"},
        {Control::comfortSlider, true, true, "y"},      {Control::boostSlider, true, true, "y"},
        {Control::fullnessSlider, true, true, "y"},     {Control::curve1Slider, true, true, "y"},
        {Control::curve4Slider, true, true, "y"},       {Control::profileActionsButton, false, false, ""},
        {Control::earSelector, false, false, ""},       {Control::listeningDeviceSelector, false, false, ""},
        {Control::aurvaneSwitch, false, false, ""},     {Control::playTestAudioButton, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TW::name(c.control));
        WindowFixture f;
        auto& w = f.open();
        w.showHalo(c.control);
        if (!c.shown) {
            // For a control without a halo the window must not even create a mark.
            EXPECT_EQ(w.presentation().fairyDust, nullptr);
            continue;
        }
        auto mark = w.presentation().fairyDust;
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->superview(), &w.view());
        EXPECT_EQ(mark->hasSparkles, c.sparkles);
        EXPECT_EQ(mark->sparklesEmitter != nullptr, c.sparkles);
        // Taken before the clock moves, because a slide later shifts the frame.
        const ui::Point centre{mark->frame().midX(), mark->frame().midY()};
        if (c.control == Control::profileSelector) {
            // The selector's frame is in its superview's coordinates, so the conversion starts
            // from the superview, not from the selector.
            const ui::Rect p = w.profiles().outlets().profileSelector->frame();
            const ui::Point expected =
                w.view().convertPoint({p.midX(), p.midY()}, w.profiles().outlets().profileSelector->superview());
            EXPECT_NEAR(centre.x, expected.x, 1e-9);
            EXPECT_NEAR(centre.y, expected.y, 1e-9);
        } else if (c.control != Control::volumeSlider) {
            auto* slider = dynamic_cast<app::XrVerticalSlider*>(w.presentation().views(c.control).front().get());
            // The halo is centred on the knob, not on the whole slider, so its place depends on
            // the slider's value. The knob rectangle is in the slider's own coordinates.
            const ui::Rect knob = slider->xrCell()->knobRect();
            const ui::Point expected = w.view().convertPoint({knob.midX(), knob.midY()}, slider);
            EXPECT_NEAR(centre.x, expected.x, 1e-9);
            EXPECT_NEAR(centre.y, expected.y, 1e-9);
        } else {
            // The volume slider has its own cell type, and its halo sits 3 points off the knob's
            // middle in y.
            const ui::Rect knob =
                w.outlets().systemVolumeSlider->customCell()->knobRect(*w.outlets().systemVolumeSlider);
            const ui::Point expected =
                w.view().convertPoint({knob.midX(), knob.midY() + 3}, w.outlets().systemVolumeSlider.get());
            EXPECT_NEAR(centre.x, expected.x, 1e-9);
            EXPECT_NEAR(centre.y, expected.y, 1e-9);
        }
        const ui::Point placed = mark->frame().origin;
        f.clock.advance(0.51);  // faded in: the animation starts
        const std::string then = c.then;
        if (then == "pulse") {
            EXPECT_NE(mark->layer().animation("scale"), nullptr);
        }
        if (then == "x") {
            // Only 0.01 s into the slide the model origin is already at the end of the first leg,
            // 40 to the left.
            EXPECT_NEAR(mark->frame().minX(), placed.x - 40, 1e-9);
        }
        if (then == "y") {
            EXPECT_NEAR(mark->frame().minY(), placed.y - 40, 1e-9);
        }
        // Its own sequence ends with the fade-out: a pulse 1 s, a slide 3.3 s, then 0.2 s
        // (a slide ends invisible, so its fade-out has nothing left to fade).
        const double rest = then == "pulse" ? 1.0 : 3.3;
        // The animation began at 0.5 s and the clock stands at 0.51. For a pulse this step leads
        // to 1.48 s, with the mark still there, and the next to 1.73 s, past its end at 0.5 + 1.0
        // + 0.2 = 1.7. For a slide the times are 3.78 and 4.03 s around 4.0.
        f.clock.advance(rest - 0.03);
        EXPECT_EQ(mark->superview(), &w.view());
        f.clock.advance(0.03 + 0.22);
        EXPECT_EQ(mark->superview(), nullptr);
        EXPECT_EQ(w.presentation().fairyDust, mark);  // kept until the next halo or a removal
    }
}

// Covers halos that do not run to their own end: removed by hand, replaced by another, or
// dismissed.
TEST(TuningWindowHalo, RemovingCutsTheShowingShortAndALaterHaloIsANewOne) {
    WindowFixture f;
    auto& w = f.open();
    w.removeHalo();  // none: nothing happens
    EXPECT_EQ(w.presentation().fairyDust, nullptr);

    w.showHalo(Control::boostSlider);
    auto first = w.presentation().fairyDust;
    // Half a second of fade-in and half a second of the slide, so the removal falls in the middle
    // of a running animation.
    f.clock.advance(1.0);
    w.removeHalo();
    // The window lets go of the mark at once, while the mark itself stays in the view until its
    // fade-out is over; the test keeps its own pointer to follow it.
    EXPECT_EQ(w.presentation().fairyDust, nullptr);
    f.clock.advance(0.21);
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(first->sparklesEmitter->superlayer(), nullptr);
    f.clock.advance(5);  // its slide runs out unseen
    EXPECT_EQ(first->superview(), nullptr);

    // A halo replaced while it fades in still goes away; the new one carries on.
    w.showHalo(Control::volumeSlider);
    auto second = w.presentation().fairyDust;
    // Still inside the half-second fade-in, so the second halo is replaced before its slide has
    // started.
    f.clock.advance(0.2);
    w.showHalo(Control::profileSelector);
    auto third = w.presentation().fairyDust;
    EXPECT_NE(second, third);
    // Enough for the second halo to fade out and for the third to finish fading in at 0.5 s and
    // start its pulse.
    f.clock.advance(0.6);
    EXPECT_EQ(second->superview(), nullptr);
    EXPECT_EQ(third->superview(), &w.view());
    EXPECT_NE(third->layer().animation("scale"), nullptr);

    // A step left: the last halo fades out.
    w.dismissHalo();
    // Left alone, the third halo would stay until 1.7 s after it was shown. It is gone after 0.6 +
    // 0.21 = 0.81 s, so dismissing does not wait for the pulse.
    f.clock.advance(0.21);
    EXPECT_EQ(third->superview(), nullptr);
}
