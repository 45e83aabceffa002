#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/audio/core_audio_device.h"
#include "app/audio/input_audio.h"
#include "app/audio/timed_position.h"
#include "app/audio/varispeed.h"
#include "audio_hal/audio_types.h"

namespace app {

// A gain stage of the playback graph; the IO thread reads its volume each block.
class MixerNode {
public:
    explicit MixerNode(float outputVolume = 1.0f) : outputVolume_(outputVolume) {}
    float outputVolume() const { return outputVolume_.load(std::memory_order_relaxed); }
    void setOutputVolume(float volume) { outputVolume_.store(volume, std::memory_order_relaxed); }

private:
    std::atomic<float> outputVolume_;
};

// The graph's first node. It is never scheduled: the varispeed's input callback takes
// the place of its audio.
class PlayerNode {
public:
    bool isPlaying() const { return false; }
};

// The playback engine: player -> varispeed -> volume mixer -> main mixer -> the
// listening device. One playback IO proc on the device drives the graph.
class PlaybackEngine {
public:
    explicit PlaybackEngine(Varispeed::Quality quality = Varispeed::Quality::polyphase);
    ~PlaybackEngine();
    PlaybackEngine(const PlaybackEngine&) = delete;
    PlaybackEngine& operator=(const PlaybackEngine&) = delete;

    PlayerNode& player() { return player_; }
    Varispeed& varispeed() { return varispeed_; }
    MixerNode& mainMixerNode() { return mainMixer_; }

    // Graph building; main thread, while stopped.
    void attach(std::shared_ptr<MixerNode> volumeMixer) { volumeMixer_ = std::move(volumeMixer); }
    bool bindOutputNode(const CoreAudioDevice& device);
    void setFormat(const AudioFormat& format) { format_ = format; }
    const std::optional<AudioFormat>& format() const { return format_; }
    // The render callback of the varispeed's input (input timeline time stamps).
    void setInputCallback(hal::RenderCallback callback, void* context) { varispeed_.setInputCallback(callback, context); }
    // Sees every block as it goes to the device, after the gain (real-time safe).
    void setOutputTap(CaptureProcessor* tap) { tap_.store(tap, std::memory_order_release); }

    bool prepare();
    hal::OSStatus start();
    void stop();
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    std::string description() const;

    // The device's newest block start and its host time: how fast the device really runs.
    const TimedPosition& deviceClock() const { return deviceClock_; }
    // Blocks the varispeed could not fill (its input failed, or the converter did); the
    // rest of such a block is silence. OutputAudio reports them.
    std::uint64_t renderFailures() const { return renderFailures_.load(std::memory_order_relaxed); }

private:
    static hal::OSStatus ioProc(void* context, std::uint32_t* actionFlags, const hal::AudioTimeStamp* timeStamp,
                                std::uint32_t bus, std::uint32_t frameCount, hal::AudioBufferList* data);
    void render(std::uint32_t frames, hal::AudioBufferList& data) noexcept;

    PlayerNode player_;
    Varispeed varispeed_;
    MixerNode mainMixer_;
    std::shared_ptr<MixerNode> volumeMixer_;
    std::optional<CoreAudioDevice> device_;
    std::optional<AudioFormat> format_;
    std::optional<hal::IOProcID> procID_;
    std::atomic<bool> running_{false};
    std::atomic<CaptureProcessor*> tap_{nullptr};
    std::atomic<std::uint64_t> renderFailures_{0};
    TimedPosition deviceClock_;
    std::unique_ptr<float[]> left_, right_;
};

}  // namespace app
