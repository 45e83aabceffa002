// The tuning window as the wizard drives it: dimming, arrows one after another, the
// restore, and the profile questions without a profile list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include <QImage>

#include "support/tuning_window_test_support.h"
#include "ui/emitter_layer.h"
#include "ui/image.h"
#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"

using app::ArrowImageView;
using app::RealtimeTuningViewController;
using tuning_window_test::WindowFixture;
namespace TW = app::TuningWizard;
using TW::Control;

namespace {

// Controls in the list must be fully lit, and those outside it at 0.2. An empty list therefore
// means everything is dimmed, and the full list means nothing is. Order in the list does not
// matter here, since membership is looked up with find.
void expectAllDimmed(RealtimeTuningViewController& w, const std::vector<Control>& on) {
    for (Control c : TW::realtimeTuningControls()) {
        const bool lit = std::find(on.begin(), on.end(), c) != on.end();
        for (const auto& view : w.presentation().views(c)) {
            SCOPED_TRACE(std::string(TW::name(c)) + " " + view->className());
            EXPECT_DOUBLE_EQ(view->alphaValue(), lit ? 1.0 : 0.2);
            // A control may own views that are not ui::Control. Those have no enabled state, so
            // only their alpha is checked.
            if (auto* control = dynamic_cast<ui::Control*>(view.get())) {
                EXPECT_EQ(control->isEnabled(), lit);
            }
        }
    }
}

}  // namespace

TEST(TuningWindowWizard, EmptyListOrTheWizardsOwnButtonDimsEverythingWithoutArrows) {
    // Each list gets its own window, so the second case cannot pass on dimming left over from the
    // first.
    for (const std::vector<Control>& list : {std::vector<Control>{}, std::vector<Control>{Control::playTestAudioButton}}) {
        WindowFixture f;
        auto& w = f.open();
        w.highlight(list);
        // A first arrow would be due at 0.15 s, so an empty list after a whole second means none
        // is coming, not that it is late.
        f.clock.advance(1.0);
        expectAllDimmed(w, {});
        EXPECT_TRUE(w.presentation().wizardArrows.empty());
        EXPECT_DOUBLE_EQ(w.sliders().outlets().curveView->alphaValue(), 0.2);
    }
}

TEST(TuningWindowWizard, BoostThenEarArrowsComeOneAfterAnother) {
    WindowFixture f;
    auto& w = f.open();
    w.highlight({Control::boostSlider, Control::earSelector});
    // Arrows are due 0.15 s apart, the first at 0.15 s and the second step at 0.30 s. The clock
    // stops just before and just after each: 0.14, 0.16, 0.29 and 0.31 s.
    f.clock.advance(0.14);
    EXPECT_TRUE(w.presentation().wizardArrows.empty());
    f.clock.advance(0.02);  // 0.16 s
    ASSERT_EQ(w.presentation().wizardArrows.size(), 1u);
    EXPECT_EQ(w.presentation().wizardArrows[0]->pointedView.lock(), w.sliders().outlets().boostSlider);
    f.clock.advance(0.13);  // 0.29 s
    EXPECT_EQ(w.presentation().wizardArrows.size(), 1u);
    f.clock.advance(0.02);  // 0.31 s
    // The ear selector brings two arrows in a single step, so the count goes from one to three.
    // The boost arrow keeps index 0, with left and right following at 1 and 2.
    ASSERT_EQ(w.presentation().wizardArrows.size(), 3u);
    const auto& left = *w.presentation().wizardArrows[1];
    const auto& right = *w.presentation().wizardArrows[2];
    EXPECT_EQ(left.position, ArrowImageView::Position::topLeft);
    EXPECT_EQ(right.position, ArrowImageView::Position::topRight);
    // Their tips over the first and the last segment, just above the selector (or 5
    // points higher, bouncing).
    auto& earSelector = *w.outlets().earSelector;
    // Everything is captured by reference and measured anew on each call, so the same check holds
    // after the selector has moved. Selector and tips are all converted to the window view's
    // coordinates before comparing. There y grows upwards, so maxY is the selector's top edge; the
    // 7 points allow for the 5-point bounce with 2 to spare.
    auto expectOverTheEnds = [&] {
        const ui::Rect e = w.view().convertRect(earSelector.bounds(), &earSelector);
        const ui::Point l = left.convertPointTo(left.tip(), &w.view());
        const ui::Point r = right.convertPointTo(right.tip(), &w.view());
        EXPECT_GT(l.x, e.minX());
        EXPECT_LT(l.x, e.minX() + earSelector.widthForSegment(0));
        EXPECT_GT(r.x, e.maxX() - earSelector.widthForSegment(earSelector.segmentCount() - 1));
        EXPECT_LT(r.x, e.maxX());
        for (const ui::Point& tip : {l, r}) {
            EXPECT_GE(tip.y, e.maxY());
            EXPECT_LE(tip.y, e.maxY() + 7);
        }
    };
    expectOverTheEnds();
    // Read at the same instant, equal bottoms show that the pair bounces in step.
    EXPECT_DOUBLE_EQ(right.frame().minY(), left.frame().minY());
    const ui::Size image = ArrowImageView::positionImage(ArrowImageView::Position::topRight)->size();
    // Arrows are drawn at the image size divided by 1.7, so an image 170 points wide would give a
    // frame 100 wide. The tolerance only absorbs floating-point rounding.
    EXPECT_NEAR(right.frame().width(), image.width / 1.7, 1e-9);
    EXPECT_NEAR(right.frame().height(), image.height / 1.7, 1e-9);
    f.clock.advance(1.0);
    expectAllDimmed(w, {Control::boostSlider, Control::earSelector});
    EXPECT_DOUBLE_EQ(w.sliders().outlets().curveView->alphaValue(), 0.2);

    // A resize puts the ear arrows back over the ends.
    earSelector.setFrameOrigin({earSelector.frame().minX() + 40, earSelector.frame().minY()});
    // left and right still refer to the arrows fetched earlier, so this relies on repositioning
    // moving those same objects. Replacing them would leave both references dangling.
    w.repositionWizardArrows();
    expectOverTheEnds();
}

TEST(TuningWindowWizard, ArrowFlipsAtTheSlidersMiddle) {
    struct Case {
        Control control;
        double fraction;  // of the way from minimum to maximum
        ArrowImageView::Position position;
    };
    // The flip happens strictly above the middle: 0.75 gives a bottom position, while exactly 0.5
    // still counts as the lower half. The left or right side belongs to the control and does not
    // change with its value.
    const Case cases[] = {
        {Control::boostSlider, 0.75, ArrowImageView::Position::bottomRight},
        {Control::boostSlider, 0.5, ArrowImageView::Position::topRight},
        {Control::boostSlider, 0.25, ArrowImageView::Position::topRight},
        {Control::curve2Slider, 0.75, ArrowImageView::Position::bottomLeft},
        {Control::curve2Slider, 0.5, ArrowImageView::Position::topLeft},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(TW::name(c.control)) + " at " + std::to_string(c.fraction));
        WindowFixture f;
        auto& w = f.open();
        auto* slider = dynamic_cast<ui::Slider*>(w.presentation().views(c.control).front().get());
        ASSERT_NE(slider, nullptr);
        // The value is set before highlighting, because the arrow's position depends on it. For a
        // range of -10 to 10, a fraction of 0.75 gives 5.
        slider->setDoubleValue(slider->minValue() + c.fraction * (slider->maxValue() - slider->minValue()));
        w.highlight({c.control});
        f.clock.advance(0.2);
        ASSERT_EQ(w.presentation().wizardArrows.size(), 1u);
        EXPECT_EQ(w.presentation().wizardArrows[0]->position, c.position);
        EXPECT_EQ(w.presentation().wizardArrows[0]->image(), ArrowImageView::positionImage(c.position));
    }
}

TEST(TuningWindowWizard, RestoreClearsTheArrowsAtOnceAndFadesThemOut) {
    WindowFixture f;
    auto& w = f.open();
    // All thirteen, but not in index order: no restore, fourteen arrows.
    auto reversed = TW::realtimeTuningControls();
    std::reverse(reversed.begin(), reversed.end());
    w.highlight(reversed);
    // The thirteenth control's arrow is due at 13 × 0.15 = 1.95 s, and the clock stops at 1.96 s.
    // Thirteen controls make fourteen arrows because the ear selector has two.
    f.clock.advance(0.15 * 13 + 0.01);
    ASSERT_EQ(w.presentation().wizardArrows.size(), 14u);
    // A copy of the list, because the restore empties the window's own. It keeps the arrows alive
    // so that their superviews can still be asked for during and after the fade.
    auto shown = w.presentation().wizardArrows;

    // The full list in its own order is what means restore. The clock does not move before the
    // next check, so the list has to be emptied within this call.
    w.highlight(TW::realtimeTuningControls());
    EXPECT_TRUE(w.presentation().wizardArrows.empty());
    EXPECT_NE(shown[0]->superview(), nullptr);  // still fading
    f.clock.advance(0.5);
    for (const auto& arrow : shown) EXPECT_EQ(arrow->superview(), nullptr);
    expectAllDimmed(w, TW::realtimeTuningControls());
    EXPECT_DOUBLE_EQ(w.sliders().outlets().curveView->alphaValue(), 1.0);

    // A step left within 0.15 s: its arrow still to come never shows; the arrows of
    // the highlight after the restore are the only ones in the list.
    w.highlight({Control::volumeSlider});
    // No time passes between these three calls, so the volume arrow is still pending when the
    // restore comes. If it survived, there would be two arrows after 0.2 s instead of one.
    w.highlight(TW::realtimeTuningControls());
    w.highlight({Control::profileSelector});
    f.clock.advance(0.2);
    ASSERT_EQ(w.presentation().wizardArrows.size(), 1u);
    EXPECT_EQ(w.presentation().wizardArrows[0]->pointedView.lock(), w.profiles().outlets().profileSelector);
    // Nor after the last restore, when the window is the user's again.
    w.highlight({Control::boostSlider});
    w.highlight(TW::realtimeTuningControls());
    f.clock.advance(1.0);
    EXPECT_TRUE(w.presentation().wizardArrows.empty());
    // An empty list does not prove an empty window, since an arrow could stay a subview after
    // leaving the list. The views themselves are searched too.
    for (const auto& view : w.view().subviews())
        EXPECT_EQ(dynamic_cast<ArrowImageView*>(view.get()), nullptr) << "an arrow left on the window";
}

TEST(TuningWindowWizard, TheWindowsOwnRedrawsKeepTheStepsDimming) {
    WindowFixture f;
    auto& w = f.open();
    w.highlight({Control::boostSlider});
    f.clock.advance(0.5);
    // A saved or chosen profile redraws the control panel; processing turned on lights
    // the volume slider.
    w.updateControlPanel();
    // The volume slider is outside the highlighted step, so it must stay at 0.2 and disabled even
    // though processing is now on.
    w.handleProcessingState(true);
    f.clock.advance(1.0);
    expectAllDimmed(w, {Control::boostSlider});
    ASSERT_EQ(w.presentation().wizardArrows.size(), 1u) << "no second arrow";

    // Once restored, the window is its own again.
    w.highlight(TW::realtimeTuningControls());
    // The same redraw as before, now after the restore: it must not bring the finished step's
    // dimming back.
    w.updateControlPanel();
    f.clock.advance(1.0);
    expectAllDimmed(w, TW::realtimeTuningControls());
}

TEST(TuningWindowWizard, AnArrowNeverTakesTheClickMeantForItsControl) {
    WindowFixture f;
    auto& w = f.open();
    w.highlight({Control::boostSlider, Control::curve2Slider, Control::profileSelector, Control::earSelector});
    f.clock.advance(1.0);
    // Four controls give five arrows, the ear selector having two. The last is due at 0.60 s, well
    // within the second.
    ASSERT_EQ(w.presentation().wizardArrows.size(), 5u);
    for (const auto& arrow : w.presentation().wizardArrows) {
        auto pointed = arrow->pointedView.lock();
        ASSERT_TRUE(pointed);
        SCOPED_TRACE(pointed->className());
        // Every point the arrow covers still belongs to what lies under it.
        const ui::Rect a = arrow->frame();
        // The centre and two opposite corners, moved in by one point so that they lie inside the
        // frame and not on its edge.
        for (const ui::Point p : {ui::Point{a.minX() + 1, a.minY() + 1}, ui::Point{a.midX(), a.midY()},
                                  ui::Point{a.maxX() - 1, a.maxY() - 1}}) {
            // hitTest expects a point in the superview's coordinates, hence the conversion.
            ui::View* hit = w.view().hitTest(w.view().convertToSuperview(p));
            EXPECT_NE(hit, arrow.get());
        }
        // The knob of a slider pointed at, where it shows, is the slider's.
        if (auto* slider = dynamic_cast<app::XrVerticalSlider*>(pointed.get())) {
            const ui::Rect knob = slider->xrCell()->knobRect();
            // At the end of its travel the knob's middle may lie outside the slider, where no
            // click could reach it. The clamp moves the point 2 points inside: with bounds from 0
            // to 100, a middle at 101 becomes 98.
            const double y = std::clamp(knob.midY(), slider->bounds().minY() + 2, slider->bounds().maxY() - 2);
            const ui::Point atKnob = w.view().convertPoint({knob.midX(), y}, slider);
            ui::View* hit = w.view().hitTest(w.view().convertToSuperview(atKnob));
            EXPECT_EQ(hit, slider) << (hit ? hit->className() : "nothing") << " at " << atKnob.x << "," << atKnob.y;
        }
    }
}

TEST(TuningWindowWizard, WithoutAProfileListNothingIsSelected) {
    WindowFixture f;
    auto& w = f.open();
    EXPECT_EQ(w.currentProfileName(), "Unknown Profile");
    EXPECT_FALSE(w.isSelected(TW::Profile::flat()));
    EXPECT_FALSE(w.isSelected(TW::Profile::sample(3)));
    EXPECT_FALSE(w.isSelected(TW::Profile::custom("Mine")));
    w.select(TW::Profile::flat());
    w.select(TW::Profile::custom("Mine"));
    // Selecting a profile that cannot be found leaves the selector with no item selected, which is
    // index -1.
    EXPECT_EQ(w.profiles().outlets().profileSelector->indexOfSelectedItem(), -1);
}

TEST(TuningWindowSnapshot, StepHighlightedWithArrowsAndTheHalo) {
    ui::qt::install(ui::testing::Driver::application());
    WindowFixture f;
    auto& w = f.open();
    // A fixed seed, set before the halo is shown, makes the sparkles fall the same way on every
    // run, so snapshots can be compared.
    w.presentation().haloRandomSource = ui::seededRandomSource(29);
    w.highlight({Control::boostSlider, Control::earSelector, Control::volumeSlider});
    f.clock.advance(1.0);
    // The user seems stuck on the boost slider: its halo has faded in, sparkles and
    // begins to show the drag.
    w.showHalo(Control::boostSlider);
    f.clock.advance(0.8);
    ASSERT_NE(w.presentation().fairyDust, nullptr);
    // Without live particles at this instant the pictures would show no sparkles, so the test
    // stops before saving them.
    ASSERT_FALSE(w.presentation().fairyDust->sparklesEmitter->particles(f.clock.now()).empty());
    // The two scales get separate file names; the close-up below is cut from the 2x one.
    for (double scale : {1.0, 2.0}) {
        const std::string name = scale > 1 ? "tuning_window_wizard_highlight.png" : "tuning_window_wizard_highlight_1x.png";
        auto png = ui::testing::Driver::snapshotFolder() / name;
        ASSERT_TRUE(ui::testing::Driver::snapshot(*f.window, png, scale));
        std::cout << png << "\n";
    }
    // The halo and its sparkles close up, at 2x.
    QImage full(QString::fromStdString((ui::testing::Driver::snapshotFolder() / "tuning_window_wizard_highlight.png").string()));
    const ui::Rect around = w.presentation().fairyDust->presentationFrame();
    const double h = f.window->frame().height();
    // The frame is in points with y upwards, the image in pixels at 2x with y downwards. For a
    // halo centred at (200, 300) in a window 500 high, left is (200 - 60) × 2 = 280 and top is
    // (500 - 300 - 60) × 2 = 280. The 240 pixels cover 120 points, with the halo in the middle.
    QImage detail = full.copy(int((around.midX() - 60) * 2), int((h - around.midY() - 60) * 2), 240, 240);
    auto closeUp = ui::testing::Driver::snapshotFolder() / "tuning_window_wizard_halo_detail.png";
    // If the snapshot could not be loaded, the image and its copy are null and saving fails, so
    // this catches that as well.
    ASSERT_TRUE(detail.save(QString::fromStdString(closeUp.string())));
    std::cout << closeUp << "\n";
}

// Every arrow the wizard can show, each beside its control and pointing at it: the
// sliders on both sides of their middle.
TEST(TuningWindowSnapshot, EveryArrowPointsAtItsControl) {
    ui::qt::install(ui::testing::Driver::application());
    WindowFixture f;
    auto& w = f.open();
    const auto& sliders = w.sliders().outlets();
    // At 0.8 these three are above their middle and get the flipped arrows, while the other
    // sliders keep the values they opened with.
    for (const auto& slider : {sliders.boostSlider, sliders.vowelsSlider, sliders.muffledSlider})
        slider->setDoubleValue(slider->minValue() + 0.8 * (slider->maxValue() - slider->minValue()));
    auto all = TW::realtimeTuningControls();
    std::reverse(all.begin(), all.end());  // not the restoring order: all get arrows
    w.highlight(all);
    f.clock.advance(3.0);
    // The assertions cover the number of arrows and the saving; where each one points is for the
    // eye to judge in the picture.
    ASSERT_EQ(w.presentation().wizardArrows.size(), 14u);
    auto png = ui::testing::Driver::snapshotFolder() / "tuning_window_wizard_all_arrows.png";
    ASSERT_TRUE(ui::testing::Driver::snapshot(*f.window, png, 2));
    std::cout << png << "\n";
}
