/*
 * Runs operations on a global queue and follows them through their key notifications. Adding an
 * operation registers a key observer on it, stores an entry and looks for work to start. When the
 * operation announces that it finished, its entry is removed, waiters and count observers are
 * told, and the search for startable work runs again. Callbacks are made with no lock of this code
 * held, since they come back into the same objects.
 */
#include "foundation/operation_queue.h"

#include <algorithm>

namespace foundation {

void Operation::start() {
    // An operation cancelled before its start skips main() but must still announce isFinished,
    // because that is what makes the queue drop its entry.
    if (isCancelled()) {
        willChangeValue("isFinished");
        finished_.store(true);
        didChangeValue("isFinished");
        return;
    }
    willChangeValue("isExecuting");
    executing_.store(true);
    didChangeValue("isExecuting");
    main();
    willChangeValue("isExecuting");
    executing_.store(false);
    didChangeValue("isExecuting");
    willChangeValue("isFinished");
    // The flag is stored before the did-change call because the queue checks isFinished() again
    // when it hears the key.
    finished_.store(true);
    didChangeValue("isFinished");
}

bool Operation::isReady() const {
    // A cancelled operation counts as ready so that it gets started, and start() then finishes it
    // without doing the work.
    if (isCancelled()) return true;
    std::lock_guard lock(observersMutex_);
    for (const auto& weak : dependencies_) {
        // A dependency that no longer exists fails to lock and counts as done.
        if (auto dep = weak.lock(); dep && !dep->isFinished()) return false;
    }
    return true;
}

void Operation::cancel() {
    // Cancelling again announces nothing. The call only sets a flag, so a main() that is already
    // running goes on until it returns or looks at isCancelled() itself.
    if (cancelled_.load()) return;
    willChangeValue("isCancelled");
    cancelled_.store(true);
    didChangeValue("isCancelled");
}

void Operation::addDependency(const std::shared_ptr<Operation>& other) {
    std::lock_guard lock(observersMutex_);
    dependencies_.push_back(other);
}

int Operation::addKeyObserver(KeyObserver observer) {
    std::lock_guard lock(observersMutex_);
    int token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void Operation::removeKeyObserver(int token) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
}

void Operation::willChangeValue(const std::string& key) {
    // Observers are called from a copy because the queue removes its own observer while handling
    // isFinished, which would deadlock on this non-recursive mutex.
    std::vector<KeyObserver> snapshot;
    {
        std::lock_guard lock(observersMutex_);
        for (auto& [_, o] : observers_) snapshot.push_back(o);
    }
    for (auto& o : snapshot) o(key, false);
}

void Operation::didChangeValue(const std::string& key) {
    std::vector<KeyObserver> snapshot;
    {
        std::lock_guard lock(observersMutex_);
        for (auto& [_, o] : observers_) snapshot.push_back(o);
    }
    for (auto& o : snapshot) o(key, true);
}

OperationQueue::~OperationQueue() {
    std::vector<Entry> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(entries_);
    }
    // Operations already handed to a worker still run to their end, as the dispatched block holds
    // its own reference; those not yet started are let go.
    for (auto& e : left) e.operation->removeKeyObserver(e.observerToken);
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard lock(mutex_);
        maxConcurrent_ = count;
    }
    // A higher limit may let waiting operations start. The call comes after the lock is released
    // because startReady() takes the same mutex. A lower limit does not stop running operations,
    // and 0 starts no new ones.
    startReady();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(mutex_);
    return maxConcurrent_;
}

void OperationQueue::setQualityOfService(QualityOfService qos) {
    std::lock_guard lock(mutex_);
    qos_ = qos;
}

void OperationQueue::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void OperationQueue::addOperation(const OperationRef& operation) {
    // The operation stores this observer, so a strong reference to the operation would form a
    // cycle and one to the queue would keep the queue alive.
    std::weak_ptr<OperationQueue> weakSelf = weak_from_this();
    std::weak_ptr<Operation> weakOp = operation;
    int token = operation->addKeyObserver([weakSelf, weakOp](const std::string& key, bool didChange) {
        if (auto self = weakSelf.lock()) self->operationChanged(weakOp, key, didChange);
    });
    std::size_t count;
    {
        std::lock_guard lock(mutex_);
        entries_.push_back({operation, token, false});
        count = entries_.size();
    }
    notifyCount(count);
    startReady();
}

void OperationQueue::addOperation(std::function<void()> block) {
    addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

std::vector<OperationRef> OperationQueue::operations() const {
    std::lock_guard lock(mutex_);
    std::vector<OperationRef> ops;
    ops.reserve(entries_.size());
    for (const auto& e : entries_) ops.push_back(e.operation);
    return ops;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void OperationQueue::cancelAllOperations() {
    // The loop walks a copy, since each cancel() can call back into startReady(), which locks the
    // queue. Entries leave only once the operations finish, and unstarted ones still need a free
    // slot for that.
    for (auto& op : operations()) op->cancel();
    startReady();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(mutex_);
    // The last entry is erased before its count is announced, so count observers may still be
    // hearing 0 when this returns.
    emptied_.wait(lock, [&] { return entries_.empty(); });
}

int OperationQueue::addOperationCountObserver(CountObserver observer) {
    std::lock_guard lock(countObserversMutex_);
    int token = nextCountToken_++;
    countObservers_.emplace(token, std::move(observer));
    return token;
}

void OperationQueue::removeOperationCountObserver(int token) {
    std::lock_guard lock(countObserversMutex_);
    countObservers_.erase(token);
}

void OperationQueue::notifyCount(std::size_t count) {
    std::vector<CountObserver> snapshot;
    {
        std::lock_guard lock(countObserversMutex_);
        for (auto& [_, o] : countObservers_) snapshot.push_back(o);
    }
    for (auto& o : snapshot) o(count);
}

// Picks work under the lock and dispatches it afterwards. With a limit of 2 and entries A started,
// B waiting for a dependency, C and D ready, running begins at 1, B is passed over, C raises it to
// 2 and D stops the scan.
void OperationQueue::startReady() {
    std::vector<OperationRef> toStart;
    QualityOfService qos;
    {
        std::lock_guard lock(mutex_);
        qos = qos_;
        std::size_t running = 0;
        for (const auto& e : entries_)
            if (e.started) ++running;
        for (auto& e : entries_) {
            if (e.started) continue;
            if (maxConcurrent_ >= 0 && running >= static_cast<std::size_t>(maxConcurrent_)) break;
            // This takes the operation's mutex while the queue's is held, so nothing may lock the
            // queue while holding an operation's mutex.
            if (!e.operation->isReady()) continue;
            // Marking the entry under the lock keeps another thread in startReady() from starting
            // the same operation twice.
            e.started = true;
            ++running;
            toStart.push_back(e.operation);
        }
    }
    std::weak_ptr<OperationQueue> weakSelf = weak_from_this();
    for (auto& op : toStart) {
        globalQueue(qos).async([op] { op->start(); });
    }
}

void OperationQueue::operationChanged(const std::weak_ptr<Operation>& weakOp, const std::string& key, bool didChange) {
    if (!didChange) return;
    auto op = weakOp.lock();
    if (!op) return;
    if (key == "isCancelled") {
        // A cancelled operation no longer waits for its dependencies.
        startReady();
        return;
    }
    if (key != "isFinished" || !op->isFinished()) return;
    std::size_t count;
    int token = 0;
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.operation == op; });
        if (it != entries_.end()) {
            token = it->observerToken;
            entries_.erase(it);
            removed = true;
        }
        count = entries_.size();
    }
    // A repeated isFinished announcement finds no entry and ends here, so a removal is counted
    // once.
    if (!removed) return;
    op->removeKeyObserver(token);
    emptied_.notify_all();
    notifyCount(count);
    // The finished operation has freed a slot and may have been the dependency another entry was
    // waiting for.
    startReady();
}

}  // namespace foundation
