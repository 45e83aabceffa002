/*
 * Checks the filter-bank compressors against formulas and scripted clocks, not stored output. The
 * frequency tests set the bank neutral, let it settle, take an impulse response and compare its
 * DFT with a product of allpass sections. The compression tests isolate one band and compare
 * steady peaks with the static compression law. The budget tests replay clock readings and look at
 * which output frames still hold a marker. Processors keep their state between calls, so a test
 * that needs a fresh start builds a new one.
 */
#include "dsp/fb_comp10b_mono.h"
#include "dsp/fb_comp10b_mono8k.h"
#include "dsp_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace dsp {
namespace {

using test::ScriptedClock;

// The band number goes in twice: band("ratio", 4) gives /fbcomp/compressors/compressor4/ratio4.
// Bands count from 1.
std::string band(const char* control, int b)
{
    return "/fbcomp/compressors/compressor" + std::to_string(b) + "/" + control + std::to_string(b);
}

std::string freq(int b) { return "/fbcomp/gain/filterbank/freq" + std::to_string(b); }

// Unity gains, every ratio 1: the bank alone.
void neutral(FaustProcessor& p, int bands)
{
    p.setParameter("/fbcomp/gain/filterbank/inputgain", 0.0f);
    p.setParameter("/fbcomp/outputgain", 0.0f);
    p.setParameter("/fbcomp/outputlimiter/ratio", 1.0f);
    for (int b = 1; b <= bands; ++b) p.setParameter(band("ratio", b).c_str(), 1.0f);
}

// Feeds the signal through in blocks, the last one shorter if need be, and expects no block to run
// out of budget. The input comes by value because process takes a non-const pointer. State carries
// over from an earlier run on the same processor, which impulseResponse relies on.
std::vector<float> run(FaustProcessor& p, std::vector<float> in, int block = 512)
{
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); i += size_t(block)) {
        const int n = int(std::min(in.size() - i, size_t(block)));
        EXPECT_TRUE(p.process(n, in.data() + i, out.data() + i));
    }
    return out;
}

// Impulse response once the smoothers have settled.
std::vector<float> impulseResponse(FaustProcessor& p, size_t n)
{
    // 60000 silent frames are 1.25 s at 48000 Hz and 7.5 s at 8000 Hz. An impulse sent sooner
    // would meet gains that are still moving, and the response would not be that of a fixed
    // filter.
    run(p, std::vector<float>(60000, 0.0f));
    std::vector<float> in(n, 0.0f);
    in[0] = 1.0f;
    return run(p, in);
}

// Response at hz of one second-order allpass, where w is pi times the crossover frequency in Hz.
// The numerator has the denominator's coefficients in reverse order, so the magnitude is 1 at
// every frequency and only the phase turns.
std::complex<double> allpassAt(double w, double rate, double hz)
{
    const double K = 1.0 / std::tan(w / rate);
    const double a = 1.618034;
    const double d = K * K + a * K + 1, e = K * K - a * K + 1, a1 = 2 * (1 - K * K);
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / rate);
    return (e + a1 * z1 + d * z1 * z1) / (d + a1 * z1 + e * z1 * z1);
}

// Pi times the crossover frequencies: 1472.6216 is 468.75 Hz and 23561.945 is 7500 Hz, half an
// octave apart from one to the next. Ten bands have nine crossovers.
const double kW10[] = {1472.6216, 2082.6013, 2945.2432, 4165.2026, 5890.4863, 8330.405, 11780.973, 16660.81, 23561.945};
// The same spacing from 468.875 Hz up to 3751 Hz, seven crossovers for eight bands.
const double kW8[] = {1473.0143, 2083.1567, 2946.0286, 4166.3135, 5892.057, 8332.627, 11784.114};

TEST(FbComp, NeutralTenBandIsFlatWithThePhaseOfNineAllpasses)
{
    FBComp10bMono p;
    p.init(48000);
    neutral(p, 10);
    const auto h = impulseResponse(p, 16384);
    for (double hz : {50.0, 300.0, 468.75, 800.0, 1000.0, 2000.0, 3750.0, 6000.0, 7500.0, 12000.0, 20000.0}) {
        std::complex<double> expected = 1.0;
        for (double w : kW10) expected *= allpassAt(w, 48000, hz);
        const std::complex<double> measured = test::dft(h, hz, 48000);
        EXPECT_NEAR(std::abs(measured), 1.0, 1e-3) << hz << " Hz";
        // The phase of the quotient is compared, not the difference of two phases, so a total that
        // has wrapped past pi on one side only does not fail.
        EXPECT_NEAR(std::arg(measured / expected), 0.0, 1e-3) << hz << " Hz";
    }
}

TEST(FbComp, NeutralEightBandIsFlatUpTo4000Hz)
{
    FBComp10bMono8k p;
    p.init(8000);
    neutral(p, 8);
    const auto h = impulseResponse(p, 16384);
    for (double hz : {50.0, 468.875, 1000.0, 2000.0, 3000.0, 3751.0, 3990.0}) {
        std::complex<double> expected = 1.0;
        for (double w : kW8) expected *= allpassAt(w, 8000, hz);
        const std::complex<double> measured = test::dft(h, hz, 8000);
        EXPECT_NEAR(std::abs(measured), 1.0, 1e-3) << hz << " Hz";
        EXPECT_NEAR(std::arg(measured / expected), 0.0, 1e-3) << hz << " Hz";
    }
}

// Band 4 alone (others turned down by -200 dB band gains), a steady 1100 Hz sine.
float bandFourPeak(float threshDb, float ratio)
{
    // A new processor for each call, so no envelope from an earlier setting remains. The result is
    // the peak over the last 10000 frames, after about 1.8 s at 48000 Hz for the gains and the
    // envelope to settle.
    FBComp10bMono p;
    p.init(48000);
    neutral(p, 10);
    p.setParameter("/fbcomp/gain/filterbank/scaler", 1.0f);
    for (int b = 1; b <= 10; ++b) {
        if (b != 4) p.setParameter(freq(b).c_str(), -200.0f);
    }
    p.setParameter(band("thresh", 4).c_str(), threshDb);
    p.setParameter(band("ratio", 4).c_str(), ratio);
    // With a release this long the envelope hardly falls between the peaks of the sine, which
    // keeps the gain steady and makes the peak a fair measure of it.
    p.setParameter(band("release", 4).c_str(), 1.0f);
    const auto out = run(p, test::sine(1100, 48000, 96000, 0.5f));
    return test::peak(out, 86000, 96000);
}

TEST(FbComp, BandFourFollowsTheCompressionLaw)
{
    // Ratio 1 gives the level the band has without compression. The cases place their thresholds
    // relative to it, so the test does not depend on the band's exact gain at 1100 Hz.
    const float uncompressed = bandFourPeak(0.0f, 1.0f);
    ASSERT_GT(uncompressed, 0.3f);
    const float levelDb = 20.0f * std::log10(uncompressed);
    struct Case {
        float overDb;
        float ratio;
    };
    for (const Case c : {Case{10, 2}, Case{10, 4}, Case{20, 4}, Case{20, 10}, Case{-3, 4}, Case{15, 1}}) {
        const float peak = bandFourPeak(levelDb - c.overDb, c.ratio);
        const double reduction = 20.0 * std::log10(uncompressed / peak);
        // 20 dB over the threshold at ratio 4 leaves 5 dB over, a reduction of 15 dB. At 3 dB
        // below the threshold, or at ratio 1, the reduction is 0.
        const double expected = c.overDb > 0 ? (1.0 - 1.0 / c.ratio) * c.overDb : 0.0;
        EXPECT_NEAR(reduction, expected, 0.15) << "L=" << c.overDb << " R=" << c.ratio;
    }
}

TEST(FbComp, RatioOneLeavesTheBandUnchangedWhateverItsThreshold)
{
    EXPECT_NEAR(bandFourPeak(-60.0f, 1.0f), bandFourPeak(0.0f, 1.0f), 1e-6);
}

TEST(Compressor, AttackAndReleaseZeroFollowAtOnce)
{
    detail::Compressor c;
    c.setup(1.0f / 48000, 2.0f / 48000, -20.0f, 4.0f, 0.0f, 0.0f);
    EXPECT_EQ(c.pa, 0.0f);
    EXPECT_EQ(c.pr, 0.0f);
    EXPECT_EQ(c.pk, 0.0f);
    const float loud = c.gainFor(0.5f);
    EXPECT_EQ(c.env, 0.5f);
    // 0.5 is -6.02 dB, so 13.98 dB over the -20 dB threshold. Ratio 4 gives the slope 1/4 - 1 =
    // -0.75, a gain of -10.48 dB or about 0.3.
    const float over = 20.0f * std::log10(0.5f) + 20.0f;
    EXPECT_FLOAT_EQ(c.gainDb, over * -0.75f);
    EXPECT_FLOAT_EQ(loud, std::pow(10.0f, 0.05f * over * -0.75f));
    EXPECT_EQ(c.gainFor(-0.01f), 1.0f);  // release 0: falls at once, below threshold
    EXPECT_EQ(c.env, 0.01f);

    detail::Compressor slow;
    slow.setup(1.0f / 48000, 2.0f / 48000, -20.0f, 4.0f, 0.001f, 0.1f);
    slow.gainFor(0.5f);
    // With a 1 ms attack a single sample takes the envelope less than a tenth of the way to 0.5.
    EXPECT_LT(slow.env, 0.05f);
    EXPECT_GT(slow.gainDb, -1.0f);
}

TEST(FbComp, RatesAbove192kHzUseThe192kHzCoefficients)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> noise(8192);
    for (auto& x : noise) x = u(rng);
    FBComp10bMono ref;
    ref.init(192000);
    // Compared for exact equality below, so the coefficients must come out identical, not merely
    // close.
    const auto expected = run(ref, noise);
    for (int rate : {192001, 384000, 1000000}) {
        FBComp10bMono p;
        p.init(rate);
        EXPECT_EQ(run(p, noise), expected) << rate;
    }
}

TEST(FbComp, FirstSamplesAfterInitAreNearZero)
{
    FBComp10bMono p;
    p.init(48000);
    const auto out = run(p, std::vector<float>(16, 1.0f));
    for (int i = 0; i < 16; ++i) EXPECT_LT(std::fabs(out[size_t(i)]), 1e-3f);
}

// One block and what it must leave behind: written counts the leading frames that lose their
// marker, and reads includes the reading on entry.
struct BudgetCase {
    const char* name;
    bool tenBand;
    int count;
    std::vector<int64_t> clock;  // ns: entry, then one reading per check
    double budgetMs;
    int written;
    bool result;
    int reads;
};

class Budget : public testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, StopsAtTheCheckAfterTheBudget)
{
    const BudgetCase& c = GetParam();
    // Declared before the processors, which hold a pointer to it, so it is destroyed after them.
    ScriptedClock clock(c.clock);
    FBComp10bMono ten;
    FBComp10bMono8k eight;
    FaustProcessor* p = &ten;
    ten.init(48000);
    eight.init(8000);
    ten.dspObject().setBudgetClock(&clock);
    eight.dspObject().setBudgetClock(&clock);
    if (!c.tenBand) p = &eight;

    std::vector<float> in = test::sine(1000, 48000, size_t(c.count), 0.5f);
    std::vector<float> out(size_t(c.count), 99.0f);
    EXPECT_EQ(p->process(c.count, in.data(), out.data(), c.budgetMs), c.result);
    for (int i = 0; i < c.count; ++i) {
        if (i < c.written) {
            EXPECT_NE(out[size_t(i)], 99.0f) << i;
        } else {
            EXPECT_EQ(out[size_t(i)], 99.0f) << i;
        }
    }
    EXPECT_EQ(clock.reads, c.reads);
}

// The ten-band processor checks every 128 frames: with {0, 0, kLate} the entry and the check
// before frame 0 are in time and the one before frame 128 stops it, 3 reads and 128 frames. A
// remainder under four frames gets no check, so 131 frames take 2 reads and 132 take 3. The
// eight-band one checks every 10 frames: 25 frames need checks at 0, 10 and 20, plus the entry.
const int64_t kLate = 1'000'000'000;  // 1 s, beyond any budget here

INSTANTIATE_TEST_SUITE_P(
    FbComp, Budget,
    testing::Values(BudgetCase{"TenBandSecondCheck", true, 512, {0, 0, kLate}, 100.0, 128, false, 3},
                    BudgetCase{"TenBandUnexhausted", true, 514, {0}, 100.0, 514, true, 1 + 4},
                    BudgetCase{"TenBandThreeFramesNoCheck", true, 3, {0, kLate}, 100.0, 3, true, 1},
                    BudgetCase{"TenBandLastRunOfThreeNoCheck", true, 131, {0, 0, kLate}, 100.0, 131, true, 2},
                    BudgetCase{"TenBandZeroBudget", true, 8, {0, 1}, 0.0, 0, false, 2},
                    BudgetCase{"TenBandBelowNinetyPercent", true, 132, {0, 89'000'000}, 100.0, 132, true, 3},
                    BudgetCase{"EightBandSecondCheck", false, 25, {0, 0, kLate}, 100.0, 10, false, 3},
                    BudgetCase{"EightBandUnexhausted", false, 25, {0}, 100.0, 25, true, 4},
                    BudgetCase{"EightBandZeroCount", false, 0, {0}, 100.0, 0, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FbComp, BlockStoppedByTheBudgetContinuesFromItsState)
{
    const auto in = test::sine(1000, 48000, 512, 0.5f);
    FBComp10bMono whole;
    whole.init(48000);
    std::vector<float> expected(512);
    whole.process(512, const_cast<float*>(in.data()), expected.data());

    // The late reading stops the first call at frame 128. The final 0 then repeats for the second
    // call, so its entry and its checks see no time pass.
    ScriptedClock clock({0, 0, kLate, 0});
    FBComp10bMono split;
    split.init(48000);
    split.dspObject().setBudgetClock(&clock);
    std::vector<float> out(512);
    EXPECT_FALSE(split.process(512, const_cast<float*>(in.data()), out.data()));
    // Resumes at the first frame not written: 512 - 128 = 384 remain. Exact equality with the
    // undivided run shows that no state moved past the stop.
    EXPECT_TRUE(split.process(384, const_cast<float*>(in.data()) + 128, out.data() + 128));
    EXPECT_EQ(out, expected);
}

// At stream rates up to 15000 Hz the top crossovers reach Nyquist; they are
// left out and the bank stays a flat allpass.
TEST(FbComp, CrossoversAtOrAboveNyquistAreLeftOut)
{
    struct Case {
        int rate;
        int active;
    };
    // The rates bracket the limits: 10606 / 2 = 5303 lies just below the 5303.3 Hz crossover and
    // 10607 / 2 = 5303.5 just above. At 15000 Nyquist equals the 7500 Hz crossover, which is left
    // out; 15001 keeps it.
    for (const Case c : {Case{1, 0}, Case{8000, 7}, Case{8001, 7}, Case{10606, 7}, Case{10607, 8}, Case{12000, 8},
                         Case{15000, 8}, Case{15001, 9}, Case{48000, 9}, Case{384000, 9}}) {
        FBComp10bMono p;
        p.init(c.rate);
        EXPECT_EQ(p.dspObject().core().activeCrossovers(), c.active) << c.rate;
    }
}

TEST(FbComp, OutputStaysFiniteAndFlatAtLowStreamRates)
{
    for (int rate : {8001, 9000, 10606, 12000, 14999, 15000}) {
        FBComp10bMono p;
        p.init(rate);
        neutral(p, 10);
        const auto h = impulseResponse(p, 16384);
        for (double hz : {100.0, 1000.0, 3000.0, 0.45 * rate}) {
            EXPECT_NEAR(std::abs(test::dft(h, hz, rate)), 1.0, 1e-3) << rate << " Hz rate, " << hz << " Hz";
        }
    }
    // Also where the top kept crossover sits just below Nyquist (its poles
    // close to z = -1, so its ringing outlasts a short impulse response).
    for (int rate : {8001, 9000, 10606, 10607, 12000, 14999, 15000, 15001}) {

        FBComp10bMono loud;
        loud.init(rate);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        // Two seconds of noise at the rate under test, long enough for a slowly growing
        // oscillation to show.
        std::vector<float> noise(size_t(rate) * 2);
        for (auto& x : noise) x = u(rng);
        const auto out = run(loud, noise);
        for (float y : out) {
            ASSERT_TRUE(std::isfinite(y)) << rate;
            ASSERT_LT(std::fabs(y), 4.0f) << rate;
        }
    }
}

}  // namespace
}  // namespace dsp
