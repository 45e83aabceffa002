#pragma once

// Signal path shared by the ten-band and the eight-band hearing DSPs: input
// gain, a crossover bank of fifth-order Butterworth pairs whose bands sum to an
// allpass, per-band gain and compressor, the sum, a limiter and the output gain.
// Everything is 32-bit float, so that results do not depend on the optimiser
// (the library is built without -ffast-math); the per-frame logarithms and
// powers come from fb_comp_math.h.

#include "dsp/fb_comp_math.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace dsp::detail {

// Control fields. The table hands out their addresses; the control side writes
// them with single atomic stores while a block may be running, and the audio
// side reads each one once per block (std::atomic_ref on both sides).
template <int NB>
struct FbCompControls {
    float thresh[NB];
    float ratio[NB];
    float attack[NB];
    float release[NB];
    float freq[NB];  // band gain in dB before the scaler
    float outputgain;
    float scaler;
    float inputgain;
    float limThresh;
    float limRatio;
    float limAttack;
    float limRelease;
};

inline float loadControl(float& field)
{
    return std::atomic_ref<float>(field).load(std::memory_order_relaxed);
}

inline void storeControl(float& field, float value)
{
    std::atomic_ref<float>(field).store(value, std::memory_order_relaxed);
}

// One compressor law (band compressors and the limiter alike).
struct Compressor {
    // Block constants.
    float pa = 0, pr = 0, pk = 0;
    float oneMinusPa = 1, oneMinusPr = 1;
    float gainCoef = 0;   // (1 - pk) * (1/R - 1)
    float thresh = 0;
    // Below this envelope the level over threshold is negative by more than
    // 0.1 dB, far beyond the rounding of the logarithm and power, so max(L, 0) is 0
    // without taking the logarithm. +inf for thresholds above float range.
    float envFloor = 0;
    // State.
    float env = 0;
    float gainDb = 0;
    // Same argument, same power: saves the call while the gain rests.
    float lastExp = std::numeric_limits<float>::quiet_NaN();
    float lastPow = 1;

    void setup(float invRate, float twoInvRate, float threshDb, float ratio, float attack, float release)
    {
        pa = attack > 0.0f ? std::exp(-(invRate / attack)) : 0.0f;
        pr = release > 0.0f ? std::exp(-(invRate / release)) : 0.0f;
        pk = attack * 0.5f > 0.0f ? std::exp(-(twoInvRate / attack)) : 0.0f;
        oneMinusPa = 1.0f - pa;
        oneMinusPr = 1.0f - pr;
        gainCoef = (1.0f - pk) * (1.0f / ratio - 1.0f);
        thresh = threshDb;
        envFloor = std::pow(10.0f, 0.05f * threshDb) * 0.98855309f;  // -0.1 dB
    }

    void clear()
    {
        env = 0;
        gainDb = 0;
        lastExp = std::numeric_limits<float>::quiet_NaN();
        lastPow = 1;
    }

    // Advances envelope and gain by one frame; returns the linear gain.
    float gainFor(float v)
    {
        const float a = std::fabs(v);
        if (a < env) {
            env = pr * env + oneMinusPr * a;
        } else {
            env = pa * env + oneMinusPa * a;
        }
        float over;
        if (env < envFloor) {
            over = 0.0f;
        } else {
            over = std::max(20.0f * frameLog10(env) - thresh, 0.0f);
        }
        gainDb = pk * gainDb + over * gainCoef;
        const float e = 0.05f * gainDb;
        if (e != lastExp) {
            lastExp = e;
            lastPow = frameExp10(e);
        }
        return lastPow;
    }

    // gainFor over N frames in order; for four, the logarithms and
    // powers go four at a time. The power is taken for every frame: equal
    // exponents give equal bits, so the cache above changes no value.
    template <int N>
    void gainsFor(const float* v, float* g)
    {
        if constexpr (N != 4) {
            for (int j = 0; j < N; ++j) g[j] = gainFor(v[j]);
        } else {
            Float4 envs;
            bool anyAbove = false;
            for (int j = 0; j < 4; ++j) {
                const float a = std::fabs(v[j]);
                if (a < env) {
                    env = pr * env + oneMinusPr * a;
                } else {
                    env = pa * env + oneMinusPa * a;
                }
                envs[j] = env;
                anyAbove |= !(env < envFloor);
            }
            const Float4 lg = anyAbove ? frameLog10x4(envs) : Float4{};
            Float4 e;
            bool same = true;
            for (int j = 0; j < 4; ++j) {
                const float over = envs[j] < envFloor ? 0.0f : std::max(20.0f * lg[j] - thresh, 0.0f);
                gainDb = pk * gainDb + over * gainCoef;
                e[j] = 0.05f * gainDb;
                same &= e[j] == lastExp;
            }
            if (same) {
                for (int j = 0; j < 4; ++j) g[j] = lastPow;
                return;
            }
            const Float4 p = frameExp10x4(e);
            for (int j = 0; j < 4; ++j) g[j] = p[j];
            lastExp = e[3];
            lastPow = p[3];
        }
    }
};

// Sections of one crossover; coefficients for its warped K.
struct Crossover {
    bool active = false;
    float K = 0, K2 = 0;
    float invOnePlusK = 0, oneMinusK = 0;
    float a1 = 0;                      // 2 (1 - K^2)
    float dA = 0, invDA = 0, eA = 0;   // damping 1.618034 (also the allpass)
    float invDB = 0, eB = 0;           // damping 0.618034
};

struct FirstOrder {
    float x1 = 0, y1 = 0;
};

struct SecondOrder {
    float w1 = 0, w2 = 0;
};

// Each section runs as its own loop over a chunk of frames: the recursion of
// one section then overlaps with its neighbours in the pipeline instead of the
// whole bank forming one long dependency chain per frame. The arithmetic per
// frame is exactly that of frame-by-frame processing. In place is allowed.
template <int N>
inline void lowpass1(const Crossover& c, FirstOrder& s, const float* x, float* y)
{
    float x1 = s.x1, y1 = s.y1;
    for (int j = 0; j < N; ++j) {
        const float xj = x[j];
        y1 = (xj + x1 - c.oneMinusK * y1) * c.invOnePlusK;
        x1 = xj;
        y[j] = y1;
    }
    s.x1 = x1;
    s.y1 = y1;
}

template <int N>
inline void highpass1(const Crossover& c, FirstOrder& s, const float* x, float* y)
{
    float x1 = s.x1, y1 = s.y1;
    for (int j = 0; j < N; ++j) {
        const float xj = x[j];
        y1 = (c.K * (xj - x1) - c.oneMinusK * y1) * c.invOnePlusK;
        x1 = xj;
        y[j] = y1;
    }
    s.x1 = x1;
    s.y1 = y1;
}

template <int N>
inline void lowpass2(float a1, float e, float invD, SecondOrder& s, const float* x, float* y)
{
    float w1 = s.w1, w2 = s.w2;
    for (int j = 0; j < N; ++j) {
        const float w = x[j] - (a1 * w1 + e * w2) * invD;
        y[j] = (w + 2.0f * w1 + w2) * invD;
        w2 = w1;
        w1 = w;
    }
    s.w1 = w1;
    s.w2 = w2;
}

template <int N>
inline void highpass2(float K2, float a1, float e, float invD, SecondOrder& s, const float* x, float* y)
{
    float w1 = s.w1, w2 = s.w2;
    for (int j = 0; j < N; ++j) {
        const float w = x[j] - (a1 * w1 + e * w2) * invD;
        y[j] = K2 * (w - 2.0f * w1 + w2) * invD;
        w2 = w1;
        w1 = w;
    }
    s.w1 = w1;
    s.w2 = w2;
}

struct SmoothedGain {
    float y = 0;
    float step(float target)
    {
        y = 0.999f * y + 0.001f * target;
        return y;
    }
};

template <int NB>
class FbCompCore;

// Vector paths (fb_comp_vector.cpp): the same arithmetic per value, with the
// crossovers as lanes (each one a frame behind the one above it) and the bands
// as lanes after the split. Returns false when the CPU lacks AVX2 and FMA, when
// no crossover is active, or when the scalar path is forced.
bool processVector(FbCompCore<10>& core, const float* in, float* out, int n);
bool processVector(FbCompCore<8>& core, const float* in, float* out, int n);

// Vector levels: 0 scalar, 1 AVX2 with FMA, 2 AVX-512.
constexpr int kScalarLevel = 0;
constexpr int kAvx2Level = 1;
constexpr int kAvx512Level = 2;

// The best level the CPU has.
int cpuVectorLevel();

// Caps the level used (at most what the CPU has); -1, the default, means the
// best the CPU has. For tests and benchmarks that compare the paths.
void setVectorLevel(int level);

template <int NB, int Level>
struct FbCompVector;

// NB bands, NB - 1 crossovers at the angular constants `w` (pi * f).
template <int NB>
class FbCompCore {
    template <int, int>
    friend struct FbCompVector;
public:
    static constexpr int kBands = NB;
    static constexpr int kCrossovers = NB - 1;
    static constexpr int kAllpasses = (NB - 2) * (NB - 1) / 2;
    // Rows of values by band with room for 4-lane groups of bands 2 to 9.
    static constexpr int kApRow = 12;
    static_assert(NB <= 10);

    explicit FbCompCore(const std::array<float, NB - 1>& w, const std::array<double, NB - 1>& hz)
        : w_(w), hz_(hz)
    {
    }

    FbCompControls<NB> controls{};

    // Coefficients from the effective rate min(max(rate, 1), 192000). A
    // crossover at or above Nyquist has no valid warping (tan turns huge or
    // negative and its poles leave the unit circle), so it is left out: its
    // band above stays empty and the chain below passes through, which keeps
    // the bank's sum an allpass.
    void constants(int rate)
    {
        rateEff_ = std::min(192000.0f, std::max(1.0f, float(rate)));
        invRate_ = 1.0f / rateEff_;
        twoInvRate_ = 2.0f / rateEff_;
        for (int k = 0; k < kCrossovers; ++k) {
            Crossover& c = xo_[k];
            c.active = 2.0 * hz_[k] < double(rateEff_);
            const float t = std::tan(w_[k] / rateEff_);
            c.K = 1.0f / t;
            c.K2 = c.K * c.K;
            c.invOnePlusK = 1.0f / (c.K + 1.0f);
            c.oneMinusK = 1.0f - c.K;
            c.a1 = 2.0f * (1.0f - c.K2);
            c.dA = c.K2 + 1.618034f * c.K + 1.0f;
            c.invDA = 1.0f / c.dA;
            c.eA = c.K2 - 1.618034f * c.K + 1.0f;
            const float dB = c.K2 + 0.618034f * c.K + 1.0f;
            c.invDB = 1.0f / dB;
            c.eB = c.K2 - 0.618034f * c.K + 1.0f;
        }
    }

    void clear()
    {
        gi_ = {};
        go_ = {};
        q_ = {};
        for (auto& g : bandGain_) g = {};
        for (auto& c : comp_) c.clear();
        limiter_.clear();
        for (auto& s : lp1_) s = {};
        for (auto& s : hp1_) s = {};
        for (auto& s : lp2a_) s = {};
        for (auto& s : lp2b_) s = {};
        for (auto& s : hp2a_) s = {};
        for (auto& s : hp2b_) s = {};
        for (auto& row : apW1_) for (auto& v : row) v = 0;
        for (auto& row : apW2_) for (auto& v : row) v = 0;
        for (auto& v : lastBandExp_) v = std::numeric_limits<float>::quiet_NaN();
    }

    // Reads every control once and derives the block's constants.
    void beginBlock()
    {
        auto& p = controls;
        targetGi_ = std::pow(10.0f, 0.05f * loadControl(p.inputgain));
        targetGo_ = std::pow(10.0f, 0.05f * loadControl(p.outputgain));
        targetQ_ = loadControl(p.scaler);
        for (int b = 0; b < NB; ++b) {
            bandExp_[b] = 0.05f * loadControl(p.freq[b]);
            comp_[b].setup(invRate_, twoInvRate_, loadControl(p.thresh[b]), loadControl(p.ratio[b]),
                           loadControl(p.attack[b]), loadControl(p.release[b]));
        }
        limiter_.setup(invRate_, twoInvRate_, loadControl(p.limThresh), loadControl(p.limRatio),
                       loadControl(p.limAttack), loadControl(p.limRelease));
    }

    // n frames (any count): the vector path when the CPU has it, else in
    // chunks of 4.
    void process(const float* in, float* out, int n)
    {
        if (n <= 0 || processVector(*this, in, out, n)) return;
        int i = 0;
        for (; i + 4 <= n; i += 4) processChunk<4>(in + i, out + i);
        for (; i < n; ++i) processChunk<1>(in + i, out + i);
    }

    template <int N>
    void processChunk(const float* in, float* out)
    {
        float gi[N], go[N], q[N];
        for (int j = 0; j < N; ++j) gi[j] = gi_.step(targetGi_);
        for (int j = 0; j < N; ++j) go[j] = go_.step(targetGo_);
        for (int j = 0; j < N; ++j) q[j] = q_.step(targetQ_);
        float bg[NB][N];
        for (int b = 0; b < NB; ++b) {
            for (int j = 0; j < N; ++j) {
                const float e = bandExp_[b] * q[j];
                if (e != lastBandExp_[b]) {
                    lastBandExp_[b] = e;
                    lastBandPow_[b] = frameExp10(e);
                }
                bg[b][j] = bandGain_[b].step(lastBandPow_[b]);
            }
        }

        // Crossover bank, top crossover first; each low-pass feeds the next.
        float band[NB][N];
        float r[N];
        for (int j = 0; j < N; ++j) r[j] = in[j] * gi[j];
        for (int k = kCrossovers - 1; k >= 0; --k) {
            const Crossover& c = xo_[k];
            float* h = band[k + 1];
            if (!c.active) {
                for (int j = 0; j < N; ++j) h[j] = 0.0f;
                continue;
            }
            highpass1<N>(c, hp1_[k], r, h);
            highpass2<N>(c.K2, c.a1, c.eA, c.invDA, hp2a_[k], h, h);
            highpass2<N>(c.K2, c.a1, c.eB, c.invDB, hp2b_[k], h, h);
            lowpass1<N>(c, lp1_[k], r, r);
            lowpass2<N>(c.a1, c.eA, c.invDA, lp2a_[k], r, r);
            lowpass2<N>(c.a1, c.eB, c.invDB, lp2b_[k], r, r);
        }
        for (int j = 0; j < N; ++j) band[0][j] = r[j];

        // Delay equalisation: band b passes the allpasses of crossovers 0..b-2,
        // lowest first. Taken crossover by crossover, the bands above it are
        // independent lanes with the same coefficients: four at a time in
        // 4-lane vectors (baseline SSE), which changes no lane's arithmetic.
        alignas(16) float bt[N][kApRow]{};
        for (int b = 0; b < NB; ++b)
            for (int j = 0; j < N; ++j) bt[j][b] = band[b][j];
        [&]<int... K>(std::integer_sequence<int, K...>) { (allpassStage<K, N>(bt), ...); }(
            std::make_integer_sequence<int, NB - 2>{});
        for (int b = 2; b < NB; ++b)
            for (int j = 0; j < N; ++j) band[b][j] = bt[j][b];

        float sum[N];
        for (int b = 0; b < NB; ++b) {
            float v[N], g[N];
            for (int j = 0; j < N; ++j) v[j] = band[b][j] * bg[b][j];
            comp_[b].template gainsFor<N>(v, g);
            for (int j = 0; j < N; ++j) {
                const float y = v[j] * g[j];
                sum[j] = b == 0 ? y : sum[j] + y;
            }
        }
        float gl[N];
        limiter_.template gainsFor<N>(sum, gl);
        for (int j = 0; j < N; ++j) out[j] = gl[j] * (sum[j] * go[j]);
    }

    // For tests: how many crossovers lie below Nyquist at the current rate.
    int activeCrossovers() const
    {
        int n = 0;
        for (const auto& c : xo_) n += c.active ? 1 : 0;
        return n;
    }

    Compressor& bandCompressor(int b) { return comp_[b]; }

private:
    // Allpass K over bands K + 2 and up of N frames' rows: bands 2 to 5 (while
    // K + 2 <= 5) and 6 to 9 as two groups of four lanes. Lanes of the bands
    // below K + 2 pass through; their state entries are computed and never
    // read.
    template <int K, int N>
    void allpassStage(float (*bt)[kApRow])
    {
        const Crossover& c = xo_[K];
        if (!c.active) return;
        const Float4 a1 = Float4{} + c.a1, eA = Float4{} + c.eA, dA = Float4{} + c.dA, invDA = Float4{} + c.invDA;
        if constexpr (K + 2 <= 5) allpassGroup<K, 2, N>(bt, a1, eA, dA, invDA);
        allpassGroup<K, 6, N>(bt, a1, eA, dA, invDA);
    }

    template <int K, int B0, int N>
    void allpassGroup(float (*bt)[kApRow], Float4 a1, Float4 eA, Float4 dA, Float4 invDA)
    {
        Float4 w1, w2;
        std::memcpy(&w1, &apW1_[K][B0], sizeof w1);
        std::memcpy(&w2, &apW2_[K][B0], sizeof w2);
        for (int j = 0; j < N; ++j) {
            Float4 u;
            std::memcpy(&u, &bt[j][B0], sizeof u);
            const Float4 w = u - (a1 * w1 + eA * w2) * invDA;
            Float4 y = (eA * w + a1 * w1 + dA * w2) * invDA;
            w2 = w1;
            w1 = w;
            constexpr int kFirst = K + 2 - B0;  // first lane the allpass changes
            if constexpr (kFirst > 0) {
                typedef int32_t Int4 __attribute__((vector_size(16)));
                const Int4 lane = {0, 1, 2, 3};
                y = __builtin_shuffle(u, y, lane >= kFirst ? lane + 4 : lane);
            }
            std::memcpy(&bt[j][B0], &y, sizeof y);
        }
        std::memcpy(&apW1_[K][B0], &w1, sizeof w1);
        std::memcpy(&apW2_[K][B0], &w2, sizeof w2);
    }

    std::array<float, NB - 1> w_;
    std::array<double, NB - 1> hz_;
    float rateEff_ = 1, invRate_ = 1, twoInvRate_ = 2;
    Crossover xo_[NB - 1];

    float targetGi_ = 0, targetGo_ = 0, targetQ_ = 0;
    float bandExp_[NB]{};
    float lastBandExp_[NB]{};
    float lastBandPow_[NB]{};

    SmoothedGain gi_, go_, q_;
    SmoothedGain bandGain_[NB];
    Compressor comp_[NB];
    Compressor limiter_;
    FirstOrder lp1_[NB - 1], hp1_[NB - 1];
    SecondOrder lp2a_[NB - 1], lp2b_[NB - 1], hp2a_[NB - 1], hp2b_[NB - 1];
    // Allpass state per crossover k, indexed by band (bands k+2 and up).
    alignas(16) float apW1_[NB - 2][kApRow]{};
    alignas(16) float apW2_[NB - 2][kApRow]{};
};

}  // namespace dsp::detail
