/*
 * Covers the three-part ear selector and a pop-up button cell through their geometry, colours and
 * recorded draw commands, without comparing images. The fixture hosts a 180 by 39 selector in a
 * window, selects the middle segment and then wakes the control. Where the selection mark is
 * animated, frame() already gives the target, while presentationFrame() follows the virtual clock,
 * so tests must advance the clock to see it arrive.
 */
#include <gtest/gtest.h>

#include "app/controls/ear_selector.h"
#include "app/controls/stylesheet.h"
#include "controls_test_support.h"
#include "foundation/run_loop.h"

namespace {

using namespace controls_test;

TEST(EarTest, RawValuesAndDescriptions) {
    EXPECT_EQ(app::earFromRawValue(0), app::Ear::left);
    EXPECT_EQ(app::earFromRawValue(1), app::Ear::both);
    EXPECT_EQ(app::earFromRawValue(2), app::Ear::right);
    EXPECT_FALSE(app::earFromRawValue(3));
    EXPECT_FALSE(app::earFromRawValue(-1));
    EXPECT_STREQ(app::describe(app::Ear::both), "Both");
    EXPECT_STREQ(app::describe(app::Ear::left), "Left");
    EXPECT_STREQ(app::describe(app::Ear::right), "Right");
}

class EarSelectorTest : public ::testing::Test {
protected:
    foundation::VirtualClock clock;
    std::shared_ptr<app::EarSegmentedControl> selector =
        std::make_shared<app::EarSegmentedControl>(ui::Rect{20, 20, 180, 39}, std::vector<std::string>{"L", "Both", "R"});
    // Members are initialised in declaration order, so the selector has to be declared before the
    // window that hosts it.
    std::shared_ptr<ui::Window> window = host(selector);
    void SetUp() override {
        selector->selectSegment(1, false);
        selector->awakeFromNib();
    }
    std::vector<bool> whiteLabels() const {
        std::vector<bool> out;
        // White text marks the selected segment, so the result has one entry per label, such as
        // false, true, false for the middle one.
        for (auto& l : selector->segmentLabels()) out.push_back(l->textColor == ui::Color::whiteColor());
        return out;
    }
};

TEST_F(EarSelectorTest, LabelsAndSegmentsShareTheWidth) {
    ASSERT_EQ(selector->segmentLabels().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(selector->segmentLabels()[i]->frame(), (ui::Rect{60.0 * i, 1, 60, 39})) << i;
        EXPECT_EQ(selector->widthForSegment(i), 60);
    }
    EXPECT_EQ(whiteLabels(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(selector->segmentLabels()[0]->textColor, app::Stylesheet::sliderTitleColor());
    ASSERT_TRUE(selector->selectionBackgroundView());
    // The mark is larger than a 60 by 39 segment and overhangs the control on the left, top and
    // bottom.
    EXPECT_EQ(selector->selectionBackgroundView()->frame(), (ui::Rect{-6, -2, 68, 43}));
    EXPECT_TRUE(selector->selectionBackgroundView()->image()) << "SelectedSegmentBg artwork";
    // Clipping to the bounds would cut off the parts of the mark that overhang.
    EXPECT_FALSE(selector->layer().masksToBounds());
}

TEST_F(EarSelectorTest, SelectingAnEarMovesTheMarkUnderIt) {
    struct Case { long segment; double x; std::vector<bool> white; };
    // The mark's x is 60 times the segment less 6: segment 2 gives 114 and segment 0 gives -6.
    // With -1 for no selection it is -66, left of the control, and no label is white.
    const Case cases[] = {{2, 114, {false, false, true}}, {0, -6, {true, false, false}},
                          {1, 54, {false, true, false}}, {-1, -66, {false, false, false}}};
    for (const auto& c : cases) {
        selector->selectSegment(c.segment, false);
        EXPECT_EQ(selector->selectionBackgroundView()->frame().origin, (ui::Point{c.x, -2})) << c.segment;
        EXPECT_EQ(whiteLabels(), c.white) << c.segment;
    }
    selector->setSelected(true, 2);  // from code: animated
    EXPECT_EQ(selector->selectedSegment(), 2);
    // Selection changes at once, but the visible mark is still on its way from segment -1 until
    // the clock moves.
    EXPECT_LT(selector->selectionBackgroundView()->presentationFrame().minX(), 114);
    clock.advance(1);
    EXPECT_EQ(selector->selectionBackgroundView()->presentationFrame().minX(), 114);
}

TEST_F(EarSelectorTest, AClickMovesTheMarkBeforeTheActionArrives) {
    std::vector<std::pair<long, double>> heard;
    selector->setAction([&](ui::Control&) {
        // The values are captured while the action runs, so the pairs below show that both
        // selection and mark were already updated by then.
        heard.emplace_back(selector->selectedSegment(), selector->selectionBackgroundView()->frame().minX());
    });
    click(*selector, {150, 20});  // on the third label
    click(*selector, {10, 20});
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], (std::pair<long, double>{2, 114}));
    EXPECT_EQ(heard[1], (std::pair<long, double>{0, -6}));
    EXPECT_EQ(whiteLabels(), (std::vector<bool>{true, false, false}));
    selector->setEnabled(false);
    // A disabled selector sends no action, so the count stays at 2.
    click(*selector, {150, 20});
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(EarSelectorTest, OutlineAndFaintSeparators) {
    // Drawing has to happen first, because the commands inspected below are recorded by it.
    selector->display();
    const auto& d = selector->layer().drawing();
    ASSERT_EQ(d.size(), 3u);
    // The outline is inset by 1 on each side, so 180 by 39 becomes 178 by 37.
    EXPECT_EQ(d[0].path.bounds(), (ui::Rect{1, 1, 178, 37}));
    EXPECT_EQ(d[0].color, ui::Color::whiteColor());
    EXPECT_EQ(d[1].color.alpha, 0.3);
    // Separators divide the outline's 178, not the full 180, so the first is at about 59.33 and
    // not at the label edge of 60.
    EXPECT_NEAR(d[1].path.bounds().minX(), 178.0 / 3, 1e-9);
    EXPECT_EQ(d[1].path.bounds().minY(), 5);
    EXPECT_EQ(d[1].path.bounds().maxY(), 34);
}

TEST(BrennPopUpButtonCellTest, BezelTitleAndDisclosurePlaces) {
    app::BrennPopUpButtonCell cell;
    cell.title = "AirPods";
    cell.disclosureIndicator = ui::Image::fromSvgData(R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="5"/>)");
    const ui::Rect frame{0, 0, 200, 24};
    // The title ends at 5 + 173 = 178, which leaves 2 points before the indicator at 180.
    EXPECT_EQ(cell.titleRect(frame), (ui::Rect{5, 2, 173, 22}));
    EXPECT_EQ(cell.disclosureOrigin(frame), (ui::Point{180, 10}));
    ui::GraphicsContext ctx;
    ui::Control host;
    // The cell draws into a bare context, so its commands can be read without a window.
    cell.draw(ctx, frame, host);
    const auto& d = ctx.commands();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].kind, ui::DrawCommand::Kind::StrokePath);  // stroked first, then filled
    EXPECT_EQ(d[0].lineWidth, 2);
    // The bezel is inset by 2 on each side: 200 by 24 becomes 196 by 20.
    EXPECT_EQ(d[0].path.bounds(), (ui::Rect{2, 2, 196, 20}));
    EXPECT_EQ(d[1].kind, ui::DrawCommand::Kind::FillPath);
    EXPECT_EQ(d[1].color, ui::Color::black());
    EXPECT_EQ(d[2].text, "AirPods");
    EXPECT_EQ(d[2].font.pointSize, 13);
    // The indicator keeps the 8 by 5 size of its SVG and sits at the origin computed above, ending
    // 12 points before the right edge.
    EXPECT_EQ(d[3].rect, (ui::Rect{180, 10, 8, 5}));
}

}  // namespace
