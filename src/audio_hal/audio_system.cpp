/*
 * Wraps one audio backend and turns its raw property changes into notifications on the default
 * notification center. Queries read the backend on every call and build AudioDevice handles that
 * share its pointer; no device list is cached for them. create() builds the object and then
 * registers one wildcard listener on the system object and one per device, whose callbacks lead to
 * onSystemChange and onDeviceChange. mutex_ guards the notifying flag, the device listener map and
 * the last known device list, and is released before calling the backend or posting.
 * stopNotifications ends the cycle, and nothing restarts it on the same object.
 */
#include "audio_hal/audio_system.h"

#include <algorithm>

#include "audio_hal/sim_audio_backend.h"
#include "foundation/notification_center.h"

namespace hal {

namespace {
// Guards sharedSystem only; the state inside a system has its own mutex.
std::mutex sharedMutex;
std::shared_ptr<AudioSystem> sharedSystem;
}  // namespace

// Several selectors may share one name: main volume and per-channel volume both give
// volumeChanged, which lets onDeviceChange fold them into a single post. A selector missing here
// is silently dropped there, so a new property needs a case before observers can hear of it.
std::optional<std::string> deviceNotificationName(std::uint32_t sel) {
    switch (sel) {
        case selector::nominalSampleRate: return notification::nominalSampleRateChanged;
        case selector::availableNominalSampleRates: return notification::availableNominalSampleRatesChanged;
        case selector::clockSource: return notification::clockSourceChanged;
        case selector::name: return notification::nameChanged;
        case selector::ownedObjects: return notification::ownedObjectsChanged;
        case selector::virtualMainVolume:
        case selector::volumeScalar: return notification::volumeChanged;
        case selector::mute: return notification::muteChanged;
        case selector::isAlive: return notification::isAliveChanged;
        case selector::isRunning: return notification::isRunningChanged;
        case selector::isRunningSomewhere: return notification::isRunningSomewhereChanged;
        case selector::jackIsConnected: return notification::jackConnectionChanged;
        case selector::preferredChannelsForStereo: return notification::preferredChannelsForStereoChanged;
        case selector::hogMode: return notification::hogModeChanged;
        case selector::processorOverload: return notification::processorOverload;
        case selector::ioStoppedAbnormally: return notification::ioStoppedAbnormally;
        case selector::latency: return notification::latencyChanged;
        case selector::bufferFrameSize: return notification::bufferFrameSizeChanged;
        case selector::driverShown: return notification::driverShownChanged;
        default: return std::nullopt;
    }
}

AudioSystem::AudioSystem(std::shared_ptr<AudioBackend> backend) : backend_(std::move(backend)) {}

// Two steps are needed because startNotifications calls weak_from_this, which is empty until a
// shared_ptr owns the object. In the constructor each listener would capture an expired pointer
// and never fire.
std::shared_ptr<AudioSystem> AudioSystem::create(std::shared_ptr<AudioBackend> backend) {
    std::shared_ptr<AudioSystem> system(new AudioSystem(std::move(backend)));
    system->startNotifications();
    return system;
}

// Does nothing when stopNotifications was called earlier, since that clears notifying_.
AudioSystem::~AudioSystem() { stopNotifications(); }

std::shared_ptr<AudioSystem> AudioSystem::shared() {
    // Held through creation, so threads racing on the first call get the same system and only one
    // simulated backend is built.
    std::lock_guard lock(sharedMutex);
    if (!sharedSystem) {
        SimAudioBackend::Options options;
        options.clock = SimClockMode::realTime;
        sharedSystem = create(SimAudioBackend::create(options));
    }
    return sharedSystem;
}

// Passing null clears the slot, and the next shared() then builds a fresh simulated system.
void AudioSystem::setShared(std::shared_ptr<AudioSystem> system) {
    std::shared_ptr<AudioSystem> old;
    {
        std::lock_guard lock(sharedMutex);
        old = std::move(sharedSystem);
        sharedSystem = std::move(system);
    }
    // Runs after the lock is released, so unregistering listeners does not block callers of
    // shared(). Others may still hold the old system: its queries keep working, but its listeners
    // are removed.
    if (old) old->stopNotifications();
}

// A failed read and a value of another type both give an empty list, so callers cannot tell them
// from a system without devices. The address names only the selector; scope and element default to
// global and main.
std::vector<AudioObjectID> AudioSystem::deviceIDs() const {
    PropertyValue v;
    if (backend_->getProperty(kAudioObjectSystemObject, {selector::devices}, v) != status::noError) return {};
    if (auto* ids = std::get_if<std::vector<std::uint32_t>>(&v)) return *ids;
    return {};
}

std::vector<AudioDevice> AudioSystem::allDevices() const {
    std::vector<AudioDevice> devices;
    for (auto id : deviceIDs()) devices.emplace_back(id, backend_);
    return devices;
}

std::vector<AudioDevice> AudioSystem::allOutputDevices() const {
    std::vector<AudioDevice> devices;
    for (auto& d : allDevices())
        if (d.channelCount(scope::output) > 0) devices.push_back(d);
    return devices;
}

std::vector<AudioDevice> AudioSystem::allInputDevices() const {
    std::vector<AudioDevice> devices;
    // Inputs are chosen by having a stream, whereas outputs are chosen by channel count. A device
    // with both directions appears in both lists.
    for (auto& d : allDevices())
        if (!d.streams(scope::input).empty()) devices.push_back(d);
    return devices;
}

std::optional<AudioDevice> AudioSystem::deviceForUID(const std::string& uid) const {
    auto id = backend_->translateUIDToDevice(uid);
    if (id == kAudioObjectUnknown) return std::nullopt;
    return AudioDevice(id, backend_);
}

std::optional<AudioDevice> AudioSystem::device(AudioObjectID id) const {
    PropertyValue cls;
    // Used as an existence test: an error means the id is not known to the backend. The class
    // value itself is not looked at.
    if (backend_->getProperty(id, {selector::objectClass}, cls) != status::noError) return std::nullopt;
    return AudioDevice(id, backend_);
}

std::optional<AudioDevice> AudioSystem::readDefault(std::uint32_t sel) const {
    PropertyValue v;
    if (backend_->getProperty(kAudioObjectSystemObject, {sel}, v) != status::noError) return std::nullopt;
    auto* id = std::get_if<std::uint32_t>(&v);
    // The backend can answer without error and still have no default, which it shows as the
    // unknown id 0; that becomes nullopt rather than a handle to nothing.
    if (!id || *id == kAudioObjectUnknown) return std::nullopt;
    return AudioDevice(*id, backend_);
}

bool AudioSystem::writeDefault(std::uint32_t sel, const AudioDevice& device) const {
    // The id is wrapped explicitly as a 32-bit unsigned value so the variant holds the type that
    // readDefault looks for. Any status other than noError is reported as false.
    return backend_->setProperty(kAudioObjectSystemObject, {sel}, PropertyValue{std::uint32_t{device.id()}}) ==
           status::noError;
}

std::optional<AudioDevice> AudioSystem::defaultOutputDevice() const { return readDefault(selector::defaultOutputDevice); }
std::optional<AudioDevice> AudioSystem::defaultSystemOutputDevice() const {
    return readDefault(selector::defaultSystemOutputDevice);
}
std::optional<AudioDevice> AudioSystem::defaultInputDevice() const { return readDefault(selector::defaultInputDevice); }
bool AudioSystem::isDefaultOutputDevice(const AudioDevice& device) const {
    auto d = defaultOutputDevice();
    // With no default device the answer is false, whatever device is passed.
    return d && *d == device;
}
bool AudioSystem::setDefaultOutputDevice(const AudioDevice& device) const {
    return writeDefault(selector::defaultOutputDevice, device);
}
bool AudioSystem::setDefaultSystemOutputDevice(const AudioDevice& device) const {
    return writeDefault(selector::defaultSystemOutputDevice, device);
}
bool AudioSystem::setDefaultInputDevice(const AudioDevice& device) const {
    return writeDefault(selector::defaultInputDevice, device);
}

void AudioSystem::startNotifications() {
    // Listeners hold a weak pointer because the system owns the backend and the backend keeps the
    // callbacks; a strong one would form a cycle and the destructor would never run.
    std::weak_ptr<AudioSystem> weak = weak_from_this();
    auto ids = deviceIDs();
    {
        std::lock_guard lock(mutex_);
        // Set before any listener exists, since followDevices skips every id while this is false
        // and onDeviceChange drops its batch.
        notifying_ = true;
        // The baseline for the first comparison in onSystemChange, so devices present at start are
        // not announced as added.
        knownDevices_ = ids;
    }
    systemListener_ = backend_->addPropertyListener(
        kAudioObjectSystemObject, {kSelectorWildcard, scope::wildcard, kElementWildcard}, nullptr,
        [weak](AudioObjectID, const std::vector<PropertyAddress>& addresses) {
            if (auto self = weak.lock()) self->onSystemChange(addresses);
        });
    followDevices(ids);
}

void AudioSystem::followDevices(const std::vector<AudioObjectID>& ids) {
    std::weak_ptr<AudioSystem> weak = weak_from_this();
    for (auto id : ids) {
        {
            std::lock_guard lock(mutex_);
            // Makes the call repeatable: onSystemChange passes the whole current list each time,
            // and ids already in the map keep their listener.
            if (!notifying_ || deviceListeners_.count(id)) continue;
        }
        auto listener = backend_->addPropertyListener(
            id, {kSelectorWildcard, scope::wildcard, kElementWildcard}, nullptr,
            [weak](AudioObjectID object, const std::vector<PropertyAddress>& addresses) {
                if (auto self = weak.lock()) self->onDeviceChange(object, addresses);
            });
        std::lock_guard lock(mutex_);
        deviceListeners_[id] = listener;
    }
}

void AudioSystem::stopNotifications() {
    std::map<AudioObjectID, PropertyListenerID> listeners;
    PropertyListenerID system = 0;
    {
        std::lock_guard lock(mutex_);
        if (!notifying_) return;
        notifying_ = false;
        // The ids are moved out under the lock and removed after it, so no backend call is made
        // while mutex_ is held. A second call returns early above and finds nothing to remove
        // twice.
        listeners.swap(deviceListeners_);
        system = systemListener_;
        systemListener_ = 0;
    }
    if (system) backend_->removePropertyListener(system);
    for (auto& [id, listener] : listeners) backend_->removePropertyListener(listener);
}

void AudioSystem::onSystemChange(const std::vector<PropertyAddress>& addresses) {
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const auto& address : addresses) {
        switch (address.selector) {
            case selector::devices: {
                auto now = deviceIDs();
                std::vector<AudioDevice> added, removed;
                std::vector<AudioObjectID> before;
                {
                    std::lock_guard lock(mutex_);
                    if (!notifying_) return;
                    // Old and new lists are swapped in one locked step, so each comparison starts
                    // where the previous one ended. With {2, 3} before and {3, 5} now, 5 is added
                    // and 2 is removed.
                    before = knownDevices_;
                    knownDevices_ = now;
                }
                for (auto id : now)
                    if (std::find(before.begin(), before.end(), id) == before.end()) added.emplace_back(id, backend_);
                for (auto id : before)
                    if (std::find(now.begin(), now.end(), id) == now.end()) removed.emplace_back(id, backend_);
                // New devices get their listener before the list change is posted, so an observer
                // reacting to the post finds them already followed.
                followDevices(now);
                center.post(notification::deviceListChanged, this,
                            {{kAddedDevicesKey, added}, {kRemovedDevicesKey, removed}});
                break;
            }
            case selector::defaultOutputDevice: center.post(notification::defaultOutputDeviceChanged, this); break;
            case selector::defaultSystemOutputDevice:
                center.post(notification::defaultSystemOutputDeviceChanged, this);
                break;
            case selector::defaultInputDevice: center.post(notification::defaultInputDeviceChanged, this); break;
            default: break;
        }
    }
}

void AudioSystem::onDeviceChange(AudioObjectID id, const std::vector<PropertyAddress>& addresses) {
    {
        std::lock_guard lock(mutex_);
        // Catches a callback that was already under way when stopNotifications cleared the flag.
        if (!notifying_) return;
    }
    auto& center = foundation::NotificationCenter::defaultCenter();
    // Names already sent for this batch. Volume on elements 1 and 2 plus mute gives two posts, one
    // volumeChanged and one muteChanged; the next batch starts afresh.
    std::vector<std::string> posted;
    for (const auto& address : addresses) {
        auto name = deviceNotificationName(address.selector);
        if (!name) continue;
        // One notification per kind and batch: a stereo mute write is one change.
        if (std::find(posted.begin(), posted.end(), *name) != posted.end()) continue;
        posted.push_back(*name);
        center.post(*name, this, {{kDeviceKey, AudioDevice(id, backend_)}});
    }
}

}  // namespace hal
