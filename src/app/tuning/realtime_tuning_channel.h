#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/profiles/dsp_parameters_set.h"
#include "app/tuning/realtime_tunable.h"
#include "foundation/reactive.h"

namespace app {

// The live tuning state of one ear of a per-ear profile, or of a whole mono profile.
// It works on the profile's own parameter objects: what it computes is written into
// their values, so the profile always holds what is heard. Every change goes out on
// diffStream() as the list of the objects that changed, synchronously.
//
// A parameter's current value is original + control term + gain; its published value
// (the object's value) is the current value clamped to its kind's bounds.
class RealtimeTuningChannel : public RealtimeTunable {
public:
    using Key = DspParametersSet::Key;
    using ParameterRef = DspParametersSet::ParameterRef;
    using ParameterList = std::vector<ParameterRef>;

    // Takes the values the objects hold now as the originals, then recomputes once, which
    // publishes whatever had to be clamped. Parameters with an unknown key or a value
    // that is not a number have no original: they are carried along untouched.
    explicit RealtimeTuningChannel(ParameterList parameters);

    double value(const RealtimeTuningParameter& parameter) const override;
    void setValue(double value, const RealtimeTuningParameter& parameter) override;
    double value(RealtimeTuningMappingParameter mapping) const override;
    void setValue(double value, RealtimeTuningMappingParameter mapping) override;

    // Writes every clamped current value that moved by 1e-6 or more, applies the
    // limiter-attack rule and publishes the changed objects (nothing when none changed).
    void recompute();

    const ParameterList& parameters() const { return parameters_; }
    // The channel's parameter with this key string, or null.
    ParameterRef parameter(const Key& key) const;
    std::optional<double> originalValue(const Key& key) const;
    // 0 when none is stored.
    double gain(const Key& key) const;
    bool hasGain(const Key& key) const { return gains_.contains(key); }
    // Refused (with a warning) for a key the channel does not tune or a value that is
    // not a number. Does not recompute.
    void setGain(const Key& key, double gain);
    // Sum over the controls of multiplier x control value for this key.
    double controlTerm(const Key& key) const;
    // Clears every gain and control value; the caller recomputes.
    void clearTuning();

    // Current values before clamping, in the order given.
    std::vector<double> currentValues(const ParameterList& parameters) const;

    // Hands its latest list to a new subscriber at once (the whole parameter list, or
    // what the first recompute published), then every later one.
    foundation::Observable<ParameterList> diffStream() const { return diffSubject_.asObservable(); }

    // Bounds of a key's kind; the non-integral ones are single-precision constants.
    static std::pair<double, double> bounds(Key::Kind kind);
    static double clamped(Key::Kind kind, double value);

private:
    // Moves the output-limiter attack to its fastest setting once any band gain rises
    // above its original; returns the attack parameters it changed.
    ParameterList tightenLimiterAttack();
    ParameterList matched(RealtimeTuningMappingParameter mapping) const;
    double currentValue(const DspParametersSet::Parameter& parameter, double original) const;

    ParameterList parameters_;
    // Those with an original, in channel order: the ones tuning writes.
    ParameterList tunable_;
    std::unordered_map<Key, double> originalValues_;
    std::unordered_map<Key, double> gains_;
    std::unordered_map<RealtimeTuningParameter, double> controlValues_;
    foundation::BehaviorSubject<ParameterList> diffSubject_;
};

}  // namespace app
