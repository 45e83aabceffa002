/*
 * Wraps one FbCompCore in the Faust dsp interface and leaves the time-limited compute, the
 * metadata and the order of the parameter table to the derived class. Control values live in the
 * core: instanceResetUserInterface writes their defaults, and the declare helpers hand their
 * addresses to the UI, so a host that changes a zone changes the core's control directly. The
 * compute overloads without a limit forward to the pure virtual one with 100 ms. init must run
 * before the first compute, since it sets the rate-dependent constants, the defaults and the
 * cleared state.
 */
#pragma once

#include "dsp/budget_clock.h"
#include "dsp/faust_architecture.h"
#include "dsp/fb_comp_core.h"

#include <array>

namespace dsp::detail {

// What the two generated-style DSP classes have in common: the Faust dsp
// interface around one FbCompCore. They differ in their table, their metadata
// and how often the budgeted compute looks at the clock.
template <int NB>
class FbCompDspBase : public faust::dsp {
public:
    // Each of the NB - 1 crossovers between neighbouring bands has one entry in both tables, so
    // ten bands need nine.
    FbCompDspBase(const std::array<float, NB - 1>& w, const std::array<double, NB - 1>& hz) : fCore(w, hz) {}

    int getNumInputs() override { return 1; }
    int getNumOutputs() override { return 1; }
    int getSampleRate() override { return fSampleRate; }

    void init(int sample_rate) override { instanceInit(sample_rate); }

    // Full start: constants for the rate, then default controls, then cleared signal state.
    // Settings made earlier are lost; reinit is the variant that keeps them.
    void instanceInit(int sample_rate) override
    {
        instanceConstants(sample_rate);
        instanceResetUserInterface();
        instanceClear();
    }

    void instanceConstants(int sample_rate) override
    {
        fSampleRate = sample_rate;
        fCore.constants(sample_rate);
    }

    // These values repeat the initial values given to the sliders in the declare helpers below.
    // Change both together, or a reset leaves the controls at values other than the ones the UI
    // announces.
    void instanceResetUserInterface() override
    {
        auto& c = fCore.controls;
        for (int b = 0; b < NB; ++b) {
            storeControl(c.thresh[b], -16.0f);
            storeControl(c.ratio[b], 4.0f);
            storeControl(c.attack[b], 0.001f);
            storeControl(c.release[b], 0.1f);
            storeControl(c.freq[b], 0.0f);
        }
        storeControl(c.outputgain, 0.0f);
        storeControl(c.scaler, 0.58f);
        storeControl(c.inputgain, -10.5f);
        storeControl(c.limThresh, -8.0f);
        storeControl(c.limRatio, 4.0f);
        storeControl(c.limAttack, 0.0001f);
        storeControl(c.limRelease, 0.1f);
    }

    void instanceClear() override { fCore.clear(); }

    // The result of the limited compute is dropped here, so a caller that has to know whether the
    // whole block was processed must use the overload that returns bool.
    void compute(int count, FAUSTFLOAT** inputs, FAUSTFLOAT** outputs) override
    {
        compute(count, inputs, outputs, 100.0);
    }

    // The date is ignored; overload resolution tells this from the limited version by the position
    // of the double, first here and last there.
    void compute(double /*date_usec*/, int count, FAUSTFLOAT** inputs, FAUSTFLOAT** outputs) override
    {
        compute(count, inputs, outputs, 100.0);
    }

    // Returns true when all count frames were processed, and false when the time ran out, in which
    // case the output beyond the last processed run is not written.
    virtual bool compute(int count, FAUSTFLOAT** inputs, FAUSTFLOAT** outputs, double maxTimeMs) = 0;

    // Changes the rate and clears the signal state but leaves the controls alone, unlike init.
    void reinit(int sample_rate)
    {
        fSampleRate = sample_rate;
        instanceConstants(sample_rate);
        instanceClear();
    }

    // Tests script the budget's clock; the default is the monotonic one.
    void setBudgetClock(BudgetClock* clock) { fClock = clock ? clock : &monotonicClock(); }

    FbCompCore<NB>& core() { return fCore; }

protected:
    // band counts from 1 and must not exceed NB, as it indexes the control arrays at band - 1:
    // band 10 uses element 9. In Faust's convention a declare on a null zone applies to the group
    // opened next, so order has to be declared before the box.
    void declareCompressor(faust::UI* ui, int band, const char* order)
    {
        char box[16], thresh[16], ratio[16], attack[16], release[16];
        std::snprintf(box, sizeof box, "compressor%d", band);
        std::snprintf(thresh, sizeof thresh, "thresh%d", band);
        std::snprintf(ratio, sizeof ratio, "ratio%d", band);
        std::snprintf(attack, sizeof attack, "attack%d", band);
        std::snprintf(release, sizeof release, "release%d", band);
        auto& c = fCore.controls;
        const int b = band - 1;
        ui->declare(nullptr, order, "");
        ui->openHorizontalBox(box);
        ui->declare(&c.thresh[b], "0", "");
        ui->declare(&c.thresh[b], "style", "knob");
        ui->addVerticalSlider(thresh, &c.thresh[b], -16.0f, -60.0f, 0.0f, 0.1f);
        ui->declare(&c.ratio[b], "1", "");
        ui->declare(&c.ratio[b], "style", "knob");
        ui->addVerticalSlider(ratio, &c.ratio[b], 4.0f, 1.0f, 100.0f, 0.1f);
        ui->declare(&c.attack[b], "2", "");
        ui->declare(&c.attack[b], "style", "knob");
        ui->addVerticalSlider(attack, &c.attack[b], 0.001f, 0.001f, 1.0f, 0.001f);
        ui->declare(&c.release[b], "3", "");
        ui->declare(&c.release[b], "style", "knob");
        ui->addVerticalSlider(release, &c.release[b], 0.1f, 0.001f, 1.0f, 0.001f);
        ui->closeBox();
    }

    // Despite the label freqN, the zone holds a gain in dB, from 0 to 100. band counts from 1 here
    // too.
    void declareBandGain(faust::UI* ui, int band)
    {
        char label[16];
        std::snprintf(label, sizeof label, "freq%d", band);
        float* zone = &fCore.controls.freq[band - 1];
        ui->declare(zone, "unit", "db");
        ui->addVerticalSlider(label, zone, 0.0f, 0.0f, 100.0f, 0.1f);
    }

    // Attack has a finer range than in the band compressors: it starts at 0.00001 with steps of
    // the same size, because the default of 0.0001 lies below their minimum of 0.001.
    void declareLimiter(faust::UI* ui, const char* order)
    {
        auto& c = fCore.controls;
        ui->declare(nullptr, order, "");
        ui->openHorizontalBox("outputlimiter");
        ui->declare(&c.limThresh, "0", "");
        ui->declare(&c.limThresh, "style", "knob");
        ui->addVerticalSlider("thresh", &c.limThresh, -8.0f, -60.0f, 0.0f, 0.1f);
        ui->declare(&c.limRatio, "1", "");
        ui->declare(&c.limRatio, "style", "knob");
        ui->addVerticalSlider("ratio", &c.limRatio, 4.0f, 1.0f, 100.0f, 0.1f);
        ui->declare(&c.limAttack, "2", "");
        ui->declare(&c.limAttack, "style", "knob");
        ui->addVerticalSlider("attack", &c.limAttack, 0.0001f, 0.00001f, 1.0f, 0.00001f);
        ui->declare(&c.limRelease, "3", "");
        ui->declare(&c.limRelease, "style", "knob");
        ui->addVerticalSlider("release", &c.limRelease, 0.1f, 0.001f, 1.0f, 0.001f);
        ui->closeBox();
    }

    // Adds one slider per call, so that each derived class can place it where its table needs it.
    // Anything other than "outputgain" or "scaler" yields the input gain.
    void declareShared(faust::UI* ui, const char* which)
    {
        auto& c = fCore.controls;
        if (std::strcmp(which, "outputgain") == 0) {
            ui->declare(&c.outputgain, "unit", "db");
            ui->addHorizontalSlider("outputgain", &c.outputgain, 0.0f, -40.0f, 40.0f, 0.1f);
        } else if (std::strcmp(which, "scaler") == 0) {
            ui->addHorizontalSlider("scaler", &c.scaler, 0.58f, 0.0f, 1.0f, 0.01f);
        } else {
            ui->declare(&c.inputgain, "unit", "db");
            ui->addHorizontalSlider("inputgain", &c.inputgain, -10.5f, -80.0f, 0.0f, 0.1f);
        }
    }

    // Nanoseconds to milliseconds: a difference of 2500000 gives 2.5.
    double elapsedMs(int64_t start) { return double(fClock->nowNanoseconds() - start) / 1000000.0; }

    FbCompCore<NB> fCore;
    int fSampleRate = 0;
    // Not owned and never null: setBudgetClock turns null back into the monotonic clock. A clock
    // set there must outlive its use here.
    BudgetClock* fClock = &monotonicClock();
};

}  // namespace dsp::detail
