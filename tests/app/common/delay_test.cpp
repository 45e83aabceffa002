/*
 * Checks that delayed work runs on the main thread, at its deadline and not inside the call that
 * scheduled it. The timing tests hold a VirtualClock and advance it themselves, so they decide
 * when a deadline is reached. The conversion from seconds to whole nanoseconds is tested apart
 * from the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/common/delay.h"
#include "foundation/run_loop.h"

namespace {

TEST(DelayTest, RunsOnTheMainThreadAfterTheDeadlineAndAfterTheCaller) {
    foundation::VirtualClock clock;
    int runs = 0;
    bool onMain = false;
    app::delay(0.5, [&] {
        ++runs;
        onMain = foundation::RunLoop::isMainThread();
    });
    EXPECT_EQ(runs, 0);
    clock.advance(0.499);
    EXPECT_EQ(runs, 0);
    // 0.499 + 0.001 just reaches the 0.5 second deadline, and that is enough for the block to run.
    clock.advance(0.001);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(onMain);
    clock.advance(5);
    EXPECT_EQ(runs, 1);
}

TEST(DelayTest, ZeroAndNegativeDelaysRunInALaterTurn) {
    foundation::VirtualClock clock;
    int runs = 0;
    app::delay(0, [&] { ++runs; });
    app::delay(-1, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    clock.runPending();
    EXPECT_EQ(runs, 2);
}

TEST(DelayTest, CalledFromAnotherThreadRunsOnMain) {
    foundation::VirtualClock clock;
    std::atomic<bool> onMain{false};
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        app::delay(0.25, [&] {
            onMain = foundation::RunLoop::isMainThread();
            ran = true;
        });
    });
    // Joining first makes sure the block has been scheduled before the clock moves.
    worker.join();
    EXPECT_TRUE(clock.advanceUntil([&] { return ran.load(); }, 1.0));
    EXPECT_TRUE(onMain);
}

TEST(DelayTest, TruncatesToWholeNanoseconds) {
    EXPECT_EQ(app::delayNanoseconds(1.5e-9), 1);
    EXPECT_EQ(app::delayNanoseconds(0.5), 500000000);
    // The cut goes toward zero: -1.5 gives -1, where rounding down would give -2.
    EXPECT_EQ(app::delayNanoseconds(-1.5e-9), -1);
    EXPECT_EQ(app::delayNanoseconds(0), 0);
}

}  // namespace
