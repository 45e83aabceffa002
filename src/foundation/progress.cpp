/*
 * Tracks completed units against a total and tells observers when a derived property changes. Both
 * setters go through one routine that computes the state before and after the write, compares the
 * two and calls the observers whose property differs. An observation refers to its progress weakly
 * and removes its callback when reset.
 */
#include "foundation/progress.h"

#include <algorithm>
#include <utility>

namespace foundation {

Progress::Observation::Observation(Observation&& other) noexcept
    : progress_(std::move(other.progress_)), id_(std::exchange(other.id_, 0)) {}

Progress::Observation& Progress::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        reset();
        progress_ = std::move(other.progress_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Progress::Observation::reset() {
    // If the progress is already gone, its observer list went with it and there is nothing to
    // remove.
    if (auto progress = progress_.lock(); progress && id_) progress->remove(id_);
    progress_.reset();
    id_ = 0;
}

std::shared_ptr<Progress> Progress::make(std::int64_t totalUnitCount) {
    return std::make_shared<Progress>(totalUnitCount);
}

// The three properties come from this one rule. 50 of 200 gives 0.25 and unfinished, 250 of 200 is
// clamped to 1.0 and finished, and 5 of 0 is indeterminate with fraction 0.0 and not finished.
Progress::State Progress::stateOf(std::int64_t total, std::int64_t completed) {
    const bool indeterminate = total <= 0 || completed < 0;
    const double fraction =
        indeterminate ? 0.0 : std::clamp(static_cast<double>(completed) / static_cast<double>(total), 0.0, 1.0);
    return {fraction, !indeterminate && completed >= total, indeterminate};
}

double Progress::fractionCompleted() const { return stateOf(totalUnitCount(), completedUnitCount()).fraction; }
bool Progress::isIndeterminate() const { return stateOf(totalUnitCount(), completedUnitCount()).indeterminate; }
bool Progress::isFinished() const { return stateOf(totalUnitCount(), completedUnitCount()).finished; }

void Progress::setTotalUnitCount(std::int64_t total) {
    change([&] { total_.store(total, std::memory_order_release); });
}

void Progress::setCompletedUnitCount(std::int64_t completed) {
    change([&] { completed_.store(completed, std::memory_order_release); });
}

// Going from 4 of 8 to 8 of 8 moves the fraction from 0.5 to 1.0 and sets finished, so observers
// of both properties are called. Going on to 10 of 8 changes no property and calls nobody.
void Progress::change(const std::function<void()>& write) {
    State before{}, after{};
    {
        std::lock_guard lock(writeMutex_);
        before = stateOf(totalUnitCount(), completedUnitCount());
        write();
        after = stateOf(totalUnitCount(), completedUnitCount());
    }
    // The shared pointers keep a callback alive if its observation is reset while the list is
    // being run, so it may still receive this one call.
    std::vector<std::shared_ptr<std::function<void()>>> due;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto& o : observers_) {
            const bool changed = (o.property == Property::fractionCompleted && before.fraction != after.fraction) ||
                                 (o.property == Property::isFinished && before.finished != after.finished) ||
                                 (o.property == Property::isIndeterminate && before.indeterminate != after.indeterminate);
            if (changed) due.push_back(o.changed);
        }
    }
    // Outside the locks: an observer may read or change the progress.
    for (const auto& changed : due) (*changed)();
}

Progress::Observation Progress::observe(Property property, std::function<void()> changed) {
    std::lock_guard lock(observersMutex_);
    const std::uint64_t id = nextId_++;
    observers_.push_back({id, property, std::make_shared<std::function<void()>>(std::move(changed))});
    // The weak reference is what lets the observation remove itself later, so the progress must be
    // owned by a shared_ptr, as make() arranges.
    return Observation(weak_from_this(), id);
}

void Progress::remove(std::uint64_t id) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [id](const Observer& o) { return o.id == id; }),
                     observers_.end());
}

}  // namespace foundation
