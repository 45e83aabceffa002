// Vector paths of the filter-bank compressor. Every value goes through the same
// IEEE single-precision operations in the same order as in the scalar path
// (add, mul, compare and select are exact per lane, contraction is off), and
// the logarithms and powers are SLEEF's FMA functions, which give the scalar
// path's bits at every width; so the output bits are those of the scalar path.
//
// Crossover bank: lane k is crossover k. The chain from the top crossover down
// is skewed by two steps per crossover, so that at step t lane k works on frame
// t - 2 (m - 1 - k) (the last low-pass section on the frame before) and takes
// its input from lane k + 1's low-pass output of the step before. A call starts
// and ends with steps in which only some lanes hold a frame of the call; there
// the others keep their state. On AVX2 a ninth crossover runs alone ahead of
// the eight lanes. After the split, lane b is band b (gains, compressors); the
// delay equalisation's allpasses are skewed the same way, one step apart.
//
// The kernel (fb_comp_kernel.inc) is compiled twice, for AVX-512 and for AVX2
// with FMA (there each 16-lane vector is a pair of 8-lane ones), and the best
// the CPU has is chosen at run time.
#include "dsp/fb_comp_core.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace dsp::detail {
namespace {

typedef float V __attribute__((vector_size(64)));
typedef int32_t M __attribute__((vector_size(64)));
typedef float V8 __attribute__((vector_size(32)));
typedef int32_t M8 __attribute__((vector_size(32)));

constexpr int kLanes = 16;
constexpr int kSub = 64;  // frames per batch (stack buffers of 4 KB each)

std::atomic<int> gForcedLevel{-1};

// Probed at load time, so that the audio thread never meets a guarded static.
// Both vector paths need FMA: SLEEF's functions that agree with the scalar
// path use it.
int probeCpuLevel()
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("fma")) return kScalarLevel;
#ifdef VELLIQ_DSP_EMULATE_AVX512
    if (__builtin_cpu_supports("avx2")) return kAvx512Level;
#endif
    if (__builtin_cpu_supports("avx512f")) return kAvx512Level;
    if (__builtin_cpu_supports("avx2")) return kAvx2Level;
    return kScalarLevel;
}

const int gCpuLevel = probeCpuLevel();

}  // namespace

#define VEC_INLINE inline __attribute__((always_inline))
#define VEC_INLINE_LAMBDA __attribute__((always_inline))

#ifdef VELLIQ_DSP_EMULATE_AVX512
// Test builds only: the AVX-512 kernel built for AVX2, so that its lane logic
// runs (slowly) under the golden tests on CPUs without AVX-512. Its 16-lane
// math calls go to the 8-lane functions in halves, which give the same bits
// per lane.
#pragma GCC push_options
#pragma GCC target("avx2,fma")

extern "C" V8 Sleef_finz_log10f8_u10avx2(V8);
extern "C" V8 Sleef_finz_exp10f8_u10avx2(V8);

namespace {

template <V8 (*F)(V8)>
V inHalves(V x)
{
    V8 lo, hi;
    __builtin_memcpy(&lo, &x, sizeof lo);
    __builtin_memcpy(&hi, reinterpret_cast<const char*>(&x) + sizeof lo, sizeof hi);
    lo = F(lo);
    hi = F(hi);
    V r;
    __builtin_memcpy(&r, &lo, sizeof lo);
    __builtin_memcpy(reinterpret_cast<char*>(&r) + sizeof lo, &hi, sizeof hi);
    return r;
}

V Sleef_finz_log10f16_u10avx512f(V x) { return inHalves<&Sleef_finz_log10f8_u10avx2>(x); }
V Sleef_finz_exp10f16_u10avx512f(V x) { return inHalves<&Sleef_finz_exp10f8_u10avx2>(x); }

}  // namespace
#else
#pragma GCC push_options
#pragma GCC target("avx512f,fma")

extern "C" V Sleef_finz_log10f16_u10avx512f(V);
extern "C" V Sleef_finz_exp10f16_u10avx512f(V);
#endif

#define FB_LEVEL 2  // kAvx512Level
#define FB_NS avx512
#include "dsp/fb_comp_kernel.inc"
#undef FB_NS
#undef FB_LEVEL

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fma")

extern "C" V8 Sleef_finz_log10f8_u10avx2(V8);
extern "C" V8 Sleef_finz_exp10f8_u10avx2(V8);

#define FB_LEVEL 1  // kAvx2Level
#define FB_NS avx2
#include "dsp/fb_comp_kernel.inc"
#undef FB_NS
#undef FB_LEVEL

#pragma GCC pop_options

static_assert(kAvx512Level == 2 && kAvx2Level == 1, "FB_LEVEL above spells the levels out for the preprocessor");

// Probed again: callers may run before this file's statics are initialised.
int cpuVectorLevel() { return probeCpuLevel(); }

void setVectorLevel(int level) { gForcedLevel.store(level, std::memory_order_relaxed); }

namespace {

template <int NB>
bool runVector(FbCompCore<NB>& c, const float* in, float* out, int n)
{
    if (libmFrameMath()) return false;
    const int forced = gForcedLevel.load(std::memory_order_relaxed);
    const int level = forced < 0 || forced > gCpuLevel ? gCpuLevel : forced;
    if (level == kScalarLevel || c.activeCrossovers() == 0) return false;
    if (level == kAvx512Level) {
        FbCompVector<NB, kAvx512Level>::run(c, in, out, n);
    } else {
        FbCompVector<NB, kAvx2Level>::run(c, in, out, n);
    }
    return true;
}

}  // namespace

bool processVector(FbCompCore<10>& core, const float* in, float* out, int n) { return runVector(core, in, out, n); }

bool processVector(FbCompCore<8>& core, const float* in, float* out, int n) { return runVector(core, in, out, n); }

}  // namespace dsp::detail
