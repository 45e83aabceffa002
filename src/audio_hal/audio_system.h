#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio_hal/audio_backend.h"
#include "audio_hal/audio_device.h"
#include "audio_hal/audio_notifications.h"

namespace hal {

// The process's view of one backend: device lists, defaults, lookups and the change
// notifications on the default notification center (posted on the main thread).
class AudioSystem : public std::enable_shared_from_this<AudioSystem> {
public:
    // Starts following the backend's changes right away.
    static std::shared_ptr<AudioSystem> create(std::shared_ptr<AudioBackend> backend);
    ~AudioSystem();

    // The shared system. Without setShared, the embedded sim on real threads.
    static std::shared_ptr<AudioSystem> shared();
    static void setShared(std::shared_ptr<AudioSystem> system);

    const std::shared_ptr<AudioBackend>& backend() const { return backend_; }

    std::vector<AudioDevice> allDevices() const;  // in the system's order
    std::vector<AudioDevice> allOutputDevices() const;  // at least one output channel
    std::vector<AudioDevice> allInputDevices() const;  // at least one input stream
    std::optional<AudioDevice> deviceForUID(const std::string& uid) const;
    std::optional<AudioDevice> device(AudioObjectID id) const;

    std::optional<AudioDevice> defaultOutputDevice() const;
    std::optional<AudioDevice> defaultSystemOutputDevice() const;
    std::optional<AudioDevice> defaultInputDevice() const;
    bool isDefaultOutputDevice(const AudioDevice& device) const;
    bool setDefaultOutputDevice(const AudioDevice& device) const;
    bool setDefaultSystemOutputDevice(const AudioDevice& device) const;
    bool setDefaultInputDevice(const AudioDevice& device) const;

    // Stops posting notifications (before the backend goes).
    void stopNotifications();

private:
    explicit AudioSystem(std::shared_ptr<AudioBackend> backend);
    void startNotifications();
    void onSystemChange(const std::vector<PropertyAddress>& addresses);
    void onDeviceChange(AudioObjectID id, const std::vector<PropertyAddress>& addresses);
    void followDevices(const std::vector<AudioObjectID>& ids);
    std::optional<AudioDevice> readDefault(std::uint32_t sel) const;
    bool writeDefault(std::uint32_t sel, const AudioDevice& device) const;
    std::vector<AudioObjectID> deviceIDs() const;

    std::shared_ptr<AudioBackend> backend_;
    std::mutex mutex_;
    bool notifying_ = false;
    PropertyListenerID systemListener_ = 0;
    std::map<AudioObjectID, PropertyListenerID> deviceListeners_;
    std::vector<AudioObjectID> knownDevices_;
};

}  // namespace hal
