/*
 * Checks an operation that runs a block on start and stays executing until someone calls finish(),
 * which may happen long after the block has returned. The block receives the operation itself, so
 * it or later code can end it. State changes are followed through key observers, whose will/did
 * pairs are compared in order, and the last test puts two such operations on a serial queue to
 * show that the slot is held until finish().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "app/profiles/async_block_operation.h"
#include "foundation/operation_queue.h"
#include "foundation/run_loop.h"

namespace app {
namespace {

// Records "will:<key>" / "did:<key>" in order.
struct KeyLog {
    // Guards the entries, because an observer runs on whichever thread changes the operation's
    // state.
    std::mutex mutex;
    std::vector<std::string> entries;
    // The observer keeps a pointer to this log, so the log has to outlive the operation's state
    // changes.
    void attach(foundation::Operation& operation) {
        operation.addKeyObserver([this](const std::string& key, bool didChange) {
            std::lock_guard lock(mutex);
            entries.push_back((didChange ? "did:" : "will:") + key);
        });
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        // Leaves the log empty, so each check sees only what happened since the one before.
        return std::exchange(entries, {});
    }
};

TEST(AsyncBlockOperationTest, StaysExecutingUntilFinishAndFinishesOnce) {
    int runs = 0;
    std::shared_ptr<AsyncBlockOperation> seen;
    auto operation = AsyncBlockOperation::create([&](const std::shared_ptr<AsyncBlockOperation>& self) {
        ++runs;
        // Keeps the operation past the end of the block without finishing it, as work that
        // completes later would.
        seen = self;
    });
    KeyLog log;
    log.attach(*operation);
    EXPECT_TRUE(operation->isAsynchronous());
    operation->start();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, operation);
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());
    EXPECT_EQ(log.take(), (std::vector<std::string>{"will:isExecuting", "did:isExecuting"}));

    operation->finish();
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(log.take(), (std::vector<std::string>{"will:isExecuting", "did:isExecuting", "will:isFinished", "did:isFinished"}));
    // A second finish() is without effect: no observer hears of it.
    operation->finish();
    EXPECT_TRUE(log.take().empty());
}

TEST(AsyncBlockOperationTest, CancelledBeforeStartNeverRunsItsBlock) {
    bool ran = false;
    auto operation = AsyncBlockOperation::create([&](const auto&) { ran = true; });
    operation->cancel();
    // Attached after cancel(), so only what start() changes is recorded. The operation goes
    // straight to finished and isExecuting is never announced.
    KeyLog log;
    log.attach(*operation);
    operation->start();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(log.take(), (std::vector<std::string>{"will:isFinished", "did:isFinished"}));
}

TEST(AsyncBlockOperationTest, SerialQueueWaitsForFinishBeforeTheNextOperation) {
    foundation::VirtualClock clock;
    auto queue = foundation::OperationQueue::create();
    // With one slot, the second operation can start only when the first counts as finished, not
    // when its block returns.
    queue->setMaxConcurrentOperationCount(1);
    std::atomic<bool> firstStarted{false};
    std::atomic<bool> secondStarted{false};
    std::shared_ptr<AsyncBlockOperation> running;
    std::mutex mutex;
    auto first = AsyncBlockOperation::create([&](const std::shared_ptr<AsyncBlockOperation>& self) {
        {
            std::lock_guard lock(mutex);
            running = self;
        }
        firstStarted = true;
    });
    auto second = AsyncBlockOperation::create([&](const std::shared_ptr<AsyncBlockOperation>& self) {
        secondStarted = true;
        self->finish();
    });
    queue->addOperation(first);
    queue->addOperation(second);
    ASSERT_TRUE(clock.advanceUntil([&] { return firstStarted.load(); }, 300.0));
    // The condition is never true, so this just lets 0.2 seconds pass in which the second
    // operation could wrongly start.
    clock.advanceUntil([] { return false; }, 0.2);
    EXPECT_FALSE(secondStarted.load());
    // The running operation still counts: one running and one waiting make 2.
    EXPECT_EQ(queue->operationCount(), 2u);

    {
        std::lock_guard lock(mutex);
        // Ends the first operation from outside its block, which is what frees the slot.
        running->finish();
        running.reset();
    }
    ASSERT_TRUE(clock.advanceUntil([&] { return secondStarted.load() && queue->operationCount() == 0; }, 300.0));
}

}  // namespace
}  // namespace app
