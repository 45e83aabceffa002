/*
 * Drives an operation queue with operations whose end the test controls, and with plain blocks.
 * The queue learns of progress through the isExecuting and isFinished change announcements, drops
 * an operation once it is finished, and reports the new count on the thread that caused the
 * change. Because workers run in the background, the tests poll with waitFor() or wait for the
 * queue to empty before they check results.
 */
#include "foundation/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

using namespace foundation;

namespace {
// An operation that stays executing until finish() is called from outside.
class ManualOperation : public Operation {
public:
    // Polled by the test thread while a worker runs start(), hence atomic.
    std::atomic<bool> started{false};
    std::atomic<bool> ranBlock{false};
    // Returning from start() does not end this operation; it occupies its place in the queue until
    // isFinished is announced.
    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override { return executing_; }
    bool isFinished() const override { return finished_; }
    void start() override {
        // A cancelled operation must still announce isFinished, or the queue would never drop it.
        // It skips isExecuting, as it never ran.
        if (isCancelled()) {
            setFinished(true);
            return;
        }
        setExecuting(true);
        started = true;
        ranBlock = true;
    }
    void finish() {
        // Executing is withdrawn before finished is announced, so an observer never sees both
        // flags set.
        setExecuting(false);
        setFinished(true);
    }

private:
    void setExecuting(bool v) {
        // An unchanged value is not announced, so calling finish() twice reports the end only
        // once.
        if (executing_ == v) return;
        willChangeValue("isExecuting");
        executing_ = v;
        didChangeValue("isExecuting");
    }
    void setFinished(bool v) {
        if (finished_ == v) return;
        // The two calls bracket the store: an observer that reads the flag sees the old value in
        // the first and the new one in the second.
        willChangeValue("isFinished");
        finished_ = v;
        didChangeValue("isFinished");
    }
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
};

// Records each count with the thread that reported it. Reports arrive from the test thread, the
// finisher and a worker, so the entries are guarded by the mutex.
struct CountLog {
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::thread::id>> entries;
    std::promise<void> reachedZero;
    bool zeroSignalled = false;
    void add(std::size_t count) {
        std::lock_guard lock(mutex);
        entries.emplace_back(count, std::this_thread::get_id());
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads still
    // add entries.
    std::vector<std::size_t> counts() {
        std::lock_guard lock(mutex);
        std::vector<std::size_t> out;
        for (auto& e : entries) out.push_back(e.first);
        return out;
    }
};

// Polls up to 5000 times with a 1 ms sleep, so it gives up after roughly five seconds or a little
// more. It does so silently; callers check the condition again themselves.
void waitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 5000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}  // namespace

TEST(OperationQueueTest, CountObserverSeesAddFinishAndCancelOnTheChangingThread) {
    auto queue = OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    CountLog log;
    queue->addOperationCountObserver([&](std::size_t c) { log.add(c); });

    auto first = std::make_shared<ManualOperation>();
    auto second = std::make_shared<ManualOperation>();
    queue->addOperation(first);
    queue->addOperation(second);
    waitFor([&] { return first->started.load(); });
    EXPECT_TRUE(first->started);
    EXPECT_FALSE(second->started) << "a serial queue starts the next one only after the first finished";

    // Cancelling a waiting operation does not remove it: the count stays at 2 until first
    // finishes, and second leaves only when the queue gets round to starting it.
    second->cancel();
    std::thread finisher([&] { first->finish(); });
    // Read before join(), since a joined thread object no longer has the id.
    const auto finisherId = finisher.get_id();
    finisher.join();
    // The observer hears the count after the queue has dropped the operation.
    waitFor([&] { return log.counts().size() == 4; });

    EXPECT_EQ(log.counts(), (std::vector<std::size_t>{1, 2, 1, 0}));
    EXPECT_FALSE(second->ranBlock) << "a cancelled operation never runs its block";
    // The mutex is not recursive, so log.counts() must not be called from here on.
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.entries[0].second, std::this_thread::get_id());
    EXPECT_EQ(log.entries[1].second, std::this_thread::get_id());
    EXPECT_EQ(log.entries[2].second, finisherId);
    EXPECT_NE(log.entries[3].second, std::this_thread::get_id()) << "a cancelled operation finishes on a worker";
}

TEST(OperationQueueTest, UnfinishedAsynchronousOperationBlocksTheSerialQueue) {
    auto queue = OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    auto stuck = std::make_shared<ManualOperation>();
    std::atomic<bool> nextRan{false};
    queue->addOperation(stuck);
    queue->addOperation([&] { nextRan = true; });
    waitFor([&] { return stuck->started.load(); });
    // Gives a wrongly started second operation time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(nextRan.load());
    EXPECT_EQ(queue->operationCount(), 2u);
    EXPECT_EQ(queue->operations().front(), stuck);
    // Without this the wait on the next line would never return.
    stuck->finish();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(nextRan.load());
}

TEST(OperationQueueTest, ConcurrentQueueRunsPlainOperationsAndEmpties) {
    auto queue = OperationQueue::create();
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) queue->addOperation([&] { ++ran; });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 50);
}

TEST(OperationQueueTest, PlainOperationAnnouncesItsFlagsInOrder) {
    auto op = std::make_shared<BlockOperation>([] {});
    std::vector<std::string> seen;
    op->addKeyObserver([&](const std::string& key, bool did) { seen.push_back((did ? "did:" : "will:") + key); });
    op->start();
    // start() is called directly, with no queue, and the whole sequence has been announced by the
    // time it returns.
    EXPECT_EQ(seen, (std::vector<std::string>{"will:isExecuting", "did:isExecuting", "will:isExecuting",
                                              "did:isExecuting", "will:isFinished", "did:isFinished"}));
    auto cancelled = std::make_shared<BlockOperation>([] { FAIL(); });
    cancelled->cancel();
    seen.clear();
    cancelled->addKeyObserver([&](const std::string& key, bool did) { seen.push_back((did ? "did:" : "will:") + key); });
    cancelled->start();
    EXPECT_EQ(seen, (std::vector<std::string>{"will:isFinished", "did:isFinished"}));
}
