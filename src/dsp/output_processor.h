#pragma once

#include "dsp/audio_feature_frame.h"
#include "rt/seqlock.h"

#include <atomic>
#include <cstdint>

namespace dsp {

// Symmetric hard clipper plus level features, published every time more than
// 20000 samples have passed (checked after whole blocks).
class OutputProcessor {
public:
    static constexpr float kHardClipLevel = 0.6309574f;  // -4 dBFS

    OutputProcessor();

    // Control side. The level is one atomic, read once per block.
    void setClipLevel(float level) { clipLevel_.store(level, std::memory_order_relaxed); }
    void setHardClipping(bool applied) { setClipLevel(applied ? kHardClipLevel : 1.0f); }
    float clipLevel() const { return clipLevel_.load(std::memory_order_relaxed); }

    // Audio side: clips `output` in place; `input` is the block as it entered.
    void process(uint32_t n, const float* input, float* output);

    // Any thread: the last published frame, never torn.
    AudioFeatureFrame publishedFrame() const { return published_.load(); }

private:
    AudioFeatureFrame accumulator_;
    int32_t publishInterval_ = 20000;
    int32_t sampleCount_ = 0;
    std::atomic<float> clipLevel_{1.0f};

    rt::Seqlock<AudioFeatureFrame> published_;
};

}  // namespace dsp
