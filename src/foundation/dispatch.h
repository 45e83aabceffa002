#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace foundation {

enum class QualityOfService { UserInteractive, UserInitiated, Default, Utility, Background };

// A unit of work that can be cancelled before it runs.
class WorkItem {
public:
    explicit WorkItem(std::function<void()> work) : work_(std::move(work)) {}
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }
    // Runs the work unless cancelled.
    void perform() {
        if (!isCancelled() && work_) work_();
    }
private:
    std::function<void()> work_;
    std::atomic<bool> cancelled_{false};
};

using WorkItemRef = std::shared_ptr<WorkItem>;

class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;
    virtual void async(std::function<void()> work) = 0;
    // Runs `work` on the queue and waits for it. Never call on the queue itself.
    virtual void sync(const std::function<void()>& work) = 0;
    // Runs `work` on the queue after `seconds` on the main run loop's clock, so a
    // VirtualClock drives delayed work of every queue.
    void after(double seconds, std::function<void()> work);
    void async(const WorkItemRef& item) {
        async([item] { item->perform(); });
    }
    void after(double seconds, const WorkItemRef& item) {
        after(seconds, [item] { item->perform(); });
    }
    virtual bool isCurrent() const = 0;
    const std::string& label() const { return label_; }

protected:
    explicit DispatchQueue(std::string label) : label_(std::move(label)) {}
    std::string label_;
};

// The main queue: work posted to the main run loop.
DispatchQueue& mainQueue();

// Work handed to the serial and concurrent queues of the process that has not
// finished yet (queued or running). A virtual clock waits for it before it moves
// time on, so a slow machine never sees time-outs that a fast one does not.
std::size_t dispatchedWorkInFlight();

// One worker thread, work in FIFO order.
class SerialQueue : public DispatchQueue {
public:
    explicit SerialQueue(std::string label, QualityOfService qos = QualityOfService::Default);
    ~SerialQueue() override;  // finishes queued work, then joins
    void async(std::function<void()> work) override;
    using DispatchQueue::async;
    void sync(const std::function<void()>& work) override;
    bool isCurrent() const override;

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

// Several worker threads; barrier items run alone, after everything queued before
// them and before everything queued after them.
class ConcurrentQueue : public DispatchQueue {
public:
    explicit ConcurrentQueue(std::string label, unsigned threads = 0, QualityOfService qos = QualityOfService::Default);
    ~ConcurrentQueue() override;
    void async(std::function<void()> work) override;
    using DispatchQueue::async;
    void sync(const std::function<void()>& work) override;
    void asyncBarrier(std::function<void()> work);
    void syncBarrier(const std::function<void()>& work);
    bool isCurrent() const override;

private:
    struct Entry {
        std::function<void()> work;
        bool barrier;
    };
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Entry> work_;
    unsigned running_ = 0;
    bool barrierRunning_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Process-wide concurrent queues by quality of service.
ConcurrentQueue& globalQueue(QualityOfService qos = QualityOfService::Default);

}  // namespace foundation
