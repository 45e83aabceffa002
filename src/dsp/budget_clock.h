#pragma once

#include <cstdint>

namespace dsp {

// Clock behind the processors' time budget, in nanoseconds. Replaceable so that
// tests can script the elapsed time instead of burning it.
class BudgetClock {
public:
    virtual ~BudgetClock() = default;
    virtual int64_t nowNanoseconds() = 0;
};

// CLOCK_MONOTONIC via clock_gettime: on Linux the vDSO serves it from a shared
// page without entering the kernel, so it is safe and cheap on the audio thread
// (a few tens of ns, read once per 4 or 10 frames). rdtsc would need a
// calibration step, and a frame count would not be a time budget at all.
BudgetClock& monotonicClock();

}  // namespace dsp
