/*
 * Drives the frame callback from one repeating timer; starting twice keeps the first timer, and a
 * rate changed while running applies only after stop and start.
 */
#include "ui/display_link.h"

namespace ui {

void DisplayLink::start() {
    if (isRunning()) return;
    const double interval = 1.0 / (preferredFramesPerSecond > 0 ? preferredFramesPerSecond : 60);
    timer_ = foundation::RunLoop::main().scheduleTimer(
        interval, true,
        [this](foundation::Timer&) {
            if (callback_) callback_(foundation::RunLoop::main().now());
        },
        foundation::RunLoopMode::Common);
}

void DisplayLink::stop() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

}  // namespace ui
