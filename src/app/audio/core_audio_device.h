#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio_hal/audio_device.h"
#include "audio_hal/audio_types.h"

namespace app {

enum class TransportType {
    unknown, builtIn, aggregate, virtualDevice, pci, usb, fireWire, bluetooth, bluetoothLE,
    hdmi, displayPort, airPlay, avb, thunderbolt, network, other
};
TransportType transportTypeFromCode(std::uint32_t code);
std::string transportTypeName(TransportType type);

// The kinds accepted for a listening device, in their fixed order (held by the audio
// controller as its suitable transport types).
const std::vector<TransportType>& suitableTransportTypes();

// Result of a status-printing property call.
struct PropertyStatus {
    hal::OSStatus status = hal::status::noError;
    bool success = true;
};

// Prints a failed status to standard output: "Error: <status> ->  <file>:<line>" and an empty line.
void printStatus(hal::OSStatus status, const char* file, int line);

// One device of the shared audio system, with the engine's helpers on top.
class CoreAudioDevice : public hal::AudioDevice {
public:
    explicit CoreAudioDevice(const hal::AudioDevice& device) : hal::AudioDevice(device) {}

    std::optional<TransportType> transportType() const;
    bool isLoopbackDriver() const;
    // Whether this driver's own volume already acts on the audio it hands to capture.
    bool volumeScalesCapture() const;
    bool isSuitableOutput() const;
    bool isExternalHeadphones() const;
    bool isOutputMuted() const;
    void setOutputMuted(bool muted) const;
    bool isDefaultOutputDevice() const;

    std::uint32_t bufferFrameSize(std::uint32_t scope, const char* file = __builtin_FILE(),
                                  int line = __builtin_LINE()) const;
    PropertyStatus getPropertyData(const hal::PropertyAddress& address, hal::PropertyValue& data,
                                   const char* file = __builtin_FILE(), int line = __builtin_LINE()) const;
    PropertyStatus setPropertyData(const hal::PropertyAddress& address, const hal::PropertyValue& data,
                                   const char* file = __builtin_FILE(), int line = __builtin_LINE()) const;
    PropertyStatus getUInt32Property(const hal::PropertyAddress& address, std::uint32_t& out,
                                     const char* file = __builtin_FILE(), int line = __builtin_LINE()) const;

    static std::vector<CoreAudioDevice> allOutputDevices();
    static std::vector<CoreAudioDevice> allInputDevices();
    static std::vector<CoreAudioDevice> suitableOutputDevices();
    static std::optional<CoreAudioDevice> lookup(const std::string& uid);  // UID translation
    static std::optional<CoreAudioDevice> outputDevice(const std::string& uid);
    static std::optional<CoreAudioDevice> inputDevice(const std::string& uid);
    static std::optional<CoreAudioDevice> builtInOutputDevice();
    static std::optional<CoreAudioDevice> builtInInputDevice();
    // The listening device to fall back on when nothing better is known: built-in
    // first, then wired, display and wireless outputs, virtual ones last.
    static std::optional<CoreAudioDevice> bestOutputDevice();
    static std::optional<CoreAudioDevice> defaultOutputDevice();
    // Makes the device the default output, then the default system (alert) output.
    static void setDefaultOutputDevice(const CoreAudioDevice& device);
    static std::optional<CoreAudioDevice> defaultInputDevice();
    static void setDefaultInputDevice(const CoreAudioDevice& device);

    // The driver's own UID first, then the configured virtual devices of other programs.
    static std::vector<std::string> excludedDeviceUIDs();
    static void setOtherExcludedDeviceUIDs(std::vector<std::string> uids);
};

// "[" descriptions joined by ", " "]"
std::string describe(const std::vector<CoreAudioDevice>& devices);

// Silences every buffer of the list (playback IO thread: no allocation, no lock).
void zeroFill(hal::AudioBufferList& bufferList) noexcept;

}  // namespace app
