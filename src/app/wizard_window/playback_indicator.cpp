/*
 * Draws a row of bars that grow and shrink, with each bar running its own string of animation
 * legs. The indicator cuts its width into bars and hands each one a closure that draws leg
 * lengths; the end of a leg starts the next through BarView::animate. Two fields on the bar steer
 * this: doAnimate is checked before each leg, and chain_ makes the end of an old leg count for
 * nothing once the bar was restarted or replaced.
 */
#include "app/wizard_window/playback_indicator.h"

#include <cmath>
#include <limits>
#include <random>

#include "app/controls/animation_shortcuts.h"
#include "foundation/logging.h"
#include "ui/timing_function.h"

namespace app {

BarView::BarView(const ui::Color& color, const ui::Rect& frame, double corner, double x_, double minHeight_,
                 double maxHeight_)
    : ui::View(frame), x(x_), y(PlaybackIndicator::barMargin), minHeight(minHeight_), maxHeight(maxHeight_) {
    layer().setCornerRadius(corner);
    layer().setMasksToBounds(true);
    layer().setBackgroundColor(color);
}

void BarView::animate(std::function<double()> nextDuration) {
    if (!doAnimate) return;
    const std::uint64_t chain = chain_;
    std::weak_ptr<ui::Responder> weak = weak_from_this();
    // minHeight also serves as the bar's width, so a bar at its lowest is a square.
    runAnimationGroup(
        nextDuration(), ui::MediaTimingFunction::easeInEaseOut(),
        [this] { animator().setFrame({x, y, minHeight, isAnimatingUp ? maxHeight : minHeight}); },
        [weak, chain, nextDuration] {
            auto self = std::static_pointer_cast<BarView>(weak.lock());
            if (!self || self->chain_ != chain) return;
            self->isAnimatingUp = !self->isAnimatingUp;
            self->animate(nextDuration);
        });
}

PlaybackIndicator::PlaybackIndicator(const ui::Rect& frame, int count, ui::Color color, double corner)
    : ui::View(frame), barsCount_(count), color_(color), corner_(corner) {
    layer().setMasksToBounds(true);
    buildBars();
}

void PlaybackIndicator::setFrame(const ui::Rect& frame) {
    ui::View::setFrame(frame);
    // A move without a new size keeps the bars and the legs they are running.
    if (frame.size != builtFor_) buildBars();
}

void PlaybackIndicator::setBars(double bars) {
    // Checked before the cast, because converting NaN or a value outside int's range is undefined.
    // 3.7 gives 3 bars, and 0 is accepted and gives an empty row.
    if (!std::isfinite(bars) || bars < 0 || bars > std::numeric_limits<int>::max()) {
        VLOG_ERROR("Playback indicator: " + std::to_string(bars) + " is not a number of bars; keeping " +
                   std::to_string(barsCount_));
        return;
    }
    barsCount_ = static_cast<int>(bars);
}

void PlaybackIndicator::buildBars() {
    // Read before the old bars are dropped, so that a rebuild during playback carries on moving.
    const bool wasAnimating = !bars_.empty() && bars_.front()->doAnimate;
    for (const auto& bar : bars_) {
        bar->doAnimate = false;
        ++bar->chain_;
        bar->removeFromSuperview();
    }
    bars_.clear();
    builtFor_ = bounds().size;
    if (barsCount_ <= 0) return;
    // At 24 by 16 with 4 bars a slot is 6 wide: bars 4 wide at x 1, 7, 13 and 19, rising to 14.
    const double slot = bounds().width() / barsCount_;
    const double width = slot - 2 * barMargin;
    for (int i = 0; i < barsCount_; ++i) {
        const double x = i * slot + barMargin;
        auto bar = std::make_shared<BarView>(color_, ui::Rect{x, barMargin, width, width}, corner_, x, width,
                                             bounds().height() - 2 * barMargin);
        bars_.push_back(bar);
        addSubview(bar);
    }
    if (wasAnimating) startAnimating();
}

double PlaybackIndicator::nextLegDuration() {
    std::uint32_t value;
    if (randomSource) {
        value = randomSource();
    } else {
        static thread_local std::mt19937 generator{std::random_device{}()};
        value = static_cast<std::uint32_t>(generator());
    }
    // Maps the whole 32-bit range linearly: 0 gives 0.3 s and 4294967295 gives 0.8 s.
    return 0.3 + 0.5 * (static_cast<double>(value) / 4294967295.0);
}

void PlaybackIndicator::startAnimating() {
    std::weak_ptr<ui::Responder> weak = weak_from_this();
    auto duration = [weak] {
        auto self = std::static_pointer_cast<PlaybackIndicator>(weak.lock());
        return self ? self->nextLegDuration() : 0.3;
    };
    for (const auto& bar : bars_) {
        bar->doAnimate = true;
        ++bar->chain_;  // one chain per bar, however often started
        bar->animate(duration);
    }
}

void PlaybackIndicator::stopAnimating() {
    // A leg under way still runs to its end; the next call of animate then returns at once.
    for (const auto& bar : bars_) bar->doAnimate = false;
}

}  // namespace app
