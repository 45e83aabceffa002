/*
 * Feeds blocks to OutputProcessor and compares the clipped samples and the published
 * AudioFeatureFrame with exact figures. Clipping happens in place in the output buffer, while the
 * maxima build up over a period that spans several process calls. A frame becomes visible through
 * publishedFrame once the period has passed 20000 samples, so the tests choose block sizes to land
 * on either side of that count. A small per-sample model at the end serves as the yardstick for
 * unusual clip levels and non-finite samples.
 */
#include "dsp/output_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace dsp {
namespace {

struct ClipCase {
    bool hard;
    float in;
    float out;
    // Sample divided by the level of the same sign, so it is positive for both signs: -0.8 /
    // -0.6309574 is about 1.268. A value above 1 means the sample was clipped.
    float headroom;
};

class Clipping : public testing::TestWithParam<ClipCase> {};

TEST_P(Clipping, ClipsAndMeasuresHeadroomAgainstTheLevelOfItsSign)
{
    const ClipCase c = GetParam();
    OutputProcessor p;
    p.setHardClipping(c.hard);
    // One block of 20001 samples ends a period by itself, so a single process call is enough to
    // publish. The other samples stay at zero and leave the maxima to output[0].
    std::vector<float> input(20001, 0.0f);
    std::vector<float> output(20001, 0.0f);
    output[0] = c.in;
    p.process(20001, input.data(), output.data());
    EXPECT_EQ(output[0], c.out);
    EXPECT_FLOAT_EQ(p.publishedFrame().maxHeadroom, c.headroom);
    // The maximum is taken before clipping: an input of 0.8 leaves the buffer as 0.6309574 but is
    // reported as 0.8. A negative sample cannot raise a maximum that starts at zero.
    EXPECT_EQ(p.publishedFrame().maxOutput, c.in > 0 ? c.in : 0.0f);
}

INSTANTIATE_TEST_SUITE_P(OutputProcessor, Clipping,
                         testing::Values(ClipCase{true, 0.8f, 0.6309574f, 0.8f / 0.6309574f},
                                         ClipCase{true, -0.8f, -0.6309574f, 0.8f / 0.6309574f},
                                         ClipCase{false, 1.5f, 1.0f, 1.5f}, ClipCase{false, 0.5f, 0.5f, 0.5f},
                                         ClipCase{false, 1.0f, 1.0f, 1.0f}, ClipCase{true, 0.6309574f, 0.6309574f, 1.0f},
                                         ClipCase{false, -1.0f, -1.0f, 1.0f}));

TEST(OutputProcessor, PublishesAfterTheBlockThatCrosses20000Samples)
{
    OutputProcessor p;
    std::vector<float> in(512, 0.25f), out(512);
    EXPECT_EQ(p.publishedFrame().maxInput, 0.0f);
    EXPECT_EQ(p.publishedFrame().clipThreshold, 0.0f);
    // 39 blocks of 512 make 19968 samples, just short of publication; the 40th brings the count to
    // 20480. The 0.7 peak sits in block 3 to show that a maximum survives the later, quieter
    // blocks.
    for (int block = 1; block <= 39; ++block) {
        std::fill(out.begin(), out.end(), block == 3 ? 0.7f : 0.1f);
        p.process(512, in.data(), out.data());
    }
    EXPECT_EQ(p.publishedFrame().maxOutput, 0.0f);
    std::fill(out.begin(), out.end(), 0.1f);
    p.process(512, in.data(), out.data());
    AudioFeatureFrame f = p.publishedFrame();
    EXPECT_EQ(f.maxInput, 0.25f);
    EXPECT_EQ(f.maxOutput, 0.7f);
    EXPECT_EQ(f.maxHeadroom, 0.7f);
    EXPECT_EQ(f.clipThreshold, 1.0f);

    // The next period starts from zero again.
    for (int block = 0; block < 40; ++block) {
        std::fill(out.begin(), out.end(), 0.2f);
        p.process(512, in.data(), out.data());
    }
    EXPECT_EQ(p.publishedFrame().maxOutput, 0.2f);
}

TEST(OutputProcessor, AllNegativePeriodReportsZeroMaxima)
{
    OutputProcessor p;
    std::vector<float> in(20001, -0.5f), out(20001, -0.5f);
    // The signed maxima stay at their zero start, but headroom compares -0.5 with the negative
    // level -1 and so still reports 0.5.
    p.process(20001, in.data(), out.data());
    EXPECT_EQ(p.publishedFrame().maxInput, 0.0f);
    EXPECT_EQ(p.publishedFrame().maxOutput, 0.0f);
    EXPECT_EQ(p.publishedFrame().maxHeadroom, 0.5f);
}

TEST(OutputProcessor, ClipLevelChangedDuringAPeriodIsPublished)
{
    OutputProcessor p;
    std::vector<float> in(512, 0.0f), out(512, 0.0f);
    for (int block = 0; block < 20; ++block) p.process(512, in.data(), out.data());
    // The switch falls after 10240 of the 20480 samples, and the frame carries the new level
    // although half the period ran with the old one.
    p.setHardClipping(true);
    for (int block = 0; block < 20; ++block) p.process(512, in.data(), out.data());
    EXPECT_EQ(p.publishedFrame().clipThreshold, 0.6309574f);
}

// The per-sample definition: clip against the level of the sample's sign,
// maxima by comparison so that NaN never enters them.
struct Reference {
    AudioFeatureFrame acc;
    void process(float pos, const std::vector<float>& in, std::vector<float>& out)
    {
        for (size_t i = 0; i < out.size(); ++i) {
            const float x = out[i];
            // Zero and NaN take the negative branch. A NaN sample then fails each comparison
            // below, so it passes through unclipped and leaves the maxima alone.
            const float c = x > 0.0f ? pos : -pos;
            if (x > 0.0f ? x > c : x < c) out[i] = c;
            if (in[i] > acc.maxInput) acc.maxInput = in[i];
            if (x > acc.maxOutput) acc.maxOutput = x;
            if (x / c > acc.maxHeadroom) acc.maxHeadroom = x / c;
        }
    }
};

TEST(OutputProcessor, MatchesThePerSampleDefinitionAtAnyLevelAndWithNonFiniteSamples)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float specials[] = {0.0f, -0.0f, inf, -inf, nan, 1e-40f, -1e-40f, 3.0f, -3.0f};
    // The odd levels reach the corners of the formula. With -0.5 the two limits swap sides, so a
    // sample of 1 becomes -0.5 and its ratio is negative; with NaN nothing is clipped and headroom
    // stays at zero.
    for (float level : {1.0f, 0.6309574f, 2.5f, inf, 0.0f, -0.5f, nan}) {
        // Reseeding inside the loop gives each level the same sample sequence.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1.5f, 1.5f);
        OutputProcessor p;
        p.setClipLevel(level);
        Reference ref;
        for (uint32_t n : {7u, 512u, 1u, 3u, 600u}) {
            std::vector<float> in(n), out(n);
            for (uint32_t i = 0; i < n; ++i) {
                in[i] = u(rng);
                out[i] = rng() % 16 == 0 ? specials[rng() % 9] : u(rng);
            }
            auto expected = out;
            ref.process(level, in, expected);
            p.process(n, in.data(), out.data());
            for (uint32_t i = 0; i < n; ++i) {
                // NaN never equals itself, so its presence is compared first and the values only
                // where both are numbers.
                ASSERT_EQ(std::isnan(out[i]), std::isnan(expected[i])) << level << " " << i;
                if (!std::isnan(out[i])) {
                    ASSERT_EQ(out[i], expected[i]) << level << " " << i;
                }
            }
        }
        // 1123 samples: not yet published; one more block publishes the lot.
        std::vector<float> in(20000, 0.0f), out(20000, 0.0f);
        ref.process(level, in, out);
        p.process(20000, in.data(), out.data());
        const AudioFeatureFrame f = p.publishedFrame();
        EXPECT_EQ(f.maxInput, ref.acc.maxInput) << level;
        EXPECT_EQ(f.maxOutput, ref.acc.maxOutput) << level;
        EXPECT_EQ(f.maxHeadroom, ref.acc.maxHeadroom) << level;
    }
}

TEST(OutputProcessor, EmptyBlockChangesNothing)
{
    OutputProcessor p;
    p.process(0, nullptr, nullptr);
    EXPECT_EQ(p.publishedFrame().clipThreshold, 0.0f);
}

}  // namespace
}  // namespace dsp
