// The resampler's quality figures, measured (not timed): at least 97 dB signal-to-noise
// up to 80 % of the lower Nyquist frequency, and what lies above the output's Nyquist
// frequency kept from folding back, at the drift rates and the 44.1 <-> 48 kHz steps;
// and the playback engine's converter passing its input at every rate it may see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/audio/polyphase_resampler.h"
#include "app/audio/resampler_quality.h"
#include "app/audio/varispeed.h"

namespace {

struct RateCase {
    const char* name;
    double rate;  // input frames per output frame
};

// A test name from a case's text.
std::string caseName(const ::testing::TestParamInfo<RateCase>& info) {
    std::string n = info.param.name;
    for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

class PolyphaseQuality : public ::testing::TestWithParam<RateCase> {};

// Both builds: the one CPUs without AVX2 run is measured here too.
TEST_P(PolyphaseQuality, KeepsNinetySevenDecibelsAcrossEightyPercentOfTheBand) {
    const auto& c = GetParam();
    for (auto isa : {app::PolyphaseResampler::Isa::best, app::PolyphaseResampler::Isa::baseline}) {
        app::PolyphaseResampler resampler(std::max(1.0, c.rate) * 1.002, isa);
        auto r = app::underTest(resampler);
        EXPECT_GE(app::resamplerWorstSnrDb(r, c.rate), 97.0) << c.name << (resampler.usesAvx2() ? ", AVX2" : "");
    }
}

// The AVX2 build fuses its multiply-adds, so it rounds differently from the baseline
// one; both take and make the same frames, and their outputs stay within float
// rounding of each other (below -125 dB), far below the converter's own noise.
TEST_P(PolyphaseQuality, TheAvx2BuildAgreesWithTheBaselineOne) {
    const auto& c = GetParam();
    const double highest = std::max(1.0, c.rate) * 1.002;
    app::PolyphaseResampler best(highest), baseline(highest, app::PolyphaseResampler::Isa::baseline);
    ASSERT_FALSE(baseline.usesAvx2());
    if (!best.usesAvx2()) GTEST_SKIP() << "this CPU runs the baseline build only";
    std::vector<float> l(32), r(32), bl(64), br(64), sl(64), sr(64);
    std::uint32_t seed = 1;
    double worst = 0, sent = 0;
    for (int block = 0; block < 400; ++block) {
        for (int i = 0; i < 32; ++i) {
            double t = block * 32 + i;
            seed = seed * 1103515245u + 12345u;  // full-scale noise over a swept sine
            float noise = float(int(seed >> 9) - (1 << 22)) / float(1 << 22);
            l[i] = 0.5f * float(std::sin(t * (0.01 + t * 2e-6))) + 0.45f * noise;
            r[i] = -0.9f * noise;
        }
        std::uint32_t usedB = 0, madeB = 0, usedS = 0, madeS = 0;
        best.process(l.data(), r.data(), 32, bl.data(), br.data(), 64, c.rate, usedB, madeB);
        baseline.process(l.data(), r.data(), 32, sl.data(), sr.data(), 64, c.rate, usedS, madeS);
        ASSERT_EQ(usedB, usedS) << c.name << " block " << block;
        ASSERT_EQ(madeB, madeS) << c.name << " block " << block;
        for (std::uint32_t i = 0; i < madeB; ++i) {
            worst = std::max({worst, double(std::fabs(bl[i] - sl[i])), double(std::fabs(br[i] - sr[i]))});
            ASSERT_TRUE(std::isfinite(bl[i]) && std::isfinite(br[i]));
        }
        sent += madeB;
    }
    EXPECT_GT(sent, 12000 / std::max(1.0, c.rate)) << c.name;
    EXPECT_GT(worst, 0.0) << c.name << ": the AVX2 build no longer fuses";
    EXPECT_LT(worst, 5e-7) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Rates, PolyphaseQuality,
                         ::testing::Values(RateCase{"same clock", 1.0}, RateCase{"fast device", 48000.0 / 48048.0},
                                           RateCase{"slow device", 48048.0 / 48000.0},
                                           RateCase{"44.1 to 48 kHz", 44100.0 / 48000.0},
                                           RateCase{"48 to 44.1 kHz", 48000.0 / 44100.0}),
                         caseName);

// The table the playback engine builds for the step down, at both ends of its drift.
TEST(PolyphaseQualityWide, TheStepDownTableKeepsNinetySevenDecibels) {
    app::PolyphaseResampler resampler(app::Varispeed::kPolyphaseWideHighestRate);
    auto r = app::underTest(resampler);
    for (double rate : {48000.0 / 44100.0 / 1.002, 48000.0 / 44100.0, 48000.0 / 44100.0 * 1.002})
        EXPECT_GE(app::resamplerWorstSnrDb(r, rate), 97.0) << rate;
    for (double hz : {22600.0, 23000.0, 23900.0})
        EXPECT_LE(app::resamplerLeakDb(r, hz / 48000.0, 48000.0 / 44100.0 * 1.002), -97.0) << hz;
}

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

namespace {

// A constant level on both channels, on the input timeline.
hal::OSStatus constantInput(void*, std::uint32_t*, const hal::AudioTimeStamp*, std::uint32_t, std::uint32_t frames,
                            hal::AudioBufferList* data) {
    for (std::uint32_t c = 0; c < data->mNumberBuffers; ++c)
        std::fill_n(static_cast<float*>(data->mBuffers[c].mData), frames, c == 0 ? 0.25f : -0.5f);
    return hal::status::noError;
}

class VarispeedLevels : public ::testing::TestWithParam<RateCase> {};

// Whichever converter serves the rate, what comes in goes out, channel by channel.
TEST_P(VarispeedLevels, PassTheInputAtEveryRate) {
    app::Varispeed v;
    v.setInputCallback(&constantInput, nullptr);
    v.setRate(static_cast<float>(GetParam().rate));
    std::vector<float> left(256), right(256);
    for (int block = 0; block < 20; ++block) ASSERT_TRUE(v.render(left.data(), right.data(), 256));
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_NEAR(left[i], 0.25f, 1e-3f) << GetParam().name << " frame " << i;
        ASSERT_NEAR(right[i], -0.5f, 1e-3f) << GetParam().name << " frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, VarispeedLevels,
                         ::testing::Values(RateCase{"same clock", 1.0}, RateCase{"slow device", 1.002},
                                           RateCase{"44.1 to 48 kHz", 44100.0 / 48000.0},
                                           RateCase{"48 to 44.1 kHz", 48000.0 / 44100.0},
                                           RateCase{"48 to 44.1 kHz, fast device", 48000.0 / 44100.0 * 1.002},
                                           RateCase{"48 to 32 kHz", 1.5}, RateCase{"48 to 16 kHz", 3.0},
                                           RateCase{"44.1 to 8 kHz", 44100.0 / 8000.0}),
                         caseName);

}  // namespace
