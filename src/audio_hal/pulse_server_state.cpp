/*
 * Mirrors a PulseAudio server's sinks as audio devices with properties, and carries property
 * writes back to the server. One context runs on a threaded mainloop: when ready it subscribes,
 * then asks for a snapshot whose end sets `initialized` and wakes start(). Later events pass
 * through updateSink() and removeSink(). The mainloop's lock covers the context and retry timer,
 * `mutex` the model; writers let go of `mutex` before waiting on the server, because the replies
 * take it. The loopback driver keeps a hidden placeholder while no sink stands behind it. A lost
 * connection destroys the devices and starts timed retries.
 */
#include "audio_hal/pulse_server_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "audio_hal/pulse_driver_release.h"
#include "audio_hal/pulse_io_stream.h"
#include "audio_hal/pulse_sink_kind.h"
#include "foundation/logging.h"
#include "foundation/text.h"

namespace hal::pulse {

namespace {

// Serves both as the device UID and as the sink name the module is loaded with; updateSink()
// recognises the driver by comparing against it.
const std::string kDriverUID = "LoopbackDevice";
const std::vector<double> kDriverRates{44100, 48000, 88200, 96000};

}  // namespace

// The meeting point between a control thread and one server reply. It is held by shared pointer on
// both sides, so a reply that comes after the waiter timed out still finds it alive.
struct OpWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int success = 0;
    std::uint32_t index = PA_INVALID_INDEX;
};

ServerState::ServerState(PulseAudioBackend::Options opts) : options(std::move(opts)) { initSystem(); }

ServerState::~ServerState() { stop(); }

// ------------------------------------------------------------------ the connection

bool ServerState::start() {
    mainloop = pa_threaded_mainloop_new();
    if (!mainloop) return false;
    pa_threaded_mainloop_set_name(mainloop, "sound-server");
    pa_threaded_mainloop_lock(mainloop);
    // The lock is held from before the mainloop thread starts until the unlock below, so no
    // callback can run between opening the connection and arranging the first retry.
    bool opened = connect();
    bool running = pa_threaded_mainloop_start(mainloop) >= 0;
    // An attempt that failed on the spot may leave no context whose state callback would arrange a
    // retry, so it is done here. scheduleReconnect() does nothing if a timer is already set.
    if (running && !opened && options.waitForServer) {
        {
            std::lock_guard lock(mutex);
            waiting_ = true;
        }
        scheduleReconnect();
    }
    pa_threaded_mainloop_unlock(mainloop);
    if (!running || (!opened && !options.waitForServer)) {
        VLOG_WARNING("Sound server not reachable: the connection could not be opened");
        return false;
    }
    std::unique_lock lock(mutex);
    // Three outcomes: the snapshot came in, the attempt failed, or neither happened within
    // connectTimeout. The last two share the branch below and differ in the logged reason.
    bool answered = stateChanged_.wait_for(lock, std::chrono::duration<double>(options.connectTimeout),
                                           [&] { return initialized || connectFailed_; });
    if (!answered || !initialized) {
        // In waiting mode start() still returns false, but the mainloop keeps running and
        // retrying; isWaitingForServer() tells this case from a final failure.
        if (options.waitForServer) waiting_ = !initialized;
        lock.unlock();
        std::string why = !opened        ? "the connection could not be opened"
                          : answered     ? "connection refused"
                                         : "no answer in time";
        if (options.waitForServer)
            VLOG_WARNING("Sound server not reachable yet (" + why + "): trying again in the background");
        else
            VLOG_WARNING("Sound server not reachable: " + why);
        return false;  // stop() ends the mainloop
    }
    return true;
}

bool ServerState::isWaitingForServer() const {
    std::lock_guard lock(mutex);
    return waiting_ && !initialized;
}

void ServerState::stop(const std::function<void(pa_mainloop_api*)>& underLock) {
    if (!mainloop) return;
    pa_threaded_mainloop_lock(mainloop);
    // Set under the lock, so neither onRetry() nor onDisconnected() arranges another attempt from
    // here on.
    shuttingDown = true;
    auto* api = pa_threaded_mainloop_get_api(mainloop);
    // Runs while the mainloop and its API are still valid and locked, which is the last chance to
    // free events that belong to this loop.
    if (underLock) underLock(api);
    if (retryTimer_) {
        api->time_free(retryTimer_);
        retryTimer_ = nullptr;
    }
    if (context_) {
        // Disconnecting reports a terminated state. With the callback still set, onDisconnected()
        // would release the context and the unref below would be one too many.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // The lock must be free before the stop, which waits for the mainloop thread; that thread may
    // need the lock to finish.
    pa_threaded_mainloop_unlock(mainloop);
    pa_threaded_mainloop_stop(mainloop);
    pa_threaded_mainloop_free(mainloop);
    mainloop = nullptr;
}

// ------------------------------------------------------------------ the model

AudioObjectID ServerState::deviceForUID(const std::string& uid) const {
    // Takes no lock, so the caller must hold `mutex`.
    if (!initialized) return kAudioObjectUnknown;
    // The driver is found even while hidden; the other devices have to be listed. The `destroyed`
    // check keeps a retired driver from being returned.
    if (uid == kDriverUID && driverID_ && !devices.at(driverID_).destroyed) return driverID_;
    for (auto id : order_)
        if (listed(id) && devices.at(id).sinkName == uid) return id;
    return kAudioObjectUnknown;
}

bool ServerState::listed(AudioObjectID id) const {
    auto it = devices.find(id);
    return it != devices.end() && it->second.present && !it->second.destroyed;
}

void ServerState::initSystem() {
    setProp(kAudioObjectSystemObject, {selector::objectClass}, objectClass::system, false, nullptr);
    setProp(kAudioObjectSystemObject, {selector::devices}, std::vector<std::uint32_t>{}, false, nullptr);
    setProp(kAudioObjectSystemObject, {selector::defaultOutputDevice}, 0u, true, nullptr);
    setProp(kAudioObjectSystemObject, {selector::defaultSystemOutputDevice}, 0u, true, nullptr);
}

// Rebuilds the device list in order of creation, as order_ is only appended to and listed() leaves
// out the gone ones. Call it after `present`, `sinkName` or defaultSinkName_ changed, since it
// reads all three.
void ServerState::refreshList(Changes& changes) {
    std::vector<std::uint32_t> ids;
    for (auto id : order_)
        if (listed(id)) ids.push_back(id);
    setProp(kAudioObjectSystemObject, {selector::devices}, ids, false, &changes);
    // Stays 0 when the server's default sink is not among the listed devices.
    std::uint32_t out = 0;
    for (auto id : ids)
        if (devices[id].sinkName == defaultSinkName_) out = id;
    setProp(kAudioObjectSystemObject, {selector::defaultOutputDevice}, out, true, &changes);
    setProp(kAudioObjectSystemObject, {selector::defaultSystemOutputDevice}, out, true, &changes);
}

// Numbers are handed out in sequence and not reused, so an old ID cannot come to mean another
// device. If the next is 10, a driver takes 10 with streams 11 and 12, and a plain sink after it
// takes 13 with stream 14. An inStream of 0 means no input side.
AudioObjectID ServerState::newDevice(bool driver) {
    AudioObjectID id = nextObject_++;
    Device d;
    d.driver = driver;
    d.bufferFrames = options.bufferFrameSize;
    d.inStream = driver ? nextObject_++ : 0;
    d.outStream = nextObject_++;
    devices[id] = d;
    order_.push_back(id);
    return id;
}

// The driver while no sink stands behind it: found by its UID, hidden, not listed.
void ServerState::makeDriverPlaceholder(AudioObjectID id, Changes* changes) {
    auto& d = devices[id];
    d.present = false;
    // Both indexes are made invalid, so a later hide request finds no module to unload.
    d.sinkIndex = PA_INVALID_INDEX;
    d.ownerModule = PA_INVALID_INDEX;
    setProp(id, {selector::objectClass}, objectClass::device, false, changes);
    setProp(id, {selector::name}, options.driverDescription, false, changes);
    setProp(id, {selector::deviceUID}, kDriverUID, false, changes);
    setProp(id, {selector::transportType}, transport::virtualDevice, false, changes);
    setProp(id, {selector::isAlive}, 1u, false, changes);
    setProp(id, {selector::isHidden}, 1u, false, changes);
    setProp(id, {selector::driverShown}, driverShown_, true, changes);
    setProp(id, {selector::driverClientLatency}, clientLatency_, true, changes);
    setProp(id, {selector::nominalSampleRate}, driverRate, true, changes);
    // The stream IDs stay in the Device; only the lists are emptied. When the sink appears,
    // updateSink() lists the same streams again.
    for (auto scp : {scope::input, scope::output, scope::global})
        setProp(id, {selector::streams, scp}, std::vector<std::uint32_t>{}, false, changes);
}

// PulseAudio hands a sink's monitor the sink's volume and mute already applied;
// PipeWire's pulse server leaves its monitor ports at unity unless configured.
bool ServerState::monitorCarriesVolume() const { return serverDescription.find("PipeWire") == std::string::npos; }

// Leaves a living driver object alone. After a retirement or a lost connection it creates a new
// one with a new ID, so the gone device does not come back to life.
void ServerState::ensureDriverObject(Changes* changes) {
    if (driverID_ && devices.count(driverID_) && !devices[driverID_].destroyed) return;
    driverID_ = newDevice(true);
    makeDriverPlaceholder(driverID_, changes);
}

// Diffs one sink's state into its device; changes land in `changes`.
void ServerState::updateSink(const pa_sink_info& info, Changes& changes) {
    std::string name = info.name ? info.name : "";
    bool isDriver = name == kDriverUID;
    AudioObjectID id = 0;
    bool added = false;
    // A sink is matched by the server's index first. A driver sink with an unknown index takes
    // over the placeholder, which keeps its ID from hidden to shown; any other unknown sink
    // becomes a new device.
    if (auto it = bySinkIndex_.find(info.index); it != bySinkIndex_.end()) {
        id = it->second;
    } else if (isDriver) {
        ensureDriverObject(&changes);
        id = driverID_;
        bySinkIndex_[info.index] = id;
        added = true;
        driverShown_ = true;  // a driver sink that exists is shown
    } else {
        id = newDevice(false);
        bySinkIndex_[info.index] = id;
        added = true;
    }
    auto& d = devices[id];
    Changes silent;
    // Only the property changes of a new device are swallowed. refreshList() at the end still gets
    // the real `changes`, so the list change itself is reported.
    Changes& notes = added ? silent : changes;  // a new device is announced by the list
    d.present = true;
    d.sinkIndex = info.index;
    d.sinkName = name;
    d.ownerModule = info.owner_module;
    d.volume = info.volume;
    d.channelMap = info.channel_map;
    d.sinkRate = info.sample_spec.rate;
    std::uint32_t channels = info.sample_spec.channels;
    // The driver reports the rate chosen by its clients, not the rate its sink runs at.
    double rate = isDriver ? driverRate : double(d.sinkRate);

    setProp(id, {selector::objectClass}, objectClass::device, false, &notes);
    setProp(id, {selector::name}, std::string(info.description ? info.description : name.c_str()), false, &notes);
    setProp(id, {selector::deviceUID}, name, false, &notes);
    const auto facts = SinkFacts::of(info);
    setProp(id, {selector::transportType}, transportOf(facts), false, &notes);
    setProp(id, {selector::hardwareBacked}, std::uint32_t{isHardwareSink(facts) ? 1u : 0u}, false, &notes);
    setProp(id, {selector::headphones}, std::uint32_t{isHeadphones(facts) ? 1u : 0u}, false, &notes);
    // A driver with streams 11 and 12 gives input {11}, output {12} and global {11, 12}. A plain
    // sink has an empty input list, and its global list equals its output list.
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

    // Maps the server's scale to 0..1: half of PA_VOLUME_NORM gives 0.5, and a volume amplified
    // beyond the norm is reported as 1.
    auto level = [](pa_volume_t v) {
        return std::clamp(static_cast<float>(double(v) / double(PA_VOLUME_NORM)), 0.f, 1.f);
    };
    setProp(id, {selector::virtualMainVolume, scope::output}, level(pa_cvolume_max(&info.volume)), true, &notes);
    // Channel elements count from 1, so the first channel is stored under element 1. The volume
    // write in setDeviceProperty() subtracts the 1 again.
    for (std::uint32_t c = 0; c < info.volume.channels; ++c)
        setProp(id, {selector::volumeScalar, scope::output, c + 1}, level(info.volume.values[c]), true, &notes);
    setProp(id, {selector::mute, scope::output, kElementMain}, std::uint32_t{info.mute ? 1u : 0u}, true, &notes);

    setProp(id, {selector::isAlive}, 1u, false, &notes);
    setProp(id, {selector::isHidden}, 0u, false, &notes);
    setProp(id, {selector::isRunningSomewhere}, std::uint32_t{info.state == PA_SINK_RUNNING ? 1u : 0u}, false,
            &notes);
    // Seeded once. Writing it on each update would reset a value stored since then whenever the
    // server reports the sink.
    if (!store.find(id, {selector::isRunning})) setProp(id, {selector::isRunning}, 0u, false, nullptr);
    setProp(id, {selector::canBeDefaultDevice, scope::output}, 1u, false, &notes);
    if (isDriver) setProp(id, {selector::canBeDefaultDevice, scope::input}, 1u, false, &notes);
    if (auto jack = jackConnected(facts)) {
        setProp(id, {selector::jackIsConnected, scope::output}, std::uint32_t{*jack ? 1u : 0u}, false, &notes);
    } else {
        // With no jack state to tell, the property is removed, so a reader can tell "unknown" from
        // "not plugged in".
        store.erase(id, {selector::jackIsConnected, scope::output});
    }
    // The server's latency moves all the time: read, never announced.
    auto latencyFrames = static_cast<std::uint32_t>(double(info.latency) * d.sinkRate / 1e6);
    // The server gives microseconds: 20000 at a sink rate of 48000 Hz becomes 960 frames.
    setProp(id, {selector::latency, scope::output}, latencyFrames, false, nullptr);
    setProp(id, {selector::latency, scope::input}, isDriver ? latencyFrames : 0u, false, nullptr);
    setProp(id, {selector::safetyOffset, scope::output}, 0u, false, nullptr);
    setProp(id, {selector::safetyOffset, scope::input}, 0u, false, nullptr);
    setProp(id, {selector::bufferFrameSize}, d.bufferFrames, true, &notes);
    // The same limits that setDeviceProperty() enforces; change both together.
    setProp(id, {selector::bufferFrameSizeRange}, std::vector<ValueRange>{{32, double(kMaxChunkFrames)}}, false,
            nullptr);
    setProp(id, {selector::nominalSampleRate}, rate, true, &notes);
    // The driver offers each of its four rates as a range of one value. A plain sink offers just
    // the rate it runs at, in line with setDeviceProperty() refusing any other.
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
        setProp(id, {selector::driverClientLatency}, clientLatency_, true, &notes);
        setProp(id, {selector::driverVolumeScalesCapture}, std::uint32_t{monitorCarriesVolume() ? 1u : 0u}, false,
                &notes);
    }
    refreshList(changes);
}

// The sink went while the server stays: the device retires (still tells what it was).
// When the server itself went, it and its streams are destroyed.
void ServerState::markGone(AudioObjectID id, Changes& changes, bool serverGone) {
    // The entry stays in `devices` and order_, and the two flags make listed() skip it, so IDs
    // held by clients can still be looked up.
    auto& d = devices[id];
    d.present = false;
    d.destroyed = true;
    if (serverGone) {
        store.destroy(id, changes);
        for (auto s : {d.inStream, d.outStream})
            if (s) store.destroy(s, changes);
    } else {
        store.retire(id, changes);
    }
    // Called with `mutex` held, so the hook must not take it.
    if (deviceGone) deviceGone(id);
}

void ServerState::removeSink(std::uint32_t index, Changes& changes) {
    auto it = bySinkIndex_.find(index);
    // Expected after our own hide: setDeviceProperty() may have removed the sink before the
    // server's event arrives, or the other way round. The second caller ends here.
    if (it == bySinkIndex_.end()) return;
    AudioObjectID id = it->second;
    bySinkIndex_.erase(it);
    auto& d = devices[id];
    if (d.driver && hideRequested_) {
        // Our own unload: the driver stays findable, hidden, until shown again.
        hideRequested_ = false;
        makeDriverPlaceholder(id, &changes);
    } else {
        markGone(id, changes);
        if (d.driver) {
            // The driver was unloaded by someone else. The flag has to fall before the new
            // placeholder is made, since the placeholder stores its value.
            driverShown_ = false;
            ensureDriverObject(&changes);
        }
    }
    refreshList(changes);
}

// ------------------------------------------------------------------ server events (mainloop thread)

void ServerState::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<ServerState*>(user);
    // The call that ends the list, or reports an error, carries no sink and is skipped.
    if (eol != 0 || !info) return;
    Changes changes;
    std::lock_guard lock(self->mutex);
    if (!self->initialized) return;  // the snapshot's own list covers it
    self->updateSink(*info, changes);
    self->flush(changes);
}

void ServerState::onServerInfo(pa_context*, const pa_server_info* info, void* user) {
    auto* self = static_cast<ServerState*>(user);
    if (!info) return;
    std::lock_guard lock(self->mutex);
    self->defaultSinkName_ = info->default_sink_name ? info->default_sink_name : "";
    self->serverDescription = std::string(info->server_name ? info->server_name : "") + " " +
                              (info->server_version ? info->server_version : "");
    // Before the snapshot is complete the two strings are just stored; its last step builds the
    // list from them.
    if (!self->initialized) return;
    Changes changes;
    self->refreshList(changes);
    self->flush(changes);
}

void ServerState::onEvent(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
    auto* self = static_cast<ServerState*>(user);
    auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        // A removed sink can no longer be queried, so it is handled by its index alone. New and
        // changed sinks are fetched in full, and onSinkInfo() does the rest.
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            Changes changes;
            std::lock_guard lock(self->mutex);
            if (!self->initialized) return;
            self->removeSink(index, changes);
            self->flush(changes);
        } else if (auto* op = pa_context_get_sink_info_by_index(c, index, &ServerState::onSinkInfo, self)) {
            pa_operation_unref(op);
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        if (auto* op = pa_context_get_server_info(c, &ServerState::onServerInfo, self)) pa_operation_unref(op);
    }
}

void ServerState::onSnapshotSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<ServerState*>(user);
    std::lock_guard lock(self->mutex);
    if (self->initialized) return;
    // Called once per sink and once more at the end. The changes gather in initChanges_ across
    // these calls, so clients are told once, about a complete list.
    if (info && eol == 0) {
        self->updateSink(*info, self->initChanges_);
        return;
    }
    // The whole list is in: publish the new connection's devices at once.
    self->ensureDriverObject(&self->initChanges_);
    self->refreshList(self->initChanges_);
    self->initialized = true;
    self->everConnected_ = true;
    self->waiting_ = false;
    // The next outage starts again from the shortest wait.
    self->retryDelay_ = 0;
    self->flush(self->initChanges_);
    self->stateChanged_.notify_all();
    VLOG_INFO("Sound server connected: " + self->serverDescription + ", " +
              std::to_string(self->bySinkIndex_.size()) + " sinks");
}

void ServerState::onReady(ServerState* self, pa_context* c) {
    // Only the current attempt counts; there is never more than one.
    if (c != self->context_) return;
    // Subscribing comes before the snapshot, so nothing falls between them: an earlier change is
    // already in the list, a later one arrives as an event.
    pa_context_set_subscribe_callback(c, &ServerState::onEvent, self);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
    if (auto* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);
    bool reload;
    {
        std::lock_guard lock(self->mutex);
        // driverShown_ outlives a lost connection, so it still says what was wanted. On the very
        // first connection there is nothing to restore.
        reload = self->driverShown_ && self->everConnected_;
    }
    if (!reload) {
        requestSnapshot(self, c);
        return;
    }
    // After a reconnect the driver comes back as it was, unless the server kept it
    // (only the connection was lost): a second load would add "LoopbackDevice.1".
    self->driverProbeFound_ = false;
    // If the question cannot even be sent, the snapshot is requested directly; otherwise nothing
    // would ever set `initialized` on this connection.
    if (auto* op = pa_context_get_sink_info_by_name(c, kDriverUID.c_str(), &ServerState::onDriverProbe, self))
        pa_operation_unref(op);
    else
        requestSnapshot(self, c);
}

void ServerState::onDriverProbe(pa_context* c, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<ServerState*>(user);
    if (c != self->context_) return;
    // A sink that exists arrives in a first call and the end mark in a second. For an unknown name
    // there is just the closing call, so driverProbeFound_ stays false and the module is loaded.
    if (eol == 0 && info) {
        self->driverProbeFound_ = true;
        return;
    }
    // Requests are answered in order, so the snapshot below already lists it.
    if (!self->driverProbeFound_)
        if (auto* op = pa_context_load_module(c, "module-null-sink", self->driverArguments().c_str(), nullptr,
                                              nullptr))
            pa_operation_unref(op);
    requestSnapshot(self, c);
}

void ServerState::requestSnapshot(ServerState* self, pa_context* c) {
    // The server info is asked for first because updateSink() needs the server's description and
    // refreshList() the default sink's name.
    if (auto* op = pa_context_get_server_info(c, &ServerState::onServerInfo, self)) pa_operation_unref(op);
    if (auto* op = pa_context_get_sink_info_list(c, &ServerState::onSnapshotSink, self)) pa_operation_unref(op);
}

void ServerState::onContextState(pa_context* c, void* user) {
    auto* self = static_cast<ServerState*>(user);
    auto st = pa_context_get_state(c);
    if (st == PA_CONTEXT_READY) {
        onReady(self, c);
    } else if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
        // This may release the context, so `c` must not be used after the call.
        self->onDisconnected(c);
    }
    pa_threaded_mainloop_signal(self->mainloop, 0);
}

// The server went away (or never answered): every device dies; try again later.
void ServerState::onDisconnected(pa_context* c) {
    if (c != context_) return;
    {
        Changes changes;
        std::lock_guard lock(mutex);
        bool wasUp = initialized;
        initialized = false;
        // Ends the wait in start() early. Once a connection has been up, a loss is a matter for
        // the retries and not for start().
        if (!everConnected_) connectFailed_ = true;
        if (wasUp) {
            VLOG_ERROR("Sound server connection lost: " + std::string(pa_strerror(pa_context_errno(c))));
            // Destroys the driver as well. With driverID_ at 0, the next ensureDriverObject()
            // creates a new object under a new ID.
            for (auto id : order_)
                if (!devices[id].destroyed) markGone(id, changes, true);
            bySinkIndex_.clear();
            driverID_ = 0;
            refreshList(changes);
            flush(changes);
        }
        stateChanged_.notify_all();
    }
    // Releasing the context waits until here because the log line above still reads its error.
    pa_context_set_state_callback(c, nullptr, nullptr);
    pa_context_set_subscribe_callback(c, nullptr, nullptr);
    pa_context_unref(c);
    context_ = nullptr;
    // A server that never answered is retried only in waiting mode. By this point `mutex` is free
    // and context_ is null, and scheduleReconnect() needs both: it takes the lock itself and
    // declines while a context exists.
    if (shuttingDown || (!everConnected_ && !options.waitForServer)) return;
    scheduleReconnect();
}

void ServerState::onRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* user) {
    auto* self = static_cast<ServerState*>(user);
    // A time event fires once but still has to be freed. retryTimer_ is cleared before connect(),
    // or scheduleReconnect() would think a retry is pending and the attempts would stop.
    api->time_free(e);
    self->retryTimer_ = nullptr;
    if (self->shuttingDown) return;
    if (!self->connect()) self->scheduleReconnect();
}

// One timer at most, so the disconnect and a failed retry never both schedule one;
// the wait doubles per failed attempt.
void ServerState::scheduleReconnect() {
    if (retryTimer_ || shuttingDown || context_) return;
    double previous = retryDelay_;
    bool seen;
    {
        std::lock_guard lock(mutex);
        seen = everConnected_;
    }
    // A server never seen yet is most likely starting right now (the login race).
    double longest = seen ? options.reconnectMaxInterval : std::min(options.reconnectMaxInterval,
                                                                    options.serverWaitMaxInterval);
    // With a first interval of 1 s and a longest wait of 10 s the waits are 1, 2, 4, 8, 10 and
    // then 10 again. The inner max keeps the limit from falling below the first interval.
    retryDelay_ = retryDelay_ == 0 ? options.reconnectInterval
                                 : std::min(retryDelay_ * 2, std::max(longest, options.reconnectInterval));
    // Said while the wait grows; a long outage then retries quietly at the longest wait.
    if (retryDelay_ != previous)
        VLOG_INFO("Sound server: next connection attempt in " + foundation::text::shortestDouble(retryDelay_) + " s");
    auto* api = pa_threaded_mainloop_get_api(mainloop);
    timeval tv{};
    // The timer takes an absolute wall-clock time, so the delay is added to now, in microseconds:
    // 1.5 s adds 1500000.
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, static_cast<pa_usec_t>(retryDelay_ * 1e6));
    retryTimer_ = api->time_new(api, &tv, &ServerState::onRetry, this);
}

// Mainloop thread (or under its lock). One attempt at a time: while a connection
// exists (connecting or up) no other is opened.
bool ServerState::connect() {
    // True means that an attempt exists, not that the server answered; the outcome arrives through
    // onContextState().
    if (context_) return true;
    auto* c = pa_context_new(pa_threaded_mainloop_get_api(mainloop), options.clientName.c_str());
    if (!c) return false;
    attempts.fetch_add(1, std::memory_order_relaxed);
    // Stored before connecting, because the state callback can run inside pa_context_connect() and
    // onDisconnected() ignores any context other than context_.
    context_ = c;
    pa_context_set_state_callback(c, &ServerState::onContextState, this);
    if (pa_context_connect(c, options.server.empty() ? nullptr : options.server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        // The state callback may already have released it (and scheduled the retry).
        if (context_ == c) {
            pa_context_set_state_callback(c, nullptr, nullptr);
            pa_context_unref(c);
            context_ = nullptr;
        }
        // Takes `mutex`, so connect() must not be called with it held.
        std::lock_guard lock(mutex);
        if (!everConnected_) connectFailed_ = true;
        stateChanged_.notify_all();
        return false;
    }
    return true;
}

std::string ServerState::driverArguments() const {
    // The description sits in double quotes inside the single-quoted property list, which keeps a
    // name with spaces in one piece. The sink's rate is fixed here and does not follow driverRate.
    return "sink_name=" + kDriverUID + " rate=48000 format=float32le channels=2 channel_map=front-left,front-right "
           "sink_properties='device.description=\"" + options.driverDescription + "\" " +
           pulse::kDriverOwnerProperty + "=" + options.driverOwner + "'";
}

// ------------------------------------------------------------------ writes (control threads)

bool ServerState::await(const std::shared_ptr<OpWait>& wait) {
    // On a timeout this returns false while the request may still take effect on the server.
    // `done` guards against spurious wakeups.
    std::unique_lock lock(wait->mutex);
    return wait->cv.wait_for(lock, std::chrono::duration<double>(options.operationTimeout),
                             [&] { return wait->done; });
}

void ServerState::onSuccess(pa_context*, int success, void* user) {
    // The userdata is a heap copy of the shared pointer made by the requester. This callback owns
    // it and deletes it after the notify; the OpWait lives on as long as the waiter holds its own
    // copy.
    auto* holder = static_cast<std::shared_ptr<OpWait>*>(user);
    {
        std::lock_guard lock((*holder)->mutex);
        (*holder)->success = success;
        (*holder)->done = true;
    }
    (*holder)->cv.notify_all();
    delete holder;
}

// An invalid index is how a failed module load is reported, so it is turned into a failure here.
void ServerState::onIndex(pa_context*, std::uint32_t index, void* user) {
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

void ServerState::onOneSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* holder = static_cast<std::pair<ServerState*, std::shared_ptr<OpWait>>*>(user);
    // A found sink comes in its own call, ahead of the closing one. Only the closing call wakes
    // the waiter and deletes the holder, so the cache is already updated when the waiter goes on.
    if (info && eol == 0) {
        Changes changes;
        std::lock_guard lock(holder->first->mutex);
        if (holder->first->initialized) {
            holder->first->updateSink(*info, changes);
            holder->first->flush(changes);
        }
        return;
    }
    {
        std::lock_guard lock(holder->second->mutex);
        // A negative eol is an error, such as no sink of that name.
        holder->second->success = eol > 0;
        holder->second->done = true;
    }
    holder->second->cv.notify_all();
    delete holder;
}

// `issue` gets the context and a heap holder to pass as userdata; it returns the operation.
template <class Issue>
bool ServerState::request(Issue issue) {
    // Waiting on the mainloop thread would block the thread that has to deliver the reply, so such
    // a call is refused. Callers must not hold `mutex` either, as onOneSink() takes it before the
    // wait ends.
    if (pa_threaded_mainloop_in_thread(mainloop)) return false;
    auto wait = std::make_shared<OpWait>();
    pa_threaded_mainloop_lock(mainloop);
    // Without a ready context `issue` is not called, so no holder is allocated that nobody would
    // free.
    pa_operation* op = context_ && pa_context_get_state(context_) == PA_CONTEXT_READY ? issue(context_, wait) : nullptr;
    if (op) pa_operation_unref(op);
    // The lock has to go before the wait, or the mainloop could not handle the reply.
    // Unreferencing the operation does not cancel it.
    pa_threaded_mainloop_unlock(mainloop);
    if (!op) return false;
    return await(wait) && wait->success > 0;
}

bool ServerState::setDefaultSink(const std::string& name) {
    return request([&](pa_context* c, const std::shared_ptr<OpWait>& w) {
        return pa_context_set_default_sink(c, name.c_str(), &ServerState::onSuccess, new std::shared_ptr<OpWait>(w));
    });
}
bool ServerState::setSinkVolume(std::uint32_t index, const pa_cvolume& volume) {
    return request([&](pa_context* c, const std::shared_ptr<OpWait>& w) {
        return pa_context_set_sink_volume_by_index(c, index, &volume, &ServerState::onSuccess,
                                                   new std::shared_ptr<OpWait>(w));
    });
}
bool ServerState::setSinkMute(std::uint32_t index, bool muted) {
    return request([&](pa_context* c, const std::shared_ptr<OpWait>& w) {
        return pa_context_set_sink_mute_by_index(c, index, muted ? 1 : 0, &ServerState::onSuccess,
                                                 new std::shared_ptr<OpWait>(w));
    });
}
std::optional<std::uint32_t> ServerState::loadDriver() {
    std::shared_ptr<OpWait> kept;
    bool ok = request([&](pa_context* c, const std::shared_ptr<OpWait>& w) {
        // Keeps a reference past request(), since the module index is read from the OpWait
        // afterwards.
        kept = w;
        return pa_context_load_module(c, "module-null-sink", driverArguments().c_str(), &ServerState::onIndex,
                                      new std::shared_ptr<OpWait>(w));
    });
    if (!ok) return std::nullopt;
    return kept->index;
}
bool ServerState::unloadModule(std::uint32_t index) {
    return request([&](pa_context* c, const std::shared_ptr<OpWait>& w) {
        return pa_context_unload_module(c, index, &ServerState::onSuccess, new std::shared_ptr<OpWait>(w));
    });
}
// Reads one sink into the cache now (the event that follows finds nothing new).
bool ServerState::refreshSink(const std::string& name) {
    return request([&](pa_context* c, const std::shared_ptr<OpWait>& w) {
        return pa_context_get_sink_info_by_name(c, name.c_str(), &ServerState::onOneSink,
                                                new std::pair<ServerState*, std::shared_ptr<OpWait>>(this, w));
    });
}

// ------------------------------------------------------------------ what the backend writes

OSStatus ServerState::setDefaultOutput(std::unique_lock<std::mutex>& lock, AudioObjectID id) {
    // Entered with the lock held. It comes back locked on success and on this refusal, but
    // unlocked when the server refused.
    if (!listed(id)) return status::illegalOperation;
    std::string name = devices[id].sinkName;
    lock.unlock();
    if (!setDefaultSink(name)) return status::illegalOperation;
    lock.lock();
    // The cache is updated right away, so a read straight after the write sees the new default
    // without waiting for the server's event.
    defaultSinkName_ = name;
    Changes changes;
    refreshList(changes);
    flush(changes);
    return status::noError;
}

// Entered with the lock held, but it may return with it released, because the cases that need the
// server let go before they wait. `value` must hold the type its selector reads; std::get throws
// on any other.
OSStatus ServerState::setDeviceProperty(std::unique_lock<std::mutex>& lock, AudioObjectID object,
                                        const PropertyAddress& address, const PropertyAddress& stored,
                                        const PropertyValue& value) {
    Changes changes;
    auto devIt = devices.find(object);
    if (devIt == devices.end()) return status::badObject;
    auto& d = devIt->second;  // alive: the store refuses writes to a gone device

    switch (address.selector) {
        case selector::driverShown: {
            bool shown = std::get<bool>(value);
            // Nothing to do only if both the wish and the real state match. A driver marked shown
            // whose sink is absent goes on and is loaded again.
            if (shown == driverShown_ && (shown == d.present)) return status::noError;
            if (shown) {
                driverShown_ = true;
                setProp(object, stored, true, true, &changes);
                flush(changes);
                bool present = d.present;
                lock.unlock();
                if (present) return status::noError;
                auto module = loadDriver();
                if (!module) {
                    VLOG_ERROR("Loading the loopback device failed");
                    lock.lock();
                    // Puts the flag back, so a reconnect does not try to restore a driver that
                    // never came up.
                    driverShown_ = false;
                    setProp(object, stored, false, true, &changes);
                    flush(changes);
                    return status::illegalOperation;
                }
                // Takes the new sink into the cache before returning, so the driver is normally
                // listed by the time the caller looks.
                refreshSink(kDriverUID);
                return status::noError;
            }
            driverShown_ = false;
            std::uint32_t module = d.ownerModule;
            bool present = d.present;
            // Set before the lock is dropped, because the removal event can arrive before
            // unloadModule() returns. It tells removeSink() to keep the device as a placeholder
            // instead of retiring it.
            if (present) hideRequested_ = true;
            setProp(object, stored, false, true, &changes);
            flush(changes);
            lock.unlock();
            if (!present || module == PA_INVALID_INDEX) return status::noError;
            if (!unloadModule(module)) {
                lock.lock();
                // Otherwise a later removal by someone else would be taken for our own unload.
                hideRequested_ = false;
                VLOG_ERROR("Unloading the loopback device failed");
                return status::illegalOperation;
            }
            // Hidden before we return; the server's removal event then finds nothing.
            lock.lock();
            // Still set means the event has not come yet, so the removal is done here. If the
            // event came first, removeSink() has already cleared it.
            if (hideRequested_) {
                std::uint32_t index = devices[object].sinkIndex;
                removeSink(index, changes);
                flush(changes);
            }
            return status::noError;
        }
        case selector::driverClientLatency: {
            clientLatency_ = std::get<std::int32_t>(value);
            setProp(object, stored, value, true, &changes);
            flush(changes);
            return status::noError;
        }
        case selector::bufferFrameSize: {
            auto frames = std::get<std::uint32_t>(value);
            if (frames < 32 || frames > kMaxChunkFrames) return status::illegalOperation;
            d.bufferFrames = frames;  // the next stream started asks for it
            setProp(object, stored, frames, true, &changes);
            flush(changes);
            return status::noError;
        }
        case selector::nominalSampleRate: {
            double rate = std::get<double>(value);
            if (d.driver) {
                // Compared exactly: 44100 is accepted, 44100.5 is not.
                if (std::find(kDriverRates.begin(), kDriverRates.end(), rate) == kDriverRates.end())
                    return status::illegalOperation;
                // The server converts between the null sink and our streams at this rate.
                driverRate = rate;
                setProp(object, stored, rate, true, &changes);
                // A placeholder lists no streams and has no actual rate to correct; updateSink()
                // sets both from driverRate when the sink appears.
                if (d.present) {
                    setProp(object, {selector::actualSampleRate}, rate, false, &changes);
                    for (auto s : {d.inStream, d.outStream})
                        setProp(s, {selector::physicalFormat}, StreamFormat{rate, kIOChannels}, false, nullptr);
                }
                flush(changes);
                return status::noError;
            }
            // Asking for the rate a plain sink already has succeeds without any work; any other
            // rate is refused.
            return rate == double(d.sinkRate) ? status::noError : status::illegalOperation;
        }
        case selector::virtualMainVolume:
        case selector::volumeScalar: {
            if (!d.present) return status::badDevice;
            // An infinity becomes 0 or 1 here. NaN passes through the clamp, since its comparisons
            // are false, and is caught by the next check.
            float v = std::clamp(std::get<float>(value), 0.f, 1.f);
            if (!std::isfinite(v)) return status::illegalOperation;
            pa_cvolume cv = d.volume;
            auto target = static_cast<pa_volume_t>(std::lround(double(v) * PA_VOLUME_NORM));
            if (address.selector == selector::virtualMainVolume) {
                // Scaling sets the loudest channel to the target and keeps the balance: 65536 and
                // 32768 with target 32768 become 32768 and 16384. When all channels are at zero
                // there is no ratio to keep, so they are all set alike.
                if (pa_cvolume_max(&cv) == PA_VOLUME_MUTED)
                    pa_cvolume_set(&cv, cv.channels, target);
                else
                    pa_cvolume_scale(&cv, target);
            } else {
                if (address.element < 1 || address.element > cv.channels) return status::unknownProperty;
                // The other channels keep their cached levels, as the server is sent the full set.
                cv.values[address.element - 1] = target;
            }
            // Index and name are copied before the unlock, since the mainloop thread may change
            // the device meanwhile.
            std::uint32_t index = d.sinkIndex;
            std::string name = d.sinkName;
            lock.unlock();
            if (!setSinkVolume(index, cv)) return status::illegalOperation;
            // Makes the new level readable on return. The result is ignored because the write
            // itself has succeeded.
            refreshSink(name);
            return status::noError;
        }
        case selector::mute: {
            if (!d.present) return status::badDevice;
            bool muted = std::get<std::uint32_t>(value) != 0;
            std::uint32_t index = d.sinkIndex;
            std::string name = d.sinkName;
            lock.unlock();
            if (!setSinkMute(index, muted)) return status::illegalOperation;
            // As for the volume, the cache follows what the server reports back and not the value
            // requested.
            refreshSink(name);
            return status::noError;
        }
        default: return status::unsupportedOperation;
    }
}

}  // namespace hal::pulse
