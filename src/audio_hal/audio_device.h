#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_hal/audio_backend.h"
#include "audio_hal/audio_types.h"

namespace hal {

// What one channel of a scope offers for volume, mute and play-through.
struct VolumeInfo {
    float volume = 0;
    bool hasVolume = false;
    bool canSetVolume = false;
    bool canMute = false;
    bool isMuted = false;
    bool canPlayThru = false;
    bool isPlayThruSet = false;
};

// One audio device of a backend; equal when the object ids are equal. Every call asks
// the backend again (nothing is cached): a device that was unplugged reads as not alive,
// one that vanished with its server as absent.
class AudioDevice {
public:
    AudioDevice(AudioObjectID id, std::shared_ptr<AudioBackend> backend) : id_(id), backend_(std::move(backend)) {}

    AudioObjectID id() const { return id_; }
    const std::shared_ptr<AudioBackend>& backend() const { return backend_; }
    bool operator==(const AudioDevice& other) const { return id_ == other.id_; }

    std::optional<std::string> uid() const;
    std::string name() const;  // "<Unknown Device Name>" when unreadable
    std::string description() const;  // name + " (" + id + ")"
    std::optional<std::uint32_t> transportType() const;
    bool isAggregateDevice() const;
    std::optional<std::vector<AudioObjectID>> ownedObjectIDs() const;
    std::uint32_t channelCount(std::uint32_t scope) const;
    std::vector<AudioObjectID> streams(std::uint32_t scope) const;

    std::optional<VolumeInfo> volumeInfo(std::uint32_t channel, std::uint32_t scope) const;
    std::optional<bool> isMuted(std::uint32_t channel, std::uint32_t scope) const;
    bool setMute(bool muted, std::uint32_t channel, std::uint32_t scope) const;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> preferredChannelsForStereo(std::uint32_t scope) const;
    std::optional<float> virtualMainVolume(std::uint32_t scope) const;
    bool setVirtualMainVolume(float volume, std::uint32_t scope) const;

    bool isAlive() const;
    bool isRunning() const;
    bool isRunningSomewhere() const;
    bool isHidden() const;
    std::optional<bool> isJackConnected(std::uint32_t scope) const;
    std::optional<std::uint32_t> safetyOffset(std::uint32_t scope) const;
    std::optional<std::uint32_t> bufferFrameSize(std::uint32_t scope) const;
    bool setBufferFrameSize(std::uint32_t frames, std::uint32_t scope) const;
    std::optional<std::vector<std::uint32_t>> bufferFrameSizes(std::uint32_t scope) const;
    std::optional<std::uint32_t> deviceLatency(std::uint32_t scope) const;
    // stream latency + device latency + safety offset + buffer frame size; unreadable parts count 0
    std::uint32_t totalLatency(std::uint32_t scope) const;
    std::optional<double> latencyInSeconds(std::uint32_t scope) const;
    std::optional<double> nominalSampleRate() const;
    bool setNominalSampleRate(double rate) const;
    std::optional<std::vector<double>> availableNominalSampleRates() const;
    std::optional<double> actualSampleRate() const;
    std::optional<std::string> clockSourceName(std::uint32_t scope) const;

    // Raw access for properties without a helper (the driver's 'shwn', 'cltc').
    OSStatus getProperty(const PropertyAddress& address, PropertyValue& out) const;
    OSStatus setProperty(const PropertyAddress& address, const PropertyValue& value) const;
    bool hasProperty(const PropertyAddress& address) const;

    // IO in the style of IO procs (see AudioBackend).
    OSStatus createIOProc(IODirection direction, RenderCallback callback, void* context, IOProcID& outID) const;

private:
    template <class T>
    std::optional<T> read(std::uint32_t selector, std::uint32_t scope = scope::global,
                          std::uint32_t element = kElementMain) const;
    AudioObjectID id_;
    std::shared_ptr<AudioBackend> backend_;
};

}  // namespace hal
