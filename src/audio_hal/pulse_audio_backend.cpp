/*
 * Plays and captures audio through a PulseAudio server, keeping device state in a shared server
 * state and a stream for each started IO proc. Property calls are answered from the property store
 * under the server mutex; writes are checked there first and then handed to the server state.
 * Creating a proc only records its callback: startIO() opens the stream and installs it, stopIO()
 * takes it out again. Streams are started and released outside the server mutex, so a proc is
 * looked up again by id once the mutex is retaken. A timer on the mainloop resizes playback
 * buffers while something plays.
 */
#include "audio_hal/pulse_audio_backend.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio_hal/io_thread_priority.h"
#include "audio_hal/pulse_driver_release.h"
#include "audio_hal/pulse_io_stream.h"
#include "audio_hal/pulse_server_state.h"
#include "foundation/logging.h"
#include "foundation/text.h"

namespace hal {

// The server state and the IO procs, each running its own stream. The procs live under
// the server state's mutex; the underflow timer on its mainloop.
struct PulseAudioBackend::Impl {
    using Changes = PropertyStore::Changes;
    // A registered callback and its stream. `io` is null before the first start and after a stop;
    // a failed stream stays here with its flag set until a restart, a stop or the destructor takes
    // it out.
    struct Proc {
        AudioObjectID device = 0;
        IODirection direction = IODirection::playback;
        RenderCallback callback = nullptr;
        void* context = nullptr;
        std::unique_ptr<pulse::IOStream> io;
    };

    explicit Impl(Options options) : server(std::move(options)) {
        // A gone device ends its streams at once; the server's word on them may lag.
        server.deviceGone = [this](AudioObjectID id) {
            // Only the flag is set here: isIORunning() turns false and the underflow check skips
            // the stream, while its release is left to startIO(), stopIO() or the destructor.
            for (auto& [pid, p] : procs)
                if (p.device == id && p.io) p.io->failed.store(true);
        };
    }

    pulse::ServerState server;
    std::map<IOProcID, Proc> procs;
    IOProcID nextProc = 1;
    pa_time_event* underflowTimer = nullptr;  // armed while a playback stream runs
    // The IO thread every stream runs on while any does; its own mutex, as starting it
    // waits for the thread.
    std::mutex loopMutex;
    // Weak, so the backend itself does not keep the loop alive: once its last owner lets go, the
    // next sharedLoop() creates a fresh one.
    std::weak_ptr<pulse::IOLoop> ioLoop;

    std::shared_ptr<pulse::IOLoop> sharedLoop() {
        std::lock_guard lock(loopMutex);
        auto loop = ioLoop.lock();
        if (!loop) {
            loop = pulse::IOLoop::create(server.options.ioThreadPriority);
            ioLoop = loop;
        }
        return loop;
    }
    std::optional<IOThreadPriority::Level> loggedPriority;  // said once, again when it changes

    void notePriority(const std::string& target, const IOThreadPriority& priority) {
        {
            std::lock_guard lock(server.mutex);
            // An empty optional equals no level, so the first start is logged whatever it got.
            // Only the level counts: another target or value at the same level stays silent.
            if (loggedPriority == priority.level) return;
            loggedPriority = priority.level;
        }
        std::string line = "Audio IO on " + target + " runs " + describe(priority);
        if (priority.level == IOThreadPriority::Level::realtime)
            VLOG_INFO(line);
        else
            VLOG_WARNING(line + ": a busy machine may make it miss its turn");
    }

    // `server.mutex` held.
    void setRunning(AudioObjectID device, Changes& changes) {
        // A device may have one playback and one capture proc. Stopping one while the other still
        // runs leaves isRunning at 1, so the whole list is scanned rather than the stopped proc
        // alone.
        bool any = false;
        for (auto& [pid, p] : procs)
            if (p.device == device && p.io && !p.io->failed.load()) any = true;
        // The count comes first because operator[] would otherwise add an empty device for an
        // unknown id.
        if (server.devices.count(device) && !server.devices[device].destroyed)
            server.store.set(device, {selector::isRunning}, std::uint32_t{any ? 1u : 0u}, false, &changes);
    }

    // Mainloop thread. Playback streams that ran dry since the last look get more room;
    // the timer stays armed only while one runs.
    static void onUnderflowCheck(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* user) {
        auto* self = static_cast<Impl*>(user);
        // Leaves the timer as it is: the destructor frees it in the callback it gives to stop().
        if (self->server.shuttingDown) return;
        bool playing = false;
        {
            std::lock_guard lock(self->server.mutex);
            for (auto& [id, proc] : self->procs) {
                if (!proc.io || proc.direction != IODirection::playback || proc.io->failed.load()) continue;
                // Set before the resize test, so a stream whose buffer stays as it is still keeps
                // the timer going.
                playing = true;
                // A steady clock, so that setting the system time neither shortens nor stretches a
                // quiet period.
                double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
                auto resize = proc.io->lookAtPlaybackBuffer(now, self->server.options.playbackShrinkQuiet);
                if (!resize) continue;
                auto device = self->server.devices.find(proc.device);
                std::string sink = device != self->server.devices.end() ? device->second.sinkName : std::string("?");
                std::string frames = std::to_string(resize->frames);
                if (resize->grew)
                    VLOG_WARNING("Playback on " + sink + " ran dry " +
                                 (resize->dryRuns == 1 ? std::string("once")
                                                       : std::to_string(resize->dryRuns) + " times") +
                                 " so far: asking the server for " + frames + " frames of buffer");
                else
                    VLOG_INFO("Playback on " + sink + " has not run dry for " +
                              foundation::text::shortestDouble(resize->quietSeconds) +
                              " s: asking the server for " + frames + " frames of buffer");
            }
        }
        if (!playing) {
            // Clearing the pointer along with the event lets the next startIO() arm a new timer; a
            // stale pointer would make armUnderflowCheck() return early.
            api->time_free(e);
            self->underflowTimer = nullptr;
            return;
        }
        timeval tv{};
        pa_gettimeofday(&tv);
        // The interval is in seconds and PulseAudio wants microseconds: 0.5 would become 500000.
        // The event fires once per deadline, so each check has to set the next one.
        pa_timeval_add(&tv, static_cast<pa_usec_t>(self->server.options.underflowCheckInterval * 1e6));
        api->time_restart(e, &tv);
    }

    // Mainloop thread or under its lock.
    void armUnderflowCheck() {
        // One timer serves all playback streams, so a further start finds it armed. A capture
        // start arms it too; if nothing plays, the first check drops it again.
        if (underflowTimer || server.shuttingDown) return;
        auto* api = pa_threaded_mainloop_get_api(server.mainloop);
        timeval tv{};
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, static_cast<pa_usec_t>(server.options.underflowCheckInterval * 1e6));
        underflowTimer = api->time_new(api, &tv, &Impl::onUnderflowCheck, this);
    }
};

PulseAudioBackend::PulseAudioBackend(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

std::shared_ptr<PulseAudioBackend> PulseAudioBackend::create(Options options) {
    // Filled in before the options are used below, so the search for stale sinks and the new
    // backend work with the same owner.
    if (options.driverOwner.empty()) options.driverOwner = pulse::makeDriverOwner();
    if (options.releaseStaleDrivers) {
        // A run that was killed left its loopback sink, maybe as the default output.
        const std::string ours = options.driverOwner;
        // Both tests must hold before a sink is released: its owner is not this backend's, and
        // that owner is found to be gone. A sink whose owner is still there stays.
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
    // A failed start is accepted while the server state is waiting for a server. The caller then
    // gets a backend that is not connected yet, which isConnected() tells; null means neither
    // held.
    if (!backend->impl_->server.start() && !backend->impl_->server.isWaitingForServer())
        return nullptr;  // the destructor stops the mainloop
    return backend;
}

PulseAudioBackend::~PulseAudioBackend() {
    auto& impl = *impl_;
    std::vector<std::unique_ptr<pulse::IOStream>> streams;
    {
        std::lock_guard lock(impl.server.mutex);
        // Streams are moved out under the mutex and released after it is dropped, as in stopIO().
        for (auto& [id, p] : impl.procs)
            if (p.io) streams.push_back(std::move(p.io));
        impl.procs.clear();
        impl.server.store.removeAllListeners();
    }
    for (auto& s : streams) s->release();
    // The timer holds a raw pointer to Impl, so it has to be freed before Impl goes.
    impl.server.stop([&](pa_mainloop_api* api) {
        if (impl.underflowTimer) {
            api->time_free(impl.underflowTimer);
            impl.underflowTimer = nullptr;
        }
    });
}

std::string PulseAudioBackend::serverDescription() const {
    std::lock_guard lock(impl_->server.mutex);
    // Empty until the server state is initialized, even if a description is already stored.
    return impl_->server.initialized ? impl_->server.serverDescription : std::string();
}

std::string PulseAudioBackend::driverOwner() const { return impl_->server.options.driverOwner; }

std::uint64_t PulseAudioBackend::connectionAttempts() const {
    // A lone counter read without the mutex; relaxed order is enough as no other data is read on
    // the strength of it.
    return impl_->server.attempts.load(std::memory_order_relaxed);
}

bool PulseAudioBackend::isConnected() const {
    std::lock_guard lock(impl_->server.mutex);
    return impl_->server.initialized;
}

// ---------------------------------------------------------------------- properties

bool PulseAudioBackend::hasProperty(AudioObjectID object, const PropertyAddress& address) const {
    std::lock_guard lock(impl_->server.mutex);
    return impl_->server.store.has(object, address);
}

bool PulseAudioBackend::isPropertySettable(AudioObjectID object, const PropertyAddress& address) const {
    std::lock_guard lock(impl_->server.mutex);
    return impl_->server.store.settable(object, address);
}

OSStatus PulseAudioBackend::getProperty(AudioObjectID object, const PropertyAddress& address,
                                        PropertyValue& out) const {
    std::lock_guard lock(impl_->server.mutex);
    return impl_->server.store.get(object, address, out);
}

OSStatus PulseAudioBackend::setProperty(AudioObjectID object, const PropertyAddress& address,
                                        const PropertyValue& value) {
    auto& server = impl_->server;
    // A unique_lock because the setters below take the lock object itself, and are entered with it
    // held.
    std::unique_lock lock(server.mutex);
    PropertyAddress stored;
    if (auto checked = server.store.checkWrite(object, address, value, stored); checked != status::noError)
        return checked;
    // Any write accepted on the system object is taken as a choice of default output. checkWrite()
    // has matched the value's type with the stored one, so std::get relies on the settable
    // properties there holding a UInt32.
    if (object == kAudioObjectSystemObject) return server.setDefaultOutput(lock, std::get<std::uint32_t>(value));
    return server.setDeviceProperty(lock, object, address, stored, value);
}

AudioObjectID PulseAudioBackend::translateUIDToDevice(const std::string& uid) const {
    std::lock_guard lock(impl_->server.mutex);
    return impl_->server.deviceForUID(uid);
}

PropertyListenerID PulseAudioBackend::addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                                          foundation::DispatchQueue* queue,
                                                          PropertyListener listener) {
    return impl_->server.store.addListener(object, address, queue, std::move(listener));
}

void PulseAudioBackend::removePropertyListener(PropertyListenerID id) { impl_->server.store.removeListener(id); }

// ---------------------------------------------------------------------- IO procs

OSStatus PulseAudioBackend::createIOProc(AudioObjectID device, IODirection direction, RenderCallback callback,
                                         void* context, IOProcID& outID) {
    auto& impl = *impl_;
    std::lock_guard lock(impl.server.mutex);
    auto it = impl.server.devices.find(device);
    if (it == impl.server.devices.end() || it->second.destroyed) return status::badDevice;
    if (!callback) return status::illegalOperation;
    // Capture reads the monitor of the device's sink and is offered for driver devices only.
    if (direction == IODirection::capture && !it->second.driver) return status::unsupportedOperation;
    // One proc per device and direction: a second playback proc on the same device is refused even
    // if the first was never started.
    for (auto& [pid, p] : impl.procs)
        if (p.device == device && p.direction == direction) return status::illegalOperation;
    // The caller's id is written only once every check has passed; on an error it keeps its old
    // value.
    outID = impl.nextProc++;
    auto& proc = impl.procs[outID];
    proc.device = device;
    proc.direction = direction;
    proc.callback = callback;
    proc.context = context;
    return status::noError;
}

OSStatus PulseAudioBackend::destroyIOProc(IOProcID id) {
    // Called before the lock below because stopIO() takes the same mutex. It answers
    // illegalOperation for an unknown id only; a proc that was never started stops with noError
    // and is erased.
    auto status = stopIO(id);
    if (status == status::illegalOperation) return status;
    std::lock_guard lock(impl_->server.mutex);
    impl_->procs.erase(id);
    return status::noError;
}

// Works in three steps: copy what the stream needs under the mutex, start the stream without it,
// then retake it to install the stream. Until the last step the new stream belongs to this call
// alone, so a failed start leaves the proc as it was.
OSStatus PulseAudioBackend::startIO(IOProcID id) {
    auto& impl = *impl_;
    auto& server = impl.server;
    std::string target;
    std::uint32_t frames = 512;
    auto io = std::make_unique<pulse::IOStream>();
    AudioObjectID device = 0;
    {
        std::lock_guard lock(server.mutex);
        auto it = impl.procs.find(id);
        if (it == impl.procs.end()) return status::illegalOperation;
        // Starting a running proc changes nothing. A failed stream does not count as running: it
        // is replaced below and released at the end.
        if (it->second.io && !it->second.io->failed.load()) return status::noError;
        device = it->second.device;
        if (!server.listed(device)) return status::badDevice;
        auto& d = server.devices[device];
        // PulseAudio names the source that carries a sink's output after the sink: for a sink
        // "out" it is "out.monitor".
        target = it->second.direction == IODirection::capture ? d.sinkName + ".monitor" : d.sinkName;
        frames = d.bufferFrames;
        io->direction = it->second.direction;
        io->callback = it->second.callback;
        io->context = it->second.context;
        // Driver devices run at the server state's driver rate, others at the rate of their sink.
        io->rate = d.driver ? static_cast<std::uint32_t>(server.driverRate) : d.sinkRate;
    }
    // May wait for the server, hence no mutex: property calls and other procs carry on meanwhile.
    if (!io->start(impl.sharedLoop(), server.options.server, server.options.clientName, target, frames,
                   server.options.connectTimeout)) {
        VLOG_ERROR("Starting IO on " + target + " failed");
        return status::badDevice;
    }
    impl.notePriority(target, io->priority);
    std::unique_ptr<pulse::IOStream> old;
    Impl::Changes changes;
    {
        std::lock_guard lock(server.mutex);
        auto it = impl.procs.find(id);
        // The proc can have been destroyed while the mutex was free. The new stream then has no
        // owner and goes the way of an old one, released below.
        if (it == impl.procs.end()) {
            old = std::move(io);  // destroyed meanwhile
        } else {
            // Holds nothing on a first start, otherwise the failed stream or one that a concurrent
            // start installed meanwhile: the last to get here wins.
            old = std::move(it->second.io);
            it->second.io = std::move(io);
            // Needs the new stream in place, since setRunning() derives the state from the procs.
            // Flushing under the mutex is fine because it only queues the listener calls.
            impl.setRunning(device, changes);
            server.flush(changes);
        }
    }
    if (old) old->release();
    if (server.mainloop) {
        // Timers may be touched from outside the mainloop thread only under this lock. It is taken
        // after the server mutex is dropped: the underflow check runs with the mainloop lock held
        // and then takes that mutex, so nesting them the other way round here could deadlock.
        pa_threaded_mainloop_lock(server.mainloop);
        impl.armUnderflowCheck();
        pa_threaded_mainloop_unlock(server.mainloop);
    }
    return status::noError;
}

OSStatus PulseAudioBackend::stopIO(IOProcID id) {
    auto& impl = *impl_;
    std::unique_ptr<pulse::IOStream> io;
    AudioObjectID device = 0;
    {
        std::lock_guard lock(impl.server.mutex);
        auto it = impl.procs.find(id);
        if (it == impl.procs.end()) return status::illegalOperation;
        // Taking the stream out makes isIORunning() false at once, and a second stop finds null
        // and returns noError. The proc itself stays and can be started again.
        io = std::move(it->second.io);
        device = it->second.device;
    }
    if (!io) return status::noError;
    io->release();
    Impl::Changes changes;
    std::lock_guard lock(impl.server.mutex);
    // Comes after the release, so listeners hear that the device stopped only once the stream has
    // been let go. If the other direction still runs, the value stays 1 and nothing is reported.
    impl.setRunning(device, changes);
    impl.server.flush(changes);
    return status::noError;
}

bool PulseAudioBackend::isIORunning(IOProcID id) const {
    std::lock_guard lock(impl_->server.mutex);
    auto it = impl_->procs.find(id);
    // Unknown, stopped and failed procs all read as not running; ioStats() tells a failed one
    // apart by its `failed` field.
    return it != impl_->procs.end() && it->second.io && !it->second.io->failed.load();
}

PulseAudioBackend::IOStats PulseAudioBackend::ioStats(IOProcID id) const {
    std::lock_guard lock(impl_->server.mutex);
    IOStats stats;
    auto it = impl_->procs.find(id);
    // An unknown or stopped proc gives default stats, not an error.
    if (it == impl_->procs.end() || !it->second.io) return stats;
    auto& io = *it->second.io;
    // The mutex keeps the stream from being taken out during the reads, but each counter is loaded
    // on its own, so the figures may be from slightly different moments. They belong to the
    // stream: a restart begins with a new set.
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
