/*
 * Turns audio notifications into calls on the delegate, which owns the engine and does the actual
 * restarting, switching and volume work. Subscriptions come in three groups: system-wide ones,
 * those for one listening device, and those for the loopback driver; the last two are kept in
 * vectors so that a restart can dispose and renew them. The handlers share the delegate's flags,
 * which mute the echoes of the engine's own changes. When the driver dies, handleIsAliveChange
 * drops both groups and marks the audio system as restarting, and handleDeviceListChange starts
 * the engine again once the devices are back.
 */
#include "app/audio/audio_engine_observers.h"

#include <cmath>

#include "app/audio/brenn_loop.h"
#include "audio_hal/audio_notifications.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/text.h"

namespace app {

namespace notif = hal::notification;

namespace {
std::string boolText(bool b) { return b ? "true" : "false"; }

// Wraps the raw devices stored under the key; when info() returns null for it, the result is an
// empty list, which the caller cannot tell from a list with no devices.
std::vector<CoreAudioDevice> devicesIn(const foundation::Notification& n, const std::string& key) {
    std::vector<CoreAudioDevice> out;
    if (auto* list = n.info<std::vector<hal::AudioDevice>>(key))
        for (auto& d : *list) out.emplace_back(d);
    return out;
}

// Order is kept, so front() of the result is the first suitable device of the input.
std::vector<CoreAudioDevice> suitableOf(const std::vector<CoreAudioDevice>& devices) {
    std::vector<CoreAudioDevice> out;
    for (auto& d : devices)
        if (d.isSuitableOutput()) out.push_back(d);
    return out;
}

// The result is nullopt both when nothing is selected and when the selected device has no uid.
std::optional<std::string> selectedUID(const std::optional<CoreAudioDevice>& selected) {
    return selected ? selected->uid() : std::nullopt;
}

// A missing list and an empty one both print as "[]"; ids 4 and 7 print as "[4, 7]".
std::string idList(const std::optional<std::vector<hal::AudioObjectID>>& ids) {
    std::string out = "[";
    if (ids)
        for (std::size_t i = 0; i < ids->size(); ++i) out += (i ? ", " : "") + std::to_string((*ids)[i]);
    return out + "]";
}
}  // namespace

// Takes the noise out of float volumes before they are compared or logged: 0.7f widened to double
// is about 0.69999999, times 10000 rounds to 7000, and gives 0.7.
double roundToFourPlaces(double value) { return std::round(value * 10000.0) / 10000.0; }

// The object has to be owned by a shared_ptr from the start, because the setup methods call
// weak_from_this(), which yields an empty pointer otherwise and would turn each callback into a
// no-op.
std::shared_ptr<AudioEngineObservers> AudioEngineObservers::create(
    std::weak_ptr<AudioEngineObserversDelegate> delegate, DeviceListener& listener) {
    return std::shared_ptr<AudioEngineObservers>(new AudioEngineObservers(std::move(delegate), listener));
}

void AudioEngineObservers::setupSystemAudioObservers() {
    VLOG_INFO("Setting up system audio observers..");
    // Callbacks hold only a weak reference, so a subscription does not keep this object alive and
    // a notification that arrives after its end does nothing.
    std::weak_ptr<AudioEngineObservers> weak = weak_from_this();
    listener_.addObserver(notif::defaultOutputDeviceChanged, [weak](const foundation::Notification&) {
        auto self = weak.lock();
        if (!self) return;
        // Passed on without a look at the flags; whether to act is left to the delegate.
        if (auto d = self->delegate_.lock()) d->handleDefaultOutputChange();
    });
    listener_.addObserver(notif::deviceListChanged, [weak](const foundation::Notification& n) {
        if (auto self = weak.lock()) self->handleDeviceListChange(n);
    });
    VLOG_INFO("Setting up system audio observers.. Done");
}

// Works through its cases in a fixed order: engine not running, audio system restarting, events
// ignored, then the normal path of publishing the lists and deciding between restart, fallback and
// switch. The first case that applies ends the call.
void AudioEngineObservers::handleDeviceListChange(const foundation::Notification& notification) {
    auto d = delegate_.lock();
    if (!d) return;
    auto selected = d->selectedDevice();
    if (!d->isAudioEngineRunning() || !selected) {
        VLOG_WARNING("Device list change skipped: Audio System is not running yet!");
        return;
    }
    // Set by handleIsAliveChange when the driver died. While it is set, a list change does nothing
    // but check whether both a real output and the loopback device exist again; one without the
    // other is not enough for the engine.
    if (isAudioSystemRestarting_) {
        // Any real output will do: many machines have no built-in one.
        if (CoreAudioDevice::bestOutputDevice() && CoreAudioDevice::lookup(BrennLoop::deviceUID)) {
            VLOG_ERROR("Device list change skipped: Audio System restarted, restarting audio engine..");
            if (auto last = d->getLastKnownDeviceFromStack()) {
                // Cleared before the restart, so that further list changes take the normal path
                // instead of starting another recovery. With no device on the stack it stays set,
                // and the next list change tries again.
                isAudioSystemRestarting_ = false;
                std::weak_ptr<AudioEngineObserversDelegate> weakDelegate = delegate_;
                d->restartPassthrough(*last, false, [weakDelegate, selected] {
                    auto strong = weakDelegate.lock();
                    if (!strong) return;
                    strong->publishDevices(CoreAudioDevice::suitableOutputDevices());
                    strong->publishSelectedDevice(selected);
                });
            }
        } else {
            VLOG_ERROR("Device list change skipped: Audio System is restarting!");
        }
        return;
    }
    // Comes after the restart branch on purpose: an ignoreEvents left over from before the driver
    // died must not block the recovery.
    if (d->flags().ignoreEvents) return;

    auto added = devicesIn(notification, hal::kAddedDevicesKey);
    auto removed = devicesIn(notification, hal::kRemovedDevicesKey);
    VLOG_INFO("Device list change. Added (unfiltered): " + describe(added) + ". Removed (unfiltered): " +
              describe(removed));
    auto addedSuitable = suitableOf(added);
    auto removedSuitable = suitableOf(removed);
    auto all = CoreAudioDevice::suitableOutputDevices();
    VLOG_INFO("Device list change. All suitable devices: " + describe(all) + ". Added: " + describe(addedSuitable) +
              ". Removed: " + describe(removedSuitable));
    // Published before the driver check below, so listeners get the new list even when the engine
    // itself has nothing to do.
    d->publishDevices(all);
    d->publishSelectedDevice(selected);

    auto driver = CoreAudioDevice::lookup(BrennLoop::deviceUID);
    if (!driver || !driver->isDefaultOutputDevice()) {
        VLOG_INFO("Device list change skipped: XR is not default output");
        return;
    }
    // Tests the unfiltered lists. If a single unsuitable device was added, `added` has one entry
    // and `addedSuitable` none, so this restart is skipped and the call runs through to the last
    // log line.
    if (added.empty() && removed.empty()) {
        VLOG_INFO("Device list change: active devices updated. Restarting audio engine..");
        if (auto last = d->getLastKnownDeviceFromStack()) {
            d->restartPassthrough(*last, false, nullptr);
        } else {
            VLOG_ERROR("Device list change: active devices updated. Restarting audio engine.. Failed: no output devices found!");
        }
        return;
    }
    d->hideSwitchPromptIfNeeded();
    if (!removedSuitable.empty()) {
        // The stack is cleaned before the fallback lookup below, which would otherwise search a
        // stack that still lists devices just removed.
        for (auto& r : removedSuitable) d->removeFromStack(r);
        // Read again rather than taken from `selected`, so that a change the delegate made during
        // the stack calls counts.
        auto current = d->selectedDevice();
        bool selectedRemoved = false;
        for (auto& r : removedSuitable) selectedRemoved |= current && *current == r;
        // Losing the selected device takes precedence over an added one: if one notification
        // removes the selected device and adds another, the engine restarts on the last known
        // device and handleSwitch is not called. If only unselected devices went, the code goes on
        // to the added ones.
        if (selectedRemoved) {
            if (auto last = d->getLastKnownDeviceFromStack()) {
                d->restartPassthrough(*last, true, nullptr);
            } else {
                VLOG_ERROR("Device list change failed: Built-in output not found! Audio system seems to be restarting..");
            }
            return;
        }
    }
    // One switch at most per notification: with A and B added together, only A is passed on.
    if (!addedSuitable.empty()) {
        d->handleSwitch(addedSuitable.front());
        return;
    }
    VLOG_INFO("Device list change.. No new devices found to switch to");
}

void AudioEngineObservers::setupHardwareObservers(const CoreAudioDevice& device) {
    VLOG_INFO("Setting up hardware observers for device: " + device.description() + "..");
    std::weak_ptr<AudioEngineObservers> weak = weak_from_this();
    // Collected locally and moved into the member at the end. That move calls no dispose() on
    // subscriptions already held, so stopHardwareDeviceObservers should run before a new setup.
    std::vector<DeviceListener::Subscription> subs;
    subs.push_back(listener_.addObserver(notif::nominalSampleRateChanged, device, [weak](const CoreAudioDevice& d) {
        if (auto self = weak.lock()) self->handleNominalSampleRateChange(d);
    }));
    subs.push_back(listener_.addObserver(notif::volumeChanged, device, [weak](const CoreAudioDevice& d) {
        if (auto self = weak.lock()) self->handleVolumeChange(d);
    }));
    // Keeps the device the subscription was made for, because the handler asks that one for its
    // jack state and uses the notifying device only in the log.
    subs.push_back(listener_.addObserver(notif::jackConnectionChanged, device,
                                         [weak, observed = device](const CoreAudioDevice& d) {
                                             if (auto self = weak.lock()) self->handleJackConnectionChange(d, observed);
                                         }));
    subs.push_back(listener_.addObserver(notif::isAliveChanged, device, [weak](const CoreAudioDevice& d) {
        if (auto self = weak.lock()) self->handleIsAliveChange(d);
    }));
    // For notifications that are traced but change nothing. The inner callback copies `name` and
    // `extra` because it outlives this call, and `extra` may be null when there is no detail to
    // add.
    auto logOnly = [&](const std::string& name, std::function<std::string(const CoreAudioDevice&)> extra) {
        subs.push_back(listener_.addObserver(name, device, [name, extra](const CoreAudioDevice& d) {
            VLOG_INFO("[CAD_LOG] " + name + " notification for device: " + d.description() + (extra ? extra(d) : ""));
        }));
    };
    logOnly(notif::availableNominalSampleRatesChanged, nullptr);
    logOnly(notif::clockSourceChanged, [](const CoreAudioDevice& d) {
        return ", new clock source name - " + d.clockSourceName(hal::scope::output).value_or("unknown");
    });
    logOnly(notif::nameChanged, [](const CoreAudioDevice& d) { return ", new name - " + d.name(); });
    logOnly(notif::ownedObjectsChanged,
            [](const CoreAudioDevice& d) { return ", owned objects - " + idList(d.ownedObjectIDs()); });
    logOnly(notif::isRunningChanged, [](const CoreAudioDevice& d) { return ", is running - " + boolText(d.isRunning()); });
    logOnly(notif::isRunningSomewhereChanged,
            [](const CoreAudioDevice& d) { return ", is running somewhere - " + boolText(d.isRunningSomewhere()); });
    logOnly(notif::preferredChannelsForStereoChanged, nullptr);
    logOnly(notif::hogModeChanged, nullptr);
    logOnly(notif::processorOverload, nullptr);
    logOnly(notif::ioStoppedAbnormally, nullptr);
    hardwareDeviceObservers_ = std::move(subs);
    VLOG_INFO("Setting up hardware observers for device: " + device.description() + ".. Done");
}

void AudioEngineObservers::handleNominalSampleRateChange(const CoreAudioDevice& device) {
    auto d = delegate_.lock();
    if (!d) return;
    // Reported before the checks, so state listeners hear of the change even when the engine
    // ignores it.
    d->deviceStateChanged();
    auto selected = d->selectedDevice();
    if (!selected || device.uid() != selected->uid()) {
        VLOG_WARNING("Received notification is not for selected device!");
        return;
    }
    if (d->flags().ignoreEvents) return;
    auto rate = device.nominalSampleRate();
    VLOG_INFO("Handle " + notif::nominalSampleRateChanged + " notification for device: " + device.description() +
              ", current SR: " + (rate ? foundation::text::shortestDouble(*rate) : std::string("unknown")) +
              ", Buffer Size: " + std::to_string(device.hal::AudioDevice::bufferFrameSize(hal::scope::output).value_or(0)));
    // Restarts on the same device, without alerts, since the choice of output has not changed.
    d->restartPassthrough(*selected, false, nullptr);
}

// Handles a volume change made on the listening device itself. Depending on where the volume is
// applied, it becomes the engine's gain or is copied to the driver.
void AudioEngineObservers::handleVolumeChange(const CoreAudioDevice& device) {
    auto d = delegate_.lock();
    if (!d) return;
    auto& flags = d->flags();
    if (flags.ignoreEvents || flags.ignoreVolumeEvents) return;
    // A one-shot flag, shared with handleDriverVolumeChange: whichever volume event gets this far
    // first uses it up. It is spent before the uid check, so an event for another device counts
    // too.
    if (flags.ignoreNextVolumeEvent) {
        flags.ignoreNextVolumeEvent = false;
        return;
    }
    if (device.uid() != selectedUID(d->selectedDevice())) {
        VLOG_WARNING("Received notification is not for selected device!");
        return;
    }
    auto driver = CoreAudioDevice::lookup(BrennLoop::deviceUID);
    if (!driver) {
        VLOG_WARNING("BrennLoop hasn't been found!");
        return;
    }
    // An unreadable volume is not a volume of 0: writing it would silence the system.
    auto deviceRead = device.virtualMainVolume(hal::scope::output);
    auto driverRead = driver->virtualMainVolume(hal::scope::output);
    if (!deviceRead || !std::isfinite(*deviceRead)) {
        VLOG_WARNING("Handle " + notif::volumeChanged + " notification for device: " + device.description() +
                     ". Skipped: device volume cannot be read");
        return;
    }
    double deviceVolume = roundToFourPlaces(*deviceRead);
    // An unreadable driver volume becomes -1, at least 1.0 away from a device volume between 0 and
    // 1, so the comparison below cannot take it for a match and drop the change.
    double driverVolume = roundToFourPlaces(driverRead && std::isfinite(*driverRead) ? *driverRead : -1.0f);
    // Where the driver carries the volume the device is meant to stay at unity: a move
    // away from it is the user's volume, which the volume state moves to the driver.
    bool carriedByDriver = driver->volumeScalesCapture();
    // Differences under 0.05 count as no change, which also stops the two volumes from chasing
    // each other. If the driver carries the volume, 0.97 is close enough to 1.0 and is ignored,
    // while 0.6 goes on. Otherwise the driver is the reference: device 0.5 against driver 0.52 is
    // ignored, against 0.6 it goes on.
    if (std::fabs(deviceVolume - (carriedByDriver ? 1.0 : driverVolume)) < 0.05) return;
    VLOG_INFO("Handle " + notif::volumeChanged + " notification for device: " + device.description() +
              ", current device volume: " + foundation::text::shortestDouble(deviceVolume) +
              ", driver volume: " + foundation::text::shortestDouble(driverVolume));
    if (carriedByDriver) {
        if (d->hasOutputAudio()) d->setVolumeGain(deviceVolume);
        return;
    }
    // Setting the driver's volume can raise its own volumeChanged, which handleDriverVolumeChange
    // would take for a user action. The flag must be up before the write, and it silences volume
    // events of both devices until the timer below clears it.
    flags.ignoreVolumeEvents = true;
    driver->setVirtualMainVolume(static_cast<float>(deviceVolume), hal::scope::output);
    std::weak_ptr<AudioEngineObserversDelegate> weak = delegate_;
    // The delay gives notifications that arrive after the write time to be discarded. The weak
    // pointer lets the delegate go away in the meantime.
    foundation::mainQueue().after(0.1, [weak] {
        if (auto strong = weak.lock()) strong->flags().ignoreVolumeEvents = false;
    });
}

void AudioEngineObservers::handleJackConnectionChange(const CoreAudioDevice& device,
                                                      const CoreAudioDevice& observedDevice) {
    auto d = delegate_.lock();
    if (!d) return;
    // Unlike the sample-rate and alive handlers, this one checks the flag before reporting the
    // state change, so an ignored jack event reaches no state listener.
    if (d->flags().ignoreEvents) return;
    d->deviceStateChanged();
    // An empty result means the jack state is not known; there is then nothing to decide on.
    auto connected = observedDevice.isJackConnected(hal::scope::output);
    if (!connected) return;
    VLOG_INFO("Handle " + notif::jackConnectionChanged + " notification for device: " + device.description() +
              ", current status: " + boolText(*connected));
    auto selected = d->selectedDevice();
    // Plugging into a device that is not selected is treated as a wish to switch to it. What
    // remains, such as plugging or unplugging on the selected device, leads to a restart on the
    // current selection.
    if (observedDevice.uid() != selectedUID(selected) && *connected) {
        d->handleSwitch(observedDevice);
        return;
    }
    // Raised before the restart, so that device events arriving while it is under way are not
    // answered with further restarts.
    d->flags().ignoreEvents = true;
    if (selected) d->restartPassthrough(*selected, true, nullptr);
}

void AudioEngineObservers::handleIsAliveChange(const CoreAudioDevice& device) {
    auto d = delegate_.lock();
    if (!d) return;
    d->deviceStateChanged();
    // Tested before the selection and before ignoreEvents: the driver is not the listening device,
    // and its loss has to be noticed even while other events are ignored.
    if (device.isLoopbackDriver() && !device.isAlive()) {
        VLOG_ERROR("Driver becomes unavailable: Audio System must be restarting. Restart audio engine, when devices are back.");
        stopDriverObservers();
        stopHardwareDeviceObservers();
        // From here on handleDeviceListChange owns the recovery. No restart is tried now because
        // the devices it needs may not exist yet.
        isAudioSystemRestarting_ = true;
        return;
    }
    if (device.uid() != selectedUID(d->selectedDevice())) {
        VLOG_WARNING("Received notification is not for selected device!");
        return;
    }
    if (d->flags().ignoreEvents) return;
    bool alive = device.isAlive();
    VLOG_INFO("Handle " + notif::isAliveChanged + " notification for device: " + device.description() +
              ", current status: " + boolText(alive));
    // A device that is alive needs no action here; only its loss forces the engine to move.
    if (alive) return;
    stopDriverObservers();
    stopHardwareDeviceObservers();
    // Must come before getLastKnownDeviceFromStack() below, or the lookup could find the dead
    // device's entry again.
    if (d->removeFirstStackEntry(device.uid()))
        VLOG_INFO("Handle " + notif::isAliveChanged + " notification, removing device from device stack.");
    d->publishDevices(CoreAudioDevice::suitableOutputDevices());
    // Keeps events caused by the dying device and by the restart from starting another one on top
    // of it.
    d->flags().ignoreEvents = true;
    if (auto last = d->getLastKnownDeviceFromStack()) {
        d->restartPassthrough(*last, true, nullptr);
    } else {
        // No restart follows to clear it: a device that comes back must still be heard.
        d->flags().ignoreEvents = false;
        VLOG_ERROR("Handle " + notif::isAliveChanged +
                   " notification failed: Built-in output not found! Audio system seems to be restarting..");
    }
}

void AudioEngineObservers::setupDriverObservers() {
    VLOG_INFO("Setting up driver observers..");
    auto driver = CoreAudioDevice::lookup(BrennLoop::deviceUID);
    // Without a driver nothing is subscribed and driverObservers_ is left as it was; a later call
    // is needed once the driver exists.
    if (!driver) {
        VLOG_WARNING("Setting up driver observers..");
        return;
    }
    std::weak_ptr<AudioEngineObservers> weak = weak_from_this();
    std::vector<DeviceListener::Subscription> subs;
    // A copy of the driver travels with each callback, so the handlers can read its state and
    // compare its uid with the notifying device without another lookup.
    subs.push_back(listener_.addObserver(notif::volumeChanged, *driver, [weak, drv = *driver](const CoreAudioDevice& dev) {
        if (auto self = weak.lock()) self->handleDriverVolumeChange(dev, drv);
    }));
    subs.push_back(listener_.addObserver(notif::muteChanged, *driver, [weak, drv = *driver](const CoreAudioDevice& dev) {
        if (auto self = weak.lock()) self->handleDriverMuteChange(dev, drv);
    }));
    subs.push_back(listener_.addObserver(notif::nominalSampleRateChanged, *driver,
                                         [weak, drv = *driver](const CoreAudioDevice& dev) {
                                             if (auto self = weak.lock()) self->handleDriverNominalSampleRateChange(dev, drv);
                                         }));
    driverObservers_ = std::move(subs);
    VLOG_INFO("Setting up driver observers.. Done");
}

// The counterpart of handleVolumeChange: a volume set on the driver, such as from the system's
// volume control, becomes the gain of the engine's playback.
void AudioEngineObservers::handleDriverVolumeChange(const CoreAudioDevice& device, const CoreAudioDevice& driver) {
    auto d = delegate_.lock();
    if (!d) return;
    auto& flags = d->flags();
    if (flags.ignoreEvents || flags.ignoreVolumeEvents) return;
    if (device.uid() != driver.uid()) {
        VLOG_WARNING("Received notification is not for the driver!");
        return;
    }
    // Checked before the one-shot flag below, so an event that arrives without playback does not
    // use the flag up.
    if (!d->hasOutputAudio()) {
        VLOG_ERROR("Output Audio is not set!");
        return;
    }
    if (flags.ignoreNextVolumeEvent) {
        flags.ignoreNextVolumeEvent = false;
        return;
    }
    auto volume = driver.virtualMainVolume(hal::scope::output);
    if (!volume) return;
    double rounded = roundToFourPlaces(static_cast<double>(*volume));
    // Passes on only values up to 1.0 that differ from the gain by at least 0.05: with gain 0.5, a
    // driver volume of 0.53 is just logged, while 0.6 becomes the new gain. A NaN volume fails the
    // first test and is not passed on either.
    if (rounded <= 1.0 && !(std::fabs(rounded - d->volumeGain()) < 0.05)) d->setVolumeGain(rounded);
    VLOG_INFO("Driver volume changed to: " + foundation::text::shortestDouble(rounded));
}

void AudioEngineObservers::handleDriverMuteChange(const CoreAudioDevice& device, const CoreAudioDevice& driver) {
    auto d = delegate_.lock();
    if (!d) return;
    auto& flags = d->flags();
    if (flags.ignoreEvents) return;
    bool muted = driver.isOutputMuted();
    VLOG_INFO(std::string("Driver mute state changed to: ") + (muted ? "muted" : "not muted"));
    if (device.uid() != driver.uid()) {
        VLOG_WARNING("Received notification is not for the driver!");
        return;
    }
    // One-shot: swallows the mute event that follows the case below, unless the timer there has
    // cleared the flag first.
    if (flags.ignoreNextDriverMuteEvent) {
        flags.ignoreNextDriverMuteEvent = false;
        return;
    }
    if (!d->hasOutputAudio()) return;
    // At gain 0 an unmute is not passed to the playback, and the next mute event is skipped if it
    // comes within 0.1 seconds. At gain 0.4 the same unmute goes straight to
    // setVolumeMuted(false).
    if (d->volumeGain() == 0.0 && !muted) {
        flags.ignoreNextDriverMuteEvent = true;
        // The timer holds the delegate itself, so it stays alive until this has run.
        foundation::mainQueue().after(0.1, [d] { d->flags().ignoreNextDriverMuteEvent = false; });
        return;
    }
    d->setVolumeMuted(muted);
}

void AudioEngineObservers::handleDriverNominalSampleRateChange(const CoreAudioDevice& device,
                                                               const CoreAudioDevice& driver) {
    auto d = delegate_.lock();
    if (!d) return;
    // Done ahead of all checks, even when events are ignored: cycle times are gathered per second
    // of audio, counted in frames at the driver's rate, so figures from before and after a rate
    // change must not be mixed.
    d->resetCycleStatistics();
    d->driverStateChanged();
    if (d->flags().ignoreEvents) return;
    auto rate = driver.nominalSampleRate();
    VLOG_INFO("Handle " + notif::nominalSampleRateChanged + " notification for BrennLoop driver, current SR: " +
              (rate ? foundation::text::shortestDouble(*rate) : std::string("unknown")) + ", Buffer Size: " +
              std::to_string(driver.hal::AudioDevice::bufferFrameSize(hal::scope::output).value_or(0)));
    if (device.uid() != driver.uid()) {
        VLOG_WARNING("Received notification is not for the driver!");
        return;
    }
    auto selected = d->selectedDevice();
    // Without a selected device there is nothing to restart on, so the new rate is only logged.
    if (!selected) {
        VLOG_ERROR("Selected device is not set!");
        return;
    }
    // The controller's restart stops these observers and subscribes them again.
    d->restartPassthrough(*selected, false, nullptr);
}

void AudioEngineObservers::stopDriverObservers() {
    VLOG_INFO("Clearing all driver observers");
    // Disposed one by one before the vector is cleared, so ending the callbacks does not depend on
    // what dropping a handle does. A repeated call finds an empty vector and does nothing more.
    for (auto& s : driverObservers_) s->dispose();
    driverObservers_.clear();
}

// Ends the group made by setupHardwareObservers, including its log-only entries; the system-wide
// observers stay, since recovery depends on the device-list notification.
void AudioEngineObservers::stopHardwareDeviceObservers() {
    VLOG_INFO("Clearing all hardware observers for selected device");
    for (auto& s : hardwareDeviceObservers_) s->dispose();
    hardwareDeviceObservers_.clear();
}

}  // namespace app
