/*
 * Lists the DSP keys each slider group moves, and the group's display name. Groups differ in which
 * key they vary: input gain, output gain, compressor thresholds or the gains of chosen frequency
 * bands. The two helpers repeat a key factory over every signal type, so a group names only its
 * factory and bands.
 */
#include "app/tuning/realtime_tuning_mapping_parameter.h"

#include <initializer_list>

namespace app {

namespace {
using Key = DspParametersSet::Key;
using Band = Key::Frequency;
using Signal = Key::SignalType;

// Mono, left, right; bands rising within each.
std::vector<Key> bandKeys(Key (*make)(Signal, Band), std::initializer_list<Band> bands) {
    std::vector<Key> keys;
    // The signal is the outer loop, which keeps one ear's keys together: vowels gives f500 and
    // f750 for mono, then the same pair for left and for right.
    for (auto signal : Signal::allCases())
        for (auto band : bands) keys.push_back(make(signal, band));
    return keys;
}

std::vector<Key> plainKeys(Key (*make)(Signal)) {
    std::vector<Key> keys;
    for (auto signal : Signal::allCases()) keys.push_back(make(signal));
    return keys;
}
}  // namespace

std::vector<DspParametersSet::Key> RealtimeTuningMappingParameter::keys() const {
    switch (value_) {
        case comfort: return plainKeys(&Key::inputGain);
        case boost: return plainKeys(&Key::outputGain);
        case fullness: {
            // A local copy, so appending the ear keys leaves the source list as it was.
            auto keys = Key::monoCompressorThresholdKeys();
            for (auto& k : Key::leftCompressorThresholdKeys()) keys.push_back(k);
            for (auto& k : Key::rightCompressorThresholdKeys()) keys.push_back(k);
            return keys;
        }
        case vowels: return bandKeys(&Key::frequency, {Band::f500, Band::f750});
        case consonants: return bandKeys(&Key::frequency, {Band::f1000});
        case richness: return bandKeys(&Key::frequency, {Band::f250});
        case sharpness:
            return bandKeys(&Key::frequency, {Band::f1500, Band::f2000, Band::f3000, Band::f4000, Band::f6000, Band::f8000});
    }
    // Reached only if value_ holds none of the enumerators; the group then moves nothing.
    return {};
}

std::string_view RealtimeTuningMappingParameter::description() const {
    switch (value_) {
        case comfort: return "Comfort";
        case boost: return "Boost";
        case fullness: return "Fullness";
        case vowels: return "Vowels";
        case consonants: return "Consonants";
        case richness: return "Richness";
        case sharpness: return "Sharpness";
    }
    return {};
}

}  // namespace app
