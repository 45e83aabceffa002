#include "audio_hal/pulse_audio_backend.h"

#include "audio_hal/io_thread_priority.h"
#include "audio_hal/playback_buffer_sizer.h"
#include "audio_hal/property_store.h"
#include "audio_hal/pulse_driver_release.h"

#include <pulse/pulseaudio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/text.h"

namespace hal {

namespace {

constexpr std::uint32_t kMaxChunkFrames = 4096;  // the engine's largest slice
// A playback stream starts at three chunks (with two the server itself runs dry now and
// then on an idle machine); each look that finds it ran dry adds one, up to eight, and a
// quiet stretch gives one back (PlaybackBufferSizer).
constexpr std::uint32_t kPlaybackStartChunks = 3;
constexpr std::uint32_t kPlaybackMaxChunks = 8;
constexpr std::uint32_t kIOChannels = 2;
constexpr std::uint32_t kBytesPerFrame = kIOChannels * sizeof(float);
const std::string kDriverUID = "LoopbackDevice";
const std::vector<double> kDriverRates{44100, 48000, 88200, 96000};

std::uint64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

const char* prop(const pa_proplist* list, const char* key) {
    const char* v = list ? pa_proplist_gets(list, key) : nullptr;
    return v ? v : "";
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// What kind of hardware a sink is, from the properties the server's card drivers set.
std::uint32_t transportOf(const pa_sink_info& info) {
    if (kDriverUID == (info.name ? info.name : "")) return transport::virtualDevice;
    std::string bus = prop(info.proplist, "device.bus");
    std::string api = prop(info.proplist, "device.api");
    std::string form = prop(info.proplist, "device.form_factor");
    std::string cls = prop(info.proplist, "device.class");
    std::string port = info.active_port && info.active_port->name ? info.active_port->name : "";
    std::string profile = prop(info.proplist, "device.profile.name");
    if (bus == "bluetooth" || api == "bluez") return transport::bluetooth;
    if (bus == "usb") return transport::usb;
    if (bus == "firewire") return transport::fireWire;
    if (contains(port, "hdmi") || contains(profile, "hdmi")) return transport::hdmi;
    if (contains(port, "iec958") || contains(profile, "iec958")) return transport::pci;
    if (form == "internal" || bus == "pci" || bus == "platform") return transport::builtIn;
    if (cls == "abstract" || cls == "filter" || info.monitor_source == PA_INVALID_INDEX) return transport::virtualDevice;
    if (bus == "network" || api == "raop") return transport::network;
    return transport::virtualDevice;
}

struct OpWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int success = 0;
    std::uint32_t index = PA_INVALID_INDEX;
};

}  // namespace

// One stream of an IO proc while it runs: its own mainloop thread and connection.
// The buffers are allocated before the stream starts; the callbacks only copy.
struct IOStream {
    IODirection direction = IODirection::playback;
    RenderCallback callback = nullptr;
    void* context = nullptr;
    std::uint32_t rate = 48000;

    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* connection = nullptr;
    pa_stream* stream = nullptr;

    std::vector<float> planar;
    AudioBufferList list{};
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    double nanosPerFrame = 0;

    std::atomic<bool> failed{false};
    std::atomic<int> state{0};  // 0 connecting, 1 ready, -1 failed
    std::atomic<std::uint64_t> chunks{0}, frames{0}, maxChunk{0}, holes{0}, underflows{0};
    std::uint32_t chunkFrames = 0;
    std::atomic<std::uint32_t> playbackFrames{0};  // the tlength the server granted
    std::atomic<std::uint32_t> requestedFrames{0};  // the tlength we asked for
    std::optional<PlaybackBufferSizer> sizer;  // the backend's mainloop thread only
    std::atomic<pid_t> loopThread{0};  // the IO thread's kernel id, from its first iteration
    IOThreadPriority priority;         // written once by start()

    void prepare() {
        planar.assign(std::size_t(kIOChannels) * kMaxChunkFrames, 0.f);
        list.mNumberBuffers = kIOChannels;
        for (std::uint32_t c = 0; c < kIOChannels; ++c) {
            list.mBuffers[c].mNumberChannels = 1;
            list.mBuffers[c].mData = &planar[std::size_t(c) * kMaxChunkFrames];
        }
        nanosPerFrame = 1e9 / std::max<std::uint32_t>(rate, 1);
    }

    void count(std::uint32_t n) noexcept {
        chunks.fetch_add(1, std::memory_order_relaxed);
        frames.fetch_add(n, std::memory_order_relaxed);
        if (n > maxChunk.load(std::memory_order_relaxed)) maxChunk.store(n, std::memory_order_relaxed);
        sampleTime += n;
        hostTime += static_cast<std::uint64_t>(n * nanosPerFrame);
    }

    void setSize(std::uint32_t n) noexcept {
        for (std::uint32_t c = 0; c < kIOChannels; ++c) list.mBuffers[c].mDataByteSize = n * sizeof(float);
    }

    // Capture: deinterleave into the planar buffers, pre- and post-render per slice.
    void deliver(const float* interleaved, std::size_t total) noexcept {
        while (total > 0) {
            auto n = static_cast<std::uint32_t>(std::min<std::size_t>(total, kMaxChunkFrames));
            float* left = &planar[0];
            float* right = &planar[kMaxChunkFrames];
            for (std::uint32_t i = 0; i < n; ++i) {
                left[i] = interleaved[2 * i];
                right[i] = interleaved[2 * i + 1];
            }
            setSize(n);
            AudioTimeStamp ts{sampleTime, hostTime, 1.0};
            std::uint32_t flags = renderFlags::preRender;
            callback(context, &flags, &ts, 0, n, &list);
            flags = renderFlags::postRender;
            callback(context, &flags, &ts, 0, n, &list);
            count(n);
            interleaved += std::size_t(n) * kIOChannels;
            total -= n;
        }
    }

    static void onRead(pa_stream* s, std::size_t, void* user) {
        auto* self = static_cast<IOStream*>(user);
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            std::size_t n = bytes / kBytesPerFrame;
            if (!data) {
                // A gap in the server's buffer: time moves on, nothing to hand over.
                self->holes.fetch_add(1, std::memory_order_relaxed);
                self->sampleTime += double(n);
                self->hostTime += static_cast<std::uint64_t>(n * self->nanosPerFrame);
            } else {
                self->deliver(static_cast<const float*>(data), n);
            }
            pa_stream_drop(s);
        }
    }

    // Playback: pull slices from the engine straight into the server's write buffer.
    static void onWrite(pa_stream* s, std::size_t nbytes, void* user) {
        auto* self = static_cast<IOStream*>(user);
        while (nbytes >= kBytesPerFrame) {
            void* target = nullptr;
            std::size_t bytes = std::min<std::size_t>(nbytes, std::size_t(kMaxChunkFrames) * kBytesPerFrame);
            if (pa_stream_begin_write(s, &target, &bytes) < 0 || !target || bytes < kBytesPerFrame) return;
            auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes / kBytesPerFrame, kMaxChunkFrames));
            std::fill(self->planar.begin(), self->planar.end(), 0.f);
            self->setSize(n);
            AudioTimeStamp ts{self->sampleTime, self->hostTime, 1.0};
            std::uint32_t flags = 0;
            self->callback(self->context, &flags, &ts, 0, n, &self->list);
            auto* out = static_cast<float*>(target);
            const float* left = &self->planar[0];
            const float* right = &self->planar[kMaxChunkFrames];
            for (std::uint32_t i = 0; i < n; ++i) {
                out[2 * i] = left[i];
                out[2 * i + 1] = right[i];
            }
            if (pa_stream_write(s, target, std::size_t(n) * kBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            self->count(n);
            nbytes -= std::min<std::size_t>(nbytes, std::size_t(n) * kBytesPerFrame);
        }
    }

    static void onUnderflow(pa_stream*, void* user) {
        static_cast<IOStream*>(user)->underflows.fetch_add(1, std::memory_order_relaxed);
    }

    void readGrantedLength() noexcept {
        if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream))
            playbackFrames.store(attr->tlength / kBytesPerFrame, std::memory_order_relaxed);
    }
    static void onBufferAttr(pa_stream*, void* user) { static_cast<IOStream*>(user)->readGrantedLength(); }
    static void onBufferAttrSet(pa_stream*, int, void* user) { static_cast<IOStream*>(user)->readGrantedLength(); }

    // Not on the IO thread: the backend's mainloop resizes the server's buffer (more room
    // after the stream ran dry, less after a quiet stretch). False when the server could
    // not be asked.
    bool resizePlaybackBuffer(std::uint32_t chunks) {
        if (!mainloop || direction != IODirection::playback) return false;
        pa_threaded_mainloop_lock(mainloop);
        bool asked = false;
        const pa_buffer_attr* current = stream ? pa_stream_get_buffer_attr(stream) : nullptr;
        if (current && pa_stream_get_state(stream) == PA_STREAM_READY) {
            // Sized from chunks, never from what the server granted: it grants a little
            // less than asked (minus its own request size), and sizing from that would
            // stall short.
            pa_buffer_attr attr = *current;
            std::uint32_t frames = chunks * chunkFrames;
            attr.tlength = frames * kBytesPerFrame;
            attr.minreq = chunkFrames * kBytesPerFrame;
            attr.prebuf = static_cast<std::uint32_t>(-1);
            if (pa_operation* op = pa_stream_set_buffer_attr(stream, &attr, &IOStream::onBufferAttrSet, this)) {
                pa_operation_unref(op);
                requestedFrames.store(frames, std::memory_order_relaxed);
                asked = true;
            }
        }
        pa_threaded_mainloop_unlock(mainloop);
        return asked;
    }

    static void onStreamState(pa_stream* s, void* user) {
        auto* self = static_cast<IOStream*>(user);
        switch (pa_stream_get_state(s)) {
            case PA_STREAM_READY: self->state.store(1); break;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                self->state.store(-1);
                self->failed.store(true);
                break;
            default: break;
        }
        pa_threaded_mainloop_signal(self->mainloop, 0);
    }

    // The loop's first iteration, on the IO thread before any audio: which thread it is.
    // (State callbacks may run on the thread that connects.)
    static void onLoopStarted(pa_mainloop_api* api, pa_defer_event* event, void* user) {
        static_cast<IOStream*>(user)->loopThread.store(gettid(), std::memory_order_release);
        api->defer_free(event);
    }

    static void onContextState(pa_context* c, void* user) {
        auto* self = static_cast<IOStream*>(user);
        auto st = pa_context_get_state(c);
        if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
            self->state.store(-1);
            self->failed.store(true);
        }
        pa_threaded_mainloop_signal(self->mainloop, 0);
    }

    // Connects and starts; false (and everything released) on failure.
    bool start(const std::string& server, const std::string& clientName, const std::string& device,
               std::uint32_t bufferFrames, double timeout, const IOThreadPriorityRequest& threadPriority) {
        prepare();
        hostTime = monotonicNanos();
        mainloop = pa_threaded_mainloop_new();
        if (!mainloop) return false;
        connection = pa_context_new(pa_threaded_mainloop_get_api(mainloop), clientName.c_str());
        if (!connection) {
            release();
            return false;
        }
        pa_context_set_state_callback(connection, &IOStream::onContextState, this);
        auto* api = pa_threaded_mainloop_get_api(mainloop);
        api->defer_new(api, &IOStream::onLoopStarted, this);
        if (pa_threaded_mainloop_start(mainloop) < 0) {
            release();
            return false;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        pa_threaded_mainloop_lock(mainloop);
        bool ok = pa_context_connect(connection, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                                     nullptr) >= 0;
        while (ok) {
            auto st = pa_context_get_state(connection);
            if (st == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(st) || std::chrono::steady_clock::now() > deadline) {
                ok = false;
                break;
            }
            pa_threaded_mainloop_unlock(mainloop);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pa_threaded_mainloop_lock(mainloop);
        }
        if (ok) {
            // Before the stream exists, so its first cycles already wake on time.
            pa_threaded_mainloop_unlock(mainloop);
            if (pid_t thread = loopThread.load(std::memory_order_acquire))
                priority = raiseIOThread(thread, threadPriority);
            else
                priority.how = "its thread id is unknown";
            pa_threaded_mainloop_lock(mainloop);
        }
        if (ok) {
            pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<std::uint8_t>(kIOChannels)};
            pa_channel_map map;
            pa_channel_map_init_stereo(&map);
            pa_proplist* props = pa_proplist_new();
            pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
            stream = pa_stream_new_with_proplist(
                connection, direction == IODirection::capture ? "Loopback capture" : "Listening playback", &spec,
                &map, props);
            pa_proplist_free(props);
            ok = stream != nullptr;
        }
        if (ok) {
            pa_stream_set_state_callback(stream, &IOStream::onStreamState, this);
            // Never moved by the server: following the default output would feed our own
            // playback back into the loopback device.
            auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
            chunkFrames = bufferFrames;
            std::uint32_t chunk = bufferFrames * kBytesPerFrame;
            pa_buffer_attr attr;
            attr.maxlength = static_cast<std::uint32_t>(-1);
            attr.prebuf = static_cast<std::uint32_t>(-1);
            if (direction == IODirection::capture) {
                attr.fragsize = chunk;
                attr.tlength = attr.minreq = static_cast<std::uint32_t>(-1);
                pa_stream_set_read_callback(stream, &IOStream::onRead, this);
                ok = pa_stream_connect_record(stream, device.c_str(), &attr, flags) >= 0;
            } else {
                attr.tlength = kPlaybackStartChunks * chunk;
                requestedFrames.store(kPlaybackStartChunks * bufferFrames, std::memory_order_relaxed);
                attr.minreq = chunk;
                attr.fragsize = static_cast<std::uint32_t>(-1);
                pa_stream_set_write_callback(stream, &IOStream::onWrite, this);
                pa_stream_set_underflow_callback(stream, &IOStream::onUnderflow, this);
                pa_stream_set_buffer_attr_callback(stream, &IOStream::onBufferAttr, this);
                ok = pa_stream_connect_playback(stream, device.c_str(), &attr, flags, nullptr, nullptr) >= 0;
            }
        }
        while (ok) {
            if (state.load() == 1) break;
            if (state.load() < 0 || std::chrono::steady_clock::now() > deadline) {
                ok = false;
                break;
            }
            pa_threaded_mainloop_unlock(mainloop);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pa_threaded_mainloop_lock(mainloop);
        }
        if (ok && direction == IODirection::playback) readGrantedLength();
        pa_threaded_mainloop_unlock(mainloop);
        if (!ok) release();
        return ok;
    }

    // Returns once the IO thread has left every callback.
    void release() {
        if (!mainloop) return;
        pa_threaded_mainloop_lock(mainloop);
        if (stream) {
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream, nullptr, nullptr);
            pa_stream_set_buffer_attr_callback(stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (connection) {
            pa_context_set_state_callback(connection, nullptr, nullptr);
            pa_context_disconnect(connection);
            pa_context_unref(connection);
            connection = nullptr;
        }
        pa_threaded_mainloop_unlock(mainloop);
        pa_threaded_mainloop_stop(mainloop);
        pa_threaded_mainloop_free(mainloop);
        mainloop = nullptr;
    }
};

struct PulseAudioBackend::Impl {
    struct Device {
        bool driver = false;
        bool present = false;    // a sink stands behind it
        bool destroyed = false;  // gone: retired or destroyed in the store, never back
        std::uint32_t sinkIndex = PA_INVALID_INDEX;
        std::string sinkName;
        std::uint32_t ownerModule = PA_INVALID_INDEX;
        pa_cvolume volume{};
        pa_channel_map channelMap{};
        std::uint32_t sinkRate = 48000;
        std::uint32_t bufferFrames = 512;
        AudioObjectID inStream = 0, outStream = 0;
    };
    struct Proc {
        AudioObjectID device = 0;
        IODirection direction = IODirection::playback;
        RenderCallback callback = nullptr;
        void* context = nullptr;
        std::unique_ptr<IOStream> io;
    };
    using Pending = PropertyStore::Changes;

    Options options;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* retryTimer = nullptr;
    pa_time_event* underflowTimer = nullptr;  // armed while a playback stream runs
    bool shuttingDown = false;  // mainloop thread only
    double retryDelay = 0;      // mainloop thread: the last wait, 0 after a good connection
    bool driverProbeFound = false;  // mainloop thread: the probe of a new connection saw the driver
    std::atomic<std::uint64_t> attempts{0};

    mutable std::mutex mutex;
    std::condition_variable stateChanged;
    bool initialized = false;  // the current connection's first snapshot is in
    bool everConnected = false;
    bool connectFailed = false;
    std::string serverDescription;
    // One call per object and batch with each address once; devices hear a batch before
    // the system object does.
    PropertyStore store{{.dropRepeatedAddresses = true, .systemObjectLast = true}};
    std::map<AudioObjectID, Device> devices;
    std::vector<AudioObjectID> order;  // creation order of devices
    std::map<std::uint32_t, AudioObjectID> bySinkIndex;
    AudioObjectID driverID = 0;
    bool driverShown = false;     // kept across server restarts: the driver loads again
    bool hideRequested = false;   // our own unload: the driver goes hidden, not dead
    std::int32_t clientLatency = 0;
    double driverRate = 48000;
    std::string defaultSinkName;
    std::map<IOProcID, Proc> procs;
    std::optional<IOThreadPriority::Level> loggedPriority;  // said once, again when it changes

    void notePriority(const std::string& target, const IOThreadPriority& priority) {
        {
            std::lock_guard lock(mutex);
            if (loggedPriority == priority.level) return;
            loggedPriority = priority.level;
        }
        std::string line = "Audio IO on " + target + " runs " + describe(priority);
        if (priority.level == IOThreadPriority::Level::realtime)
            VLOG_INFO(line);
        else
            VLOG_WARNING(line + ": a busy machine may make it miss its turn");
    }
    AudioObjectID nextObject = 100;
    IOProcID nextProc = 1;
    Pending initPending;  // changes collected while a connection takes its first snapshot

    // ----------------------------------------------------------------- model

    void setProp(AudioObjectID obj, PropertyAddress a, PropertyValue v, bool settable, Pending* pending) {
        store.set(obj, a, std::move(v), settable, pending);
    }
    void eraseProp(AudioObjectID obj, PropertyAddress a) { store.erase(obj, a); }

    bool listed(AudioObjectID id) const {
        auto it = devices.find(id);
        return it != devices.end() && it->second.present && !it->second.destroyed;
    }

    void initSystem() {
        setProp(kAudioObjectSystemObject, {selector::objectClass}, objectClass::system, false, nullptr);
        setProp(kAudioObjectSystemObject, {selector::devices}, std::vector<std::uint32_t>{}, false, nullptr);
        setProp(kAudioObjectSystemObject, {selector::defaultOutputDevice}, 0u, true, nullptr);
        setProp(kAudioObjectSystemObject, {selector::defaultSystemOutputDevice}, 0u, true, nullptr);
    }

    void refreshList(Pending& pending) {
        std::vector<std::uint32_t> ids;
        for (auto id : order)
            if (listed(id)) ids.push_back(id);
        setProp(kAudioObjectSystemObject, {selector::devices}, ids, false, &pending);
        std::uint32_t out = 0;
        for (auto id : ids)
            if (devices[id].sinkName == defaultSinkName) out = id;
        setProp(kAudioObjectSystemObject, {selector::defaultOutputDevice}, out, true, &pending);
        setProp(kAudioObjectSystemObject, {selector::defaultSystemOutputDevice}, out, true, &pending);
    }

    AudioObjectID newDevice(bool driver) {
        AudioObjectID id = nextObject++;
        Device d;
        d.driver = driver;
        d.bufferFrames = options.bufferFrameSize;
        d.inStream = driver ? nextObject++ : 0;
        d.outStream = nextObject++;
        devices[id] = d;
        order.push_back(id);
        return id;
    }

    // The driver while no sink stands behind it: found by its UID, hidden, not listed.
    void makeDriverPlaceholder(AudioObjectID id, Pending* pending) {
        auto& d = devices[id];
        d.present = false;
        d.sinkIndex = PA_INVALID_INDEX;
        d.ownerModule = PA_INVALID_INDEX;
        setProp(id, {selector::objectClass}, objectClass::device, false, pending);
        setProp(id, {selector::name}, kDriverUID, false, pending);
        setProp(id, {selector::deviceUID}, kDriverUID, false, pending);
        setProp(id, {selector::transportType}, transport::virtualDevice, false, pending);
        setProp(id, {selector::isAlive}, 1u, false, pending);
        setProp(id, {selector::isHidden}, 1u, false, pending);
        setProp(id, {selector::driverShown}, driverShown, true, pending);
        setProp(id, {selector::driverClientLatency}, clientLatency, true, pending);
        setProp(id, {selector::nominalSampleRate}, driverRate, true, pending);
        for (auto scp : {scope::input, scope::output, scope::global})
            setProp(id, {selector::streams, scp}, std::vector<std::uint32_t>{}, false, pending);
    }

    // PulseAudio hands a sink's monitor the sink's volume and mute already applied;
    // PipeWire's pulse server leaves its monitor ports at unity unless configured.
    bool monitorCarriesVolume() const { return serverDescription.find("PipeWire") == std::string::npos; }

    void ensureDriverObject(Pending* pending) {
        if (driverID && devices.count(driverID) && !devices[driverID].destroyed) return;
        driverID = newDevice(true);
        makeDriverPlaceholder(driverID, pending);
    }

    // Diffs one sink's state into its device; changes land in `pending`.
    void updateSink(const pa_sink_info& info, Pending& pending) {
        std::string name = info.name ? info.name : "";
        bool isDriver = name == kDriverUID;
        AudioObjectID id = 0;
        bool added = false;
        if (auto it = bySinkIndex.find(info.index); it != bySinkIndex.end()) {
            id = it->second;
        } else if (isDriver) {
            ensureDriverObject(&pending);
            id = driverID;
            bySinkIndex[info.index] = id;
            added = true;
            driverShown = true;  // a driver sink that exists is shown
        } else {
            id = newDevice(false);
            bySinkIndex[info.index] = id;
            added = true;
        }
        auto& d = devices[id];
        Pending silent;
        Pending& notes = added ? silent : pending;  // a new device is announced by the list
        d.present = true;
        d.sinkIndex = info.index;
        d.sinkName = name;
        d.ownerModule = info.owner_module;
        d.volume = info.volume;
        d.channelMap = info.channel_map;
        d.sinkRate = info.sample_spec.rate;
        std::uint32_t channels = info.sample_spec.channels;
        double rate = isDriver ? driverRate : double(d.sinkRate);

        setProp(id, {selector::objectClass}, objectClass::device, false, &notes);
        setProp(id, {selector::name}, std::string(info.description ? info.description : name.c_str()), false, &notes);
        setProp(id, {selector::deviceUID}, name, false, &notes);
        setProp(id, {selector::transportType}, transportOf(info), false, &notes);
        std::vector<std::uint32_t> in, out{d.outStream};
        if (isDriver) in.push_back(d.inStream);
        std::vector<std::uint32_t> all = in;
        all.insert(all.end(), out.begin(), out.end());
        setProp(id, {selector::streams, scope::input}, in, false, &notes);
        setProp(id, {selector::streams, scope::output}, out, false, &notes);
        setProp(id, {selector::streams, scope::global}, all, false, &notes);
        setProp(id, {selector::ownedObjects}, all, false, &notes);
        auto stream = [&](AudioObjectID s, bool input) {
            setProp(s, {selector::objectClass}, objectClass::stream, false, nullptr);
            setProp(s, {selector::streamDirection}, std::uint32_t{input ? 1u : 0u}, false, nullptr);
            setProp(s, {selector::physicalFormat}, StreamFormat{rate, channels}, false, nullptr);
            setProp(s, {selector::latency}, 0u, false, nullptr);
        };
        stream(d.outStream, false);
        if (isDriver) stream(d.inStream, true);

        auto level = [](pa_volume_t v) {
            return std::clamp(static_cast<float>(double(v) / double(PA_VOLUME_NORM)), 0.f, 1.f);
        };
        setProp(id, {selector::virtualMainVolume, scope::output}, level(pa_cvolume_max(&info.volume)), true, &notes);
        for (std::uint32_t c = 0; c < info.volume.channels; ++c)
            setProp(id, {selector::volumeScalar, scope::output, c + 1}, level(info.volume.values[c]), true, &notes);
        setProp(id, {selector::mute, scope::output, kElementMain}, std::uint32_t{info.mute ? 1u : 0u}, true, &notes);

        setProp(id, {selector::isAlive}, 1u, false, &notes);
        setProp(id, {selector::isHidden}, 0u, false, &notes);
        setProp(id, {selector::isRunningSomewhere}, std::uint32_t{info.state == PA_SINK_RUNNING ? 1u : 0u}, false,
                &notes);
        if (!store.find(id, {selector::isRunning})) setProp(id, {selector::isRunning}, 0u, false, nullptr);
        setProp(id, {selector::canBeDefaultDevice, scope::output}, 1u, false, &notes);
        if (isDriver) setProp(id, {selector::canBeDefaultDevice, scope::input}, 1u, false, &notes);
        if (info.active_port && info.active_port->available != PA_PORT_AVAILABLE_UNKNOWN) {
            setProp(id, {selector::jackIsConnected, scope::output},
                    std::uint32_t{info.active_port->available == PA_PORT_AVAILABLE_YES ? 1u : 0u}, false, &notes);
        } else {
            eraseProp(id, {selector::jackIsConnected, scope::output});
        }
        // The server's latency moves all the time: read, never announced.
        auto latencyFrames = static_cast<std::uint32_t>(double(info.latency) * d.sinkRate / 1e6);
        setProp(id, {selector::latency, scope::output}, latencyFrames, false, nullptr);
        setProp(id, {selector::latency, scope::input}, isDriver ? latencyFrames : 0u, false, nullptr);
        setProp(id, {selector::safetyOffset, scope::output}, 0u, false, nullptr);
        setProp(id, {selector::safetyOffset, scope::input}, 0u, false, nullptr);
        setProp(id, {selector::bufferFrameSize}, d.bufferFrames, true, &notes);
        setProp(id, {selector::bufferFrameSizeRange}, std::vector<ValueRange>{{32, double(kMaxChunkFrames)}}, false,
                nullptr);
        setProp(id, {selector::nominalSampleRate}, rate, true, &notes);
        std::vector<ValueRange> rates;
        if (isDriver)
            for (double r : kDriverRates) rates.push_back({r, r});
        else
            rates.push_back({rate, rate});
        setProp(id, {selector::availableNominalSampleRates}, rates, false, &notes);
        setProp(id, {selector::actualSampleRate}, rate, false, &notes);
        setProp(id, {selector::hogMode}, std::int32_t{-1}, false, nullptr);
        if (isDriver) {
            setProp(id, {selector::driverShown}, true, true, &notes);
            setProp(id, {selector::driverClientLatency}, clientLatency, true, &notes);
            setProp(id, {selector::driverVolumeScalesCapture}, std::uint32_t{monitorCarriesVolume() ? 1u : 0u}, false,
                    &notes);
        }
        refreshList(pending);
    }

    // The sink went while the server stays: the device retires (still tells what it was).
    // When the server itself went, it and its streams are destroyed.
    void markGone(AudioObjectID id, Pending& pending, bool serverGone = false) {
        auto& d = devices[id];
        d.present = false;
        d.destroyed = true;
        if (serverGone) {
            store.destroy(id, pending);
            for (auto s : {d.inStream, d.outStream})
                if (s) store.destroy(s, pending);
        } else {
            store.retire(id, pending);
        }
        for (auto& [pid, p] : procs)
            if (p.device == id && p.io) p.io->failed.store(true);
    }

    void removeSink(std::uint32_t index, Pending& pending) {
        auto it = bySinkIndex.find(index);
        if (it == bySinkIndex.end()) return;
        AudioObjectID id = it->second;
        bySinkIndex.erase(it);
        auto& d = devices[id];
        if (d.driver && hideRequested) {
            // Our own unload: the driver stays findable, hidden, until shown again.
            hideRequested = false;
            makeDriverPlaceholder(id, &pending);
        } else {
            markGone(id, pending);
            if (d.driver) {
                driverShown = false;
                ensureDriverObject(&pending);
            }
        }
        refreshList(pending);
    }

    // ----------------------------------------------------------------- listeners

    void flush(Pending& pending) { store.flush(pending); }

    // ----------------------------------------------------------------- server events (mainloop thread)

    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (eol != 0 || !info) return;
        Pending pending;
        std::lock_guard lock(self->mutex);
        if (!self->initialized) return;  // the snapshot's own list covers it
        self->updateSink(*info, pending);
        self->flush(pending);
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (!info) return;
        std::lock_guard lock(self->mutex);
        self->defaultSinkName = info->default_sink_name ? info->default_sink_name : "";
        self->serverDescription = std::string(info->server_name ? info->server_name : "") + " " +
                                  (info->server_version ? info->server_version : "");
        if (!self->initialized) return;
        Pending pending;
        self->refreshList(pending);
        self->flush(pending);
    }

    static void onEvent(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
        auto* self = static_cast<Impl*>(user);
        auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                Pending pending;
                std::lock_guard lock(self->mutex);
                if (!self->initialized) return;
                self->removeSink(index, pending);
                self->flush(pending);
            } else if (auto* op = pa_context_get_sink_info_by_index(c, index, &Impl::onSinkInfo, self)) {
                pa_operation_unref(op);
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            if (auto* op = pa_context_get_server_info(c, &Impl::onServerInfo, self)) pa_operation_unref(op);
        }
    }

    static void onSnapshotSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* self = static_cast<Impl*>(user);
        std::lock_guard lock(self->mutex);
        if (self->initialized) return;
        if (info && eol == 0) {
            self->updateSink(*info, self->initPending);
            return;
        }
        // The whole list is in: publish the new connection's devices at once.
        self->ensureDriverObject(&self->initPending);
        self->refreshList(self->initPending);
        self->initialized = true;
        self->everConnected = true;
        self->retryDelay = 0;
        self->flush(self->initPending);
        self->stateChanged.notify_all();
        VLOG_INFO("Sound server connected: " + self->serverDescription + ", " +
                  std::to_string(self->bySinkIndex.size()) + " sinks");
    }

    static void onReady(Impl* self, pa_context* c) {
        // Only the current attempt counts; there is never more than one.
        if (c != self->context) return;
        pa_context_set_subscribe_callback(c, &Impl::onEvent, self);
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
        if (auto* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);
        bool reload;
        {
            std::lock_guard lock(self->mutex);
            reload = self->driverShown && self->everConnected;
        }
        if (!reload) {
            requestSnapshot(self, c);
            return;
        }
        // After a reconnect the driver comes back as it was, unless the server kept it
        // (only the connection was lost): a second load would add "LoopbackDevice.1".
        self->driverProbeFound = false;
        if (auto* op = pa_context_get_sink_info_by_name(c, kDriverUID.c_str(), &Impl::onDriverProbe, self))
            pa_operation_unref(op);
        else
            requestSnapshot(self, c);
    }

    static void onDriverProbe(pa_context* c, const pa_sink_info* info, int eol, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (c != self->context) return;
        if (eol == 0 && info) {
            self->driverProbeFound = true;
            return;
        }
        // Requests are answered in order, so the snapshot below already lists it.
        if (!self->driverProbeFound)
            if (auto* op = pa_context_load_module(c, "module-null-sink", self->driverArguments().c_str(), nullptr,
                                                  nullptr))
                pa_operation_unref(op);
        requestSnapshot(self, c);
    }

    static void requestSnapshot(Impl* self, pa_context* c) {
        if (auto* op = pa_context_get_server_info(c, &Impl::onServerInfo, self)) pa_operation_unref(op);
        if (auto* op = pa_context_get_sink_info_list(c, &Impl::onSnapshotSink, self)) pa_operation_unref(op);
    }

    static void onContextState(pa_context* c, void* user) {
        auto* self = static_cast<Impl*>(user);
        auto st = pa_context_get_state(c);
        if (st == PA_CONTEXT_READY) {
            onReady(self, c);
        } else if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
            self->onDisconnected(c);
        }
        pa_threaded_mainloop_signal(self->mainloop, 0);
    }

    // The server went away (or never answered): every device dies; try again later.
    void onDisconnected(pa_context* c) {
        if (c != context) return;
        {
            Pending pending;
            std::lock_guard lock(mutex);
            bool wasUp = initialized;
            initialized = false;
            if (!everConnected) connectFailed = true;
            if (wasUp) {
                VLOG_ERROR("Sound server connection lost: " + std::string(pa_strerror(pa_context_errno(c))));
                for (auto id : order)
                    if (!devices[id].destroyed) markGone(id, pending, true);
                bySinkIndex.clear();
                driverID = 0;
                refreshList(pending);
                flush(pending);
            }
            stateChanged.notify_all();
        }
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
        pa_context_unref(c);
        context = nullptr;
        if (shuttingDown || !everConnected) return;
        scheduleReconnect();
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* user) {
        auto* self = static_cast<Impl*>(user);
        api->time_free(e);
        self->retryTimer = nullptr;
        if (self->shuttingDown) return;
        if (!self->connect()) self->scheduleReconnect();
    }

    // Mainloop thread. Playback streams that ran dry since the last look get more room;
    // the timer stays armed only while one runs.
    static void onUnderflowCheck(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (self->shuttingDown) return;
        bool playing = false;
        {
            std::lock_guard lock(self->mutex);
            for (auto& [id, proc] : self->procs) {
                if (!proc.io || proc.direction != IODirection::playback || proc.io->failed.load()) continue;
                playing = true;
                auto& io = *proc.io;
                double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
                if (!io.sizer) io.sizer.emplace(kPlaybackStartChunks, kPlaybackMaxChunks, self->options.playbackShrinkQuiet, now);
                std::uint32_t before = io.sizer->chunks();
                std::uint64_t dry = io.underflows.load(std::memory_order_relaxed);
                auto chunks = io.sizer->look(dry, now);
                if (!chunks || !io.resizePlaybackBuffer(*chunks)) continue;
                auto device = self->devices.find(proc.device);
                std::string sink = device != self->devices.end() ? device->second.sinkName : std::string("?");
                std::string frames = std::to_string(io.requestedFrames.load(std::memory_order_relaxed));
                if (*chunks > before)
                    VLOG_WARNING("Playback on " + sink + " ran dry " +
                                 (dry == 1 ? std::string("once") : std::to_string(dry) + " times") +
                                 " so far: asking the server for " + frames + " frames of buffer");
                else
                    VLOG_INFO("Playback on " + sink + " has not run dry for " +
                              foundation::text::shortestDouble(io.sizer->quietSeconds()) +
                              " s: asking the server for " + frames + " frames of buffer");
            }
        }
        if (!playing) {
            api->time_free(e);
            self->underflowTimer = nullptr;
            return;
        }
        timeval tv{};
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, static_cast<pa_usec_t>(self->options.underflowCheckInterval * 1e6));
        api->time_restart(e, &tv);
    }

    // Mainloop thread or under its lock.
    void armUnderflowCheck() {
        if (underflowTimer || shuttingDown) return;
        auto* api = pa_threaded_mainloop_get_api(mainloop);
        timeval tv{};
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, static_cast<pa_usec_t>(options.underflowCheckInterval * 1e6));
        underflowTimer = api->time_new(api, &tv, &Impl::onUnderflowCheck, this);
    }

    // One timer at most, so the disconnect and a failed retry never both schedule one;
    // the wait doubles per failed attempt.
    void scheduleReconnect() {
        if (retryTimer || shuttingDown || context) return;
        double previous = retryDelay;
        retryDelay = retryDelay == 0 ? options.reconnectInterval
                                     : std::min(retryDelay * 2, std::max(options.reconnectMaxInterval,
                                                                         options.reconnectInterval));
        // Said while the wait grows; a long outage then retries quietly at the longest wait.
        if (retryDelay != previous)
            VLOG_INFO("Sound server: next connection attempt in " + foundation::text::shortestDouble(retryDelay) + " s");
        auto* api = pa_threaded_mainloop_get_api(mainloop);
        timeval tv{};
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, static_cast<pa_usec_t>(retryDelay * 1e6));
        retryTimer = api->time_new(api, &tv, &Impl::onRetry, this);
    }

    // Mainloop thread (or under its lock). One attempt at a time: while a connection
    // exists (connecting or up) no other is opened.
    bool connect() {
        if (context) return true;
        auto* c = pa_context_new(pa_threaded_mainloop_get_api(mainloop), options.clientName.c_str());
        if (!c) return false;
        attempts.fetch_add(1, std::memory_order_relaxed);
        context = c;
        pa_context_set_state_callback(c, &Impl::onContextState, this);
        if (pa_context_connect(c, options.server.empty() ? nullptr : options.server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0) {
            // The state callback may already have released it (and scheduled the retry).
            if (context == c) {
                pa_context_set_state_callback(c, nullptr, nullptr);
                pa_context_unref(c);
                context = nullptr;
            }
            std::lock_guard lock(mutex);
            if (!everConnected) connectFailed = true;
            stateChanged.notify_all();
            return false;
        }
        return true;
    }

    std::string driverArguments() const {
        return "sink_name=" + kDriverUID + " rate=48000 format=float32le channels=2 channel_map=front-left,front-right "
               "sink_properties='device.description=" + kDriverUID + " " + pulse::kDriverOwnerProperty + "=" +
               options.driverOwner + "'";
    }

    // ----------------------------------------------------------------- writes (control threads)

    bool await(const std::shared_ptr<OpWait>& wait) {
        std::unique_lock lock(wait->mutex);
        return wait->cv.wait_for(lock, std::chrono::duration<double>(options.operationTimeout),
                                 [&] { return wait->done; });
    }

    static void onSuccess(pa_context*, int success, void* user) {
        auto* holder = static_cast<std::shared_ptr<OpWait>*>(user);
        {
            std::lock_guard lock((*holder)->mutex);
            (*holder)->success = success;
            (*holder)->done = true;
        }
        (*holder)->cv.notify_all();
        delete holder;
    }

    static void onIndex(pa_context*, std::uint32_t index, void* user) {
        auto* holder = static_cast<std::shared_ptr<OpWait>*>(user);
        {
            std::lock_guard lock((*holder)->mutex);
            (*holder)->index = index;
            (*holder)->success = index != PA_INVALID_INDEX;
            (*holder)->done = true;
        }
        (*holder)->cv.notify_all();
        delete holder;
    }

    static void onOneSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* holder = static_cast<std::pair<Impl*, std::shared_ptr<OpWait>>*>(user);
        if (info && eol == 0) {
            Pending pending;
            std::lock_guard lock(holder->first->mutex);
            if (holder->first->initialized) {
                holder->first->updateSink(*info, pending);
                holder->first->flush(pending);
            }
            return;
        }
        {
            std::lock_guard lock(holder->second->mutex);
            holder->second->success = eol > 0;
            holder->second->done = true;
        }
        holder->second->cv.notify_all();
        delete holder;
    }

    // `issue` gets the context and a heap holder to pass as userdata; it returns the operation.
    template <class Issue>
    bool request(Issue issue) {
        if (pa_threaded_mainloop_in_thread(mainloop)) return false;
        auto wait = std::make_shared<OpWait>();
        pa_threaded_mainloop_lock(mainloop);
        pa_operation* op = context && pa_context_get_state(context) == PA_CONTEXT_READY ? issue(context, wait) : nullptr;
        if (op) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(mainloop);
        if (!op) return false;
        return await(wait) && wait->success > 0;
    }

    bool setDefaultSink(const std::string& name) {
        return request([&](pa_context* c, const std::shared_ptr<OpWait>& w) {
            return pa_context_set_default_sink(c, name.c_str(), &Impl::onSuccess, new std::shared_ptr<OpWait>(w));
        });
    }
    bool setSinkVolume(std::uint32_t index, const pa_cvolume& volume) {
        return request([&](pa_context* c, const std::shared_ptr<OpWait>& w) {
            return pa_context_set_sink_volume_by_index(c, index, &volume, &Impl::onSuccess,
                                                       new std::shared_ptr<OpWait>(w));
        });
    }
    bool setSinkMute(std::uint32_t index, bool muted) {
        return request([&](pa_context* c, const std::shared_ptr<OpWait>& w) {
            return pa_context_set_sink_mute_by_index(c, index, muted ? 1 : 0, &Impl::onSuccess,
                                                     new std::shared_ptr<OpWait>(w));
        });
    }
    std::optional<std::uint32_t> loadDriver() {
        std::shared_ptr<OpWait> kept;
        bool ok = request([&](pa_context* c, const std::shared_ptr<OpWait>& w) {
            kept = w;
            return pa_context_load_module(c, "module-null-sink", driverArguments().c_str(), &Impl::onIndex,
                                          new std::shared_ptr<OpWait>(w));
        });
        if (!ok) return std::nullopt;
        return kept->index;
    }
    bool unloadModule(std::uint32_t index) {
        return request([&](pa_context* c, const std::shared_ptr<OpWait>& w) {
            return pa_context_unload_module(c, index, &Impl::onSuccess, new std::shared_ptr<OpWait>(w));
        });
    }
    // Reads one sink into the cache now (the event that follows finds nothing new).
    bool refreshSink(const std::string& name) {
        return request([&](pa_context* c, const std::shared_ptr<OpWait>& w) {
            return pa_context_get_sink_info_by_name(c, name.c_str(), &Impl::onOneSink,
                                                    new std::pair<Impl*, std::shared_ptr<OpWait>>(this, w));
        });
    }
    void setRunning(AudioObjectID device, Pending& pending) {
        bool any = false;
        for (auto& [pid, p] : procs)
            if (p.device == device && p.io && !p.io->failed.load()) any = true;
        if (devices.count(device) && !devices[device].destroyed)
            setProp(device, {selector::isRunning}, std::uint32_t{any ? 1u : 0u}, false, &pending);
    }
};

// ====================================================================== backend

PulseAudioBackend::PulseAudioBackend(Options options) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    impl_->initSystem();
}

std::shared_ptr<PulseAudioBackend> PulseAudioBackend::create(Options options) {
    if (options.driverOwner.empty()) options.driverOwner = pulse::makeDriverOwner();
    if (options.releaseStaleDrivers) {
        // A run that was killed left its loopback sink, maybe as the default output.
        const std::string ours = options.driverOwner;
        auto released = pulse::releaseDriverSinks(
            options.server, options.clientName,
            [&](const pulse::DriverSink& sink) { return sink.owner != ours && pulse::driverOwnerIsGone(sink.owner); },
            options.fallbackSink, options.connectTimeout);
        if (released.released > 0)
            VLOG_WARNING("Removed " + std::to_string(released.released) +
                         " loopback device(s) left behind by an earlier run" +
                         (released.defaultMoved ? ", output handed back to " + options.fallbackSink : std::string()));
    }
    std::shared_ptr<PulseAudioBackend> backend(new PulseAudioBackend(std::move(options)));
    auto& impl = *backend->impl_;
    impl.mainloop = pa_threaded_mainloop_new();
    if (!impl.mainloop) return nullptr;
    pa_threaded_mainloop_set_name(impl.mainloop, "sound-server");
    pa_threaded_mainloop_lock(impl.mainloop);
    bool started = impl.connect() && pa_threaded_mainloop_start(impl.mainloop) >= 0;
    pa_threaded_mainloop_unlock(impl.mainloop);
    if (!started) {
        VLOG_WARNING("Sound server not reachable: the connection could not be opened");
        return nullptr;
    }
    std::unique_lock lock(impl.mutex);
    bool answered = impl.stateChanged.wait_for(lock, std::chrono::duration<double>(impl.options.connectTimeout),
                                               [&] { return impl.initialized || impl.connectFailed; });
    if (!answered || !impl.initialized) {
        lock.unlock();
        VLOG_WARNING(answered ? "Sound server not reachable: connection refused"
                              : "Sound server not reachable: no answer in time");
        return nullptr;  // the destructor stops the mainloop
    }
    return backend;
}

PulseAudioBackend::~PulseAudioBackend() {
    std::vector<std::unique_ptr<IOStream>> streams;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& [id, p] : impl_->procs)
            if (p.io) streams.push_back(std::move(p.io));
        impl_->procs.clear();
        impl_->store.removeAllListeners();
    }
    for (auto& s : streams) s->release();
    if (!impl_->mainloop) return;
    pa_threaded_mainloop_lock(impl_->mainloop);
    impl_->shuttingDown = true;
    if (impl_->retryTimer) {
        pa_threaded_mainloop_get_api(impl_->mainloop)->time_free(impl_->retryTimer);
        impl_->retryTimer = nullptr;
    }
    if (impl_->underflowTimer) {
        pa_threaded_mainloop_get_api(impl_->mainloop)->time_free(impl_->underflowTimer);
        impl_->underflowTimer = nullptr;
    }
    if (impl_->context) {
        pa_context_set_state_callback(impl_->context, nullptr, nullptr);
        pa_context_set_subscribe_callback(impl_->context, nullptr, nullptr);
        pa_context_disconnect(impl_->context);
        pa_context_unref(impl_->context);
        impl_->context = nullptr;
    }
    pa_threaded_mainloop_unlock(impl_->mainloop);
    pa_threaded_mainloop_stop(impl_->mainloop);
    pa_threaded_mainloop_free(impl_->mainloop);
    impl_->mainloop = nullptr;
}

std::string PulseAudioBackend::serverDescription() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->initialized ? impl_->serverDescription : std::string();
}

std::string PulseAudioBackend::driverOwner() const { return impl_->options.driverOwner; }

std::uint64_t PulseAudioBackend::connectionAttempts() const {
    return impl_->attempts.load(std::memory_order_relaxed);
}

bool PulseAudioBackend::isConnected() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->initialized;
}

bool PulseAudioBackend::hasProperty(AudioObjectID object, const PropertyAddress& address) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->store.has(object, address);
}

bool PulseAudioBackend::isPropertySettable(AudioObjectID object, const PropertyAddress& address) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->store.settable(object, address);
}

OSStatus PulseAudioBackend::getProperty(AudioObjectID object, const PropertyAddress& address,
                                        PropertyValue& out) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->store.get(object, address, out);
}

OSStatus PulseAudioBackend::setProperty(AudioObjectID object, const PropertyAddress& address,
                                        const PropertyValue& value) {
    auto& impl = *impl_;
    Impl::Pending pending;
    std::unique_lock lock(impl.mutex);
    PropertyAddress stored;
    if (auto checked = impl.store.checkWrite(object, address, value, stored); checked != status::noError)
        return checked;

    if (object == kAudioObjectSystemObject) {
        auto id = std::get<std::uint32_t>(value);
        if (!impl.listed(id)) return status::illegalOperation;
        std::string name = impl.devices[id].sinkName;
        lock.unlock();
        if (!impl.setDefaultSink(name)) return status::illegalOperation;
        lock.lock();
        impl.defaultSinkName = name;
        impl.refreshList(pending);
        impl.flush(pending);
        return status::noError;
    }
    auto devIt = impl.devices.find(object);
    if (devIt == impl.devices.end()) return status::badObject;
    auto& d = devIt->second;  // alive: the store refuses writes to a gone device

    switch (address.selector) {
        case selector::driverShown: {
            bool shown = std::get<bool>(value);
            if (shown == impl.driverShown && (shown == d.present)) return status::noError;
            if (shown) {
                impl.driverShown = true;
                impl.setProp(object, stored, true, true, &pending);
                impl.flush(pending);
                bool present = d.present;
                lock.unlock();
                if (present) return status::noError;
                auto module = impl.loadDriver();
                if (!module) {
                    VLOG_ERROR("Loading the loopback device failed");
                    lock.lock();
                    impl.driverShown = false;
                    impl.setProp(object, stored, false, true, &pending);
                    impl.flush(pending);
                    return status::illegalOperation;
                }
                impl.refreshSink(kDriverUID);
                return status::noError;
            }
            impl.driverShown = false;
            std::uint32_t module = d.ownerModule;
            bool present = d.present;
            if (present) impl.hideRequested = true;
            impl.setProp(object, stored, false, true, &pending);
            impl.flush(pending);
            lock.unlock();
            if (!present || module == PA_INVALID_INDEX) return status::noError;
            if (!impl.unloadModule(module)) {
                lock.lock();
                impl.hideRequested = false;
                VLOG_ERROR("Unloading the loopback device failed");
                return status::illegalOperation;
            }
            // Hidden before we return; the server's removal event then finds nothing.
            lock.lock();
            if (impl.hideRequested) {
                std::uint32_t index = impl.devices[object].sinkIndex;
                impl.removeSink(index, pending);
                impl.flush(pending);
            }
            return status::noError;
        }
        case selector::driverClientLatency: {
            impl.clientLatency = std::get<std::int32_t>(value);
            impl.setProp(object, stored, value, true, &pending);
            impl.flush(pending);
            return status::noError;
        }
        case selector::bufferFrameSize: {
            auto frames = std::get<std::uint32_t>(value);
            if (frames < 32 || frames > kMaxChunkFrames) return status::illegalOperation;
            d.bufferFrames = frames;  // the next stream started asks for it
            impl.setProp(object, stored, frames, true, &pending);
            impl.flush(pending);
            return status::noError;
        }
        case selector::nominalSampleRate: {
            double rate = std::get<double>(value);
            if (d.driver) {
                if (std::find(kDriverRates.begin(), kDriverRates.end(), rate) == kDriverRates.end())
                    return status::illegalOperation;
                // The server converts between the null sink and our streams at this rate.
                impl.driverRate = rate;
                impl.setProp(object, stored, rate, true, &pending);
                if (d.present) {
                    impl.setProp(object, {selector::actualSampleRate}, rate, false, &pending);
                    for (auto s : {d.inStream, d.outStream})
                        impl.setProp(s, {selector::physicalFormat}, StreamFormat{rate, kIOChannels}, false, nullptr);
                }
                impl.flush(pending);
                return status::noError;
            }
            return rate == double(d.sinkRate) ? status::noError : status::illegalOperation;
        }
        case selector::virtualMainVolume:
        case selector::volumeScalar: {
            if (!d.present) return status::badDevice;
            float v = std::clamp(std::get<float>(value), 0.f, 1.f);
            if (!std::isfinite(v)) return status::illegalOperation;
            pa_cvolume cv = d.volume;
            auto target = static_cast<pa_volume_t>(std::lround(double(v) * PA_VOLUME_NORM));
            if (address.selector == selector::virtualMainVolume) {
                if (pa_cvolume_max(&cv) == PA_VOLUME_MUTED)
                    pa_cvolume_set(&cv, cv.channels, target);
                else
                    pa_cvolume_scale(&cv, target);
            } else {
                if (address.element < 1 || address.element > cv.channels) return status::unknownProperty;
                cv.values[address.element - 1] = target;
            }
            std::uint32_t index = d.sinkIndex;
            std::string name = d.sinkName;
            lock.unlock();
            if (!impl.setSinkVolume(index, cv)) return status::illegalOperation;
            impl.refreshSink(name);
            return status::noError;
        }
        case selector::mute: {
            if (!d.present) return status::badDevice;
            bool muted = std::get<std::uint32_t>(value) != 0;
            std::uint32_t index = d.sinkIndex;
            std::string name = d.sinkName;
            lock.unlock();
            if (!impl.setSinkMute(index, muted)) return status::illegalOperation;
            impl.refreshSink(name);
            return status::noError;
        }
        default: return status::unsupportedOperation;
    }
}

AudioObjectID PulseAudioBackend::translateUIDToDevice(const std::string& uid) const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->initialized) return kAudioObjectUnknown;
    if (uid == kDriverUID && impl_->driverID && !impl_->devices[impl_->driverID].destroyed) return impl_->driverID;
    for (auto id : impl_->order)
        if (impl_->listed(id) && impl_->devices[id].sinkName == uid) return id;
    return kAudioObjectUnknown;
}

PropertyListenerID PulseAudioBackend::addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                                          foundation::DispatchQueue* queue,
                                                          PropertyListener listener) {
    return impl_->store.addListener(object, address, queue, std::move(listener));
}

void PulseAudioBackend::removePropertyListener(PropertyListenerID id) { impl_->store.removeListener(id); }

OSStatus PulseAudioBackend::createIOProc(AudioObjectID device, IODirection direction, RenderCallback callback,
                                         void* context, IOProcID& outID) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->devices.find(device);
    if (it == impl_->devices.end() || it->second.destroyed) return status::badDevice;
    if (!callback) return status::illegalOperation;
    if (direction == IODirection::capture && !it->second.driver) return status::unsupportedOperation;
    for (auto& [pid, p] : impl_->procs)
        if (p.device == device && p.direction == direction) return status::illegalOperation;
    outID = impl_->nextProc++;
    auto& proc = impl_->procs[outID];
    proc.device = device;
    proc.direction = direction;
    proc.callback = callback;
    proc.context = context;
    return status::noError;
}

OSStatus PulseAudioBackend::destroyIOProc(IOProcID id) {
    auto status = stopIO(id);
    if (status == status::illegalOperation) return status;
    std::lock_guard lock(impl_->mutex);
    impl_->procs.erase(id);
    return status::noError;
}

OSStatus PulseAudioBackend::startIO(IOProcID id) {
    auto& impl = *impl_;
    std::string target;
    std::uint32_t frames = 512;
    auto io = std::make_unique<IOStream>();
    AudioObjectID device = 0;
    {
        std::lock_guard lock(impl.mutex);
        auto it = impl.procs.find(id);
        if (it == impl.procs.end()) return status::illegalOperation;
        if (it->second.io && !it->second.io->failed.load()) return status::noError;
        device = it->second.device;
        if (!impl.listed(device)) return status::badDevice;
        auto& d = impl.devices[device];
        target = it->second.direction == IODirection::capture ? d.sinkName + ".monitor" : d.sinkName;
        frames = d.bufferFrames;
        io->direction = it->second.direction;
        io->callback = it->second.callback;
        io->context = it->second.context;
        io->rate = d.driver ? static_cast<std::uint32_t>(impl.driverRate) : d.sinkRate;
    }
    if (!io->start(impl.options.server, impl.options.clientName, target, frames, impl.options.connectTimeout,
                   impl.options.ioThreadPriority)) {
        VLOG_ERROR("Starting IO on " + target + " failed");
        return status::badDevice;
    }
    impl.notePriority(target, io->priority);
    std::unique_ptr<IOStream> old;
    Impl::Pending pending;
    {
        std::lock_guard lock(impl.mutex);
        auto it = impl.procs.find(id);
        if (it == impl.procs.end()) {
            old = std::move(io);  // destroyed meanwhile
        } else {
            old = std::move(it->second.io);
            it->second.io = std::move(io);
            impl.setRunning(device, pending);
            impl.flush(pending);
        }
    }
    if (old) old->release();
    if (impl.mainloop) {
        pa_threaded_mainloop_lock(impl.mainloop);
        impl.armUnderflowCheck();
        pa_threaded_mainloop_unlock(impl.mainloop);
    }
    return status::noError;
}

OSStatus PulseAudioBackend::stopIO(IOProcID id) {
    std::unique_ptr<IOStream> io;
    AudioObjectID device = 0;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->procs.find(id);
        if (it == impl_->procs.end()) return status::illegalOperation;
        io = std::move(it->second.io);
        device = it->second.device;
    }
    if (!io) return status::noError;
    io->release();
    Impl::Pending pending;
    std::lock_guard lock(impl_->mutex);
    impl_->setRunning(device, pending);
    impl_->flush(pending);
    return status::noError;
}

bool PulseAudioBackend::isIORunning(IOProcID id) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->procs.find(id);
    return it != impl_->procs.end() && it->second.io && !it->second.io->failed.load();
}

PulseAudioBackend::IOStats PulseAudioBackend::ioStats(IOProcID id) const {
    std::lock_guard lock(impl_->mutex);
    IOStats stats;
    auto it = impl_->procs.find(id);
    if (it == impl_->procs.end() || !it->second.io) return stats;
    auto& io = *it->second.io;
    stats.chunks = io.chunks.load();
    stats.frames = io.frames.load();
    stats.maxChunkFrames = io.maxChunk.load();
    stats.holes = io.holes.load();
    stats.underflows = io.underflows.load();
    stats.playbackBufferFrames = io.requestedFrames.load();
    stats.playbackGrantedFrames = io.playbackFrames.load();
    stats.failed = io.failed.load();
    stats.threadPriority = io.priority.level;
    return stats;
}

}  // namespace hal
