#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hal {

// Notifications the device layer posts on the default notification center. The object
// is the posting AudioSystem; per-device ones carry the device under kDeviceKey.
namespace notification {
inline const std::string deviceListChanged = "AudioHardwareDeviceListDidChange";
inline const std::string defaultOutputDeviceChanged = "AudioHardwareDefaultOutputDeviceDidChange";
inline const std::string defaultSystemOutputDeviceChanged = "AudioHardwareDefaultSystemOutputDeviceDidChange";
inline const std::string defaultInputDeviceChanged = "AudioHardwareDefaultInputDeviceDidChange";

inline const std::string nominalSampleRateChanged = "AudioDeviceNominalSampleRateDidChange";
inline const std::string availableNominalSampleRatesChanged = "AudioDeviceAvailableNominalSampleRatesDidChange";
inline const std::string clockSourceChanged = "AudioDeviceClockSourceDidChange";
inline const std::string nameChanged = "AudioDeviceNameDidChange";
inline const std::string ownedObjectsChanged = "AudioDeviceOwnedObjectsDidChange";
inline const std::string volumeChanged = "AudioDeviceVolumeDidChange";
inline const std::string muteChanged = "AudioDeviceMuteDidChange";
inline const std::string isAliveChanged = "AudioDeviceIsAliveDidChange";
inline const std::string isRunningChanged = "AudioDeviceIsRunningDidChange";
inline const std::string isRunningSomewhereChanged = "AudioDeviceIsRunningSomewhereDidChange";
inline const std::string jackConnectionChanged = "AudioDeviceJackConnectionDidChange";
inline const std::string preferredChannelsForStereoChanged = "AudioDevicePreferredChannelsForStereoDidChange";
inline const std::string hogModeChanged = "AudioDeviceHogModeDidChange";
inline const std::string processorOverload = "AudioDeviceProcessorOverload";
inline const std::string ioStoppedAbnormally = "AudioDeviceIOStoppedAbnormally";
inline const std::string latencyChanged = "AudioDeviceLatencyDidChange";
inline const std::string bufferFrameSizeChanged = "AudioDeviceBufferFrameSizeDidChange";
inline const std::string driverShownChanged = "AudioDeviceShownDidChange";
}  // namespace notification

// user-info keys
inline const std::string kDeviceKey = "device";              // hal::AudioDevice
inline const std::string kAddedDevicesKey = "addedDevices";  // std::vector<hal::AudioDevice>
inline const std::string kRemovedDevicesKey = "removedDevices";

// The device notification a property change of `selector` is announced as; none for
// properties nobody follows.
std::optional<std::string> deviceNotificationName(std::uint32_t selector);

}  // namespace hal
