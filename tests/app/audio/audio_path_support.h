/*
 * Sets up what the audio path tests share: a simulated backend that plays a 1 kHz tone at half
 * amplitude, with one slow device added, and a fake volume controller whose selection a test
 * assigns directly. Tests build their fixture from the options, and tone blocks can then be scored
 * for how closely they match a pure sine.
 */
#pragma once

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "app/audio/input_audio.h"
#include "app/audio/output_audio.h"
#include "app/audio/volume_state.h"
#include "support/audio_test_support.h"

// The controller as the volume mirror sees it.
class FakeVolumeController : public app::VolumeStateDelegate {
public:
    app::AudioEngineFlags& flags() override { return flags_; }
    std::optional<app::CoreAudioDevice> selectedDevice() const override { return selected; }
    std::optional<app::CoreAudioDevice> selected;
    app::AudioEngineFlags flags_;
};

inline hal::SimDeviceConfig slowDevice() {
    auto spec = hal::SimDeviceConfig::usbDevice();
    spec.uid = "SlowDevice";
    spec.name = "Slow DAC";
    // The ratio is relative to 48,000 Hz, so this clock gives 47,990 frames a second.
    spec.clockRatio = 47990.0 / 48000.0;
    return spec;
}

inline hal::SimAudioBackend::Options pipelineOptions(hal::SimClockMode mode = hal::SimClockMode::virtualClock) {
    hal::SimAudioBackend::Options options;
    options.clock = mode;
    options.devices.push_back(slowDevice());
    options.systemToneFrequency = 1000;
    options.systemToneAmplitude = 0.5;
    return options;
}

// Correlation of a block with the best-fitting sinusoid of `cyclesPerSample`: the tone
// delayed by whatever delay fits best.
inline double toneCorrelation(const float* x, std::size_t n, double cyclesPerSample) {
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0, xx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double s = std::sin(2 * M_PI * cyclesPerSample * double(i)), c = std::cos(2 * M_PI * cyclesPerSample * double(i));
        ss += s * s, cc += c * c, sc += s * c, xs += x[i] * s, xc += x[i] * c, xx += double(x[i]) * x[i];
    }
    double det = ss * cc - sc * sc;
    // A block of zeros, or one sample (where the sine sum is 0), has no defined fit; it scores 0
    // instead of dividing by zero.
    if (det <= 0 || xx <= 0) return 0;
    double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double fitEnergy = a * xs + b * xc;  // <x, fit>, equal to |fit|^2
    return fitEnergy <= 0 ? 0 : std::sqrt(fitEnergy / xx);
}
