// The resampler's quality figures, measured (not timed): at least 97 dB signal-to-noise
// up to 80 % of the lower Nyquist frequency, and what lies above the output's Nyquist
// frequency kept from folding back, at the drift rates and the 44.1 <-> 48 kHz steps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/audio/polyphase_resampler.h"
#include "app/audio/resampler_quality.h"

namespace {

struct RateCase {
    const char* name;
    double rate;  // input frames per output frame
};

class PolyphaseQuality : public ::testing::TestWithParam<RateCase> {};

TEST_P(PolyphaseQuality, KeepsNinetySevenDecibelsAcrossEightyPercentOfTheBand) {
    const auto& c = GetParam();
    app::PolyphaseResampler resampler(std::max(1.0, c.rate) * 1.002);
    auto r = app::underTest(resampler);
    EXPECT_GE(app::resamplerWorstSnrDb(r, c.rate), 97.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Rates, PolyphaseQuality,
                         ::testing::Values(RateCase{"same clock", 1.0}, RateCase{"fast device", 48000.0 / 48048.0},
                                           RateCase{"slow device", 48048.0 / 48000.0},
                                           RateCase{"44.1 to 48 kHz", 44100.0 / 48000.0},
                                           RateCase{"48 to 44.1 kHz", 48000.0 / 44100.0}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (auto& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(PolyphaseResampler, ToneAboveTheOutputNyquistStaysOut) {
    const double rate = 48000.0 / 44100.0;  // output Nyquist at 22.05 kHz
    app::PolyphaseResampler resampler(rate * 1.002);
    auto r = app::underTest(resampler);
    for (double hz : {22600.0, 23000.0, 23900.0}) EXPECT_LE(app::resamplerLeakDb(r, hz / 48000.0, rate), -97.0) << hz;
}

TEST(PolyphaseResampler, ConsumesAtTheRateAndTakesBadRatesAsNothing) {
    app::PolyphaseResampler p;
    std::vector<float> in(32, 0.25f), outL(64), outR(64);
    std::uint64_t used = 0, made = 0;
    for (int i = 0; i < 1000; ++i) {
        std::uint32_t u = 0, m = 0;
        p.process(in.data(), in.data(), 32, outL.data(), outR.data(), 64, 1.01, u, m);
        used += u, made += m;
    }
    // Every frame taken, and the output trails by no more than the look-ahead.
    EXPECT_EQ(used, 32000u);
    EXPECT_NEAR(double(made), 32000 / 1.01, app::PolyphaseResampler::delayFrames() + 2);
    EXPECT_FLOAT_EQ(outL[10], 0.25f);  // unity gain

    std::uint32_t u = 7, m = 7;
    p.process(in.data(), in.data(), 32, outL.data(), outR.data(), 64, NAN, u, m);
    EXPECT_EQ(u + m, 0u);
    p.process(in.data(), in.data(), 32, outL.data(), outR.data(), 64, -1.0, u, m);
    EXPECT_EQ(u + m, 0u);
}

}  // namespace
