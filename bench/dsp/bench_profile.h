#pragma once

#include "dsp/audio_processor_bridge.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace dsp::bench {

// A hearing profile with every band compressing: low thresholds, moderate
// ratios, a rising band-gain curve.
inline void applyProfile(AudioProcessorBridge& b)
{
    // Band 9 and 10 writes print "not found" for the eight-band processor.
    for (int band = 1; band <= 10; ++band) {
        const std::string n = std::to_string(band);
        const std::string box = "/fbcomp/compressors/compressor" + n + "/";
        b.tuneParameter(box + "thresh" + n, -45.0 + band);
        b.tuneParameter(box + "ratio" + n, 2.5);
        b.tuneParameter(box + "attack" + n, 0.005);
        b.tuneParameter(box + "release" + n, 0.08);
        b.tuneParameter("/fbcomp/gain/filterbank/freq" + n, 5.0 + 3.0 * band);
    }
}

// Pink-ish noise with a few tones, about -20 dBFS: broadband so every band has
// signal above its threshold.
inline std::vector<float> signal(size_t frames, double rate)
{
    std::mt19937 rng(42);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::vector<float> x(frames);
    float b0 = 0, b1 = 0, b2 = 0;
    for (size_t i = 0; i < frames; ++i) {
        const float w = n(rng);
        b0 = 0.99765f * b0 + w * 0.0990460f;
        b1 = 0.96300f * b1 + w * 0.2965164f;
        b2 = 0.57000f * b2 + w * 1.0526913f;
        const double t = double(i) / rate;
        const double tones = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1700 * t) +
                             0.1 * std::sin(2 * M_PI * 5100 * t);
        x[i] = float(0.03 * (b0 + b1 + b2 + w * 0.1848f) + 0.1 * tones);
    }
    return x;
}

inline int compressingBands(AudioProcessorBridge& b)
{
    int n = 0;
    for (int band = 0; band < 10; ++band) n += b.fbComp().dspObject().core().bandCompressor(band).gainDb < 0 ? 1 : 0;
    return n;
}

}  // namespace dsp::bench
