/*
 * Splits a profile's parameter objects between one mono or two ear channels, passes slider values
 * to them and relays what they publish to the observers. Slider values go through setValue, which
 * treats two ears as one by their mean; single-key changes go through adjust, which picks the
 * channel from the key. Either way the channel writes into the profile's objects, and its diff
 * stream calls notifyObservers before the setter returns. setupChannels must follow each change of
 * parametersSet_, because the layout test and the channels both depend on it.
 */
#include "app/tuning/realtime_tuning_helper.h"

#include <cmath>

#include "foundation/logging.h"
#include "foundation/text.h"

namespace app {

namespace {
using Key = DspParametersSet::Key;

bool refusedAsNotFinite(double value, std::string_view what) {
    if (std::isfinite(value)) return false;
    VLOG_WARNING("Value " + foundation::text::shortestDouble(value) + " for " + std::string(what) +
                 " refused: not a finite number");
    return true;
}

// Both ears move by the same amount, so their difference stays and their mean becomes v.
template <class Target>
void setBoth(RealtimeTuningChannel* left, RealtimeTuningChannel* right, double v, const Target& target) {
    // Both values are read before either is written, so the shift rests on the old mean: with l =
    // 2, r = 4 and v = 5, d is 2 and the ears become 4 and 6.
    double l = left ? left->value(target) : 0;
    double r = right ? right->value(target) : 0;
    double d = v - (l + r) * 0.5;
    if (left) left->setValue(l + d, target);
    if (right) right->setValue(r + d, target);
}
}  // namespace

std::vector<DspParametersSet::ParameterRef> allParameters(const DspParametersSet& set) {
    return {set.parameters().begin(), set.parameters().end()};
}

RealtimeTuningHelper::RealtimeTuningHelper(std::shared_ptr<DspParametersSet> parametersSet)
    : parametersSet_(std::move(parametersSet)) {
    setupChannels();
}

void RealtimeTuningHelper::update(std::shared_ptr<DspParametersSet> parametersSet) {
    parametersSet_ = std::move(parametersSet);
    setupChannels();
}

bool RealtimeTuningHelper::isStereo() const { return parametersSet_ && parametersSet_->isStereo(); }

// Virtual, but during construction the call runs this class's version, as no derived part exists
// yet. A null set counts as not stereo and yields an empty mono channel.
void RealtimeTuningHelper::setupChannels() {
    ParameterList all = parametersSet_ ? allParameters(*parametersSet_) : ParameterList{};
    if (isStereo()) {
        ParameterList left, right;
        for (const auto& p : all) {
            auto signal = p->key().signalType();
            // Such a parameter belongs to neither ear, so it is not tuned, yet it stays in the
            // list the observers get below.
            if (!signal || !signal->channel()) continue;
            (*signal->channel() == Key::Channel::left ? left : right).push_back(p);
        }
        left_ = std::make_shared<RealtimeTuningChannel>(std::move(left));
        right_ = std::make_shared<RealtimeTuningChannel>(std::move(right));
        // A mono channel from an earlier profile would tune objects no one plays.
        mono_.reset();
    } else {
        mono_ = std::make_shared<RealtimeTuningChannel>(all);
        left_.reset();
        right_.reset();
    }

    // Comes after the channels are built, so observers see values already clamped by the channels'
    // first recompute.
    notifyObservers(all);

    // The old subscriptions go first; otherwise a replaced channel that someone still holds would
    // keep reporting here.
    disposeBag_.dispose();
    auto forward = [this](const ParameterList& changed) { notifyObservers(changed); };
    for (auto* channel : {mono_.get(), left_.get(), right_.get()})
        if (channel) channel->diffStream().subscribe(forward).disposedBy(disposeBag_);
}

void RealtimeTuningHelper::addObserver(const std::shared_ptr<RealtimeTuningObserver>& observer) {
    if (!observer) return;
    for (const auto& entry : observers_)
        if (entry.lock() == observer) return;
    observers_.push_back(observer);
}

void RealtimeTuningHelper::removeObserver(const std::shared_ptr<RealtimeTuningObserver>& observer) {
    // An expired entry locks to null, so a null argument would match it and erase it.
    if (!observer) return;
    for (auto it = observers_.rbegin(); it != observers_.rend(); ++it) {
        if (it->lock() == observer) {
            // A reverse iterator's base() lies one element further on, hence the step before
            // converting. Erasing invalidates the iterators, so the loop ends here.
            observers_.erase(std::next(it).base());
            return;
        }
    }
}

void RealtimeTuningHelper::notifyObservers(const ParameterList& parameters) {
    // A copy: an observer may add or remove observers while it is told.
    auto entries = observers_;
    for (const auto& entry : entries)
        if (auto observer = entry.lock()) observer->didUpdateParameters(*this, parameters);
    for (const auto& entry : entries)
        if (auto observer = entry.lock()) observer->didUpdate(*this);
}

double RealtimeTuningHelper::value(const RealtimeTuningParameter& parameter) const {
    if (isStereo()) return ((left_ ? left_->value(parameter) : 0) + (right_ ? right_->value(parameter) : 0)) * 0.5;
    return mono_ ? mono_->value(parameter) : 0;
}

void RealtimeTuningHelper::setValue(double value, const RealtimeTuningParameter& parameter) {
    // Checked before either ear is touched, since a NaN or infinity would spread through the
    // shared shift to both.
    if (refusedAsNotFinite(value, parameter.description())) return;
    if (isStereo())
        setBoth(left_.get(), right_.get(), value, parameter);
    else if (mono_)
        mono_->setValue(value, parameter);
}

double RealtimeTuningHelper::value(RealtimeTuningMappingParameter mapping) const {
    if (isStereo()) return ((left_ ? left_->value(mapping) : 0) + (right_ ? right_->value(mapping) : 0)) * 0.5;
    return mono_ ? mono_->value(mapping) : 0;
}

void RealtimeTuningHelper::setValue(double value, RealtimeTuningMappingParameter mapping) {
    if (refusedAsNotFinite(value, mapping.description())) return;
    if (isStereo())
        setBoth(left_.get(), right_.get(), value, mapping);
    else if (mono_)
        mono_->setValue(value, mapping);
}

// Also null when the key's channel is not part of the current layout, such as a left-ear key while
// a mono profile is loaded.
RealtimeTuningChannel* RealtimeTuningHelper::channelFor(const Key& key) const {
    auto signal = key.signalType();
    if (!signal) return nullptr;
    if (!signal->channel()) return mono_.get();
    return *signal->channel() == Key::Channel::left ? left_.get() : right_.get();
}

double RealtimeTuningHelper::gain(const DspParametersSet::Parameter& parameter) const {
    auto* channel = channelFor(parameter.key());
    return channel ? channel->gain(parameter.key()) : 0;
}

void RealtimeTuningHelper::adjust(const DspParametersSet::Parameter& parameter, double amount) {
    const auto& key = parameter.key();
    auto* channel = channelFor(key);
    if (!channel || !channel->parameter(key)) return;
    double target = parameter.value() + amount;
    if (refusedAsNotFinite(target, key.description())) return;
    // Solves original + control term + gain = target for the gain, replacing the earlier one. With
    // value 40, amount 3, original 38 and control term 1, the target is 43 and the gain 4. setGain
    // alone changes no published value, so the recompute has to follow.
    channel->setGain(key, target - channel->originalValue(key).value_or(0) - channel->controlTerm(key));
    channel->recompute();
}

// Given another set's objects, this carries their values over by key. Each entry recomputes by
// itself, so observers can be told several times.
void RealtimeTuningHelper::apply(const ParameterList& parameters) {
    for (const auto& p : parameters)
        if (p) adjust(*p, 0);
}

void RealtimeTuningHelper::reset() {
    for (auto* channel : {mono_.get(), left_.get(), right_.get()}) {
        if (!channel) continue;
        channel->clearTuning();
        channel->recompute();
    }
}

}  // namespace app
