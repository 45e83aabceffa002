#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace foundation {

// Run-loop modes. Work scheduled for Common runs in every mode; Default work waits
// while the loop runs in EventTracking (a control tracking a drag).
enum class RunLoopMode { Default, EventTracking, Common };

class RunLoop;

// A one-shot or repeating timer on the main run loop. Invalidate to stop it; the
// handle going out of scope does not stop it (as with platform timers).
class Timer : public std::enable_shared_from_this<Timer> {
public:
    void invalidate();
    bool isValid() const;
    double interval() const { return interval_; }
    bool repeats() const { return repeats_; }
    // Runs the timer's block now, as the platform's fire() does; a one-shot timer
    // is invalidated by it.
    void fire();

private:
    friend class RunLoop;
    Timer(double interval, bool repeats, std::function<void(Timer&)> block)
        : interval_(interval), repeats_(repeats), block_(std::move(block)) {}
    double interval_;
    bool repeats_;
    std::function<void(Timer&)> block_;
    std::atomic<bool> valid_{true};
};

using TimerRef = std::shared_ptr<Timer>;

// The main thread's run loop. All completions, notifications handlers and timers of
// the app run here. Time comes either from the real clock or from a VirtualClock that
// a test installs; the loop itself does not know which.
class RunLoop {
public:
    static RunLoop& main();

    // Work to run on the main thread as soon as possible (common modes).
    void post(std::function<void()> work);
    // Work to run after `seconds` (common modes).
    void postAfter(double seconds, std::function<void()> work);
    // A timer that fires after `interval` and, when repeating, every `interval` after.
    TimerRef scheduleTimer(double interval, bool repeats, std::function<void(Timer&)> block,
                           RunLoopMode mode = RunLoopMode::Default);

    // Seconds on the loop's clock (monotonic; virtual under a VirtualClock).
    double now() const;
    RunLoopMode currentMode() const;

    // Switches the mode the loop serves (a control tracking a drag sets
    // EventTracking and restores Default afterwards).
    void setMode(RunLoopMode mode);

    // Real driver: serve the loop on the calling thread until stop().
    void run();
    // Serve until `done()` is true or `timeout` seconds pass; returns done().
    bool runUntil(const std::function<bool()>& done, double timeout);
    // Serve for `seconds` of real time.
    void runFor(double seconds);
    void stop();

    // For an external event loop (Qt): process everything due now; returns seconds
    // until the next item (negative when none).
    double processDue();
    // Called (from any thread) whenever new work may be due earlier than before.
    void setWakeHandler(std::function<void()> handler);

    // Number of items waiting (tests).
    std::size_t pendingCount() const;
    // Drops everything queued (tests, between cases).
    void reset();

    // The main thread is the thread that serves the loop.
    static bool isMainThread();
    static void adoptCurrentThreadAsMain();

private:
    friend class VirtualClock;
    friend class Timer;
    RunLoop();
    struct Item {
        double due;
        std::uint64_t seq;
        RunLoopMode mode;
        std::function<void()> work;
        std::shared_ptr<Timer> timer;
    };
    void enqueue(Item item);
    bool popDue(double until, Item& out);  // earliest runnable item due <= until
    void runItem(Item& item);
    void scheduleTimerItem(const std::shared_ptr<Timer>& timer, double due, RunLoopMode mode);
    double realNow() const;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Item> items_;  // heap ordered by (due, seq)
    std::uint64_t nextSeq_ = 0;
    std::atomic<RunLoopMode> mode_{RunLoopMode::Default};
    std::atomic<bool> stopped_{false};
    std::function<void()> wakeHandler_;
    std::chrono::steady_clock::time_point epoch_;
    class VirtualClock* virtualClock_ = nullptr;
};

// Installs virtual time on the main run loop for its lifetime. advance(2.0) runs, in
// time order, everything that falls due within those two seconds, including work that
// this work schedules, with no sleeping. The calling thread becomes the main thread.
class VirtualClock {
public:
    VirtualClock();
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    void advance(double seconds);
    // Runs what is due now (zero-length advance).
    void runPending() { advance(0); }
    // Advances in steps of `step` until `done()` or `limit` seconds; returns done().
    // Real threads may post to the loop meanwhile: before each step, work on the
    // dispatch queues is given real time to finish (bounded), so virtual time does
    // not run ahead of a slow machine; at the limit it gets a generous last wait.
    bool advanceUntil(const std::function<bool()>& done, double limit, double step = 0.01);
    double now() const;

private:
    friend class RunLoop;
    static constexpr double kDueSlack = 1e-9;
    std::atomic<double> now_{0.0};
};

}  // namespace foundation
