#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio_hal/audio_backend.h"

namespace hal {

enum class SimClockMode {
    virtualClock,  // IO cycles run on main run-loop timers (VirtualClock drives them) or pump()
    realTime,      // one real-time IO thread per running device
};

// How a device exposes mute in the output scope.
enum class SimMuteControl { mainChannel, stereoPair, perChannel, none };

struct SimDeviceConfig {
    std::string uid;
    std::string name;
    std::optional<std::uint32_t> transport = transport::usb;  // none: 'tran' unreadable
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 2;
    double nominalRate = 48000;
    double clockRatio = 1.0;  // actual rate = nominal x ratio: each device has its own clock
    // The clock runs this fraction faster than the actual rate it reports (drift the
    // client has to find from the time stamps).
    double hiddenDrift = 0.0;
    std::vector<double> availableRates{44100, 48000, 96000};
    std::uint32_t bufferFrameSize = 512;
    ValueRange bufferFrameSizeRange{32, 4096};
    std::uint32_t safetyOffsetInput = 0;
    std::uint32_t safetyOffsetOutput = 0;
    std::uint32_t deviceLatencyInput = 0;
    std::uint32_t deviceLatencyOutput = 0;
    std::uint32_t streamLatency = 0;
    bool hasVolume = true;
    float volume = 0.5f;
    SimMuteControl muteControl = SimMuteControl::mainChannel;
    bool muted = false;
    bool hasJack = false;
    bool jackConnected = false;
    std::string nameWithJack;  // the name while the jack is in (built-in headphones)
    bool loopbackDriver = false;  // 'shwn'/'cltc', hidden until shown, output loops to input
    bool volumeScalesCapture = false;  // the driver reports 'vcap' as a sound server's monitor would
    bool canBeDefault = true;
    std::vector<std::string> aggregateOf;  // UIDs of the member devices
    std::string clockSource = "Internal Clock";

    // The product's standard set.
    static SimDeviceConfig loopbackDevice();      // "LoopbackDevice", virtual, 2 in / 2 out
    static SimDeviceConfig builtInSpeakers();     // built-in with a headphone jack
    static SimDeviceConfig builtInMicrophone();   // built-in, input only
    static SimDeviceConfig usbDevice();           // USB, 48000.3 Hz clock, stereo-pair mute
    static SimDeviceConfig bluetoothDevice();     // Bluetooth, per-channel mute
};

struct SimIOStats {
    std::uint64_t cycles = 0;
    std::uint64_t framesPlayed = 0;
    std::uint64_t framesCaptured = 0;
    float lastOutputPeak = 0;
    double sampleTime = 0;
};

// The embedded audio server: virtual devices, the loopback driver and scripted events.
// Property access is thread-safe; IO callbacks run on the device's IO thread (realTime)
// or on the main thread (virtualClock). Listener calls go to their queue (main by default).
class SimAudioBackend : public AudioBackend, public std::enable_shared_from_this<SimAudioBackend> {
public:
    struct Options {
        SimClockMode clock = SimClockMode::virtualClock;
        std::vector<SimDeviceConfig> devices = standardDevices();
        std::string defaultOutputUID = "BuiltInSpeakerDevice";
        std::string defaultInputUID = "BuiltInMicrophoneDevice";
        bool driverInstalled = true;  // false: no loopback device until installDriver()
        double driverPublishDelay = 0.25;  // 'shwn' true -> listed after this long
        // What the system plays into its default output (a sine; 0 amplitude is silence).
        double systemToneFrequency = 440;
        double systemToneAmplitude = 0;
        static std::vector<SimDeviceConfig> standardDevices();
    };

    static std::shared_ptr<SimAudioBackend> create(Options options);
    static std::shared_ptr<SimAudioBackend> create() { return create(Options{}); }
    ~SimAudioBackend() override;

    // AudioBackend
    std::string backendName() const override { return "sim"; }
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

    // Scripted events, as the user or another program would cause them.
    AudioObjectID plugDevice(const SimDeviceConfig& spec);  // listed at once
    bool unplugDevice(const std::string& uid);            // not alive, then unlisted
    bool setDefaultOutput(const std::string& uid);        // another program picks the output
    bool changeNominalRate(const std::string& uid, double rate);
    bool setJackConnected(const std::string& uid, bool connected);
    bool setVolume(const std::string& uid, float volume);  // the user turns the knob
    bool setMuted(const std::string& uid, bool muted);
    // The server goes away (every device destroyed, unreadable) and comes back after
    // `downtime` seconds with new object ids.
    void restartSoundServer(double downtime = 1.0);
    // The driver plug-in loads now (its device hidden until 'shwn').
    void installDriver();
    // Runs `event` after `seconds` on the main run loop's clock.
    void schedule(double seconds, std::function<void(SimAudioBackend&)> event);

    // IO driving and inspection.
    // Runs `cycles` IO cycles of the device now on the calling thread (virtualClock only).
    void pump(AudioObjectID device, int cycles = 1);
    // The device's next `cycles` captured blocks are held back and handed over together
    // with the one after, stamped at the first one's time, as a busy sound server does.
    bool holdCapture(const std::string& uid, std::uint32_t cycles);
    // An output-only device's playback is not asked for its next `cycles` blocks and its
    // time stamps stand still meanwhile, as a sound server's stream while the server plays
    // off what it has queued (its buffer just shrank).
    bool pausePlayback(const std::string& uid, std::uint32_t cycles);
    SimIOStats ioStats(AudioObjectID device) const;
    void setSystemTone(double frequency, double amplitude);
    SimClockMode clockMode() const { return options_.clock; }
    std::size_t listenerCount() const;

    struct Impl;

private:
    explicit SimAudioBackend(Options options);
    Options options_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace hal
