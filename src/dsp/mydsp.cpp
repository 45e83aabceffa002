/*
 * Supplies the ten-band variant: its nine crossover frequencies, its metadata, its parameter order
 * and a compute that checks the clock between runs of up to 128 frames.
 */
#include "dsp/mydsp.h"

#include <algorithm>

namespace dsp {
namespace {

// pi * f(k), f(k) = 468.75 * 2^((k - 1) / 2).
constexpr std::array<float, 9> kW = {1472.6216f, 2082.6013f, 2945.2432f, 4165.2026f, 5890.4863f,
                                     8330.405f,  11780.973f, 16660.81f,  23561.945f};
// The same crossovers in hertz, index for index: 937.5 * pi gives the 2945.2432 of kW.
constexpr std::array<double, 9> kHz = {468.75,     662.912607, 937.5,       1325.825215, 1875.0,
                                       2651.650430, 3750.0,    5303.300859, 7500.0};

}  // namespace

mydsp::mydsp() : FbCompDspBase<10>(kW, kHz) {}

void mydsp::metadata(faust::Meta* m)
{
    m->declare("name", "fb_comp_10b_mono");
    m->declare("filename", "fb_comp_10b_mono.dsp");
    m->declare("compile_options", "-lang cpp -es 1 -single -ftz 0 -vec -lv 0 -vs 4 -fun");
    m->declare("filters.lib/name", "Faust Filters Library");
    m->declare("maths.lib/name", "Faust Math Library");
    m->declare("signals.lib/name", "Faust Signal Routing Library");
}

void mydsp::buildUserInterface(faust::UI* ui)
{
    ui->openVerticalBox("fbcomp");
    ui->declare(nullptr, "0", "");
    ui->openHorizontalBox("compressors");
    // The order of these calls fixes the parameter indices. Band 10 comes first and takes entries
    // 0 to 3, band 1 takes 4 to 7; the output gain is entry 40, and the limiter ends the table at
    // 53 to 56.
    declareCompressor(ui, 10, "10");
    for (int band = 1; band <= 9; ++band) {
        char order[4];
        std::snprintf(order, sizeof order, "%d", band);
        declareCompressor(ui, band, order);
    }
    ui->closeBox();
    declareShared(ui, "outputgain");
    ui->declare(nullptr, "1", "");
    ui->openVerticalBox("gain");
    ui->openHorizontalBox("filterbank");
    // Bands 9 and 10 precede the scaler, the other band gains follow the input gain.
    declareBandGain(ui, 9);
    declareBandGain(ui, 10);
    declareShared(ui, "scaler");
    declareShared(ui, "inputgain");
    for (int band = 1; band <= 8; ++band) declareBandGain(ui, band);
    ui->closeBox();
    ui->closeBox();
    declareLimiter(ui, "2");
    ui->closeBox();
}

bool mydsp::compute(int count, FAUSTFLOAT** inputs, FAUSTFLOAT** outputs, double maxTimeMs)
{
    const int64_t start = fClock->nowNanoseconds();
    fCore.beginBlock();
    const float* in = inputs[0];
    float* out = outputs[0];
    const double limit = 0.9 * maxTimeMs;
    // One clock reading per run, not per chunk of 4: reading it costs as much
    // as a few frames, and each run goes through the core whole (long runs
    // keep the vector path's ramps short).
    constexpr int kRun = 128;
    for (int i = 0; i < count; i += kRun) {
        // With the default 100 ms the limit is 90 ms. For 130 frames the clock is checked before
        // frame 0 but not before frame 128, as only 2 remain. On false, earlier runs are already
        // written and the core's state has advanced past them.
        if (count - i >= 4 && elapsedMs(start) > limit) return false;
        fCore.process(in + i, out + i, std::min(kRun, count - i));
    }
    return true;
}

}  // namespace dsp
