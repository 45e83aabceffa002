#include "dsp/output_processor.h"

namespace dsp {

OutputProcessor::OutputProcessor()
{
    accumulator_.clipThreshold = 1.0f;
    for (auto& f : frame_) f.store(0.0f, std::memory_order_relaxed);
}

void OutputProcessor::process(uint32_t n, const float* input, float* output)
{
    const float pos = clipLevel_.load(std::memory_order_relaxed);
    const float neg = -pos;
    accumulator_.clipThreshold = pos;
    float maxIn = accumulator_.maxInput;
    float maxOut = accumulator_.maxOutput;
    float maxHead = accumulator_.maxHeadroom;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = output[i];
        float c;
        if (x > 0.0f) {
            c = pos;
            if (x > c) output[i] = c;
        } else {
            c = neg;
            if (x < c) output[i] = c;
        }
        // Written as comparisons so a NaN input never enters the maxima.
        if (input[i] > maxIn) maxIn = input[i];
        if (x > maxOut) maxOut = x;
        const float h = x / c;
        if (h > maxHead) maxHead = h;
    }
    accumulator_.maxInput = maxIn;
    accumulator_.maxOutput = maxOut;
    accumulator_.maxHeadroom = maxHead;
    sampleCount_ += int32_t(n);
    if (sampleCount_ > publishInterval_) {
        publish(accumulator_);
        accumulator_.maxInput = 0;
        accumulator_.maxOutput = 0;
        accumulator_.maxHeadroom = 0;
        sampleCount_ = 0;
    }
}

void OutputProcessor::publish(const AudioFeatureFrame& f)
{
    const uint32_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    // Release stores keep the odd count ahead of the fields for a reader that
    // sees any new field (no fences: ThreadSanitizer cannot model them).
    frame_[0].store(f.maxInput, std::memory_order_release);
    frame_[1].store(f.maxOutput, std::memory_order_release);
    frame_[2].store(f.maxHeadroom, std::memory_order_release);
    frame_[3].store(f.clipThreshold, std::memory_order_release);
    sequence_.store(s + 2, std::memory_order_release);
}

AudioFeatureFrame OutputProcessor::publishedFrame() const
{
    AudioFeatureFrame f;
    for (;;) {
        const uint32_t before = sequence_.load(std::memory_order_acquire);
        if (before & 1u) continue;  // a publication is being written
        f.maxInput = frame_[0].load(std::memory_order_acquire);
        f.maxOutput = frame_[1].load(std::memory_order_acquire);
        f.maxHeadroom = frame_[2].load(std::memory_order_acquire);
        f.clipThreshold = frame_[3].load(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) == before) return f;
    }
}

}  // namespace dsp
