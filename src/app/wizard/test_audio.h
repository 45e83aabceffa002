#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wizard/test_audio_player.h"
#include "audio_hal/audio_types.h"

namespace hal {
class AudioSystem;
}

namespace app {

// A sound file decoded into memory before anything plays it.
struct TestAudioClip {
    std::vector<float> samples;  // interleaved
    int channels = 0;
    double sampleRate = 0;

    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
    double duration() const { return sampleRate > 0 ? static_cast<double>(frames()) / sampleRate : 0; }

    // None (with an error line) when the file is missing, unreadable or empty.
    static std::optional<TestAudioClip> load(const std::filesystem::path& file);
    // The app's test sound, sounds/test_audio.flac among the resources.
    static std::optional<std::filesystem::path> bundledFile();
};

// Plays a clip in a loop into audio buffers. render() runs on an audio thread: it takes
// no lock, allocates nothing and logs nothing; the main thread talks to it through
// atomics only.
class LoopingClipRenderer {
public:
    explicit LoopingClipRenderer(std::shared_ptr<const TestAudioClip> clip) : clip_(std::move(clip)) {}

    void setPlaying(bool playing) { playing_.store(playing, std::memory_order_release); }
    bool isPlaying() const { return playing_.load(std::memory_order_acquire); }
    double currentTime() const;
    // Takes effect at the next render.
    void setCurrentTime(double seconds);
    // `frames` frames at `outputRate` into one buffer per channel, or interleaved into
    // one; silence while not playing.
    void render(float* const* channelBuffers, std::uint32_t channelCount, std::uint32_t frames, double outputRate) noexcept;
    void renderInterleaved(float* out, std::uint32_t channelCount, std::uint32_t frames, double outputRate) noexcept;

private:
    float sampleAt(std::uint32_t channel, double position) const noexcept;
    template <class Write>
    void renderFrames(std::uint32_t channelCount, std::uint32_t frames, double outputRate, Write write) noexcept;
    std::shared_ptr<const TestAudioClip> clip_;
    std::atomic<bool> playing_{false};
    std::atomic<double> position_{0};       // frames of the clip, written by the audio side
    std::atomic<double> seekRequest_{-1};   // frames, or negative when none
};

// The test sound through libpulse: one playback stream with no device name, so it goes
// to the system's default output (the loopback device while processing is on) and
// follows it when the default changes.
class PulseTestAudioPlayer : public TestAudioPlayer {
public:
    explicit PulseTestAudioPlayer(std::shared_ptr<const TestAudioClip> clip, std::string server = {});
    ~PulseTestAudioPlayer() override;

    void prepareToPlay() override;
    bool isPlaying() const override { return renderer_.isPlaying(); }
    void play() override;
    void pause() override;
    void stop() override;
    double currentTime() const override { return renderer_.currentTime(); }
    void setCurrentTime(double seconds) override { renderer_.setCurrentTime(seconds); }

    // True once the stream is connected to the sound server.
    bool isConnected() const;
    TestAudioFailure failure() const override { return failure_; }

private:
    struct Stream;
    void cork(bool corked);
    std::shared_ptr<const TestAudioClip> clip_;
    std::string server_;
    TestAudioFailure failure_ = TestAudioFailure::none;
    LoopingClipRenderer renderer_;
    std::unique_ptr<Stream> stream_;
};

// The test sound through the device layer: a playback proc on the default output
// device. On the simulated devices that device is the simulated loopback while
// processing is on, so the sound reaches the processing path.
class HalTestAudioPlayer : public TestAudioPlayer {
public:
    HalTestAudioPlayer(std::shared_ptr<const TestAudioClip> clip, std::shared_ptr<hal::AudioSystem> system);
    ~HalTestAudioPlayer() override;

    void prepareToPlay() override {}
    bool isPlaying() const override { return renderer_.isPlaying(); }
    void play() override;
    void pause() override;
    void stop() override { pause(); }
    double currentTime() const override { return renderer_.currentTime(); }
    void setCurrentTime(double seconds) override { renderer_.setCurrentTime(seconds); }
    TestAudioFailure failure() const override { return failure_; }

private:
    static hal::OSStatus render(void* context, std::uint32_t* flags, const hal::AudioTimeStamp* timeStamp,
                                std::uint32_t bus, std::uint32_t frames, hal::AudioBufferList* data);
    void release();
    std::shared_ptr<const TestAudioClip> clip_;
    std::shared_ptr<hal::AudioSystem> system_;
    LoopingClipRenderer renderer_;
    std::uint64_t proc_ = 0;
    std::atomic<double> outputRate_{48000};
    TestAudioFailure failure_ = TestAudioFailure::none;
};

// The app's test sound on the shared audio system: through libpulse on the sound
// server, through the device layer on the simulated devices. None when the sound file
// cannot be read.
std::shared_ptr<TestAudioPlayer> makeTestAudioPlayer();

}  // namespace app
