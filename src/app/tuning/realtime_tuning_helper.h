#pragma once

#include <memory>
#include <vector>

#include "app/profiles/dsp_parameters_set.h"
#include "app/tuning/realtime_tunable.h"
#include "app/tuning/realtime_tuning_channel.h"
#include "foundation/reactive.h"

namespace app {

class RealtimeTuningHelper;

// Told about channel rebuilds and parameter changes, synchronously, on the thread that
// tuned (the main thread). Held weakly.
class RealtimeTuningObserver {
public:
    virtual ~RealtimeTuningObserver() = default;
    virtual void didUpdate(RealtimeTuningHelper& /*helper*/) {}
    virtual void didUpdateParameters(RealtimeTuningHelper& helper,
                                     const std::vector<DspParametersSet::ParameterRef>& parameters) = 0;
};

class RealtimeTuningHelperProtocol : public RealtimeTunable {
public:
    // Null while the profile does not use that channel.
    virtual std::shared_ptr<RealtimeTunable> monoChannel() const = 0;
    virtual std::shared_ptr<RealtimeTunable> leftChannel() const = 0;
    virtual std::shared_ptr<RealtimeTunable> rightChannel() const = 0;
    virtual const std::shared_ptr<DspParametersSet>& parametersSet() const = 0;
    virtual void update(std::shared_ptr<DspParametersSet> parametersSet) = 0;
    virtual void addObserver(const std::shared_ptr<RealtimeTuningObserver>& observer) = 0;
    virtual void removeObserver(const std::shared_ptr<RealtimeTuningObserver>& observer) = 0;
    virtual double gain(const DspParametersSet::Parameter& parameter) const = 0;
    virtual void adjust(const DspParametersSet::Parameter& parameter, double amount) = 0;
    virtual void apply(const std::vector<DspParametersSet::ParameterRef>& parameters) = 0;
    virtual void reset() = 0;
};

// The live tuning model of the profile being played. A per-ear profile is split into a
// left and a right channel, any other profile goes into one mono channel; tuning both
// ears moves them by the same amount. Each change a channel publishes is handed to the
// observers (the audio engine's calculator) inside the same call, so the DSP follows
// the slider at once. The profile is not copied: its parameter objects carry the tuned
// values, and saving it stores what is heard.
class RealtimeTuningHelper : public RealtimeTuningHelperProtocol {
public:
    using ParameterRef = DspParametersSet::ParameterRef;
    using ParameterList = std::vector<ParameterRef>;

    explicit RealtimeTuningHelper(std::shared_ptr<DspParametersSet> parametersSet);
    RealtimeTuningHelper(const RealtimeTuningHelper&) = delete;
    RealtimeTuningHelper& operator=(const RealtimeTuningHelper&) = delete;

    std::shared_ptr<RealtimeTunable> monoChannel() const override { return mono_; }
    std::shared_ptr<RealtimeTunable> leftChannel() const override { return left_; }
    std::shared_ptr<RealtimeTunable> rightChannel() const override { return right_; }
    const std::shared_ptr<DspParametersSet>& parametersSet() const override { return parametersSet_; }

    // Replaces the profile and rebuilds the channels. Over the same set object the values
    // tuned so far become the new originals.
    void update(std::shared_ptr<DspParametersSet> parametersSet) override;
    // Builds the channels the profile uses (clearing the others), tells every observer
    // the whole profile, then follows the new channels, whose current lists reach the
    // observers at once (left before right).
    virtual void setupChannels();

    // The same object is added once; observers that have gone are skipped.
    void addObserver(const std::shared_ptr<RealtimeTuningObserver>& observer) override;
    // Removes the last entry holding this object, if any.
    void removeObserver(const std::shared_ptr<RealtimeTuningObserver>& observer) override;
    const std::vector<std::weak_ptr<RealtimeTuningObserver>>& observers() const { return observers_; }

    // Both ears: the mean of the two channels; setting moves both by the same amount.
    double value(const RealtimeTuningParameter& parameter) const override;
    void setValue(double value, const RealtimeTuningParameter& parameter) override;
    double value(RealtimeTuningMappingParameter mapping) const override;
    void setValue(double value, RealtimeTuningMappingParameter mapping) override;

    // The tuning gain of the parameter's key in the channel of its signal type; 0 when
    // there is none.
    double gain(const DspParametersSet::Parameter& parameter) const override;
    // Makes the channel's parameter with this key take parameter.value + amount.
    void adjust(const DspParametersSet::Parameter& parameter, double amount) override;
    // adjust(p, 0) for each, in order.
    void apply(const ParameterList& parameters) override;
    // Every live channel back to its originals (clamped), published.
    void reset() override;

    // Every live observer gets the list, then every live observer gets didUpdate.
    void notifyObservers(const ParameterList& parameters);

    double comfort() const { return value(RealtimeTuningMappingParameter::comfort); }
    void setComfort(double v) { setValue(v, RealtimeTuningMappingParameter::comfort); }
    double boost() const { return value(RealtimeTuningMappingParameter::boost); }
    void setBoost(double v) { setValue(v, RealtimeTuningMappingParameter::boost); }
    double fullness() const { return value(RealtimeTuningMappingParameter::fullness); }
    void setFullness(double v) { setValue(v, RealtimeTuningMappingParameter::fullness); }
    double vowels() const { return value(RealtimeTuningMappingParameter::vowels); }
    void setVowels(double v) { setValue(v, RealtimeTuningMappingParameter::vowels); }
    double consonants() const { return value(RealtimeTuningMappingParameter::consonants); }
    void setConsonants(double v) { setValue(v, RealtimeTuningMappingParameter::consonants); }
    double richness() const { return value(RealtimeTuningMappingParameter::richness); }
    void setRichness(double v) { setValue(v, RealtimeTuningMappingParameter::richness); }
    double sharpness() const { return value(RealtimeTuningMappingParameter::sharpness); }
    void setSharpness(double v) { setValue(v, RealtimeTuningMappingParameter::sharpness); }

    double brennVolume() const { return value(RealtimeTuningParameter::brennVolume()); }
    void setBrennVolume(double v) { setValue(v, RealtimeTuningParameter::brennVolume()); }
    double brennNaturalism() const { return value(RealtimeTuningParameter::brennNaturalism()); }
    void setBrennNaturalism(double v) { setValue(v, RealtimeTuningParameter::brennNaturalism()); }
    double brennClarity() const { return value(RealtimeTuningParameter::brennClarity()); }
    void setBrennClarity(double v) { setValue(v, RealtimeTuningParameter::brennClarity()); }
    double brennEcho() const { return value(RealtimeTuningParameter::brennEcho()); }
    void setBrennEcho(double v) { setValue(v, RealtimeTuningParameter::brennEcho()); }
    double brennTunnel() const { return value(RealtimeTuningParameter::brennTunnel()); }
    void setBrennTunnel(double v) { setValue(v, RealtimeTuningParameter::brennTunnel()); }
    double overallFrequenciesGain() const { return value(RealtimeTuningParameter::overallFrequenciesGain()); }
    void setOverallFrequenciesGain(double v) { setValue(v, RealtimeTuningParameter::overallFrequenciesGain()); }
    double overallCompressorsGain() const { return value(RealtimeTuningParameter::overallCompressorsGain()); }
    void setOverallCompressorsGain(double v) { setValue(v, RealtimeTuningParameter::overallCompressorsGain()); }

private:
    bool isStereo() const;
    // The channel a key belongs to: mono keys to the mono channel, ear keys to theirs.
    RealtimeTuningChannel* channelFor(const DspParametersSet::Key& key) const;

    std::shared_ptr<RealtimeTuningChannel> mono_;
    std::shared_ptr<RealtimeTuningChannel> left_;
    std::shared_ptr<RealtimeTuningChannel> right_;
    std::shared_ptr<DspParametersSet> parametersSet_;
    std::vector<std::weak_ptr<RealtimeTuningObserver>> observers_;
    foundation::DisposeBag disposeBag_;
};

// The profile's parameters in the order the set yields them.
std::vector<DspParametersSet::ParameterRef> allParameters(const DspParametersSet& set);

}  // namespace app
