/*
 * Keeps one channel's DSP parameters in step with the tuning applied to it. Each tuned parameter
 * is rebuilt from its original value plus the contributions of the control values plus a gain, so
 * repeated moves do not pile up on results already written. Both setValue overloads record the
 * change and run recompute, which clamps, writes what differs, may speed up the limiter attack and
 * sends the touched parameters through diffSubject_ in one batch. setGain and clearTuning only
 * alter the record; the parameters follow at the next recompute.
 */
#include "app/tuning/realtime_tuning_channel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "foundation/logging.h"
#include "foundation/text.h"

namespace app {

namespace {
using Kind = DspParametersSet::Key::Kind;

// Below this a recomputed value is taken as unchanged: the DSP is not written again
// for rounding noise.
constexpr double kChangeThreshold = 1e-6;

std::string number(double v) { return foundation::text::shortestDouble(v); }
}  // namespace

std::pair<double, double> RealtimeTuningChannel::bounds(Kind kind) {
    // The DSP's own limits are single-precision; widened exactly as it stores them.
    constexpr double fastestLimiter = static_cast<double>(0.00001f);
    constexpr double fastestCompressor = static_cast<double>(0.001f);
    switch (kind) {
        case Kind::filterbankScaler: return {0, 1};
        case Kind::inputGain: return {-80, 0};
        case Kind::outputGain: return {-40, 40};
        case Kind::outputlimiterThresh: return {-60, 0};
        case Kind::outputlimiterRatio: return {1, 100};
        case Kind::outputlimiterAttack:
        case Kind::outputlimiterRelease: return {fastestLimiter, 1};
        case Kind::frequency: return {0, 100};
        case Kind::compressorThresh: return {-60, 0};
        case Kind::compressorRatio: return {1, 100};
        case Kind::compressorAttack:
        case Kind::compressorRelease: return {fastestCompressor, 1};
        case Kind::unknown: break;
    }
    return {0, static_cast<double>(std::numeric_limits<float>::max())};
}

double RealtimeTuningChannel::clamped(Kind kind, double value) {
    auto [lower, upper] = bounds(kind);
    return std::max(lower, std::min(value, upper));
}

// The whole list stays in parameters_, but null, unknown-kind and non-finite entries do not enter
// tunable_, which is the list recompute works on. diffSubject_ is built from the member because
// the argument has been moved from by then.
RealtimeTuningChannel::RealtimeTuningChannel(ParameterList parameters)
    : parameters_(std::move(parameters)), diffSubject_(parameters_) {
    for (const auto& p : parameters_) {
        if (!p || p->key().kind() == Kind::unknown) continue;
        if (!std::isfinite(p->value())) {
            VLOG_WARNING("Parameter " + p->key().description() + " left untuned: value " + number(p->value()) +
                         " is not a finite number");
            continue;
        }
        // A key given twice is tuned through its first parameter; the others ride along.
        if (!originalValues_.emplace(p->key(), p->value()).second) continue;
        tunable_.push_back(p);
        // A profile from the server or the cache may hold what the DSP is not built
        // for (a +60 dB gain): it is brought within range below, and said so.
        // Compared as the DSP stores values: a bound written in decimal is no excess.
        auto [lower, upper] = bounds(p->key().kind());
        if (float v = static_cast<float>(p->value()); v < static_cast<float>(lower) || v > static_cast<float>(upper)) {
            double inRange = clamped(p->key().kind(), p->value());
            VLOG_WARNING("Parameter " + p->key().description() + " value " + number(p->value()) +
                         " is outside the DSP's range [" + number(lower) + ", " + number(upper) + "]: clamped to " +
                         number(inRange));
        }
    }
    recompute();
}

DspParametersSet::ParameterRef RealtimeTuningChannel::parameter(const Key& key) const {
    for (const auto& p : tunable_)
        if (p->key() == key) return p;
    return nullptr;
}

std::optional<double> RealtimeTuningChannel::originalValue(const Key& key) const {
    auto it = originalValues_.find(key);
    if (it == originalValues_.end()) return std::nullopt;
    return it->second;
}

double RealtimeTuningChannel::gain(const Key& key) const {
    auto it = gains_.find(key);
    return it == gains_.end() ? 0.0 : it->second;
}

void RealtimeTuningChannel::setGain(const Key& key, double gain) {
    if (!originalValues_.contains(key)) {
        VLOG_WARNING("Gain for " + key.description() + " refused: the channel does not tune this key");
        return;
    }
    if (!std::isfinite(gain)) {
        VLOG_WARNING("Gain " + number(gain) + " for " + key.description() + " refused: not a finite number");
        return;
    }
    gains_[key] = gain;
}

double RealtimeTuningChannel::controlTerm(const Key& key) const {
    if (controlValues_.empty()) return 0;
    double term = 0;
    // Controls without a value add nothing, so only the stored ones are looked at, in
    // the fixed order of all controls.
    for (const auto& control : RealtimeTuningParameter::allCases()) {
        auto value = controlValues_.find(control);
        if (value == controlValues_.end()) continue;
        for (const auto& entry : control.calculationData()) {
            if (entry.parameter == key) {
                // A multiplier of 0.5 with the control at 4 adds 2. The break lets one control
                // count at most once per key, through its first matching entry.
                term += entry.multiplier * value->second;
                break;
            }
        }
    }
    return term;
}

void RealtimeTuningChannel::clearTuning() {
    gains_.clear();
    controlValues_.clear();
}

// Not clamped, and based on the original even when that is out of range: an output gain of 60 with
// a gain of -10 gives 50 and is still written as 40, while with -30 it gives 30.
double RealtimeTuningChannel::currentValue(const DspParametersSet::Parameter& p, double original) const {
    return original + controlTerm(p.key()) + gain(p.key());
}

std::vector<double> RealtimeTuningChannel::currentValues(const ParameterList& parameters) const {
    std::vector<double> values;
    values.reserve(parameters.size());
    for (const auto& p : parameters) {
        auto original = originalValue(p->key());
        // A key outside originalValues_ has no baseline to build on, so its present value is used
        // as it is.
        values.push_back(original ? currentValue(*p, *original) : p->value());
    }
    return values;
}

double RealtimeTuningChannel::value(const RealtimeTuningParameter& parameter) const {
    auto it = controlValues_.find(parameter);
    return it == controlValues_.end() ? 0.0 : it->second;
}

void RealtimeTuningChannel::setValue(double value, const RealtimeTuningParameter& parameter) {
    if (!std::isfinite(value)) {
        VLOG_WARNING("Value " + number(value) + " for " + parameter.description() + " refused: not a finite number");
        return;
    }
    controlValues_[parameter] = value;
    recompute();
}

RealtimeTuningChannel::ParameterList RealtimeTuningChannel::matched(RealtimeTuningMappingParameter mapping) const {
    auto list = mapping.keys();
    std::unordered_set<Key> keys(list.begin(), list.end());
    ParameterList out;
    for (const auto& p : tunable_)
        if (keys.contains(p->key())) out.push_back(p);
    return out;
}

double RealtimeTuningChannel::value(RealtimeTuningMappingParameter mapping) const {
    auto values = currentValues(matched(mapping));
    if (values.empty()) return 0;
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

void RealtimeTuningChannel::setValue(double value, RealtimeTuningMappingParameter mapping) {
    if (!std::isfinite(value)) {
        VLOG_WARNING("Value " + number(value) + " for " + std::string(mapping.description()) +
                     " refused: not a finite number");
        return;
    }
    auto group = matched(mapping);
    if (!group.empty()) {
        // Taken once, before any gain changes, because each new gain shifts the mean it is
        // measured against. Members at 2 and 4 have the mean 3; asking for 5 gives a delta of 2
        // and members at 4 and 6. The mean is that of the unclamped values, so the spacing between
        // members survives in the gains even while clamping flattens what is written.
        double delta = value - this->value(mapping);
        for (const auto& p : group) gains_[p->key()] = gain(p->key()) + delta;
    }
    recompute();
}

void RealtimeTuningChannel::recompute() {
    ParameterList changed;
    for (const auto& p : tunable_) {
        double target = clamped(p->key().kind(), currentValue(*p, originalValues_.at(p->key())));
        // Compared with what the parameter holds now, not with its original, so a return to the
        // original is written too.
        if (std::fabs(target - p->value()) < kChangeThreshold) continue;
        p->setValue(target);
        changed.push_back(p);
    }
    // Has to follow the loop because it looks at the band values just written. The attack may have
    // been written there already, hence the search: the batch lists it once.
    for (auto& attack : tightenLimiterAttack())
        if (std::find(changed.begin(), changed.end(), attack) == changed.end()) changed.push_back(attack);
    if (!changed.empty()) diffSubject_.onNext(changed);
}

// Moves the limiter attack to its fastest setting once a frequency band stands above its original.
// The shift is stored as a gain so that, with no control acting on the attack, the next recompute
// arrives at the same value instead of restoring the old one: an original of 0.005 gets a gain of
// about -0.00499. The gain stays when the bands come down again, until it is changed or cleared.
RealtimeTuningChannel::ParameterList RealtimeTuningChannel::tightenLimiterAttack() {
    ParameterList changed;
    for (const auto& attack : tunable_) {
        if (attack->key().kind() != Kind::outputlimiterAttack) continue;
        // A non-zero gain means the attack has already been shifted, here or by other tuning, and
        // it is left as it is.
        if (gain(attack->key()) != 0) continue;
        bool raised = std::any_of(tunable_.begin(), tunable_.end(), [&](const ParameterRef& band) {
            return band->key().kind() == Kind::frequency && band->value() > originalValues_.at(band->key());
        });
        if (!raised) continue;
        double fastest = bounds(Kind::outputlimiterAttack).first;
        double delta = fastest - originalValues_.at(attack->key());
        if (delta == 0) continue;
        attack->setValue(fastest);
        gains_[attack->key()] = delta;
        changed.push_back(attack);
    }
    return changed;
}

}  // namespace app
