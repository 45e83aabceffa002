#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "app/audio/core_audio_device.h"
#include "app/audio/sample_ring_buffer.h"
#include "app/audio/timed_position.h"
#include "audio_hal/audio_types.h"

namespace app {

// The per-ear processing of captured audio. Called on the capture IO thread once per
// slice of at most InputAudio::kMaxProcessFrames frames, in place; must be real-time safe.
class CaptureProcessor {
public:
    virtual ~CaptureProcessor() = default;
    virtual void process(float* left, float* right, std::uint32_t frames) noexcept = 0;
};

// One audio format as the engines use it: non-interleaved 32-bit float.
struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    std::string description() const;
};

// The capture engine on the loopback driver: every block the driver delivers is
// processed in place and stored into `buffer` at its sample time.
class InputAudio {
public:
    static constexpr std::uint32_t kMaxProcessFrames = 4096;
    static constexpr std::int64_t kRingBuffersPerDriverBuffer = 2048;

    // Binds to `source`, which must be the loopback driver; a device that is not the
    // driver or cannot be bound leaves the engine stopped (never another input).
    // `processor` is in place before the engine starts, so no block escapes it.
    explicit InputAudio(const CoreAudioDevice& source, CaptureProcessor* processor = nullptr);
    ~InputAudio();
    InputAudio(const InputAudio&) = delete;
    InputAudio& operator=(const InputAudio&) = delete;

    void start();
    void stop();
    void setupRenderCallback();
    void removeRenderCallback();

    // Lock-free from the IO thread's side. Returns once the IO thread no longer uses the
    // previous processor (at most one block later). Null: blocks are stored unprocessed.
    void setProcessor(CaptureProcessor* processor);
    CaptureProcessor* processor() const { return processor_.load(std::memory_order_acquire); }

    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    bool isBound() const { return bound_; }
    const CoreAudioDevice& source() const { return source_; }
    const std::optional<AudioFormat>& format() const { return format_; }
    std::string engineDescription() const;

    // Logs what the IO thread counted since the last report. Main thread.
    void reportRealtimeErrors();
    std::uint64_t droppedBlocks() const { return droppedBlocks_.load(std::memory_order_relaxed); }
    std::uint64_t invalidTimeStamps() const { return invalidTimeStamps_.load(std::memory_order_relaxed); }
    std::uint64_t nonFiniteSamples() const { return nonFiniteSamples_.load(std::memory_order_relaxed); }
    bool hasUnreportedErrors() const;

    // The render notification (capture IO thread); `context` is the InputAudio.
    static hal::OSStatus renderCallback(void* context, std::uint32_t* actionFlags, const hal::AudioTimeStamp* timeStamp,
                                        std::uint32_t bus, std::uint32_t frameCount, hal::AudioBufferList* data);

    // Sample time of the start of the last stored block; -1 until the first one.
    std::atomic<double> lastSampleTime{-1.0};
    // The newest stored block's start, length and host time: how fast the driver really runs.
    TimedPosition clock;
    CircularBuffer<float> buffer;

private:
    void render(std::uint32_t frames, const hal::AudioTimeStamp& timeStamp, hal::AudioBufferList& data) noexcept;
    void process(hal::AudioBufferList& data, std::uint32_t frames) noexcept;

    std::optional<AudioFormat> format_;
    CoreAudioDevice source_;
    bool bound_ = false;
    bool engineExists_ = true;
    std::optional<hal::IOProcID> procID_;
    std::atomic<bool> running_{false};

    std::atomic<CaptureProcessor*> processor_{nullptr};
    std::atomic<std::uint64_t> callbackSequence_{0};  // odd while a callback processes

    std::atomic<std::uint64_t> droppedBlocks_{0}, invalidTimeStamps_{0}, nonFiniteSamples_{0};
    std::atomic<std::uint64_t> reportedDropped_{0}, reportedInvalid_{0}, reportedNonFinite_{0};
};

}  // namespace app
