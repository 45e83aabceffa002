/*
 * Checks a vertical slider with a custom cell and a horizontal customizable slider, mostly by
 * comparing geometry and the list of drawing commands that display() leaves in the layer. In the
 * vertical slider the value sets the edge between a flat colour above and a tiled part below, and
 * the knob image is drawn last, on top of both. Mouse tests host the slider in a window and show
 * that a drag starts from the knob and nowhere else. Coordinates are y down, so a higher value
 * means a smaller y.
 */
#include <gtest/gtest.h>

#include "app/controls/sliders.h"
#include "controls_test_support.h"
#include "foundation/run_loop.h"
#include "ui/image.h"

namespace {

using namespace controls_test;

// An image without content but with a known size, so that expected rectangles can be worked out by
// hand instead of from the shipped artwork.
ui::ImageRef knob30x20() {
    return ui::Image::fromSvgData(R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20"/>)", "knob");
}

class SliderTest : public ::testing::Test {
protected:
    foundation::VirtualClock clock;
};

TEST_F(SliderTest, KnobCentreFollowsTheValueWithRoundedSteps) {
    auto slider = std::make_shared<app::XrVerticalSlider>(ui::Rect{0, 0, 93, 140});
    // Expected y is height times (1 - value), rounded to a whole point: for 0.2 that is 140 * 0.8
    // = 112. The rounding is what allows an exact comparison.
    struct Case { double value, progressY; };
    for (Case c : {Case{0.5, 70}, Case{0, 140}, Case{1, 0}, Case{0.2, 112}, Case{0.3, 98}}) {
        slider->setDoubleValue(c.value);
        EXPECT_EQ(slider->xrCell()->progressY(), c.progressY) << c.value;
    }
    EXPECT_EQ(slider->intrinsicContentSize(), (ui::Size{93, 140}));
}

TEST_F(SliderTest, KnobRectIsTheImageCentredOnTheValue) {
    auto slider = std::make_shared<app::XrVerticalSlider>(ui::Rect{0, 0, 93, 140});
    slider->xrCell()->knobImage = knob30x20();
    slider->setDoubleValue(0.5);
    // Half the image size is taken off the centre: 46.5 - 15 = 31.5 and 70 - 10 = 60.
    EXPECT_EQ(slider->xrCell()->knobRect(), (ui::Rect{31.5, 60, 30, 20}));
    // The flipped variant gives an empty rectangle at the centre point itself, whichever way the
    // flag is set.
    EXPECT_EQ(slider->xrCell()->knobRectFlipped(true), (ui::Rect{46.5, 70, 0, 0}));
    EXPECT_EQ(slider->xrCell()->knobRectFlipped(false), (ui::Rect{46.5, 70, 0, 0}));
    // The knob image is drawn at its own size around that point.
    slider->display();
    const auto& drawing = slider->layer().drawing();
    ASSERT_FALSE(drawing.empty());
    EXPECT_EQ(drawing.back().kind, ui::DrawCommand::Kind::DrawImage);
    EXPECT_EQ(drawing.back().rect, (ui::Rect{31.5, 60, 30, 20}));
}

// The knob is drawn whole inside the slider, also at either end and with the knob
// artwork of either state; in the middle it sits on the bar's edge.
TEST_F(SliderTest, KnobStaysInsideItsTrackAtEveryValue) {
    struct Case { double value; bool locked; };
    for (Case c : {Case{0, false}, Case{0.02, false}, Case{0.5, false}, Case{0.97, false}, Case{1, false},
                   Case{0, true}, Case{1, true}}) {
        SCOPED_TRACE(::testing::Message() << c.value << (c.locked ? " locked" : ""));
        auto slider = std::make_shared<app::XrVerticalSlider>(ui::Rect{0, 0, 93, 140});
        // The lock changes the knob's artwork, so it is set before the knob's rectangle is read.
        slider->setLocked(c.locked);
        slider->setDoubleValue(c.value);
        const ui::Rect knob = slider->xrCell()->knobRect();
        const ui::Rect b = slider->bounds();
        EXPECT_GE(knob.minY(), b.minY());
        EXPECT_LE(knob.maxY(), b.maxY());
        EXPECT_GE(knob.minX(), b.minX());
        EXPECT_LE(knob.maxX(), b.maxX());
        // What is drawn is that rectangle.
        slider->display();
        const auto& drawing = slider->layer().drawing();
        ASSERT_FALSE(drawing.empty());
        EXPECT_EQ(drawing.back().kind, ui::DrawCommand::Kind::DrawImage);
        EXPECT_EQ(drawing.back().rect, knob);
        // Only here do the knob's centre and the bar's edge have to meet. Towards the ends the
        // edge goes all the way to 0 or 140, while the knob stops half its height short to stay
        // inside.
        if (c.value == 0.5) {
            EXPECT_DOUBLE_EQ(knob.midY(), slider->xrCell()->progressY());
        }
    }
    // Higher values sit higher (y down), all the way.
    auto slider = std::make_shared<app::XrVerticalSlider>(ui::Rect{0, 0, 93, 140});
    // Larger than any position in the slider, so the first comparison passes.
    double last = 1e9;
    // The limit is slightly above 1 because repeated adding of 0.05 may end a little past 1, and
    // that last step must still run.
    for (double v = 0; v <= 1.0001; v += 0.05) {
        slider->setDoubleValue(v);
        EXPECT_LT(slider->xrCell()->knobRect().midY(), last) << v;
        last = slider->xrCell()->knobRect().midY();
    }
}

TEST_F(SliderTest, OnlyAPressOnTheKnobStartsADrag) {
    auto slider = std::make_shared<app::XrVerticalSlider>(ui::Rect{10, 10, 93, 140});
    auto window = host(slider);
    slider->setDoubleValue(0.5);
    int actions = 0;
    slider->setAction([&](ui::Control&) { ++actions; });
    // Taken from the cell, since the height depends on the knob artwork and the expected value
    // below needs it.
    const ui::Rect knob = slider->xrCell()->knobRect();

    // Off the knob: on the bar below and above it (slider coordinates are y down).
    for (ui::Point p : {ui::Point{46, 130}, ui::Point{46, 10}, ui::Point{2, 70 - knob.height()}}) {
        click(*slider, p);
        EXPECT_EQ(slider->doubleValue(), 0.5) << p;
        EXPECT_FALSE(slider->isTracking());
    }
    EXPECT_EQ(actions, 0);

    // On the knob: the drag follows the pointer (the knob's centre travels the height
    // less one knob).
    drag(*slider, {46.5, 70}, {46.5, 28});
    // Moving up by 70 - 28 = 42 raises the value by 42 over the knob's travel. With a knob 20
    // high, for example, that would be 42 / 120 = 0.35.
    EXPECT_NEAR(slider->doubleValue(), 0.5 + 42 / (140 - knob.height()), 1e-9);
    EXPECT_NEAR(slider->xrCell()->knobRect().midY(), 28, 0.5);  // the bar moves in whole points
    EXPECT_GT(actions, 0);
}

TEST_F(SliderTest, LockShowsTheLockImageAndARepeatDoesNotRedraw) {
    auto slider = std::make_shared<app::XrVerticalSlider>();
    ASSERT_TRUE(slider->xrCell()->knobImage) << "SliderKnob artwork";
    EXPECT_EQ(slider->xrCell()->knobImage->name(), "SliderKnob");
    slider->setLocked(true);
    EXPECT_TRUE(slider->isLocked());
    ASSERT_TRUE(slider->xrCell()->knobImage);
    EXPECT_EQ(slider->xrCell()->knobImage->name(), "SliderLock");
    // Clears the pending redraw from the first lock, so that the repeated call is the only thing
    // that could ask for another.
    slider->display();
    slider->setLocked(true);
    EXPECT_FALSE(slider->needsDisplay());
    slider->setLocked(false);
    EXPECT_EQ(slider->xrCell()->knobImage->name(), "SliderKnob");
    EXPECT_TRUE(slider->needsDisplay());
}

TEST_F(SliderTest, BarsShowColourAboveAndTileBelowUnlessHidden) {
    auto slider = std::make_shared<app::XrVerticalSlider>(ui::Rect{0, 0, 93, 140});
    // Draws first and then lists the commands in drawing order, so each call reflects the slider
    // as it is now.
    auto kinds = [&] {
        slider->display();
        std::vector<ui::DrawCommand::Kind> out;
        for (auto& c : slider->layer().drawing()) out.push_back(c.kind);
        return out;
    };
    using K = ui::DrawCommand::Kind;
    // The edge lies at 140 * 0.75 = 105: the colour fills 0 to 105 and the tile the remaining 35
    // points.
    slider->setDoubleValue(0.25);
    EXPECT_EQ(kinds(), (std::vector<K>{K::FillPath, K::FillPattern, K::DrawImage}));
    // Refers into the layer's present list of commands, so it is used before the slider is drawn
    // again.
    const auto& above = slider->layer().drawing()[0];
    EXPECT_EQ(above.path.bounds(), (ui::Rect{0, 0, 93, 105}));
    EXPECT_EQ(above.color, ui::Color::rgb255(91, 191, 211));
    EXPECT_EQ(slider->layer().drawing()[1].path.bounds(), (ui::Rect{0, 105, 93, 35}));

    slider->setDoubleValue(0);  // the whole bar in the flat colour
    slider->display();
    EXPECT_EQ(slider->layer().drawing()[0].path.bounds(), (ui::Rect{0, 0, 93, 140}));
    // The command for the empty part stays in the list with an empty path, so the positions in the
    // list do not shift.
    EXPECT_TRUE(slider->layer().drawing()[1].path.bounds().isEmpty());
    slider->setDoubleValue(1);  // the whole bar tiled
    slider->display();
    EXPECT_EQ(slider->layer().drawing()[1].path.bounds(), (ui::Rect{0, 0, 93, 140}));

    slider->xrCell()->hideBars = true;
    EXPECT_EQ(kinds(), (std::vector<K>{K::DrawImage}));
}

TEST_F(SliderTest, APlainCellIsReplacedByOneWithoutImages) {
    auto slider = std::make_shared<app::XrVerticalSlider>();
    slider->setCell(std::make_shared<ui::SliderCell>());
    // Replaces a cell of the plain type with the slider's own type. The new cell gets no artwork,
    // unlike the one a new slider starts with.
    slider->awakeFromNib();
    ASSERT_TRUE(slider->xrCell());
    EXPECT_FALSE(slider->xrCell()->knobImage);
    EXPECT_FALSE(slider->xrCell()->progressImage);
    EXPECT_TRUE(slider->layer().masksToBounds());
    slider->display();  // the inherited knob: an oval, no image
    EXPECT_EQ(slider->layer().drawing().back().kind, ui::DrawCommand::Kind::StrokePath);
}

TEST_F(SliderTest, MidValueAndAnimatedValue) {
    auto slider = std::make_shared<app::XrVerticalSlider>(ui::Rect{0, 0, 93, 140});
    slider->setMinValue(-10);
    slider->setMaxValue(30);
    // Halfway between the limits: (-10 + 30) / 2 = 10.
    EXPECT_EQ(app::midValue(*slider), 10);

    slider->setMinValue(0);
    slider->setMaxValue(1);
    slider->setDoubleValue(0);
    ui::AnimationContext::runAnimationGroup([&](ui::AnimationContext& c) {
        c.setDuration(0.3);
        c.setTimingFunction(ui::MediaTimingFunction::linear());
        // Going through the animator gives the slider its final value at once and lets only the
        // drawn knob run behind it.
        slider->animator().setValue("floatValue", 1);
    });
    EXPECT_EQ(slider->doubleValue(), 1);
    clock.advance(0.15);
    // 0.15 of 0.3 seconds in linear time is a shown value of 0.5, and 140 * 0.5 = 70.
    EXPECT_EQ(slider->xrCell()->progressY(), 70);  // the knob is half-way
    clock.advance(0.15);
    EXPECT_EQ(slider->xrCell()->progressY(), 0);
    slider->setDoubleValue(0.5);  // directly: it jumps
    EXPECT_EQ(slider->xrCell()->progressY(), 70);
}

TEST_F(SliderTest, CustomizableSliderValuePartAndTrack) {
    auto slider = std::make_shared<app::CustomizableSlider>(ui::Rect{0, 0, 208, 21});
    slider->setMaxValue(100);
    slider->setDoubleValue(50);
    auto* cell = slider->customCell();
    // Value 50 of 100 covers half of the track, so the track takes 200 of the slider's 208 points.
    EXPECT_EQ(cell->valueRect(*slider).width(), 100);
    EXPECT_EQ(cell->valueRect(*slider).height(), 5);
    slider->display();
    const auto& d = slider->layer().drawing();
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[0].color, ui::Color::gray());
    EXPECT_EQ(d[0].path.bounds().height(), 5);
    EXPECT_EQ(d[1].color, ui::Color::systemBlue());
    EXPECT_EQ(d[1].path.bounds().width(), 100);

    slider->setDoubleValue(0);  // only the track
    slider->display();
    // Without a value part, the command after the track is a different one and not in the value
    // colour.
    EXPECT_NE(slider->layer().drawing()[1].color, ui::Color::systemBlue());
}

TEST_F(SliderTest, CustomizableSliderDragsOnlyFromTheKnobAndOnlyWhenOpaque) {
    auto slider = std::make_shared<app::CustomizableSlider>(ui::Rect{0, 0, 208, 21});
    auto window = host(slider);
    slider->setMaxValue(100);
    slider->setDoubleValue(50);
    // The qualified name calls the base class's version directly, whatever the custom cell itself
    // defines under that name.
    const ui::Rect knob = slider->sliderCell()->ui::SliderCell::knobRect(*slider);
    const ui::Point onKnob{knob.midX(), knob.midY()};

    // A drag that begins on the knob is ignored while the slider is partly transparent.
    slider->setAlphaValue(0.5);
    drag(*slider, onKnob, {onKnob.x + 40, onKnob.y});
    EXPECT_EQ(slider->doubleValue(), 50);

    slider->setAlphaValue(1);
    click(*slider, {10, onKnob.y});  // on the track, away from the knob
    EXPECT_EQ(slider->doubleValue(), 50);
    // The bound is loose on purpose: 48 points are at least 48 / 208 of the range, about 23, so
    // the value must pass 73.
    drag(*slider, onKnob, {onKnob.x + 48, onKnob.y});
    EXPECT_GT(slider->doubleValue(), 70);
}

}  // namespace
