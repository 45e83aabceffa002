#include "app/audio/core_audio_device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/audio/brenn_loop.h"
#include "audio_hal/audio_system.h"

namespace app {

namespace {
std::mutex excludedMutex;
std::vector<std::string> otherExcluded;

std::vector<CoreAudioDevice> wrap(const std::vector<hal::AudioDevice>& devices) {
    std::vector<CoreAudioDevice> out;
    out.reserve(devices.size());
    for (auto& d : devices) out.emplace_back(d);
    return out;
}

std::optional<CoreAudioDevice> wrap(const std::optional<hal::AudioDevice>& device) {
    if (!device) return std::nullopt;
    return CoreAudioDevice(*device);
}

std::optional<std::uint32_t> readU32(const hal::AudioDevice& device, std::uint32_t selector) {
    hal::PropertyValue value;
    if (device.getProperty({selector}, value) != hal::status::noError) return std::nullopt;
    const auto* v = std::get_if<std::uint32_t>(&value);
    return v ? std::optional<std::uint32_t>(*v) : std::nullopt;
}

// "LoopbackDevice.2" and the like: a second driver sink the server numbered, left by
// another run.
bool isNumberedDriverUID(const std::string& uid) {
    const std::string prefix = std::string(BrennLoop::deviceUID) + ".";
    return uid.size() > prefix.size() && uid.starts_with(prefix) &&
           std::all_of(uid.begin() + long(prefix.size()), uid.end(), [](unsigned char c) { return std::isdigit(c); });
}

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
}  // namespace

TransportType transportTypeFromCode(std::uint32_t code) {
    using namespace hal::transport;
    switch (code) {
        case builtIn: return TransportType::builtIn;
        case aggregate: return TransportType::aggregate;
        case virtualDevice: return TransportType::virtualDevice;
        case pci: return TransportType::pci;
        case usb: return TransportType::usb;
        case fireWire: return TransportType::fireWire;
        case bluetooth: return TransportType::bluetooth;
        case bluetoothLE: return TransportType::bluetoothLE;
        case hdmi: return TransportType::hdmi;
        case displayPort: return TransportType::displayPort;
        case airPlay: return TransportType::airPlay;
        case avb: return TransportType::avb;
        case thunderbolt: return TransportType::thunderbolt;
        case network: return TransportType::network;
        case other: return TransportType::other;
        default: return TransportType::unknown;
    }
}

std::string transportTypeName(TransportType type) {
    switch (type) {
        case TransportType::unknown: return "Unknown";
        case TransportType::builtIn: return "Built-In";
        case TransportType::aggregate: return "Aggregate";
        case TransportType::virtualDevice: return "Virtual";
        case TransportType::pci: return "PCI";
        case TransportType::usb: return "USB";
        case TransportType::fireWire: return "FireWire";
        case TransportType::bluetooth: return "Bluetooth";
        case TransportType::bluetoothLE: return "Bluetooth LE";
        case TransportType::hdmi: return "HDMI";
        case TransportType::displayPort: return "DisplayPort";
        case TransportType::airPlay: return "AirPlay";
        case TransportType::avb: return "AVB";
        case TransportType::thunderbolt: return "Thunderbolt";
        case TransportType::network: return "Network";
        case TransportType::other: return "Other";
    }
    return "Unknown";
}

const std::vector<TransportType>& suitableTransportTypes() {
    static const std::vector<TransportType> types{
        TransportType::builtIn, TransportType::bluetooth,   TransportType::bluetoothLE, TransportType::airPlay,
        TransportType::hdmi,    TransportType::thunderbolt, TransportType::displayPort, TransportType::fireWire,
        TransportType::usb,     TransportType::pci,         TransportType::aggregate,   TransportType::virtualDevice};
    return types;
}

void printStatus(hal::OSStatus status, const char* file, int line) {
    std::printf("Error: %d ->  %s:%d\n\n", static_cast<int>(status), baseName(file), line);
    std::fflush(stdout);
}

std::optional<TransportType> CoreAudioDevice::transportType() const {
    auto code = hal::AudioDevice::transportType();
    if (!code) return std::nullopt;
    return transportTypeFromCode(*code);
}

bool CoreAudioDevice::isLoopbackDriver() const {
    auto driver = lookup(BrennLoop::deviceUID);
    std::optional<std::string> driverUID = driver ? driver->uid() : std::nullopt;
    return uid() == driverUID;
}

bool CoreAudioDevice::volumeScalesCapture() const {
    hal::PropertyValue value;
    if (getProperty({hal::selector::driverVolumeScalesCapture}, value) != hal::status::noError) return false;
    const auto* flag = std::get_if<std::uint32_t>(&value);
    return flag && *flag != 0;
}

bool CoreAudioDevice::isSuitableOutput() const {
    auto type = transportType();
    if (!type) return false;
    const auto& accepted = suitableTransportTypes();
    if (std::find(accepted.begin(), accepted.end(), *type) == accepted.end()) return false;
    if (isLoopbackDriver()) return false;
    if (isAggregateDevice()) return false;
    if (channelCount(hal::scope::output) == 0) return false;
    auto id = uid();
    if (!id) return false;
    auto excluded = excludedDeviceUIDs();
    if (std::find(excluded.begin(), excluded.end(), *id) != excluded.end()) return false;
    // Other programs' virtual outputs, as a sound server marks them, and leftovers of the driver.
    if (readU32(*this, hal::selector::hardwareBacked) == 0u) return false;
    return !isNumberedDriverUID(*id);
}

bool CoreAudioDevice::isExternalHeadphones() const {
    if (auto worn = readU32(*this, hal::selector::headphones)) return *worn != 0;
    // Without a word from the backend: built-in headphones go by the name the jack gives.
    auto type = transportType();
    return type && *type == TransportType::builtIn && name().find("External Headphones") != std::string::npos;
}

bool CoreAudioDevice::isOutputMuted() const {
    using hal::scope::output;
    auto main = volumeInfo(0, output);
    bool hasMainMute = main && main->canMute;
    if (!hasMainMute) {
        if (auto pair = preferredChannelsForStereo(output)) {
            auto left = volumeInfo(pair->first, output);
            auto right = volumeInfo(pair->second, output);
            hasMainMute = left && left->canMute && right && right->canMute;
        }
    }
    if (hasMainMute)
        if (auto m = isMuted(0, output)) return *m;
    auto channels = channelCount(output);
    for (std::uint32_t c = 1; c <= channels; ++c)
        if (auto m = isMuted(c, output)) return *m;
    return false;
}

void CoreAudioDevice::setOutputMuted(bool muted) const {
    using hal::scope::output;
    if (auto main = volumeInfo(0, output); main && main->canMute) {
        setMute(muted, 0, output);
        return;
    }
    if (auto pair = preferredChannelsForStereo(output)) {
        auto left = volumeInfo(pair->first, output);
        auto right = volumeInfo(pair->second, output);
        if (left && left->canMute && right && right->canMute) {
            setMute(muted, pair->first, output);
            setMute(muted, pair->second, output);
            return;
        }
    }
    auto channels = channelCount(output);
    for (std::uint32_t c = 1; c <= channels; ++c) setMute(muted, c, output);
}

bool CoreAudioDevice::isDefaultOutputDevice() const {
    return hal::AudioSystem::shared()->isDefaultOutputDevice(*this);
}

PropertyStatus CoreAudioDevice::getPropertyData(const hal::PropertyAddress& address, hal::PropertyValue& data,
                                                const char* file, int line) const {
    auto status = getProperty(address, data);
    if (status != hal::status::noError) printStatus(status, file, line);
    return {status, status == hal::status::noError};
}

PropertyStatus CoreAudioDevice::setPropertyData(const hal::PropertyAddress& address, const hal::PropertyValue& data,
                                                const char* file, int line) const {
    auto status = setProperty(address, data);
    if (status != hal::status::noError) printStatus(status, file, line);
    return {status, status == hal::status::noError};
}

PropertyStatus CoreAudioDevice::getUInt32Property(const hal::PropertyAddress& address, std::uint32_t& out,
                                                  const char* file, int line) const {
    hal::PropertyValue value;
    auto result = getPropertyData(address, value, file, line);
    if (!result.success) return result;
    if (auto* v = std::get_if<std::uint32_t>(&value)) {
        out = *v;
        return result;
    }
    printStatus(hal::status::badPropertyType, file, line);
    return {hal::status::badPropertyType, false};
}

std::uint32_t CoreAudioDevice::bufferFrameSize(std::uint32_t scope, const char* file, int line) const {
    std::uint32_t frames = 0;
    auto result = getUInt32Property({hal::selector::bufferFrameSize, scope, hal::kElementMain}, frames, file, line);
    if (!result.success) {
        std::printf("%d\n", static_cast<int>(result.status));
        std::fflush(stdout);
        return 0;
    }
    return frames;
}

std::vector<CoreAudioDevice> CoreAudioDevice::allOutputDevices() {
    return wrap(hal::AudioSystem::shared()->allOutputDevices());
}

std::vector<CoreAudioDevice> CoreAudioDevice::allInputDevices() {
    return wrap(hal::AudioSystem::shared()->allInputDevices());
}

std::vector<CoreAudioDevice> CoreAudioDevice::suitableOutputDevices() {
    std::vector<CoreAudioDevice> suitable;
    for (auto& d : allOutputDevices())
        if (d.isSuitableOutput()) suitable.push_back(d);
    // Byte order of UTF-8 is code-point order: upper case before lower case.
    std::stable_sort(suitable.begin(), suitable.end(),
                     [](const CoreAudioDevice& a, const CoreAudioDevice& b) { return a.name() < b.name(); });
    return suitable;
}

std::optional<CoreAudioDevice> CoreAudioDevice::lookup(const std::string& uid) {
    return wrap(hal::AudioSystem::shared()->deviceForUID(uid));
}

std::optional<CoreAudioDevice> CoreAudioDevice::outputDevice(const std::string& uid) {
    for (auto& d : allOutputDevices())
        if (d.uid() == uid) return d;
    return std::nullopt;
}

std::optional<CoreAudioDevice> CoreAudioDevice::inputDevice(const std::string& uid) {
    for (auto& d : allInputDevices())
        if (d.uid() == uid) return d;
    return std::nullopt;
}

std::optional<CoreAudioDevice> CoreAudioDevice::builtInOutputDevice() {
    for (auto& d : allOutputDevices())
        if (d.transportType() == TransportType::builtIn) return d;
    return std::nullopt;
}

std::optional<CoreAudioDevice> CoreAudioDevice::bestOutputDevice() {
    auto rank = [](const CoreAudioDevice& d) {
        switch (d.transportType().value_or(TransportType::unknown)) {
            case TransportType::builtIn: return 0;
            case TransportType::usb:
            case TransportType::pci:
            case TransportType::fireWire:
            case TransportType::thunderbolt: return 1;
            case TransportType::hdmi:
            case TransportType::displayPort: return 2;
            case TransportType::bluetooth:
            case TransportType::bluetoothLE:
            case TransportType::airPlay: return 3;
            default: return 4;
        }
    };
    std::optional<CoreAudioDevice> best;
    for (auto& d : suitableOutputDevices()) {
        if (!best || rank(d) < rank(*best)) best = d;
    }
    return best;
}

std::optional<CoreAudioDevice> CoreAudioDevice::builtInInputDevice() {
    for (auto& d : allInputDevices())
        if (d.transportType() == TransportType::builtIn) return d;
    return std::nullopt;
}

std::optional<CoreAudioDevice> CoreAudioDevice::defaultOutputDevice() {
    return wrap(hal::AudioSystem::shared()->defaultOutputDevice());
}

void CoreAudioDevice::setDefaultOutputDevice(const CoreAudioDevice& device) {
    auto system = hal::AudioSystem::shared();
    system->setDefaultOutputDevice(device);
    system->setDefaultSystemOutputDevice(device);
}

std::optional<CoreAudioDevice> CoreAudioDevice::defaultInputDevice() {
    return wrap(hal::AudioSystem::shared()->defaultInputDevice());
}

void CoreAudioDevice::setDefaultInputDevice(const CoreAudioDevice& device) {
    hal::AudioSystem::shared()->setDefaultInputDevice(device);
}

std::vector<std::string> CoreAudioDevice::excludedDeviceUIDs() {
    std::vector<std::string> uids{BrennLoop::deviceUID};
    std::lock_guard lock(excludedMutex);
    uids.insert(uids.end(), otherExcluded.begin(), otherExcluded.end());
    return uids;
}

void CoreAudioDevice::setOtherExcludedDeviceUIDs(std::vector<std::string> uids) {
    std::lock_guard lock(excludedMutex);
    otherExcluded = std::move(uids);
}

std::string describe(const std::vector<CoreAudioDevice>& devices) {
    std::string out = "[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i) out += ", ";
        out += devices[i].description();
    }
    return out + "]";
}

void zeroFill(hal::AudioBufferList& bufferList) noexcept {
    for (std::uint32_t i = 0; i < bufferList.mNumberBuffers && i < hal::kMaxBuffers; ++i) {
        auto& b = bufferList.mBuffers[i];
        if (b.mData) std::memset(b.mData, 0, b.mDataByteSize);
    }
}

}  // namespace app
