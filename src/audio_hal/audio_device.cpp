/*
 * Turns typed questions about one audio device into property reads and writes on the backend,
 * keyed by the object id. Typed getters go through read(), which folds a missing backend, a failed
 * call and an unexpected value type into an empty optional; callers then pass that on or replace
 * it with a default. The setters go through setProperty() and reduce its status to a bool.
 * Aggregate detection, channel counts and latency also query the device's owned objects or streams
 * by their own ids. Nothing is kept between calls, so a result built from several reads is not a
 * single snapshot.
 */
#include "audio_hal/audio_device.h"

#include <cmath>

namespace hal {

// T must be exactly the type the backend stored in the variant, as get_if does no conversion: a
// float property asked for as double comes back empty, just like a failed call.
template <class T>
std::optional<T> AudioDevice::read(std::uint32_t sel, std::uint32_t scp, std::uint32_t element) const {
    if (!backend_) return std::nullopt;
    PropertyValue value;
    if (backend_->getProperty(id_, {sel, scp, element}, value) != status::noError) return std::nullopt;
    if (auto* v = std::get_if<T>(&value)) return *v;
    return std::nullopt;
}

std::optional<std::string> AudioDevice::uid() const { return read<std::string>(selector::deviceUID); }

std::string AudioDevice::name() const {
    auto n = read<std::string>(selector::name);
    return n ? *n : std::string("<Unknown Device Name>");
}

// Stays printable for an unreadable device: id 42 gives "<Unknown Device Name> (42)".
std::string AudioDevice::description() const { return name() + " (" + std::to_string(id_) + ")"; }

std::optional<std::uint32_t> AudioDevice::transportType() const { return read<std::uint32_t>(selector::transportType); }

std::optional<std::vector<AudioObjectID>> AudioDevice::ownedObjectIDs() const {
    return read<std::vector<std::uint32_t>>(selector::ownedObjects);
}

// Judged by what the device owns, not by its own class: one owned object that is itself a device
// or an aggregate is enough. An unreadable list counts as no.
bool AudioDevice::isAggregateDevice() const {
    auto owned = ownedObjectIDs();
    if (!owned) return false;
    for (auto object : *owned) {
        PropertyValue cls;
        // backend_ needs no check here, since a list could only be read through a backend. An
        // owned object whose class can't be read is skipped, so the rest still count.
        if (backend_->getProperty(object, {selector::objectClass}, cls) != status::noError) continue;
        if (auto* c = std::get_if<std::uint32_t>(&cls);
            c && (*c == objectClass::device || *c == objectClass::aggregateDevice))
            return true;
    }
    return false;
}

// An unreadable list and a device without streams in this scope look the same to the caller: both
// are empty.
std::vector<AudioObjectID> AudioDevice::streams(std::uint32_t scp) const {
    auto list = read<std::vector<std::uint32_t>>(selector::streams, scp);
    return list ? *list : std::vector<AudioObjectID>{};
}

// Sums over the streams, so one of 2 channels and one of 6 give 8. A stream whose format can't be
// read adds nothing, which makes the total a lower bound.
std::uint32_t AudioDevice::channelCount(std::uint32_t scp) const {
    std::uint32_t total = 0;
    for (auto stream : streams(scp)) {
        PropertyValue format;
        if (backend_->getProperty(stream, {selector::physicalFormat}, format) != status::noError) continue;
        if (auto* f = std::get_if<StreamFormat>(&format)) total += f->channelsPerFrame;
    }
    return total;
}

// The channel is passed as the property element. Volume, mute and play-through are probed
// separately, and a part that can't be read keeps its defaults; the result is empty only when all
// three fail. Each settable query follows a successful read, which proves backend_ is set.
std::optional<VolumeInfo> AudioDevice::volumeInfo(std::uint32_t channel, std::uint32_t scp) const {
    VolumeInfo info;
    bool any = false;
    if (auto v = read<float>(selector::volumeScalar, scp, channel)) {
        any = true;
        info.hasVolume = true;
        info.volume = *v;
        info.canSetVolume = backend_->isPropertySettable(id_, {selector::volumeScalar, scp, channel});
    }
    if (auto m = read<std::uint32_t>(selector::mute, scp, channel)) {
        any = true;
        info.isMuted = *m != 0;
        info.canMute = backend_->isPropertySettable(id_, {selector::mute, scp, channel});
    }
    if (auto t = read<std::uint32_t>(selector::playThru, scp, channel)) {
        any = true;
        info.isPlayThruSet = *t != 0;
        info.canPlayThru = backend_->isPropertySettable(id_, {selector::playThru, scp, channel});
    }
    if (!any) return std::nullopt;
    return info;
}

std::optional<bool> AudioDevice::isMuted(std::uint32_t channel, std::uint32_t scp) const {
    auto m = read<std::uint32_t>(selector::mute, scp, channel);
    if (!m) return std::nullopt;
    return *m != 0;
}

// The bool is widened to a 32-bit integer because isMuted() reads the property back as that type.
bool AudioDevice::setMute(bool muted, std::uint32_t channel, std::uint32_t scp) const {
    return setProperty({selector::mute, scp, channel}, PropertyValue{std::uint32_t{muted ? 1u : 0u}}) ==
           status::noError;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> AudioDevice::preferredChannelsForStereo(
    std::uint32_t scp) const {
    auto pair = read<std::vector<std::uint32_t>>(selector::preferredChannelsForStereo, scp);
    // Anything but exactly two entries is refused, so the indexing below stays in range.
    if (!pair || pair->size() != 2) return std::nullopt;
    return std::make_pair((*pair)[0], (*pair)[1]);
}

std::optional<float> AudioDevice::virtualMainVolume(std::uint32_t scp) const {
    return read<float>(selector::virtualMainVolume, scp);
}

bool AudioDevice::setVirtualMainVolume(float volume, std::uint32_t scp) const {
    return setProperty({selector::virtualMainVolume, scp, kElementMain}, PropertyValue{volume}) == status::noError;
}

// In these four flags an unreadable property counts as false; isMuted() and isJackConnected() keep
// "unknown" apart as an empty optional.
bool AudioDevice::isAlive() const { return read<std::uint32_t>(selector::isAlive).value_or(0) != 0; }
bool AudioDevice::isRunning() const { return read<std::uint32_t>(selector::isRunning).value_or(0) != 0; }
bool AudioDevice::isRunningSomewhere() const {
    return read<std::uint32_t>(selector::isRunningSomewhere).value_or(0) != 0;
}
bool AudioDevice::isHidden() const { return read<std::uint32_t>(selector::isHidden).value_or(0) != 0; }

std::optional<bool> AudioDevice::isJackConnected(std::uint32_t scp) const {
    auto j = read<std::uint32_t>(selector::jackIsConnected, scp);
    if (!j) return std::nullopt;
    return *j != 0;
}

std::optional<std::uint32_t> AudioDevice::safetyOffset(std::uint32_t scp) const {
    return read<std::uint32_t>(selector::safetyOffset, scp);
}

std::optional<std::uint32_t> AudioDevice::bufferFrameSize(std::uint32_t scp) const {
    return read<std::uint32_t>(selector::bufferFrameSize, scp);
}

bool AudioDevice::setBufferFrameSize(std::uint32_t frames, std::uint32_t scp) const {
    return setProperty({selector::bufferFrameSize, scp, kElementMain}, PropertyValue{frames}) == status::noError;
}

std::optional<std::vector<std::uint32_t>> AudioDevice::bufferFrameSizes(std::uint32_t scp) const {
    auto ranges = read<std::vector<ValueRange>>(selector::bufferFrameSizeRange, scp);
    if (!ranges) return std::nullopt;
    // Powers of two inside each range, as a picker would offer them.
    std::vector<std::uint32_t> sizes;
    for (const auto& r : *ranges) {
        // Doubling the top bit wraps s to 0, and the s != 0 test then ends the loop even when the
        // maximum is beyond 32 bits. A range of 15 to 100 yields 16, 32 and 64; one from 500 to
        // 500 holds no power of two and adds nothing.
        for (std::uint32_t s = 1; s != 0 && s <= r.maximum; s <<= 1)
            if (s >= r.minimum) sizes.push_back(s);
    }
    return sizes;
}

std::optional<std::uint32_t> AudioDevice::deviceLatency(std::uint32_t scp) const {
    return read<std::uint32_t>(selector::latency, scp);
}

// Counted in frames. Only the first stream's latency is used, not a sum or maximum over streams:
// 10 stream + 20 device + 30 safety + 512 buffer gives 572.
std::uint32_t AudioDevice::totalLatency(std::uint32_t scp) const {
    std::uint32_t streamLatency = 0;
    auto list = streams(scp);
    if (!list.empty()) {
        PropertyValue v;
        if (backend_->getProperty(list.front(), {selector::latency}, v) == status::noError)
            if (auto* l = std::get_if<std::uint32_t>(&v)) streamLatency = *l;
    }
    return streamLatency + deviceLatency(scp).value_or(0) + safetyOffset(scp).value_or(0) +
           bufferFrameSize(scp).value_or(0);
}

std::optional<double> AudioDevice::latencyInSeconds(std::uint32_t scp) const {
    auto rate = actualSampleRate();
    // Guards the division against a rate of zero or less. At 48000, 572 frames come to about
    // 0.0119 seconds.
    if (!rate || *rate <= 0) return std::nullopt;
    return totalLatency(scp) / *rate;
}

std::optional<double> AudioDevice::nominalSampleRate() const { return read<double>(selector::nominalSampleRate); }

bool AudioDevice::setNominalSampleRate(double rate) const {
    return setProperty({selector::nominalSampleRate}, PropertyValue{rate}) == status::noError;
}

std::optional<std::vector<double>> AudioDevice::availableNominalSampleRates() const {
    auto ranges = read<std::vector<ValueRange>>(selector::availableNominalSampleRates);
    if (!ranges) return std::nullopt;
    std::vector<double> rates;
    // Only the lower end of a range is listed: 44100 to 44100 gives 44100, while 44100 to 96000
    // also gives just 44100.
    for (const auto& r : *ranges) rates.push_back(r.minimum);
    return rates;
}

std::optional<double> AudioDevice::actualSampleRate() const { return read<double>(selector::actualSampleRate); }

std::optional<std::string> AudioDevice::clockSourceName(std::uint32_t scp) const {
    return read<std::string>(selector::clockSource, scp);
}

OSStatus AudioDevice::getProperty(const PropertyAddress& address, PropertyValue& out) const {
    if (!backend_) return status::badObject;
    return backend_->getProperty(id_, address, out);
}

// Const because only the backend's state changes, not this handle. Call it directly when the
// reason for a failure matters, since the bool setters drop the status.
OSStatus AudioDevice::setProperty(const PropertyAddress& address, const PropertyValue& value) const {
    if (!backend_) return status::badObject;
    return backend_->setProperty(id_, address, value);
}

bool AudioDevice::hasProperty(const PropertyAddress& address) const {
    return backend_ && backend_->hasProperty(id_, address);
}

// Only creates the proc; starting, stopping and destroying it go through the backend with outID,
// which is left untouched when there is no backend.
OSStatus AudioDevice::createIOProc(IODirection direction, RenderCallback callback, void* context,
                                   IOProcID& outID) const {
    if (!backend_) return status::badObject;
    return backend_->createIOProc(id_, direction, callback, context, outID);
}

}  // namespace hal
