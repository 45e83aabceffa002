/*
 * Lays out a window of 720 by 500 points with the controls in their main states, renders it to a
 * PNG at twice the scale and checks a few pixels. A virtual clock drives the animations: the
 * window is shown and given a second to settle, then a hover and a switch slide are started and
 * caught a tenth of a second later. View coordinates grow upwards from the bottom left, while
 * image rows grow downwards, so the pixel lookup flips them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "app/controls/circular_progress.h"
#include "app/controls/decorative_views.h"
#include "app/controls/ear_selector.h"
#include "app/controls/flat_button.h"
#include "app/controls/page_control_view.h"
#include "app/controls/sliders.h"
#include "app/controls/static_views.h"
#include "app/controls/stylesheet.h"
#include "app/controls/xr_switch.h"
#include "foundation/run_loop.h"
#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"

namespace {

QApplication& qtApp() { return ui::testing::Driver::application(); }

std::filesystem::path outDir() { return ui::testing::Driver::snapshotFolder(); }

// A small caption under a control, in the style of the app's secondary text.
void caption(ui::View& root, const std::string& text, const ui::Rect& under) {
    // Narrow controls still get room for their text: a view 40 wide would give 60, so 120 is used,
    // while a panel 350 wide gives 370.
    const double width = std::max(under.width() + 20, 120.0);
    // The label is centred on the control. Starting 20 below its lower edge with a height of 16
    // leaves a gap of 4 points.
    auto label = std::make_shared<app::StaticLabel>(ui::Rect{under.midX() - width / 2, under.minY() - 20, width, 16}, text);
    label->setFont(ui::Font::named("Apercu-Regular", 11, ui::Font::systemFont(11)));
    label->textColor = ui::Color::white(1, 0.75);
    label->alignment = ui::TextAlignment::Center;
    root.addSubview(label);
}

void sendAt(ui::View& view, ui::EventType type, ui::Point p) {
    ui::Event e;
    e.type = type;
    // Events carry window coordinates, so the view's own point has to be converted. The view must
    // already be in a window, since window() is dereferenced below.
    e.locationInWindow = view.convertPointToWindow(p);
    view.window()->sendEvent(e);
}

TEST(ControlsGalleryTest, EveryControlInItsMainStatesAtTwiceTheScale) {
    ui::qt::install(qtApp());
    // Time moves only through advance(), which makes the moment of the snapshot repeatable. The
    // clock is not handed to the controls, so it has to exist before their animations start.
    foundation::VirtualClock clock;
    auto window = ui::Window::make({0, 0, 720, 500});
    window->backgroundColor = ui::Color::rgb255(14, 42, 54);
    ui::View& root = window->contentView();

    // Sliders at 0, half-way and locked.
    const double sliderY = 330;
    std::vector<std::shared_ptr<app::XrVerticalSlider>> sliders;
    for (int i = 0; i < 3; ++i) {
        // A step of 103 leaves 10 points between sliders 93 wide, which start at x 20, 123 and
        // 226. The pixel checks at the end rely on the second one's place.
        auto s = std::make_shared<app::XrVerticalSlider>(ui::Rect{20 + 103.0 * i, sliderY, 93, 140});
        s->setDoubleValue(i == 0 ? 0 : 0.5);
        if (i == 2) s->setLocked(true);
        root.addSubview(s);
        sliders.push_back(s);
    }
    caption(root, "0 %", sliders[0]->frame());
    caption(root, "50 %", sliders[1]->frame());
    caption(root, "Locked", sliders[2]->frame());

    // The curve view in a section panel.
    auto panel = std::make_shared<app::NSSectionView>(ui::Rect{350, sliderY, 350, 140});
    panel->setBackgroundColor(ui::Color::rgb255(20, 58, 74));
    panel->setBorderColor(app::Stylesheet::sliderTitleColor().withAlpha(0.6));
    root.addSubview(panel);
    // This frame is relative to the panel, not the window: 10 points of margin on each side of 350
    // by 140 leave 330 by 120.
    auto curve = std::make_shared<app::CurveView>(ui::Rect{10, 10, 330, 120});
    curve->progressValues = {0.35, 0.55, 0.8, 0.6, 0.3};
    panel->addSubview(curve);
    caption(root, "Curve view", panel->frame());

    // Flat buttons off, hovered and on.
    std::vector<std::shared_ptr<app::FlatButton>> buttons;
    const char* titles[] = {"Save", "Save As", "Rename"};
    for (int i = 0; i < 3; ++i) {
        auto b = std::make_shared<app::FlatButton>(ui::Rect{20 + 115.0 * i, 262, 100, 30}, titles[i]);
        b->setFont(ui::Font::named("Apercu-Regular", 13, ui::Font::systemFont(13)));
        // The button is built in code, so the hook that loading from a nib would call has to be
        // called by hand.
        b->awakeFromNib();
        root.addSubview(b);
        buttons.push_back(b);
    }
    buttons[2]->setMomentary(false);
    buttons[2]->setActiveTextColor(ui::Color::whiteColor());
    buttons[2]->setActiveButtonColor(app::Stylesheet::sliderTitleColor());
    // The On state is set directly here, whereas the Hover state of the second button comes from a
    // mouse event sent after the settling time.
    buttons[2]->setOn(true);
    caption(root, "Off", buttons[0]->frame());
    caption(root, "Hover", buttons[1]->frame());
    caption(root, "On", buttons[2]->frame());

    // The slim slider at half.
    auto volume = std::make_shared<app::CustomizableSlider>(ui::Rect{380, 266, 208, 21});
    volume->setMaxValue(100);
    volume->setDoubleValue(50);
    volume->customCell()->knobImage = ui::Image::named("KnobVolume");
    volume->customCell()->progressColor = app::Stylesheet::sliderTitleColor();
    volume->customCell()->backgroundColor = ui::Color::white(1, 0.25);
    root.addSubview(volume);
    caption(root, "Volume", volume->frame());

    // The ear selector on each ear.
    for (long ear = 0; ear < 3; ++ear) {
        auto selector = std::make_shared<app::EarSegmentedControl>(ui::Rect{20 + 235.0 * ear, 192, 180, 39},
                                                                   std::vector<std::string>{"Left", "Both", "Right"});
        selector->awakeFromNib();
        selector->selectSegment(ear, false);
        root.addSubview(selector);
        // Dereferencing the optional is fine because ear runs from 0 to 2, the raw values that
        // have a case.
        caption(root, app::describe(*app::earFromRawValue(ear)), selector->frame());
    }

    // Switches off and mid-slide, circular progress mid-way and finished, page dots.
    auto off = std::make_shared<app::XrSwitch>(ui::Rect{20, 100, 80, 40});
    auto sliding = std::make_shared<app::XrSwitch>(ui::Rect{120, 100, 80, 40});
    root.addSubview(off);
    root.addSubview(sliding);
    caption(root, "Off", off->frame());
    caption(root, "Switching on", sliding->frame());

    auto midway = std::make_shared<app::CircularProgress>(ui::Rect{236, 100, 60, 60});
    auto finished = std::make_shared<app::CircularProgress>(ui::Rect{326, 100, 60, 60});
    // The braced list holds copies of the shared pointers, so the setters still act on the two
    // views created above.
    for (auto& p : {midway, finished}) {
        p->setColor(app::Stylesheet::curveLineColor());
        p->setLineWidth(4);
        root.addSubview(p);
    }
    midway->setProgress(0.6);
    midway->setLabelText("4");
    finished->setProgress(1);
    finished->setLabelText("0");
    caption(root, "Counting down", midway->frame());
    caption(root, "Finished", finished->frame());

    auto dots = std::make_shared<app::PageControlView>(ui::Rect{410, 100, 100, 40});
    dots->numberOfPages = 4;
    dots->pageIndicatorTintColor = ui::Color::white(1, 0.35);
    root.addSubview(dots);
    caption(root, "Page dots", dots->frame());

    // The halo mark: two rounded views.
    auto halo = std::make_shared<app::RoundedView>(ui::Rect{545, 100, 40, 40});
    halo->layer().setBorderWidth(2);
    halo->layer().setBorderColor(app::Stylesheet::haloMarkColor());
    // An offset of 12 centres the 16 point core in the 40 point ring, since (40 - 16) / 2 is 12.
    auto core = std::make_shared<app::RoundedView>(ui::Rect{12, 12, 16, 16});
    core->layer().setBackgroundColor(app::Stylesheet::haloMarkColor());
    halo->addSubview(core);
    root.addSubview(halo);
    caption(root, "Rounded", halo->frame());

    // Gradient views and the bouncing arrows.
    auto gradient = std::make_shared<app::GradientView>(ui::Rect{20, 16, 140, 36});
    gradient->layer().setCornerRadius(6);
    gradient->layer().setMasksToBounds(true);
    root.addSubview(gradient);
    auto right = std::make_shared<app::GradientDimension>(ui::Rect{180, 16, 140, 36});
    auto left = std::make_shared<app::GradientDimension>(ui::Rect{340, 16, 140, 36});
    left->isLeft = true;
    root.addSubview(right);
    root.addSubview(left);
    using P = app::ArrowImageView::Position;
    double x = 500;
    for (P p : {P::bottomLeft, P::bottomRight, P::topLeft, P::topRight}) {
        auto arrow = std::make_shared<app::ArrowImageView>(ui::Rect{x, 14, 40, 40});
        arrow->setImage(app::ArrowImageView::positionImage(p));
        root.addSubview(arrow);
        // Arrows 40 wide at steps of 52 leave gaps of 12. The fourth starts at 656 and ends at
        // 696, inside the window's 720.
        x += 52;
    }

    // Let every fade settle, then hover one button and start one switch sliding.
    window->displayIfNeeded();
    clock.advance(1);
    // The point (50, 15) is the middle of the 100 by 30 button.
    sendAt(*buttons[1], ui::EventType::MouseMoved, {50, 15});
    sliding->setOn(true, true);
    // This short step leaves the switch part of the way through its slide. Another full second
    // would show it at rest.
    clock.advance(0.1);

    auto png = outDir() / "controls_gallery.png";
    ASSERT_TRUE(ui::testing::Driver::snapshot(*window, png, 2));
    QImage img(QString::fromStdString(png.string()));
    ASSERT_EQ(img.size(), QSize(1440, 1000));
    // Takes points measured from the bottom left and returns the pixel at scale two. For example,
    // (190, 120) reads column 380 and row 1000 - 240 = 760.
    auto at = [&](double px, double py) { return img.pixelColor(int(2 * px), int(1000 - 2 * py)); };
    // The half-way slider's knob is light, the tile below it darker than the bar above.
    EXPECT_GT(at(20 + 103 + 46.5 + 3, sliderY + 70).lightness(), 200);  // between the grip lines
    // Both samples are 10 points in from the left edge, one 20 points above the bottom and the
    // other 20 below the top.
    EXPECT_LT(at(20 + 103 + 10, sliderY + 20).lightness(), at(20 + 103 + 10, sliderY + 120).lightness());
    // The sliding switch's track is already in its on colour.
    QColor track = at(120 + 70, 120);
    EXPECT_GT(track.blue(), track.red());
    // The gradient view runs from its top colour at the top edge to the bottom colour in
    // its lowest fifth; a gradient dimension's cut corner shows the window behind it.
    auto near = [](QColor c, int r, int g, int b) {
        return std::abs(c.red() - r) <= 3 && std::abs(c.green() - g) <= 3 && std::abs(c.blue() - b) <= 3;
    };
    // Half a point is one pixel at this scale, so the sample stays just inside the top edge at y
    // 52.
    EXPECT_TRUE(near(at(90, 16 + 36 - 0.5), 1, 150, 178)) << at(90, 51.5).name().toStdString();
    EXPECT_TRUE(near(at(90, 16 + 2), 22, 110, 154)) << at(90, 18).name().toStdString();
    // The expected colour is the window background set at the start.
    EXPECT_TRUE(near(at(180 + 140 - 2, 16 + 36 - 2), 14, 42, 54));  // top-right cut
    EXPECT_TRUE(near(at(180 + 70, 16 + 30), 1, 150, 178));          // upper half flat
    std::cout << "controls gallery: " << png << "\n" << ui::testing::Driver::dumpTree(root);
    ui::qt::uninstall();
}

}  // namespace
