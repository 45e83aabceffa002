#pragma once

#include <cstdint>
#include <memory>

#include "app/audio/processing_calculator.h"
#include "app/tuning/realtime_tuning_helper.h"
#include "audio_hal/audio_types.h"
#include "dsp/audio_feature_frame.h"

namespace app {

// Everything that belongs to the applied profile: its tuning model and the calculator
// with the two per-ear processors.
class BrennProcessingController {
public:
    static constexpr std::uint32_t kMaxSlice = dsp::AudioProcessorBridge::kMaxBlock;

    BrennProcessingController(std::shared_ptr<DspParametersSet> parametersSet, std::uint32_t samplingRate);

    // Both ears combined, field by field the larger value.
    dsp::AudioFeatureFrame featureFrame();

    bool isProcessingEnabled() const { return isProcessingEnabled_; }
    void setProcessingEnabled(bool enabled);
    bool applyHardClipping() const { return applyHardClipping_; }
    void setApplyHardClipping(bool applied);

    // Capture thread. Buffer 0 to the left processor, buffer 1 (when present) to the
    // right one, in place, in slices the processors accept.
    void process(hal::AudioBufferList& bufferList, std::uint32_t frameCount) noexcept;
    void process(float* left, float* right, std::uint32_t frameCount) noexcept;

    // Main thread, while no capture runs.
    void updateSamplingRate(std::uint32_t samplingRate);

    const std::shared_ptr<RealtimeTuningHelper>& realtimeTuningHelper() const { return helper_; }
    ProcessingCalculator& processingCalculator() { return *calculator_; }

private:
    std::shared_ptr<RealtimeTuningHelper> helper_;
    std::shared_ptr<ProcessingCalculator> calculator_;
    bool isProcessingEnabled_ = true;
    bool applyHardClipping_ = false;
};

dsp::AudioFeatureFrame combined(const dsp::AudioFeatureFrame& left, const dsp::AudioFeatureFrame& right);

}  // namespace app
