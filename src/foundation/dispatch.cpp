/*
 * Runs closures on the main run loop, on one worker thread, or on a pool with barriers.
 * Worker-backed queues keep work in a mutex-guarded deque, take it under the lock and run it
 * outside, and each worker records its queue in a thread-local that isCurrent compares. Waiting
 * calls wrap the work and block on a promise. Delayed work sits as a timer on the main run loop
 * and only then joins its queue.
 */
#include "foundation/dispatch.h"

#include <future>

#include "foundation/run_loop.h"

namespace foundation {

namespace {
thread_local const DispatchQueue* tlsCurrentQueue = nullptr;
std::atomic<std::size_t> workInFlight{0};

class MainDispatchQueue final : public DispatchQueue {
public:
    MainDispatchQueue() : DispatchQueue("main") {}
    void async(std::function<void()> work) override { RunLoop::main().post(std::move(work)); }
    void sync(const std::function<void()>& work) override {
        // Posting and waiting from the main thread would block the loop that has to run the work,
        // so it runs inline.
        if (RunLoop::isMainThread()) {
            work();
            return;
        }
        std::promise<void> done;
        RunLoop::main().post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }
    bool isCurrent() const override { return RunLoop::isMainThread(); }
};
}  // namespace

void DispatchQueue::after(double seconds, std::function<void()> work) {
    if (this == &mainQueue()) {
        RunLoop::main().postAfter(seconds, std::move(work));
        return;
    }
    // The timer keeps a bare this, so the queue must outlive it. The lambda is mutable so that the
    // work can be moved out. Until the timer fires, the work is not in the in-flight count.
    RunLoop::main().postAfter(seconds, [this, work = std::move(work)]() mutable { async(std::move(work)); });
}

// Pairs with the workers' decrements, so a caller who reads 0 also sees what the finished work
// wrote.
std::size_t dispatchedWorkInFlight() { return workInFlight.load(std::memory_order_acquire); }

DispatchQueue& mainQueue() {
    static MainDispatchQueue* queue = new MainDispatchQueue();
    return *queue;
}

SerialQueue::SerialQueue(std::string label, QualityOfService) : DispatchQueue(std::move(label)) {
    thread_ = std::thread([this] { loop(); });
}

SerialQueue::~SerialQueue() {
    {
        // Set under the mutex: otherwise a worker between its test and its sleep could miss the
        // notification.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
}

void SerialQueue::loop() {
    tlsCurrentQueue = this;
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !work_.empty(); });
            // Empty here means stopping, so whatever was queued before the destructor ran is still
            // carried out first.
            if (work_.empty()) return;
            work = std::move(work_.front());
            work_.pop_front();
        }
        work();
        work = nullptr;  // what the work captured goes before it counts as done
        workInFlight.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void SerialQueue::async(std::function<void()> work) {
    // Counted before the push, or a fast worker could decrement first and wrap the unsigned count.
    workInFlight.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    cv_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
    // The caller is the only worker, so waiting would never end; the work runs now, ahead of
    // anything queued.
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

bool SerialQueue::isCurrent() const { return tlsCurrentQueue == this; }

ConcurrentQueue::ConcurrentQueue(std::string label, unsigned threads, QualityOfService)
    : DispatchQueue(std::move(label)) {
    // hardware_concurrency may return 0 when it cannot tell; the clamp then gives 2, while 16
    // gives 8.
    if (threads == 0) threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

ConcurrentQueue::~ConcurrentQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) {
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else if (t.joinable()) t.join();
    }
}

void ConcurrentQueue::loop() {
    tlsCurrentQueue = this;
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(mutex_);
            // With A, B, barrier C and D queued, A and B may overlap, C waits for running_ to fall
            // to 0, and D waits until C clears barrierRunning_.
            cv_.wait(lock, [&] {
                if (barrierRunning_) return false;
                if (work_.empty()) return stopping_;
                // A barrier waits until everything before it has finished.
                if (work_.front().barrier) return running_ == 0;
                return true;
            });
            if (work_.empty()) return;
            entry = std::move(work_.front());
            work_.pop_front();
            // Set under the same lock as the pop, so no other worker can take the next item first.
            if (entry.barrier) barrierRunning_ = true;
            ++running_;
        }
        entry.work();
        entry.work = nullptr;
        bool unblocks = false;
        {
            std::lock_guard lock(mutex_);
            --running_;
            if (entry.barrier) barrierRunning_ = false;
            // Only the end of a barrier, or the last item a waiting barrier waited for,
            // lets idle workers take what they could not; otherwise they sleep on, so a
            // timer's item does not wake every worker twice.
            unblocks = entry.barrier || (running_ == 0 && !work_.empty() && work_.front().barrier) ||
                       (stopping_ && work_.empty());
        }
        workInFlight.fetch_sub(1, std::memory_order_acq_rel);
        if (unblocks) cv_.notify_all();
    }
}

void ConcurrentQueue::async(std::function<void()> work) {
    workInFlight.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard lock(mutex_);
        work_.push_back({std::move(work), false});
    }
    // One worker takes a plain item; a worker that finds a barrier in front goes back to
    // sleep and is woken when the barrier may run.
    cv_.notify_one();
}

void ConcurrentQueue::asyncBarrier(std::function<void()> work) {
    workInFlight.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard lock(mutex_);
        work_.push_back({std::move(work), true});
    }
    cv_.notify_all();
}

void ConcurrentQueue::sync(const std::function<void()>& work) {
    std::promise<void> done;
    async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

// Must not be called from an item of this queue: that item counts in running_, so the barrier
// would wait for its own caller.
void ConcurrentQueue::syncBarrier(const std::function<void()>& work) {
    std::promise<void> done;
    asyncBarrier([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

bool ConcurrentQueue::isCurrent() const { return tlsCurrentQueue == this; }

ConcurrentQueue& globalQueue(QualityOfService qos) {
    // Leaked on purpose: work may still run while statics are destroyed at exit.
    static ConcurrentQueue* queues[] = {
        new ConcurrentQueue("global.user-interactive"), new ConcurrentQueue("global.user-initiated"),
        new ConcurrentQueue("global.default"),          new ConcurrentQueue("global.utility"),
        new ConcurrentQueue("global.background", 2),
    };
    // The array follows the order of the QualityOfService enumerators, which serve as its index.
    return *queues[static_cast<int>(qos)];
}

}  // namespace foundation
