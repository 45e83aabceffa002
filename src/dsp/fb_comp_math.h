#pragma once

// The per-frame logarithms and powers of ten of the signal path. SLEEF's
// FMA-based functions return the same bits in scalar form and at every vector
// width, so the scalar and the vector paths stay bit-identical to each other;
// they are also within 1 ulp and several times cheaper than libm's log10f and
// powf. CPUs without FMA get SLEEF's plain-C functions (only the scalar path
// runs there, so nothing has to agree with them).

#include <atomic>

namespace dsp::detail {

// Four values at once, for the scalar path's chunks of four frames: SLEEF's
// 4-lane SSE-register functions where the CPU has AVX2 and FMA, else the
// one-value function per lane (the same bits either way).
typedef float Float4 __attribute__((vector_size(16)));

using UnaryFn = float (*)(float);
using Unary4Fn = Float4 (*)(Float4);

struct FrameMath {
    std::atomic<UnaryFn> log10;
    std::atomic<UnaryFn> exp10;
    std::atomic<Unary4Fn> log10x4;
    std::atomic<Unary4Fn> exp10x4;
};

extern FrameMath gFrameMath;

inline float frameLog10(float x) { return gFrameMath.log10.load(std::memory_order_relaxed)(x); }

inline float frameExp10(float x) { return gFrameMath.exp10.load(std::memory_order_relaxed)(x); }

inline Float4 frameLog10x4(Float4 x) { return gFrameMath.log10x4.load(std::memory_order_relaxed)(x); }

inline Float4 frameExp10x4(Float4 x) { return gFrameMath.exp10x4.load(std::memory_order_relaxed)(x); }

// True when the CPU has FMA, i.e. the scalar path uses the same functions as
// the vector paths.
bool frameMathUsesFma();

// For tests: true puts libm's log10f and powf(10, x) back in the scalar path
// (the arithmetic before SLEEF) and keeps the vector paths off, so that the
// two can be compared; false restores SLEEF.
void useLibmFrameMath(bool libm);
bool libmFrameMath();

}  // namespace dsp::detail
