#include "dsp/output_processor.h"

#include <gtest/gtest.h>

#include <vector>

namespace dsp {
namespace {

struct ClipCase {
    bool hard;
    float in;
    float out;
    float headroom;
};

class Clipping : public testing::TestWithParam<ClipCase> {};

TEST_P(Clipping, ClipsAndMeasuresHeadroomAgainstTheLevelOfItsSign)
{
    const ClipCase c = GetParam();
    OutputProcessor p;
    p.setHardClipping(c.hard);
    std::vector<float> input(20001, 0.0f);
    std::vector<float> output(20001, 0.0f);
    output[0] = c.in;
    p.process(20001, input.data(), output.data());
    EXPECT_EQ(output[0], c.out);
    EXPECT_FLOAT_EQ(p.publishedFrame().maxHeadroom, c.headroom);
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
    p.setHardClipping(true);
    for (int block = 0; block < 20; ++block) p.process(512, in.data(), out.data());
    EXPECT_EQ(p.publishedFrame().clipThreshold, 0.6309574f);
}

TEST(OutputProcessor, EmptyBlockChangesNothing)
{
    OutputProcessor p;
    p.process(0, nullptr, nullptr);
    EXPECT_EQ(p.publishedFrame().clipThreshold, 0.0f);
}

}  // namespace
}  // namespace dsp
