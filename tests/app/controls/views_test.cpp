/*
 * Checks small decorative views by the geometry they produce: smoothed curves, gradients, rounded
 * and cut corners, plus click handling in static views and a bouncing arrow. Paths are reduced to
 * plain lists of points by the helpers at the top, so a test can compare them with coordinates
 * worked out by hand. Views that draw are told to display() first, then their recorded commands or
 * layer properties are read back. The click and arrow tests run on a VirtualClock, which carries
 * the animation forward in fixed amounts.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/controls/decorative_views.h"
#include "app/controls/smooth_line.h"
#include "app/controls/static_views.h"
#include "controls_test_support.h"
#include "foundation/run_loop.h"

namespace {

using namespace controls_test;
using ui::Point;

ui::BezierPath polyline(std::initializer_list<Point> points) {
    ui::BezierPath p;
    bool first = true;
    for (Point q : points) {
        if (first) p.moveTo(q);
        else p.lineTo(q);
        first = false;
    }
    return p;
}

// Keeps the first stored point of each element, which is the whole of a move or line; a curve
// would lose its other points, so use this for straight segments.
std::vector<Point> elementPoints(const ui::BezierPath& p) {
    std::vector<Point> out;
    for (auto& e : p.elements())
        if (e.type != ui::BezierPath::ElementType::Close) out.push_back(e.points[0]);
    return out;
}

bool passesThrough(const std::vector<Point>& points, Point q) {
    return std::any_of(points.begin(), points.end(),
                       [&](Point p) { return std::abs(p.x - q.x) < 1e-9 && std::abs(p.y - q.y) < 1e-9; });
}

TEST(SmoothLineTest, PathPointsAndClosedCopy) {
    EXPECT_EQ(app::pathPoints(polyline({{0, 0}, {1, 1}, {2, 0}})), (std::vector<Point>{{0, 0}, {1, 1}, {2, 0}}));
    EXPECT_TRUE(app::pathPoints(ui::BezierPath{}).empty());
    EXPECT_FALSE(app::closedPathCopy(ui::BezierPath{}));
    auto closed = app::closedPathCopy(polyline({{0, 0}, {1, 1}}));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->elements().back().type, ui::BezierPath::ElementType::Close);
    ui::BezierPath curve;
    // curveTo takes the end point before the two control points, while pathPoints lists them in
    // drawing order with the end last.
    curve.moveTo({0, 0}).curveTo({3, 3}, {1, 2}, {2, 1});
    EXPECT_EQ(app::pathPoints(curve), (std::vector<Point>{{0, 0}, {1, 2}, {2, 1}, {3, 3}}));
}

TEST(SmoothLineTest, CatmullRomAddsPointsBetweenNeighboursAndPassesThroughEveryPoint) {
    auto three = polyline({{0, 0}, {10, 10}, {20, 0}});
    // A Catmull-Rom piece needs four points, so a path of three comes back unchanged.
    EXPECT_EQ(app::smoothedPath(three, 20), three);

    const std::vector<Point> given{{0, 0}, {10, 10}, {20, 0}, {30, 10}};
    auto four = polyline({given[0], given[1], given[2], given[3]});
    auto smooth = elementPoints(app::smoothedPath(four, 20));
    // The move, then 3 gaps of 20 points each, then the last point once more: 1 + 60 + 1 = 62.
    EXPECT_EQ(smooth.size(), 1u + 3 * 20 + 1);
    for (Point q : given) EXPECT_TRUE(passesThrough(smooth, q)) << q;
    EXPECT_EQ(smooth.back(), smooth[smooth.size() - 2]);  // the zero-length final segment

    auto coarse = elementPoints(app::smoothedPath(four, 1));
    EXPECT_EQ(coarse, (std::vector<Point>{{0, 0}, {10, 10}, {20, 0}, {30, 10}, {30, 10}}));
}

TEST(CurveViewTest, ValuesSitAtTheCentresOfTheirColumns) {
    app::CurveView view({0, 0, 200, 100});
    view.progressValues = {0.5, 0.5};
    // Two values share a width of 200, so columns are 100 wide with centres at 50 and 150, and 0.5
    // of the height 100 is 50. The outer points sit at the edges at mid-height, whatever the
    // values are.
    EXPECT_EQ(elementPoints(view.rawPath()), (std::vector<Point>{{0, 50}, {50, 50}, {150, 50}, {200, 50}}));
    view.display();
    ASSERT_EQ(view.layer().drawing().size(), 1u);
    const auto& stroke = view.layer().drawing()[0];
    EXPECT_EQ(stroke.kind, ui::DrawCommand::Kind::StrokePath);
    EXPECT_EQ(stroke.lineWidth, 4);
    EXPECT_EQ(stroke.color, ui::Color::rgb255(179, 230, 237));
    for (Point p : elementPoints(stroke.path)) EXPECT_NEAR(p.y, 50, 1e-9) << p;

    view.progressValues = {1.0};  // three points: straight segments
    // One column spans the full width: centre 100, height 1.0 x 100. Three points are too few to
    // smooth, so the drawn path below equals this raw one.
    EXPECT_EQ(elementPoints(view.rawPath()), (std::vector<Point>{{0, 50}, {100, 100}, {200, 50}}));
    view.display();
    EXPECT_EQ(elementPoints(view.layer().drawing()[0].path), (std::vector<Point>{{0, 50}, {100, 100}, {200, 50}}));
    view.progressValues.clear();  // a straight line along the middle
    view.display();
    EXPECT_EQ(elementPoints(view.layer().drawing()[0].path), (std::vector<Point>{{0, 50}, {200, 50}}));
}

TEST(GradientViewsTest, GradientStopsRunFromTheTopEdge) {
    app::GradientView view({0, 0, 100, 100});
    view.display();
    auto& g = view.gradientLayer();
    const ui::Color top = ui::Color::rgb255(1, 150, 178), bottom = ui::Color::rgb255(22, 110, 154);
    ASSERT_EQ(g.colors().size(), 3u);
    EXPECT_EQ(g.colors()[0], top);
    EXPECT_NEAR(g.colors()[1].red, (top.red + bottom.red) / 2, 1e-12);
    EXPECT_EQ(g.colors()[2], bottom);
    EXPECT_EQ(g.locations(), (std::vector<double>{0, 0.4, 0.8}));
    EXPECT_EQ(g.startPoint(), (Point{0.5, 1}));  // the top edge (y up)
    EXPECT_EQ(g.frame(), view.bounds());
}

TEST(GradientViewsTest, GradientDimensionCutsTwoCorners) {
    app::GradientDimension view({0, 0, 100, 50});
    // With y up, this cuts the lower left and upper right corners by 15 points; isLeft mirrors the
    // shape and cuts the other two.
    EXPECT_EQ(view.corners(), (std::vector<Point>{{0, 15}, {0, 50}, {85, 50}, {100, 35}, {100, 0}, {15, 0}}));
    view.isLeft = true;
    EXPECT_EQ(view.corners(), (std::vector<Point>{{0, 0}, {0, 35}, {15, 50}, {100, 50}, {100, 15}, {85, 0}}));
    view.display();
    EXPECT_EQ(view.gradientLayer().locations(), (std::vector<double>{0.5, 0.75, 1.0}));
    ASSERT_TRUE(view.gradientLayer().mask());
}

TEST(RoundedViewsTest, CornerRadiusIsHalfTheShorterSideInWholePoints) {
    struct Case { double w, h, radius; };
    // The shorter side decides and its half is cut to a whole number: 41 x 30 gives 15, and 31 x
    // 31 gives 15.5 and so 15.
    for (Case c : {Case{40, 40, 20}, Case{41, 30, 15}, Case{31, 31, 15}}) {
        app::RoundedView view({0, 0, c.w, c.h});
        view.layoutSubtreeIfNeeded();
        EXPECT_EQ(view.layer().cornerRadius(), c.radius) << c.w << "x" << c.h;
    }
    app::NSSectionView section({0, 0, 50, 50});
    EXPECT_EQ(section.layer().cornerRadius(), 10);
    EXPECT_EQ(section.layer().borderWidth(), 1);
    EXPECT_FALSE(section.layer().backgroundColor());
    EXPECT_FALSE(section.layer().borderColor());
    section.setBorderColor(ui::Color::whiteColor());
    EXPECT_EQ(section.layer().borderColor(), ui::Color::whiteColor());
    app::NSBackgroundView background({0, 0, 5, 5});
    background.setBackgroundColor(ui::Color::redColor());
    EXPECT_EQ(background.layer().backgroundColor(), ui::Color::redColor());
    background.setBackgroundColor(std::nullopt);
    EXPECT_FALSE(background.layer().backgroundColor());
}

TEST(KeyboardHandlingViewTest, KeyEquivalentsGoOnlyThroughTheClosure) {
    auto view = std::make_shared<app::KeyboardHandlingView>(ui::Rect{0, 0, 50, 50});
    ui::Event key;
    key.type = ui::EventType::KeyDown;
    EXPECT_TRUE(view->acceptsFirstResponder());
    EXPECT_FALSE(view->performKeyEquivalent(key));
    view->keyboardEventHandler = [](const ui::Event&) { return true; };
    EXPECT_TRUE(view->performKeyEquivalent(key));
    int flags = 0;
    view->modifierFlagsEventHandler = [&](const ui::Event&) { ++flags; };
    view->flagsChanged(key);
    EXPECT_EQ(flags, 1);
}

TEST(StaticViewsTest, OnlyACtrlTripleClickSendsTheAction) {
    foundation::VirtualClock clock;
    auto label = std::make_shared<app::StaticLabel>(ui::Rect{10, 10, 80, 20}, "Aurvane");
    auto window = host(label);
    int actions = 0;
    label->setAction([&](ui::Control&) { ++actions; });
    EXPECT_TRUE(label->mouseDownCanMoveWindow());
    // Each click of a real triple click arrives with a rising count, so the three are sent as 1, 2
    // and 3.
    for (int count : {1, 2, 3}) click(*label, {5, 5}, 0, count);  // without Ctrl
    EXPECT_EQ(actions, 0);
    for (int count : {1, 2}) click(*label, {5, 5}, ui::ModifierCommand, count);
    EXPECT_EQ(actions, 0);
    click(*label, {5, 5}, ui::ModifierCommand, 3);
    EXPECT_EQ(actions, 1);
    click(*label, {5, 5}, ui::ModifierCommand, 4);  // a fourth click sends nothing more
    EXPECT_EQ(actions, 1);

    auto image = std::make_shared<app::StaticImageView>(ui::Rect{100, 10, 20, 20});
    window->contentView().addSubview(image);
    click(*image, {5, 5}, ui::ModifierCommand, 3);  // no action: nothing
    // The control doesn't keep its target alive. A target that has expired blocks the action,
    // which is different from none at all: the label above has no target and still sends.
    auto target = std::make_shared<int>(0);
    image->setTarget(target);
    image->setAction([&](ui::Control&) { ++actions; });
    target.reset();  // the target is gone: nothing
    click(*image, {5, 5}, ui::ModifierCommand, 3);
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(image->mouseDownCanMoveWindow());
}

TEST(ArrowImageViewTest, BouncesFivePointsInLegsOfThreeQuarterSeconds) {
    foundation::VirtualClock clock;
    auto parent = std::make_shared<ui::View>(ui::Rect{0, 0, 200, 200});
    auto arrow = std::make_shared<app::ArrowImageView>(ui::Rect{10, 100, 40, 40});
    parent->addSubview(arrow);
    arrow->setImage(app::ArrowImageView::positionImage(app::ArrowImageView::Position::bottomLeft));
    ASSERT_TRUE(arrow->image()) << "arrow artwork";
    arrow->animate();
    // One leg up by 5 points, from 100 to 105; the flag then turns for the leg down. At 1.875 s
    // the third leg is half done, so the arrow is between the ends.
    clock.advance(0.75);
    EXPECT_EQ(arrow->presentationFrame().minY(), 105);
    EXPECT_TRUE(arrow->isGoingDown);
    clock.advance(0.75);
    EXPECT_EQ(arrow->presentationFrame().minY(), 100);
    clock.advance(0.375);
    EXPECT_GT(arrow->presentationFrame().minY(), 100);  // still going
    EXPECT_LT(arrow->presentationFrame().minY(), 105);

    // The parent and this local are the owners to drop. If the running animation's completion also
    // held the arrow strongly, it would stay alive and start leg after leg.
    std::weak_ptr<app::ArrowImageView> weak = arrow;
    arrow->removeFromSuperview();
    arrow.reset();
    EXPECT_TRUE(weak.expired());
    clock.advance(3);  // the running leg ends without a successor
    EXPECT_EQ(foundation::RunLoop::main().pendingCount(), 0u);
}

TEST(ArrowImageViewTest, EveryPositionHasItsImage) {
    using P = app::ArrowImageView::Position;
    // The positions are listed by hand, so a new one has to be added here to be checked.
    for (P p : {P::bottomLeft, P::bottomRight, P::topLeft, P::topRight}) {
        auto image = app::ArrowImageView::positionImage(p);
        ASSERT_TRUE(image) << app::ArrowImageView::imageName(p);
        EXPECT_EQ(image->name(), app::ArrowImageView::imageName(p));
    }
}

}  // namespace
