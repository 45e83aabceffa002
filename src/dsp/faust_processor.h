#pragma once

#include "dsp/faust_architecture.h"

#include <optional>
#include <string_view>

namespace dsp {

// What the per-ear processor needs of a hearing DSP. Concrete processors own
// one DSP object and its parameter table (built in their constructor; call
// init before the first process).
class FaustProcessor {
public:
    virtual ~FaustProcessor() = default;
    // Coefficients for the rate, parameters to their initial values, state zero.
    virtual void init(int sampleRate) = 0;
    // Coefficients for the rate, state zero; parameter values stay.
    virtual void reinit(int sampleRate) = 0;
    // Budgeted processing of one channel; false when the budget ran out, with
    // the frames from the stopping point on left unwritten. Input and output
    // may be the same buffer.
    virtual bool process(int count, float* input, float* output) = 0;
    virtual bool process(int count, float* input, float* output, double maxTimeMs) = 0;
    virtual int getNumInputs() = 0;
    virtual int getNumOutputs() = 0;
    virtual faust::APIUI& getUI() = 0;
    // Signal state to zero, parameters and coefficients kept (recovery after a
    // non-finite block).
    virtual void clear() = 0;

    // Table index of the entry whose path equals `path` exactly, or -1.
    // (APIUI::getParamIndex would also match labels and short names.)
    int findParameter(const char* path);

    // One atomic store into the entry's field; without such an entry writes
    // "setParamValue : '<path>' not found" to standard error and changes
    // nothing. Returns whether the value was stored.
    bool setParameter(const char* path, float value);

    // Current value of entry `index` (an atomic load of its field).
    float parameterValue(int index);
    std::optional<float> parameterValue(const char* path);
};

}  // namespace dsp
