/*
 * Drives the listening device from a single IO proc: each callback pulls stereo from the
 * varispeed, applies the product of the two mixers' volumes, bounds the result and writes it to
 * the device's buffers. A device must be bound before start(), which creates the proc if needed;
 * stop() destroys it, so the next start() registers a new one. Volumes, tap and failure count
 * cross to the IO thread as atomics.
 */
#include "app/audio/playback_engine.h"

#include <algorithm>
#include <cstring>

namespace app {

namespace {
// The last stage before the device: the resampler's ringing and the volume boost can
// overshoot full scale, and a device must never be handed more than it can play.
inline float bounded(float v) noexcept {
    if (v > 1.f) return 1.f;
    if (v < -1.f) return -1.f;
    // NaN fails both comparisons above and is the one value unequal to itself, so it becomes
    // silence; infinities were already bounded.
    return v == v ? v : 0.f;
}

typedef float Float4 __attribute__((vector_size(16)));

// bounded(src[i] * gain) four lanes at a time: the same product and the same three
// comparisons per sample, so the same bits, without a branch per sample.
void scaleBounded(const float* src, float* dst, std::uint32_t n, float gain) noexcept {
    const Float4 g = {gain, gain, gain, gain};
    const Float4 hi = {1.f, 1.f, 1.f, 1.f};
    const Float4 lo = {-1.f, -1.f, -1.f, -1.f};
    const Float4 zero = {};
    std::uint32_t i = 0;
    // With n = 10 this loop covers samples 0 to 7 and the scalar tail 8 and 9. memcpy lets src and
    // dst lie at addresses not aligned to 16 bytes.
    for (; i + 4 <= n; i += 4) {
        Float4 v;
        std::memcpy(&v, src + i, sizeof v);
        v = v * g;
        v = v > hi ? hi : v;
        v = v < lo ? lo : v;
        v = v == v ? v : zero;
        std::memcpy(dst + i, &v, sizeof v);
    }
    for (; i < n; ++i) dst[i] = bounded(src[i] * gain);
}
}  // namespace

PlaybackEngine::PlaybackEngine(Varispeed::Quality quality)
    : varispeed_(quality),
      left_(std::make_unique<float[]>(Varispeed::kMaxFrames)),
      right_(std::make_unique<float[]>(Varispeed::kMaxFrames)) {}

PlaybackEngine::~PlaybackEngine() { stop(); }

bool PlaybackEngine::bindOutputNode(const CoreAudioDevice& device) {
    if (!device.isAlive() || device.channelCount(hal::scope::output) == 0) {
        printStatus(hal::status::badDevice, __FILE__, __LINE__);
        return false;
    }
    device_ = device;
    return true;
}

bool PlaybackEngine::prepare() {
    if (!device_ || !varispeed_.isValid()) return false;
    // One proc per engine: start() after an explicit prepare() must not register a second.
    if (procID_) return true;
    hal::IOProcID id = 0;
    auto status = device_->createIOProc(hal::IODirection::playback, &PlaybackEngine::ioProc, this, id);
    if (status != hal::status::noError) {
        printStatus(status, __FILE__, __LINE__);
        return false;
    }
    procID_ = id;
    return true;
}

hal::OSStatus PlaybackEngine::start() {
    if (!prepare()) return hal::status::badDevice;
    // The reset comes before startIO, so the first callback finds a freshly reset varispeed.
    // running_ is raised early too, since a callback may run before startIO returns; a failure
    // takes it back but keeps the proc for the next start().
    varispeed_.reset(0);
    running_.store(true, std::memory_order_release);
    auto status = device_->backend()->startIO(*procID_);
    if (status != hal::status::noError) running_.store(false, std::memory_order_release);
    return status;
}

void PlaybackEngine::stop() {
    // A repeated call finds no proc and just clears the flag. The destructor depends on this step
    // to end callbacks before the buffers they use are freed.
    if (procID_ && device_) {
        // Returns once the IO thread has left the callback.
        device_->backend()->destroyIOProc(*procID_);
        procID_.reset();
    }
    running_.store(false, std::memory_order_release);
}

std::string PlaybackEngine::description() const {
    std::string text = "Playback engine on " + (device_ ? device_->description() : std::string("no device")) +
                       (isRunning() ? ": running" : ": stopped");
    if (format_) text += ", " + format_->description();
    return text + ", " + varispeed_.description();
}

hal::OSStatus PlaybackEngine::ioProc(void* context, std::uint32_t*, const hal::AudioTimeStamp* timeStamp,
                                     std::uint32_t, std::uint32_t frameCount, hal::AudioBufferList* data) {
    auto* self = static_cast<PlaybackEngine*>(context);
    if (!self || !data) return hal::status::noError;
    if (timeStamp) self->deviceClock_.publish(timeStamp->sampleTime, frameCount, timeStamp->hostTime);
    self->render(frameCount, *data);
    return hal::status::noError;
}

void PlaybackEngine::render(std::uint32_t frames, hal::AudioBufferList& data) noexcept {
    std::uint32_t buffers = std::min<std::uint32_t>(data.mNumberBuffers, hal::kMaxBuffers);
    // Read once per callback, so one gain holds for the whole block; without a volume mixer its
    // factor is 1.
    float gain = mainMixer_.outputVolume() * (volumeMixer_ ? volumeMixer_->outputVolume() : 1.0f);
    CaptureProcessor* tap = tap_.load(std::memory_order_acquire);
    for (std::uint32_t done = 0; done < frames;) {
        // The device's block may exceed the scratch buffers: one of 2.5 times kMaxFrames takes
        // three passes, with done as the offset into the device's buffers.
        std::uint32_t n = std::min(Varispeed::kMaxFrames, frames - done);
        if (!varispeed_.render(left_.get(), right_.get(), n)) renderFailures_.fetch_add(1, std::memory_order_relaxed);
        for (std::uint32_t b = 0; b < buffers; ++b) {
            auto& buf = data.mBuffers[b];
            if (!buf.mData) continue;
            std::uint32_t have = buf.mDataByteSize / sizeof(float);
            // have - done is unsigned and would wrap to a huge count without this check. A
            // 1024-byte buffer holds 256 samples, so a pass starting at 256 skips it.
            if (have <= done) continue;
            std::uint32_t count = std::min(n, have - done);
            float* dst = static_cast<float*>(buf.mData) + done;
            if (b < 2) {
                const float* src = b == 0 ? left_.get() : right_.get();
                scaleBounded(src, dst, count, gain);
            } else {
                std::memset(dst, 0, count * sizeof(float));
            }
        }
        if (tap && buffers >= 2 && data.mBuffers[0].mData && data.mBuffers[1].mData)
            tap->process(static_cast<float*>(data.mBuffers[0].mData) + done,
                         static_cast<float*>(data.mBuffers[1].mData) + done, n);
        done += n;
    }
}

}  // namespace app
