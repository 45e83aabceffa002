/*
 * Runs one PulseAudio record or playback stream and drives a render callback from it. start()
 * opens a connection and stream on a shared IO loop, holding the loop's lock except while it
 * waits. The server's read and write callbacks then cut the audio into slices of at most 4096
 * frames, convert between interleaved and planar floats and call the callback. Sample time and
 * host time advance together by counted frames, and are moved on for holes and suspensions.
 * Underflows feed lookAtPlaybackBuffer(), which may ask the server for another buffer size.
 * release() undoes start() and may be called again without effect.
 */
#include "audio_hal/pulse_io_stream.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <thread>

namespace hal::pulse {

namespace {

// CLOCK_MONOTONIC does not jump when the wall clock is set, so differences between two readings
// measure real waiting time. hostTime_ starts from it and suspensions are timed with it.
std::uint64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

}  // namespace

// ------------------------------------------------------------------ a stream

void IOStream::prepare() {
    // One block holds both channels: left starts at index 0, right at 4096. The vectors must not
    // be resized after this, because list_ keeps raw pointers into planar_.
    planar_.assign(std::size_t(kIOChannels) * kMaxChunkFrames, 0.f);
    interleaved_.assign(std::size_t(kIOChannels) * kMaxChunkFrames, 0.f);
    list_.mNumberBuffers = kIOChannels;
    for (std::uint32_t c = 0; c < kIOChannels; ++c) {
        list_.mBuffers[c].mNumberChannels = 1;
        list_.mBuffers[c].mData = &planar_[std::size_t(c) * kMaxChunkFrames];
    }
    // At 48000 Hz this is about 20833.33 ns. The max keeps a rate of 0 from dividing by zero.
    nanosPerFrame_ = 1e9 / std::max<std::uint32_t>(rate, 1);
}

// ------------------------------------------------------------------ the IO thread

void IOStream::count(std::uint32_t n) noexcept {
    chunks.fetch_add(1, std::memory_order_relaxed);
    frames.fetch_add(n, std::memory_order_relaxed);
    // A separate load and store is enough for a maximum here because the counters have a single
    // writer, the IO thread.
    if (n > maxChunk.load(std::memory_order_relaxed)) maxChunk.store(n, std::memory_order_relaxed);
    sampleTime_ += n;
    // The fraction of a nanosecond is cut off per slice: 1024 frames at 48000 Hz add 21333333 ns.
    // The loss stays below 1 ns a slice.
    hostTime_ += static_cast<std::uint64_t>(n * nanosPerFrame_);
}

// The size is per channel, since each buffer holds one: 1024 frames make 4096 bytes in both
// entries.
void IOStream::setSize(std::uint32_t n) noexcept {
    for (std::uint32_t c = 0; c < kIOChannels; ++c) list_.mBuffers[c].mDataByteSize = n * sizeof(float);
}

// Capture: deinterleave into the planar buffers, pre- and post-render per slice.
void IOStream::deliver(const float* interleaved, std::size_t total) noexcept {
    // A long fragment is split to fit the planar buffers: 10000 frames go out as 4096, 4096 and
    // 1808.
    while (total > 0) {
        auto n = static_cast<std::uint32_t>(std::min<std::size_t>(total, kMaxChunkFrames));
        float* left = &planar_[0];
        float* right = &planar_[kMaxChunkFrames];
        for (std::uint32_t i = 0; i < n; ++i) {
            left[i] = interleaved[2 * i];
            right[i] = interleaved[2 * i + 1];
        }
        setSize(n);
        // Taken before count(), so both calls below carry the time of the slice's first frame.
        AudioTimeStamp ts{sampleTime_, hostTime_, 1.0};
        std::uint32_t flags = renderFlags::preRender;
        callback(context, &flags, &ts, 0, n, &list_);
        // The callback gets flags by pointer and may change them, so they are set afresh for the
        // second call.
        flags = renderFlags::postRender;
        callback(context, &flags, &ts, 0, n, &list_);
        count(n);
        interleaved += std::size_t(n) * kIOChannels;
        total -= n;
    }
}

// Every call into the client library costs it a system call (its fork check), so the
// queue is read for the length the callback was given, never asked again.
void IOStream::onRead(pa_stream* s, std::size_t readable, void* user) {
    auto* self = static_cast<IOStream*>(user);
    while (readable > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes means the queue is empty. pa_stream_drop() is not allowed then, so the loop
        // ends before reaching it.
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
        std::size_t n = bytes / kBytesPerFrame;
        if (!data) {
            // A gap in the server's buffer: time moves on, nothing to hand over.
            self->holes.fetch_add(1, std::memory_order_relaxed);
            self->sampleTime_ += double(n);
            self->hostTime_ += static_cast<std::uint64_t>(n * self->nanosPerFrame_);
        } else {
            self->deliver(static_cast<const float*>(data), n);
        }
        // Holes are dropped too; without this the next peek would return the same fragment and its
        // time would be counted twice.
        pa_stream_drop(s);
        // A fragment can be longer than what is left of `readable`; the min stops the unsigned
        // value from wrapping to a huge one.
        readable -= std::min(readable, bytes);
    }
}

// Playback: pull slices from the engine and hand each over in one call, which copies
// it into the server's shared memory (asking for that memory first is a second call).
void IOStream::write(std::size_t nbytes) noexcept {
    while (nbytes >= kBytesPerFrame) {
        // Whole frames of 8 bytes, at most one planar buffer: 40000 bytes are 5000 frames, written
        // as 4096 and then 904. A rest under 8 bytes is not written.
        auto n = static_cast<std::uint32_t>(std::min<std::size_t>(nbytes / kBytesPerFrame, kMaxChunkFrames));
        float* left = &planar_[0];
        float* right = &planar_[kMaxChunkFrames];
        // Silence first, so a callback that fills nothing, or one channel, does not replay the
        // previous slice.
        std::fill_n(left, n, 0.f);
        std::fill_n(right, n, 0.f);
        setSize(n);
        AudioTimeStamp ts{sampleTime_, hostTime_, 1.0};
        std::uint32_t flags = 0;
        callback(context, &flags, &ts, 0, n, &list_);
        float* out = interleaved_.data();
        for (std::uint32_t i = 0; i < n; ++i) {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
        // With no free callback the library copies the data, so interleaved_ can be refilled on
        // the next pass. A failed write returns before count(), so the clock does not move for
        // frames never handed over.
        if (pa_stream_write(stream_, out, std::size_t(n) * kBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        count(n);
        nbytes -= std::size_t(n) * kBytesPerFrame;
    }
}

void IOStream::onWrite(pa_stream*, std::size_t nbytes, void* user) { static_cast<IOStream*>(user)->write(nbytes); }

// A suspended device (an idle timer, a settings tool) delivers or asks for nothing, so
// the counted time stops while the other stream's runs on; without the gap the two
// would never line up again. The time the device was away is skipped on resume, like a
// hole. clock_gettime(CLOCK_MONOTONIC) is answered by the vDSO, and this runs once per
// suspend or resume, never per block.
void IOStream::onSuspended(pa_stream* s, void* user) {
    auto* self = static_cast<IOStream*>(user);
    // Gives 1 or 0, or a negative value on error; an error changes nothing and leaves through the
    // second check below.
    int suspended = pa_stream_is_suspended(s);
    if (suspended == 1) {
        // A repeated notice keeps the first moment, so the whole absence is measured.
        if (self->suspendedAt_) return;
        self->suspendedAt_ = monotonicNanos();
        self->hostAtSuspend_ = self->hostTime_;
        self->suspensions.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (suspended != 0 || !self->suspendedAt_) return;
    std::uint64_t away = monotonicNanos() - self->suspendedAt_;
    // Frames that still arrived after the suspend notice are already in hostTime_ and must not be
    // skipped twice. Away for 1 s at 48000 Hz with 1024 frames counted meanwhile leaves 978666667
    // ns, which is 46976 frames.
    std::uint64_t counted = self->hostTime_ - self->hostAtSuspend_;
    // Cleared before the early return, so the next suspension starts a new measurement even when
    // nothing is skipped now.
    self->suspendedAt_ = 0;
    if (away <= counted || !(self->nanosPerFrame_ > 0)) return;
    double n = std::floor(double(away - counted) / self->nanosPerFrame_);
    self->sampleTime_ += n;
    self->hostTime_ += static_cast<std::uint64_t>(n * self->nanosPerFrame_);
}

void IOStream::onUnderflow(pa_stream*, void* user) {
    static_cast<IOStream*>(user)->underflows.fetch_add(1, std::memory_order_relaxed);
}

void IOStream::readGrantedLength() noexcept {
    if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_))
        playbackFrames.store(attr->tlength / kBytesPerFrame, std::memory_order_relaxed);
}
void IOStream::onBufferAttr(pa_stream*, void* user) { static_cast<IOStream*>(user)->readGrantedLength(); }
// Completion of the request made by resizePlaybackBuffer(). The success flag is not needed, as the
// length in force is read again either way.
void IOStream::onBufferAttrSet(pa_stream*, int, void* user) { static_cast<IOStream*>(user)->readGrantedLength(); }

void IOStream::onStreamState(pa_stream* s, void* user) {
    auto* self = static_cast<IOStream*>(user);
    // start() polls state_ for the outcome; `failed` stays set afterwards, so a stream lost later
    // can still be noticed. States on the way to ready leave both alone.
    switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY: self->state_.store(1); break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            self->state_.store(-1);
            self->failed.store(true);
            break;
        default: break;
    }
}

void IOStream::onContextState(pa_context* c, void* user) {
    auto* self = static_cast<IOStream*>(user);
    auto st = pa_context_get_state(c);
    if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
        // Losing the connection also ends the stream, so start() stops waiting for it at once
        // instead of running to its deadline.
        self->state_.store(-1);
        self->failed.store(true);
    }
}

// ------------------------------------------------------------------ control threads

bool IOStream::start(std::shared_ptr<IOLoop> loop, const std::string& server, const std::string& clientName,
                     const std::string& device, std::uint32_t bufferFrames, double timeout) {
    if (!loop) return false;
    prepare();
    hostTime_ = monotonicNanos();
    loop_ = std::move(loop);
    priority = loop_->priority();
    // Must be set before chunkNanos() is used below. release() computes the same value again, so
    // addCapture() and removeCapture() get matching numbers.
    chunkFrames_ = bufferFrames;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    // Lets the IO loop run (it is locked here) until `ready`, a failure or the deadline.
    const auto runLoopUntil = [&](const auto& ready, const auto& failed) {
        // The predicates run with the loop locked, and the lock is held again on every way out.
        // Readiness is tested before the deadline, so a stream that became ready during the last
        // sleep still counts.
        while (!ready()) {
            if (failed() || std::chrono::steady_clock::now() > deadline) return false;
            loop_->kick();
            loop_->unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            loop_->lock();
        }
        return true;
    };
    loop_->lock();
    connection_ = pa_context_new(loop_->api(direction), clientName.c_str());
    if (connection_ && direction == IODirection::capture) {
        loop_->addCapture(chunkNanos());
        joined_ = true;
    }
    bool ok = connection_ != nullptr;
    if (ok) {
        pa_context_set_state_callback(connection_, &IOStream::onContextState, this);
        ok = pa_context_connect(connection_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                                nullptr) >= 0;
    }
    if (ok)
        ok = runLoopUntil([&] { return pa_context_get_state(connection_) == PA_CONTEXT_READY; },
                          [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(connection_)); });
    if (ok) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<std::uint8_t>(kIOChannels)};
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
        stream_ = pa_stream_new_with_proplist(
            connection_, direction == IODirection::capture ? "Loopback capture" : "Listening playback", &spec, &map,
            props);
        // The stream has its own copy of the properties by now.
        pa_proplist_free(props);
        ok = stream_ != nullptr;
    }
    if (ok) {
        pa_stream_set_state_callback(stream_, &IOStream::onStreamState, this);
        pa_stream_set_suspended_callback(stream_, &IOStream::onSuspended, this);
        // Never moved by the server: following the default output would feed our own
        // playback back into the loopback device.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        // In bytes: 512 frames make 4096. Playback asks for three such chunks, 12288 bytes or 1536
        // frames, and records that figure in requestedFrames.
        std::uint32_t chunk = bufferFrames * kBytesPerFrame;
        pa_buffer_attr attr;
        // The value -1 leaves a field to the server; it is also used for the fields that belong to
        // the other direction.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        if (direction == IODirection::capture) {
            attr.fragsize = chunk;
            attr.tlength = attr.minreq = static_cast<std::uint32_t>(-1);
            pa_stream_set_read_callback(stream_, &IOStream::onRead, this);
            ok = pa_stream_connect_record(stream_, device.c_str(), &attr, flags) >= 0;
        } else {
            attr.tlength = kPlaybackStartChunks * chunk;
            requestedFrames.store(kPlaybackStartChunks * bufferFrames, std::memory_order_relaxed);
            attr.minreq = chunk;
            attr.fragsize = static_cast<std::uint32_t>(-1);
            pa_stream_set_write_callback(stream_, &IOStream::onWrite, this);
            pa_stream_set_underflow_callback(stream_, &IOStream::onUnderflow, this);
            pa_stream_set_buffer_attr_callback(stream_, &IOStream::onBufferAttr, this);
            ok = pa_stream_connect_playback(stream_, device.c_str(), &attr, flags, nullptr, nullptr) >= 0;
        }
    }
    if (ok) ok = runLoopUntil([&] { return state_.load() == 1; }, [&] { return state_.load() < 0; });
    // The granted length is known only once the stream is ready, and reading it needs the loop's
    // lock.
    if (ok && direction == IODirection::playback) readGrantedLength();
    loop_->unlock();
    // release() takes the lock itself, so it comes after the unlock. It copes with whatever part
    // of the setup was reached.
    if (!ok) release();
    return ok;
}

void IOStream::release() {
    if (!loop_) return;
    loop_->lock();
    if (stream_) {
        // The callbacks go first, under the lock, so that disconnecting cannot call back into an
        // object being taken down.
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_buffer_attr_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (connection_) {
        pa_context_set_state_callback(connection_, nullptr, nullptr);
        pa_context_disconnect(connection_);
        pa_context_unref(connection_);
        connection_ = nullptr;
    }
    if (joined_) {
        loop_->removeCapture(chunkNanos());
        joined_ = false;
    }
    loop_->unlock();
    loop_.reset();  // the last stream's release stops the IO thread
}

// ------------------------------------------------------------------ buffer sizing (the backend's mainloop)

// False when the server could not be asked.
bool IOStream::resizePlaybackBuffer(std::uint32_t chunks) {
    if (!loop_ || direction != IODirection::playback) return false;
    loop_->lock();
    bool asked = false;
    const pa_buffer_attr* current = stream_ ? pa_stream_get_buffer_attr(stream_) : nullptr;
    if (current && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        // Sized from chunks, never from what the server granted: it grants a little
        // less than asked (minus its own request size), and sizing from that would
        // stall short.
        pa_buffer_attr attr = *current;
        std::uint32_t frames = chunks * chunkFrames_;
        attr.tlength = frames * kBytesPerFrame;
        attr.minreq = chunkFrames_ * kBytesPerFrame;
        attr.prebuf = static_cast<std::uint32_t>(-1);
        // Dropping the operation reference does not cancel the request; onBufferAttrSet() still
        // runs when the server answers.
        if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, &IOStream::onBufferAttrSet, this)) {
            pa_operation_unref(op);
            requestedFrames.store(frames, std::memory_order_relaxed);
            asked = true;
        }
    }
    loop_->kick();
    loop_->unlock();
    return asked;
}

std::optional<IOStream::Resize> IOStream::lookAtPlaybackBuffer(double now, double quietSeconds) {
    // Created on the first look, so quietSeconds from later calls is not used.
    if (!sizer_) sizer_.emplace(kPlaybackStartChunks, kPlaybackMaxChunks, quietSeconds, now);
    // Read before look(), which may move the size; comparing with it tells growth from shrinking,
    // such as 3 to 4 chunks.
    std::uint32_t before = sizer_->chunks();
    std::uint64_t dry = underflows.load(std::memory_order_relaxed);
    auto next = sizer_->look(dry, now);
    if (!next || !resizePlaybackBuffer(*next)) return std::nullopt;
    return Resize{*next > before, dry, requestedFrames.load(std::memory_order_relaxed), sizer_->quietSeconds()};
}

}  // namespace hal::pulse
