#include "app/audio/input_audio.h"

#include <cmath>
#include <cstring>
#include <thread>

#include "foundation/logging.h"
#include "foundation/text.h"

namespace app {

namespace {

std::int64_t ringCapacity(const CoreAudioDevice& source) {
    return std::int64_t(source.bufferFrameSize(hal::scope::output)) * InputAudio::kRingBuffersPerDriverBuffer;
}

bool fitsInt64(double t) {
    return std::isfinite(t) && t >= -9.2e18 && t <= 9.2e18;
}

typedef std::uint32_t Bits4 __attribute__((vector_size(16)));

// Whether any sample is infinite or NaN (all exponent bits set), four lanes at a time;
// the rare block that has one is then mended sample by sample.
bool anyNonFinite(const float* s, std::uint32_t n) noexcept {
    const Bits4 exponent = {0x7f800000u, 0x7f800000u, 0x7f800000u, 0x7f800000u};
    Bits4 bad = {};
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Bits4 v;
        std::memcpy(&v, s + i, sizeof v);
        bad |= reinterpret_cast<Bits4>((v & exponent) == exponent);
    }
    std::uint32_t any = bad[0] | bad[1] | bad[2] | bad[3];
    for (; i < n; ++i) any |= !std::isfinite(s[i]);
    return any != 0;
}

}  // namespace

std::string AudioFormat::description() const {
    return std::to_string(channelCount) + " ch, " + foundation::text::shortestDouble(sampleRate) +
           " Hz, Float32, deinterleaved";
}

InputAudio::InputAudio(const CoreAudioDevice& source, CaptureProcessor* processor)
    : buffer(2, ringCapacity(source)), source_(source), processor_(processor) {
    VLOG_INFO("Initializing Audio Input device..");
    // The captured sound is never played by this engine: it has no output at all.

    // Only the loopback driver may feed the pipeline; falling back to another input
    // would route the microphone to the listening device.
    if (!source_.isAlive() || !source_.isLoopbackDriver() || source_.channelCount(hal::scope::input) == 0) {
        printStatus(hal::status::badDevice, __FILE__, __LINE__);
        VLOG_ERROR("Failed to bind Audio Input engine to the loopback driver: " + source_.description());
    } else {
        bound_ = true;
    }

    if (bound_) {
        format_ = AudioFormat{source_.nominalSampleRate().value_or(0), source_.channelCount(hal::scope::input)};
        VLOG_INFO("Set Audio Input engine format to: " + format_->description());
    }
    setupRenderCallback();
    start();
    VLOG_INFO("Initializing Audio Input device.. Done");
}

InputAudio::~InputAudio() {
    VLOG_INFO("Deinitializing Audio Input device..");
    if (procID_) {
        source_.backend()->destroyIOProc(*procID_);
        procID_.reset();
    }
    running_.store(false, std::memory_order_release);
    format_.reset();
    engineExists_ = false;
    VLOG_INFO("Deinitializing Audio Input device.. Done");
}

void InputAudio::setupRenderCallback() {
    if (!bound_) {
        VLOG_ERROR("Failed to set render callback up: audio unit is null!");
        return;
    }
    if (procID_) return;
    hal::IOProcID id = 0;
    auto status = source_.createIOProc(hal::IODirection::capture, &InputAudio::renderCallback, this, id);
    if (status != hal::status::noError) {
        printStatus(status, __FILE__, __LINE__);
        VLOG_ERROR("Failed to set render callback up: " + std::to_string(status));
        return;
    }
    procID_ = id;
}

void InputAudio::removeRenderCallback() {
    if (!bound_) {
        VLOG_ERROR("Failed to remove render callback: audio unit is null!");
        return;
    }
    if (!procID_) return;
    // Returns only once the IO thread has left the callback.
    auto status = source_.backend()->destroyIOProc(*procID_);
    procID_.reset();
    if (status != hal::status::noError) {
        printStatus(status, __FILE__, __LINE__);
        VLOG_ERROR("Failed to remove render callback: " + std::to_string(status));
    }
}

void InputAudio::start() {
    VLOG_INFO("Starting Audio Input engine..");
    VLOG_VERBOSE(engineDescription());
    if (!bound_ || !procID_) {
        VLOG_ERROR("Audio Input engine failed to start: the engine is not bound to the loopback driver");
        return;
    }
    auto status = source_.backend()->startIO(*procID_);
    if (status != hal::status::noError) {
        VLOG_ERROR("Audio Input engine failed to start: status " + std::to_string(status));
        return;
    }
    running_.store(true, std::memory_order_release);
    VLOG_INFO("Starting Audio Input engine.. Done");
}

void InputAudio::stop() {
    removeRenderCallback();
    VLOG_INFO("Stopping Audio Input engine..");
    running_.store(false, std::memory_order_release);
    VLOG_INFO("Stopping Audio Input engine.. Done");
}

void InputAudio::setProcessor(CaptureProcessor* processor) {
    processor_.store(processor, std::memory_order_seq_cst);
    // Wait out a callback that may still hold the previous processor.
    std::uint64_t seq = callbackSequence_.load(std::memory_order_seq_cst);
    if (seq % 2 == 0) return;
    while (callbackSequence_.load(std::memory_order_acquire) == seq && isRunning()) std::this_thread::yield();
}

std::string InputAudio::engineDescription() const {
    if (!engineExists_) return "Not Set";
    return std::string("Capture engine on ") + source_.description() + (isRunning() ? ": running" : ": stopped") +
           (format_ ? ", " + format_->description() : std::string());
}

bool InputAudio::hasUnreportedErrors() const {
    return droppedBlocks() != reportedDropped_ || invalidTimeStamps() != reportedInvalid_ ||
           nonFiniteSamples() != reportedNonFinite_;
}

void InputAudio::reportRealtimeErrors() {
    auto dropped = droppedBlocks(), invalid = invalidTimeStamps(), nonFinite = nonFiniteSamples();
    if (dropped != reportedDropped_)
        VLOG_ERROR("Audio Input dropped blocks the ring could not take: " + std::to_string(dropped - reportedDropped_.load()));
    if (invalid != reportedInvalid_)
        VLOG_ERROR("Audio Input dropped blocks with an invalid sample time: " +
                   std::to_string(invalid - reportedInvalid_.load()));
    if (nonFinite != reportedNonFinite_)
        VLOG_ERROR("Audio Input replaced non-finite samples with silence: " +
                   std::to_string(nonFinite - reportedNonFinite_.load()));
    reportedDropped_ = dropped;
    reportedInvalid_ = invalid;
    reportedNonFinite_ = nonFinite;
}

hal::OSStatus InputAudio::renderCallback(void* context, std::uint32_t* actionFlags,
                                         const hal::AudioTimeStamp* timeStamp, std::uint32_t, std::uint32_t frameCount,
                                         hal::AudioBufferList* data) {
    if (!actionFlags || *actionFlags != hal::renderFlags::postRender) return hal::status::noError;
    auto* self = static_cast<InputAudio*>(context);
    if (!self || !data || !timeStamp) return hal::status::noError;
    self->render(frameCount, *timeStamp, *data);
    return hal::status::noError;
}

void InputAudio::render(std::uint32_t frames, const hal::AudioTimeStamp& timeStamp,
                        hal::AudioBufferList& data) noexcept {
    process(data, frames);
    double t = timeStamp.sampleTime;
    if (!fitsInt64(t)) {
        invalidTimeStamps_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    auto start = static_cast<std::int64_t>(t);
    if (buffer.store(&data, start, start + frames) == CircularBufferError::noError) {
        lastSampleTime.store(t, std::memory_order_relaxed);
        clock.publish(t, frames, timeStamp.hostTime);
    } else {
        droppedBlocks_.fetch_add(1, std::memory_order_relaxed);
    }
}

void InputAudio::process(hal::AudioBufferList& data, std::uint32_t frames) noexcept {
    callbackSequence_.fetch_add(1, std::memory_order_seq_cst);
    CaptureProcessor* processor = processor_.load(std::memory_order_seq_cst);
    std::uint32_t buffers = std::min<std::uint32_t>(data.mNumberBuffers, hal::kMaxBuffers);
    if (processor && buffers >= 2 && data.mBuffers[0].mData && data.mBuffers[1].mData) {
        auto* left = static_cast<float*>(data.mBuffers[0].mData);
        auto* right = static_cast<float*>(data.mBuffers[1].mData);
        std::uint32_t n = std::min<std::uint32_t>(
            {frames, std::uint32_t(data.mBuffers[0].mDataByteSize / sizeof(float)),
             std::uint32_t(data.mBuffers[1].mDataByteSize / sizeof(float))});
        for (std::uint32_t done = 0; done < n;) {
            std::uint32_t slice = std::min(kMaxProcessFrames, n - done);
            processor->process(left + done, right + done, slice);
            done += slice;
        }
    }
    callbackSequence_.fetch_add(1, std::memory_order_release);

    // A non-finite sample would poison the playback resampler's filter state.
    std::uint64_t bad = 0;
    for (std::uint32_t b = 0; b < buffers; ++b) {
        auto& buf = data.mBuffers[b];
        if (!buf.mData) continue;
        auto* s = static_cast<float*>(buf.mData);
        std::uint32_t n = std::min<std::uint32_t>(frames, buf.mDataByteSize / sizeof(float));
        if (!anyNonFinite(s, n)) continue;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!std::isfinite(s[i])) {
                s[i] = 0.f;
                ++bad;
            }
        }
    }
    if (bad) nonFiniteSamples_.fetch_add(bad, std::memory_order_relaxed);
}

}  // namespace app
