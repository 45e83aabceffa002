#include "dsp/fb_comp_math.h"

#include <cmath>

extern "C" {
float Sleef_finz_log10f1_u10purecfma(float);
float Sleef_finz_exp10f1_u10purecfma(float);
float Sleef_cinz_log10f1_u10purec(float);
float Sleef_cinz_exp10f1_u10purec(float);
}

namespace dsp::detail {
namespace {

float libmLog10(float x) { return std::log10(x); }

float libmExp10(float x) { return std::pow(10.0f, x); }

bool cpuHasFma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}

const bool gHasFma = cpuHasFma();

std::atomic<bool> gLibm{false};

UnaryFn sleefLog10() { return gHasFma ? &Sleef_finz_log10f1_u10purecfma : &Sleef_cinz_log10f1_u10purec; }

UnaryFn sleefExp10() { return gHasFma ? &Sleef_finz_exp10f1_u10purecfma : &Sleef_cinz_exp10f1_u10purec; }

}  // namespace

// Chosen at load time, before any audio thread runs.
FrameMath gFrameMath{{sleefLog10()}, {sleefExp10()}};

bool frameMathUsesFma() { return gHasFma; }

void useLibmFrameMath(bool libm)
{
    gLibm.store(libm, std::memory_order_relaxed);
    gFrameMath.log10.store(libm ? &libmLog10 : sleefLog10(), std::memory_order_relaxed);
    gFrameMath.exp10.store(libm ? &libmExp10 : sleefExp10(), std::memory_order_relaxed);
}

bool libmFrameMath() { return gLibm.load(std::memory_order_relaxed); }

}  // namespace dsp::detail
