#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/audio/polyphase_resampler.h"
#include "audio_hal/audio_types.h"

struct SRC_STATE_tag;

namespace app {

// A stereo variable-rate resampler for the playback engine. The rate is input frames
// consumed per output frame; it may change on every block (any thread) and changes of
// a few tenths of a percent are glided over the block. Input is pulled through a render
// callback on the IO thread. Everything is allocated at construction. `polyphase` is our
// own converter; above the rates it is built for it hands over to libsamplerate's
// fastest sinc converter.
class Varispeed {
public:
    enum class Quality { polyphase, sincFastest, linear };
    // The highest rate the polyphase converter serves (drift around the same rate, and
    // any upward step such as 44.1 -> 48 kHz output).
    static constexpr double kPolyphaseHighestRate = 1.003;
    // A second one, its passband narrowed so nothing folds back, serves the step down
    // from 48 to 44.1 kHz (and 96 to 88.2) with the same drift; libsamplerate above it.
    static constexpr double kPolyphaseWideHighestRate = 48000.0 / 44100.0 * 1.003;
    static constexpr std::uint32_t kMaxFrames = 4096;

    explicit Varispeed(Quality quality = Quality::polyphase);
    ~Varispeed();
    Varispeed(const Varispeed&) = delete;
    Varispeed& operator=(const Varispeed&) = delete;

    bool isValid() const { return state_ != nullptr; }
    Quality quality() const { return quality_; }
    std::string description() const;

    float rate() const { return rate_.load(std::memory_order_relaxed); }
    // A rate that is not finite or not positive is ignored.
    void setRate(float rate);

    // The callback that supplies input; its time stamps run on the input timeline,
    // starting at `startTime`. Set while not rendering.
    void setInputCallback(hal::RenderCallback callback, void* context);
    void reset(double startTime = 0);

    // IO thread: fills `frames` frames (at most kMaxFrames) of left and right. False
    // when the input could not be pulled (the rest is silence).
    bool render(float* left, float* right, std::uint32_t frames) noexcept;

    // How many input frames one pull asks for when the device plays `deviceFrames` a block.
    // Small pulls: the converter needs only about 20 frames of look-ahead, and every frame
    // pulled early is a frame of latency.
    static constexpr std::uint32_t kPullFrames = 32;
    std::uint32_t pullFrames(std::uint32_t deviceFrames) const noexcept { return std::min(deviceFrames, kPullFrames); }

    double inputSampleTime() const { return inputTime_; }  // IO thread / tests

private:
    // `interleave`: also lay the frames out for libsamplerate.
    bool pull(std::uint32_t frames, bool interleave) noexcept;
    void interleaveInput(std::uint32_t from, std::uint32_t count) noexcept;

    bool renderPolyphase(PolyphaseResampler& converter, float* left, float* right, std::uint32_t frames,
                         double rate) noexcept;

    Quality quality_;
    SRC_STATE_tag* state_ = nullptr;
    std::unique_ptr<PolyphaseResampler> polyphase_, polyphaseWide_;
    std::atomic<float> rate_{1.0f};
    hal::RenderCallback callback_ = nullptr;
    void* context_ = nullptr;
    double inputTime_ = 0;

    std::unique_ptr<float[]> pullLeft_, pullRight_;  // what the callback fills
    std::unique_ptr<float[]> interleavedIn_, interleavedOut_;
    std::uint32_t inPos_ = 0, inAvail_ = 0;
    bool pulledInterleaved_ = false;
};

}  // namespace app
