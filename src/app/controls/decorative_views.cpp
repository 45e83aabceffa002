/*
 * Draws the decorative views: a smoothed curve, gradients, and panels whose look is set on their
 * layers. The gradient views build their sublayers in the constructor and bring frame and colours
 * up to date in draw, so a changed colour field shows at the next draw. The panel setters instead
 * write straight to the layer and keep a copy for their getters. The keyboard view draws nothing
 * of its own and passes events on to closures.
 */
#include "app/controls/decorative_views.h"

#include <algorithm>
#include <cmath>

#include "app/controls/animation_shortcuts.h"
#include "app/controls/smooth_line.h"
#include "app/controls/stylesheet.h"
#include "ui/transaction.h"

namespace app {

namespace {

// Linear in each channel, alpha included: f = 0 gives a, 1 gives b, and 0.5 between red 0.2 and
// 0.6 gives 0.4. f is not clamped.
ui::Color blend(const ui::Color& a, const ui::Color& b, double f) {
    return {a.red + (b.red - a.red) * f, a.green + (b.green - a.green) * f, a.blue + (b.blue - a.blue) * f,
            a.alpha + (b.alpha - a.alpha) * f};
}

// A gradient layer filling the view, top colour at the top edge (y up).
std::shared_ptr<ui::GradientLayer> makeFillingGradient(ui::View& view) {
    auto g = ui::GradientLayer::make();
    withoutActions([&] {
        g->setFrame(view.bounds());
        g->setStartPoint({0.5, 1});
        g->setEndPoint({0.5, 0});
    });
    g->setAutoresizingMask(ui::LayerWidthSizable | ui::LayerHeightSizable);
    view.layer().addSublayer(g);
    return g;
}

}  // namespace

// Each value sits in the middle of its column: at width 100 four values land at x = 12.5, 37.5,
// 62.5 and 87.5. With no values the loop is skipped, so w / n goes unused and a flat line at half
// height remains.
ui::BezierPath CurveView::rawPath() const {
    const double w = bounds().width(), h = bounds().height();
    const double n = static_cast<double>(progressValues.size());
    ui::BezierPath path;
    path.moveTo({0, h * 0.5});
    for (std::size_t i = 0; i < progressValues.size(); ++i)
        path.lineTo({static_cast<double>(i) * (w / n) + w / (2 * n), progressValues[i] * h});
    path.lineTo({w, h * 0.5});
    return path;
}

void CurveView::draw(ui::GraphicsContext& context, const ui::Rect&) {
    context.stroke(smoothedPath(rawPath(), 20), Stylesheet::curveLineColor(), 4);
}

GradientView::GradientView(const ui::Rect& frame) : ui::View(frame) { gradient_ = makeFillingGradient(*this); }

// The frame is set again here although the layer has a resizing mask, so each draw starts from the
// current bounds.
void GradientView::draw(ui::GraphicsContext& context, const ui::Rect& dirtyRect) {
    ui::View::draw(context, dirtyRect);
    withoutActions([&] {
        gradient_->setFrame(bounds());
        gradient_->setColors({gradientTopColor, blend(gradientTopColor, gradientBottomColor, 0.5), gradientBottomColor});
    });
    gradient_->setLocations({0, 0.4, 0.8});
}

GradientDimension::GradientDimension(const ui::Rect& frame) : ui::View(frame) {
    gradient_ = makeFillingGradient(*this);
    mask_ = ui::ShapeLayer::make();
    gradient_->setMask(mask_);
}

// Example for isLeft with bounds 100 x 60 at the origin and a depth of 15, 15: (0,0), (0,45),
// (15,60), (100,60), (100,15), (85,0). The points run round the edge in order, which draw relies
// on when it joins them with lines.
std::vector<ui::Point> GradientDimension::corners() const {
    const ui::Rect b = bounds();
    const double dx = depthPoint.x, dy = depthPoint.y;
    if (isLeft)
        return {{b.minX(), b.minY()}, {b.minX(), b.maxY() - dy}, {b.minX() + dx, b.maxY()},
                {b.maxX(), b.maxY()}, {b.maxX(), b.minY() + dy}, {b.maxX() - dx, b.minY()}};
    return {{b.minX(), b.minY() + dy}, {b.minX(), b.maxY()}, {b.maxX() - dx, b.maxY()},
            {b.maxX(), b.maxY() - dy}, {b.maxX(), b.minY()}, {b.minX() + dx, b.minY()}};
}

void GradientDimension::draw(ui::GraphicsContext&, const ui::Rect&) {
    ui::BezierPath shape;
    auto points = corners();
    shape.moveTo(points[0]);
    for (std::size_t i = 1; i < points.size(); ++i) shape.lineTo(points[i]);
    shape.close();
    withoutActions([&] {
        gradient_->setFrame(bounds());
        gradient_->setColors({gradientTopColor, blend(gradientTopColor, gradientBottomColor, 0.5), gradientBottomColor});
        mask_->setFrame({0, 0, bounds().width(), bounds().height()});
        mask_->setAnchorPoint({0, 0});
        mask_->setPosition({0, 0});
        // The corners are in bounds coordinates, but the mask's frame starts at 0, 0. With bounds
        // starting at (10, 5), the corner at (10, 5) has to move to (0, 0), or the shape would sit
        // off the gradient.
        mask_->setPath(shape.transformed(ui::Transform::makeTranslation(-bounds().minX(), -bounds().minY())));
        mask_->setFillColor(ui::Color::black());
    });
    // Top colour over the upper half, then the blend at 75 % down and the bottom colour.
    gradient_->setLocations({0.5, 0.75, 1.0});
}

void RoundedView::layout() {
    ui::View::layout();
    const ui::Rect f = frame();
    // The shorter side keeps the radius within both dimensions: 80 x 25 gives 12.5, floored to 12.
    withoutActions([&] { layer().setCornerRadius(std::floor(std::min(f.width(), f.height()) * 0.5)); });
    setNeedsDisplay();
}

void NSBackgroundView::setBackgroundColor(std::optional<ui::Color> c) {
    withoutActions([&] { layer().setBackgroundColor(c); });
    backgroundColor_ = c;
}

NSSectionView::NSSectionView(const ui::Rect& frame) : ui::View(frame) { setupLayer(); }

// Writes the whole look from the stored values, so it can be called again at no harm. In the
// constructor both colours are still unset and are handed to the layer that way.
void NSSectionView::setupLayer() {
    withoutActions([&] {
        layer().setCornerRadius(cornerRadius());
        layer().setBorderWidth(borderWidth());
        layer().setBorderColor(borderColor_);
        layer().setBackgroundColor(backgroundColor_);
    });
}

void NSSectionView::setBackgroundColor(std::optional<ui::Color> c) {
    withoutActions([&] { layer().setBackgroundColor(c); });
    backgroundColor_ = c;
}

void NSSectionView::setBorderColor(std::optional<ui::Color> c) {
    withoutActions([&] { layer().setBorderColor(c); });
    borderColor_ = c;
}

// The base class sees the event first; the closure is an addition and cannot stop it.
void KeyboardHandlingView::flagsChanged(const ui::Event& e) {
    ui::View::flagsChanged(e);
    if (modifierFlagsEventHandler) modifierFlagsEventHandler(e);
}

// The closure's answer is returned unchanged: true means the key was used. Without a closure the
// answer is false, which leaves the key to others.
bool KeyboardHandlingView::performKeyEquivalent(const ui::Event& e) {
    return keyboardEventHandler ? keyboardEventHandler(e) : false;
}

}  // namespace app
