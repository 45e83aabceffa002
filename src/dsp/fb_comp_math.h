#pragma once

// The per-frame logarithms and powers of ten of the signal path. SLEEF's
// FMA-based functions return the same bits in scalar form and at every vector
// width, so the scalar and the vector paths stay bit-identical to each other;
// they are also within 1 ulp and several times cheaper than libm's log10f and
// powf. CPUs without FMA get SLEEF's plain-C functions (only the scalar path
// runs there, so nothing has to agree with them).

#include <atomic>

namespace dsp::detail {

using UnaryFn = float (*)(float);

struct FrameMath {
    std::atomic<UnaryFn> log10;
    std::atomic<UnaryFn> exp10;
};

extern FrameMath gFrameMath;

inline float frameLog10(float x) { return gFrameMath.log10.load(std::memory_order_relaxed)(x); }

inline float frameExp10(float x) { return gFrameMath.exp10.load(std::memory_order_relaxed)(x); }

// True when the CPU has FMA, i.e. the scalar path uses the same functions as
// the vector paths.
bool frameMathUsesFma();

// For tests: true puts libm's log10f and powf(10, x) back in the scalar path
// (the arithmetic before SLEEF) and keeps the vector paths off, so that the
// two can be compared; false restores SLEEF.
void useLibmFrameMath(bool libm);
bool libmFrameMath();

}  // namespace dsp::detail
