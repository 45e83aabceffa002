/*
 * Drives AudioSystem on top of the simulated backend and checks what a client sees: device lists,
 * properties, defaults and notifications. A test changes something through a device or directly on
 * the simulator, then moves the virtual clock, and only then looks for the callbacks. runPending
 * delivers what is already queued, while advance also lets delays pass, such as the driver's
 * publishing or the server's return. Observers go through the process-wide notification center, so
 * each test registers its own and counts only from that point.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "audio_hal/audio_system.h"
#include "audio_hal/sim_audio_backend.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"

using namespace hal;

namespace {

// Members are built in this order and destroyed in reverse, so the clock exists before the backend
// and the system and outlives them both. The system is created on the same simulator the tests
// manipulate.
class SimBackendTest : public ::testing::Test {
protected:
    foundation::VirtualClock clock;
    std::shared_ptr<SimAudioBackend> sim = SimAudioBackend::create();
    std::shared_ptr<AudioSystem> system = AudioSystem::create(sim);

    // Dereferences the lookup unchecked, so the UID must be known at that moment. Tests take the
    // device before unplugging it, and use deviceForUID directly where the device may be absent.
    AudioDevice device(const std::string& uid) { return *system->deviceForUID(uid); }
    std::vector<std::string> listedUIDs() {
        std::vector<std::string> uids;
        // A device whose UID cannot be read still takes a place as "?", so it shows up in a list
        // comparison instead of vanishing.
        for (auto& d : system->allDevices()) uids.push_back(d.uid().value_or("?"));
        return uids;
    }
};

TEST_F(SimBackendTest, StandardSetListsDevicesInOrderWithTheDriverHidden) {
    EXPECT_EQ(listedUIDs(), (std::vector<std::string>{"BuiltInSpeakerDevice", "BuiltInMicrophoneDevice",
                                                      "USBAudioDevice-1", "BluetoothHeadphones-01"}));
    // Hidden, but the UID still translates (the app writes 'shwn' to it).
    auto driver = system->deviceForUID("LoopbackDevice");
    ASSERT_TRUE(driver);
    EXPECT_TRUE(driver->isHidden());
    EXPECT_EQ(system->defaultOutputDevice()->uid(), "BuiltInSpeakerDevice");
    // The three outputs and one input make up the four listed devices; the hidden driver is in
    // neither count.
    EXPECT_EQ(system->allOutputDevices().size(), 3u);
    EXPECT_EQ(system->allInputDevices().size(), 1u);
    EXPECT_FALSE(system->deviceForUID("NoSuchDevice"));
}

TEST_F(SimBackendTest, DevicesReportTheirClocksAndLatencies) {
    auto usb = device("USBAudioDevice-1");
    EXPECT_EQ(usb.nominalSampleRate(), 48000.0);
    EXPECT_DOUBLE_EQ(*usb.actualSampleRate(), 48000.3);
    EXPECT_EQ(usb.transportType(), transport::usb);
    EXPECT_EQ(usb.channelCount(scope::output), 2u);
    EXPECT_EQ(usb.channelCount(scope::input), 0u);
    EXPECT_EQ(usb.safetyOffset(scope::output), 64u);
    EXPECT_EQ(usb.bufferFrameSize(scope::output), 512u);
    // The sum is 720 frames, 15 ms at 48 kHz. It includes the safety offset of 64 and the buffer
    // of 512 checked above, so changing either moves the total.
    EXPECT_EQ(usb.totalLatency(scope::output), 16u + 128u + 64u + 512u);
    EXPECT_EQ(usb.preferredChannelsForStereo(scope::output), std::make_pair(1u, 2u));
    EXPECT_TRUE(usb.isAlive());
    EXPECT_FALSE(usb.isRunning());
    ASSERT_TRUE(usb.setNominalSampleRate(96000));
    // The clock's deviation is kept as a ratio, not as a fixed 0.3 Hz: 48000.3 / 48000 at 96000
    // gives 96000.6.
    EXPECT_DOUBLE_EQ(*usb.actualSampleRate(), 96000 * (48000.3 / 48000.0));
    EXPECT_FALSE(usb.setNominalSampleRate(12345));
}

// Each kind of failure has its own status, so a caller can tell a missing property from a
// read-only one, a wrong value type or an unknown object.
TEST_F(SimBackendTest, PropertyErrorsAreDistinct) {
    auto speakers = device("BuiltInSpeakerDevice");
    PropertyValue v;
    EXPECT_EQ(speakers.getProperty({fourCC("zzzz")}, v), status::unknownProperty);
    EXPECT_EQ(speakers.setProperty({selector::deviceUID}, PropertyValue{std::string("x")}), status::illegalOperation);
    // 0.5 is within the volume's range but is a double, and the property wants a float, so it is
    // the type that is refused.
    EXPECT_EQ(speakers.setProperty({selector::virtualMainVolume, scope::output}, PropertyValue{0.5}),
              status::badPropertyType);
    EXPECT_EQ(sim->getProperty(4242, {selector::name}, v), status::badObject);
    // A value above the range is not an error: 1.7 is accepted and stored as 1.0.
    EXPECT_TRUE(speakers.setVirtualMainVolume(1.7f, scope::output));
    EXPECT_EQ(speakers.virtualMainVolume(scope::output), 1.0f);
}

TEST_F(SimBackendTest, ListenersRunOnTheMainQueueWithTheChangedAddresses) {
    auto speakers = device("BuiltInSpeakerDevice");
    std::vector<PropertyAddress> seen;
    bool onMain = false;
    // Registered with wildcards for scope and element, yet the callback receives the concrete
    // address that changed: output scope, element 0.
    sim->addPropertyListener(speakers.id(), {selector::virtualMainVolume, scope::wildcard, kElementWildcard}, nullptr,
                             [&](AudioObjectID, const std::vector<PropertyAddress>& a) {
                                 onMain = foundation::RunLoop::isMainThread();
                                 seen.insert(seen.end(), a.begin(), a.end());
                             });
    speakers.setVirtualMainVolume(0.25f, scope::output);
    EXPECT_TRUE(seen.empty());  // delivered later, never inside the write
    clock.runPending();
    // Stops the test here if nothing arrived, since the next check indexes the vector.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (PropertyAddress{selector::virtualMainVolume, scope::output, 0}));
    EXPECT_TRUE(onMain);
    speakers.setVirtualMainVolume(0.25f, scope::output);  // same value: no change
    clock.runPending();
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SimBackendTest, DeviceListNotificationsCarryAddedAndRemovedDevices) {
    std::vector<std::vector<std::string>> added, removed;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        notification::deviceListChanged, [&](const foundation::Notification& n) {
            std::vector<std::string> a, r;
            // Both keys are dereferenced on every notification, so an empty list must still be
            // present when nothing was added or removed.
            for (auto& d : *n.info<std::vector<AudioDevice>>(kAddedDevicesKey)) a.push_back(d.name());
            for (auto& d : *n.info<std::vector<AudioDevice>>(kRemovedDevicesKey)) r.push_back(d.name());
            added.push_back(a);
            removed.push_back(r);
        });
    SimDeviceConfig hdmi;
    hdmi.uid = "HDMI-1";
    hdmi.name = "Monitor";
    hdmi.transport = transport::hdmi;
    sim->plugDevice(hdmi);
    // The plugging is delivered before the unplugging starts, so index 0 below belongs to the
    // monitor and index 1 to the USB device.
    clock.runPending();
    sim->unplugDevice("USBAudioDevice-1");
    clock.runPending();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0], std::vector<std::string>{"Monitor"});
    EXPECT_TRUE(removed[0].empty());
    EXPECT_TRUE(added[1].empty());
    // The unplugged device still reads (its name above) but is no longer alive or found.
    EXPECT_EQ(removed[1], std::vector<std::string>{"USB Audio DAC"});
    EXPECT_FALSE(system->deviceForUID("USBAudioDevice-1"));
}

TEST_F(SimBackendTest, UnpluggingTheDefaultOutputMovesTheDefaultToTheFirstOutput) {
    ASSERT_TRUE(sim->setDefaultOutput("USBAudioDevice-1"));
    // Delivers the change made by the test's own setup before the observer exists; otherwise it
    // could be counted along with the one caused by unplugging.
    clock.runPending();
    int defaultChanges = 0;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        notification::defaultOutputDeviceChanged, [&](const foundation::Notification&) { ++defaultChanges; });
    auto usb = device("USBAudioDevice-1");
    sim->unplugDevice("USBAudioDevice-1");
    clock.runPending();
    EXPECT_FALSE(usb.isAlive());
    EXPECT_EQ(system->defaultOutputDevice()->uid(), "BuiltInSpeakerDevice");
    EXPECT_EQ(system->defaultSystemOutputDevice()->uid(), "BuiltInSpeakerDevice");
    // The system output default moved as well, but this observer listens for the output default
    // only and hears of one change.
    EXPECT_EQ(defaultChanges, 1);
}

TEST_F(SimBackendTest, DriverIsPublishedShortlyAfterShownAndHiddenAtOnce) {
    auto driver = device("LoopbackDevice");
    EXPECT_FALSE(system->setDefaultOutputDevice(driver));  // hidden devices cannot be the default
    ASSERT_EQ(driver.setProperty({selector::driverShown}, PropertyValue{true}), status::noError);
    // The driver is still absent at 0.2 s and listed at 0.3 s, so the publishing delay lies
    // between them. Hiding it further down needs no clock step, and the default output leaves it
    // at once.
    clock.advance(0.2);
    auto before = listedUIDs();
    EXPECT_EQ(std::count(before.begin(), before.end(), "LoopbackDevice"), 0);
    clock.advance(0.1);
    auto uids = listedUIDs();
    EXPECT_NE(std::find(uids.begin(), uids.end(), "LoopbackDevice"), uids.end());
    EXPECT_EQ(driver.name(), "Aurvane Velliq");  // as the desktop shows the loopback output
    EXPECT_TRUE(system->setDefaultOutputDevice(driver));
    ASSERT_EQ(driver.setProperty({selector::driverShown}, PropertyValue{false}), status::noError);
    uids = listedUIDs();
    EXPECT_EQ(std::find(uids.begin(), uids.end(), "LoopbackDevice"), uids.end());
    EXPECT_EQ(system->defaultOutputDevice()->uid(), "BuiltInSpeakerDevice");
    // The driver is hidden again by now, yet its properties can still be written and read back.
    EXPECT_EQ(driver.setProperty({selector::driverClientLatency}, PropertyValue{std::int32_t{777}}), status::noError);
    PropertyValue v;
    driver.getProperty({selector::driverClientLatency}, v);
    EXPECT_EQ(std::get<std::int32_t>(v), 777);
}

TEST_F(SimBackendTest, JackChangesTheBuiltInDeviceName) {
    auto speakers = device("BuiltInSpeakerDevice");
    std::vector<std::string> names;
    auto a = foundation::NotificationCenter::defaultCenter().addObserver(
        notification::jackConnectionChanged,
        [&](const foundation::Notification& n) { names.push_back(n.info<AudioDevice>(kDeviceKey)->name()); });
    EXPECT_EQ(speakers.isJackConnected(scope::output), false);
    sim->setJackConnected("BuiltInSpeakerDevice", true);
    clock.runPending();
    EXPECT_EQ(speakers.isJackConnected(scope::output), true);
    EXPECT_EQ(names, std::vector<std::string>{"External Headphones"});
    sim->setJackConnected("BuiltInSpeakerDevice", false);
    clock.runPending();
    EXPECT_EQ(speakers.name(), "Built-in Speakers");
}

TEST_F(SimBackendTest, SoundServerRestartDestroysEveryDeviceAndBringsThemBack) {
    auto driver = device("LoopbackDevice");
    driver.setProperty({selector::driverShown}, PropertyValue{true});
    // Longer than the publishing delay, so the driver is listed before the restart and is the
    // fifth device that goes away.
    clock.advance(0.5);
    auto speakers = device("BuiltInSpeakerDevice");
    std::vector<std::optional<std::string>> aliveUIDs;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        notification::isAliveChanged,
        [&](const foundation::Notification& n) { aliveUIDs.push_back(n.info<AudioDevice>(kDeviceKey)->uid()); });
    // The devices go as soon as pending work runs; the argument is how long they stay away, which
    // the later advance of 1.0 covers.
    sim->restartSoundServer(1.0);
    clock.runPending();
    EXPECT_FALSE(speakers.uid());  // gone: unreadable
    EXPECT_TRUE(system->allDevices().empty());
    EXPECT_FALSE(system->deviceForUID("LoopbackDevice"));
    // Four standard devices and the shown driver. The UID is read while each device is already
    // gone, so the first entry is empty.
    EXPECT_EQ(aliveUIDs.size(), 5u);
    EXPECT_FALSE(aliveUIDs.front());
    clock.advance(1.0);
    auto back = system->deviceForUID("BuiltInSpeakerDevice");
    ASSERT_TRUE(back);
    // A returning device gets a new object ID, so handles from before the restart stay dead and
    // must be looked up again by UID.
    EXPECT_NE(back->id(), speakers.id());
    EXPECT_EQ(system->defaultOutputDevice()->uid(), "BuiltInSpeakerDevice");
    clock.advance(0.5);  // the reloaded driver remembers 'shwn' and publishes again
    auto uids = listedUIDs();
    EXPECT_NE(std::find(uids.begin(), uids.end(), "LoopbackDevice"), uids.end());
}

TEST_F(SimBackendTest, ScheduledEventsRunOnTheVirtualClock) {
    sim->schedule(2.0, [](SimAudioBackend& s) { s.setVolume("USBAudioDevice-1", 0.9f); });
    // 1.9 s is short of the scheduled 2.0, so the volume is still the initial 0.6; the next step
    // reaches 2.1 s and the event has run.
    clock.advance(1.9);
    EXPECT_EQ(device("USBAudioDevice-1").virtualMainVolume(scope::output), 0.6f);
    clock.advance(0.2);
    EXPECT_EQ(device("USBAudioDevice-1").virtualMainVolume(scope::output), 0.9f);
}

TEST_F(SimBackendTest, StoppedNotificationsPostNothing) {
    int posts = 0;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        notification::volumeChanged, [&](const foundation::Notification&) { ++posts; });
    sim->setVolume("USBAudioDevice-1", 0.1f);
    clock.runPending();
    system->stopNotifications();
    // Differs from the 0.1 set before, because writing an equal value would notify nobody and the
    // test would pass without stopping anything.
    sim->setVolume("USBAudioDevice-1", 0.2f);
    clock.runPending();
    EXPECT_EQ(posts, 1);
}

}  // namespace
