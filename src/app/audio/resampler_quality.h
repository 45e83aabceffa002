#pragma once

#include <cstdint>
#include <functional>

namespace app {

class PolyphaseResampler;

// Measures a stereo resampler the way its figures are quoted: a sine through it at a
// fixed rate, the output fitted to the ideal sine at the resampled frequency; what the
// fit leaves over is noise, aliasing and imaging together. Deterministic.
struct ResamplerUnderTest {
    // Feeds `inFrames` and asks for at most `outFrames`; returns frames used and made.
    std::function<void(const float* l, const float* r, std::uint32_t inFrames, float* outL, float* outR,
                       std::uint32_t outFrames, double rate, std::uint32_t& used, std::uint32_t& made)>
        process;
    std::function<void()> reset;
};

// Our polyphase resampler behind the probe's interface.
ResamplerUnderTest underTest(PolyphaseResampler& resampler);

// Signal-to-noise (dB) of a sine of `frequency` cycles per input frame at `rate` input
// frames per output frame.
double resamplerSnrDb(ResamplerUnderTest& r, double frequency, double rate);
// The worst of resamplerSnrDb over a sweep from near DC to `bandwidth` of the lower of
// the two Nyquist frequencies.
double resamplerWorstSnrDb(ResamplerUnderTest& r, double rate, double bandwidth = 0.8, int steps = 24);
// Output level (dB relative to the input sine) of a sine of `frequency` cycles per input
// frame that lies above the output's Nyquist frequency: how well it is kept from folding back.
double resamplerLeakDb(ResamplerUnderTest& r, double frequency, double rate);

}  // namespace app
