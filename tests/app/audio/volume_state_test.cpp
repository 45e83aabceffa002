/*
 * Checks how one gain is split over the output device's volume, the loopback driver's volume and
 * the mixer, on a simulated audio system. The fixture adds a device without a volume control and
 * records each posted volume in `posted`. Tests mostly build the state through make(), then call
 * setGain(), setMuted() or handBack() and read the volumes back from the devices and the mixer.
 * The split depends on whether the driver's volume already scales what it captures, so that is
 * fixed before the simulated system is built.
 */
#include "app/audio/volume_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio_path_support.h"
#include "foundation/notification_center.h"

namespace {

using app::CoreAudioDevice;
using app::MixerNode;
using app::VolumeState;

class VolumeStateTest : public ::testing::Test {
protected:
    VolumeStateTest() : VolumeStateTest(false) {}
    // `carried`: the driver applies its volume to what it captures, as a sound server's
    // sink monitor does.
    explicit VolumeStateTest(bool carried) {
        for (auto& d : options.devices)
            if (d.loopbackDriver) d.volumeScalesCapture = carried;
        auto spec = hal::SimDeviceConfig::usbDevice();
        spec.uid = "NoVolume";
        spec.name = "Plain DAC";
        spec.hasVolume = false;
        options.devices.push_back(spec);
        fx = std::make_unique<SimAudioFixture>(options);
        fx->showDriverAsDefault();
        // A notification without a volume is recorded as -1, which no test expects, so it cannot
        // pass for a real post.
        token = foundation::NotificationCenter::defaultCenter().addObserver(
            "XrVolumeChanged", [this](const foundation::Notification& n) { { auto v = n.info<double>("volume"); posted.push_back(v ? *v : -1.0); } });
    }
    // Dereferences the lookup, so `uid` must name a device that is present at the time of the
    // call.
    CoreAudioDevice device(const char* uid) { return CoreAudioDevice(*fx->system->deviceForUID(uid)); }
    CoreAudioDevice driver() { return device("LoopbackDevice"); }
    // Selects the device before the state exists, and drops the post that construction makes, so
    // `posted` holds only what the test itself causes.
    std::unique_ptr<VolumeState> make(const char* uid, double gain = 0.5, bool muted = false) {
        controller->selected = device(uid);
        auto state = std::make_unique<VolumeState>(mixer, gain, muted, controller);
        posted.clear();
        return state;
    }
    // Gives -1 for a device without a volume control, which is outside the range of real volumes.
    float volumeOf(const CoreAudioDevice& d) { return d.virtualMainVolume(hal::scope::output).value_or(-1); }

    hal::SimAudioBackend::Options options;
    std::unique_ptr<SimAudioFixture> fx;
    std::shared_ptr<FakeVolumeController> controller = std::make_shared<FakeVolumeController>();
    std::shared_ptr<MixerNode> mixer = std::make_shared<MixerNode>();
    std::vector<double> posted;
    // Declared last, so it is destroyed first, while the `posted` vector that the observer writes
    // to still exists.
    foundation::ObserverToken token;
};

// Construction takes the gain as given: 1.7 is posted, yet neither the device nor the mixer is
// touched. A state created muted posts 0, not its stored 0.7.
TEST_F(VolumeStateTest, CreationStoresWithoutWritingAndPostsOnce) {
    controller->selected = device("USBAudioDevice-1");
    float before = volumeOf(device("USBAudioDevice-1"));
    VolumeState state(mixer, 1.7, false, controller);
    EXPECT_EQ(posted, std::vector<double>{1.7});
    EXPECT_EQ(volumeOf(device("USBAudioDevice-1")), before);
    EXPECT_EQ(mixer->outputVolume(), 1.0f);
    VolumeState muted(mixer, 0.7, true, controller);
    EXPECT_EQ(posted.back(), 0.0);
}

// One row: the gain asked for and where each part of it should end up.
struct GainCase {
    bool carried;
    const char* device;
    double gain;
    float deviceVolume;  // -1: not written (device without volume)
    float driverVolume;
    float mixerVolume;
};

class VolumeGain : public VolumeStateTest, public ::testing::WithParamInterface<GainCase> {
protected:
    // The parameter is already set when the fixture is constructed, so it can choose the kind of
    // driver here.
    VolumeGain() : VolumeStateTest(GetParam().carried) {}
};

TEST_P(VolumeGain, SplitsTheGainOverDeviceDriverAndMixer) {
    const auto& c = GetParam();
    auto state = make(c.device);
    state->setGain(c.gain);
    if (c.deviceVolume >= 0) EXPECT_FLOAT_EQ(volumeOf(device(c.device)), c.deviceVolume);
    else EXPECT_EQ(volumeOf(device(c.device)), -1.f);
    EXPECT_FLOAT_EQ(volumeOf(driver()), c.driverVolume);
    EXPECT_FLOAT_EQ(mixer->outputVolume(), c.mixerVolume);
    // Stops the test when nothing was posted, as front() on an empty vector is undefined.
    ASSERT_FALSE(posted.empty());
    // The post carries the gain as asked for, so the row with 2.5 posts 2.5 although the mixer
    // stops at 6.
    EXPECT_EQ(posted.front(), c.gain);
    EXPECT_FALSE(controller->flags_.ignoreNextVolumeEvent);
    EXPECT_TRUE(fx->logged("Setting volume gain to: "));
}

// Up to 1 the driver takes the gain itself, and above 1 it stays at 1 while the mixer boosts by 1
// + 5 * (gain - 1): 1.5 gives 3.5, 2.0 gives 6, and 2.5 is held at 6. A device without a volume
// leaves the part below 1 to the mixer, so 0.4 gives 0.4 there. When the capture is already
// scaled, the device and the mixer stay at 1 for gains below 1, or 0.8 would be heard as 0.64.
INSTANTIATE_TEST_SUITE_P(Table, VolumeGain,
                         ::testing::Values(GainCase{false, "USBAudioDevice-1", 0.8, 0.8f, 0.8f, 1.0f},
                                           GainCase{false, "USBAudioDevice-1", 1.5, 1.0f, 1.0f, 3.5f},
                                           GainCase{false, "USBAudioDevice-1", 2.0, 1.0f, 1.0f, 6.0f},
                                           GainCase{false, "USBAudioDevice-1", 2.5, 1.0f, 1.0f, 6.0f},
                                           GainCase{false, "NoVolume", 0.4, -1.f, 0.4f, 0.4f},
                                           GainCase{false, "NoVolume", 1.5, -1.f, 1.0f, 3.5f},
                                           // The driver's own volume already acts on the capture:
                                           // nothing after it applies the gain again.
                                           GainCase{true, "USBAudioDevice-1", 0.8, 1.0f, 0.8f, 1.0f},
                                           GainCase{true, "USBAudioDevice-1", 0.2, 1.0f, 0.2f, 1.0f},
                                           GainCase{true, "USBAudioDevice-1", 1.5, 1.0f, 1.0f, 3.5f},
                                           GainCase{true, "NoVolume", 0.4, -1.f, 0.4f, 1.0f},
                                           GainCase{true, "NoVolume", 1.5, -1.f, 1.0f, 3.5f}));

class CarriedVolumeStateTest : public VolumeStateTest {
protected:
    CarriedVolumeStateTest() : VolumeStateTest(true) {}
};

// With this driver the device sits at full volume during the passthrough. Without the hand-back it
// would stay there afterwards, and whatever plays to it directly would be far louder than the user
// had set.
TEST_F(CarriedVolumeStateTest, TheDeviceGetsTheUsersVolumeBackWhenThePassthroughEnds) {
    auto state = make("USBAudioDevice-1");
    state->setGain(0.3);
    ASSERT_FLOAT_EQ(volumeOf(device("USBAudioDevice-1")), 1.0f);
    // The desktop's control moved the driver meanwhile: that is the volume handed back.
    driver().setVirtualMainVolume(0.35f, hal::scope::output);
    state->handBack(device("USBAudioDevice-1"));
    EXPECT_FLOAT_EQ(volumeOf(device("USBAudioDevice-1")), 0.35f);
    EXPECT_TRUE(fx->logged("Handing the volume back to device: USB Audio DAC.. 0.35"));
}

// Here the device has carried the user's volume all along, so its own 0.6 must survive and not be
// replaced by the driver's 0.3.
TEST_F(VolumeStateTest, ADriverThatLeavesCaptureAtUnityHandsNothingBack) {
    auto state = make("USBAudioDevice-1");
    state->setGain(0.3);
    device("USBAudioDevice-1").setVirtualMainVolume(0.6f, hal::scope::output);
    state->handBack(device("USBAudioDevice-1"));
    EXPECT_FLOAT_EQ(volumeOf(device("USBAudioDevice-1")), 0.6f);
}

// The skip covers the device's volume only: the call carries on with the rest and still logs that
// it is done.
TEST_F(VolumeStateTest, DeviceWithoutVolumeLogsTheSkip) {
    auto state = make("NoVolume");
    state->setGain(0.4);
    EXPECT_TRUE(fx->logged("Setting volume gain to: 0.4, for device: Plain DAC.. Skipped: output volume is not supported!"));
    EXPECT_TRUE(fx->logged("Setting volume gain to: 0.4, for device: Plain DAC.. Done"));
}

// A gain of zero also mutes both the driver and the device, and takes the mixer to 0, where other
// gains below 1 leave it at 1 for this device. The whole call posts 0 twice.
TEST_F(VolumeStateTest, GainZeroEndsMuted) {
    auto state = make("USBAudioDevice-1");
    state->setGain(0.0);
    EXPECT_TRUE(state->muted());
    EXPECT_EQ(volumeOf(device("USBAudioDevice-1")), 0.f);
    EXPECT_EQ(volumeOf(driver()), 0.f);
    EXPECT_TRUE(driver().isOutputMuted());
    EXPECT_TRUE(device("USBAudioDevice-1").isOutputMuted());
    EXPECT_EQ(mixer->outputVolume(), 0.f);
    EXPECT_EQ(posted, (std::vector<double>{0.0, 0.0}));
}

// The state was created muted and wrote nothing, so the 0.5 on the device and the driver can only
// come from unmuting, which applies the stored gain again.
TEST_F(VolumeStateTest, UnmutingRunsTheGainAgainAndPostsTwice) {
    auto state = make("USBAudioDevice-1", 0.5, true);
    state->setMuted(false);
    EXPECT_FALSE(driver().isOutputMuted());
    EXPECT_FALSE(device("USBAudioDevice-1").isOutputMuted());
    EXPECT_FLOAT_EQ(volumeOf(device("USBAudioDevice-1")), 0.5f);
    EXPECT_FLOAT_EQ(volumeOf(driver()), 0.5f);
    EXPECT_EQ(mixer->outputVolume(), 1.0f);
    EXPECT_EQ(posted, (std::vector<double>{0.5, 0.5}));
}

TEST_F(VolumeStateTest, MutingTwiceRunsTwice) {
    auto state = make("USBAudioDevice-1");
    // Raised beforehand so that the check below shows muting leaves it lowered.
    controller->flags_.ignoreNextDriverMuteEvent = true;
    state->setMuted(true);
    // Not skipped as a repeat: the second call posts its own 0.
    state->setMuted(true);
    EXPECT_EQ(posted, (std::vector<double>{0.0, 0.0}));
    EXPECT_FALSE(controller->flags_.ignoreNextDriverMuteEvent);
    EXPECT_TRUE(fx->logged("Setting mute to: true, for device: USB Audio DAC.. Done"));
}

// Both a selected device and the driver are needed. Without a selection the gain and mute are
// still remembered, but nobody is told of a volume that was not applied.
TEST_F(VolumeStateTest, NoSelectedDeviceOrNoDriverWritesNothing) {
    auto state = make("USBAudioDevice-1");
    controller->selected.reset();
    state->setGain(0.9);
    state->setMuted(true);
    EXPECT_EQ(state->gain(), 0.9);  // stored even so
    EXPECT_TRUE(state->muted());
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(fx->logged("Can't set volume gain: selected audio device is not set!"));
    EXPECT_TRUE(fx->logged("Can't set mute: selected audio device is not set!"));

    // The other half: the device is selected again but the driver is gone, and the calls must stop
    // just the same, with a different message.
    controller->selected = device("USBAudioDevice-1");
    fx->sim->unplugDevice("LoopbackDevice");
    fx->clock.advance(1.0);
    state->setGain(0.3);
    state->setMuted(false);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(fx->logged("Can't set volume gain: driver hasn't been found!"));
    EXPECT_TRUE(fx->logged("Can't set mute: driver hasn't been found!"));
}

// Comparisons with NaN are false, so a plain range limit would let it through. It has to be
// refused before it replaces the stored 0.6.
TEST_F(VolumeStateTest, NonFiniteGainIsRefused) {
    auto state = make("USBAudioDevice-1", 0.6);
    state->setGain(NAN);
    EXPECT_EQ(state->gain(), 0.6);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(fx->logged("is not a finite value!"));
}

}  // namespace
