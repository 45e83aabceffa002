/*
 * Turns one gain and a mute flag into volumes for the selected device, the loopback driver and the
 * mixer. setGain() and setMuted() store the value, then apply it through the controller, which is
 * held weakly; with no controller, device or driver the stored value stays but nothing is written.
 * Applying gain and applying mute call each other, so zero gain mutes and a positive gain unmutes.
 * handBack() works the other way, moving the driver's volume to a real device.
 */
#include "app/audio/volume_state.h"

#include <algorithm>
#include <cmath>

#include "app/audio/brenn_loop.h"
#include "foundation/logging.h"
#include "foundation/notification_center.h"
#include "foundation/text.h"

namespace app {

namespace {
std::string number(double value) { return foundation::text::shortestDouble(value); }
}  // namespace

VolumeState::VolumeState(std::shared_ptr<MixerNode> mixer, double gain, bool muted,
                         std::weak_ptr<VolumeStateDelegate> controller)
    : mixer_(std::move(mixer)), gain_(gain), muted_(muted), controller_(std::move(controller)) {
    // mixer_ is used unchecked later, so it must not be null. Construction announces the volume
    // but writes it to no device.
    if (!mixer_) mixer_ = std::make_shared<MixerNode>();
    postVolumeChanged();
}

float VolumeState::boostVolume(double gain) {
    // Gain from 1 to 2 maps linearly to 1 to 6, then stays there: 1.5 gives 3.5, and 2.0 or more
    // gives 6. applyGain() uses it only above 1.
    return gain < 2.0 ? static_cast<float>(1.0 + 5.0 * (gain - 1.0)) : 6.0f;
}

void VolumeState::setGain(double gain) {
    // A NaN or negative gain would reach the hardware volumes as is.
    if (!std::isfinite(gain)) {
        VLOG_ERROR("Can't set volume gain: " + number(gain) + " is not a finite value!");
        return;
    }
    gain_ = std::max(gain, 0.0);
    applyGain();
}

void VolumeState::setMuted(bool muted) {
    muted_ = muted;
    applyMute();
}

void VolumeState::postVolumeChanged() const {
    // Muted is announced as volume 0 while gain_ keeps its value for the unmute.
    foundation::NotificationCenter::defaultCenter().post(kVolumeChangedNotification, nullptr,
                                                         {{"volume", muted_ ? 0.0 : gain_}});
}

void VolumeState::handBack(const CoreAudioDevice& device) const {
    auto driver = CoreAudioDevice::lookup(BrennLoop::deviceUID);
    // Unless the driver scales the capture, applyGain() has put the volume on the device itself,
    // and there is nothing to move.
    if (!driver || !driver->volumeScalesCapture() || !device.virtualMainVolume(hal::scope::output)) return;
    // The driver's volume is the user's latest word (the desktop's control moves it),
    // unless the driver is a fresh one at unity (the server restarted under us): then
    // the stored volume is.
    auto driverVolume = driver->virtualMainVolume(hal::scope::output);
    auto controller = controller_.lock();
    auto stored = controller ? controller->storedUserVolume(device) : std::nullopt;
    bool driverFresh = !driverVolume || !std::isfinite(*driverVolume) || *driverVolume >= 0.9999f;
    // With 0.4 stored, a driver at 1.0 yields 0.4 but a driver at 0.6 yields 0.6. With nothing
    // stored the driver's value is used even at unity, and gain_, capped at 1, serves only when
    // that is unreadable too.
    float volume = stored && driverFresh ? *stored
                   : driverVolume && std::isfinite(*driverVolume) ? *driverVolume
                                                                  : static_cast<float>(std::min(gain_, 1.0));
    volume = std::clamp(volume, 0.0f, 1.0f);
    VLOG_INFO("Handing the volume back to device: " + device.name() + ".. " + foundation::text::shortestFloat(volume));
    device.setVirtualMainVolume(volume, hal::scope::output);
}

void VolumeState::applyGain() {
    // The lock must last for the whole method, because flags below is a reference obtained from
    // the controller.
    auto controller = controller_.lock();
    std::optional<CoreAudioDevice> device = controller ? controller->selectedDevice() : std::nullopt;
    if (!device) {
        VLOG_ERROR("Can't set volume gain: selected audio device is not set!");
        return;
    }
    auto driver = CoreAudioDevice::lookup(BrennLoop::deviceUID);
    if (!driver) {
        VLOG_ERROR("Can't set volume gain: driver hasn't been found!");
        return;
    }
    double g = gain_;
    std::string prefix = "Setting volume gain to: " + number(g) + ", for device: " + device->name();
    VLOG_INFO(prefix + "..");
    auto& flags = controller->flags();
    bool hasVolume = device->virtualMainVolume(hal::scope::output).has_value();
    bool boost = g > 1.0;
    // The volume acts exactly once: where the driver already applies it to the capture,
    // neither the device nor the mixer may apply it again.
    bool carriedByDriver = driver->volumeScalesCapture();
    if (hasVolume) {
        flags.ignoreNextVolumeEvent = true;
        device->setVirtualMainVolume(boost || carriedByDriver ? 1.0f : static_cast<float>(g), hal::scope::output);
    } else {
        VLOG_WARNING(prefix + ".. Skipped: output volume is not supported!");
    }
    // In a boost the flag drops before the driver is written; otherwise it stays up until the
    // change has been posted.
    if (boost) flags.ignoreNextVolumeEvent = false;
    driver->setVirtualMainVolume(boost ? 1.0f : static_cast<float>(g), hal::scope::output);
    if (carriedByDriver) controller->storeUserVolume(*device, boost ? 1.0f : static_cast<float>(g));
    // At gain 0.5 the mixer stays at 1 if the driver or the device carries the volume, and takes
    // 0.5 itself if neither does. At 1.5 driver and device sit at 1 and the mixer alone supplies
    // 3.5.
    float mixerVolume = boost ? boostVolume(g) : (hasVolume || carriedByDriver ? 1.0f : static_cast<float>(g));
    mixer_->setOutputVolume(mixerVolume);

    postVolumeChanged();
    flags.ignoreNextVolumeEvent = false;
    // The recursion ends because setMuted() changes muted_ first: muting does not come back here,
    // and unmuting returns once with muted_ already false. Unmuting at gain 0 therefore ends up
    // muted again.
    if (g == 0.0) {
        setMuted(true);
    } else if (muted_) {
        setMuted(false);
    }
    VLOG_INFO(prefix + ".. Done");
}

void VolumeState::applyMute() {
    auto controller = controller_.lock();
    std::optional<CoreAudioDevice> device = controller ? controller->selectedDevice() : std::nullopt;
    if (!device) {
        VLOG_ERROR("Can't set mute: selected audio device is not set!");
        return;
    }
    auto driver = CoreAudioDevice::lookup(BrennLoop::deviceUID);
    if (!driver) {
        VLOG_ERROR("Can't set mute: driver hasn't been found!");
        return;
    }
    // Copied because the nested applyGain() can change muted_ before this method finishes.
    bool m = muted_;
    std::string prefix = std::string("Setting mute to: ") + (m ? "true" : "false") + ", for device: " + device->name();
    VLOG_INFO(prefix + "..");
    driver->setOutputMuted(m);
    device->setOutputMuted(m);
    if (m) {
        mixer_->setOutputVolume(0.0f);
    } else {
        // Muting left the mixer at 0, so the volumes have to be worked out again from gain_.
        applyGain();
    }
    controller->flags().ignoreNextDriverMuteEvent = false;
    postVolumeChanged();
    VLOG_INFO(prefix + ".. Done");
}

}  // namespace app
