/*
 * Computes a resampler's noise and leak figures from a one-second sine of amplitude 0.5. run()
 * produces the output, then fit() splits it into the expected sine and the remainder, or the leak
 * measurement takes its plain mean power. The edges of the output are left out so that start-up
 * and ending do not count.
 */
#include "app/audio/resampler_quality.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/audio/polyphase_resampler.h"

namespace app {

namespace {

constexpr std::uint32_t kInput = 48000;  // one second at 48 kHz
constexpr std::uint32_t kChunk = 32;

// Feeds the same sine to both inputs in chunks of at most 32 frames and keeps only the left
// output.
std::vector<float> run(ResamplerUnderTest& r, double frequency, double rate) {
    r.reset();
    std::vector<float> in(kInput);
    for (std::uint32_t i = 0; i < kInput; ++i) in[i] = float(0.5 * std::sin(2 * M_PI * frequency * double(i)));
    std::vector<float> out, outR;
    // The rate is input frames per output frame, so a rate of 2 yields about 24000 frames.
    out.reserve(std::size_t(kInput / rate) + 64);
    std::vector<float> blockL(256), blockR(256);
    std::uint32_t at = 0;
    for (int guard = 0; at < kInput && guard < 1'000'000; ++guard) {
        std::uint32_t n = std::min(kChunk, kInput - at);
        std::uint32_t used = 0, made = 0;
        r.process(&in[at], &in[at], n, blockL.data(), blockR.data(), std::uint32_t(blockL.size()), rate, used, made);
        at += used;
        out.insert(out.end(), blockL.begin(), blockL.begin() + made);
        // No input taken and no output made means no progress, so stop instead of spinning until
        // the guard runs out.
        if (used == 0 && made == 0) break;
    }
    return out;
}

// Least-squares fit of a sine and cosine at `w` radians per sample (and an offset) over
// the middle of the output; returns signal and residual power.
std::pair<double, double> fit(const std::vector<float>& y, double w) {
    // Drops 2048 samples at each end. The caller's minimum of 8192 leaves at least 4096 to fit.
    std::size_t from = 2048, to = y.size() > 4096 ? y.size() - 2048 : from;
    double ss = 0, cc = 0, sc = 0, sy = 0, cy = 0, s1 = 0, c1 = 0, y1 = 0, n = 0;
    for (std::size_t i = from; i < to; ++i) {
        double s = std::sin(w * double(i)), c = std::cos(w * double(i));
        ss += s * s, cc += c * c, sc += s * c, sy += s * y[i], cy += c * y[i], s1 += s, c1 += c, y1 += y[i], n += 1;
    }
    // Solve the 3x3 normal equations (sin, cos, 1) by Cramer's rule.
    double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}}, b[3] = {sy, cy, y1};
    auto det = [](double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double d = det(m), x[3];
    for (int k = 0; k < 3; ++k) {
        double t[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) t[i][j] = j == k ? b[i] : m[i][j];
        // Cramer's rule: t is m with column k replaced by b.
        x[k] = det(t) / d;
    }
    double signal = 0, residual = 0;
    for (std::size_t i = from; i < to; ++i) {
        // The offset x[2] belongs to the model, so a constant shift is not counted as residual.
        double model = x[0] * std::sin(w * double(i)) + x[1] * std::cos(w * double(i)) + x[2];
        signal += model * model;
        residual += (y[i] - model) * (y[i] - model);
    }
    return {signal, residual};
}

}  // namespace

ResamplerUnderTest underTest(PolyphaseResampler& p) {
    // Both lambdas hold a reference, so the resampler must outlive the returned object.
    return {[&p](const float* l, const float* r, std::uint32_t n, float* ol, float* orr, std::uint32_t m, double rate,
                 std::uint32_t& used, std::uint32_t& made) { p.process(l, r, n, ol, orr, m, rate, used, made); },
            [&p] { p.reset(); }};
}

double resamplerSnrDb(ResamplerUnderTest& r, double frequency, double rate) {
    auto out = run(r, frequency, rate);
    // Too short an output scores as very poor, which also pulls down the worst value of a sweep.
    if (out.size() < 8192) return -200;
    // Cycles per input frame times input frames per output frame gives cycles per output frame:
    // 0.1 at rate 1.5 becomes 0.15.
    auto [signal, residual] = fit(out, 2 * M_PI * frequency * rate);
    return 10 * std::log10(std::max(signal, 1e-30) / std::max(residual, 1e-30));
}

double resamplerWorstSnrDb(ResamplerUnderTest& r, double rate, double bandwidth, int steps) {
    // For bandwidth 0.8 and rate 2 the sweep ends at 0.8 * 0.5 * 0.5 = 0.2.
    double top = bandwidth * 0.5 * std::min(1.0, 1.0 / rate);  // in cycles per input frame
    double worst = 400;
    for (int k = 0; k < steps; ++k) {
        // Needs at least two steps, as the spacing divides by steps - 1.
        double f = 0.002 + (top - 0.002) * double(k) / double(steps - 1);
        worst = std::min(worst, resamplerSnrDb(r, f, rate));
    }
    return worst;
}

double resamplerLeakDb(ResamplerUnderTest& r, double frequency, double rate) {
    auto out = run(r, frequency, rate);
    if (out.size() < 8192) return 0;
    double power = 0;
    for (std::size_t i = 2048; i + 2048 < out.size(); ++i) power += double(out[i]) * out[i];
    power /= double(out.size() - 4096);
    // 0.5 * 0.5 / 2 = 0.125 is the input sine's mean power; an output power of 0.00000125 gives
    // -50 dB.
    return 10 * std::log10(std::max(power, 1e-30) / (0.5 * 0.5 / 2));
}

}  // namespace app
