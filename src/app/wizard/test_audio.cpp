/*
 * Decodes a sound file into memory and plays it in a loop, through libpulse or through the device
 * layer. Both players hand their output callback to the same renderer, which resamples the clip to
 * the output's rate and writes silence while it is not playing. The controlling thread and the
 * audio thread share just the renderer's atomics: the playing flag, the position and a pending
 * seek. A player marks the renderer as playing before it starts the output, and on pausing clears
 * that mark before it halts the output.
 */
#include "app/wizard/test_audio.h"

#include <pulse/pulseaudio.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio_hal/audio_system.h"
#include "foundation/logging.h"
#include "ui/resources.h"

namespace app {

// ---- Clip -----------------------------------------------------------------------------

std::optional<TestAudioClip> TestAudioClip::load(const std::filesystem::path& file) {
    // A clip that leaves here has at least one channel, one frame and a positive sample rate. The
    // renderer relies on this when it divides by the rate, wraps at the length and picks a
    // channel.
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    if (!sf) {
        VLOG_ERROR("Test audio " + file.string() + " cannot be read: " + sf_strerror(nullptr));
        return std::nullopt;
    }
    TestAudioClip clip;
    clip.channels = info.channels;
    clip.sampleRate = info.samplerate;
    if (info.frames > 0 && info.channels > 0 && info.samplerate > 0) {
        clip.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
        auto read = sf_readf_float(sf, clip.samples.data(), info.frames);
        // The header's frame count is a promise, not a fact, so the buffer shrinks to what was
        // really decoded. A stereo file that announces 48000 frames but yields 30000 goes from
        // 96000 floats to 60000. A negative count is treated as zero and the clip is then refused
        // below.
        clip.samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(read, 0)) * static_cast<std::size_t>(info.channels));
    }
    sf_close(sf);
    if (clip.frames() == 0) {
        VLOG_ERROR("Test audio " + file.string() + " holds no sound");
        return std::nullopt;
    }
    // A damaged file must not reach the loudspeakers as noise bursts or NaNs.
    for (auto& s : clip.samples)
        if (!std::isfinite(s)) s = 0;
    return clip;
}

std::optional<std::filesystem::path> TestAudioClip::bundledFile() {
    return ui::Resources::shared().find("sounds/test_audio.flac");
}

// ---- Renderer -------------------------------------------------------------------------

double LoopingClipRenderer::currentTime() const {
    // A seek that no render has taken up yet wins over the stored position. The time just set
    // therefore reads back at once, even while paused, when rendering leaves the request waiting.
    double seek = seekRequest_.load(std::memory_order_acquire);
    double frames = seek >= 0 ? seek : position_.load(std::memory_order_acquire);
    return clip_->sampleRate > 0 ? frames / clip_->sampleRate : 0;
}

void LoopingClipRenderer::setCurrentTime(double seconds) {
    // Negative times become 0 and times past the end wrap round. With a 10 second clip at 48000
    // Hz, 12 seconds is frame 576000, which wraps to 96000, or 2 seconds. The result must never be
    // negative, since a negative request means there is none.
    double frames = std::max(0.0, seconds) * clip_->sampleRate;
    double length = static_cast<double>(clip_->frames());
    if (length > 0) frames = std::fmod(frames, length);
    seekRequest_.store(frames, std::memory_order_release);
}

// Reads between two frames by linear interpolation. The position must be at least 0 and below the
// frame count. At position 2.25, with 0.4 in frame 2 and 0.8 in frame 3, the result is 0.4 + 0.4 *
// 0.25 = 0.5.
float LoopingClipRenderer::sampleAt(std::uint32_t channel, double position) const noexcept {
    const auto frames = clip_->frames();
    const auto ch = static_cast<std::uint32_t>(clip_->channels);
    const std::uint32_t c = channel < ch ? channel : ch - 1;  // a mono clip plays on every channel
    auto i0 = static_cast<std::size_t>(position);
    // The last frame blends into the first, so the loop has no step at the seam.
    auto i1 = i0 + 1 < frames ? i0 + 1 : 0;
    float t = static_cast<float>(position - static_cast<double>(i0));
    float a = clip_->samples[i0 * ch + c];
    float b = clip_->samples[i1 * ch + c];
    return a + (b - a) * t;
}

// The shared core of both render forms; `write` decides where a sample lands, and being a template
// parameter it costs no allocation or indirect call on the audio thread.
template <class Write>
void LoopingClipRenderer::renderFrames(std::uint32_t channelCount, std::uint32_t frames, double outputRate,
                                       Write write) noexcept {
    // Returning here leaves the position and any pending seek untouched, so playback resumes where
    // it stopped or where it was last sent.
    if (!isPlaying() || clip_->frames() == 0 || outputRate <= 0) {
        for (std::uint32_t i = 0; i < frames; ++i)
            for (std::uint32_t c = 0; c < channelCount; ++c) write(i, c, 0.f);
        return;
    }
    // The exchange takes the request and clears it in one step, so a seek is applied once. One
    // that arrives during this render stays in place for the next.
    double seek = seekRequest_.exchange(-1, std::memory_order_acq_rel);
    double position = seek >= 0 ? seek : position_.load(std::memory_order_relaxed);
    // Clip frames to advance per output frame: a 44100 Hz clip on a 48000 Hz output moves 0.91875
    // frames each time, so pitch and speed stay right.
    const double step = clip_->sampleRate / outputRate;
    const auto length = static_cast<double>(clip_->frames());
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channelCount; ++c) write(i, c, sampleAt(c, position));
        position += step;
        // Subtracting the length instead of resetting to 0 keeps the fraction and with it the
        // timing across the loop. One subtraction is enough as long as a step is no longer than
        // the clip.
        if (position >= length) position -= length;
    }
    position_.store(position, std::memory_order_release);
}

void LoopingClipRenderer::render(float* const* channelBuffers, std::uint32_t channelCount, std::uint32_t frames,
                                 double outputRate) noexcept {
    renderFrames(channelCount, frames, outputRate,
                 [channelBuffers](std::uint32_t i, std::uint32_t c, float v) { channelBuffers[c][i] = v; });
}

void LoopingClipRenderer::renderInterleaved(float* out, std::uint32_t channelCount, std::uint32_t frames,
                                            double outputRate) noexcept {
    renderFrames(channelCount, frames, outputRate, [out, channelCount](std::uint32_t i, std::uint32_t c, float v) {
        out[std::size_t(i) * channelCount + c] = v;
    });
}

// ---- Sound server -----------------------------------------------------------------------

namespace {
constexpr std::uint32_t kStreamChannels = 2;
constexpr double kConnectTimeout = 3.0;
}  // namespace

// Owns the libpulse objects of one connection. The callbacks hold its address and that of the
// renderer, so it must stay at one place in memory and must not outlive the renderer.
struct PulseTestAudioPlayer::Stream {
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    LoopingClipRenderer* renderer = nullptr;
    double rate = 0;
    std::atomic<bool> ready{false};

    // Server thread: fills what the server asks for straight into its own buffer.
    static void onWrite(pa_stream* s, size_t bytes, void* user) {
        auto* self = static_cast<Stream*>(user);
        while (bytes > 0) {
            void* data = nullptr;
            size_t n = bytes;
            // On return `n` holds the room actually granted, which can be less than was asked for;
            // the loop goes round again for the rest.
            if (pa_stream_begin_write(s, &data, &n) < 0 || !data || n == 0) return;
            auto frames = static_cast<std::uint32_t>(n / (sizeof(float) * kStreamChannels));
            // Cuts the write down to whole frames of 8 bytes, two floats each. Room for 20 bytes
            // gives 2 frames and a write of 16.
            n = std::size_t(frames) * sizeof(float) * kStreamChannels;
            if (frames == 0) {
                // A write that was begun has to be either committed or cancelled before the
                // callback leaves.
                pa_stream_cancel_write(s);
                return;
            }
            self->renderer->renderInterleaved(static_cast<float*>(data), kStreamChannels, frames, self->rate);
            pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE);
            bytes = bytes > n ? bytes - n : 0;
        }
    }
    static void onState(void* user) { pa_threaded_mainloop_signal(static_cast<Stream*>(user)->mainloop, 0); }
    static void onContextState(pa_context*, void* user) { onState(user); }
    static void onStreamState(pa_stream*, void* user) { onState(user); }

    // With the loop locked: lets the server thread run until the state is `ready`;
    // false once it has failed or the deadline has passed.
    template <class State, class Value, class Good, class Deadline>
    bool waitLocked(State state, Value ready, Good isGood, Deadline deadline) {
        for (auto st = state(); st != ready; st = state()) {
            if (!isGood(st) || std::chrono::steady_clock::now() > deadline) return false;
            pa_threaded_mainloop_unlock(mainloop);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pa_threaded_mainloop_lock(mainloop);
        }
        return true;
    }

    // Runs once per object and blocks the caller until the stream is ready or has failed. A
    // failure may leave some objects created; the destructor tests each pointer and clears up what
    // exists.
    bool connect(const std::string& server) {
        mainloop = pa_threaded_mainloop_new();
        if (!mainloop) return false;
        context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "Aurvane Velliq test audio");
        if (!context) return false;
        pa_context_set_state_callback(context, &Stream::onContextState, this);
        if (pa_threaded_mainloop_start(mainloop) < 0) return false;
        // One deadline covers both waits, so the context and the stream together get 3 seconds,
        // not 3 seconds each.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kConnectTimeout);
        pa_threaded_mainloop_lock(mainloop);
        bool ok = pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                                     nullptr) >= 0;
        ok = ok && waitLocked([&] { return pa_context_get_state(context); }, PA_CONTEXT_READY,
                                [](pa_context_state_t st) { return PA_CONTEXT_IS_GOOD(st); }, deadline);
        if (ok) {
            // The stream runs at the clip's own rate, so the renderer steps exactly one frame at a
            // time and the server does any resampling.
            pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate), kStreamChannels};
            pa_channel_map map;
            pa_channel_map_init_stereo(&map);
            pa_proplist* props = pa_proplist_new();
            pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
            stream = pa_stream_new_with_proplist(context, "Test Audio", &spec, &map, props);
            pa_proplist_free(props);
            ok = stream != nullptr;
        }
        if (ok) {
            pa_stream_set_state_callback(stream, &Stream::onStreamState, this);
            pa_stream_set_write_callback(stream, &Stream::onWrite, this);
            pa_buffer_attr attr;
            attr.maxlength = static_cast<std::uint32_t>(-1);
            // Asks for about 0.1 seconds of buffered sound: at 48000 Hz that is 4800 frames, or
            // 38400 bytes. The fields set to -1 leave the choice to the server.
            attr.tlength = static_cast<std::uint32_t>(rate * 0.1) * kStreamChannels * sizeof(float);
            attr.prebuf = static_cast<std::uint32_t>(-1);
            attr.minreq = static_cast<std::uint32_t>(-1);
            attr.fragsize = static_cast<std::uint32_t>(-1);
            // No device: the default output, followed when it changes. Corked until played.
            auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
            ok = pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) >= 0;
        }
        ok = ok && waitLocked([&] { return pa_stream_get_state(stream); }, PA_STREAM_READY,
                                [](pa_stream_state_t st) { return PA_STREAM_IS_GOOD(st); }, deadline);
        pa_threaded_mainloop_unlock(mainloop);
        ready.store(ok);
        return ok;
    }

    ~Stream() {
        // Stopping the loop joins its thread, so no callback can run during the teardown and no
        // lock is needed. The loop itself is freed last, since the context was built on its API.
        if (mainloop) pa_threaded_mainloop_stop(mainloop);
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (mainloop) pa_threaded_mainloop_free(mainloop);
    }
};

// The renderer is built from the member `clip_`, not from the parameter, which has been moved from
// by then. This depends on `clip_` being declared before `renderer_`.
PulseTestAudioPlayer::PulseTestAudioPlayer(std::shared_ptr<const TestAudioClip> clip, std::string server)
    : clip_(std::move(clip)), server_(std::move(server)), renderer_(clip_) {}

PulseTestAudioPlayer::~PulseTestAudioPlayer() {
    renderer_.setPlaying(false);
    stream_.reset();
}

bool PulseTestAudioPlayer::isConnected() const { return stream_ && stream_->ready.load(); }

// May block for up to the connect timeout, so calling it early keeps that delay out of play(). The
// new stream is kept only once connected; after a failure `stream_` is empty and the next call
// tries again.
void PulseTestAudioPlayer::prepareToPlay() {
    if (isConnected()) return;
    stream_.reset();
    auto stream = std::make_unique<Stream>();
    stream->renderer = &renderer_;
    stream->rate = clip_->sampleRate;
    if (!stream->connect(server_)) {
        VLOG_ERROR("Test audio stream cannot be opened on the sound server");
        return;
    }
    stream_ = std::move(stream);
}

void PulseTestAudioPlayer::cork(bool corked) {
    if (!isConnected()) return;
    // The server thread works on the same stream, so calls from this side need the loop's lock.
    pa_threaded_mainloop_lock(stream_->mainloop);
    if (corked) {
        // Drops the sound already queued, so a pause is heard at once. Releasing the operation
        // gives up our reference without cancelling the request.
        if (auto* op = pa_stream_flush(stream_->stream, nullptr, nullptr)) pa_operation_unref(op);
    }
    if (auto* op = pa_stream_cork(stream_->stream, corked ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
    pa_threaded_mainloop_unlock(stream_->mainloop);
}

void PulseTestAudioPlayer::play() {
    prepareToPlay();
    if (!isConnected()) {
        failure_ = TestAudioFailure::noSoundServer;
        return;
    }
    failure_ = TestAudioFailure::none;
    renderer_.setPlaying(true);
    cork(false);
}

// The stream stays connected while corked, so the next play() need not connect again.
void PulseTestAudioPlayer::pause() {
    renderer_.setPlaying(false);
    cork(true);
}

void PulseTestAudioPlayer::stop() { pause(); }

// ---- Device layer -----------------------------------------------------------------------

HalTestAudioPlayer::HalTestAudioPlayer(std::shared_ptr<const TestAudioClip> clip, std::shared_ptr<hal::AudioSystem> system)
    : clip_(std::move(clip)), system_(std::move(system)), renderer_(clip_) {}

HalTestAudioPlayer::~HalTestAudioPlayer() { release(); }

// Runs on the audio thread. `context` is the player itself, and each buffer is taken as one
// channel; the pointer table sits on the stack, so nothing is allocated.
hal::OSStatus HalTestAudioPlayer::render(void* context, std::uint32_t*, const hal::AudioTimeStamp*, std::uint32_t,
                                         std::uint32_t frames, hal::AudioBufferList* data) {
    auto* self = static_cast<HalTestAudioPlayer*>(context);
    float* channels[hal::kMaxBuffers];
    std::uint32_t count = std::min(data->mNumberBuffers, hal::kMaxBuffers);
    for (std::uint32_t c = 0; c < count; ++c) channels[c] = static_cast<float*>(data->mBuffers[c].mData);
    self->renderer_.render(channels, count, frames, self->outputRate_.load(std::memory_order_relaxed));
    return hal::status::noError;
}

void HalTestAudioPlayer::play() {
    // A second proc must not be created over a running one, as `proc_` can hold just one handle.
    if (renderer_.isPlaying()) return;
    auto device = system_ ? system_->defaultOutputDevice() : std::nullopt;
    if (!device) {
        VLOG_ERROR("Test audio cannot play: there is no default output device");
        failure_ = TestAudioFailure::noOutputDevice;
        return;
    }
    // Set before the proc exists, because its callback reads this rate. The measured rate is
    // preferred, then the nominal one, then 48000.
    outputRate_.store(device->actualSampleRate().value_or(device->nominalSampleRate().value_or(48000)));
    hal::IOProcID proc = 0;
    auto& backend = system_->backend();
    if (backend->createIOProc(device->id(), hal::IODirection::playback, &HalTestAudioPlayer::render, this, proc) !=
        hal::status::noError) {
        VLOG_ERROR("Test audio cannot play on " + device->name());
        failure_ = TestAudioFailure::noOutputDevice;
        return;
    }
    proc_ = proc;
    // Set before the start so that the first callback already carries sound; a failed start takes
    // it back.
    renderer_.setPlaying(true);
    if (backend->startIO(proc_) != hal::status::noError) {
        VLOG_ERROR("Test audio cannot start on " + device->name());
        renderer_.setPlaying(false);
        release();
        failure_ = TestAudioFailure::noOutputDevice;
        return;
    }
    failure_ = TestAudioFailure::none;
}

void HalTestAudioPlayer::pause() {
    renderer_.setPlaying(false);
    release();
}

// A `proc_` of 0 means there is none, so repeated calls do nothing. IO is stopped before the proc
// is destroyed, and the next play() looks up the default device afresh.
void HalTestAudioPlayer::release() {
    if (!proc_ || !system_) return;
    system_->backend()->stopIO(proc_);
    system_->backend()->destroyIOProc(proc_);
    proc_ = 0;
}

std::shared_ptr<TestAudioPlayer> makeTestAudioPlayer() {
    auto file = TestAudioClip::bundledFile();
    if (!file) {
        VLOG_ERROR("Test audio sounds/test_audio.flac is missing");
        return nullptr;
    }
    auto clip = TestAudioClip::load(*file);
    if (!clip) return nullptr;
    auto shared = std::make_shared<const TestAudioClip>(std::move(*clip));
    auto system = hal::AudioSystem::shared();
    // Without an audio system the choice falls to libpulse as well, with an empty server name that
    // makes it use its default server.
    if (system && system->backend()->backendName() == "sim")
        return std::make_shared<HalTestAudioPlayer>(shared, system);
    return std::make_shared<PulseTestAudioPlayer>(shared);
}

}  // namespace app
