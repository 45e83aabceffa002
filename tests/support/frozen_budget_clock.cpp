// Linked into every test binary that runs the DSP: the processors' time budget
// reads a clock that never moves, so a loaded machine (or a sanitizer build)
// can never make a block stop early and pass part of it dry. Tests of the
// budget itself give their processor a scripted clock of its own.
#include "dsp/budget_clock.h"

namespace {

class FrozenClock final : public dsp::BudgetClock {
public:
    int64_t nowNanoseconds() override { return 0; }
};

FrozenClock gFrozen;

const bool gInstalled = [] {
    dsp::replaceMonotonicClockForTesting(&gFrozen);
    return true;
}();

}  // namespace
