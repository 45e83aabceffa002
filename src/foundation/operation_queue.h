#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/dispatch.h"

namespace foundation {

class OperationQueue;

// A unit of work for an OperationQueue. Plain operations finish when main() returns;
// asynchronous ones override start(), isExecuting() and isFinished() and announce
// their flag changes with willChangeValue/didChangeValue, which is how the queue
// learns that they started and ended.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    virtual void start();
    virtual void main() {}
    virtual bool isAsynchronous() const { return false; }
    virtual bool isExecuting() const { return executing_.load(); }
    virtual bool isFinished() const { return finished_.load(); }
    bool isReady() const;

    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    void addDependency(const std::shared_ptr<Operation>& other);

    void setName(std::string name) { name_ = std::move(name); }
    const std::string& name() const { return name_; }

    // Key-value change observation: (key, isDidChange). Keys: "isExecuting",
    // "isFinished", "isCancelled". Called on the thread that changes the value.
    using KeyObserver = std::function<void(const std::string& key, bool didChange)>;
    int addKeyObserver(KeyObserver observer);
    void removeKeyObserver(int token);

protected:
    void willChangeValue(const std::string& key);
    void didChangeValue(const std::string& key);

private:
    friend class OperationQueue;
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelled_{false};
    std::string name_;
    mutable std::mutex observersMutex_;
    std::map<int, KeyObserver> observers_;
    int nextToken_ = 1;
    std::vector<std::weak_ptr<Operation>> dependencies_;
};

using OperationRef = std::shared_ptr<Operation>;

class BlockOperation : public Operation {
public:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
    void main() override {
        if (block_) block_();
    }
private:
    std::function<void()> block_;
};

// Runs operations on worker threads, at most maxConcurrentOperationCount at a time,
// in the order they were added. Holds each operation until it finishes.
class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    static std::shared_ptr<OperationQueue> create() { return std::shared_ptr<OperationQueue>(new OperationQueue()); }
    ~OperationQueue();

    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    void setQualityOfService(QualityOfService qos);
    void setName(std::string name);

    void addOperation(const OperationRef& operation);
    void addOperation(std::function<void()> block);
    std::vector<OperationRef> operations() const;
    std::size_t operationCount() const;
    void cancelAllOperations();
    // Blocks until the queue is empty. Not on a thread the operations need.
    void waitUntilAllOperationsAreFinished();

    // Called with the new count on the thread that changed it: the caller of
    // addOperation, or the thread on which an operation finished.
    using CountObserver = std::function<void(std::size_t count)>;
    int addOperationCountObserver(CountObserver observer);
    void removeOperationCountObserver(int token);

private:
    OperationQueue() = default;
    struct Entry {
        OperationRef operation;
        int observerToken = 0;
        bool started = false;
    };
    void startReady();
    void operationChanged(const std::weak_ptr<Operation>& op, const std::string& key, bool didChange);
    void notifyCount(std::size_t count);

    mutable std::mutex mutex_;
    std::condition_variable emptied_;
    std::vector<Entry> entries_;
    int maxConcurrent_ = -1;  // -1: as many as the system likes
    QualityOfService qos_ = QualityOfService::Default;
    std::string name_;
    std::mutex countObserversMutex_;
    std::map<int, CountObserver> countObservers_;
    int nextCountToken_ = 1;
};

}  // namespace foundation
