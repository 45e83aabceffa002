#include "dsp/output_processor.h"

#include <cstring>

namespace dsp {

OutputProcessor::OutputProcessor()
{
    accumulator_.clipThreshold = 1.0f;
    for (auto& f : frame_) f.store(0.0f, std::memory_order_relaxed);
}

namespace {

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

// Lane-wise a > b ? a : b. A NaN in a never wins.
inline Float4 greater(Float4 a, Float4 b) { return a > b ? a : b; }

inline float greater(float a, float b) { return a > b ? a : b; }

}  // namespace

void OutputProcessor::process(uint32_t n, const float* input, float* output)
{
    const float pos = clipLevel_.load(std::memory_order_relaxed);
    const float neg = -pos;
    accumulator_.clipThreshold = pos;
    float maxIn = accumulator_.maxInput;
    float maxOut = accumulator_.maxOutput;
    float maxHead = accumulator_.maxHeadroom;
    if (pos > 0.0f) {
        // The maxima never fall below +0, so only positive values enter them
        // and the order of the comparisons cannot matter. Division by a
        // positive level is monotonic: the largest quotient is that of the
        // largest sample (and for negative samples, of the smallest), so one
        // division per sign replaces one per sample.
        Float4 in4 = {maxIn, maxIn, maxIn, maxIn};
        Float4 hi4 = {};
        Float4 lo4 = {};
        const Float4 pos4 = {pos, pos, pos, pos};
        const Float4 neg4 = {neg, neg, neg, neg};
        uint32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            Float4 x, a;
            std::memcpy(&x, output + i, sizeof x);
            std::memcpy(&a, input + i, sizeof a);
            in4 = greater(a, in4);
            hi4 = greater(x, hi4);
            lo4 = x < lo4 ? x : lo4;
            const Float4 y = x > pos4 ? pos4 : (x < neg4 ? neg4 : x);
            std::memcpy(output + i, &y, sizeof y);
        }
        float hi = 0.0f, lo = 0.0f;
        for (int k = 0; k < 4; ++k) {
            maxIn = greater(in4[k], maxIn);
            hi = greater(hi4[k], hi);
            lo = lo4[k] < lo ? lo4[k] : lo;
        }
        for (; i < n; ++i) {
            const float x = output[i];
            maxIn = greater(input[i], maxIn);
            hi = greater(x, hi);
            lo = x < lo ? x : lo;
            output[i] = x > pos ? pos : (x < neg ? neg : x);
        }
        maxOut = greater(hi, maxOut);
        maxHead = greater(hi / pos, maxHead);
        maxHead = greater(lo / neg, maxHead);
    } else {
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
