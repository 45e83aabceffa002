#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/core_audio_device.h"
#include "app/audio/device_listener.h"

namespace app {

// Main-thread flags of the audio controller that silence the observers while the
// engine changes its own setup or writes a volume itself.
struct AudioEngineFlags {
    bool ignoreEvents = false;
    bool ignoreVolumeEvents = false;
    bool ignoreNextVolumeEvent = false;
    bool ignoreNextDriverMuteEvent = false;
};

// What the device observers need of the audio controller. All calls on the main thread.
class AudioEngineObserversDelegate {
public:
    virtual ~AudioEngineObserversDelegate() = default;

    virtual AudioEngineFlags& flags() = 0;
    virtual bool isAudioEngineRunning() const = 0;
    virtual std::optional<CoreAudioDevice> selectedDevice() const = 0;

    // device routing
    virtual void handleDefaultOutputChange() = 0;
    virtual void restartPassthrough(const CoreAudioDevice& device, bool showAlerts,
                                    std::function<void()> completion) = 0;
    virtual std::optional<CoreAudioDevice> getLastKnownDeviceFromStack() = 0;
    virtual void removeFromStack(const CoreAudioDevice& device) = 0;
    // Removes the first stack entry whose UID equals `uid` (two unreadable UIDs are
    // equal); false when there is none.
    virtual bool removeFirstStackEntry(const std::optional<std::string>& uid) = 0;
    virtual void handleSwitch(const CoreAudioDevice& device) = 0;
    virtual void hideSwitchPromptIfNeeded() = 0;

    // subjects and callbacks
    virtual void publishDevices(const std::vector<CoreAudioDevice>& devices) = 0;  // devicesUpdatedSubject
    virtual void publishSelectedDevice(const std::optional<CoreAudioDevice>& device) = 0;  // selectedDeviceUpdatedSubject
    virtual void deviceStateChanged() {}  // deviceStateChangedCallback
    virtual void driverStateChanged() {}  // driverStateChangedCallback
    virtual void resetCycleStatistics() {}

    // the playback side's volume state
    virtual bool hasOutputAudio() const = 0;
    virtual double volumeGain() const = 0;
    virtual void setVolumeGain(double gain) = 0;
    virtual void setVolumeMuted(bool muted) = 0;
};

// The system, hardware and driver observers of the audio controller. The delegate is
// held weakly: once it is gone the handlers do nothing.
class AudioEngineObservers : public std::enable_shared_from_this<AudioEngineObservers> {
public:
    static std::shared_ptr<AudioEngineObservers> create(std::weak_ptr<AudioEngineObserversDelegate> delegate,
                                                        DeviceListener& listener);

    void setupSystemAudioObservers();
    void setupHardwareObservers(const CoreAudioDevice& device);
    void setupDriverObservers();
    void stopDriverObservers();
    void stopHardwareDeviceObservers();

    bool isAudioSystemRestarting() const { return isAudioSystemRestarting_; }
    const std::vector<DeviceListener::Subscription>& driverObservers() const { return driverObservers_; }
    const std::vector<DeviceListener::Subscription>& hardwareDeviceObservers() const { return hardwareDeviceObservers_; }

private:
    AudioEngineObservers(std::weak_ptr<AudioEngineObserversDelegate> delegate, DeviceListener& listener)
        : delegate_(std::move(delegate)), listener_(listener) {}

    void handleDeviceListChange(const foundation::Notification& notification);
    void handleNominalSampleRateChange(const CoreAudioDevice& device);
    void handleVolumeChange(const CoreAudioDevice& device);
    void handleJackConnectionChange(const CoreAudioDevice& device, const CoreAudioDevice& observedDevice);
    void handleIsAliveChange(const CoreAudioDevice& device);
    void handleDriverVolumeChange(const CoreAudioDevice& device, const CoreAudioDevice& driver);
    void handleDriverMuteChange(const CoreAudioDevice& device, const CoreAudioDevice& driver);
    void handleDriverNominalSampleRateChange(const CoreAudioDevice& device, const CoreAudioDevice& driver);

    std::weak_ptr<AudioEngineObserversDelegate> delegate_;
    DeviceListener& listener_;
    std::vector<DeviceListener::Subscription> driverObservers_;
    std::vector<DeviceListener::Subscription> hardwareDeviceObservers_;
    bool isAudioSystemRestarting_ = false;
};

// Four decimal places, half away from zero.
double roundToFourPlaces(double value);

}  // namespace app
