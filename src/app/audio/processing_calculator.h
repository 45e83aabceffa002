/*
 * Declares an observer that takes parameter updates from the tuning model and applies them to a
 * left and a right audio processor. Instances come only from create(), which returns shared
 * ownership because the model registers observers through a shared_ptr and keeps just a weak
 * reference. Whoever receives that pointer must therefore keep it for as long as updates are
 * wanted.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tuning/realtime_tuning_helper.h"
#include "dsp/audio_processor_bridge.h"

namespace app {

// Owns the two per-ear processors and writes a profile's parameters into them by path.
class ProcessingCalculator : public RealtimeTuningObserver, public std::enable_shared_from_this<ProcessingCalculator> {
public:
    // Creates both processors, applies the whole profile and registers with the model.
    static std::shared_ptr<ProcessingCalculator> create(std::shared_ptr<RealtimeTuningHelper> helper,
                                                        std::uint32_t samplingRate);

    void didUpdate(RealtimeTuningHelper& helper) override;
    void didUpdateParameters(RealtimeTuningHelper& helper,
                             const std::vector<DspParametersSet::ParameterRef>& parameters) override;

    static std::optional<std::string> dspPath(const DspParametersSet::Parameter& parameter);

    bool isProcessingEnabled() const { return isProcessingEnabled_; }
    void setProcessingEnabled(bool enabled);
    bool applyHardClipping() const { return applyHardClipping_; }
    void setApplyHardClipping(bool applied);

    // The reference points into an object owned here, so it must not outlive this calculator.
    dsp::AudioProcessorBridge& audioProcessorLeft() { return *left_; }
    dsp::AudioProcessorBridge& audioProcessorRight() { return *right_; }
    const std::shared_ptr<RealtimeTuningHelper>& realtimeTuningHelper() const { return helper_; }

private:
    ProcessingCalculator(std::shared_ptr<RealtimeTuningHelper> helper, std::uint32_t samplingRate);

    std::unique_ptr<dsp::AudioProcessorBridge> left_;
    std::unique_ptr<dsp::AudioProcessorBridge> right_;
    // A strong reference; the model refers back only weakly, so the two do not keep each other
    // alive.
    std::shared_ptr<RealtimeTuningHelper> helper_;
    bool isProcessingEnabled_ = true;
    bool applyHardClipping_ = false;
};

}  // namespace app
