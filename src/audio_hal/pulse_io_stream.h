#pragma once

#include <pulse/pulseaudio.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_hal/audio_types.h"
#include "audio_hal/io_thread_priority.h"
#include "audio_hal/playback_buffer_sizer.h"
#include "audio_hal/pulse_io_loop.h"

namespace hal::pulse {

constexpr std::uint32_t kMaxChunkFrames = 4096;  // the engine's largest slice
// A playback stream starts at three chunks (with two the server itself runs dry now and
// then on an idle machine); each look that finds it ran dry adds one, up to eight, and a
// quiet stretch gives one back (PlaybackBufferSizer).
constexpr std::uint32_t kPlaybackStartChunks = 3;
constexpr std::uint32_t kPlaybackMaxChunks = 8;
constexpr std::uint32_t kIOChannels = 2;
constexpr std::uint32_t kBytesPerFrame = kIOChannels * sizeof(float);

// One stream of an IO proc while it runs: its own connection on the backend's IO loop,
// float32 stereo, pinned to its device. The buffers are allocated before the stream
// starts; the callbacks on the IO thread only copy, count in atomics and call the proc.
class IOStream {
public:
    // Set before start().
    IODirection direction = IODirection::playback;
    RenderCallback callback = nullptr;
    void* context = nullptr;
    std::uint32_t rate = 48000;

    IOStream() = default;
    IOStream(const IOStream&) = delete;
    IOStream& operator=(const IOStream&) = delete;

    // Connects, raises the IO thread and starts; false (and everything released) on failure.
    bool start(std::shared_ptr<IOLoop> loop, const std::string& server, const std::string& clientName,
               const std::string& device, std::uint32_t bufferFrames, double timeout);
    // Returns once the IO thread has left every callback.
    void release();

    // The buffer sizing hook, on the backend's mainloop thread: one look at how often a
    // playback stream ran dry (PlaybackBufferSizer) and, when its size changes, the ask
    // to the server. What was asked, for the log line; none when nothing changed.
    struct Resize {
        bool grew = false;
        std::uint64_t dryRuns = 0;
        std::uint32_t frames = 0;  // the buffer now asked for
        double quietSeconds = 0;   // the stretch the next smaller size waits for
    };
    std::optional<Resize> lookAtPlaybackBuffer(double now, double quietSeconds);

    // Counters, written on the IO thread and read anywhere.
    std::atomic<bool> failed{false};  // the server ended the stream or its device went
    std::atomic<std::uint64_t> chunks{0}, frames{0}, maxChunk{0}, holes{0}, underflows{0};
    std::atomic<std::uint64_t> suspensions{0};  // times the server suspended the device
    std::atomic<std::uint32_t> playbackFrames{0};   // the tlength the server granted
    std::atomic<std::uint32_t> requestedFrames{0};  // the tlength we asked for
    IOThreadPriority priority;  // written once by start()

private:
    void prepare();
    void count(std::uint32_t n) noexcept;
    void setSize(std::uint32_t n) noexcept;
    void deliver(const float* interleaved, std::size_t total) noexcept;
    void write(std::size_t nbytes) noexcept;
    std::uint64_t chunkNanos() const {
        return static_cast<std::uint64_t>(1e9 * double(chunkFrames_) / double(rate ? rate : 1));
    }
    void readGrantedLength() noexcept;
    bool resizePlaybackBuffer(std::uint32_t chunks);

    static void onRead(pa_stream* s, std::size_t, void* user);
    static void onWrite(pa_stream* s, std::size_t nbytes, void* user);
    static void onUnderflow(pa_stream*, void* user);
    static void onSuspended(pa_stream* s, void* user);
    static void onBufferAttr(pa_stream*, void* user);
    static void onBufferAttrSet(pa_stream*, int, void* user);
    static void onStreamState(pa_stream* s, void* user);
    static void onContextState(pa_context* c, void* user);

    std::shared_ptr<IOLoop> loop_;
    pa_context* connection_ = nullptr;
    pa_stream* stream_ = nullptr;

    // The IO thread's own.
    std::vector<float> planar_;
    std::vector<float> interleaved_;  // playback: what one write hands over
    AudioBufferList list_{};
    double sampleTime_ = 0;
    std::uint64_t hostTime_ = 0;
    double nanosPerFrame_ = 0;
    std::uint64_t suspendedAt_ = 0;    // monotonic, 0 while the device runs
    std::uint64_t hostAtSuspend_ = 0;  // the counted time then

    std::atomic<int> state_{0};  // 0 connecting, 1 ready, -1 failed
    std::uint32_t chunkFrames_ = 0;
    bool joined_ = false;  // counted by the loop as a capture
    std::optional<PlaybackBufferSizer> sizer_;  // the backend's mainloop thread only
};

}  // namespace hal::pulse
