/*
 * Checks how BrennLoop shows the loopback driver and polls until it is found, on a simulated
 * backend with virtual time. The checks run off the main queue and report back to it, so the
 * fixture moves time in small steps and lets each check finish. The cases are a driver already
 * shown, hidden, installed late or installed too late, and property writes with and without a
 * device.
 */
#include <gtest/gtest.h>

#include "app/audio/brenn_loop.h"
#include "app/audio/core_audio_device.h"
#include "support/audio_test_support.h"

using namespace app;

namespace {

class BrennLoopTest : public ::testing::Test {
protected:
    // BrennLoop keeps its state in statics, so it is reset before and after each test; otherwise a
    // poll count or a running poll would carry over.
    explicit BrennLoopTest(bool installed = true) : fixture(options(installed)) { BrennLoop::resetForTesting(); }
    ~BrennLoopTest() override { BrennLoop::resetForTesting(); }
    static hal::SimAudioBackend::Options options(bool installed) {
        hal::SimAudioBackend::Options o;
        o.driverInstalled = installed;
        return o;
    }
    // Poll steps run on their own queue: after each small step of virtual time the
    // step that fell due has run there before time moves on, and what it posted back
    // to the main queue has run too.
    void advanceTo(double t) {
        // The margin absorbs the rounding error of adding 0.01 many times, which could otherwise
        // cause one step too many.
        while (fixture.clock.now() < t - 1e-9) {
            fixture.clock.advance(0.01);
            BrennLoop::waitForPollStepForTesting();
            fixture.clock.runPending();
        }
    }
    SimAudioFixture fixture;
};

class BrennLoopLateDriverTest : public BrennLoopTest {
protected:
    BrennLoopLateDriverTest() : BrennLoopTest(false) {}
};

TEST_F(BrennLoopTest, AlreadyShownCompletesAtOnceWithoutPolling) {
    BrennLoop::setShown(true);
    fixture.clock.advance(0.5);
    EXPECT_TRUE(BrennLoop::isShown());
    int calls = 0;
    BrennLoop::show([&] { ++calls; });
    // No time has passed since show, so the completion must have run inside the call.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(BrennLoop::isPolling());
    EXPECT_TRUE(fixture.logged("Showing BrennLoop device.. Skipped: already shown"));
}

TEST_F(BrennLoopTest, HiddenDriverIsShownAndFoundOnTheFirstCheck) {
    EXPECT_FALSE(BrennLoop::isShown());
    int calls = 0;
    bool onMain = false;
    BrennLoop::show([&] {
        ++calls;
        onMain = foundation::RunLoop::isMainThread();
    });
    EXPECT_TRUE(BrennLoop::isPolling());
    advanceTo(0.45);
    EXPECT_EQ(calls, 0);
    advanceTo(1.0);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(BrennLoop::pollCount(), 1);
    EXPECT_FALSE(BrennLoop::isPolling());
    EXPECT_TRUE(BrennLoop::isShown());
}

TEST_F(BrennLoopLateDriverTest, DriverAppearingAt1_2sIsFoundByTheThirdCheck) {
    fixture.sim->schedule(1.2, [](hal::SimAudioBackend& s) { s.installDriver(); });
    int calls = 0;
    BrennLoop::show([&] { ++calls; });
    // The driver arrives at 1.2 s. Two checks have missed it by 1.4 s, so the third is the first
    // that can find it.
    advanceTo(1.4);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(BrennLoop::pollCount(), 2);
    advanceTo(4.0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(BrennLoop::pollCount(), 3);
    EXPECT_TRUE(BrennLoop::isDriverAvailable());
    // It loaded after 'shwn' was written, so it was asked again.
    EXPECT_TRUE(BrennLoop::isShown());
}

TEST_F(BrennLoopLateDriverTest, NoDriverAfterSixChecksGivesUp) {
    // The driver is installed at 3.2 s, well within the 6 s that the test runs, yet is never
    // reported: the six checks are over and nothing looks again.
    fixture.sim->schedule(3.2, [](hal::SimAudioBackend& s) { s.installDriver(); });
    int calls = 0;
    BrennLoop::show([&] { ++calls; });
    advanceTo(6.0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(BrennLoop::pollCount(), 6);
    EXPECT_FALSE(BrennLoop::isDriverAvailable());
    EXPECT_TRUE(fixture.logged("BrennLoop has not been found!"));
}

TEST_F(BrennLoopTest, WritesLatencyAndShownOnlyToAnExistingDevice) {
    BrennLoop::setOutputLatency(1234);
    auto driver = *CoreAudioDevice::lookup(BrennLoop::deviceUID);
    hal::PropertyValue v;
    driver.getProperty({hal::selector::driverClientLatency}, v);
    EXPECT_EQ(std::get<std::int32_t>(v), 1234);
    // The restart takes the devices away for 10 s, so the next write has no target and must pass
    // quietly.
    fixture.sim->restartSoundServer(10);
    BrennLoop::setOutputLatency(1);  // nothing to write to
    EXPECT_FALSE(BrennLoop::isShown());
}

}  // namespace
