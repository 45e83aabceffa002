/*
 * Checks how profile values reach the two DSP processors, how the device stack picks a fallback,
 * and how the audio controller behaves from launch to quit on a simulated sound system. The
 * routing tests build a parameter set with profile(), hand it to a processing controller and read
 * the result back per ear by DSP path. The scenario tests launch a controller, then plug, unplug,
 * retune or restart simulated devices. Effects arrive as the test clock is advanced, so a scenario
 * moves the clock or settles before it looks at the selected device, the default output, volumes
 * and the log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/audio/brenn_processing_controller.h"
#include "app/audio/processing_calculator.h"
#include "support/audio_controller_test_support.h"

using app::CoreAudioDevice;
using app::DeviceAutoSwitchType;
using app::DspParametersSet;
using Key = app::DspParametersSet::Key;
using Signal = Key::SignalType;

namespace {

// The name strings in the middle are fixed, so a test varies just the algorithm and the values.
// The algorithm decides whether keys are routed per ear or written to both.
std::shared_ptr<DspParametersSet> profile(std::string algorithm, std::vector<std::pair<Key, double>> values,
                                          std::string id = "profile-1") {
    DspParametersSet::Parameters parameters;
    for (auto& [k, v] : values) parameters.insert(k, v);
    return DspParametersSet::make(std::move(id), "stable", "xr_manual", std::move(algorithm), parameters, {});
}

// The path has to name a parameter the processor has, because the lookup result is dereferenced
// without a check.
double value(dsp::AudioProcessorBridge& p, const std::string& path) { return p.parameterWithKey(path)->value; }

// The UID differs from that of the USB device present at the start, so plugging this one in adds a
// second USB output and selectedUID() tells the two apart.
hal::SimDeviceConfig headset() {
    auto c = hal::SimDeviceConfig::usbDevice();
    c.uid = "USBHeadset-2";
    c.name = "USB Headset";
    c.volume = 0.3f;
    return c;
}

}  // namespace

// ------------------------------------------------------------- routing

TEST(ProcessingCalculatorTest, PathsFollowTheKeyKindAndBand) {
    // The paths carry no ear: a left input gain and a mono one share a path, and the ear is chosen
    // by which processor is written. The band number comes from the frequency and can appear
    // twice, so f8000 gives compressor10/ratio10 and f1500 gives compressor5/thresh5.
    struct Case {
        Key key;
        const char* path;
    } cases[] = {
        {Key::filterbankScaler(Signal::mono()), "/fbcomp/gain/filterbank/scaler"},
        {Key::inputGain(Signal::stereo(Key::Channel::left)), "/fbcomp/gain/filterbank/inputgain"},
        {Key::outputGain(Signal::mono()), "/fbcomp/outputgain"},
        {Key::outputlimiterRelease(Signal::mono()), "/fbcomp/outputlimiter/release"},
        {Key::frequency(Signal::mono(), Key::Frequency::f250), "/fbcomp/gain/filterbank/freq1"},
        {Key::compressorRatio(Signal::stereo(Key::Channel::right), Key::Frequency::f8000),
         "/fbcomp/compressors/compressor10/ratio10"},
        {Key::compressorThresh(Signal::mono(), Key::Frequency::f1500), "/fbcomp/compressors/compressor5/thresh5"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The value 0 plays no part here, since the path is derived from the key.
        EXPECT_EQ(app::ProcessingCalculator::dspPath(DspParametersSet::Parameter(c.key, 0)), c.path);
    }
    // A key without a DSP counterpart yields an empty result instead of a path, so a caller has to
    // test the result before using it.
    EXPECT_FALSE(app::ProcessingCalculator::dspPath(DspParametersSet::Parameter(Key::unknown(), 0)));
}

// Left and right get different gains for the same path, -7 and -3, so swapped ears or one value
// written to both would fail.
TEST(ProcessingCalculatorTest, StereoProfileRoutesEachEarToItsProcessor) {
    auto set = profile("fb_comp_stereo", {{Key::outputGain(Signal::stereo(Key::Channel::left)), -7},
                                          {Key::outputGain(Signal::stereo(Key::Channel::right)), -3},
                                          {Key::inputGain(Signal::mono()), 9},
                                          {Key::frequency(Signal::stereo(Key::Channel::left), Key::Frequency::f1000), 4}});
    // Constructing the controller is enough to write the whole set to the processors; no update
    // call follows.
    app::BrennProcessingController controller(set, 48000);
    auto& left = controller.processingCalculator().audioProcessorLeft();
    auto& right = controller.processingCalculator().audioProcessorRight();
    EXPECT_DOUBLE_EQ(value(left, "/fbcomp/outputgain"), -7);
    EXPECT_DOUBLE_EQ(value(right, "/fbcomp/outputgain"), -3);
    EXPECT_DOUBLE_EQ(value(left, "/fbcomp/gain/filterbank/freq4"), 4);
    // The right ear had no value for this band, so the check is that the left ear's 4 did not
    // spill over.
    EXPECT_NE(value(right, "/fbcomp/gain/filterbank/freq4"), 4);
    // A mono key of a per-ear profile reaches neither ear.
    EXPECT_NE(value(left, "/fbcomp/gain/filterbank/inputgain"), 9);
    EXPECT_NE(value(right, "/fbcomp/gain/filterbank/inputgain"), 9);
}

// The algorithm name is compared with its case: the upper-case spelling is not the per-ear
// "fb_comp_stereo", so the profile is treated as mono. The left key first writes -7 to both ears,
// then the right key writes -2 over it, and both end at -2.
TEST(ProcessingCalculatorTest, MonoProfileWritesEveryKeyToBothEarsTheLaterWinning) {
    auto set = profile("FB_COMP_STEREO", {{Key::outputGain(Signal::stereo(Key::Channel::left)), -7},
                                          {Key::outputGain(Signal::stereo(Key::Channel::right)), -2}});
    app::BrennProcessingController controller(set, 48000);
    EXPECT_DOUBLE_EQ(value(controller.processingCalculator().audioProcessorLeft(), "/fbcomp/outputgain"), -2);
    EXPECT_DOUBLE_EQ(value(controller.processingCalculator().audioProcessorRight(), "/fbcomp/outputgain"), -2);
}

TEST(ProcessingCalculatorTest, ValuesTheDspCannotProcessAreRefusedWithAWarning) {
    // Created before the controller so that the log is already being captured when values are
    // applied.
    SimAudioFixture fixture;
    auto set = profile("fb_comp", {{Key::compressorRatio(Signal::mono(), Key::Frequency::f500), 2.5},
                                   {Key::outputGain(Signal::mono()), -4}});
    app::BrennProcessingController controller(set, 48000);
    auto& left = controller.processingCalculator().audioProcessorLeft();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each kept value equals what the profile started with, so reading it back after the bad one
    // shows that the write was refused, not replaced by a default. Zero and negative ratios, NaN
    // and infinity have no nearest usable value to clamp to.
    struct Case {
        Key key;
        double bad;
        const char* path;
        double kept;
    } cases[] = {
        {Key::compressorRatio(Signal::mono(), Key::Frequency::f500), 0, "/fbcomp/compressors/compressor2/ratio2", 2.5},
        {Key::compressorRatio(Signal::mono(), Key::Frequency::f500), -1, "/fbcomp/compressors/compressor2/ratio2", 2.5},
        {Key::outputGain(Signal::mono()), nan, "/fbcomp/outputgain", -4},
        {Key::outputGain(Signal::mono()), inf, "/fbcomp/outputgain", -4},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Changing the shared set does not reach the processors by itself. The notification on the
        // next line does that, so the bad value travels the live tuning route and not the
        // constructor's.
        set->parameters().insert(c.key, c.bad);
        controller.realtimeTuningHelper()->notifyObservers({set->parameters().find(c.key)});
        EXPECT_DOUBLE_EQ(value(left, c.path), c.kept);
        EXPECT_DOUBLE_EQ(value(controller.processingCalculator().audioProcessorRight(), c.path), c.kept);
        // Puts the good value back in the set, so that the next case does not start with the bad
        // one still stored.
        set->parameters().insert(c.key, c.kept);
    }
    EXPECT_TRUE(fixture.logged("cannot be processed"));
}

// The two routes are the mono one, where both ears are expected to hold the clamped value, and the
// per-ear one, where the other ear must stay at its initial value.
TEST(ProcessingCalculatorTest, ValuesBeyondTheDspTableAreClampedWithAWarningOnBothRoutes) {
    const auto L = Signal::stereo(Key::Channel::left), R = Signal::stereo(Key::Channel::right);
    // Out-of-range values land on the nearest end of the table: output gain 60 becomes 40, input
    // gain 12 becomes 0, a band gain of 160 becomes 100, a threshold of -90 becomes -60 and a
    // limiter ratio of 0.5 rises to 1.
    struct Case {
        const char* algorithm;
        Key key;
        double value;
        const char* path;
        double left, right;  // what each ear ends with; NAN: its own initial value
    } cases[] = {
        {"fb_comp", Key::outputGain(Signal::mono()), 60, "/fbcomp/outputgain", 40, 40},
        {"fb_comp", Key::inputGain(Signal::mono()), 12, "/fbcomp/gain/filterbank/inputgain", 0, 0},
        {"fb_comp", Key::frequency(Signal::mono(), Key::Frequency::f2000), 160, "/fbcomp/gain/filterbank/freq6", 100, 100},
        {"fb_comp", Key::compressorThresh(Signal::mono(), Key::Frequency::f250), -90,
         "/fbcomp/compressors/compressor1/thresh1", -60, -60},
        {"fb_comp_stereo", Key::outputGain(L), 60, "/fbcomp/outputgain", 40, NAN},
        {"fb_comp_stereo", Key::outputlimiterRatio(R), 0.5, "/fbcomp/outputlimiter/ratio", NAN, 1},
        {"fb_comp_stereo", Key::compressorAttack(R, Key::Frequency::f8000), 0.001,
         "/fbcomp/compressors/compressor10/attack10", NAN, 0.001},  // its lower bound: kept, no warning
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.algorithm) + " " + c.path + " " + std::to_string(c.value));
        // A new fixture per case gives each one its own log, so a warning from an earlier case
        // cannot satisfy the check at the end. It must exist before the controller, whose
        // constructor already does the clamping.
        SimAudioFixture fixture;
        app::BrennProcessingController controller(profile(c.algorithm, {{c.key, c.value}}), 48000);
        auto& calc = controller.processingCalculator();
        // An untouched processor at the same rate supplies the initial value for the path, so the
        // expected value of the unaddressed ear is not hard-coded.
        dsp::AudioProcessorBridge fresh(48000);
        double initial = value(fresh, c.path);
        EXPECT_NEAR(value(calc.audioProcessorLeft(), c.path), std::isnan(c.left) ? initial : c.left, 1e-6);
        EXPECT_NEAR(value(calc.audioProcessorRight(), c.path), std::isnan(c.right) ? initial : c.right, 1e-6);
        // The warning must appear exactly when the value was changed. Comparing doubles with != is
        // exact here because the table and this line use the same literal, 0.001, which sits on
        // the lower bound and is kept.
        EXPECT_EQ(fixture.logged("is outside the DSP's range"), c.value != 0.001);
    }
}

TEST(ProcessingCalculatorTest, RegisteringTwiceLeavesOneObserverAndBlocksAreSliced) {
    auto set = profile("fb_comp", {});
    app::BrennProcessingController controller(set, 48000);
    auto& helper = *controller.realtimeTuningHelper();
    // The aliasing constructor shares ownership with the observer already registered while
    // pointing at the calculator. A shared_ptr made from the bare address would be a second owner
    // and delete the object twice.
    auto calculator = std::shared_ptr<app::ProcessingCalculator>(controller.realtimeTuningHelper()->observers()[0].lock(),
                                                                 &controller.processingCalculator());
    // Registers the same object again. A second entry would make it handle each parameter change
    // twice.
    helper.addObserver(calculator);
    EXPECT_EQ(helper.observers().size(), 1u);

    // A block above the processors' limit is processed whole, slice by slice.
    std::vector<float> left(10000, 0.25f), right(10000, 0.25f);
    // The list only points into the two vectors, so they must outlive the process calls. Each
    // buffer is one channel of 10000 floats, 40000 bytes, with the left ear first.
    hal::AudioBufferList list;
    list.mNumberBuffers = 2;
    list.mBuffers[0] = {1, static_cast<std::uint32_t>(left.size() * 4), left.data()};
    list.mBuffers[1] = {1, static_cast<std::uint32_t>(right.size() * 4), right.data()};
    for (int i = 0; i < 3; ++i) controller.process(list, 10000);
    // The input is a constant 0.25, so its measured peak has to come out above 0.2 if the block
    // really went through.
    EXPECT_GT(controller.featureFrame().maxInput, 0.2f);
}

// ------------------------------------------------------------- the device stack

TEST(DeviceStackTest, AppendMovesAUidToTheTopAndLookupSkipsVanishedDevices) {
    ControllerFixture f;
    auto& c = *f.controller;
    auto speakers = f.device("BuiltInSpeakerDevice");
    auto usb = f.device("USBAudioDevice-1");
    auto bt = f.device("BluetoothHeadphones-01");
    // After these four calls the order from the bottom is speakers, Bluetooth, USB: the second USB
    // append moves the entry instead of adding a fourth.
    c.appendToStack(speakers);
    c.appendToStack(usb);
    c.appendToStack(bt);
    c.appendToStack(usb);
    ASSERT_EQ(c.lastKnownDeviceStack().size(), 3u);
    EXPECT_EQ(c.lastKnownDeviceStack().back(), usb);

    // The microphone was never put on the stack. Removing it leaves the entries as they are and is
    // just logged.
    c.removeFromStack(f.device("BuiltInMicrophoneDevice"));
    EXPECT_TRUE(f.logged("Skipped: not found"));
    // USB is at the top of the stack, so the lookup meets the vanished device first and has to go
    // on to the Bluetooth one.
    f.sim->unplugDevice("USBAudioDevice-1");
    f.clock.advance(0.1);
    auto next = c.getLastKnownDeviceFromStack();
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, bt);
    EXPECT_TRUE(f.logged("Last known device is not currently available, trying next"));
    // The lookup consumes entries: it dropped the vanished USB device and also took off the
    // Bluetooth one it returned, which leaves the speakers. A caller that wants the returned
    // device to stay on the stack must append it again.
    EXPECT_EQ(c.lastKnownDeviceStack().size(), 1u);
    c.removeFromStack(speakers);
    // An empty stack gives the built-in output.
    EXPECT_EQ(*c.getLastKnownDeviceFromStack(), speakers);
}

// ------------------------------------------------------------- scenarios

TEST(AudioControllerScenario, LaunchFromAHiddenDriverStartsPassthrough) {
    ControllerFixture f;
    // The starting condition of this test: the launch itself has to bring the driver into view, as
    // the check after it confirms.
    EXPECT_FALSE(app::BrennLoop::isShown());
    ASSERT_TRUE(f.launch());
    EXPECT_TRUE(app::BrennLoop::isShown());
    // The driver is the system's default output, so programs play into it, while the selected
    // device remains the speakers that the engine plays on.
    EXPECT_TRUE(f.device("LoopbackDevice").isDefaultOutputDevice());
    EXPECT_EQ(f.selectedUID(), "BuiltInSpeakerDevice");
    EXPECT_TRUE(f.controller->isAudioEngineRunning());
    EXPECT_TRUE(f.logged("Starting Audio Controller.. Done"));
    ASSERT_TRUE(f.controller->selectedDeviceUpdatedSubject.value());
    EXPECT_EQ(f.controller->selectedDeviceUpdatedSubject.value()->uid(), "BuiltInSpeakerDevice");
}

// With the driver listed, the start needs no time of its own: the pipeline follows the
// driver becoming the default output, not a timer.
TEST(AudioControllerScenario, AStartOnAListedDriverBuildsThePipelineWithoutWaitingOnATimer) {
    ControllerFixture f;
    app::BrennLoop::setShown(true);
    // Waits until the system lists the driver as visible, so that the start below finds it at once
    // and has nothing left to wait for.
    ASSERT_TRUE(f.clock.advanceUntil([&] { return !f.device("LoopbackDevice").isHidden(); }, 2.0));
    f.controller->start();
    // Runs the work that is already due and does not advance the clock, so a start that relied on
    // a timer would fail the checks below.
    f.clock.runPending();
    EXPECT_TRUE(f.device("LoopbackDevice").isDefaultOutputDevice());
    EXPECT_TRUE(f.running());
    EXPECT_FALSE(app::BrennLoop::isPolling());
}

// The tips tour at launch asks for processing while the launch's own start is still
// showing the driver: that start is the one that runs, not a second one beside it.
TEST(AudioControllerScenario, AToggleDuringTheLaunchStartLeavesThatStartAlone) {
    // The moments fall right at the start, shortly after it and well into it. The assertion inside
    // the loop confirms that the driver is not yet the default output at each of them, so the
    // toggle really lands during the start.
    for (const double after : {0.0, 0.05, 0.3}) {
        SCOPED_TRACE(after);
        ControllerFixture f;
        f.controller->start();
        f.clock.advance(after);
        ASSERT_FALSE(f.device("LoopbackDevice").isDefaultOutputDevice());
        f.controller->toggleDefaultSystemOutput();
        ASSERT_TRUE(f.settle(10.0));
        // Extra time after settling, in which a wrongly queued second start would show up as a
        // stopped engine or a failure in the log.
        f.clock.advance(3.0);
        EXPECT_TRUE(f.running());
        EXPECT_TRUE(f.device("LoopbackDevice").isDefaultOutputDevice());
        EXPECT_TRUE(f.logged("Skipped: a start is under way"));
        EXPECT_FALSE(f.logged("Failed"));
    }
}

TEST(AudioControllerScenario, QuitFinishesWithinItsWatchdogAndHandsTheOutputBack) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    bool done = false;
    // Quit finishes asynchronously and reports through the callback, so done can turn true only
    // once the clock has moved.
    f.controller->quit([&] { done = true; });
    f.clock.advance(0.45);
    EXPECT_TRUE(done);
    EXPECT_FALSE(f.controller->isAudioEngineRunning());
    EXPECT_FALSE(f.controller->outputAudio());
    EXPECT_FALSE(f.controller->inputAudio());
    EXPECT_FALSE(app::BrennLoop::isShown());
    EXPECT_EQ(app::CoreAudioDevice::defaultOutputDevice()->uid(), "BuiltInSpeakerDevice");
    // Events stay ignored after a quit. The hand-back changes the default output itself, and that
    // change must not be taken as a reason to act.
    EXPECT_TRUE(f.controller->ignoreEvents());
    // Without this line in the log, the callback came from the engines having stopped and not from
    // the watchdog giving up on them.
    EXPECT_FALSE(f.logged("Failed to stop engines in time!"));
}

// Automatic switches without asking, manual neither asks nor switches, and semi-automatic asks and
// switches on a yes alone.
TEST(AudioControllerScenario, PluggedDeviceFollowsTheSwitchPolicy) {
    enum class Answer { none, yes, no, timeout };
    struct Case {
        DeviceAutoSwitchType policy;
        Answer answer;
        bool switches;
        bool prompts;
    } cases[] = {
        {DeviceAutoSwitchType::automatic, Answer::none, true, false},
        {DeviceAutoSwitchType::semiAuto, Answer::yes, true, true},
        {DeviceAutoSwitchType::semiAuto, Answer::no, false, true},
        {DeviceAutoSwitchType::semiAuto, Answer::timeout, false, true},
        {DeviceAutoSwitchType::manual, Answer::none, false, false},
    };
    for (auto& c : cases) {
        // Packs both enums into one number for the failure message: the last digit is the answer,
        // 0 for none up to 3 for a timeout, and what stands before it is the policy.
        SCOPED_TRACE(static_cast<int>(c.policy) * 10 + static_cast<int>(c.answer));
        ControllerFixture f;
        f.setPolicy(c.policy);
        ASSERT_TRUE(f.launch());
        f.sim->plugDevice(headset());
        f.clock.advance(0.1);
        // Counted before any answer is given, so it covers the prompt itself and not what follows
        // from it.
        EXPECT_EQ(f.mediator->prompts.size(), c.prompts ? 1u : 0u);
        if (c.answer == Answer::yes) f.mediator->answer(true);
        if (c.answer == Answer::no) f.mediator->answer(false);
        // Leaves the prompt unanswered until it expires, which must count as a no.
        if (c.answer == Answer::timeout) f.clock.advance(10.5);
        f.clock.advance(1.0);
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.selectedUID(), c.switches ? "USBHeadset-2" : "BuiltInSpeakerDevice");
    }
}

TEST(AudioControllerScenario, UnpluggingTheSelectedDeviceFallsBackToTheStack) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    f.controller->selectOutput(f.device("USBAudioDevice-1"));
    f.clock.advance(1.0);
    ASSERT_TRUE(f.settle());
    // The fallback proves something only if USB was really in use, so the test stops here
    // otherwise.
    ASSERT_EQ(f.selectedUID(), "USBAudioDevice-1");
    f.sim->unplugDevice("USBAudioDevice-1");
    f.clock.advance(1.5);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.selectedUID(), "BuiltInSpeakerDevice");
    // Passthrough goes on with another device, so the driver must still hold the default output.
    EXPECT_TRUE(f.device("LoopbackDevice").isDefaultOutputDevice());
}

// Machines without a built-in output, or with the stored device of the last run.
hal::SimAudioBackend::Options devicesWithout(std::vector<std::string> missing, std::string defaultOutput) {
    // The options come filled with the simulation's usual devices, and the listed UIDs are taken
    // out of them. The default output is set by UID without checking that it is still in the list.
    hal::SimAudioBackend::Options options;
    std::erase_if(options.devices, [&](const hal::SimDeviceConfig& d) {
        return std::find(missing.begin(), missing.end(), d.uid) != missing.end();
    });
    options.defaultOutputUID = std::move(defaultOutput);
    return options;
}

// With the driver itself as the default output, the system does not tell which real device the
// user listens on. The stored UID decides if that device is present; otherwise the built-in output
// comes first, then a wired one, then Bluetooth.
TEST(AudioControllerScenario, RelaunchWithTheDriverLeftAsDefaultStartsOnTheStoredOrBestRealOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> missing;
        std::string stored;
        std::string expected;
    } cases[] = {
        {"stored device present", {}, "BluetoothHeadphones-01", "BluetoothHeadphones-01"},
        {"stored device gone", {}, "HDMI-Gone", "BuiltInSpeakerDevice"},
        {"no built-in output", {"BuiltInSpeakerDevice", "BuiltInMicrophoneDevice"}, "", "USBAudioDevice-1"},
        {"only wireless", {"BuiltInSpeakerDevice", "BuiltInMicrophoneDevice", "USBAudioDevice-1"}, "",
         "BluetoothHeadphones-01"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f(devicesWithout(c.missing, "LoopbackDevice"));
        if (!c.stored.empty()) f.defaults.set("kSettings_LastListeningDeviceUID", foundation::Value(c.stored));
        // What a killed run leaves: the driver shown and still the default output.
        f.showDriverAsDefault();
        ASSERT_TRUE(f.launch());
        EXPECT_EQ(f.selectedUID(), c.expected);
        // The choice is also written back, so a stored "HDMI-Gone" is replaced by the device that
        // was really selected.
        EXPECT_EQ(f.defaults.stringForKey("kSettings_LastListeningDeviceUID"), c.expected);
        EXPECT_FALSE(f.logged("Built-in output not found!"));
    }
}

// Every output but the driver is removed, so there is nothing to play on and the start cannot
// succeed until a device is plugged in.
TEST(AudioControllerScenario, AStartWithoutAnyOutputSaysSoOnceAndStartsWhenADeviceArrives) {
    ControllerFixture f(devicesWithout(
        {"BuiltInSpeakerDevice", "BuiltInMicrophoneDevice", "USBAudioDevice-1", "BluetoothHeadphones-01"},
        "LoopbackDevice"));
    f.controller->start();
    // Five minutes leave room for many retries. The message must still be logged once and not with
    // each attempt, which is why the lines are counted below.
    f.clock.advance(300.0);
    EXPECT_FALSE(f.controller->isAudioEngineRunning());
    f.logged("");
    auto lines = f.log->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Built-in output not found!") != std::string::npos; }),
              1);
    f.sim->plugDevice(headset());
    // The arrival starts it, not the next (by now long) retry.
    EXPECT_TRUE(f.clock.advanceUntil([&] { return f.running(); }, 2.0));
    EXPECT_EQ(f.selectedUID(), "USBHeadset-2");
    EXPECT_TRUE(f.logged("A listening device is back"));
}

// Each half has a scope of its own, so the first controller and its simulation are gone before the
// second pair is built.
TEST(AudioControllerScenario, UnpluggingTheOnlyListeningDeviceUsesAnyOutputLeftOrHearsTheNextOne) {
    {
        // Only a USB output remains once the built-in one goes.
        ControllerFixture f(devicesWithout({"BluetoothHeadphones-01"}, "BuiltInSpeakerDevice"));
        ASSERT_TRUE(f.launch());
        ASSERT_EQ(f.selectedUID(), "BuiltInSpeakerDevice");
        f.sim->unplugDevice("BuiltInSpeakerDevice");
        f.clock.advance(1.5);
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.selectedUID(), "USBAudioDevice-1");
        EXPECT_TRUE(f.device("LoopbackDevice").isDefaultOutputDevice());
    }
    {
        // Nothing remains: the flag is cleared, so a device that comes back is taken.
        ControllerFixture f(devicesWithout({"BluetoothHeadphones-01", "BuiltInSpeakerDevice"}, "USBAudioDevice-1"));
        ASSERT_TRUE(f.launch());
        f.sim->unplugDevice("USBAudioDevice-1");
        f.clock.advance(1.5);
        EXPECT_FALSE(f.controller->ignoreEvents());
        f.sim->plugDevice(headset());
        f.clock.advance(1.0);
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.selectedUID(), "USBHeadset-2");
    }
}

TEST(AudioControllerScenario, DefaultOutputChangeWithinTwoSecondsIsUndoneLaterItStopsTheEngine) {
    {
        ControllerFixture f;
        ASSERT_TRUE(f.launch());
        // The guard that holds the driver as default output is on right after a launch. The first
        // half depends on it, so it is asserted before the change.
        ASSERT_TRUE(f.controller->shouldKeepBrennLoopAsDefaultOutput());
        // The change comes straight after the launch, so it is treated as the system's doing and
        // reversed while the engine keeps running.
        f.sim->setDefaultOutput("USBAudioDevice-1");
        f.clock.advance(0.1);
        EXPECT_TRUE(f.device("LoopbackDevice").isDefaultOutputDevice());
        EXPECT_TRUE(f.logged("when it really should not"));
        EXPECT_TRUE(f.running());
    }
    {
        ControllerFixture f;
        ASSERT_TRUE(f.launch());
        // Moves past the two-second window. The same change now counts as a choice to leave the
        // driver, so the engine stops and the new default output is left in place.
        f.clock.advance(2.5);
        f.sim->setDefaultOutput("USBAudioDevice-1");
        f.clock.advance(1.0);
        EXPECT_EQ(app::CoreAudioDevice::defaultOutputDevice()->uid(), "USBAudioDevice-1");
        EXPECT_FALSE(f.controller->outputAudio());
        EXPECT_FALSE(f.controller->isAudioEngineRunning());
        EXPECT_FALSE(f.controller->isBrennLoopDefaultOutputSubject.value());
        // Processing off: the next default output's volume is followed.
        f.sim->setDefaultOutput("BuiltInSpeakerDevice");
        f.clock.advance(0.1);
        // An optional keeps "nothing was announced" apart from an announced volume of zero.
        std::optional<double> announced;
        auto token = foundation::NotificationCenter::defaultCenter().addObserver(
            "XrVolumeChanged", nullptr, nullptr,
            [&](const foundation::Notification& n) { announced = *n.info<double>("volume"); });
        f.sim->setVolume("BuiltInSpeakerDevice", 0.25f);
        f.clock.advance(0.1);
        ASSERT_TRUE(announced);
        EXPECT_NEAR(*announced, 0.25, 1e-6);
    }
}

// Sleep stops the engines but, unlike quit, leaves the driver as the default output, since the
// wake-up is going to start them again.
TEST(AudioControllerScenario, SleepStopsAndWakeRestartsOnTheLastKnownDevice) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    f.clock.advance(2.5);
    f.controller->handleSystemSleep();
    f.clock.advance(0.5);
    EXPECT_FALSE(f.controller->outputAudio());
    // Device events around a sleep are ignored, so that none of them starts an engine before the
    // wake-up does.
    EXPECT_TRUE(f.controller->ignoreEvents());
    EXPECT_TRUE(f.device("LoopbackDevice").isDefaultOutputDevice());
    f.controller->handleSystemWakeUp();
    // The restart waits about two seconds after the wake-up: at 1.9 seconds there must be no
    // engine yet, and the next half second takes the clock past the delay.
    f.clock.advance(1.9);
    EXPECT_FALSE(f.controller->outputAudio());
    f.clock.advance(0.5);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.selectedUID(), "BuiltInSpeakerDevice");
    EXPECT_TRUE(f.logged("Checking last known device.. Found: Built-in Speakers"));
}

TEST(AudioControllerScenario, SleepDuringAStartDoesNotStopTheEngineTheWakeRestarted) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    f.controller->selectOutput(f.device("USBAudioDevice-1"));  // a restart is under way
    f.clock.advance(0.1);
    // Shows that the restart is still in progress when the sleep arrives; without that the test
    // would be checking an ordinary sleep.
    ASSERT_TRUE(f.controller->ignoreEvents());
    // The stop asked for here cannot act while the restart is under way. By the time its turn
    // comes the system is awake again, so it must be skipped, or it would stop the engine the
    // wake-up brought back.
    f.controller->handleSystemSleep();
    f.clock.advance(0.5);
    f.controller->handleSystemWakeUp();
    f.clock.advance(8.0);
    EXPECT_TRUE(f.running());
    EXPECT_TRUE(f.controller->isAudioEngineRunning());
    EXPECT_TRUE(f.logged("Skipped: the system has woken up since"));
}

TEST(AudioControllerScenario, ARateChangeOfTheListeningDeviceRestartsAtTheMatchingDriverRate) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    f.clock.advance(2.5);
    // The speakers drop to 44100, a rate the driver offers as well, so the driver has to follow
    // exactly and not stay at its earlier rate.
    f.sim->changeNominalRate("BuiltInSpeakerDevice", 44100);
    f.clock.advance(0.1);
    // Events are ignored during the restart, because changing the driver's rate raises events of
    // its own.
    EXPECT_TRUE(f.controller->ignoreEvents());
    f.clock.advance(1.0);
    ASSERT_TRUE(f.settle());
    EXPECT_DOUBLE_EQ(*f.device("LoopbackDevice").nominalSampleRate(), 44100);
    EXPECT_TRUE(f.logged("Closest SR to set for Driver: 44100.0"));
}

TEST(AudioControllerScenario, ASoundServerRestartBringsPassthroughBack) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    f.clock.advance(2.5);
    f.sim->restartSoundServer(1.0);
    f.clock.advance(0.5);
    // The driver has to be listed again before anything can restart. The result is not asserted,
    // since the settle below fails if the driver never returns.
    f.clock.advanceUntil([&] { return app::CoreAudioDevice::lookup("LoopbackDevice").has_value(); }, 5.0);
    f.clock.advance(1.0);
    ASSERT_TRUE(f.settle(10.0));
    // An engine still holding a device from before the restart would fail here, even though an
    // engine object exists.
    EXPECT_TRUE(f.controller->outputAudio()->device().isAlive());
    EXPECT_FALSE(f.controller->isAudioSystemRestarting());
}

// The server goes again while the engine restarts after its first restart: the start
// finds no driver and every device event has passed by the time it is back.
TEST(AudioControllerScenario, ASecondSoundServerRestartDuringTheEngineRestartIsRetriedUntilPassthroughIsBack) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    f.clock.advance(2.5);
    f.sim->restartSoundServer(1.0);
    // This log line marks the moment the first restart of the engine begins. Waiting for it, and
    // not for a fixed time, makes the second server restart fall inside the engine's own.
    ASSERT_TRUE(f.clock.advanceUntil(
        [&] { return f.logged("Device list change skipped: Audio System restarted, restarting audio engine.."); }, 5.0));
    f.clock.advance(0.2);  // the old engines are stopping
    f.sim->restartSoundServer(0.5);
    ASSERT_TRUE(f.settle(15.0)) << "the engine never took the output back";
    EXPECT_TRUE(f.device("LoopbackDevice").isDefaultOutputDevice());
    EXPECT_TRUE(f.controller->outputAudio()->device().isAlive());
    EXPECT_TRUE(f.controller->isAudioEngineRunning());
    // Settled: no retry is left to restart the engine that now runs.
    auto engine = f.controller->outputAudio();
    // A leftover retry would replace the engine within this time, so finding the same one
    // afterwards shows that the retries were cancelled.
    f.clock.advance(10.0);
    EXPECT_EQ(f.controller->outputAudio(), engine);
}

TEST(AudioControllerScenario, DeviceVolumeIsMirroredToTheDriverBeyondTheTolerance) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    f.clock.advance(2.5);
    auto driver = f.device("LoopbackDevice");
    float before = *driver.virtualMainVolume(hal::scope::output);
    // A step of 0.03 lies within the tolerance, so the driver must keep exactly the volume it had.
    // The later move to 0.8 is beyond it and is copied.
    f.sim->setVolume("BuiltInSpeakerDevice", before + 0.03f);
    f.clock.advance(0.2);
    EXPECT_FLOAT_EQ(*driver.virtualMainVolume(hal::scope::output), before);
    f.sim->setVolume("BuiltInSpeakerDevice", 0.8f);
    f.clock.advance(0.2);
    EXPECT_NEAR(*driver.virtualMainVolume(hal::scope::output), 0.8f, 1e-4);
}

TEST(AudioControllerScenario, WhereTheDriverCarriesTheVolumeTheDevicePlaysAtUnityUntilTheOutputIsHandedBack) {
    // Here the driver's volume scales the sound captured from it. If the speakers kept their own
    // volume too, it would be applied twice, so they are held at 1.0 and the driver carries the
    // user's setting.
    hal::SimAudioBackend::Options options;
    for (auto& d : options.devices)
        if (d.loopbackDriver) d.volumeScalesCapture = true;
    ControllerFixture f(options);
    float userVolume = *f.device("BuiltInSpeakerDevice").virtualMainVolume(hal::scope::output);
    // The user's volume has to be clearly below 1.0, or finding the speakers at unity after the
    // launch would prove nothing.
    ASSERT_LT(userVolume, 0.9f);
    ASSERT_TRUE(f.launch());
    f.clock.advance(2.5);
    auto volumeOf = [&](const char* uid) { return *f.device(uid).virtualMainVolume(hal::scope::output); };
    EXPECT_FLOAT_EQ(volumeOf("LoopbackDevice"), userVolume);
    EXPECT_FLOAT_EQ(volumeOf("BuiltInSpeakerDevice"), 1.0f);
    EXPECT_NEAR(f.controller->volumeGain(), userVolume, 1e-6);

    // The desktop's control moves the driver: the speakers stay at unity.
    f.sim->setVolume("LoopbackDevice", 0.3f);
    f.clock.advance(0.5);
    EXPECT_NEAR(f.controller->volumeGain(), 0.3, 1e-4);
    EXPECT_FLOAT_EQ(volumeOf("BuiltInSpeakerDevice"), 1.0f);
    // A move of the speakers' own control becomes the driver's volume.
    f.sim->setVolume("BuiltInSpeakerDevice", 0.6f);
    // The 0.6 set on the speakers is moved to the driver and the speakers return to 1.0. That same
    // 0.6 is what they get back once processing is switched off below.
    f.clock.advance(0.5);
    EXPECT_NEAR(volumeOf("LoopbackDevice"), 0.6f, 1e-4);
    EXPECT_FLOAT_EQ(volumeOf("BuiltInSpeakerDevice"), 1.0f);

    // Processing off: the speakers play on at the user's volume.
    f.controller->toggleDefaultSystemOutput();
    f.clock.advance(2.0);
    EXPECT_EQ(CoreAudioDevice::defaultOutputDevice()->uid(), std::optional<std::string>("BuiltInSpeakerDevice"));
    EXPECT_NEAR(volumeOf("BuiltInSpeakerDevice"), 0.6f, 1e-4);
}

// The user's volume for a device is kept in the settings while the driver carries it: a
// launch that finds the device at unity (a run that never handed the volume back) starts
// from the stored one; a device the user moved meanwhile keeps its own.
TEST(AudioControllerScenario, AStoredUserVolumeReplacesADeviceLeftAtUnity) {
    const std::string key = "kSettings_ListeningDeviceVolumes";
    // A device found at 1.0 gets the stored volume, so 0.3 goes to the driver. A device found at
    // 0.6 was moved by the user, so 0.6 wins over the stored 0.3. With nothing stored, 1.0 is
    // taken as it is.
    struct Case {
        const char* name;
        std::optional<double> stored;
        float deviceAtLaunch;
        float driverAfterLaunch;
    } cases[] = {
        {"nothing stored", std::nullopt, 1.0f, 1.0f},
        {"left at unity", 0.3, 1.0f, 0.3f},
        {"moved meanwhile", 0.3, 0.6f, 0.6f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hal::SimAudioBackend::Options options;
        for (auto& d : options.devices)
            if (d.loopbackDriver) d.volumeScalesCapture = true;
        ControllerFixture f(options);
        if (c.stored)
            f.defaults.set(key, foundation::Value(foundation::Value::Dictionary{
                                    {"BuiltInSpeakerDevice", foundation::Value(*c.stored)}}));
        // Set before the launch, because the launch reads the device's volume to decide between it
        // and the stored one.
        f.sim->setVolume("BuiltInSpeakerDevice", c.deviceAtLaunch);
        ASSERT_TRUE(f.launch());
        f.clock.advance(1.0);
        auto volumeOf = [&](const char* uid) { return *f.device(uid).virtualMainVolume(hal::scope::output); };
        EXPECT_NEAR(volumeOf("LoopbackDevice"), c.driverAfterLaunch, 1e-4);
        EXPECT_FLOAT_EQ(volumeOf("BuiltInSpeakerDevice"), 1.0f);
        // Gives -1 if the setting, the device's entry or its number is missing. That lies outside
        // the volume range, so a missing value cannot pass for a real one. The iterator is looked
        // at only after the dictionary is known to exist.
        auto stored = [&]() -> double {
            auto all = f.defaults.dictionaryForKey(key);
            auto it = all ? all->find("BuiltInSpeakerDevice") : decltype(all->find(""))();
            return all && it != all->end() && it->second.doubleValue() ? *it->second.doubleValue() : -1.0;
        };
        // The launch also stores the volume it settled on, so the case without a stored value has
        // 1.0 in the settings afterwards.
        EXPECT_NEAR(stored(), c.driverAfterLaunch, 1e-4);
        // The desktop's control moves the driver: that is the volume kept from now on.
        f.sim->setVolume("LoopbackDevice", 0.4f);
        f.clock.advance(0.5);
        EXPECT_NEAR(stored(), 0.4, 1e-4);
        bool quit = false;
        // Quitting hands the volume back to the speakers. In every case that is the 0.4 last set
        // on the driver, whatever the launch started from.
        f.controller->quit([&] { quit = true; });
        f.clock.advance(1.0);
        ASSERT_TRUE(quit);
        EXPECT_NEAR(volumeOf("BuiltInSpeakerDevice"), 0.4f, 1e-4);
    }
}

TEST(AudioControllerScenario, LoudNewDeviceIsLoweredAndWarnedWhenAlertsAreShown) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    // Raised before the device is chosen, because the loudness is judged when the controller
    // switches to it. The 0.85 is then lowered to 0.5.
    f.sim->setVolume("USBAudioDevice-1", 0.85f);
    f.controller->selectOutput(f.device("USBAudioDevice-1"));
    f.clock.advance(1.0);
    ASSERT_TRUE(f.settle());
    EXPECT_NEAR(*f.device("USBAudioDevice-1").virtualMainVolume(hal::scope::output), 0.5f, 1e-6);
    // One alert for one switch, and it carries the name shown to the user, not the UID.
    ASSERT_EQ(f.mediator->loudAlerts.size(), 1u);
    EXPECT_EQ(f.mediator->loudAlerts[0], "USB Audio DAC");
}

TEST(AudioControllerScenario, StateDescriptionWithoutAndWithEngines) {
    ControllerFixture f;
    auto idle = f.controller->stateDescription();
    // The 59 characters are a line break, a space, 56 dashes and a closing line break: 1 + 1 + 56
    // + 1.
    EXPECT_EQ(idle.substr(0, 59), "\n " + std::string(56, '-') + "\n");
    EXPECT_NE(idle.find("  Audio Engine | Selected Device         | Not Set\n"), std::string::npos);
    // Without an engine the table still has its rows, filled with placeholders such as -1.0, false
    // and "Not Set".
    EXPECT_NE(idle.find("  Input Audio  | Last Sample Time        | -1.0\n"), std::string::npos);
    EXPECT_NE(idle.find("  Output Audio | isMuted                 | false\n"), std::string::npos);
    EXPECT_NE(idle.find("                   Output Audio Engine:\n  Not Set"), std::string::npos);
    ASSERT_TRUE(f.launch());
    auto running = f.controller->stateDescription();
    EXPECT_NE(running.find("  Audio Engine | isDefaultSystemOutput   | true\n"), std::string::npos);
    EXPECT_NE(running.find("  Audio Engine | Selected Device         | Built-in Speakers ("), std::string::npos);
    EXPECT_NE(running.find("  BrennLoop    | Actual Sample Rate      | 48000.0\n"), std::string::npos);
    EXPECT_NE(running.find(" --------------|-------------------------|---------------\n  BrennLoop"), std::string::npos);
}

// The loopback takes 44.1 to 96 kHz only: on a device at another rate the driver gets the
// nearest of those, and the DSP the rate the driver then has.
TEST(AudioControllerScenario, TheDriverTakesTheNearestRateItOffersAndTheDspRunsAtIt) {
    // Rates between the ends map to themselves, those below 44100 go up to it and those above
    // 96000 come down to it: 8000 gives 44100 and 192000 gives 96000.
    const struct {
        double device;
        double driver;
    } cases[] = {{8000, 44100}, {16000, 44100}, {22050, 44100}, {32000, 44100}, {44100, 44100},
                 {48000, 48000}, {88200, 88200}, {96000, 96000}, {176400, 96000}, {192000, 96000}};
    // One controller serves all the rates, so each case also tests the move from the rate before
    // it.
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    f.controller->update(profile("fb_comp", {}));
    // Taken once and used throughout the loop, so the processing controller has to survive the
    // engine restarts and change its rate in place.
    auto& calc = f.controller->brennProcessingController()->processingCalculator();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        auto spec = hal::SimDeviceConfig::usbDevice();
        // Devices from earlier rounds stay plugged in, so each needs a UID of its own.
        spec.uid = "RateDevice-" + std::to_string(int(c.device));
        spec.name = "DAC " + std::to_string(int(c.device));
        spec.nominalRate = c.device;
        // With a single rate on offer the device cannot be moved to one the driver has, which
        // leaves the driver as the side that must adapt.
        spec.availableRates = {c.device};
        f.sim->plugDevice(spec);
        f.clock.advance(0.1);
        f.controller->selectOutput(f.device(spec.uid));
        f.clock.advance(1.0);
        ASSERT_TRUE(f.settle());
        ASSERT_EQ(f.selectedUID(), spec.uid);
        EXPECT_EQ(f.device("LoopbackDevice").nominalSampleRate(), c.driver);
        for (auto* ear : {&calc.audioProcessorLeft(), &calc.audioProcessorRight()}) {
            EXPECT_EQ(ear->activeProcessor(), &ear->fbComp());
            EXPECT_EQ(ear->fbComp().dspObject().getSampleRate(), static_cast<int>(c.driver));
        }
    }
}

TEST(AudioControllerScenario, AStereoProfileProcessesTheToneThroughTheLoopback) {
    hal::SimAudioBackend::Options options;
    options.systemToneAmplitude = 0.2;
    options.systemToneFrequency = 1000;
    ControllerFixture f(options);
    ASSERT_TRUE(f.launch());
    // The ears differ by 20 dB, an amplitude ratio of 10^(-20/20) = 0.1, which the peaks compared
    // below must show within 0.03.
    f.controller->update(profile("fb_comp_stereo", {{Key::outputGain(Signal::stereo(Key::Channel::left)), -20},
                                                    {Key::outputGain(Signal::stereo(Key::Channel::right)), 0}}));
    ASSERT_TRUE(f.controller->brennProcessingController());
    f.clock.advance(3.0);
    auto& calc = f.controller->brennProcessingController()->processingCalculator();
    auto left = calc.audioProcessorLeft().getFeatureFrame();
    auto right = calc.audioProcessorRight().getFeatureFrame();
    // Makes sure there is sound on the right before its peak is used as a divisor.
    ASSERT_GT(right.maxOutput, 0.01f);
    EXPECT_NEAR(left.maxOutput / right.maxOutput, 0.1f, 0.03f);
    // Shows that the left ear received the full tone, so its low output comes from the gain and
    // not from a missing input.
    EXPECT_GT(left.maxInput, 0.1f);
    EXPECT_GT(f.sim->ioStats(f.device("BuiltInSpeakerDevice").id()).framesPlayed, 0u);
    EXPECT_GT(f.sim->ioStats(f.device("BuiltInSpeakerDevice").id()).lastOutputPeak, 0.0f);
}

TEST(AudioControllerScenario, BluetoothDeviceChosenBeforeTheFirstProfileGetsHardClipping) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    // No profile has been applied yet, so the controller must remember what the device needs and
    // pass it to the processors once the update below brings them.
    f.controller->selectOutput(f.device("BluetoothHeadphones-01"));
    f.clock.advance(1.0);
    ASSERT_TRUE(f.settle());
    f.controller->update(profile("fb_comp", {}));
    auto& calc = f.controller->brennProcessingController()->processingCalculator();
    EXPECT_TRUE(calc.audioProcessorLeft().isHardClippingApplied());
    EXPECT_TRUE(calc.audioProcessorRight().isHardClippingApplied());
    f.controller->selectOutput(f.device("USBAudioDevice-1"));
    f.clock.advance(1.0);
    ASSERT_TRUE(f.settle());
    // The same processors are read again after the switch to USB, so the setting has to be taken
    // back on live ones and not just chosen when they are created.
    EXPECT_FALSE(calc.audioProcessorLeft().isHardClippingApplied());
}

// The simulated device vanishes from inside the selection callback, the one point that lies after
// the choice and before the pipeline.
TEST(AudioControllerScenario, APipelineThatCannotBeBuiltIsAFailureAndTheControllerRecovers) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    // The device dies once the passthrough start has chosen it, before its pipeline is built.
    bool unplugged = false;
    auto unplug = f.controller->selectedDeviceUpdatedSubject.subscribe([&](const std::optional<app::CoreAudioDevice>& d) {
        // The subject also reports other devices and the recovery's own choice, so the flag and
        // the UID check limit the unplugging to the first time USB is selected.
        if (unplugged || !d || d->uid() != "USBAudioDevice-1") return;
        unplugged = true;
        f.sim->unplugDevice("USBAudioDevice-1");
    });
    f.controller->selectOutput(f.device("USBAudioDevice-1"));
    // Long enough for the failed attempt to be logged; the settle further down gives the recovery
    // its time.
    f.clock.advance(0.85);
    ASSERT_TRUE(unplugged);
    EXPECT_TRUE(f.logged("Failed: audio pipeline could not be created!"));
    // Nothing plays on the dead device; the recovery picks another one.
    auto playing = f.controller->outputAudio();
    // At this point there may be no engine or already a new one. Both are fine as long as it does
    // not use the unplugged device.
    EXPECT_FALSE(playing && playing->device().uid() == std::optional<std::string>("USBAudioDevice-1"));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.selectedUID(), "BuiltInSpeakerDevice");
    EXPECT_FALSE(f.controller->ignoreEvents());
    EXPECT_TRUE(f.controller->isAudioEngineRunning());
    // The callback refers to locals of this test, so it is detached while they still exist.
    unplug.dispose();
}

TEST(AudioControllerScenario, CycleMeasurementReportsOncePerSecondAndClearsWhenOff) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    f.controller->update(profile("fb_comp", {}));
    f.controller->setShouldMeasureCycleDuration(true);
    // The stream exists only while measuring is on, so it has to be switched on before anyone can
    // subscribe.
    ASSERT_TRUE(f.controller->averageCycleDurationStream());
    std::vector<app::CycleDurationSample> samples;
    auto sub = f.controller->averageCycleDurationStream()->subscribe(
        [&](const app::CycleDurationSample& s) { samples.push_back(s); });
    // One report per second gives three in 3.05 seconds; the extra 0.05 keeps the third clear of
    // the boundary without reaching a fourth.
    f.clock.advance(3.05);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_TRUE(samples.back().avg && samples.back().min && samples.back().max);
    EXPECT_GE(f.controller->processorsCycleTimes().size(), 2u);
    // Switching off must drop the stream and the collected times, so that a later measurement does
    // not begin with old values. The subscription is still held at this point and is disposed of
    // after its stream is gone.
    f.controller->setShouldMeasureCycleDuration(false);
    EXPECT_FALSE(f.controller->averageCycleDurationStream());
    EXPECT_TRUE(f.controller->processorsCycleTimes().empty());
    sub.dispose();
}
