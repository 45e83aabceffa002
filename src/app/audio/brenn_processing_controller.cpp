#include "app/audio/brenn_processing_controller.h"

#include <algorithm>

#include "foundation/logging.h"

namespace app {

namespace {
float larger(float left, float right) { return left <= right ? right : left; }
}  // namespace

dsp::AudioFeatureFrame combined(const dsp::AudioFeatureFrame& l, const dsp::AudioFeatureFrame& r) {
    dsp::AudioFeatureFrame out = l;
    out.maxInput = larger(l.maxInput, r.maxInput);
    out.maxOutput = larger(l.maxOutput, r.maxOutput);
    out.maxHeadroom = larger(l.maxHeadroom, r.maxHeadroom);
    out.clipThreshold = larger(l.clipThreshold, r.clipThreshold);
    return out;
}

BrennProcessingController::BrennProcessingController(std::shared_ptr<DspParametersSet> parametersSet,
                                                     std::uint32_t samplingRate) {
    VLOG_INFO("Initialized with parametersSet: " + (parametersSet ? parametersSet->id() : std::string()) +
              ", samplingRate: " + std::to_string(samplingRate));
    helper_ = std::make_shared<RealtimeTuningHelper>(std::move(parametersSet));
    calculator_ = ProcessingCalculator::create(helper_, samplingRate);
}

dsp::AudioFeatureFrame BrennProcessingController::featureFrame() {
    auto left = calculator_->audioProcessorLeft().getFeatureFrame();
    auto right = calculator_->audioProcessorRight().getFeatureFrame();
    return combined(left, right);
}

void BrennProcessingController::setProcessingEnabled(bool enabled) {
    isProcessingEnabled_ = enabled;
    calculator_->setProcessingEnabled(enabled);
}

void BrennProcessingController::setApplyHardClipping(bool applied) {
    applyHardClipping_ = applied;
    calculator_->setApplyHardClipping(applied);
}

void BrennProcessingController::process(float* left, float* right, std::uint32_t frameCount) noexcept {
    if (!left) return;
    auto& l = calculator_->audioProcessorLeft();
    auto& r = calculator_->audioProcessorRight();
    for (std::uint32_t done = 0; done < frameCount;) {
        std::uint32_t n = std::min(kMaxSlice, frameCount - done);
        l.processData(left + done, n);
        if (right) r.processData(right + done, n);
        done += n;
    }
}

void BrennProcessingController::process(hal::AudioBufferList& list, std::uint32_t frameCount) noexcept {
    if (list.mNumberBuffers == 0 || !list.mBuffers[0].mData) return;
    // Never past the end of a buffer, whatever frame count comes with it.
    std::uint32_t frames = std::min<std::uint32_t>(frameCount, list.mBuffers[0].mDataByteSize / sizeof(float));
    float* left = static_cast<float*>(list.mBuffers[0].mData);
    float* right = nullptr;
    if (list.mNumberBuffers > 1 && list.mBuffers[1].mData) {
        right = static_cast<float*>(list.mBuffers[1].mData);
        frames = std::min<std::uint32_t>(frames, list.mBuffers[1].mDataByteSize / sizeof(float));
    }
    process(left, right, frames);
}

void BrennProcessingController::updateSamplingRate(std::uint32_t samplingRate) {
    calculator_->audioProcessorLeft().updateSamplingRate(samplingRate);
    calculator_->audioProcessorRight().updateSamplingRate(samplingRate);
}

}  // namespace app
