#include "dsp/output_processor.h"

namespace dsp {

OutputProcessor::OutputProcessor()
{
    accumulator_.clipThreshold = 1.0f;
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
        published_.store(accumulator_);
        accumulator_.maxInput = 0;
        accumulator_.maxOutput = 0;
        accumulator_.maxHeadroom = 0;
        sampleCount_ = 0;
    }
}

}  // namespace dsp
