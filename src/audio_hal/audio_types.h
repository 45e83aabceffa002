#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hal {

using AudioObjectID = std::uint32_t;
using OSStatus = std::int32_t;

// Four ASCII characters as one 32-bit value, the first one in the most significant byte.
constexpr std::uint32_t fourCC(const char (&text)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}
std::string fourCCString(std::uint32_t code);

constexpr AudioObjectID kAudioObjectUnknown = 0;
constexpr AudioObjectID kAudioObjectSystemObject = 1;

namespace status {
constexpr OSStatus noError = 0;
constexpr OSStatus unknownProperty = static_cast<OSStatus>(fourCC("who?"));
constexpr OSStatus badObject = static_cast<OSStatus>(fourCC("!obj"));
constexpr OSStatus badDevice = static_cast<OSStatus>(fourCC("!dev"));
constexpr OSStatus badPropertyType = static_cast<OSStatus>(fourCC("!siz"));
constexpr OSStatus illegalOperation = static_cast<OSStatus>(fourCC("nope"));
constexpr OSStatus unsupportedOperation = static_cast<OSStatus>(fourCC("unop"));
constexpr OSStatus notRunning = static_cast<OSStatus>(fourCC("stop"));
}  // namespace status

namespace scope {
constexpr std::uint32_t global = fourCC("glob");
constexpr std::uint32_t input = fourCC("inpt");
constexpr std::uint32_t output = fourCC("outp");
constexpr std::uint32_t playThrough = fourCC("ptru");
constexpr std::uint32_t wildcard = fourCC("****");
}  // namespace scope

constexpr std::uint32_t kElementMain = 0;
constexpr std::uint32_t kElementWildcard = 0xFFFFFFFFu;
constexpr std::uint32_t kSelectorWildcard = fourCC("****");

namespace selector {
// system object
constexpr std::uint32_t devices = fourCC("dev#");
constexpr std::uint32_t defaultOutputDevice = fourCC("dOut");
constexpr std::uint32_t defaultSystemOutputDevice = fourCC("sOut");
constexpr std::uint32_t defaultInputDevice = fourCC("dIn ");
// every object
constexpr std::uint32_t objectClass = fourCC("clas");
constexpr std::uint32_t name = fourCC("lnam");
constexpr std::uint32_t ownedObjects = fourCC("ownd");
// devices
constexpr std::uint32_t deviceUID = fourCC("uid ");
constexpr std::uint32_t transportType = fourCC("tran");
constexpr std::uint32_t streams = fourCC("stm#");
constexpr std::uint32_t volumeScalar = fourCC("volm");
constexpr std::uint32_t mute = fourCC("mute");
constexpr std::uint32_t playThru = fourCC("thru");
constexpr std::uint32_t preferredChannelsForStereo = fourCC("dch2");
constexpr std::uint32_t virtualMainVolume = fourCC("vmvc");
constexpr std::uint32_t isAlive = fourCC("livn");
constexpr std::uint32_t isRunning = fourCC("goin");
constexpr std::uint32_t isRunningSomewhere = fourCC("gone");
constexpr std::uint32_t jackIsConnected = fourCC("jack");
constexpr std::uint32_t safetyOffset = fourCC("saft");
constexpr std::uint32_t bufferFrameSize = fourCC("fsiz");
constexpr std::uint32_t bufferFrameSizeRange = fourCC("fsz#");
constexpr std::uint32_t latency = fourCC("ltnc");
constexpr std::uint32_t nominalSampleRate = fourCC("nsrt");
constexpr std::uint32_t availableNominalSampleRates = fourCC("nsr#");
constexpr std::uint32_t actualSampleRate = fourCC("asrt");
constexpr std::uint32_t clockSource = fourCC("csrc");
constexpr std::uint32_t canBeDefaultDevice = fourCC("dflt");
constexpr std::uint32_t isHidden = fourCC("hidn");
constexpr std::uint32_t hogMode = fourCC("oink");
constexpr std::uint32_t processorOverload = fourCC("over");
constexpr std::uint32_t ioStoppedAbnormally = fourCC("stpd");
// UInt32, read only, on backends that can tell: 1 when the output is worn on the ears
// (headphones, a headset, earbuds), as the device or its server reports it.
constexpr std::uint32_t headphones = fourCC("hdpn");
// UInt32, read only, on backends that can tell: 1 when a card or a wireless link stands
// behind the device, 0 for an output a program made (a filter, null or remap sink).
constexpr std::uint32_t hardwareBacked = fourCC("hwdv");
// streams
constexpr std::uint32_t streamDirection = fourCC("sdir");
constexpr std::uint32_t physicalFormat = fourCC("pft ");
// the loopback driver's own
constexpr std::uint32_t driverShown = fourCC("shwn");
constexpr std::uint32_t driverClientLatency = fourCC("cltc");
// UInt32, read only: 1 when the driver's own volume and mute already act on what it
// delivers to capture (a sound server's sink monitor), so nothing after it may apply
// them again. Absent: capture is at unity.
constexpr std::uint32_t driverVolumeScalesCapture = fourCC("vcap");
}  // namespace selector

namespace objectClass {
constexpr std::uint32_t system = fourCC("asys");
constexpr std::uint32_t device = fourCC("adev");
constexpr std::uint32_t aggregateDevice = fourCC("aagg");
constexpr std::uint32_t stream = fourCC("astr");
}  // namespace objectClass

namespace transport {
constexpr std::uint32_t unknown = 0;
constexpr std::uint32_t builtIn = fourCC("bltn");
constexpr std::uint32_t aggregate = fourCC("grup");
constexpr std::uint32_t virtualDevice = fourCC("virt");
constexpr std::uint32_t pci = fourCC("pci ");
constexpr std::uint32_t usb = fourCC("usb ");
constexpr std::uint32_t fireWire = fourCC("1394");
constexpr std::uint32_t bluetooth = fourCC("blue");
constexpr std::uint32_t bluetoothLE = fourCC("blea");
constexpr std::uint32_t hdmi = fourCC("hdmi");
constexpr std::uint32_t displayPort = fourCC("dprt");
constexpr std::uint32_t airPlay = fourCC("airp");
constexpr std::uint32_t avb = fourCC("eavb");
constexpr std::uint32_t thunderbolt = fourCC("thun");
constexpr std::uint32_t network = fourCC("ntwk");
constexpr std::uint32_t other = fourCC("othr");
}  // namespace transport

struct PropertyAddress {
    std::uint32_t selector = 0;
    std::uint32_t scope = scope::global;
    std::uint32_t element = kElementMain;
    bool operator==(const PropertyAddress&) const = default;
    auto operator<=>(const PropertyAddress&) const = default;
    // A listener address with wildcards matches the concrete address of a change.
    bool matches(const PropertyAddress& concrete) const;
};

// Properties a device has once, whatever scope they are asked in: backends store
// and notify them under the global scope.
bool isScopeIndependent(std::uint32_t selector);

// Min/max pair of a range property ('nsr#', 'fsz#').
struct ValueRange {
    double minimum = 0;
    double maximum = 0;
    bool operator==(const ValueRange&) const = default;
};

struct StreamFormat {
    double sampleRate = 0;
    std::uint32_t channelsPerFrame = 0;
    bool operator==(const StreamFormat&) const = default;
};

// Typed property data; the backend refuses a value of the wrong type with badPropertyType.
// Booleans of the standard properties are UInt32 (0/1); the driver's 'shwn' is a real bool.
using PropertyValue = std::variant<std::monostate, bool, std::uint32_t, std::int32_t, float, double, std::string,
                                   std::vector<std::uint32_t>, std::vector<ValueRange>, StreamFormat>;

struct AudioTimeStamp {
    double sampleTime = 0;
    std::uint64_t hostTime = 0;  // nanoseconds on the backend's clock
    double rateScalar = 1.0;
};

// Non-interleaved float buffers, fixed capacity so IO never allocates.
struct AudioBuffer {
    std::uint32_t mNumberChannels = 1;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};
constexpr std::uint32_t kMaxBuffers = 8;
struct AudioBufferList {
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[kMaxBuffers];
};

// Render action flags, as the engine's render notification sees them.
namespace renderFlags {
constexpr std::uint32_t preRender = 1u << 2;
constexpr std::uint32_t postRender = 1u << 3;
constexpr std::uint32_t outputIsSilence = 1u << 4;
constexpr std::uint32_t postRenderError = 1u << 8;
}  // namespace renderFlags

enum class IODirection { capture, playback };

// Runs on the device's IO thread. capture: called with preRender and then postRender
// once the block is in `data`; playback: called once to fill `data`. Must be
// real-time safe.
using RenderCallback = OSStatus (*)(void* context, std::uint32_t* actionFlags, const AudioTimeStamp* timeStamp,
                                    std::uint32_t bus, std::uint32_t frameCount, AudioBufferList* data);

using IOProcID = std::uint64_t;

}  // namespace hal
