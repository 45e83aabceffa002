/*
 * Checks the rules CoreAudioDevice applies to devices: which outputs are suitable and in what
 * order, what counts as external headphones, how mute is written, and what comes back when a
 * device can't be read. The fixture starts with built-in speakers, a microphone and the loopback
 * driver. Tests describe further devices with spec, plug them into the simulator and query the
 * wrapper that plug returns. The last test covers zeroFill on a plain buffer list.
 */
#include <gtest/gtest.h>

#include "app/audio/brenn_loop.h"
#include "app/audio/core_audio_device.h"
#include "support/audio_test_support.h"

using namespace app;
using hal::SimDeviceConfig;

namespace {

// An empty transport makes a device that reports no transport type at all. Fields not set here
// keep the simulator's defaults, so a test changes only what it is about.
SimDeviceConfig spec(const std::string& uid, const std::string& name, std::optional<std::uint32_t> transport) {
    SimDeviceConfig s;
    s.uid = uid;
    s.name = name;
    s.transport = transport;
    return s;
}

class CoreAudioDeviceTest : public ::testing::Test {
protected:
    CoreAudioDeviceTest() : fixture(onlyBuiltIn()) {}
    // Assigning the list replaces the default devices. Tests that compare whole lists, such as the
    // sorting one, rely on knowing every device present.
    static hal::SimAudioBackend::Options onlyBuiltIn() {
        hal::SimAudioBackend::Options o;
        o.devices = {SimDeviceConfig::builtInSpeakers(), SimDeviceConfig::builtInMicrophone(),
                     SimDeviceConfig::loopbackDevice()};
        return o;
    }
    // Wraps the id returned by the simulator, so the device can be queried without a lookup by
    // UID.
    CoreAudioDevice plug(const SimDeviceConfig& s) {
        auto id = fixture.sim->plugDevice(s);
        return CoreAudioDevice(hal::AudioDevice(id, fixture.sim));
    }
    SimAudioFixture fixture;
};

struct TransportCase {
    std::optional<std::uint32_t> code;
    const char* name;
    bool suitable;
};

// The last two rows differ: an unrecognised code still gets the name "Unknown", while a missing
// one yields no transport type. Neither device is suitable.
TEST_F(CoreAudioDeviceTest, TransportMatrix) {
    using namespace hal::transport;
    const TransportCase cases[] = {
        {builtIn, "Built-In", true},     {bluetooth, "Bluetooth", true},       {bluetoothLE, "Bluetooth LE", true},
        {airPlay, "AirPlay", true},      {hdmi, "HDMI", true},                 {thunderbolt, "Thunderbolt", true},
        {displayPort, "DisplayPort", true}, {fireWire, "FireWire", true},      {usb, "USB", true},
        {pci, "PCI", true},              {virtualDevice, "Virtual", true},     {aggregate, "Aggregate", true},
        {avb, "AVB", false},             {network, "Network", false},          {other, "Other", false},
        {hal::fourCC("abcd"), "Unknown", false}, {std::nullopt, "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Earlier devices stay plugged in, so each case needs its own UID: Dev-0, Dev-1 and so on.
        auto device = plug(spec("Dev-" + std::to_string(n++), "Device", c.code));
        SCOPED_TRACE(c.name);
        if (c.code) {
            EXPECT_EQ(transportTypeName(*device.transportType()), c.name);
        } else {
            EXPECT_FALSE(device.transportType());
        }
        EXPECT_EQ(device.isSuitableOutput(), c.suitable);
    }
}

TEST_F(CoreAudioDeviceTest, FilterRejectsAggregateDriverExcludedAndInputOnlyDevices) {
    auto member = plug(spec("Member", "Member", hal::transport::usb));
    auto agg = spec("Agg", "Aggregate", hal::transport::aggregate);
    // TransportMatrix accepts a device with the aggregate transport and no members. Naming a
    // member is what gets this one rejected, while the member itself stays suitable.
    agg.aggregateOf = {"Member"};
    EXPECT_FALSE(plug(agg).isSuitableOutput());
    EXPECT_TRUE(member.isSuitableOutput());

    // The exclusion list is static, so it is emptied again below to keep it out of other tests.
    // UIDs are compared with case: "othervirtual" passes.
    CoreAudioDevice::setOtherExcludedDeviceUIDs({"OtherVirtual"});
    EXPECT_FALSE(plug(spec("OtherVirtual", "Other Virtual", hal::transport::virtualDevice)).isSuitableOutput());
    EXPECT_TRUE(plug(spec("othervirtual", "Case Differs", hal::transport::virtualDevice)).isSuitableOutput());
    CoreAudioDevice::setOtherExcludedDeviceUIDs({});

    // Numbered leftovers of the driver from other runs, whatever they claim to be.
    EXPECT_FALSE(plug(spec("LoopbackDevice.2", "LoopbackDevice", hal::transport::usb)).isSuitableOutput());
    EXPECT_FALSE(plug(spec("LoopbackDevice.17", "LoopbackDevice", hal::transport::builtIn)).isSuitableOutput());
    // A suffix that isn't a number doesn't mark a leftover, so this device stays suitable where
    // ".2" and ".17" do not.
    EXPECT_TRUE(plug(spec("LoopbackDevice.usb", "Named Alike", hal::transport::usb)).isSuitableOutput());

    auto driver = *CoreAudioDevice::lookup(BrennLoop::deviceUID);
    EXPECT_FALSE(driver.isSuitableOutput());
    // The driver's own UID remains in the list even though the other exclusions were just emptied.
    EXPECT_EQ(CoreAudioDevice::excludedDeviceUIDs().front(), "LoopbackDevice");

    auto mic = *CoreAudioDevice::lookup("BuiltInMicrophoneDevice");
    EXPECT_FALSE(mic.isSuitableOutput());
    for (auto& d : CoreAudioDevice::allOutputDevices()) EXPECT_NE(d.uid(), "BuiltInMicrophoneDevice");
}

TEST_F(CoreAudioDeviceTest, DriverAloneGivesNoSuitableDevices) {
    fixture.showDriverAsDefault();
    fixture.sim->unplugDevice("BuiltInSpeakerDevice");
    // Lets work queued by the unplugging run before the device list is read.
    fixture.clock.runPending();
    // The microphone has no place in the output list, so the driver is the one entry left, and the
    // filter then removes it.
    ASSERT_EQ(CoreAudioDevice::allOutputDevices().size(), 1u);
    EXPECT_TRUE(CoreAudioDevice::suitableOutputDevices().empty());
}

TEST_F(CoreAudioDeviceTest, SuitableDevicesSortByNameCodePointsAndKeepTies) {
    plug(spec("b1", "bose", hal::transport::usb));
    plug(spec("B1", "Bose", hal::transport::usb));
    plug(spec("t1", "Twin", hal::transport::usb));
    plug(spec("t2", "Twin", hal::transport::bluetooth));
    plug(spec("a1", "Zeta", hal::transport::hdmi));
    std::vector<std::string> uids;
    for (auto& d : CoreAudioDevice::suitableOutputDevices()) uids.push_back(*d.uid());
    // Code points put capitals before small letters: "Bose" (B is 66) comes first and "bose" (b is
    // 98) follows even "Zeta" (Z is 90). The two "Twin" devices keep the order in which they were
    // plugged in.
    EXPECT_EQ(uids, (std::vector<std::string>{"B1", "BuiltInSpeakerDevice", "t1", "t2", "a1", "b1"}));
}

TEST_F(CoreAudioDeviceTest, ExternalHeadphonesNeedBuiltInAndTheExactName) {
    // The name only has to contain "External Headphones", in that exact case: a prefix such as "My
    // " is accepted, small letters are not. The right name on a USB device isn't enough.
    struct Case {
        std::uint32_t transport;
        const char* name;
        bool expected;
    } cases[] = {{hal::transport::builtIn, "Speakers", false},
                 {hal::transport::builtIn, "My External Headphones", true},
                 {hal::transport::usb, "External Headphones", false},
                 {hal::transport::builtIn, "external headphones", false}};
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plug(spec("H" + std::to_string(n++), c.name, c.transport)).isExternalHeadphones(), c.expected);
    }
    EXPECT_FALSE(plug(spec("none", "External Headphones", std::nullopt)).isExternalHeadphones());
    // With the jack connected, the built-in output itself counts as headphones; a fresh lookup
    // under the same UID shows it.
    fixture.sim->setJackConnected("BuiltInSpeakerDevice", true);
    EXPECT_TRUE(CoreAudioDevice::lookup("BuiltInSpeakerDevice")->isExternalHeadphones());
}

TEST_F(CoreAudioDeviceTest, MuteFollowsTheDevicesControls) {
    using hal::SimMuteControl;
    struct Case {
        SimMuteControl control;
        // Channels on which muting must show up. Channel 0 is the main channel, 1 and 2 are left
        // and right.
        std::vector<std::uint32_t> writtenChannels;
    } cases[] = {{SimMuteControl::mainChannel, {0}},
                 {SimMuteControl::stereoPair, {1, 2}},
                 {SimMuteControl::perChannel, {1, 2}},
                 {SimMuteControl::none, {}}};
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(n);
        auto s = spec("M" + std::to_string(n++), "Muter", hal::transport::usb);
        s.muteControl = c.control;
        auto device = plug(s);
        EXPECT_FALSE(device.isOutputMuted());
        device.setOutputMuted(true);
        for (std::uint32_t ch = 0; ch <= 2; ++ch) {
            bool written = std::find(c.writtenChannels.begin(), c.writtenChannels.end(), ch) != c.writtenChannels.end();
            // A channel without a mute control returns no value, which counts here as not written.
            EXPECT_EQ(device.isMuted(ch, hal::scope::output).value_or(false), written) << "channel " << ch;
        }
        // Without a mute control the request has no effect, so the device must go on reporting
        // that it isn't muted.
        EXPECT_EQ(device.isOutputMuted(), !c.writtenChannels.empty());
        device.setOutputMuted(false);
        EXPECT_FALSE(device.isOutputMuted());
    }
    auto silent = spec("NoOut", "No Outputs", hal::transport::usb);
    // With no output channels there is nothing to mute; the call must still return normally and
    // leave the state unmuted.
    silent.outputChannels = 0;
    silent.inputChannels = 2;
    silent.muteControl = SimMuteControl::none;
    auto device = plug(silent);
    device.setOutputMuted(true);
    EXPECT_FALSE(device.isOutputMuted());
}

TEST_F(CoreAudioDeviceTest, IsLoopbackDriverComparesOptionalUIDs) {
    auto driver = *CoreAudioDevice::lookup(BrennLoop::deviceUID);
    auto speakers = *CoreAudioDevice::lookup("BuiltInSpeakerDevice");
    EXPECT_TRUE(driver.isLoopbackDriver());
    EXPECT_FALSE(speakers.isLoopbackDriver());
    // Driver present, device unreadable: one UID missing.
    CoreAudioDevice ghost(hal::AudioDevice(9999, fixture.sim));
    EXPECT_FALSE(ghost.isLoopbackDriver());
    // Whole server gone: unreadable device and no driver compare equal.
    fixture.sim->restartSoundServer(1.0);
    // Two empty optionals are equal in C++, so even the speakers answer true during the outage. A
    // true result alone therefore doesn't prove that the driver exists.
    EXPECT_TRUE(speakers.isLoopbackDriver());
    EXPECT_TRUE(driver.isLoopbackDriver());
    fixture.clock.advance(1.0);
    EXPECT_FALSE(speakers.isLoopbackDriver());  // back: the driver's UID is readable again
}

TEST_F(CoreAudioDeviceTest, LookupsAndDefaults) {
    auto usb = plug(SimDeviceConfig::usbDevice());
    EXPECT_EQ(CoreAudioDevice::builtInOutputDevice()->uid(), "BuiltInSpeakerDevice");
    EXPECT_EQ(CoreAudioDevice::builtInInputDevice()->uid(), "BuiltInMicrophoneDevice");
    EXPECT_EQ(CoreAudioDevice::outputDevice("USBAudioDevice-1"), usb);
    // The lookup respects direction: the microphone's UID finds nothing among outputs but is found
    // among inputs.
    EXPECT_FALSE(CoreAudioDevice::outputDevice("BuiltInMicrophoneDevice"));
    EXPECT_TRUE(CoreAudioDevice::inputDevice("BuiltInMicrophoneDevice"));
    CoreAudioDevice::setDefaultOutputDevice(usb);
    EXPECT_EQ(CoreAudioDevice::defaultOutputDevice(), usb);
    // Setting the default output also moves the separate default for system sounds.
    EXPECT_EQ(fixture.system->defaultSystemOutputDevice(), usb);
    EXPECT_TRUE(usb.isDefaultOutputDevice());
    // The same device is listed twice, which shows that describe keeps duplicates and prints a
    // name with an id for each entry.
    EXPECT_EQ(describe({usb, usb}), "[USB Audio DAC (" + std::to_string(usb.id()) + "), USB Audio DAC (" +
                                        std::to_string(usb.id()) + ")]");
}

TEST_F(CoreAudioDeviceTest, FailedReadsPrintTheStatus) {
    CoreAudioDevice ghost(hal::AudioDevice(9999, fixture.sim));
    testing::internal::CaptureStdout();
    // A failed read gives 0 rather than an error value, so the printed text is what tells a
    // failure from a real zero.
    EXPECT_EQ(ghost.bufferFrameSize(hal::scope::output), 0u);
    auto out = testing::internal::GetCapturedStdout();
    auto status = std::to_string(hal::status::badObject);
    // Comparing rfind from position 0 with 0 tests that the output starts with this text. The file
    // named is this one, so the message reports the place of the call.
    EXPECT_EQ(out.rfind("Error: " + status + " ->  core_audio_device_test.cpp:", 0), 0u) << out;
    EXPECT_NE(out.find("\n\n" + status + "\n"), std::string::npos) << out;
    auto speakers = *CoreAudioDevice::lookup("BuiltInSpeakerDevice");
    // GoogleTest allows one stdout capture at a time; the first was ended by fetching its text
    // above.
    testing::internal::CaptureStdout();
    EXPECT_EQ(speakers.bufferFrameSize(hal::scope::output), 512u);
    // The UID can't be written. The refusal must show both in the result and in the printed
    // status.
    auto r = speakers.setPropertyData({hal::selector::deviceUID}, hal::PropertyValue{std::string("x")});
    EXPECT_FALSE(r.success);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: " + std::to_string(hal::status::illegalOperation)),
              std::string::npos);
}

TEST(ZeroFillTest, ClearsEveryBufferWithData) {
    float a[4] = {1, 2, 3, 4}, b[2] = {5, 6};
    hal::AudioBufferList list;
    list.mNumberBuffers = 3;
    list.mBuffers[0] = {1, sizeof(a), a};
    // This buffer claims 16 bytes but has no memory. zeroFill must skip it and still go on to the
    // third, which is why it sits in the middle.
    list.mBuffers[1] = {1, 16, nullptr};
    list.mBuffers[2] = {1, sizeof(b), b};
    zeroFill(list);
    for (float v : a) EXPECT_EQ(v, 0.f);
    for (float v : b) EXPECT_EQ(v, 0.f);
}

}  // namespace
