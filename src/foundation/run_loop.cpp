#include "foundation/run_loop.h"

#include "foundation/dispatch.h"

#include <algorithm>
#include <cmath>

namespace foundation {

namespace {
std::atomic<std::thread::id>& mainThreadId() {
    static std::atomic<std::thread::id> id{std::this_thread::get_id()};
    return id;
}
// The library is loaded on the process's main thread; take it as the main thread.
const bool kMainThreadTaken = (mainThreadId(), true);

bool laterThan(const auto& a, const auto& b) {
    if (a.due != b.due) return a.due > b.due;
    return a.seq > b.seq;
}

bool modeMatches(RunLoopMode itemMode, RunLoopMode loopMode) {
    return itemMode == RunLoopMode::Common || itemMode == loopMode;
}
}  // namespace

void Timer::invalidate() { valid_.store(false); }
bool Timer::isValid() const { return valid_.load(); }

void Timer::fire() {
    if (!isValid()) return;
    if (!repeats_) valid_.store(false);
    auto keep = shared_from_this();
    block_(*this);
}

RunLoop::RunLoop() : epoch_(std::chrono::steady_clock::now()) {}

RunLoop& RunLoop::main() {
    // Leaked: worker threads may still post while statics are destroyed at exit.
    static RunLoop* loop = new RunLoop();
    return *loop;
}

bool RunLoop::isMainThread() { return std::this_thread::get_id() == mainThreadId().load(); }

void RunLoop::adoptCurrentThreadAsMain() { mainThreadId().store(std::this_thread::get_id()); }

double RunLoop::realNow() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count();
}

double RunLoop::now() const {
    std::lock_guard lock(mutex_);
    if (virtualClock_) return virtualClock_->now_.load();
    return realNow();
}

RunLoopMode RunLoop::currentMode() const { return mode_.load(); }

void RunLoop::setMode(RunLoopMode mode) {
    mode_.store(mode == RunLoopMode::Common ? RunLoopMode::Default : mode);
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        wake = wakeHandler_;
    }
    cv_.notify_all();
    if (wake) wake();
}

void RunLoop::enqueue(Item item) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        item.seq = nextSeq_++;
        items_.push_back(std::move(item));
        std::push_heap(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return laterThan(a, b); });
        wake = wakeHandler_;
    }
    cv_.notify_all();
    if (wake) wake();
}

void RunLoop::post(std::function<void()> work) { postAfter(0.0, std::move(work)); }

void RunLoop::postAfter(double seconds, std::function<void()> work) {
    if (!(seconds > 0.0)) seconds = 0.0;
    Item item{now() + seconds, 0, RunLoopMode::Common, std::move(work), nullptr};
    enqueue(std::move(item));
}

TimerRef RunLoop::scheduleTimer(double interval, bool repeats, std::function<void(Timer&)> block, RunLoopMode mode) {
    if (!(interval > 0.0)) interval = repeats ? 0.0001 : 0.0;
    TimerRef timer(new Timer(interval, repeats, std::move(block)));
    scheduleTimerItem(timer, now() + interval, mode);
    return timer;
}

void RunLoop::scheduleTimerItem(const std::shared_ptr<Timer>& timer, double due, RunLoopMode mode) {
    Item item{due, 0, mode, nullptr, timer};
    enqueue(std::move(item));
}

bool RunLoop::popDue(double until, Item& out) {
    std::lock_guard lock(mutex_);
    const RunLoopMode loopMode = mode_.load();
    auto cmp = [](const Item& a, const Item& b) { return laterThan(a, b); };
    // Fast path: the earliest item runs in this mode.
    if (items_.empty()) return false;
    if (items_.front().due > until) return false;
    if (modeMatches(items_.front().mode, loopMode)) {
        std::pop_heap(items_.begin(), items_.end(), cmp);
        out = std::move(items_.back());
        items_.pop_back();
        return true;
    }
    // Otherwise find the earliest due item that this mode serves.
    auto best = items_.end();
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->due <= until && modeMatches(it->mode, loopMode) && (best == items_.end() || laterThan(*best, *it))) best = it;
    }
    if (best == items_.end()) return false;
    out = std::move(*best);
    items_.erase(best);
    std::make_heap(items_.begin(), items_.end(), cmp);
    return true;
}

void RunLoop::runItem(Item& item) {
    if (item.timer) {
        auto timer = item.timer;
        if (!timer->isValid()) return;
        if (timer->repeats_) {
            // Next fire keeps the timer's cadence; a late fire does not pile up.
            double next = item.due + timer->interval_;
            double t = now();
            if (next <= t) next = t + timer->interval_ - std::fmod(t - item.due, timer->interval_);
            scheduleTimerItem(timer, next, item.mode);
        }
        timer->fire();
        return;
    }
    if (item.work) item.work();
}

double RunLoop::processDue() {
    const double t = now();
    for (;;) {
        // A fresh item each turn: the last one's work is destroyed here, outside
        // the lock, since its destructor may post to this loop.
        Item item;
        if (!popDue(t, item)) break;
        runItem(item);
    }
    std::lock_guard lock(mutex_);
    if (items_.empty()) return -1.0;
    double next = -1.0;
    const RunLoopMode loopMode = mode_.load();
    for (const auto& i : items_) {
        if (!modeMatches(i.mode, loopMode)) continue;
        if (next < 0 || i.due < next) next = i.due;
    }
    if (next < 0) return -1.0;
    double current = virtualClock_ ? virtualClock_->now_.load() : realNow();
    return std::max(0.0, next - current);
}

void RunLoop::setWakeHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    wakeHandler_ = std::move(handler);
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeout) {
    stopped_.store(false);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    while (!stopped_.load()) {
        if (done && done()) return true;
        double wait = processDue();
        if (done && done()) return true;
        auto nowTp = std::chrono::steady_clock::now();
        if (nowTp >= deadline) break;
        std::unique_lock lock(mutex_);
        Clock::time_point until = deadline;
        if (wait >= 0) until = std::min(until, Clock::time_point(nowTp + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait))));
        // Wake at least every 10 ms so `done` conditions set by other threads are seen.
        until = std::min(until, Clock::time_point(nowTp + std::chrono::milliseconds(10)));
        cv_.wait_until(lock, until);
    }
    return done ? done() : false;
}

void RunLoop::run() {
    stopped_.store(false);
    while (!stopped_.load()) {
        double wait = processDue();
        if (stopped_.load()) break;
        std::unique_lock lock(mutex_);
        if (stopped_.load()) break;
        if (wait < 0) {
            cv_.wait_for(lock, std::chrono::milliseconds(100));
        } else {
            cv_.wait_for(lock, std::chrono::duration<double>(std::min(wait, 0.1)));
        }
    }
}

void RunLoop::runFor(double seconds) { runUntil(nullptr, seconds); }

void RunLoop::stop() {
    stopped_.store(true);
    cv_.notify_all();
}

std::size_t RunLoop::pendingCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

void RunLoop::reset() {
    std::vector<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(items_);
    }
    mode_.store(RunLoopMode::Default);
}

VirtualClock::VirtualClock() {
    auto& loop = RunLoop::main();
    RunLoop::adoptCurrentThreadAsMain();
    std::lock_guard lock(loop.mutex_);
    now_.store(0.0);
    loop.virtualClock_ = this;
}

VirtualClock::~VirtualClock() {
    auto& loop = RunLoop::main();
    {
        std::lock_guard lock(loop.mutex_);
        loop.virtualClock_ = nullptr;
    }
    loop.reset();
}

double VirtualClock::now() const { return now_.load(); }

void VirtualClock::advance(double seconds) {
    auto& loop = RunLoop::main();
    const double target = now_.load() + std::max(0.0, seconds);
    // Sums of decimal steps drift in binary: 9.9 then 0.1 may end a hair before a timer
    // set 10 s out. Whatever falls due within a nanosecond of the target is due.
    const double until = target + kDueSlack;
    for (;;) {
        RunLoop::Item item;
        if (!loop.popDue(until, item)) break;
        if (item.due > now_.load()) now_.store(item.due);
        loop.runItem(item);
    }
    if (target > now_.load()) now_.store(target);
}

namespace {
// Lets threads that answer the main loop get there before virtual time moves on:
// at least a moment for threads of their own, and until the dispatch queues have
// drained (bounded, for work that blocks on something outside, such as a server
// that does not answer). What they post back meanwhile runs at once.
bool letThreadsAnswer(VirtualClock& clock, const std::function<bool()>& done, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto minimum = start + std::chrono::milliseconds(1);
    const auto limit = start + bound;
    for (;;) {
        clock.runPending();
        if (done()) return true;
        const auto t = Clock::now();
        if (t >= limit) return false;
        if (t >= minimum && dispatchedWorkInFlight() == 0) {
            // Drained: what the last work posted has run above only if it came before.
            clock.runPending();
            return done();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}
}  // namespace

bool VirtualClock::advanceUntil(const std::function<bool()>& done, double limit, double step) {
    const double end = now_.load() + limit;
    while (!done()) {
        if (now_.load() >= end) {
            // Out of virtual time: a loaded machine may still be finishing the work
            // the condition waits for; it gets real time for that, not more virtual.
            return letThreadsAnswer(*this, done, std::chrono::seconds(20));
        }
        advance(std::min(step, end - now_.load()));
        if (done()) return true;
        if (letThreadsAnswer(*this, done, std::chrono::milliseconds(20))) return true;
    }
    return true;
}

}  // namespace foundation
