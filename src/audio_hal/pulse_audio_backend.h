#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio_hal/audio_backend.h"
#include "audio_hal/io_thread_priority.h"

namespace hal {

// The sound server through libpulse (PulseAudio, or PipeWire's pulse server). Sinks are
// the output devices; the loopback driver is a null sink named "LoopbackDevice" whose
// monitor is its input. Properties are read from a cache kept up to date by the
// server's subscription events; writes go to the server and wait for its answer.
// Every IO proc runs its own stream (float32 stereo, pinned to its device) on its own
// IO thread.
class PulseAudioBackend : public AudioBackend, public std::enable_shared_from_this<PulseAudioBackend> {
public:
    struct Options {
        std::string server;  // empty: the default server (PULSE_SERVER, the user's socket)
        std::string clientName = "Aurvane Velliq";
        // What the desktop's sound settings and volume menu call the loopback output
        // while it is the default (its sink name stays the driver's UID).
        std::string driverDescription = "Aurvane Velliq";
        double connectTimeout = 2.0;     // seconds to wait for the server to answer
        double reconnectInterval = 0.5;  // seconds before the first attempt after the server went away
        double reconnectMaxInterval = 8.0;  // the wait doubles per failed attempt up to this
        double operationTimeout = 2.0;   // seconds a write waits for the server's answer
        // No server at creation (autostart won the race with it at login): create() still
        // returns the backend, with no devices, and it keeps connecting, waiting at most
        // serverWaitMaxInterval between attempts until the server first answers.
        bool waitForServer = false;
        double serverWaitMaxInterval = 2.0;
        // Frames per IO chunk the streams ask for. The server keeps its own buffers on
        // both sides, so small chunks (2.7 ms at 48 kHz) keep what the app adds to its
        // loopback within a few ms; a playback stream that runs dry gets more room.
        std::uint32_t bufferFrameSize = 128;
        double underflowCheckInterval = 1.0;  // seconds between looks at the playback streams
        // Seconds a grown playback buffer runs without going dry before it gives a chunk
        // back (doubling after each size that did not hold).
        double playbackShrinkQuiet = 10.0;
        // Marks the loopback sink this backend loads (see pulse_driver_release.h); empty:
        // a fresh one for this process.
        std::string driverOwner;
        // Loopback sinks that runs now gone left behind are unloaded on creation; when
        // one of them is the default output, this sink (when present) takes its place.
        bool releaseStaleDrivers = true;
        std::string fallbackSink;
        // How the IO threads ask to be scheduled: real-time, as the server's own.
        IOThreadPriorityRequest ioThreadPriority;
    };

    // None when no server answers within the timeout (unless waitForServer).
    static std::shared_ptr<PulseAudioBackend> create(Options options);
    static std::shared_ptr<PulseAudioBackend> create() { return create(Options{}); }
    ~PulseAudioBackend() override;

    std::string backendName() const override { return "pulse"; }
    bool hasProperty(AudioObjectID object, const PropertyAddress& address) const override;
    bool isPropertySettable(AudioObjectID object, const PropertyAddress& address) const override;
    OSStatus getProperty(AudioObjectID object, const PropertyAddress& address, PropertyValue& out) const override;
    OSStatus setProperty(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value) override;
    AudioObjectID translateUIDToDevice(const std::string& uid) const override;
    PropertyListenerID addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                           foundation::DispatchQueue* queue, PropertyListener listener) override;
    void removePropertyListener(PropertyListenerID id) override;
    OSStatus createIOProc(AudioObjectID device, IODirection direction, RenderCallback callback, void* context,
                          IOProcID& outID) override;
    OSStatus destroyIOProc(IOProcID id) override;
    OSStatus startIO(IOProcID id) override;
    OSStatus stopIO(IOProcID id) override;
    bool isIORunning(IOProcID id) const override;

    // "<server name> <version>" of the connected server; empty while disconnected.
    std::string serverDescription() const;
    bool isConnected() const;
    // The owner value the loopback sink carries.
    std::string driverOwner() const;
    // Connections opened to the server so far (the first one included).
    std::uint64_t connectionAttempts() const;

    // Counters of one IO proc, for tests and diagnostics.
    struct IOStats {
        std::uint64_t chunks = 0;         // callback slices delivered
        std::uint64_t frames = 0;
        std::uint64_t maxChunkFrames = 0;
        std::uint64_t holes = 0;          // capture gaps the server reported
        std::uint64_t underflows = 0;
        std::uint64_t playbackBufferFrames = 0;   // the playback buffer asked for (tlength)
        std::uint64_t playbackGrantedFrames = 0;  // what the server made of it
        bool failed = false;              // the server ended the stream (device gone)
        IOThreadPriority::Level threadPriority = IOThreadPriority::Level::normal;
    };
    IOStats ioStats(IOProcID id) const;

    struct Impl;

private:
    explicit PulseAudioBackend(Options options);
    std::shared_ptr<Impl> impl_;
};

}  // namespace hal
