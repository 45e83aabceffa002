#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "app/audio/rate_control.h"

namespace {

using app::RateControl;
using Outcome = RateControl::Outcome;

constexpr double kSafety = 576;  // a 512-frame device block and two pulls of 32
constexpr double kRatio = 1.0001;

// One output's loop: a 48 kHz driver, 512-frame blocks both sides, bounds 0.2 % either
// side of 1, and one alignment behind it. The first ten steps learn the offset.
struct Loop {
    Loop() {
        in.safety = kSafety;
        in.alignments = 1;
        in.ratio = kRatio;
        in.inputRate = 48000;
        in.lowestRate = 0.998f;
        in.highestRate = 1.002f;
        in.deviceBuffer = in.driverBuffer = 512;
        in.pullFrames = 32;
    }
    RateControl::Result step(double distance) {
        in.distance = distance;
        auto r = RateControl::step(in, state);
        if (r.outcome == Outcome::applied) {
            in.currentRate = r.rate;
            in.integral = r.integral;
            in.prevError = r.prevError;
        }
        return r;
    }
    RateControl::Result run(int steps, double distance) {
        RateControl::Result r;
        for (int i = 0; i < steps; ++i) r = step(distance);
        return r;
    }
    RateControl::Inputs in;
    RateControl::State state;
};

float trimmed(double ratio, double trim, double glide = 0) {
    return static_cast<float>(ratio * (1.0 + trim) * (1.0 + glide));
}

// Learning at the target, then ten steps at `distance`: the rate the loop settles on.
TEST(RateControl, TheMeasuredRatioTrimmedForTheDistanceWithinTheBounds) {
    struct Case {
        const char* name;
        std::optional<double> ratio;
        double distance;
        float rate;
    };
    const Case cases[] = {
        {"at the target: the ratio of the clocks", kRatio, kSafety, static_cast<float>(kRatio)},
        {"a block above: jitter, ignored", kRatio, kSafety + 500, static_cast<float>(kRatio)},
        {"a block below: jitter, ignored", kRatio, kSafety - 500, static_cast<float>(kRatio)},
        // Over a block out the excess is worked off over 30 s, at most 3e-5 of the rate.
        {"above the block: a fine trim up", kRatio, kSafety + 800, trimmed(kRatio, RateControl::kFineTrim)},
        {"below the block: a fine trim down", kRatio, kSafety - 800, trimmed(kRatio, -RateControl::kFineTrim)},
        {"just inside two blocks: still fine", kRatio, kSafety + 1536, trimmed(kRatio, RateControl::kFineTrim)},
        // Beyond two blocks the distance is running away: the stronger pull.
        {"past two blocks: the catch-up trim", kRatio, kSafety + 1537, trimmed(kRatio, RateControl::kMaxTrim)},
        {"far below: the catch-up trim down", kRatio, kSafety - 5000, trimmed(kRatio, -RateControl::kMaxTrim)},
        {"a ratio above the bounds", 1.01, kSafety, 1.002f},
        {"a ratio below the bounds", 0.99, kSafety, 0.998f},
        {"the catch-up trim stops at the bound", 1.0015, kSafety + 5000, 1.002f},
    };
    for (const auto& c : cases) {
        Loop loop;
        loop.in.ratio = c.ratio;
        auto learning = loop.run(10, kSafety);
        EXPECT_EQ(learning.outcome, Outcome::learning) << c.name;
        EXPECT_EQ(learning.rate, std::clamp(static_cast<float>(*c.ratio), 0.998f, 1.002f)) << c.name;
        auto r = loop.run(10, c.distance);
        EXPECT_EQ(r.outcome, Outcome::applied) << c.name;
        EXPECT_EQ(r.rate, c.rate) << c.name;
        EXPECT_EQ(r.easeRequest, 0.0) << c.name;
    }
}

// The first second after an alignment learns how far the distance read at timer instants
// sits from the target; the target then glides there by half a frame a step.
TEST(RateControl, AnAlignmentLearnsTheOffsetWithinTwoBlocksAndGlidesItOff) {
    struct Case {
        double offset, learnt;
    };
    for (auto c : {Case{300, 300}, Case{-300, -300}, Case{5000, 1026}, Case{-5000, -1026}}) {
        Loop loop;
        loop.in.ratio.reset();  // learning needs no ratio: nothing to play at meanwhile
        for (int i = 0; i < 10; ++i) EXPECT_EQ(loop.step(kSafety + c.offset).outcome, Outcome::held);
        EXPECT_FALSE(loop.state.learning);
        EXPECT_EQ(loop.state.targetBias, c.learnt) << c.offset;
        loop.in.ratio = kRatio;
        // Where it learnt (once the learning's distances have left the history): no trim.
        auto r = loop.run(10, kSafety + c.learnt);
        EXPECT_EQ(r.rate, static_cast<float>(kRatio)) << c.offset;
        EXPECT_EQ(loop.state.targetBias, c.learnt - std::copysign(5.0, c.learnt));
    }
    Loop loop;
    loop.run(20, kSafety);
    loop.in.alignments = 2;  // a new alignment: learning again, the rate at the ratio
    EXPECT_EQ(loop.step(kSafety + 100).outcome, Outcome::learning);
    EXPECT_TRUE(loop.state.learning);
}

TEST(RateControl, WithoutARatioTheWindowHoldsTheRateOrThePidCorrectsTheDistance) {
    Loop loop;
    loop.in.ratio.reset();
    loop.run(10, kSafety);
    loop.in.currentRate = 1.0f;
    loop.in.ratioPending = true;  // time stamps advance, the window is not long enough
    EXPECT_EQ(loop.run(5, kSafety + 2000).outcome, Outcome::held);
    loop.in.ratioPending = false;  // no time stamps at all
    auto faster = loop.step(kSafety + 2000);
    ASSERT_EQ(faster.outcome, Outcome::applied);
    EXPECT_GT(faster.rate, 1.0f);
    EXPECT_LE(faster.rate, 1.002f);
    EXPECT_GT(faster.prevError, 0.0);
    EXPECT_EQ(loop.run(100, 1e9).rate, 1.002f);
}

TEST(RateControl, ANonFiniteDistanceSkipsAndSaysSoOnceUntilAStepApplies) {
    Loop loop;
    loop.run(10, kSafety);
    loop.in.integral = 0.5;
    loop.in.prevError = 0.25;
    for (bool first : {true, false, false}) {
        auto r = loop.step(NAN);
        EXPECT_EQ(r.outcome, Outcome::skipped);
        EXPECT_EQ(r.startedSkipping, first);
        EXPECT_EQ(r.integral, 0.5);
        EXPECT_EQ(r.prevError, 0.25);
    }
    EXPECT_EQ(loop.step(kSafety).outcome, Outcome::applied);
    EXPECT_TRUE(loop.step(INFINITY).startedSkipping);
}

// Five quiet seconds after the target grew for a late capture, the room no read used
// (less half a block) comes off the target and plays off through a rate 1e-3 faster.
TEST(RateControl, RoomTheReadsNeverUsedComesOffAfterAQuietStretch) {
    struct Case {
        const char* name;
        double slack;
        std::int64_t margin;
        double distance;  // over the target
        bool pending, underrun;
        double ease, playOff;
    };
    const Case cases[] = {
        {"the slack, all unused", 256, 800, 0, false, false, 256, 0},
        {"only what the worst read left", 256, 400, 0, false, false, 144, 0},
        {"less than a pull is not worth it", 256, 280, 0, false, false, 0, 0},
        {"distance above the target plays off too", 0, 1400, 700, false, false, 0, 700},
        {"an ease still pending waits", 256, 800, 0, true, false, 0, 0},
        {"a short read starts the quiet over", 256, 800, 0, false, true, 0, 0},
    };
    for (const auto& c : cases) {
        Loop loop;
        loop.run(10, kSafety);
        loop.in.underrunSlack = c.slack;
        loop.in.leastMargin = c.margin;
        loop.in.easePending = c.pending;
        auto quiet = loop.run(49, kSafety + c.distance);
        EXPECT_EQ(quiet.easeRequest + quiet.playOff, 0.0) << c.name;
        if (c.underrun) loop.in.underrunCallbacks = 1;
        auto r = loop.step(kSafety + c.distance);
        EXPECT_EQ(r.easeRequest, c.ease) << c.name;
        EXPECT_EQ(r.playOff, c.playOff) << c.name;
        if (c.ease + c.playOff == 0) continue;
        // The glide: 1e-3 of the 4800 frames a step until it has all played off, the
        // distance coming down with it.
        double glide = c.ease + c.playOff, played = 0;
        for (int i = 0; i < int(glide / 4.8); ++i, played += 4.8)
            EXPECT_EQ(loop.step(kSafety + c.distance - played).rate, trimmed(kRatio, 0, 1e-3)) << c.name << i;
        for (int i = 0; i < 3 && loop.state.pendingGlide > 0; ++i)  // the rest (or a rounding's crumb)
            EXPECT_GE(loop.step(kSafety + c.distance - glide).rate, static_cast<float>(kRatio)) << c.name;
        EXPECT_EQ(loop.state.pendingGlide, 0.0) << c.name;
        EXPECT_EQ(loop.step(kSafety + c.distance - glide).rate, static_cast<float>(kRatio)) << c.name;
    }
}

}  // namespace
