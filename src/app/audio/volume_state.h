#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/audio/audio_engine_observers.h"
#include "app/audio/core_audio_device.h"
#include "app/audio/playback_engine.h"

namespace app {

inline const std::string kVolumeChangedNotification = "XrVolumeChanged";

// What the volume mirror needs of the audio controller; main thread. The signatures
// match AudioEngineObserversDelegate, so one override serves both.
class VolumeStateDelegate {
public:
    virtual ~VolumeStateDelegate() = default;
    virtual AudioEngineFlags& flags() = 0;
    virtual std::optional<CoreAudioDevice> selectedDevice() const = 0;
    // The user's volume for a listening device, kept where a sound-server restart or a
    // power loss cannot take it (the device itself plays at unity meanwhile).
    virtual std::optional<float> storedUserVolume(const CoreAudioDevice&) const { return std::nullopt; }
    virtual void storeUserVolume(const CoreAudioDevice&, float) {}
};

// The user's volume (gain 0..2, above 1 boosts) and mute, spread over the listening
// device, the loopback driver and the playback graph's mixer. Main thread only.
class VolumeState {
public:
    // Stores the values without writing them anywhere, then announces the volume once.
    VolumeState(std::shared_ptr<MixerNode> mixer, double gain, bool muted,
                std::weak_ptr<VolumeStateDelegate> controller = {});

    const std::shared_ptr<MixerNode>& mixer() const { return mixer_; }
    double gain() const { return gain_; }
    void setGain(double gain);
    bool muted() const { return muted_; }
    void setMuted(bool muted);  // runs the mute handling even when unchanged

    void postVolumeChanged() const;

    // Where the driver itself applies the volume to what it captures, the listening
    // device plays at unity while the passthrough runs; when it ends, the device takes
    // the user's volume back so that the level stays where the user had it.
    void handBack(const CoreAudioDevice& device) const;

    // The mixer's volume for a boost above 1.
    static float boostVolume(double gain);

private:
    void applyGain();
    void applyMute();

    std::shared_ptr<MixerNode> mixer_;
    double gain_;
    bool muted_;
    std::weak_ptr<VolumeStateDelegate> controller_;
};

}  // namespace app
