/*
 * Drives the audio engine observers against a simulated audio system and checks what they ask of
 * the controller. A test changes a simulated device, advances the simulated clock so the queued
 * handlers run, then reads the recorded calls, the shared engine flags and the log. The fixture
 * registers the system observers up front, while hardware and driver observers are added by the
 * tests that need them. The last test exercises the device listener on its own, without the
 * observers or a controller.
 */
#include <gtest/gtest.h>

#include "app/audio/audio_engine_observers.h"
#include "app/audio/brenn_loop.h"
#include "support/audio_test_support.h"

using namespace app;

namespace {

// Stands in for the audio controller: records what the observers ask of it.
class RecordingController : public AudioEngineObserversDelegate {
public:
    // Returned by reference from flags(), so a test sees what the handlers write here and can
    // raise a flag for them to read.
    AudioEngineFlags engineFlags;
    bool running = true;
    std::optional<CoreAudioDevice> selected;
    // The back is the most recent device, which getLastKnownDeviceFromStack() returns. The fixture
    // fills it with speakers, then USB, so removing USB leaves the speakers as the fallback.
    std::vector<CoreAudioDevice> stack;
    bool outputAudio = true;
    double gain = 0.5;
    // Stays empty until setVolumeMuted() is called, which lets a test tell "never asked" from
    // "asked to unmute".
    std::optional<bool> mutedSet;
    // Requests in the order they arrive. Several tests compare the whole vector, so a new entry or
    // a changed order here breaks them. Plain queries and setVolumeMuted() leave no entry.
    std::vector<std::string> calls;
    // Restart completions are kept rather than run, so a test decides when a restart counts as
    // finished.
    std::vector<std::function<void()>> completions;

    AudioEngineFlags& flags() override { return engineFlags; }
    bool isAudioEngineRunning() const override { return running; }
    std::optional<CoreAudioDevice> selectedDevice() const override { return selected; }
    void handleDefaultOutputChange() override { calls.push_back("defaultOutputChange"); }
    void restartPassthrough(const CoreAudioDevice& d, bool alerts, std::function<void()> completion) override {
        // The suffix makes the two kinds of restart distinct strings: "restart X" and "restart X
        // alerts" never match each other in called().
        calls.push_back("restart " + d.name() + (alerts ? " alerts" : ""));
        if (completion) completions.push_back(completion);
    }
    std::optional<CoreAudioDevice> getLastKnownDeviceFromStack() override {
        if (stack.empty()) return std::nullopt;
        return stack.back();
    }
    void removeFromStack(const CoreAudioDevice& d) override {
        // Recorded even when the stack holds no equal device, so the entry proves the request and
        // not that something was removed.
        calls.push_back("removeFromStack " + d.name());
        std::erase(stack, d);
    }
    // Searches from the front by uid and erases one match at most. It logs "removeEntry", unlike
    // removeFromStack(), so a test can tell which of the two paths handled a vanished device.
    bool removeFirstStackEntry(const std::optional<std::string>& uid) override {
        for (auto it = stack.begin(); it != stack.end(); ++it)
            if (it->uid() == uid) {
                // The name has to be read before the erase, which invalidates the iterator.
                // Returning straight afterwards keeps the loop from advancing it.
                calls.push_back("removeEntry " + it->name());
                stack.erase(it);
                return true;
            }
        return false;
    }
    void handleSwitch(const CoreAudioDevice& d) override { calls.push_back("switch " + d.name()); }
    void hideSwitchPromptIfNeeded() override { calls.push_back("hidePrompt"); }
    void publishDevices(const std::vector<CoreAudioDevice>& d) override {
        calls.push_back("devices " + std::to_string(d.size()));
    }
    void publishSelectedDevice(const std::optional<CoreAudioDevice>& d) override {
        calls.push_back("selected " + (d ? d->name() : std::string("none")));
    }
    void deviceStateChanged() override { calls.push_back("deviceState"); }
    void driverStateChanged() override { calls.push_back("driverState"); }
    void resetCycleStatistics() override { calls.push_back("resetCycles"); }
    bool hasOutputAudio() const override { return outputAudio; }
    double volumeGain() const override { return gain; }
    void setVolumeGain(double g) override {
        gain = g;
        calls.push_back("gain");
    }
    void setVolumeMuted(bool m) override { mutedSet = m; }

    // Exact comparison with a whole entry, not a substring or prefix search.
    bool called(const std::string& c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }
};

class ObserversTest : public ::testing::Test {
protected:
    ObserversTest() {
        // Makes the driver the default output before anything is observed. With another default
        // output, list changes are merely republished, as ProcessingOffOnlyRepublishesTheLists
        // shows.
        fixture.showDriverAsDefault();
        speakers = *CoreAudioDevice::lookup("BuiltInSpeakerDevice");
        usb = *CoreAudioDevice::lookup("USBAudioDevice-1");
        driver = *CoreAudioDevice::lookup(BrennLoop::deviceUID);
        controller->selected = usb;
        controller->stack = {speakers, usb};
        observers->setupSystemAudioObservers();
    }
    // Handlers run from the simulated clock, not inside the call that changes a device. Zero
    // seconds is enough for work already due; a positive value also lets timers expire.
    void settle(double seconds = 0.0) { fixture.clock.advance(seconds); }

    // Declaration order matters: the simulation must exist before the observers are created, and
    // the observers, declared after the controller and listener they are built from, are destroyed
    // before them.
    SimAudioFixture fixture;
    std::shared_ptr<RecordingController> controller = std::make_shared<RecordingController>();
    DeviceListener listener;
    std::shared_ptr<AudioEngineObservers> observers = AudioEngineObservers::create(controller, listener);
    // Placeholders that give the three members a value until the constructor body replaces them
    // with devices looked up in the simulation.
    CoreAudioDevice speakers{hal::AudioDevice(0, nullptr)}, usb = speakers, driver = speakers;
};

// Starts from the stock USB configuration and replaces uid and name, so the plugged device is not
// confused with the USB device already present.
hal::SimDeviceConfig headphones(const std::string& uid, const std::string& name) {
    auto s = hal::SimDeviceConfig::usbDevice();
    s.uid = uid;
    s.name = name;
    return s;
}

TEST_F(ObserversTest, ListChangeBeforeTheEngineRunsIsSkipped) {
    controller->running = false;
    fixture.sim->plugDevice(headphones("H1", "Headset"));
    settle();
    EXPECT_TRUE(fixture.logged("Device list change skipped: Audio System is not running yet!"));
    EXPECT_TRUE(controller->calls.empty());
}

TEST_F(ObserversTest, PluggedListeningDevicesOfferOnlyTheFirst) {
    fixture.sim->plugDevice(headphones("H1", "Headset A"));
    settle();
    EXPECT_TRUE(fixture.logged("Device list change. Added (unfiltered): [Headset A ("));
    EXPECT_TRUE(fixture.logged(". Added: [Headset A ("));
    // Three devices are published when nothing extra is plugged in, so the new one makes 4.
    // Comparing the whole vector also fixes the order: lists are published first, then the old
    // prompt is hidden, then the switch is offered.
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"devices 4", "selected USB Audio DAC", "hidePrompt",
                                                           "switch Headset A"}));
}

TEST_F(ObserversTest, PluggedAggregateIsLoggedButNotOffered) {
    auto agg = headphones("Agg", "Aggregate");
    agg.transport = hal::transport::aggregate;
    // Built on a device that is already present, so the aggregate itself is the one addition in
    // the unfiltered list.
    agg.aggregateOf = {"USBAudioDevice-1"};
    fixture.sim->plugDevice(agg);
    settle();
    EXPECT_TRUE(fixture.logged("Added (unfiltered): [Aggregate ("));
    EXPECT_TRUE(fixture.logged(". Added: []. Removed: []"));
    // The prompt is hidden even though the filtered list of additions is empty and no switch
    // follows.
    EXPECT_TRUE(controller->called("hidePrompt"));
    EXPECT_TRUE(fixture.logged("Device list change.. No new devices found to switch to"));
}

TEST_F(ObserversTest, UnpluggingTheSelectedDeviceRestartsOnTheLastKnownWithAlerts) {
    fixture.sim->unplugDevice("USBAudioDevice-1");
    settle();
    EXPECT_TRUE(controller->called("removeFromStack USB Audio DAC"));
    // USB leaves the stack before the fallback is chosen. Stack {speakers, USB} becomes
    // {speakers}, whose back is the built-in speakers.
    EXPECT_TRUE(controller->called("restart Built-in Speakers alerts"));
}

TEST_F(ObserversTest, UnpluggingAnotherDeviceOnlyLeavesTheStack) {
    // The headphones go on top of the stack without being selected. Their removal must therefore
    // not cause a restart, although the last known device changes.
    controller->stack.push_back(CoreAudioDevice(*CoreAudioDevice::lookup("BluetoothHeadphones-01")));
    fixture.sim->unplugDevice("BluetoothHeadphones-01");
    settle();
    EXPECT_TRUE(controller->called("removeFromStack Wireless Headphones"));
    EXPECT_FALSE(controller->called("restart Built-in Speakers alerts"));
    EXPECT_FALSE(controller->called("restart USB Audio DAC alerts"));
    EXPECT_TRUE(fixture.logged("Device list change.. No new devices found to switch to"));
}

TEST_F(ObserversTest, ProcessingOffOnlyRepublishesTheLists) {
    fixture.sim->setDefaultOutput("BuiltInSpeakerDevice");
    settle();
    // The default output change is itself reported to the controller, so its entry is dropped
    // before the exact comparison below.
    controller->calls.clear();
    fixture.sim->plugDevice(headphones("H1", "Headset"));
    settle();
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"devices 4", "selected USB Audio DAC"}));
    EXPECT_TRUE(fixture.logged("Device list change skipped: XR is not default output"));
}

TEST_F(ObserversTest, EmptyListChangeRestartsOnTheLastKnownDevice) {
    // Posted by hand without a device or any added or removed entries, which takes the path that
    // restarts instead of offering a switch.
    foundation::NotificationCenter::defaultCenter().post(hal::notification::deviceListChanged, nullptr, {});
    settle();
    EXPECT_TRUE(fixture.logged("Device list change: active devices updated. Restarting audio engine.."));
    // The back of the stack is USB, and the exact match also shows that this restart comes without
    // alerts.
    EXPECT_TRUE(controller->called("restart USB Audio DAC"));
    controller->stack.clear();
    foundation::NotificationCenter::defaultCenter().post(hal::notification::deviceListChanged, nullptr, {});
    settle();
    EXPECT_TRUE(fixture.logged("Restarting audio engine.. Failed: no output devices found!"));
}

TEST_F(ObserversTest, IgnoredEventsDropListChangesSilently) {
    controller->engineFlags.ignoreEvents = true;
    fixture.sim->plugDevice(headphones("H1", "Headset"));
    settle();
    EXPECT_TRUE(controller->calls.empty());
}

TEST_F(ObserversTest, DefaultOutputChangeReachesTheController) {
    fixture.sim->setDefaultOutput("USBAudioDevice-1");
    settle();
    EXPECT_TRUE(controller->called("defaultOutputChange"));
}

TEST_F(ObserversTest, ListeningDeviceVolumeIsCopiedToTheDriverFromAToleranceOf005) {
    observers->setupHardwareObservers(usb);
    driver.setVirtualMainVolume(0.5f, hal::scope::output);
    settle();
    // The cases build on each other, each starting from the driver volume the previous one left.
    // From 0.5, a device volume of 0.54 differs by 0.04 and is not copied; 0.55 differs by 0.05
    // and is; 0.2 is then compared with 0.55.
    struct Case {
        float deviceVolume;
        float expectedDriver;
    } cases[] = {{0.54f, 0.5f}, {0.55f, 0.55f}, {0.2f, 0.2f}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.deviceVolume);
        fixture.sim->setVolume("USBAudioDevice-1", c.deviceVolume);
        settle();
        EXPECT_FLOAT_EQ(*driver.virtualMainVolume(hal::scope::output), c.expectedDriver);
        // Waits past the 0.1 s in which volume events are ignored. Without this, the next case's
        // change would be dropped and the driver would keep its old volume.
        settle(0.2);
        EXPECT_FALSE(controller->engineFlags.ignoreVolumeEvents);
    }
    // An echo of the engine's own write is dropped once.
    controller->engineFlags.ignoreNextVolumeEvent = true;
    fixture.sim->setVolume("USBAudioDevice-1", 0.9f);
    settle();
    // 0.9 is far outside the tolerance, so the unchanged 0.2 comes from the one-shot flag, which
    // the dropped event also clears.
    EXPECT_FLOAT_EQ(*driver.virtualMainVolume(hal::scope::output), 0.2f);
    EXPECT_FALSE(controller->engineFlags.ignoreNextVolumeEvent);
}

TEST_F(ObserversTest, VolumeWriteIgnoresVolumeEventsForATenthOfASecond) {
    observers->setupHardwareObservers(usb);
    fixture.sim->setVolume("USBAudioDevice-1", 0.9f);
    settle();
    // Still raised after a zero advance: the handler has run, but the timer that lowers the flag
    // is not yet due.
    EXPECT_TRUE(controller->engineFlags.ignoreVolumeEvents);
    settle(0.1);
    EXPECT_FALSE(controller->engineFlags.ignoreVolumeEvents);
}

TEST_F(ObserversTest, JackOfTheSelectedDeviceRestartsWithAlerts) {
    controller->selected = speakers;
    observers->setupHardwareObservers(speakers);
    fixture.sim->setJackConnected("BuiltInSpeakerDevice", true);
    settle();
    EXPECT_TRUE(controller->called("deviceState"));
    EXPECT_TRUE(controller->engineFlags.ignoreEvents);
    // Connecting the jack renames the built-in device, and the recorder reads the name when the
    // restart is requested, hence the new name for the same device.
    EXPECT_TRUE(controller->called("restart External Headphones alerts"));
    EXPECT_TRUE(fixture.logged(", current status: true"));
}

TEST_F(ObserversTest, JackIntoAnotherObservedDeviceSwitchesToIt) {
    observers->setupHardwareObservers(speakers);  // selected is the USB device
    fixture.sim->setJackConnected("BuiltInSpeakerDevice", true);
    settle();
    EXPECT_TRUE(controller->called("switch External Headphones"));
    controller->calls.clear();
    fixture.sim->setJackConnected("BuiltInSpeakerDevice", false);
    settle();
    // Pulling the jack goes back to the USB device, which stayed selected throughout because this
    // recorder notes a switch without changing its selection.
    EXPECT_TRUE(controller->called("restart USB Audio DAC alerts"));
}

TEST_F(ObserversTest, SampleRateChangeOfTheSelectedDeviceRestarts) {
    observers->setupHardwareObservers(usb);
    fixture.sim->changeNominalRate("USBAudioDevice-1", 96000);
    settle();
    EXPECT_TRUE(controller->called("restart USB Audio DAC"));
    EXPECT_TRUE(fixture.logged("notification for device: USB Audio DAC (" + std::to_string(usb.id()) +
                               "), current SR: 96000"));
}

TEST_F(ObserversTest, SelectedDeviceVanishingRestartsOnTheStack) {
    observers->setupHardwareObservers(usb);
    observers->setupDriverObservers();
    controller->engineFlags.ignoreEvents = false;
    // The list change must not act as well; only is-alive is under test.
    listener.stopAllObservers();
    observers->setupHardwareObservers(usb);
    fixture.sim->unplugDevice("USBAudioDevice-1");
    settle();
    // This entry comes from removeFirstStackEntry(), which shows that the is-alive handler acted
    // and not the list change handler, whose removal is logged as "removeFromStack".
    EXPECT_TRUE(controller->called("removeEntry USB Audio DAC"));
    EXPECT_TRUE(controller->called("restart Built-in Speakers alerts"));
    EXPECT_TRUE(controller->engineFlags.ignoreEvents);
    // The handler for the vanished device also drops that device's observers.
    EXPECT_TRUE(observers->hardwareDeviceObservers().empty());
    EXPECT_TRUE(fixture.logged("notification, removing device from device stack."));
}

TEST_F(ObserversTest, SoundServerRestartWaitsForDevicesThenRestartsOnce) {
    observers->setupHardwareObservers(usb);
    observers->setupDriverObservers();
    fixture.sim->restartSoundServer(1.0);
    // Runs what is due at the start of the outage. The devices stay away for one simulated second,
    // so the restarting state can be inspected in between.
    settle();
    EXPECT_TRUE(fixture.logged("Driver becomes unavailable: Audio System must be restarting."));
    EXPECT_TRUE(observers->isAudioSystemRestarting());
    EXPECT_TRUE(observers->driverObservers().empty());
    EXPECT_TRUE(fixture.logged("Device list change skipped: Audio System is restarting!"));
    settle(1.0);  // the devices are back with new ids
    EXPECT_FALSE(observers->isAudioSystemRestarting());
    EXPECT_TRUE(fixture.logged("Device list change skipped: Audio System restarted, restarting audio engine.."));
    // The prefix test counts restarts with and without alerts, for whatever device, so a second
    // one triggered by the returning devices would be noticed.
    auto restarts = std::count_if(controller->calls.begin(), controller->calls.end(),
                                  [](const std::string& c) { return c.rfind("restart ", 0) == 0; });
    EXPECT_EQ(restarts, 1);
    // Must be an assertion that ends the test, since calling front() on an empty vector is
    // undefined.
    ASSERT_EQ(controller->completions.size(), 1u);
    controller->completions.front()();
    // Publishing waits for the completion: running it by hand appends the device list and then the
    // selection. The selection is matched by prefix, leaving the name open.
    EXPECT_EQ(controller->calls[controller->calls.size() - 2], "devices 3");
    EXPECT_EQ(controller->calls.back().rfind("selected ", 0), 0u);
}

TEST_F(ObserversTest, NoHardwareHandlerRunsAfterStopping) {
    observers->setupHardwareObservers(usb);
    // Pins how many observers one device gets. Adding or removing a hardware notification means
    // updating this number.
    EXPECT_EQ(observers->hardwareDeviceObservers().size(), 14u);
    observers->stopHardwareDeviceObservers();
    fixture.sim->changeNominalRate("USBAudioDevice-1", 96000);
    // Rate and volume changes would both have an effect while observed; here neither may leave an
    // entry, not even the gain or a restart.
    fixture.sim->setVolume("USBAudioDevice-1", 0.05f);
    settle();
    EXPECT_TRUE(controller->calls.empty());
}

TEST_F(ObserversTest, LogOnlyHandlersWriteTheirLines) {
    observers->setupHardwareObservers(speakers);
    fixture.sim->setJackConnected("BuiltInSpeakerDevice", true);  // also renames the device
    settle();
    EXPECT_TRUE(fixture.logged("[CAD_LOG] " + hal::notification::nameChanged + " notification for device: External Headphones ("));
    EXPECT_TRUE(fixture.logged(", new name - External Headphones"));
}

TEST_F(ObserversTest, DriverVolumeWithinToleranceKeepsTheGainButLogs) {
    observers->setupDriverObservers();
    controller->gain = 0.7;
    // 0.72349 is about 0.023 away from the gain of 0.7, too little to replace it. The log line is
    // still written, with the volume rounded to four decimals: 0.7235.
    fixture.sim->setVolume(BrennLoop::deviceUID, 0.72349f);
    settle();
    EXPECT_DOUBLE_EQ(controller->gain, 0.7);
    EXPECT_TRUE(fixture.logged("Driver volume changed to: 0.7235"));
    fixture.sim->setVolume(BrennLoop::deviceUID, 0.8f);
    settle();
    // 0.8f widened to double is about 0.80000001, which this comparison would reject. The volume
    // therefore has to be rounded before it reaches setVolumeGain().
    EXPECT_DOUBLE_EQ(controller->gain, 0.8);
    controller->outputAudio = false;
    fixture.sim->setVolume(BrennLoop::deviceUID, 0.1f);
    settle();
    EXPECT_TRUE(fixture.logged("Output Audio is not set!"));
}

TEST_F(ObserversTest, DriverUnmutedAtZeroGainLeavesTheMuteAndSkipsTheNextEvent) {
    observers->setupDriverObservers();
    // Zero gain is the special case: muting is still passed on, but unmuting is not.
    controller->gain = 0.0;
    fixture.sim->setMuted(BrennLoop::deviceUID, true);
    settle();
    EXPECT_EQ(controller->mutedSet, true);
    controller->mutedSet.reset();
    fixture.sim->setMuted(BrennLoop::deviceUID, false);
    settle();
    // Checks that the optional is empty, so setVolumeMuted() was not called at all. A stored false
    // would fail here.
    EXPECT_FALSE(controller->mutedSet);
    EXPECT_TRUE(controller->engineFlags.ignoreNextDriverMuteEvent);
    fixture.sim->setMuted(BrennLoop::deviceUID, true);
    settle();
    EXPECT_FALSE(controller->mutedSet);  // skipped within 0.1 s
    settle(0.1);
    EXPECT_FALSE(controller->engineFlags.ignoreNextDriverMuteEvent);
    EXPECT_TRUE(fixture.logged("Driver mute state changed to: muted"));
}

TEST_F(ObserversTest, DriverRateChangeRestartsUnlessEventsAreIgnored) {
    observers->setupDriverObservers();
    controller->engineFlags.ignoreEvents = true;
    fixture.sim->changeNominalRate(BrennLoop::deviceUID, 44100);
    settle();
    // Cycle statistics and driver state are updated even while events are ignored; the exact list
    // shows that just the restart is held back.
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"resetCycles", "driverState"}));
    controller->engineFlags.ignoreEvents = false;
    fixture.sim->changeNominalRate(BrennLoop::deviceUID, 48000);
    settle();
    EXPECT_TRUE(controller->called("restart USB Audio DAC"));
    // Without a selection there is no device to restart on, so the rate change ends in a log line.
    controller->selected.reset();
    fixture.sim->changeNominalRate(BrennLoop::deviceUID, 96000);
    settle();
    EXPECT_TRUE(fixture.logged("Selected device is not set!"));
}

TEST_F(ObserversTest, HandlersDoNothingOnceTheControllerIsGone) {
    observers->setupHardwareObservers(usb);
    observers->setupDriverObservers();
    // Drops the fixture's reference while the observers are still registered. From here on the
    // recorder cannot be read, so the test passes by getting through the pending handlers without
    // a crash.
    controller.reset();
    fixture.sim->changeNominalRate("USBAudioDevice-1", 96000);
    fixture.sim->plugDevice(headphones("H1", "Headset"));
    settle();
    SUCCEED();
}

// Uses its own simulation and listener instead of ObserversTest, whose constructor registers
// system observers and would upset the observer count.
TEST(DeviceListenerTest, FiltersByDeviceAndStopsEverything) {
    SimAudioFixture fixture;
    DeviceListener listener;
    auto usb = *CoreAudioDevice::lookup("USBAudioDevice-1");
    std::vector<std::string> seen;
    listener.addObserver(hal::notification::volumeChanged, usb, [&](const CoreAudioDevice& d) { seen.push_back(d.name()); });
    fixture.sim->setVolume("USBAudioDevice-1", 0.1f);
    // Same notification from another device: it must not reach the callback, so one name is seen,
    // not two.
    fixture.sim->setVolume("BuiltInSpeakerDevice", 0.1f);
    fixture.clock.runPending();
    EXPECT_EQ(seen, std::vector<std::string>{"USB Audio DAC"});
    EXPECT_EQ(listener.observerCount(), 1u);
    listener.stopAllObservers();
    fixture.sim->setVolume("USBAudioDevice-1", 0.3f);
    fixture.clock.runPending();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(fixture.logged("Stopping all registered observers"));
}

}  // namespace
