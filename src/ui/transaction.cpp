/*
 * Keeps a stack of open transactions and runs a completion once its transaction is committed and
 * its animations have stopped. begin pushes a frame and commit pops it; setters write to the
 * innermost frame, while getters search outward for the first frame with a value and fall back to
 * a default. Trackers are shared, so one can outlive its frame and count stops after the commit.
 * The stack is a plain static without a lock, so calls must stay on one thread.
 */
#include "ui/transaction.h"

#include <optional>

#include "foundation/run_loop.h"

namespace ui {

void CompletionTracker::animationStopped() {
    if (pending_ > 0) --pending_;
    fireIfDone(false);
}

void CompletionTracker::committed() {
    committed_ = true;
    fireIfDone(true);
}

// A commit that finds nothing pending posts the completion to the main loop, so it does not run
// inside commit; otherwise the last stop runs it directly.
void CompletionTracker::fireIfDone(bool later) {
    if (!committed_ || pending_ > 0 || fired_) return;
    fired_ = true;
    if (!completion_) return;
    auto c = std::move(completion_);
    if (later) foundation::RunLoop::main().post(std::move(c));
    else c();
}

namespace {

struct Frame {
    std::optional<double> duration;
    TimingFunctionRef timing;
    // Unset differs from false: an inner false overrides an outer true, while an unset value lets
    // the outer one through.
    std::optional<bool> disableActions;
    std::optional<bool> allowsImplicit;
    std::function<void()> completion;
    std::shared_ptr<CompletionTracker> tracker = std::make_shared<CompletionTracker>(nullptr);
};

std::vector<Frame>& stack() {
    static std::vector<Frame> s;
    return s;
}

}  // namespace

void Transaction::begin() { stack().emplace_back(); }

void Transaction::commit() {
    auto& s = stack();
    if (s.empty()) return;
    Frame f = std::move(s.back());
    s.pop_back();
    f.tracker->committed();
}

void Transaction::setAnimationDuration(double seconds) {
    if (!stack().empty()) stack().back().duration = seconds;
}

double Transaction::animationDuration() {
    for (auto it = stack().rbegin(); it != stack().rend(); ++it)
        if (it->duration) return *it->duration;
    return 0.25;
}

void Transaction::setAnimationTimingFunction(TimingFunctionRef function) {
    if (!stack().empty()) stack().back().timing = std::move(function);
}

TimingFunctionRef Transaction::animationTimingFunction() {
    for (auto it = stack().rbegin(); it != stack().rend(); ++it)
        if (it->timing) return it->timing;
    return nullptr;
}

void Transaction::setCompletionBlock(std::function<void()> completion) {
    if (stack().empty()) return;
    auto& f = stack().back();
    // The platform counts only animations added after the block was set.
    auto fresh = std::make_shared<CompletionTracker>(std::move(completion));
    // Animations that took the earlier tracker still count against that one, not against this
    // block.
    f.tracker = fresh;
}

void Transaction::setDisableActions(bool disable) {
    if (!stack().empty()) stack().back().disableActions = disable;
}

bool Transaction::disableActions() {
    for (auto it = stack().rbegin(); it != stack().rend(); ++it)
        if (it->disableActions) return *it->disableActions;
    return false;
}

bool Transaction::isOpen() { return !stack().empty(); }

void Transaction::setAllowsImplicitAnimation(bool allow) {
    if (!stack().empty()) stack().back().allowsImplicit = allow;
}

bool Transaction::allowsImplicitAnimation() {
    for (auto it = stack().rbegin(); it != stack().rend(); ++it)
        if (it->allowsImplicit) return *it->allowsImplicit;
    return false;
}

std::vector<std::shared_ptr<CompletionTracker>> Transaction::openTrackers() {
    std::vector<std::shared_ptr<CompletionTracker>> out;
    for (auto& f : stack()) out.push_back(f.tracker);
    return out;
}

void Transaction::animate(double duration, TimingFunctionRef timing, std::function<void()> completion,
                          const std::function<void()>& changes) {
    begin();
    setAnimationDuration(duration);
    setAnimationTimingFunction(std::move(timing));
    if (completion) setCompletionBlock(std::move(completion));
    // Runs last before the commit, because animations added earlier would miss the settings and
    // the completion's tracker.
    if (changes) changes();
    commit();
}

}  // namespace ui
