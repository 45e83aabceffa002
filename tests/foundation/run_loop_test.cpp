/*
 * Tests timers and posted work on the main run loop, first under a virtual clock and then in real
 * time. With a VirtualClock nothing runs until advance() is called, which steps through everything
 * that falls due, each item at its own time. The real-time tests instead make the current thread
 * the main one and serve the loop with runUntil(). The loop is shared, so a changed mode is set
 * back afterwards.
 */
#include "foundation/run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using foundation::RunLoop;
using foundation::RunLoopMode;
using foundation::Timer;
using foundation::VirtualClock;

TEST(VirtualClockTest, TimersDueTogetherFireInSchedulingOrder) {
    VirtualClock clock;
    std::vector<std::string> order;
    auto a = RunLoop::main().scheduleTimer(1.0, false, [&](Timer&) { order.push_back("a"); });
    auto b = RunLoop::main().scheduleTimer(1.0, false, [&](Timer&) { order.push_back("b"); });
    RunLoop::main().postAfter(1.0, [&] { order.push_back("c"); });
    RunLoop::main().postAfter(0.5, [&] { order.push_back("early"); });
    clock.advance(0.99);
    EXPECT_EQ(order, std::vector<std::string>{"early"});
    clock.advance(0.01);
    // Timers and delayed work share one order: "early" is due at 0.5, and the three items due at
    // 1.0 run as they were scheduled.
    EXPECT_EQ(order, (std::vector<std::string>{"early", "a", "b", "c"}));
    // A timer that does not repeat is no longer valid once it has fired.
    EXPECT_FALSE(a->isValid());
}

// Steps that add up to the interval reach a timer set that far out, even where their
// binary sum ends a hair short of it (these start times are ones where it does).
TEST(VirtualClockTest, StepsAddingUpToTheIntervalReachTheTimer) {
    for (double start : {0.71, 1.12, 1.37}) {
        SCOPED_TRACE(start);
        VirtualClock clock;
        clock.advance(start);
        int fired = 0;
        auto timer = RunLoop::main().scheduleTimer(10.0, true, [&](Timer&) { ++fired; });
        clock.advance(9.9);
        // 9.9 of the 10.0 is clearly too early, so the tolerance for rounding must stay far below
        // 0.1.
        EXPECT_EQ(fired, 0);
        clock.advance(0.1);
        EXPECT_EQ(fired, 1);
        clock.advance(10.0);
        EXPECT_EQ(fired, 2) << "the cadence holds after the early reach";
        EXPECT_GE(clock.now(), start + 20.0 - 1e-9);
        // The callback refers to this round's counter, so the repeating timer is ended before the
        // counter goes out of scope.
        timer->invalidate();
    }
}

TEST(VirtualClockTest, WorkPostedFromATimerRunsInTheSameAdvanceAtItsTime) {
    VirtualClock clock;
    std::vector<std::pair<std::string, double>> seen;
    auto t = RunLoop::main().scheduleTimer(1.0, false, [&](Timer&) {
        seen.emplace_back("timer", clock.now());
        RunLoop::main().post([&] { seen.emplace_back("posted", clock.now()); });
        RunLoop::main().postAfter(0.5, [&] { seen.emplace_back("later", clock.now()); });
        RunLoop::main().postAfter(5.0, [&] { seen.emplace_back("beyond", clock.now()); });
    });
    clock.advance(2.0);
    // The timer fires at 1.0, and "posted" runs at that same time. "Later" is due at 1.0 + 0.5 =
    // 1.5, within the advance, but "beyond" is due at 6.0 and does not run.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("timer"), 1.0));
    EXPECT_EQ(seen[1], std::make_pair(std::string("posted"), 1.0));
    EXPECT_EQ(seen[2], std::make_pair(std::string("later"), 1.5));
    // The clock goes on to the full 2.0, although the last work ran at 1.5.
    EXPECT_DOUBLE_EQ(clock.now(), 2.0);
}

TEST(VirtualClockTest, RepeatingTimerKeepsItsCadenceUntilInvalidated) {
    VirtualClock clock;
    std::vector<double> fires;
    auto t = RunLoop::main().scheduleTimer(0.1, true, [&](Timer& timer) {
        fires.push_back(clock.now());
        // Ended from inside its own callback. The advance has room for about 100 fires, so a timer
        // that carried on would show up in the size check.
        if (fires.size() == 5) timer.invalidate();
    });
    clock.advance(10.0);
    ASSERT_EQ(fires.size(), 5u);
    // The due times come from repeated steps of 0.1, which has no exact binary form, hence a
    // tolerance.
    for (size_t i = 0; i < fires.size(); ++i) EXPECT_NEAR(fires[i], 0.1 * (i + 1), 1e-9);
}

TEST(VirtualClockTest, DefaultModeTimersWaitDuringEventTrackingCommonOnesDoNot) {
    VirtualClock clock;
    std::vector<std::string> fired;
    auto d = RunLoop::main().scheduleTimer(1.0, false, [&](Timer&) { fired.push_back("default"); }, RunLoopMode::Default);
    auto c = RunLoop::main().scheduleTimer(1.0, false, [&](Timer&) { fired.push_back("common"); }, RunLoopMode::Common);
    auto e = RunLoop::main().scheduleTimer(1.0, false, [&](Timer&) { fired.push_back("tracking"); },
                                           RunLoopMode::EventTracking);
    RunLoop::main().setMode(RunLoopMode::EventTracking);
    clock.advance(2.0);
    EXPECT_EQ(fired, (std::vector<std::string>{"common", "tracking"}));
    RunLoop::main().setMode(RunLoopMode::Default);
    // Advancing by zero runs what is already overdue: the default-mode timer was held back at 1.0,
    // not dropped, and fires once the mode allows it.
    clock.advance(0.0);
    EXPECT_EQ(fired, (std::vector<std::string>{"common", "tracking", "default"}));
}

TEST(VirtualClockTest, InvalidatedTimerNeverFires) {
    VirtualClock clock;
    int fired = 0;
    auto t = RunLoop::main().scheduleTimer(1.0, true, [&](Timer&) { ++fired; });
    t->invalidate();
    clock.advance(5.0);
    EXPECT_EQ(fired, 0);
}

TEST(RealRunLoopTest, WorkPostedFromOtherThreadsRunsOnTheServingThread) {
    // Work posted from other threads runs on the thread that serves the loop, and isMainThread()
    // is judged against the one adopted here.
    RunLoop::adoptCurrentThreadAsMain();
    std::atomic<int> ran{0};
    std::atomic<bool> allOnMain{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 50; ++j)
                RunLoop::main().post([&] {
                    if (!RunLoop::isMainThread()) allOnMain = false;
                    ++ran;
                });
        });
    }
    // Four threads post 50 items each, so 200 means none is left that refers to these locals. The
    // loop is served while the threads may still be posting, and the time limit turns a lost item
    // into a failure instead of a hang.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran.load() == 200; }, 10.0));
    for (auto& t : threads) t.join();
    EXPECT_TRUE(allOnMain.load());
}

TEST(RealRunLoopTest, PostAfterWaitsAtLeastItsDelay) {
    RunLoop::adoptCurrentThreadAsMain();
    bool ran = false;
    // Read before the work is posted, so the measured gap cannot come out shorter than the real
    // wait.
    double start = RunLoop::main().now();
    double at = 0;
    RunLoop::main().postAfter(0.05, [&] {
        ran = true;
        at = RunLoop::main().now();
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran; }, 5.0));
    EXPECT_GE(at - start, 0.05);
}

TEST(VirtualClockTest, WorkWhoseCaptureDestructorPostsDoesNotDeadlock) {
    VirtualClock clock;
    struct PostsOnDestruction {
        explicit PostsOnDestruction(bool* flag) : ran(flag) {}
        bool* ran;
        ~PostsOnDestruction() {
            // Copied out because the posted work runs after this object is gone; capturing this
            // would leave a dangling pointer.
            bool* flag = ran;
            RunLoop::main().post([flag] { *flag = true; });
        }
    };
    bool ranAfter = false;
    auto holder = std::make_shared<PostsOnDestruction>(&ranAfter);
    // Moving the pointer in makes the work its only owner, so the destructor runs when the loop
    // lets go of the work.
    RunLoop::main().post([holder = std::move(holder)] {});
    RunLoop::main().post([] {});  // the next item is taken while the first is released
    // That destructor calls post() on the same loop. If the loop released finished work while
    // holding a lock that post() also takes, this call would never return. The work posted by the
    // destructor still runs within this advance.
    clock.advance(0.0);
    EXPECT_TRUE(ranAfter);
}
