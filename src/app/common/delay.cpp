/*
 * Rounds a delay to bounded whole nanoseconds before queuing the work, so the main queue never
 * receives not-a-number or infinity.
 */
#include "app/common/delay.h"

#include <cmath>
#include <limits>

#include "foundation/dispatch.h"

namespace app {

std::int64_t delayNanoseconds(double seconds) {
    const double ns = seconds * 1e9;
    if (std::isnan(ns)) return 0;
    // 2^63 as a double; anything at or beyond it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // The limits are tested first because casting a double that does not fit is undefined.
    if (ns >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (ns <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ns);
}

void delay(double seconds, std::function<void()> execute) {
    const double wait = static_cast<double>(delayNanoseconds(seconds)) / 1e9;
    foundation::mainQueue().after(wait, std::move(execute));
}

}  // namespace app
