#pragma once

namespace dsp {

// Level features of one publication period of an ear's output.
struct AudioFeatureFrame {
    float maxInput = 0;       // largest input sample (0 when none was positive)
    float maxOutput = 0;      // largest output sample before clipping
    float maxHeadroom = 0;    // largest sample / clip level of its sign; > 1 = clipped
    float clipThreshold = 0;  // clip level when published (1.0 or 0.6309574)
};

}  // namespace dsp
