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
// (a few tens of ns, read once per 128 or 10 frames). rdtsc would need a
// calibration step, and a frame count would not be a time budget at all.
BudgetClock& monotonicClock();

// Test binaries only: while set, the monotonic clock answers with `clock`'s
// readings, so every processor that was given no clock of its own (the bridge's,
// the engine's) stops depending on how fast the machine is. nullptr restores the
// real clock. Returns the replacement it displaced (nullptr for the real
// clock). The replacement must outlive every read.
BudgetClock* replaceMonotonicClockForTesting(BudgetClock* clock);

}  // namespace dsp
