/*
 * Checks how one bridge routes mono float audio through a ten-band or an eight-band processor, and
 * how parameters, fades, clipping and feature reports behave around them. Tests push samples
 * through processData, which overwrites the caller's buffer, then compare the result with the dry
 * input or with a second bridge or processor that had a known history. Exact float equality is
 * intended in those comparisons: two instances with the same parameters, state and block sizes
 * must give identical samples. A bridge carries state from block to block, so the order of
 * feeding, tuning and rate changes matters in every such pair.
 */
#include "dsp/audio_processor_bridge.h"
#include "dsp_test_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace dsp {
namespace {

// Samples depend only on n, amplitude and seed, so a repeated call gives the same signal. Tests
// that need distinct signals pass different seeds.
std::vector<float> noise(size_t n, float amplitude, unsigned seed = 11)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> x(n);
    for (auto& v : x) v = u(rng);
    return x;
}

// Takes x by value because processing is in place; the caller's vector stays available as the dry
// reference. The last block may be short: 4800 samples at 512 make nine full blocks and one of
// 192. block must not be 0, or the loop would never advance.
std::vector<float> feed(AudioProcessorBridge& b, std::vector<float> x, uint32_t block = 512)
{
    for (size_t i = 0; i < x.size(); i += block) {
        b.processData(x.data() + i, uint32_t(std::min<size_t>(block, x.size() - i)));
    }
    return x;
}

TEST(AudioProcessorBridge, ChoosesTheEightBandProcessorAt8000HzAndBelow)
{
    // 8000 and 8001 sit on either side of the switch-over. A rate of 1 still runs the eight-band
    // processor at 8000, while rates above the limit reach the ten-band one unchanged.
    for (uint64_t rate : {1ull, 8000ull}) {
        AudioProcessorBridge b(rate);
        EXPECT_EQ(b.activeProcessor(), &b.fbComp8k()) << rate;
        EXPECT_EQ(b.fbComp8k().dspObject().getSampleRate(), 8000);
    }
    for (uint64_t rate : {8001ull, 48000ull}) {
        AudioProcessorBridge b(rate);
        EXPECT_EQ(b.activeProcessor(), &b.fbComp()) << rate;
        EXPECT_EQ(b.fbComp().dspObject().getSampleRate(), int(rate));
    }
}

TEST(AudioProcessorBridge, NewBridgePassesTheProcessedSignal)
{
    AudioProcessorBridge b(48000);
    EXPECT_TRUE(b.isProcessingEnabled());
    EXPECT_FALSE(b.isHardClippingApplied());
    FBComp10bMono reference;
    reference.init(48000);
    auto in = noise(4096, 0.3f);
    std::vector<float> expected(in.size());
    reference.process(int(in.size()), in.data(), expected.data());
    // One block of 4096 matches the single process call on the reference. Equality from the first
    // sample also shows that a new bridge starts fully on the processed signal, with no fade-in.
    EXPECT_EQ(feed(b, in, 4096), expected);
}

TEST(AudioProcessorBridge, SwitchingProcessingOffMovesToTheDrySignalIn150ms)
{
    AudioProcessorBridge b(48000);
    feed(b, noise(4800, 0.3f));
    b.setProcessingEnabled(false);
    EXPECT_FALSE(b.isProcessingEnabled());
    const auto in = noise(7680, 0.3f, 5);
    const auto out = feed(b, in);
    EXPECT_EQ(b.dryFader().state(), TaperedAudioFade::On);
    EXPECT_EQ(b.wetFader().state(), TaperedAudioFade::Off);
    // 150 ms at 48000 Hz is 7200 samples, so from 7250 on the output must be the input bit for
    // bit. Sample 3000, at 62.5 ms, is still inside the crossfade and must differ.
    for (size_t i = 7250; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]) << i;
    EXPECT_NE(out[3000], in[3000]);
}

TEST(AudioProcessorBridge, ParameterWithKeyReadsTheTenBandTable)
{
    AudioProcessorBridge b(48000);
    auto p = b.parameterWithKey("/fbcomp/gain/filterbank/freq10");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p->key, "/fbcomp/gain/filterbank/freq10");
    EXPECT_EQ(p->value, 0.0);
    EXPECT_EQ(b.parameterWithKey("/fbcomp/nothing"), nullptr);
    // Lookup needs the full path; the last component alone does not match.
    EXPECT_EQ(b.parameterWithKey("freq10"), nullptr);
    // The value is held as a float and widened, so it equals double(0.58f) and not the double
    // literal 0.58.
    EXPECT_EQ(b.parameterWithKey("/fbcomp/gain/filterbank/scaler")->value, double(0.58f));

    const auto all = b.getParameters();
    ASSERT_EQ(all.size(), 57u);
    EXPECT_EQ(*all.front()->key, "/fbcomp/compressors/compressor10/thresh10");
    EXPECT_EQ(*all.back()->key, "/fbcomp/outputlimiter/release");
}

TEST(AudioProcessorBridge, TuneSetsBothProcessorsAndReportsTheMissingBand)
{
    AudioProcessorBridge b(48000);
    auto p = b.parameterWithKey("/fbcomp/compressors/compressor10/thresh10");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(b.tuneParameter(p, -30.0));
    // Tuning goes to both processors even though only one is active. The eight-band one has no
    // band 10 and logs a single line, yet the call succeeds because the ten-band one accepted the
    // value.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "setParamValue : '/fbcomp/compressors/compressor10/thresh10' not found\n");
    EXPECT_EQ(b.parameterWithKey("/fbcomp/compressors/compressor10/thresh10")->value, -30.0);
    EXPECT_EQ(p->value, -16.0);  // the given parameter is not touched

    testing::internal::CaptureStderr();
    EXPECT_TRUE(b.tuneParameter("/fbcomp/compressors/compressor2/thresh2", -25.0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(*b.fbComp8k().parameterValue("/fbcomp/compressors/compressor2/thresh2"), -25.0f);
}

TEST(AudioProcessorBridge, ValuesAreNotClamped)
{
    AudioProcessorBridge b(48000);
    // Both processors store 150.0 as given, so a caller that wants a limited range has to apply it
    // before tuning.
    EXPECT_TRUE(b.tuneParameter("/fbcomp/gain/filterbank/freq1", 150.0));
    EXPECT_EQ(b.parameterWithKey("/fbcomp/gain/filterbank/freq1")->value, 150.0);
    EXPECT_EQ(*b.fbComp8k().parameterValue("/fbcomp/gain/filterbank/freq1"), 150.0f);
}

TEST(AudioProcessorBridge, MissingParameterOrKeyIsReportedAsNull)
{
    AudioProcessorBridge b(48000);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(b.tuneParameter(static_cast<const AudioProcessorParameter*>(nullptr), 1.0));
    EXPECT_FALSE(b.tuneParameter(AudioProcessorParameter::make(std::nullopt, 1.0), 1.0));
    // Two calls, one with a null parameter and one with a parameter lacking a key, are each
    // reported by both processors, which makes four lines.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "setParamValue : 'NULL' not found\n"
                                                          "setParamValue : 'NULL' not found\n"
                                                          "setParamValue : 'NULL' not found\n"
                                                          "setParamValue : 'NULL' not found\n");
}

TEST(AudioProcessorBridge, NonFiniteValuesAreRefused)
{
    AudioProcessorBridge b(48000);
    // 1e300 is finite as a double but exceeds the largest float, about 3.4e38, so it would turn
    // infinite when stored.
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 1e300}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(b.tuneParameter("/fbcomp/outputgain", v));
        const std::string err = testing::internal::GetCapturedStderr();
        // One line rather than two: the value is refused once, before either processor would
        // report it, and both keep their old 0.0.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("'/fbcomp/outputgain'"), std::string::npos) << err;
        EXPECT_EQ(b.parameterWithKey("/fbcomp/outputgain")->value, 0.0);
        EXPECT_EQ(*b.fbComp8k().parameterValue("/fbcomp/outputgain"), 0.0f);
    }
}

TEST(AudioProcessorBridge, SwitchingTo8kKeepsItsStateAndBackTo48kClearsTheTenBand)
{
    const auto low = noise(4000, 0.3f, 1);
    const auto high = noise(4800, 0.3f, 2);
    const auto low2 = noise(4000, 0.3f, 3);

    // The eight-band processor resumes as if the 48 kHz stretch never happened.
    AudioProcessorBridge b(8000);
    b.tuneParameter("/fbcomp/outputgain", 3.0);
    feed(b, low);
    b.updateSamplingRate(48000);
    EXPECT_EQ(b.activeProcessor(), &b.fbComp());
    // sampleRate() still reports the 8000 given at construction after the update, so
    // activeProcessor() is what shows which processor is running.
    EXPECT_EQ(b.sampleRate(), 8000);
    feed(b, high);
    b.updateSamplingRate(8000);
    EXPECT_EQ(b.activeProcessor(), &b.fbComp8k());
    EXPECT_EQ(b.fbComp8k().dspObject().getSampleRate(), 8000);

    // This bridge gets the same gain and low signal but never leaves 8000 Hz. Equal output for
    // low2 therefore proves that the eight-band state survived the detour.
    AudioProcessorBridge again(8000);
    again.tuneParameter("/fbcomp/outputgain", 3.0);
    feed(again, low);
    EXPECT_EQ(feed(b, low2), feed(again, low2));

    // Back at 48 kHz: cleared state, kept parameters, same as a fresh processor.
    b.updateSamplingRate(48000);
    // The ten-band processor in b has already run high once. Matching a new bridge is only
    // possible if that history was cleared, while the gain, tuned before any switch, was kept.
    AudioProcessorBridge fresh(48000);
    fresh.tuneParameter("/fbcomp/outputgain", 3.0);
    EXPECT_EQ(b.parameterWithKey("/fbcomp/outputgain")->value, 3.0);
    EXPECT_EQ(feed(b, high), feed(fresh, high));
}

TEST(AudioProcessorBridge, HardClippingSetsTheClipLevel)
{
    AudioProcessorBridge b(48000);
    b.setProcessingEnabled(false);
    // 8000 zero samples outlast the 7200-sample fade, so only the clipper acts on the constant
    // signals below.
    feed(b, std::vector<float>(8000, 0.0f));  // settle on the dry path
    b.setHardClippingApplied(true);
    EXPECT_TRUE(b.isHardClippingApplied());
    std::vector<float> x(512, 0.8f);
    b.processData(x.data(), 512);
    // 0.6309574 is 10^(-4/20), a level of -4 dB. Checking the first sample shows that the new
    // level applies at once, without a ramp. With hard clipping off the limit is 1.0, so 1.5 comes
    // out as 1.0.
    EXPECT_EQ(x[0], 0.6309574f);
    b.setHardClippingApplied(false);
    std::vector<float> y(512, 1.5f);
    b.processData(y.data(), 512);
    EXPECT_EQ(y[0], 1.0f);
}

TEST(AudioProcessorBridge, FeaturesArePublishedEvery20480FramesOf512FrameBlocks)
{
    AudioProcessorBridge b(48000);
    std::vector<float> block(512, 0.5f);
    for (int i = 0; i < 39; ++i) {
        // The block must be refilled before each call because processData has replaced it with
        // output.
        std::fill(block.begin(), block.end(), 0.5f);
        b.processData(block.data(), 512);
    }
    // 39 blocks are 19968 frames, so the frame still holds its initial zeros; the fortieth block
    // reaches 20480 and publishes.
    const AudioFeatureFrame before = b.getFeatureFrame();
    EXPECT_EQ(before.maxInput, 0.0f);
    EXPECT_EQ(before.maxOutput, 0.0f);
    EXPECT_EQ(before.clipThreshold, 0.0f);
    std::fill(block.begin(), block.end(), 0.5f);
    b.processData(block.data(), 512);
    const AudioFeatureFrame f = b.getFeatureFrame();
    EXPECT_EQ(f.maxInput, 0.5f);
    EXPECT_GT(f.maxOutput, 0.0f);
    EXPECT_EQ(f.clipThreshold, 1.0f);
}

TEST(AudioProcessorBridge, EmptyBlockDoesNothing)
{
    AudioProcessorBridge b(48000);
    b.processData(nullptr, 0);
    EXPECT_EQ(b.getFeatureFrame().clipThreshold, 0.0f);
}

// Faults.

TEST(AudioProcessorBridge, LongBlocksAreProcessedInSlicesOf4096)
{
    const auto in = noise(10000, 0.3f);
    AudioProcessorBridge whole(48000);
    // The 64 extra samples of 7.0 are guards that reveal any write past the given count. They are
    // cut off before the final comparison.
    std::vector<float> buffer(in.size() + 64, 7.0f);
    std::copy(in.begin(), in.end(), buffer.begin());
    whole.processData(buffer.data(), uint32_t(in.size()));
    for (size_t i = in.size(); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 7.0f);

    AudioProcessorBridge sliced(48000);
    auto expected = in;
    sliced.processData(expected.data(), 4096);
    sliced.processData(expected.data() + 4096, 4096);
    // 4096 + 4096 + 1808 = 10000, the same slices the single long call has to make internally.
    sliced.processData(expected.data() + 8192, 1808);
    buffer.resize(in.size());
    EXPECT_EQ(buffer, expected);
}

TEST(AudioProcessorBridge, FramesBeyondTheBudgetCarryTheDryInput)
{
    AudioProcessorBridge b(48000);
    test::ScriptedClock clock({0, 0, 1'000'000'000});
    b.fbComp().dspObject().setBudgetClock(&clock);
    // The second pass uses different noise, so a dry tail left over from the first block would be
    // noticed.
    for (unsigned seed : {1u, 2u}) {
        const auto in = noise(512, 0.3f, seed);
        auto out = in;
        // Assigning in place restarts the script while the pointer given to setBudgetClock stays
        // valid.
        clock = test::ScriptedClock({0, 0, 1'000'000'000});
        b.processData(out.data(), 512);
        for (size_t i = 128; i < 512; ++i) ASSERT_EQ(out[i], in[i]) << seed << " " << i;
    }
}

TEST(AudioProcessorBridge, NonFiniteBlockGoesOutSilentAndTheNextStartsClean)
{
    AudioProcessorBridge b(48000);
    feed(b, noise(4096, 0.3f));
    auto bad = noise(512, 0.3f, 4);
    bad[100] = std::numeric_limits<float>::quiet_NaN();
    bad[200] = std::numeric_limits<float>::infinity();
    b.processData(bad.data(), 512);
    // The whole block is silenced, including the 100 good samples before the first bad one.
    for (float y : bad) ASSERT_EQ(y, 0.0f);

    AudioProcessorBridge fresh(48000);
    const auto next = noise(2048, 0.3f, 9);
    // Matching a new bridge shows that the 4096 samples fed earlier, as well as the bad block,
    // left no trace in the state.
    EXPECT_EQ(feed(b, next), feed(fresh, next));
    const AudioFeatureFrame f = b.getFeatureFrame();
    EXPECT_TRUE(std::isfinite(f.maxInput) && std::isfinite(f.maxOutput) && std::isfinite(f.maxHeadroom));
}

TEST(AudioProcessorBridge, RatioOfZeroOrLessNeverLetsNonFiniteSamplesOut)
{
    for (double ratio : {0.0, -0.0, -1.0, -1e-30}) {
        AudioProcessorBridge b(48000);
        for (int band = 1; band <= 10; ++band) {
            const std::string n = std::to_string(band);
            // The eight-band processor logs the bands it lacks; capturing and dropping that text
            // keeps the test output readable.
            testing::internal::CaptureStderr();
            b.tuneParameter("/fbcomp/compressors/compressor" + n + "/ratio" + n, ratio);
            testing::internal::GetCapturedStderr();
        }
        b.tuneParameter("/fbcomp/outputlimiter/ratio", ratio);
        auto in = test::sine(1000, 48000, 48000, 0.9f);
        // 100 ms of silence after the tone also covers the compressors and limiter as the level
        // falls away.
        in.insert(in.end(), 4800, 0.0f);
        const auto out = feed(b, in);
        for (float y : out) ASSERT_TRUE(std::isfinite(y)) << ratio;
    }
}

TEST(AudioProcessorBridge, OutputStaysFiniteAndBoundedAtEveryRate)
{
    for (uint64_t rate : {1ull, 100ull, 8000ull, 8001ull, 9600ull, 11025ull, 12000ull, 15000ull, 15001ull, 16000ull,
                          44100ull, 192000ull, 384000ull}) {
        AudioProcessorBridge b(rate);
        // Half a second of signal, but at least 4096 samples so that very low rates still get
        // several blocks: rate 1 would otherwise give none.
        auto in = noise(std::max<size_t>(size_t(rate / 2), 4096), 1.0f);
        const auto sine = test::sine(double(rate) * 0.45, double(rate), in.size(), 1.0f);
        // Averaging noise with a tone at 0.45 of the rate, just under half the rate, keeps the
        // input within -1 to 1.
        for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * (in[i] + sine[i]);
        const auto out = feed(b, in);
        float energy = 0;
        for (size_t i = out.size() / 2; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << rate;
            ASSERT_LE(std::fabs(out[i]), 1.0f) << rate;
            energy += out[i] * out[i];
        }
        // Silence would pass the finite and bounded checks, so the second half must also carry
        // energy.
        EXPECT_GT(energy, 0.0f) << rate;  // processed, not silenced
    }
}

}  // namespace
}  // namespace dsp
