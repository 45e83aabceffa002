// Vector path of the filter-bank compressor. Every value goes through the same
// IEEE single-precision operations in the same order as in the scalar path
// (add, mul, compare and select are exact per lane, contraction is off), so the
// output bits are those of the scalar path; libm is called per lane as before.
//
// Crossover bank: lane k is crossover k. The chain from the top crossover down
// is skewed by one frame per crossover, so that at step t lane k works on frame
// t - (m - 1 - k) and takes its input from lane k + 1's low-pass output of the
// step before. A run starts and ends with m - 1 steps in which only some lanes
// hold a frame of the run; there the others keep their state.
// After the split, lane b is band b (delay equalisation, gains, compressors).
#include "dsp/fb_comp_core.h"

#include <atomic>
#include <cstdint>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace dsp::detail {
namespace {

typedef float V __attribute__((vector_size(64)));
typedef int32_t M __attribute__((vector_size(64)));

constexpr int kLanes = 16;
constexpr int kSub = 64;  // frames per sub-run (stack buffers of 4 KB each)

std::atomic<int> gForcedLevel{-1};

// Probed at load time, so that the audio thread never meets a guarded static.
int probeCpuLevel()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") ? 2 : 0;
}

const int gCpuLevel = probeCpuLevel();

int cpuLevel() { return gCpuLevel; }

#define VEC_INLINE inline __attribute__((always_inline))

VEC_INLINE V splat(float x) { return V{} + x; }

VEC_INLINE V select(M m, V a, V b) { return m ? a : b; }

VEC_INLINE V load(const float* p) { return *reinterpret_cast<const V*>(p); }

VEC_INLINE void store(float* p, V v) { *reinterpret_cast<V*>(p) = v; }

VEC_INLINE bool sameBits(float a, float b)
{
    uint32_t x, y;
    __builtin_memcpy(&x, &a, 4);
    __builtin_memcpy(&y, &b, 4);
    return x == y;
}

VEC_INLINE V absv(V v) { return (V)((M)v & 0x7fffffff); }

// Lanes [lo, hi) set.
VEC_INLINE M lanes(int lo, int hi)
{
    M m;
    for (int l = 0; l < kLanes; ++l) m[l] = l >= lo && l < hi ? -1 : 0;
    return m;
}

}  // namespace

void setVectorLevel(int level) { gForcedLevel.store(level, std::memory_order_relaxed); }

template <int NB>
struct FbCompVector {
    using Core = FbCompCore<NB>;

    struct Xo {
        // Coefficients (zero in lanes without an active crossover).
        V K, omk, iopk, K2, a1, eA, invDA, eB, invDB;
        // Section state.
        V hx1, hy1, h2aw1, h2aw2, h2bw1, h2bw2, lx1, ly1, l2aw1, l2aw2, l2bw1, l2bw2;
    };

    // One step of the skewed bank: input r, high-pass outputs hp, low-pass lp.
    template <bool Ramp>
    static VEC_INLINE void step(Xo& s, V r, M valid, V& hp, V& lp)
    {
        const V two = splat(2.0f);
        // HP5
        const V hy = (s.K * (r - s.hx1) - s.omk * s.hy1) * s.iopk;
        const V wa = hy - (s.a1 * s.h2aw1 + s.eA * s.h2aw2) * s.invDA;
        const V ha = s.K2 * (wa - two * s.h2aw1 + s.h2aw2) * s.invDA;
        const V wb = ha - (s.a1 * s.h2bw1 + s.eB * s.h2bw2) * s.invDB;
        hp = s.K2 * (wb - two * s.h2bw1 + s.h2bw2) * s.invDB;
        // LP5
        const V ly = (r + s.lx1 - s.omk * s.ly1) * s.iopk;
        const V la = ly - (s.a1 * s.l2aw1 + s.eA * s.l2aw2) * s.invDA;
        const V lo = (la + two * s.l2aw1 + s.l2aw2) * s.invDA;
        const V lb = lo - (s.a1 * s.l2bw1 + s.eB * s.l2bw2) * s.invDB;
        lp = (lb + two * s.l2bw1 + s.l2bw2) * s.invDB;
        if constexpr (Ramp) {
            s.hx1 = select(valid, r, s.hx1);
            s.hy1 = select(valid, hy, s.hy1);
            s.h2aw2 = select(valid, s.h2aw1, s.h2aw2);
            s.h2aw1 = select(valid, wa, s.h2aw1);
            s.h2bw2 = select(valid, s.h2bw1, s.h2bw2);
            s.h2bw1 = select(valid, wb, s.h2bw1);
            s.lx1 = select(valid, r, s.lx1);
            s.ly1 = select(valid, ly, s.ly1);
            s.l2aw2 = select(valid, s.l2aw1, s.l2aw2);
            s.l2aw1 = select(valid, la, s.l2aw1);
            s.l2bw2 = select(valid, s.l2bw1, s.l2bw2);
            s.l2bw1 = select(valid, lb, s.l2bw1);
        } else {
            s.hx1 = r;
            s.hy1 = hy;
            s.h2aw2 = s.h2aw1;
            s.h2aw1 = wa;
            s.h2bw2 = s.h2bw1;
            s.h2bw1 = wb;
            s.lx1 = r;
            s.ly1 = ly;
            s.l2aw2 = s.l2aw1;
            s.l2aw1 = la;
            s.l2bw2 = s.l2bw1;
            s.l2bw1 = lb;
        }
    }

    static VEC_INLINE void kernel(Core& c, const float* in, float* out, int n)
    {
        int m = 0;
        while (m < NB - 1 && c.xo_[m].active) ++m;
        constexpr int kAp = NB - 2;
        const int ap = m < kAp ? m : kAp;

        const M top = lanes(m - 1, m);
        const M bandLanes = lanes(0, m + 1);
        M laneK[kLanes];
        for (int k = 0; k < kLanes; ++k) laneK[k] = lanes(k, k + 1);
        M upIdx;  // lane 0 from the first vector, lane l from lane l - 1 of the second
        for (int l = 0; l < kLanes; ++l) upIdx[l] = l == 0 ? 0 : kLanes + l - 1;
        M shiftIdx;
        for (int l = 0; l < kLanes; ++l) shiftIdx[l] = l + 1 < kLanes ? l + 1 : l;

        Xo s{};
        for (int k = 0; k < m; ++k) {
            const Crossover& x = c.xo_[k];
            s.K[k] = x.K;
            s.omk[k] = x.oneMinusK;
            s.iopk[k] = x.invOnePlusK;
            s.K2[k] = x.K2;
            s.a1[k] = x.a1;
            s.eA[k] = x.eA;
            s.invDA[k] = x.invDA;
            s.eB[k] = x.eB;
            s.invDB[k] = x.invDB;
            s.hx1[k] = c.hp1_[k].x1;
            s.hy1[k] = c.hp1_[k].y1;
            s.h2aw1[k] = c.hp2a_[k].w1;
            s.h2aw2[k] = c.hp2a_[k].w2;
            s.h2bw1[k] = c.hp2b_[k].w1;
            s.h2bw2[k] = c.hp2b_[k].w2;
            s.lx1[k] = c.lp1_[k].x1;
            s.ly1[k] = c.lp1_[k].y1;
            s.l2aw1[k] = c.lp2a_[k].w1;
            s.l2aw2[k] = c.lp2a_[k].w2;
            s.l2bw1[k] = c.lp2b_[k].w1;
            s.l2bw2[k] = c.lp2b_[k].w2;
        }

        // Allpass state per crossover, lanes by band.
        V apW1[kAp], apW2[kAp];
        M apLanes[kAp];
        V apA1[kAp], apEA[kAp], apDA[kAp], apInvDA[kAp];
        for (int k = 0; k < kAp; ++k) {
            apA1[k] = splat(c.xo_[k].a1);
            apEA[k] = splat(c.xo_[k].eA);
            apDA[k] = splat(c.xo_[k].dA);
            apInvDA[k] = splat(c.xo_[k].invDA);
            apW1[k] = V{};
            apW2[k] = V{};
            for (int b = k + 2; b < NB; ++b) {
                apW1[k][b] = c.apW1_[k][b];
                apW2[k][b] = c.apW2_[k][b];
            }
            apLanes[k] = lanes(k + 2, kLanes);
        }

        // Band gains and compressors, lanes by band.
        V bandExp{}, bg{};
        V pa{}, pr{}, pk{}, oma{}, omr{}, gcoef{}, thresh{}, envFloor{}, env{}, gdb{};
        alignas(64) float lastBandExp[kLanes] = {}, lastBandPow[kLanes] = {}, lastExp[kLanes] = {},
                          lastPow[kLanes] = {};
        alignas(64) float eArr[kLanes] = {}, floorArr[kLanes] = {};
        for (int b = 0; b < NB; ++b) {
            bandExp[b] = c.bandExp_[b];
            lastBandExp[b] = c.lastBandExp_[b];
            lastBandPow[b] = c.lastBandPow_[b];
            bg[b] = c.bandGain_[b].y;
            const Compressor& k = c.comp_[b];
            pa[b] = k.pa;
            pr[b] = k.pr;
            pk[b] = k.pk;
            oma[b] = k.oneMinusPa;
            omr[b] = k.oneMinusPr;
            gcoef[b] = k.gainCoef;
            thresh[b] = k.thresh;
            envFloor[b] = k.envFloor;
            floorArr[b] = k.envFloor;
            env[b] = k.env;
            gdb[b] = k.gainDb;
            lastExp[b] = k.lastExp;
            lastPow[b] = k.lastPow;
        }

        float gi = c.gi_.y, go = c.go_.y, q = c.q_.y;
        V bandPow = load(lastBandPow);
        const float tGi = c.targetGi_, tGo = c.targetGo_, tQ = c.targetQ_;

        alignas(64) float ring[kLanes][kLanes] = {};
        // Per frame of a sub-run, lanes by band: each stage below is its own
        // loop, so that the libm calls run back to back and no vector waits
        // on lanes just written one by one.
        alignas(64) float vb[kSub][kLanes], envb[kSub][kLanes], lgb[kSub][kLanes], geb[kSub][kLanes],
            pwb[kSub][kLanes];
        float goBuf[kSub], sums[kSub];

        for (int s0 = 0; s0 < n; s0 += kSub) {
            const int ns = n - s0 < kSub ? n - s0 : kSub;
            const float* inS = in + s0;

            // Crossover bank, delay equalisation, smoothers and band gains.
            V rin{};
            const int steps = ns + m - 1;
            for (int t = 0; t < steps; ++t) {
                float xt = 0.0f;
                if (t < ns) {
                    gi = 0.999f * gi + 0.001f * tGi;
                    xt = inS[t] * gi;
                }
                const V r = select(top, splat(xt), rin);
                V hp, lp;
                if (t >= m - 1 && t < ns) {
                    step<false>(s, r, M{}, hp, lp);
                } else {
                    const int lo = m - 1 - t;      // lanes below have no frame yet
                    const int hi = ns + m - 1 - t;  // lanes from here on are done
                    step<true>(s, r, lanes(lo, hi), hp, lp);
                }
                rin = __builtin_shuffle(lp, shiftIdx);
                store(ring[t & (kLanes - 1)], hp);

                const int f = t - (m - 1);
                if (f < 0) continue;

                // Bands of frame f: lane k of the high-pass row k steps back
                // is band k + 1, band 0 is this step's low-pass lane 0. Whole
                // rows are selected (no lane-by-lane stores to wait for).
                V diag = load(ring[t & (kLanes - 1)]);
                for (int k = 1; k < m; ++k) diag = select(laneK[k], load(ring[(t - k) & (kLanes - 1)]), diag);
                V u = __builtin_shuffle(lp, diag, upIdx);
                u = select(bandLanes, u, V{});

                for (int k = 0; k < ap; ++k) {
                    const V w = u - (apA1[k] * apW1[k] + apEA[k] * apW2[k]) * apInvDA[k];
                    const V y = (apEA[k] * w + apA1[k] * apW1[k] + apDA[k] * apW2[k]) * apInvDA[k];
                    apW2[k] = apW1[k];
                    apW1[k] = w;
                    u = select(apLanes[k], y, u);
                }

                go = 0.999f * go + 0.001f * tGo;
                goBuf[f] = go;
                const float qBefore = q;
                q = 0.999f * q + 0.001f * tQ;
                // After a frame of this run has been through the check, the
                // same bits of q give exponents equal to the ones kept.
                if ((s0 == 0 && f == 0) || !sameBits(q, qBefore)) {
                    store(eArr, bandExp * q);
                    for (int b = 0; b < NB; ++b) {
                        if (eArr[b] != lastBandExp[b]) {
                            lastBandExp[b] = eArr[b];
                            lastBandPow[b] = std::pow(10.0f, eArr[b]);
                        }
                    }
                    bandPow = load(lastBandPow);
                }
                bg = splat(0.999f) * bg + splat(0.001f) * bandPow;
                store(vb[f], u * bg);
            }

            // Band envelopes.
            for (int f = 0; f < ns; ++f) {
                const V a = absv(load(vb[f]));
                env = select(a < env, pr * env + omr * a, pa * env + oma * a);
                store(envb[f], env);
            }
            // Levels: the logarithm only where it can matter.
            for (int f = 0; f < ns; ++f) {
                for (int b = 0; b < NB; ++b) {
                    const float e = envb[f][b];
                    lgb[f][b] = e < floorArr[b] ? 0.0f : std::log10(e);
                }
            }
            // Gains in dB.
            for (int f = 0; f < ns; ++f) {
                const V ev = load(envb[f]);
                const V raw = splat(20.0f) * load(lgb[f]) - thresh;
                const V over = select(ev < envFloor, V{}, select(raw < V{}, V{}, raw));
                gdb = pk * gdb + over * gcoef;
                store(geb[f], splat(0.05f) * gdb);
            }
            // Linear gains, reusing the last power for the same exponent.
            for (int f = 0; f < ns; ++f) {
                for (int b = 0; b < NB; ++b) {
                    const float e = geb[f][b];
                    if (e != lastExp[b]) {
                        lastExp[b] = e;
                        lastPow[b] = std::pow(10.0f, e);
                    }
                    pwb[f][b] = lastPow[b];
                }
            }
            // Sum in band order, limiter, output gain.
            for (int f = 0; f < ns; ++f) {
                store(vb[f], load(vb[f]) * load(pwb[f]));
                float sum = vb[f][0];
                for (int b = 1; b < NB; ++b) sum += vb[f][b];
                sums[f] = sum;
            }
            for (int f = 0; f < ns; ++f) {
                const float gl = c.limiter_.gainFor(sums[f]);
                out[s0 + f] = gl * (sums[f] * goBuf[f]);
            }
        }

        for (int k = 0; k < m; ++k) {
            c.hp1_[k].x1 = s.hx1[k];
            c.hp1_[k].y1 = s.hy1[k];
            c.hp2a_[k].w1 = s.h2aw1[k];
            c.hp2a_[k].w2 = s.h2aw2[k];
            c.hp2b_[k].w1 = s.h2bw1[k];
            c.hp2b_[k].w2 = s.h2bw2[k];
            c.lp1_[k].x1 = s.lx1[k];
            c.lp1_[k].y1 = s.ly1[k];
            c.lp2a_[k].w1 = s.l2aw1[k];
            c.lp2a_[k].w2 = s.l2aw2[k];
            c.lp2b_[k].w1 = s.l2bw1[k];
            c.lp2b_[k].w2 = s.l2bw2[k];
        }
        for (int k = 0; k < ap; ++k) {
            for (int b = k + 2; b < NB; ++b) {
                c.apW1_[k][b] = apW1[k][b];
                c.apW2_[k][b] = apW2[k][b];
            }
        }
        for (int b = 0; b < NB; ++b) {
            c.lastBandExp_[b] = lastBandExp[b];
            c.lastBandPow_[b] = lastBandPow[b];
            c.bandGain_[b].y = bg[b];
            Compressor& k = c.comp_[b];
            k.env = env[b];
            k.gainDb = gdb[b];
            k.lastExp = lastExp[b];
            k.lastPow = lastPow[b];
        }
        c.gi_.y = gi;
        c.go_.y = go;
        c.q_.y = q;
    }

    __attribute__((target("avx512f"))) static void runAvx512(Core& c, const float* in, float* out, int n)
    {
        kernel(c, in, out, n);
    }

    static bool run(Core& c, const float* in, float* out, int n)
    {
        if (!c.xo_[0].active) return false;
        const int forced = gForcedLevel.load(std::memory_order_relaxed);
        const int level = forced < 0 ? cpuLevel() : (forced < cpuLevel() ? forced : cpuLevel());
        // 16-lane vectors split into AVX2 halves came out slower than the
        // scalar path, so below AVX-512 the scalar path runs.
        if (level < 2) return false;
        runAvx512(c, in, out, n);
        return true;
    }
};

bool processVector(FbCompCore<10>& core, const float* in, float* out, int n)
{
    return FbCompVector<10>::run(core, in, out, n);
}

bool processVector(FbCompCore<8>& core, const float* in, float* out, int n)
{
    return FbCompVector<8>::run(core, in, out, n);
}

}  // namespace dsp::detail
