/*
 * Draws a spinner or a progress bar and, while started, advances it from a repeating timer on the
 * main run loop. Starting notes the clock time, a tick turns the time elapsed since then into a
 * whole step, and drawing works out the spoke shades or sweep position from that step. The timer
 * pointer doubles as the animating flag, so stopping must clear it as well as invalidate the
 * timer. A determinate bar uses the clamped value instead of the step.
 */
#include "ui/progress_indicator.h"

#include <algorithm>
#include <cmath>

namespace ui {

ProgressIndicator::ProgressIndicator(const Rect& frame) : View(frame) {
    setFlipped(true);
}

void ProgressIndicator::setDisplayedWhenStopped(bool shown) {
    displayedWhenStopped_ = shown;
    if (!isAnimating()) setHidden(!shown);
}

ProgressIndicator::~ProgressIndicator() {
    if (timer_) timer_->invalidate();
}

void ProgressIndicator::setDoubleValue(double v) {
    // The inner max keeps the upper bound from dropping below the lower, which std::clamp
    // requires; a reversed range pins the value to minValue.
    value_ = std::clamp(v, minValue, std::max(minValue, maxValue));
    setNeedsDisplay();
}

double ProgressIndicator::fraction() const {
    if (maxValue <= minValue) return 0;
    // Clamped again because the public limits can change after the value was stored.
    return std::clamp((value_ - minValue) / (maxValue - minValue), 0.0, 1.0);
}

void ProgressIndicator::startAnimation() {
    setHidden(false);
    if (timer_) return;
    startedAt_ = foundation::RunLoop::main().now();
    step_ = 0;
    // The timer's callback holds the view weakly, so a running animation does not keep it alive.
    std::weak_ptr<void> weak = weak_from_this();
    // Common modes: a spinner keeps turning while a control tracks the mouse.
    timer_ = foundation::RunLoop::main().scheduleTimer(
        stepInterval, true,
        [this, weak](foundation::Timer&) {
            if (auto keep = weak.lock()) tick();
        },
        foundation::RunLoopMode::Common);
    setNeedsDisplay();
}

void ProgressIndicator::stopAnimation() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (!displayedWhenStopped_) setHidden(true);
    setNeedsDisplay();
}

// The small addition keeps a quotient such as 2.9999999999 from flooring to 2 instead of 3.
void ProgressIndicator::tick() {
    // From the clock, not a count of ticks, so a late timer does not slow the turn.
    int step = int(std::floor((foundation::RunLoop::main().now() - startedAt_) / stepInterval + 1e-9));
    if (step != step_) {
        step_ = step;
        setNeedsDisplay();
    }
}

void ProgressIndicator::draw(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    if (style == ProgressIndicatorStyle::Spinning) {
        const double side = std::min(b.width(), b.height());
        const Point c{b.midX(), b.midY()};
        const double outer = side / 2, inner = outer * 0.48, thick = std::max(1.5, side / 9);
        const int lead = step_ % spokes;
        for (int i = 0; i < spokes; ++i) {
            // The leading spoke is darkest; the ones behind it fade out.
            int behind = (lead - i + spokes) % spokes;
            // The spoke 4 behind the lead gets 0.7; the one 11 behind would get 0.175 and is held
            // at 0.18.
            double alpha = isAnimating() ? std::max(0.18, 1.0 - behind * 0.075) : 0.35;
            double a = 2 * M_PI * i / spokes - M_PI / 2;
            BezierPath spoke;
            spoke.moveTo({c.x + std::cos(a) * inner, c.y + std::sin(a) * inner});
            spoke.lineTo({c.x + std::cos(a) * (outer - thick / 2), c.y + std::sin(a) * (outer - thick / 2)});
            ctx.stroke(spoke, tintColor.withAlpha(tintColor.alpha * alpha), thick, true);
        }
        return;
    }
    const double h = std::min(b.height(), 6.0);
    Rect track{b.minX(), b.midY() - h / 2, b.width(), h};
    ctx.fill(BezierPath::roundedRect(track, h / 2, h / 2), Color::white(0.88));
    Rect fill = track;
    if (isIndeterminate) {
        // A third of the track sweeping across once every 1.5 s.
        const double period = 18, w = track.width() / 3;
        double t = std::fmod(double(step_), period) / period;
        // On a track 90 wide the piece is 30 wide: it starts 30 left of the track, hidden by the
        // clip, and is 30 in from the left edge halfway through.
        fill = {track.minX() - w + t * (track.width() + w), track.minY(), w, h};
        ctx.saveGState();
        ctx.clip(BezierPath::roundedRect(track, h / 2, h / 2));
        ctx.fill(BezierPath::roundedRect(fill, h / 2, h / 2), tintColor);
        ctx.restoreGState();
        return;
    }
    fill.size.width = track.width() * fraction();
    if (fill.width() > 0) ctx.fill(BezierPath::roundedRect(fill, h / 2, h / 2), tintColor);
}

}  // namespace ui
