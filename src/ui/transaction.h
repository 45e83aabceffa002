#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/timing_function.h"

namespace ui {

// Counts the animations added while a transaction (or animation group) was open and
// runs its completion once all of them have stopped.
class CompletionTracker {
public:
    explicit CompletionTracker(std::function<void()> completion) : completion_(std::move(completion)) {}
    void animationAdded() { ++pending_; }
    void animationStopped();
    void committed();

private:
    void fireIfDone(bool later);
    std::function<void()> completion_;
    int pending_ = 0;
    bool committed_ = false;
    bool fired_ = false;
};

// Layer transactions, main thread only. Layer property changes animate implicitly only
// inside an explicit transaction with a positive duration (outside one they apply at
// once, which keeps the model deterministic); actions can be disabled.
class Transaction {
public:
    static void begin();
    static void commit();

    static void setAnimationDuration(double seconds);
    static double animationDuration();  // 0.25 unless set
    static void setAnimationTimingFunction(TimingFunctionRef function);
    static TimingFunctionRef animationTimingFunction();  // none unless set
    // Runs once every animation added in this transaction has stopped (or on the next
    // turn of the main loop when none was added).
    static void setCompletionBlock(std::function<void()> completion);
    static void setDisableActions(bool disable);
    static bool disableActions();

    static bool isOpen();
    // Set by view animation groups: plain view property changes animate too.
    static void setAllowsImplicitAnimation(bool allow);
    static bool allowsImplicitAnimation();

    // Trackers of every open transaction (an animation counts for all of them).
    static std::vector<std::shared_ptr<CompletionTracker>> openTrackers();

    // Shortcut: begin, set duration, timing and completion, run changes, commit.
    static void animate(double duration, TimingFunctionRef timing, std::function<void()> completion,
                        const std::function<void()>& changes);
};

}  // namespace ui
