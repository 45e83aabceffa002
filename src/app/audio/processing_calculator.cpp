/*
 * Keeps two DSP processors, one per ear, in step with the tuning parameters of a
 * RealtimeTuningHelper. create() applies the set the helper already holds and then registers as an
 * observer, after which changes arrive in didUpdateParameters. There each parameter is mapped to a
 * DSP path, dropped if the DSP cannot compute with it, clamped to the range in the DSP's own
 * table, and sent to one ear or both depending on the set's algorithm.
 */
#include "app/audio/processing_calculator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "foundation/logging.h"
#include "foundation/text.h"

namespace app {

namespace {
using Kind = DspParametersSet::Key::Kind;

// The DSP divides by ratios and cannot run on non-finite values: such a value would
// silence or destabilise the ear, so it is refused and the processor keeps its own.
bool isProcessable(const DspParametersSet::Parameter& parameter) {
    double v = parameter.value();
    if (!std::isfinite(v)) return false;
    auto kind = parameter.key().kind();
    // Just the ratios are refused at zero or below; a threshold of -40 passes.
    if ((kind == Kind::compressorRatio || kind == Kind::outputlimiterRatio) && v <= 0) return false;
    return true;
}

// The range the DSP's own table gives a path; none when the table lacks it.
// The table keeps 32-bit values, so a bound is compared as the DSP stores a value.
std::optional<std::pair<float, float>> tableRange(dsp::AudioProcessorBridge& processor, const std::string& path) {
    auto& ui = processor.fbComp().getUI();
    for (int i = 0, n = ui.getParamsCount(); i < n; ++i)
        if (path == ui.getParamAddress(i)) return std::pair<float, float>{ui.getParamMin(i), ui.getParamMax(i)};
    return std::nullopt;
}

std::string objectDescription(const void* object) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return std::string("<RealtimeTuningHelper: ") + text + ">";
}
}  // namespace

ProcessingCalculator::ProcessingCalculator(std::shared_ptr<RealtimeTuningHelper> helper, std::uint32_t samplingRate)
    : helper_(std::move(helper)) {
    VLOG_INFO("Initialized with samplingRate: " + std::to_string(samplingRate) +
              ", realtimeTuningHelper: " + objectDescription(helper_.get()));
    left_ = std::make_unique<dsp::AudioProcessorBridge>(samplingRate);
    right_ = std::make_unique<dsp::AudioProcessorBridge>(samplingRate);
}

std::shared_ptr<ProcessingCalculator> ProcessingCalculator::create(std::shared_ptr<RealtimeTuningHelper> helper,
                                                                   std::uint32_t samplingRate) {
    std::shared_ptr<ProcessingCalculator> calculator(new ProcessingCalculator(std::move(helper), samplingRate));
    // Brings the processors up to date at once instead of at the next change. The argument has
    // been moved from by now, hence calculator->helper_, which must not be null. Registration
    // needs the finished shared_ptr, so it cannot happen inside the constructor.
    if (auto& set = calculator->helper_->parametersSet())
        calculator->didUpdateParameters(*calculator->helper_, allParameters(*set));
    calculator->helper_->addObserver(calculator);
    return calculator;
}

void ProcessingCalculator::didUpdate(RealtimeTuningHelper&) {}

std::optional<std::string> ProcessingCalculator::dspPath(const DspParametersSet::Parameter& parameter) {
    const auto& key = parameter.key();
    // Bands count from 0 in the key but from 1 in the paths: compressorThresh with band value 0
    // gives /fbcomp/compressors/compressor1/thresh1. Without a band the suffix is empty.
    std::string n = key.band() ? std::to_string(static_cast<int>(*key.band()) + 1) : std::string();
    switch (key.kind()) {
        case Kind::filterbankScaler: return "/fbcomp/gain/filterbank/scaler";
        case Kind::inputGain: return "/fbcomp/gain/filterbank/inputgain";
        case Kind::outputGain: return "/fbcomp/outputgain";
        case Kind::outputlimiterThresh: return "/fbcomp/outputlimiter/thresh";
        case Kind::outputlimiterRatio: return "/fbcomp/outputlimiter/ratio";
        case Kind::outputlimiterAttack: return "/fbcomp/outputlimiter/attack";
        case Kind::outputlimiterRelease: return "/fbcomp/outputlimiter/release";
        case Kind::frequency: return "/fbcomp/gain/filterbank/freq" + n;
        case Kind::compressorThresh: return "/fbcomp/compressors/compressor" + n + "/thresh" + n;
        case Kind::compressorRatio: return "/fbcomp/compressors/compressor" + n + "/ratio" + n;
        case Kind::compressorAttack: return "/fbcomp/compressors/compressor" + n + "/attack" + n;
        case Kind::compressorRelease: return "/fbcomp/compressors/compressor" + n + "/release" + n;
        case Kind::unknown: return std::nullopt;
    }
    return std::nullopt;
}

void ProcessingCalculator::didUpdateParameters(RealtimeTuningHelper&,
                                               const std::vector<DspParametersSet::ParameterRef>& parameters) {
    const auto& set = helper_->parametersSet();
    // Decided once per call from the set the helper holds now, not from the parameters passed in;
    // without a set both ears get the same values.
    bool perEar = set && set->processingAlgorithmId() == DspParametersSet::kFbCompStereo;
    for (const auto& parameter : parameters) {
        if (!parameter) continue;
        auto path = dspPath(*parameter);
        if (!path) continue;
        // Must come before the range check: NaN compares false against both bounds and would pass
        // it unclamped.
        if (!isProcessable(*parameter)) {
            VLOG_WARNING("Parameter " + parameter->key().description() + " not applied: value " +
                         foundation::text::shortestDouble(parameter->value()) + " cannot be processed");
            continue;
        }
        // Profiles come from the server and the cache: a value beyond what the DSP is
        // built for (a +60 dB gain) must not reach the ears as it is.
        double value = parameter->value();
        // The left table serves for both ears, as both processors are built alike. Comparing as
        // float matters at a bound: 0.1f is about 0.1000000015, so a double 0.1 would count as
        // below it, while float(0.1) equals it. A path the table lacks goes on unclamped.
        if (auto range = tableRange(*left_, *path);
            range && (float(value) < range->first || float(value) > range->second)) {
            // Unlike an unprocessable value, this one is still applied: 60 against a maximum of 20
            // goes on as 20.
            double clamped = std::clamp(value, double(range->first), double(range->second));
            VLOG_WARNING("Parameter " + parameter->key().description() + " value " +
                         foundation::text::shortestDouble(value) + " is outside the DSP's range [" +
                         foundation::text::shortestDouble(range->first) + ", " +
                         foundation::text::shortestDouble(range->second) + "]: clamped to " +
                         foundation::text::shortestDouble(clamped));
            value = clamped;
        }
        if (perEar) {
            auto leftParameter = left_->parameterWithKey(*path);
            auto rightParameter = right_->parameterWithKey(*path);
            auto channel = parameter->key().signalType()->channel();
            // With the ears tuned apart, a parameter that names no channel has no ear to go to and
            // is skipped.
            if (!channel) continue;
            if (*channel == DspParametersSet::Key::Channel::left) {
                if (leftParameter) left_->tuneParameter(leftParameter, value);
            } else if (rightParameter) {
                right_->tuneParameter(rightParameter, value);
            }
        } else {
            // Under any other algorithm one value serves both ears, and the key's channel is not
            // consulted.
            auto leftParameter = left_->parameterWithKey(*path);
            if (!leftParameter) continue;
            left_->tuneParameter(leftParameter, value);
            right_->tuneParameter(leftParameter, value);
        }
    }
}

void ProcessingCalculator::setProcessingEnabled(bool enabled) {
    isProcessingEnabled_ = enabled;
    left_->setProcessingEnabled(enabled);
    right_->setProcessingEnabled(enabled);
}

void ProcessingCalculator::setApplyHardClipping(bool applied) {
    // The member records the last request, while the processors hold their own copies; both get
    // the same value so that the ears match.
    applyHardClipping_ = applied;
    left_->setHardClippingApplied(applied);
    right_->setHardClippingApplied(applied);
}

}  // namespace app
