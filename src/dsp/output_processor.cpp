#include "dsp/output_processor.h"

#include <cstring>

namespace dsp {

OutputProcessor::OutputProcessor()
{
    accumulator_.clipThreshold = 1.0f;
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
        published_.store(accumulator_);
        accumulator_.maxInput = 0;
        accumulator_.maxOutput = 0;
        accumulator_.maxHeadroom = 0;
        sampleCount_ = 0;
    }
}

}  // namespace dsp
