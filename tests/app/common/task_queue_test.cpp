/*
 * Checks a queue that runs tasks one after another, or several at a time once its limit is raised.
 * A task gets the previous result and a `next` callback; calling `next` stores the new result and
 * lets the queue go on, and when no task is left the completions given to start() run. Some tests
 * call `next` inside the task, others keep it in `held` and call it later to look at the queue in
 * between. Tests that involve the main loop or a delay hold a VirtualClock and advance it until
 * the work is done.
 */
#include "app/common/task_queue.h"

#include <any>
#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/run_loop.h"

namespace app {
namespace {

using foundation::VirtualClock;

std::any value(int v) { return std::any(v); }
// An empty value becomes -1, so a recorded -1 means that no result was handed on. A value that is
// not an int makes any_cast throw.
int intOf(const std::any& a) { return a.has_value() ? std::any_cast<int>(a) : -1; }

// A task that notes the result it was handed and passes `result` on.
void appendRecorder(TaskQueue& queue, std::vector<int>& seen, int result) {
    // `seen` is captured by reference and must outlive the run, while `result` is copied into the
    // task.
    queue.appendTask([&seen, result](std::any previous, TaskQueue::Next next) {
        seen.push_back(intOf(previous));
        next(value(result));
    });
}

TEST(TaskQueue, SerialHandsEachResultToTheNextTask) {
    auto queue = TaskQueue::create();
    std::vector<int> seen;
    for (int i = 1; i <= 3; ++i)
        queue->appendTask([&seen, i](std::any previous, TaskQueue::Next next) {
            seen.push_back(intOf(previous));
            next(value(i));
        });
    std::vector<int> completions;
    queue->start([&] { completions.push_back(1); });
    // The first task has no predecessor, hence -1. The last result, 3, has no task to go to and
    // stays in lastResult(). Every `next` is called inside its task, so all of this is finished
    // when start() returns.
    EXPECT_EQ(seen, (std::vector<int>{-1, 1, 2}));
    EXPECT_EQ(intOf(queue->lastResult()), 3);
    EXPECT_EQ(completions, std::vector<int>{1});
    EXPECT_FALSE(queue->isRunning());
    EXPECT_EQ(queue->numberOfActiveTasks(), 0);
}

TEST(TaskQueue, StartOnAnEmptyQueueCompletesAtOnce) {
    auto queue = TaskQueue::create();
    int calls = 0;
    queue->start([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(queue->isRunning());
    EXPECT_TRUE(queue->hasCompletions());
}

TEST(TaskQueue, SecondStartWhileRunningOnlyAddsItsCompletion) {
    auto queue = TaskQueue::create();
    TaskQueue::Next held;
    // Keeping `next` without calling it leaves this task active, so the queue is still running
    // when start() returns.
    queue->appendTask([&](std::any, TaskQueue::Next next) { held = next; });
    queue->appendStep([](std::any) {});
    std::vector<int> order;
    queue->start([&] { order.push_back(1); });
    // The count covers waiting tasks only: the held task has already been taken out, and the 1 is
    // the step behind it.
    EXPECT_EQ(queue->description(), "[TaskQueue] type=serial state=running  1 tasks");
    queue->start([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    // Finishing the held task lets the waiting step run, and then both completions in the order
    // they were added.
    held(std::any());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue->description(), "[TaskQueue] type=serial state=stopped 0 tasks");
}

TEST(TaskQueue, CancelStopsFurtherTasksAndDropsCompletions) {
    auto queue = TaskQueue::create();
    TaskQueue::Next held;
    bool secondRan = false;
    int completions = 0;
    queue->appendTask([&](std::any, TaskQueue::Next next) { held = next; });
    queue->appendStep([&](std::any) { secondRan = true; });
    queue->start([&] { ++completions; });
    queue->cancel();
    EXPECT_FALSE(queue->isRunning());
    // The held task was active when the queue was cancelled. Its late `next` must neither start
    // the second step nor bring the dropped completion back.
    held(value(1));
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(queue->taskCount(), 0);

    // Stays cancelled until reset.
    queue->appendStep([&](std::any) { secondRan = true; });
    queue->start([&] { ++completions; });
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(completions, 0);
    queue->reset();
    queue->appendStep([&](std::any) { secondRan = true; });
    queue->start([&] { ++completions; });
    EXPECT_TRUE(secondRan);
    // Three completions were passed to start() in this test, but only the one given after reset()
    // ran.
    EXPECT_EQ(completions, 1);
}

TEST(TaskQueue, DescriptionNamesTypeStateAndPendingCount) {
    auto queue = TaskQueue::create();
    EXPECT_EQ(queue->description(), "[TaskQueue] type=serial state=stopped 0 tasks");
    // The type follows from the limit: above 1 the queue is parallel, and back at 1 it is serial
    // again.
    queue->setMaximumNumberOfActiveTasks(3);
    EXPECT_EQ(queue->description(), "[TaskQueue] type=parallel state=stopped 0 tasks");
    queue->setMaximumNumberOfActiveTasks(1);
    queue->appendStep([](std::any) {});
    queue->setPaused(true);
    EXPECT_EQ(queue->description(), "[TaskQueue] type=serial state=paused  1 tasks");
    queue->dropNextTask();
    // The queue is already empty here, so this second call must do nothing.
    queue->dropNextTask();
    EXPECT_EQ(queue->taskCount(), 0);
}

TEST(TaskQueue, PauseKeepsTheResultAndStartResumes) {
    auto queue = TaskQueue::create();
    TaskQueue::Next held;
    std::vector<int> seen;
    queue->appendTask([&](std::any, TaskQueue::Next next) { held = next; });
    appendRecorder(*queue, seen, 9);
    int completions = 0;
    queue->start([&] { ++completions; });
    queue->setPaused(true);
    // A task that is already active may finish during a pause. Its result is stored, but the task
    // behind it is not started.
    held(value(4));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(intOf(queue->lastResult()), 4);
    queue->start();
    // Resuming starts with no value handed on; the stored result was the last one.
    EXPECT_EQ(seen, std::vector<int>{-1});
    // start() was called without a completion this time; the one from the first start() outlived
    // the pause and runs now.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(intOf(queue->lastResult()), 9);
}

TEST(TaskQueue, NestedQueueHandsItsLastResultOn) {
    auto inner = TaskQueue::create();
    inner->appendTask([](std::any, TaskQueue::Next next) { next(value(5)); });
    inner->appendTask([](std::any, TaskQueue::Next next) { next(value(7)); });
    auto outer = TaskQueue::create();
    outer->appendQueue(inner);
    int received = 0;
    outer->appendTask([&](std::any previous, TaskQueue::Next next) {
        received = intOf(previous);
        next(std::any());
    });
    bool done = false;
    outer->start([&] { done = true; });
    // The inner queue counts as one task of the outer queue: its last result, 7, is handed on,
    // while the 5 stays inside.
    EXPECT_EQ(received, 7);
    EXPECT_TRUE(done);
}

// Each synchronous `next` used to start the following task inside itself, one
// stack frame per task: about 10,000 of them overflowed the stack.
TEST(TaskQueue, LongChainsOfSynchronousTasksRunInOrderWithoutGrowingTheStack) {
    constexpr int kTasks = 200000;
    auto queue = TaskQueue::create();
    long long mismatches = 0;
    for (int i = 0; i < kTasks; ++i)
        queue->appendTask([&mismatches, i](std::any previous, TaskQueue::Next next) {
            // Every task expects the index of the one before it, and the first expects no value.
            // Mismatches are counted, so that 200000 checks end in a single assertion.
            if (intOf(previous) != i - 1 && !(i == 0 && !previous.has_value())) ++mismatches;
            next(value(i));
        });
    int completions = 0;
    queue->start([&] { ++completions; });
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(intOf(queue->lastResult()), kTasks - 1);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(queue->isRunning());
    EXPECT_EQ(queue->numberOfActiveTasks(), 0);

    // Nested queues finish synchronously too: each hands its result on without
    // adding to the stack of the outer chain.
    constexpr int kQueues = 50000;
    auto outer = TaskQueue::create();
    for (int i = 0; i < kQueues; ++i) {
        auto inner = TaskQueue::create();
        inner->appendTask([i](std::any, TaskQueue::Next next) { next(value(i)); });
        outer->appendQueue(inner);
    }
    int last = -1;
    // This step runs after all the nested queues and receives the result of the last one, 49999.
    outer->appendStep([&](std::any previous) { last = intOf(previous); });
    bool done = false;
    outer->start([&] { done = true; });
    EXPECT_EQ(last, kQueues - 1);
    EXPECT_TRUE(done);
}

// A task whose `next` comes later, from elsewhere, still continues the chain
// there; only calls made while the task runs are continued by its caller.
TEST(TaskQueue, NextCalledAfterTheTaskReturnedContinuesTheChain) {
    auto queue = TaskQueue::create();
    TaskQueue::Next held;
    std::vector<int> seen;
    queue->appendTask([&](std::any, TaskQueue::Next next) { held = next; });
    appendRecorder(*queue, seen, 2);
    appendRecorder(*queue, seen, 3);
    bool done = false;
    queue->start([&] { done = true; });
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(queue->isRunning());
    held(value(1));
    // The first recorder gets the held value 1, the second gets the 2 that the first passed on.
    // Both ran inside the call to `held`.
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_TRUE(done);
    held(value(9));  // a second call is ignored
    EXPECT_EQ(intOf(queue->lastResult()), 3);
}

TEST(TaskQueue, CompletionMayStartTheSameQueueAgain) {
    auto queue = TaskQueue::create();
    int runs = 0;
    queue->appendStep([&](std::any) { ++runs; });
    bool second = false;
    queue->start([&] {
        // This runs inside the first start(). The queue must no longer count as running at this
        // point, because start() on a running queue only adds its completion.
        queue->appendStep([&](std::any) { ++runs; });
        queue->start([&] { second = true; });
    });
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(second);
}

TEST(TaskQueue, MainAndBackgroundStepsRunOnTheirQueues) {
    VirtualClock clock;
    auto queue = TaskQueue::create();
    std::atomic<bool> mainOnMain{false}, backgroundOffMain{false}, done{false};
    queue->appendMainStep([&] { mainOnMain = foundation::RunLoop::isMainThread(); });
    queue->appendBackgroundStep([&] { backgroundOffMain = !foundation::RunLoop::isMainThread(); });
    queue->appendMainTask([](std::any, TaskQueue::Next next) { next(value(3)); });
    queue->appendBackgroundTask([](std::any previous, TaskQueue::Next next) { next(value(intOf(previous) + 1)); });
    queue->start([&] { done = true; });
    EXPECT_FALSE(mainOnMain);  // waits for the main loop
    ASSERT_TRUE(clock.advanceUntil([&] { return done.load(); }, 10.0));
    EXPECT_TRUE(mainOnMain);
    EXPECT_TRUE(backgroundOffMain);
    // The task on the main thread passes 3 on and the background task adds one, so a result
    // survives the change of thread.
    EXPECT_EQ(intOf(queue->lastResult()), 4);
}

TEST(TaskQueue, ParallelRunsWithinTheLimitAndLosesNoDecrement) {
    VirtualClock clock;
    auto queue = TaskQueue::create();
    queue->setMaximumNumberOfActiveTasks(4);
    std::atomic<int> active{0}, peak{0}, ran{0};
    std::atomic<bool> sawPrevious{false}, done{false};
    constexpr int kTasks = 200;
    for (int i = 0; i < kTasks; ++i)
        queue->appendTask([&](std::any previous, TaskQueue::Next next) {
            if (previous.has_value()) sawPrevious = true;
            int now = ++active;
            int p = peak.load();
            // Raises `peak` to `now` unless another thread has stored a higher value. A failed
            // exchange reloads p with the current peak, so the condition is tested against fresh
            // data.
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            ++ran;
            // Lowered before next(), because next() may let another task begin. With the order
            // reversed, this task would still be counted and `peak` could pass 4 although the
            // queue kept its limit.
            --active;
            next(value(1));
        });
    queue->start([&] { done = true; });
    ASSERT_TRUE(clock.advanceUntil([&] { return done.load(); }, 60.0));
    EXPECT_EQ(ran.load(), kTasks);
    EXPECT_LE(peak.load(), 4);
    // Every task passes 1 on, yet in parallel mode no task receives a previous result.
    EXPECT_FALSE(sawPrevious);
    EXPECT_EQ(queue->numberOfActiveTasks(), 0);
    EXPECT_FALSE(queue->isRunning());
}

TEST(TaskQueue, RepeatCurrentTaskRunsItAgainAfterTheDelay) {
    VirtualClock clock;
    auto queue = TaskQueue::create();
    std::atomic<int> runs{0};
    std::atomic<bool> done{false};
    std::shared_ptr<TaskQueue> q = queue;
    queue->appendTask([&, q](std::any, TaskQueue::Next next) {
        // The first run asks for a repeat and returns without calling `next`, so the queue does
        // not move on. The second run supplies the result.
        if (++runs == 1) {
            q->repeatCurrentTask(2.0);
            return;
        }
        next(value(5));
    });
    queue->start([&] { done = true; });
    // 1.9 seconds is short of the 2.0 second delay, so the task must have run just once.
    clock.advance(1.9);
    EXPECT_EQ(runs.load(), 1);
    ASSERT_TRUE(clock.advanceUntil([&] { return done.load(); }, 10.0));
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(intOf(queue->lastResult()), 5);
    // Back at zero, so the repeated run did not leave an extra active task in the count.
    EXPECT_EQ(queue->numberOfActiveTasks(), 0);
}

TEST(TaskQueue, RepeatWithoutACurrentTaskIsIgnored) {
    auto queue = TaskQueue::create();
    // No task has been added or started, so there is nothing to repeat and both counts must stay
    // at zero.
    queue->repeatCurrentTask(1.0);
    EXPECT_EQ(queue->taskCount(), 0);
    EXPECT_EQ(queue->numberOfActiveTasks(), 0);
}

}  // namespace
}  // namespace app
