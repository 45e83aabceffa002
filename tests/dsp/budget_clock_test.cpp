#include "dsp/budget_clock.h"
#include "dsp/fb_comp10b_mono.h"
#include "dsp_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace dsp {
namespace {

// A budget far below one clock tick of real time: only a clock that does not
// move lets a whole block through.
constexpr double kTinyBudgetMs = 1e-9;

TEST(BudgetClock, ProcessorsWithoutAClockOfTheirOwnNeverRunOutInTests)
{
    FBComp10bMono p;
    p.init(48000);
    auto in = test::sine(1000, 48000, 4096, 0.5f);
    std::vector<float> out(in.size(), 99.0f);
    EXPECT_TRUE(p.process(int(in.size()), in.data(), out.data(), kTinyBudgetMs));
    EXPECT_NE(out.back(), 99.0f);
}

TEST(BudgetClock, ReplacementReachesProcessorsAlreadyBuiltAndIsUndone)
{
    FBComp10bMono p;
    p.init(48000);
    auto in = test::sine(1000, 48000, 512, 0.5f);
    std::vector<float> out(in.size(), 99.0f);

    test::ScriptedClock late({0, 0, 1'000'000'000});
    BudgetClock* previous = replaceMonotonicClockForTesting(&late);
    ASSERT_NE(previous, nullptr) << "this binary runs on a frozen budget clock";
    EXPECT_FALSE(p.process(int(in.size()), in.data(), out.data(), 100.0));
    EXPECT_NE(out[127], 99.0f);
    EXPECT_EQ(out[128], 99.0f) << "stopped at the second check";
    EXPECT_EQ(replaceMonotonicClockForTesting(previous), &late);
    EXPECT_TRUE(p.process(int(in.size()), in.data(), out.data(), kTinyBudgetMs));
}

}  // namespace
}  // namespace dsp
