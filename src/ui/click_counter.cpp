/*
 * Compares a press with the previous one of its button and with the last button used, so pressing
 * another button in between restarts the count at 1.
 */
#include "ui/click_counter.h"

#include <cmath>

namespace ui {

int ClickCounter::press(Button button, double time, Point at) {
    Slot& s = slots_[button];
    bool continues = lastButton_ == button && s.count > 0 && time - s.time <= interval_ && time >= s.time &&
                     std::abs(at.x - s.at.x) <= distance_ && std::abs(at.y - s.at.y) <= distance_;
    s.count = continues ? s.count + 1 : 1;
    s.time = time;
    s.at = at;
    lastButton_ = button;
    return s.count;
}

}  // namespace ui
