#include "app/audio/polyphase_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace app {

namespace {

typedef float V8 __attribute__((vector_size(32)));
typedef float V4 __attribute__((vector_size(16)));
typedef float V2 __attribute__((vector_size(8)));

// Internal and always inlined: no call ever passes the vector, so its ABI does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
__attribute__((always_inline)) inline V8 load(const float* p) {
    V8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Room for a few calls' input: what the outputs no longer read is moved out only
// when the next input would not fit.
constexpr std::uint32_t kHold = 2 * PolyphaseResampler::kMaxInput + 2 * PolyphaseResampler::kTaps;

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// The outputs the held input allows, from `position` on: inlined into one build for
// AVX2 with FMA and one for baseline x86-64, picked once per resampler (no load-time
// resolver, which sanitizer builds cannot run). The file is built with contraction, so
// the AVX2 build fuses each multiply and add (one rounding where the baseline rounds
// twice); the two agree to within a few parts in 10^7. `table` holds per phase its taps
// and their steps to the next phase's, side by side.
__attribute__((always_inline)) inline std::uint32_t produce(const float* table, const float* __restrict l,
                                                           const float* __restrict r, std::uint32_t filled,
                                                           double& position, float* outLeft, float* outRight,
                                                           std::uint32_t outFrames, double rate) {
    constexpr int kTaps = PolyphaseResampler::kTaps, kPhases = PolyphaseResampler::kPhases;
    // Output at position p (in held frames) reads taps [floor(p), floor(p) + kTaps).
    std::uint32_t made = 0;
    double at = position;
    while (made < outFrames) {
        double base = std::floor(at);
        auto first = std::uint32_t(base);
        if (first + kTaps > filled) break;
        double phase = (at - base) * kPhases;
        int k = std::min(int(phase), kPhases - 1);
        float a = float(phase - k);
        const float* __restrict h = table + std::size_t(k) * 2 * kTaps;
        const float* __restrict d = h + kTaps;
        const float* __restrict xl = l + first;
        const float* __restrict xr = r + first;
        // Eight-lane running sums, two sets per channel so the adds do not wait on
        // each other (four-lane halves where the CPU has no wider vectors).
        V8 l0{}, l1{}, r0{}, r1{};
        const V8 av = {a, a, a, a, a, a, a, a};
        for (int j = 0; j < kTaps; j += 16) {
            V8 c0 = av * load(d + j) + load(h + j);
            V8 c1 = av * load(d + j + 8) + load(h + j + 8);
            l0 += c0 * load(xl + j);
            l1 += c1 * load(xl + j + 8);
            r0 += c0 * load(xr + j);
            r1 += c1 * load(xr + j + 8);
        }
        // Both channels' lanes summed pairwise side by side: ((0+4)+(1+5))+((2+6)+(3+7)).
        V8 ls = l0 + l1, rs = r0 + r1;
        V4 t = __builtin_shufflevector(ls, ls, 0, 1, 2, 3) + __builtin_shufflevector(ls, ls, 4, 5, 6, 7);
        V4 u = __builtin_shufflevector(rs, rs, 0, 1, 2, 3) + __builtin_shufflevector(rs, rs, 4, 5, 6, 7);
        V4 v = __builtin_shufflevector(t, u, 0, 2, 4, 6) + __builtin_shufflevector(t, u, 1, 3, 5, 7);
        V2 w = __builtin_shufflevector(v, v, 0, 2) + __builtin_shufflevector(v, v, 1, 3);
        outLeft[made] = w[0];
        outRight[made] = w[1];
        ++made;
        at += rate;
    }
    position = at;
    return made;
}

__attribute__((target("avx2,fma"))) std::uint32_t produceAvx2(const float* table, const float* l, const float* r,
                                                              std::uint32_t filled, double& position, float* outLeft,
                                                              float* outRight, std::uint32_t outFrames, double rate) {
    return produce(table, l, r, filled, position, outLeft, outRight, outFrames, rate);
}

std::uint32_t produceBaseline(const float* table, const float* l, const float* r, std::uint32_t filled,
                              double& position, float* outLeft, float* outRight, std::uint32_t outFrames, double rate) {
    return produce(table, l, r, filled, position, outLeft, outRight, outFrames, rate);
}

}  // namespace

PolyphaseResampler::PolyphaseResampler(double highestRate, Isa isa)
    : table_(std::make_unique<float[]>(std::size_t(kPhases) * 2 * kTaps)),
      left_(std::make_unique<float[]>(kHold)),
      right_(std::make_unique<float[]>(kHold)),
      useAvx2_(isa == Isa::best && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    // Passband to 0.4 cycles per sample, stopband from 0.5 (both scaled down when the
    // output runs slower than the input); beta for about 100 dB.
    double scale = 1.0 / std::max(1.0, std::isfinite(highestRate) ? highestRate : 1.0);
    double cutoff = 0.45 * scale;
    const double beta = 10.06, half = kTaps / 2.0, norm = besselI0(beta);
    // Rows for phases 0 to kPhases; each phase then keeps its row and the step to the
    // next one, rounded as the interpolation would round it.
    auto rows = std::make_unique<float[]>(std::size_t(kPhases + 1) * kTaps);
    for (int k = 0; k <= kPhases; ++k) {
        float* row = &rows[std::size_t(k) * kTaps];
        double sum = 0;
        double rowValues[kTaps];
        for (int j = 0; j < kTaps; ++j) {
            double t = double(k) / kPhases + (half - 1) - j;  // output position minus tap position
            double x = 2 * cutoff * t;
            double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            double r = t / half;
            double w = std::fabs(r) >= 1 ? 0.0 : besselI0(beta * std::sqrt(1 - r * r)) / norm;
            rowValues[j] = 2 * cutoff * sinc * w;
            sum += rowValues[j];
        }
        for (int j = 0; j < kTaps; ++j) row[j] = float(rowValues[j] / sum);  // unity gain at DC, every phase
    }
    for (int k = 0; k < kPhases; ++k) {
        const float* row = &rows[std::size_t(k) * kTaps];
        float* h = &table_[std::size_t(k) * 2 * kTaps];
        for (int j = 0; j < kTaps; ++j) {
            h[j] = row[j];
            h[kTaps + j] = row[kTaps + j] - row[j];
        }
    }
    reset();
}

void PolyphaseResampler::reset() {
    // Half a window of silence ahead: the first output lines up with the first input frame.
    std::memset(left_.get(), 0, kHold * sizeof(float));
    std::memset(right_.get(), 0, kHold * sizeof(float));
    filled_ = kTaps / 2 - 1;
    position_ = 0;
}

void PolyphaseResampler::process(const float* inLeft, const float* inRight, std::uint32_t inFrames, float* outLeft,
                                 float* outRight, std::uint32_t outFrames, double rate, std::uint32_t& used,
                                 std::uint32_t& made) noexcept {
    used = made = 0;
    if (!(rate > 0) || !std::isfinite(rate)) return;
    inFrames = std::min(inFrames, kMaxInput);
    if (kHold - filled_ < inFrames) {
        // Keep what the next outputs still read.
        auto keepFrom = std::min<std::uint32_t>(std::uint32_t(std::floor(position_)), filled_);
        std::memmove(left_.get(), left_.get() + keepFrom, (filled_ - keepFrom) * sizeof(float));
        std::memmove(right_.get(), right_.get() + keepFrom, (filled_ - keepFrom) * sizeof(float));
        filled_ -= keepFrom;
        position_ -= keepFrom;
    }
    std::uint32_t take = std::min(inFrames, kHold - filled_);
    std::memcpy(left_.get() + filled_, inLeft, take * sizeof(float));
    std::memcpy(right_.get() + filled_, inRight, take * sizeof(float));
    filled_ += take;
    used = take;
    made = useAvx2_ ? produceAvx2(table_.get(), left_.get(), right_.get(), filled_, position_, outLeft, outRight,
                                  outFrames, rate)
                    : produceBaseline(table_.get(), left_.get(), right_.get(), filled_, position_, outLeft,
                                      outRight, outFrames, rate);
}

}  // namespace app
