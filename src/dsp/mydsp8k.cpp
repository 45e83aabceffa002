/*
 * Supplies the eight-band variant: seven crossovers, metadata, a shorter parameter table and a
 * compute with a finer time check. Unlike the ten-band compute, it reads the clock several times
 * ahead of a run and then processes the frames granted in one go.
 */
#include "dsp/mydsp8k.h"

namespace dsp {
namespace {

// pi * f(k), f(k) = 3751 * 2^(-(7 - k) / 2).
constexpr std::array<float, 7> kW = {1473.0143f, 2083.1567f, 2946.0286f, 4166.3135f,
                                     5892.057f,  8332.627f,  11784.114f};
// In hertz, index for index with kW; the top one, 3751, lies just below half of 8000.
constexpr std::array<double, 7> kHz = {468.875, 663.089707, 937.75, 1326.179414, 1875.5, 2652.358828, 3751.0};

}  // namespace

mydsp8k::mydsp8k() : FbCompDspBase<8>(kW, kHz) {}

void mydsp8k::metadata(faust::Meta* m)
{
    m->declare("name", "fb_comp_10b_mono_8k");
    m->declare("filename", "fb_comp_10b_mono_8k.dsp");
    m->declare("compile_options", "-lang cpp -es 1 -single -ftz 0 -scal");
    m->declare("filters.lib/name", "Faust Filters Library");
    m->declare("maths.lib/name", "Faust Math Library");
    m->declare("signals.lib/name", "Faust Signal Routing Library");
}

void mydsp8k::buildUserInterface(faust::UI* ui)
{
    ui->openVerticalBox("fbcomp");
    ui->declare(nullptr, "0", "");
    ui->openHorizontalBox("compressors");
    // Bands go in plain order, four entries each: band 1 takes 0 to 3 and band 8 takes 28 to 31,
    // so the output gain is entry 32.
    for (int band = 1; band <= 8; ++band) {
        char order[4];
        std::snprintf(order, sizeof order, "%d", band);
        declareCompressor(ui, band, order);
    }
    ui->closeBox();
    declareShared(ui, "outputgain");
    ui->declare(nullptr, "1", "");
    ui->openVerticalBox("gain");
    ui->openHorizontalBox("filterbank");
    declareShared(ui, "scaler");
    declareShared(ui, "inputgain");
    for (int band = 1; band <= 8; ++band) declareBandGain(ui, band);
    ui->closeBox();
    ui->closeBox();
    declareLimiter(ui, "2");
    ui->closeBox();
}

bool mydsp8k::compute(int count, FAUSTFLOAT** inputs, FAUSTFLOAT** outputs, double maxTimeMs)
{
    const int64_t start = fClock->nowNanoseconds();
    fCore.beginBlock();
    const float* in = inputs[0];
    float* out = outputs[0];
    const double limit = 0.9 * maxTimeMs;
    // Frame by frame in effect, with a check before every tenth frame; the
    // frames whose checks passed go through the core as one run, which
    // computes exactly the same values.
    constexpr int kRun = 120;
    int i = 0;
    while (i < count) {
        int end = i;
        bool stop = false;
        // kRun is a multiple of 10, which keeps the checks on frames 0, 10, 20 across runs.
        while (end < count && end - i < kRun) {
            if (elapsedMs(start) > limit) {
                stop = true;
                break;
            }
            // A remainder under 10 is taken whole: for 25 frames, end goes 10, 20, 25.
            end = count - end < 10 ? count : end + 10;
        }
        // Frames granted before a failed check are still processed: if the check at frame 20
        // fails, 0 to 19 are written, then false is returned.
        if (end > i) fCore.process(in + i, out + i, end - i);
        if (stop) return false;
        i = end;
    }
    return true;
}

}  // namespace dsp
