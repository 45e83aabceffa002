#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio_hal/property_store.h"
#include "audio_hal/pulse_audio_backend.h"

namespace hal::pulse {

struct OpWait;

// The sound server as the backend sees it: one connection on its own mainloop thread
// ("sound-server"), the subscription that keeps a cache of the sinks, the devices and
// properties made from that cache, and the writes that go to the server and wait for its
// answer. After the server went away it reconnects, one attempt at a time with backoff.
//
// `mutex` guards the cache, the store and everything the backend keeps beside them;
// the mainloop lock guards the connection. Never the other way round: the mainloop
// thread takes `mutex` inside its callbacks.
class ServerState {
public:
    using Changes = PropertyStore::Changes;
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

    explicit ServerState(PulseAudioBackend::Options options);
    ~ServerState();
    ServerState(const ServerState&) = delete;
    ServerState& operator=(const ServerState&) = delete;

    // Connects and waits (at most the connect timeout) for the first snapshot of sinks;
    // false, said in the log, when no server answers. With waitForServer it then keeps
    // trying in the background (isWaitingForServer()).
    bool start();
    bool isWaitingForServer() const;
    // Ends the connection and the mainloop thread. `underLock` runs first under the
    // mainloop lock, for the backend's own timers on it.
    void stop(const std::function<void(pa_mainloop_api*)>& underLock = {});

    // ---- the model (`mutex` held)

    bool listed(AudioObjectID id) const;
    // The device a UID names: the driver (even hidden), or a listed sink.
    AudioObjectID deviceForUID(const std::string& uid) const;
    void flush(Changes& changes) { store.flush(changes); }

    // ---- writes (control threads). `lock` holds `mutex` on entry; it is let go while the
    // server answers, and may come back let go.

    OSStatus setDefaultOutput(std::unique_lock<std::mutex>& lock, AudioObjectID device);
    // A device's own properties; `stored` is the address checkWrite gave.
    OSStatus setDeviceProperty(std::unique_lock<std::mutex>& lock, AudioObjectID device,
                               const PropertyAddress& address, const PropertyAddress& stored,
                               const PropertyValue& value);

    const PulseAudioBackend::Options options;
    pa_threaded_mainloop* mainloop = nullptr;
    bool shuttingDown = false;  // mainloop thread, or under its lock
    std::atomic<std::uint64_t> attempts{0};

    mutable std::mutex mutex;
    bool initialized = false;  // the current connection's first snapshot is in
    std::string serverDescription;
    // One call per object and batch with each address once; devices hear a batch before
    // the system object does.
    PropertyStore store{{.dropRepeatedAddresses = true, .systemObjectLast = true}};
    std::map<AudioObjectID, Device> devices;
    double driverRate = 48000;
    // Called with `mutex` held when a device goes: the backend ends its IO.
    std::function<void(AudioObjectID)> deviceGone;

private:
    // model
    void setProp(AudioObjectID obj, PropertyAddress a, PropertyValue v, bool settable, Changes* changes) {
        store.set(obj, a, std::move(v), settable, changes);
    }
    void initSystem();
    void refreshList(Changes& changes);
    AudioObjectID newDevice(bool driver);
    void makeDriverPlaceholder(AudioObjectID id, Changes* changes);
    bool monitorCarriesVolume() const;
    void ensureDriverObject(Changes* changes);
    void updateSink(const pa_sink_info& info, Changes& changes);
    void markGone(AudioObjectID id, Changes& changes, bool serverGone = false);
    void removeSink(std::uint32_t index, Changes& changes);

    // server events (mainloop thread)
    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user);
    static void onServerInfo(pa_context*, const pa_server_info* info, void* user);
    static void onEvent(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* user);
    static void onSnapshotSink(pa_context*, const pa_sink_info* info, int eol, void* user);
    static void onReady(ServerState* self, pa_context* c);
    static void onDriverProbe(pa_context* c, const pa_sink_info* info, int eol, void* user);
    static void requestSnapshot(ServerState* self, pa_context* c);
    static void onContextState(pa_context* c, void* user);
    void onDisconnected(pa_context* c);
    static void onRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* user);
    void scheduleReconnect();
    bool connect();
    std::string driverArguments() const;

    // writes
    bool await(const std::shared_ptr<OpWait>& wait);
    static void onSuccess(pa_context*, int success, void* user);
    static void onIndex(pa_context*, std::uint32_t index, void* user);
    static void onOneSink(pa_context*, const pa_sink_info* info, int eol, void* user);
    template <class Issue>
    bool request(Issue issue);
    bool setDefaultSink(const std::string& name);
    bool setSinkVolume(std::uint32_t index, const pa_cvolume& volume);
    bool setSinkMute(std::uint32_t index, bool muted);
    std::optional<std::uint32_t> loadDriver();
    bool unloadModule(std::uint32_t index);
    bool refreshSink(const std::string& name);

    // connection (mainloop thread, or under its lock)
    pa_context* context_ = nullptr;
    pa_time_event* retryTimer_ = nullptr;
    double retryDelay_ = 0;          // the last wait, 0 after a good connection
    bool driverProbeFound_ = false;  // the probe of a new connection saw the driver

    // under `mutex`
    std::condition_variable stateChanged_;
    bool everConnected_ = false;
    bool connectFailed_ = false;
    bool waiting_ = false;  // no server yet, attempts go on in the background
    std::vector<AudioObjectID> order_;  // creation order of devices
    std::map<std::uint32_t, AudioObjectID> bySinkIndex_;
    AudioObjectID driverID_ = 0;
    bool driverShown_ = false;    // kept across server restarts: the driver loads again
    bool hideRequested_ = false;  // our own unload: the driver goes hidden, not dead
    std::int32_t clientLatency_ = 0;
    std::string defaultSinkName_;
    AudioObjectID nextObject_ = 100;
    Changes initChanges_;  // collected while a connection takes its first snapshot
};

}  // namespace hal::pulse
