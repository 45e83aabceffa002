/*
 * Picks the logarithm and power-of-ten functions behind gFrameMath. The CPU is probed once during
 * static initialisation, and the four function pointers are filled from the result;
 * useLibmFrameMath can later swap them all for libm versions and back. The per-lane fallbacks call
 * through the one-value pointers, so they follow whichever set is active.
 */
#include "dsp/fb_comp_math.h"

#include <cmath>

extern "C" {
float Sleef_finz_log10f1_u10purecfma(float);
float Sleef_finz_exp10f1_u10purecfma(float);
float Sleef_cinz_log10f1_u10purec(float);
float Sleef_cinz_exp10f1_u10purec(float);
dsp::detail::Float4 Sleef_finz_log10f4_u10avx2128(dsp::detail::Float4);
dsp::detail::Float4 Sleef_finz_exp10f4_u10avx2128(dsp::detail::Float4);
}

namespace dsp::detail {
namespace {

float libmLog10(float x) { return std::log10(x); }

float libmExp10(float x) { return std::pow(10.0f, x); }

bool cpuHasFma()
{
    // The probe runs during static initialisation, when the data behind __builtin_cpu_supports may
    // not be set up yet.
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}

bool cpuHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Order matters: gHasAvx2 reads gHasFma, and gFrameMath's initialiser below reads both.
const bool gHasFma = cpuHasFma();
const bool gHasAvx2 = gHasFma && cpuHasAvx2();

std::atomic<bool> gLibm{false};

UnaryFn sleefLog10() { return gHasFma ? &Sleef_finz_log10f1_u10purecfma : &Sleef_cinz_log10f1_u10purec; }

UnaryFn sleefExp10() { return gHasFma ? &Sleef_finz_exp10f1_u10purecfma : &Sleef_cinz_exp10f1_u10purec; }

// Through the one-value functions in use, SLEEF's or libm's.
Float4 log10PerLane(Float4 x) { return Float4{frameLog10(x[0]), frameLog10(x[1]), frameLog10(x[2]), frameLog10(x[3])}; }

Float4 exp10PerLane(Float4 x) { return Float4{frameExp10(x[0]), frameExp10(x[1]), frameExp10(x[2]), frameExp10(x[3])}; }

// Without FMA this falls back even if AVX2 is present, so four-lane results keep matching the
// one-value function.
Unary4Fn sleefLog10x4() { return gHasAvx2 ? &Sleef_finz_log10f4_u10avx2128 : &log10PerLane; }

Unary4Fn sleefExp10x4() { return gHasAvx2 ? &Sleef_finz_exp10f4_u10avx2128 : &exp10PerLane; }

}  // namespace

// Chosen at load time, before any audio thread runs.
FrameMath gFrameMath{{sleefLog10()}, {sleefExp10()}, {sleefLog10x4()}, {sleefExp10x4()}};

bool frameMathUsesFma() { return gHasFma; }

void useLibmFrameMath(bool libm)
{
    // Five separate relaxed stores: a thread processing meanwhile could see a mixture, so switch
    // between blocks.
    gLibm.store(libm, std::memory_order_relaxed);
    gFrameMath.log10.store(libm ? &libmLog10 : sleefLog10(), std::memory_order_relaxed);
    gFrameMath.exp10.store(libm ? &libmExp10 : sleefExp10(), std::memory_order_relaxed);
    gFrameMath.log10x4.store(libm ? &log10PerLane : sleefLog10x4(), std::memory_order_relaxed);
    gFrameMath.exp10x4.store(libm ? &exp10PerLane : sleefExp10x4(), std::memory_order_relaxed);
}

bool libmFrameMath() { return gLibm.load(std::memory_order_relaxed); }

}  // namespace dsp::detail
