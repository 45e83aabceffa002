/*
 * Solves cubic Bezier timing curves and hands out the shared named ones. evaluate finds the curve
 * parameter whose x matches the elapsed fraction, then reads y there; each named accessor builds
 * its curve on first call and returns that same object afterwards.
 */
#include "ui/timing_function.h"

#include <algorithm>
#include <cmath>

namespace ui {

#define VELLIQ_TIMING(fn, a, b, c, d)                                                           \
    const TimingFunctionRef& MediaTimingFunction::fn() {                                        \
        static const TimingFunctionRef f = std::make_shared<MediaTimingFunction>(a, b, c, d, #fn); \
        return f;                                                                               \
    }
VELLIQ_TIMING(linear, 0.0, 0.0, 1.0, 1.0)
VELLIQ_TIMING(easeIn, 0.42, 0.0, 1.0, 1.0)
VELLIQ_TIMING(easeOut, 0.0, 0.0, 0.58, 1.0)
VELLIQ_TIMING(easeInEaseOut, 0.42, 0.0, 0.58, 1.0)
VELLIQ_TIMING(defaultFunction, 0.25, 0.1, 0.25, 1.0)
#undef VELLIQ_TIMING

double MediaTimingFunction::evaluate(double x) const {
    x = std::clamp(x, 0.0, 1.0);
    // Bisection only approaches the ends, so 0 and 1 are returned exactly here.
    if (x == 0 || x == 1) return x;
    auto bez = [](double p1, double p2, double t) {
        double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    // Bisection on x(t): monotonic for control x in [0, 1], exact enough and branch-free.
    double lo = 0, hi = 1, t = x;
    for (int i = 0; i < 60; ++i) {
        t = (lo + hi) / 2;
        if (bez(c1x_, c2x_, t) < x) lo = t; else hi = t;
    }
    // For linear the x and y controls are equal, so this gives back x up to rounding.
    return bez(c1y_, c2y_, t);
}

}  // namespace ui
