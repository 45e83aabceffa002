#pragma once

#include <memory>
#include <vector>

#include "app/profiles/dsp_parameters_set.h"

namespace app {

class RealtimeTuningHelper;

// Receives the parameters of the tuning model's profile, on the main thread.
class RealtimeTuningObserver {
public:
    virtual ~RealtimeTuningObserver() = default;
    virtual void didUpdate(RealtimeTuningHelper& /*helper*/) {}
    virtual void didUpdateParameters(RealtimeTuningHelper& helper,
                                     const std::vector<DspParametersSet::ParameterRef>& parameters) = 0;
};

// The live tuning model of the applied profile, as far as the audio engine uses it:
// the profile, its channels and the observers that receive its parameters. The tuning
// window's model replaces this one.
class RealtimeTuningHelper {
public:
    enum class Channel { mono, left, right };

    explicit RealtimeTuningHelper(std::shared_ptr<DspParametersSet> parametersSet);

    const std::shared_ptr<DspParametersSet>& parametersSet() const { return parametersSet_; }
    void setParametersSet(std::shared_ptr<DspParametersSet> set) { parametersSet_ = std::move(set); }

    // A per-ear profile gets a left and a right channel, any other one mono channel;
    // then every observer gets all parameters of the profile.
    void setupChannels();
    const std::vector<Channel>& channels() const { return channels_; }

    // Observers are held weakly; the same object is added once.
    void add(const std::shared_ptr<RealtimeTuningObserver>& observer);
    const std::vector<std::weak_ptr<RealtimeTuningObserver>>& observers() const { return observers_; }

    // Hands changed parameters to the observers (a tuning change).
    void notify(const std::vector<DspParametersSet::ParameterRef>& parameters);

private:
    void buildChannels();
    std::shared_ptr<DspParametersSet> parametersSet_;
    std::vector<Channel> channels_;
    std::vector<std::weak_ptr<RealtimeTuningObserver>> observers_;
};

std::vector<DspParametersSet::ParameterRef> allParameters(const DspParametersSet& set);

}  // namespace app
