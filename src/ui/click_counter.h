#pragma once

#include <array>

#include "ui/geometry.h"

namespace ui {

// Counts the clicks of a multi-click sequence for each mouse button: a press of the same
// button within the interval and distance of the one before continues the sequence, any
// other press starts a new one. Times are in seconds, from the events themselves.
class ClickCounter {
public:
    enum Button { Left = 0, Right = 1, Other = 2 };
    explicit ClickCounter(double interval = 0.4, double distance = 4) : interval_(interval), distance_(distance) {}
    void setInterval(double seconds) { interval_ = seconds; }
    void setDistance(double points) { distance_ = points; }

    // The click count of this press.
    int press(Button button, double time, Point location);
    // The count of the last press of `button` (what its release carries).
    int current(Button button) const { return slots_[button].count; }

private:
    struct Slot {
        int count = 0;
        double time = 0;
        Point at;
    };
    double interval_, distance_;
    std::array<Slot, 3> slots_{};
    int lastButton_ = -1;
};

}  // namespace ui
