/*
 * Drives a flat button through mouse events and a virtual clock, and checks its state, its action
 * count and the colours of its layers. The fixture hosts one 100 by 30 button in a window, and
 * events are sent in the button's own coordinates, so {50, 15} is its middle and x = 150 is
 * outside. Background and border changes can run as fades, so the tests move the clock before they
 * read a colour that is still on its way. The layout tests at the end need no window or events and
 * compare the frames and sizes of buttons made on the spot.
 */
#include <gtest/gtest.h>

#include "app/controls/flat_button.h"
#include "app/controls/stylesheet.h"
#include "controls_test_support.h"
#include "foundation/run_loop.h"

namespace {

using namespace controls_test;
using ui::Color;

// Members are built in the order written: the clock before the button it times, and the button
// before the window that hosts it. They are destroyed in reverse, so the clock outlives both.
class FlatButtonTest : public ::testing::Test {
protected:
    foundation::VirtualClock clock;
    std::shared_ptr<app::FlatButton> button = std::make_shared<app::FlatButton>(ui::Rect{20, 20, 100, 30}, "Save");
    std::shared_ptr<ui::Window> window = host(button);
    int actions = 0;

    void SetUp() override {
        // Called by hand because the button is made in code. Without this call a button has no
        // tracking areas, as the defaults test below checks, and hover depends on them.
        button->awakeFromNib();
        button->setAction([this](ui::Control&) { ++actions; });
        clock.advance(1);  // let the first paint settle
    }
    // Reads the colour on screen at the clock's present time, which during a fade differs from the
    // colour stored in the layer.
    std::optional<Color> shownBackground() const { return button->layer().presentationColor("backgroundColor"); }
};

TEST_F(FlatButtonTest, DefaultsOfAButtonMadeInCode) {
    auto b = std::make_shared<app::FlatButton>();
    EXPECT_EQ(b->layer().cornerRadius(), 4);
    EXPECT_EQ(b->layer().borderWidth(), 1);
    clock.advance(1);
    EXPECT_EQ(b->layer().backgroundColor(), Color::clear());
    EXPECT_EQ(b->layer().borderColor(), app::Stylesheet::sliderTitleColor());
    EXPECT_EQ(b->titleLayer().foregroundColor(), app::Stylesheet::sliderTitleColor());
    EXPECT_TRUE(b->trackingAreas().empty());  // hover only for buttons from interface files
    EXPECT_TRUE(b->momentary());
    EXPECT_EQ(b->onAnimationDuration, 0);
    EXPECT_EQ(b->offAnimationDuration, 0.05);
    EXPECT_EQ(b->containerLayer().sublayers().size(), 3u);
    EXPECT_EQ(b->layer().sublayers().front().get(), &b->containerLayer());
}

TEST_F(FlatButtonTest, SettingTheColourAlreadyShownStartsNoAnimation) {
    // Clears what the first paint left behind, so an animation found below can come only from the
    // setter just called. Clear is the default background, so the first call changes nothing.
    button->layer().removeAllAnimations();
    button->setButtonColor(Color::clear());
    EXPECT_FALSE(button->layer().animation("backgroundColor"));
    button->setButtonColor(Color::redColor());
    EXPECT_TRUE(button->layer().animation("backgroundColor"));
}

TEST_F(FlatButtonTest, PressIsInstantAndReleaseFadesBackIn50Milliseconds) {
    const Color active = Color::rgb255(10, 20, 30), activeText = Color::whiteColor(), activeBorder = Color::redColor();
    button->setActiveButtonColor(active);
    button->setActiveTextColor(activeText);
    button->setActiveBorderColor(activeBorder);
    // The pointer is still over the button after the release, but no hover colour is set, so the
    // fade ends at the default colours.
    send(*button, ui::EventType::MouseMoved, {50, 15});
    clock.advance(1);
    send(*button, ui::EventType::LeftMouseDown, {50, 15});
    EXPECT_EQ(button->state(), ui::ControlState::On);
    // The clock has not moved since the press: onAnimationDuration is 0, so the active colours
    // must show at once.
    EXPECT_EQ(shownBackground(), active);
    EXPECT_EQ(button->layer().presentationColor("borderColor"), activeBorder);
    EXPECT_EQ(button->titleLayer().foregroundColor(), activeText);

    send(*button, ui::EventType::LeftMouseUp, {50, 15});
    EXPECT_EQ(button->state(), ui::ControlState::Off);
    EXPECT_EQ(actions, 1);
    // Half of offAnimationDuration (0.05). The background goes from alpha 1 to alpha 0, so 0.5 is
    // due here.
    clock.advance(0.025);
    auto mid = shownBackground();
    ASSERT_TRUE(mid);
    EXPECT_NEAR(mid->alpha, 0.5, 1e-6);  // half-way back to clear
    clock.advance(0.025);
    expectColorNear(shownBackground(), Color::clear(), __LINE__);
    expectColorNear(button->layer().presentationColor("borderColor"), app::Stylesheet::sliderTitleColor(), __LINE__);
}

TEST_F(FlatButtonTest, PressDragOutAndReleaseSendsNothingAndDoesNotResume) {
    send(*button, ui::EventType::MouseMoved, {50, 15});
    send(*button, ui::EventType::LeftMouseDown, {50, 15});
    // x = 150 is past the width of 100. Leaving the button ends the press at once, without waiting
    // for the release.
    send(*button, ui::EventType::LeftMouseDragged, {150, 15});  // out
    EXPECT_EQ(button->state(), ui::ControlState::Off);
    EXPECT_FALSE(button->isMouseDown());
    send(*button, ui::EventType::LeftMouseDragged, {50, 15});  // back in: no press to resume
    EXPECT_EQ(button->state(), ui::ControlState::Off);
    send(*button, ui::EventType::LeftMouseDragged, {150, 15});
    send(*button, ui::EventType::LeftMouseUp, {150, 15});
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(button->state(), ui::ControlState::Off);
}

TEST_F(FlatButtonTest, HoverShowsHoverColoursWhateverTheState) {
    button->setButtonHoverColor(Color::rgb255(0, 0, 255));
    button->setTextHoverColor(Color::redColor());
    send(*button, ui::EventType::MouseMoved, {50, 15});
    // The title takes its hover colour in the same turn, while the background needs the 0.05
    // seconds of the off fade, because hovering leaves the state Off.
    EXPECT_EQ(button->titleLayer().foregroundColor(), Color::redColor());
    clock.advance(0.05);
    EXPECT_EQ(shownBackground(), Color::rgb255(0, 0, 255));
    send(*button, ui::EventType::MouseMoved, {150, 15});
    EXPECT_EQ(button->titleLayer().foregroundColor(), app::Stylesheet::sliderTitleColor());
    clock.advance(0.05);
    EXPECT_EQ(shownBackground(), Color::clear());
}

TEST_F(FlatButtonTest, ADisabledButtonIgnoresHoverAndPresses) {
    button->setButtonHoverColor(Color::rgb255(0, 0, 255));
    button->setEnabled(false);
    // The frame covers x 20 to 120 and y 20 to 50, so {50, 30} lies inside it, and the null result
    // comes from the disabled state.
    EXPECT_EQ(button->hitTest({50, 30}), nullptr);
    send(*button, ui::EventType::MouseMoved, {50, 15});
    click(*button, {50, 15});
    // Twice the length of the off fade, so a hover colour that had been started would be fully
    // visible by now.
    clock.advance(0.1);
    EXPECT_EQ(shownBackground(), Color::clear());
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(button->state(), ui::ControlState::Off);
}

TEST_F(FlatButtonTest, NotMomentaryStaysToggledAndEachClickFlips) {
    // The action is sent for each completed click, for switching off as well as on, hence two
    // actions after two clicks.
    button->setMomentary(false);
    click(*button, {50, 15});
    EXPECT_EQ(button->state(), ui::ControlState::On);
    click(*button, {50, 15});
    EXPECT_EQ(button->state(), ui::ControlState::Off);
    EXPECT_EQ(actions, 2);
}

TEST_F(FlatButtonTest, AlternateImageShowsWhenOnAndGlowOnlyWithRadiusAndOpacity) {
    // An icon's colour is read from the background of its layer, so one drawing can serve both
    // images: the layer that is not clear is the one showing.
    auto img = ui::Image::fromSvgData(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"/>)");
    button->setImage(img);
    button->setAlternateImage(img);
    button->setActiveIconColor(Color::redColor());
    button->setOn(true);
    clock.advance(1);
    EXPECT_EQ(button->iconLayer().backgroundColor(), Color::clear());
    EXPECT_EQ(button->alternateIconLayer().backgroundColor(), Color::redColor());
    EXPECT_EQ(button->containerLayer().shadowColor(), Color::clear());  // no glow yet

    button->setGlowRadius(4);
    EXPECT_EQ(button->containerLayer().shadowColor(), Color::clear());  // opacity still 0
    // Radius and opacity are now both above 0 and the button is on, so the glow appears, in the
    // active icon colour. Switching off below clears it again although both settings stay.
    button->setGlowOpacity(0.8f);
    clock.advance(1);
    EXPECT_EQ(button->containerLayer().shadowColor(), Color::redColor());
    button->setOn(false);
    clock.advance(1);
    EXPECT_EQ(button->containerLayer().shadowColor(), Color::clear());
    EXPECT_EQ(button->iconLayer().backgroundColor(), Color::gray());
}

TEST(FlatButtonLayoutTest, PlacesIconAndTitleByImagePosition) {
    foundation::VirtualClock clock;
    // Every title measures 40 x 14, as in the design's example.
    struct Fixed : ui::TextMeasurer {
        // A fixed size makes the expected positions independent of the fonts installed on the
        // machine.
        ui::Size measure(const std::string&, const ui::Font&) const override { return {40, 14}; }
        bool hasFamily(const std::string&) const override { return false; }
    };
    ui::TextMeasurer::install(std::make_shared<Fixed>());
    struct Case { ui::ImagePosition position; ui::Point icon, title; };
    // Positions are for a 100 by 30 button with a 16 by 16 icon. Beside each other, both are
    // centred in height: (30 - 16) / 2 = 7 and (30 - 14) / 2 = 8. Stacked, both are centred in
    // width: (100 - 16) / 2 = 42 and (100 - 40) / 2 = 30.
    const Case cases[] = {
        {ui::ImagePosition::ImageRight, {69, 7}, {2, 8}},
        {ui::ImagePosition::ImageLeft, {15, 7}, {54, 8}},
        {ui::ImagePosition::ImageBelow, {42, 14}, {30, 2}},
        {ui::ImagePosition::ImageAbove, {42, 0}, {30, 14}},
        {ui::ImagePosition::ImageOnly, {0, 0}, {30, 10}},
    };
    for (const auto& c : cases) {
        auto b = std::make_shared<app::FlatButton>(ui::Rect{0, 0, 100, 30}, "ABCDEFGH");
        b->imagePosition = c.position;
        b->setImage(ui::Image::fromSvgData(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"/>)"));
        b->layoutTitleAndIcon();
        ASSERT_EQ(b->titleLayer().frame().size, (ui::Size{40, 14}));
        EXPECT_EQ(b->titleLayer().frame().origin, c.title) << int(c.position);
        // The icon's origin is not compared for ImageOnly, so the {0, 0} in that row is not read.
        if (c.position != ui::ImagePosition::ImageOnly) {
            EXPECT_EQ(b->iconLayer().frame().origin, c.icon) << int(c.position);
        }
        EXPECT_EQ(b->iconLayer().frame().size, (ui::Size{16, 16}));
    }
    // The measurer is installed for the whole process, so it is taken out again before other tests
    // measure text.
    ui::TextMeasurer::install(nullptr);
}

TEST(FlatButtonLayoutTest, TuningWizardButtonIsTwentyPointsWider) {
    auto flat = std::make_shared<app::FlatButton>(ui::Rect{0, 0, 80, 24}, "Next");
    auto wizard = std::make_shared<app::TuningWizardButton>(ui::Rect{0, 0, 80, 24}, "Next");
    // Comparing with a flat button of the same title and frame keeps the check free of the actual
    // text width.
    EXPECT_EQ(wizard->intrinsicContentSize().width, flat->intrinsicContentSize().width + 20);
    EXPECT_EQ(wizard->intrinsicContentSize().height, flat->intrinsicContentSize().height);
}

}  // namespace
