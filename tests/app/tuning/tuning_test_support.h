/*
 * Shared helpers for the tuning tests: short ways to build profiles and loose parameter lists from
 * key and value pairs, and two recorders that keep what a tuning channel publishes and what the
 * tuning model tells its observer. A test builds a profile, attaches a recorder, clears what
 * arrived during setup, acts, and then compares the recorded lists or events in order.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/profiles/dsp_parameters_set.h"
#include "app/tuning/realtime_tuning_channel.h"
#include "app/tuning/realtime_tuning_helper.h"
#include "support/log_capture.h"

namespace tuning_test {

using app::DspParametersSet;
using Key = DspParametersSet::Key;
using Signal = Key::SignalType;
using Band = Key::Frequency;
using ParameterList = std::vector<DspParametersSet::ParameterRef>;

inline const Signal kMono = Signal::mono();
inline const Signal kLeft = Signal::stereo(Key::Channel::left);
inline const Signal kRight = Signal::stereo(Key::Channel::right);

// The stable id is the same for all profiles made here, and the id is too unless one is passed, so
// a test that needs distinct profiles must give its own.
inline std::shared_ptr<DspParametersSet> profile(std::string algorithm, std::vector<std::pair<Key, double>> values,
                                                 std::string id = "profile-1") {
    DspParametersSet::Parameters parameters;
    for (auto& [k, v] : values) parameters.insert(k, v);
    return DspParametersSet::make(std::move(id), "stable", "xr_manual", std::move(algorithm), parameters, {});
}

inline std::shared_ptr<DspParametersSet> stereo(std::vector<std::pair<Key, double>> values) {
    return profile("fb_comp_stereo", std::move(values));
}

// Unlike a profile, a plain list keeps the given order and any repeated keys.
inline ParameterList parametersOf(std::vector<std::pair<Key, double>> values) {
    ParameterList list;
    for (auto& [k, v] : values) list.push_back(DspParametersSet::Parameter::make(k, v));
    return list;
}

// The key must be in the set: the result of find is used unchecked.
inline double valueOf(const DspParametersSet& set, const Key& key) { return set.parameters().find(key)->value(); }

// "key=value" for each parameter of a published list.
inline std::vector<std::string> describe(const ParameterList& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p->description());
    return out;
}

// Everything one channel publishes.
class ChannelRecorder {
public:
    explicit ChannelRecorder(app::RealtimeTuningChannel& channel)
        : subscription_(channel.diffStream().subscribe([this](const ParameterList& l) { lists.push_back(l); })) {}
    // Drops what was replayed on subscription.
    void clear() { lists.clear(); }
    std::vector<ParameterList> lists;

private:
    // Declared after lists, so lists already exists when the subscription replays into it, and is
    // destroyed after the subscription.
    foundation::Disposable subscription_;
};

// What the tuning model tells an observer, in order.
class ObserverRecorder : public app::RealtimeTuningObserver {
public:
    void didUpdate(app::RealtimeTuningHelper&) override { events.push_back("didUpdate"); }
    void didUpdateParameters(app::RealtimeTuningHelper&, const ParameterList& parameters) override {
        // Records only the size, as in "parameters 3"; the list itself goes to lists, which
        // therefore has one entry per such event and none for didUpdate.
        events.push_back("parameters " + std::to_string(parameters.size()));
        lists.push_back(parameters);
    }
    void clear() {
        events.clear();
        lists.clear();
    }
    std::vector<std::string> events;
    std::vector<ParameterList> lists;
};

using test_support::LogCapture;

}  // namespace tuning_test
