/*
 * Keeps a value within limits, grades it against two thresholds and draws it as a bar or a row of
 * cells. draw takes its colour from range() and its filled length from fraction(), both worked out
 * afresh from the current value, so no cached state can go stale.
 */
#include "ui/level_indicator.h"

#include <algorithm>
#include <cmath>

namespace ui {

LevelIndicator::LevelIndicator(const Rect& frame) : Control(frame) { setFlipped(true); }

void LevelIndicator::setDoubleValue(double v) {
    if (std::isnan(v)) v = min_;  // a dead meter reads empty, not full
    // std::clamp needs an upper limit no lower than the lower one, which the max guarantees while
    // min_ is above max_.
    Control::setDoubleValue(std::clamp(v, min_, std::max(min_, max_)));
}

LevelIndicator::Range LevelIndicator::range() const {
    const double v = doubleValue();
    if (warningValue == criticalValue) return Range::Normal;
    // Critical is tested first, as such values pass the warning test too. With warning 70 and
    // critical 90, 75 is a warning; with 20 and 10, 15 is.
    if (criticalValue > warningValue) {
        if (v >= criticalValue) return Range::Critical;
        if (v >= warningValue) return Range::Warning;
    } else {
        if (v <= criticalValue) return Range::Critical;
        if (v <= warningValue) return Range::Warning;
    }
    return Range::Normal;
}

Color LevelIndicator::currentFillColor() const {
    switch (range()) {
    case Range::Warning: return warningFillColor;
    case Range::Critical: return criticalFillColor;
    case Range::Normal: break;
    }
    return fillColor;
}

double LevelIndicator::fraction() const {
    if (max_ <= min_) return 0;
    return std::clamp((doubleValue() - min_) / (max_ - min_), 0.0, 1.0);
}

void LevelIndicator::draw(GraphicsContext& ctx, const Rect&) {
    const Rect b = bounds();
    const double alpha = isEnabled() ? 1 : 0.45;
    const Color fill = currentFillColor();
    if (levelIndicatorStyle == LevelIndicatorStyle::DiscreteCapacity) {
        int cells = numberOfCells > 0 ? numberOfCells : std::max(1, int(std::lround(max_ - min_)));
        const double gap = 2, w = (b.width() - gap * (cells - 1)) / cells;
        // Rounded to whole cells: half of 5 cells is 2.5, which lights 3.
        const int lit = int(std::lround(fraction() * cells));
        for (int i = 0; i < cells; ++i) {
            Rect r{b.minX() + i * (w + gap), b.minY(), w, b.height()};
            ctx.fill(BezierPath::roundedRect(r, 2, 2), i < lit ? fill.withAlpha(fill.alpha * alpha) : trackColor);
        }
        return;
    }
    const double radius = std::min(4.0, b.height() / 2);
    ctx.fill(BezierPath::roundedRect(b, radius, radius), trackColor);
    Rect f{b.minX(), b.minY(), b.width() * fraction(), b.height()};
    if (f.width() <= 0) return;
    ctx.saveGState();
    // The clip rounds the fill's outer corners while its leading edge stays straight.
    ctx.clip(BezierPath::roundedRect(b, radius, radius));
    ctx.fillRect(f, fill.withAlpha(fill.alpha * alpha));
    ctx.restoreGState();
}

}  // namespace ui
