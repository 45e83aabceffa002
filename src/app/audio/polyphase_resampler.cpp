#include "app/audio/polyphase_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace app {

namespace {

typedef float V8 __attribute__((vector_size(32)));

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
// AVX2 and one for baseline x86-64, picked once per resampler (no load-time resolver,
// which sanitizer builds cannot run).
__attribute__((always_inline)) inline std::uint32_t produce(const float* table, const float* __restrict l,
                                                           const float* __restrict r, std::uint32_t filled,
                                                           double& position, float* outLeft, float* outRight,
                                                           std::uint32_t outFrames, double rate) {
    constexpr int kTaps = PolyphaseResampler::kTaps, kPhases = PolyphaseResampler::kPhases;
    // Output at position p (in held frames) reads taps [floor(p), floor(p) + kTaps).
    std::uint32_t made = 0;
    while (made < outFrames) {
        double base = std::floor(position);
        auto first = std::uint32_t(base);
        if (first + kTaps > filled) break;
        double phase = (position - base) * kPhases;
        int k = std::min(int(phase), kPhases - 1);
        float a = float(phase - k);
        const float* __restrict h0 = table + std::size_t(k) * kTaps;
        const float* __restrict h1 = h0 + kTaps;
        const float* __restrict xl = l + first;
        const float* __restrict xr = r + first;
        // Eight-lane running sums, two sets per channel so the adds do not wait on
        // each other (four-lane halves where the CPU has no wider vectors).
        V8 l0{}, l1{}, r0{}, r1{};
        const V8 av = {a, a, a, a, a, a, a, a};
        for (int j = 0; j < kTaps; j += 16) {
            V8 c0 = load(h0 + j), c1 = load(h0 + j + 8);
            c0 += av * (load(h1 + j) - c0);
            c1 += av * (load(h1 + j + 8) - c1);
            l0 += c0 * load(xl + j);
            l1 += c1 * load(xl + j + 8);
            r0 += c0 * load(xr + j);
            r1 += c1 * load(xr + j + 8);
        }
        V8 ls = l0 + l1, rs = r0 + r1;
        outLeft[made] = ((ls[0] + ls[4]) + (ls[1] + ls[5])) + ((ls[2] + ls[6]) + (ls[3] + ls[7]));
        outRight[made] = ((rs[0] + rs[4]) + (rs[1] + rs[5])) + ((rs[2] + rs[6]) + (rs[3] + rs[7]));
        ++made;
        position += rate;
    }
    return made;
}

__attribute__((target("avx2"))) std::uint32_t produceAvx2(const float* table, const float* l, const float* r,
                                                          std::uint32_t filled, double& position, float* outLeft,
                                                          float* outRight, std::uint32_t outFrames, double rate) {
    return produce(table, l, r, filled, position, outLeft, outRight, outFrames, rate);
}

std::uint32_t produceBaseline(const float* table, const float* l, const float* r, std::uint32_t filled,
                              double& position, float* outLeft, float* outRight, std::uint32_t outFrames, double rate) {
    return produce(table, l, r, filled, position, outLeft, outRight, outFrames, rate);
}

}  // namespace

PolyphaseResampler::PolyphaseResampler(double highestRate)
    : table_(std::make_unique<float[]>(std::size_t(kPhases + 1) * kTaps)),
      left_(std::make_unique<float[]>(kHold)),
      right_(std::make_unique<float[]>(kHold)),
      useAvx2_(__builtin_cpu_supports("avx2")) {
    // Passband to 0.4 cycles per sample, stopband from 0.5 (both scaled down when the
    // output runs slower than the input); beta for about 100 dB.
    double scale = 1.0 / std::max(1.0, std::isfinite(highestRate) ? highestRate : 1.0);
    double cutoff = 0.45 * scale;
    const double beta = 10.06, half = kTaps / 2.0, norm = besselI0(beta);
    for (int k = 0; k <= kPhases; ++k) {
        float* row = &table_[std::size_t(k) * kTaps];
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
