#pragma once

#include <cstdint>
#include <memory>

namespace app {

// A stereo windowed-sinc (Kaiser) resampler for rates near one input frame per output
// frame (clock drift) and the usual 44.1 <-> 48 kHz steps. 64 taps, a table of 512
// phases with linear interpolation between neighbours: 80 % of the lower Nyquist
// frequency passes, the stopband starts at it and lies about 100 dB down. The rate may
// change on every call. Everything is allocated at construction; process() neither
// allocates nor locks.
class PolyphaseResampler {
public:
    static constexpr int kTaps = 64;
    static constexpr int kPhases = 512;
    static constexpr std::uint32_t kMaxInput = 4096;  // frames one process() may take

    // `best`: the AVX2 build where the CPU has AVX2 and FMA; `baseline`: the build for
    // any x86-64 (what CPUs without them run).
    enum class Isa { best, baseline };

    // `highestRate`: the largest input-per-output rate it will see (above one the
    // passband shrinks with it so nothing folds back).
    explicit PolyphaseResampler(double highestRate = 1.0, Isa isa = Isa::best);
    bool usesAvx2() const { return useAvx2_; }

    // Input frames ahead of the output the filter needs: its delay is half the taps.
    static constexpr int delayFrames() { return kTaps / 2; }
    void reset();

    // Takes up to `inFrames` frames of input and makes up to `outFrames` frames at
    // `rate` input frames per output frame; `used`/`made` say how many.
    void process(const float* inLeft, const float* inRight, std::uint32_t inFrames, float* outLeft, float* outRight,
                 std::uint32_t outFrames, double rate, std::uint32_t& used, std::uint32_t& made) noexcept;

private:
    std::unique_ptr<float[]> table_;  // per phase: kTaps taps, then their steps to the next phase
    std::unique_ptr<float[]> left_, right_;
    std::uint32_t filled_ = 0;  // frames held in left_/right_
    double position_ = 0;       // of the next output, in held frames (relative to the window start)
    bool useAvx2_ = false;
};

}  // namespace app
