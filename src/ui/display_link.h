#pragma once

#include <functional>

#include "foundation/run_loop.h"

namespace ui {

// Calls back once per frame (60 a second by default) on the main run loop, in every
// mode, with the run loop's time; the virtual clock drives it in tests.
class DisplayLink {
public:
    explicit DisplayLink(std::function<void(double timestamp)> callback) : callback_(std::move(callback)) {}
    ~DisplayLink() { stop(); }
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    void start();
    void stop();
    bool isRunning() const { return timer_ && timer_->isValid(); }
    int preferredFramesPerSecond = 60;

private:
    std::function<void(double)> callback_;
    foundation::TimerRef timer_;
};

}  // namespace ui
