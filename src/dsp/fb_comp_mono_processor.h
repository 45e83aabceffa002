/*
 * Adapts a DSP that takes arrays of channel pointers to a mono interface with plain buffers, and
 * keeps the parameter table beside the DSP whose controls it describes.
 */
#pragma once

#include "dsp/faust_processor.h"

namespace dsp {

// One hearing DSP of one channel behind the FaustProcessor interface, with the
// DSP's parameter table.
template <class Dsp>
class FbCompMonoProcessor final : public FaustProcessor {
public:
    // The table is built once, here; its zones are addresses inside fDSP, so both members have to
    // live together.
    FbCompMonoProcessor() { fDSP.buildUserInterface(&fUI); }

    void init(int sampleRate) override { fDSP.init(sampleRate); }
    void reinit(int sampleRate) override { fDSP.reinit(sampleRate); }
    bool process(int count, float* input, float* output) override { return process(count, input, output, 100.0); }
    bool process(int count, float* input, float* output, double maxTimeMs) override
    {
        // One-element channel arrays, needed only for the duration of the call.
        float* inputs[1] = {input};
        float* outputs[1] = {output};
        return fDSP.compute(count, inputs, outputs, maxTimeMs);
    }
    int getNumInputs() override { return 1; }
    int getNumOutputs() override { return 1; }
    faust::APIUI& getUI() override { return fUI; }
    void clear() override { fDSP.instanceClear(); }

    Dsp& dspObject() { return fDSP; }

private:
    Dsp fDSP;
    faust::APIUI fUI;
};

}  // namespace dsp
