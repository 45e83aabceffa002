/*
 * Exercises serial and concurrent queues, cancellation, barriers and delayed work. Since queued
 * work runs on other threads, the tests use an empty sync or syncBarrier as a fence: once it
 * returns, earlier work is done and its results can be checked. Timed work runs against a
 * VirtualClock that the tests advance by hand, and advanceUntil also lets main-queue work run
 * while the test thread waits.
 */
#include "foundation/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/run_loop.h"

using namespace foundation;

TEST(SerialQueueTest, RunsInOrderOnOneThreadAndSyncWaits) {
    SerialQueue queue("test.serial");
    // Needs no lock: the items run one after another, and the test reads the vector only after
    // sync has returned.
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) queue.async([&order, i] { order.push_back(i); });
    bool onQueue = false;
    queue.sync([&] { onQueue = queue.isCurrent(); });
    EXPECT_TRUE(onQueue);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueueTest, CancelledWorkItemDoesNotRun) {
    SerialQueue queue("test.cancel");
    std::atomic<int> ran{0};
    auto item = std::make_shared<WorkItem>([&] { ++ran; });
    std::atomic<bool> release{false};
    // Keeps the queue busy so that the item is still waiting when it is cancelled. Without it the
    // item might run before cancel is reached.
    queue.async([&] {
        while (!release) std::this_thread::yield();
    });
    queue.async(item);
    item->cancel();
    release = true;
    queue.sync([] {});
    EXPECT_EQ(ran.load(), 0);
}

TEST(ConcurrentQueueTest, BarrierRunsAloneBetweenWhatCameBeforeAndAfter) {
    ConcurrentQueue queue("test.concurrent", 4);
    std::atomic<int> active{0};
    std::atomic<int> maxDuringBarrier{0};
    std::atomic<int> before{0};
    std::atomic<int> after{0};
    std::atomic<bool> violation{false};
    for (int i = 0; i < 20; ++i)
        queue.async([&] {
            ++active;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++before;
            --active;
        });
    queue.asyncBarrier([&] {
        // All 20 earlier items must have finished and none of the later ones may have started.
        if (before.load() != 20 || after.load() != 0) violation = true;
        maxDuringBarrier = active.load();
        // Leaves time for the later items, queued meanwhile, to start wrongly; the check after the
        // sleep would then catch them.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (after.load() != 0) violation = true;
    });
    for (int i = 0; i < 20; ++i) queue.async([&] { ++after; });
    queue.syncBarrier([] {});
    EXPECT_FALSE(violation.load());
    EXPECT_EQ(maxDuringBarrier.load(), 0);
    EXPECT_EQ(after.load(), 20);
}

// Each item wakes one worker: as many items as workers must still all run at once,
// whether they come in while the workers sleep or right after a barrier.
TEST(ConcurrentQueueTest, AsManyItemsAsWorkersRunTogether) {
    for (bool afterBarrier : {false, true}) {
        ConcurrentQueue queue("test.rendezvous", 4);
        std::atomic<int> started{0};
        std::atomic<bool> allMet{true};
        auto meet = [&] {
            ++started;
            // Bounded so a worker that never woke fails the test instead of hanging it.
            auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Each item holds its worker until four have started, so the loop ends early only if
            // all four workers are running at once.
            while (started.load() < 4)
                if (std::chrono::steady_clock::now() > giveUp) {
                    allMet = false;
                    return;
                }
        };
        if (afterBarrier)
            queue.asyncBarrier([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the workers asleep
        for (int i = 0; i < 4; ++i) queue.async(meet);
        queue.syncBarrier([] {});
        EXPECT_TRUE(allMet.load()) << (afterBarrier ? "after a barrier" : "from sleep");
        EXPECT_EQ(started.load(), 4);
    }
}

TEST(DispatchTest, AfterOnAWorkerQueueFollowsTheVirtualClock) {
    VirtualClock clock;
    SerialQueue queue("test.after");
    std::atomic<bool> ran{false};
    queue.after(1.0, [&] { ran = true; });
    clock.advance(0.5);
    // The clock hands due work to the queue's own thread, so the fence is needed before ran is
    // read. Here it shows that nothing ran at 0.5, half the delay.
    queue.sync([] {});
    EXPECT_FALSE(ran.load());
    clock.advance(0.5);
    queue.sync([] {});
    EXPECT_TRUE(ran.load());
}

TEST(DispatchTest, MainQueueWorkRunsOnTheMainThread) {
    VirtualClock clock;
    std::atomic<bool> onMain{false};
    // Goes through a worker first, so the block reaches the main queue from another thread. It can
    // then run only while advanceUntil is waiting below.
    globalQueue(QualityOfService::Utility).async([&] { mainQueue().async([&] { onMain = RunLoop::isMainThread(); }); });
    EXPECT_TRUE(clock.advanceUntil([&] { return onMain.load(); }, 5.0));
}

// A loaded machine finishes queued work late: the wait must not give up while that
// work is still running, and must not move virtual time past its limit meanwhile.
TEST(DispatchTest, WaitingOnTheVirtualClockLetsQueuedWorkFinish) {
    VirtualClock clock;
    SerialQueue queue("test.slow");
    // A plain bool is enough, as it is both written and read on the main thread.
    bool answered = false;
    queue.async([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // stands in for a slow machine
        mainQueue().async([&] { answered = true; });
    });
    // The work takes 100 ms of real time against a limit of 50 ms of virtual time. The wait must
    // still succeed, with the clock held at exactly 0.05.
    EXPECT_TRUE(clock.advanceUntil([&] { return answered; }, 0.05));
    EXPECT_DOUBLE_EQ(clock.now(), 0.05);
}
