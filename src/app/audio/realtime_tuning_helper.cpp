/*
 * Keeps a profile, the channel list derived from it and weak references to observers. Replacing
 * the profile does not rebuild the channels or tell anyone, so setupChannels() has to follow,
 * which does both.
 */
#include "app/audio/realtime_tuning_helper.h"

namespace app {

std::vector<DspParametersSet::ParameterRef> allParameters(const DspParametersSet& set) {
    return {set.parameters().begin(), set.parameters().end()};
}

RealtimeTuningHelper::RealtimeTuningHelper(std::shared_ptr<DspParametersSet> parametersSet)
    : parametersSet_(std::move(parametersSet)) {
    buildChannels();
}

void RealtimeTuningHelper::buildChannels() {
    if (parametersSet_ && parametersSet_->isStereo())
        channels_ = {Channel::left, Channel::right};
    else
        channels_ = {Channel::mono};
}

void RealtimeTuningHelper::setupChannels() {
    buildChannels();
    // Without a profile the observers are still called, with an empty list.
    notify(parametersSet_ ? allParameters(*parametersSet_) : std::vector<DspParametersSet::ParameterRef>{});
}

void RealtimeTuningHelper::add(const std::shared_ptr<RealtimeTuningObserver>& observer) {
    for (auto& entry : observers_)
        if (auto existing = entry.lock(); existing && existing == observer) return;
    observers_.push_back(observer);
}

void RealtimeTuningHelper::notify(const std::vector<DspParametersSet::ParameterRef>& parameters) {
    // A copy: an observer may register another one while being called.
    auto entries = observers_;
    for (auto& entry : entries) {
        // The locked pointer keeps the observer alive through both calls; one that has already
        // been destroyed is passed over.
        if (auto observer = entry.lock()) {
            observer->didUpdateParameters(*this, parameters);
            observer->didUpdate(*this);
        }
    }
}

}  // namespace app
