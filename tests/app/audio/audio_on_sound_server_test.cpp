// The engine's view of a private sound server (tests/support/with-pulse: "Speakers" and
// "Headphones", the default, both sound devices), with more null sinks loaded per case.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/audio/audio_controller.h"
#include "app/audio/audio_pipeline.h"
#include "app/audio/brenn_loop.h"
#include "app/audio/brenn_processing_controller.h"
#include "app/common/user_settings.h"
#include "app/profiles/dsp_parameters_set.h"
#include "audio_hal/audio_system.h"
#include "audio_hal/pulse_audio_backend.h"
#include "foundation/run_loop.h"
#include "foundation/user_defaults.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/sound_measure.h"

namespace {

using app::CoreAudioDevice;
using Key = app::DspParametersSet::Key;

std::string run(const std::string& command) { return test_support::shellOutput(command); }
// Keeps the main run loop turning while it waits, so events are still handled, and returns whether
// the condition was met before the time ran out.
bool serve(const std::function<bool()>& done, double seconds) { return foundation::RunLoop::main().runUntil(done, seconds); }

// A device without a uid becomes "?" instead of being left out, so a list keeps its length and the
// mismatch shows.
std::vector<std::string> uids(const std::vector<CoreAudioDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.uid().value_or("?"));
    return out;
}

// Gives each case its own backend, settings file and directory; cases that need an engine start it
// themselves. The backend is installed as the process-wide audio system because device lookups
// take no argument for it.
class AudioOnSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops the case before a backend is created, so it does not run against whichever server
        // happens to be the default.
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
        backend = hal::PulseAudioBackend::create();
        ASSERT_TRUE(backend);
        hal::AudioSystem::setShared(hal::AudioSystem::create(backend));
        app::BrennLoop::resetForTesting();
        // The process id keeps test processes that run at the same time out of each other's
        // settings and recordings.
        dir = std::filesystem::temp_directory_path() / ("velliq-audio-server-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        engineDefaults = std::make_unique<foundation::UserDefaults>((dir / "defaults.json").string());
        // The cases switch devices themselves.
        engineDefaults->set(std::string(app::UserSettings::deviceAutoSwitchType.rawValue()), foundation::Value(2));
        // The levels measured are the DSP's: no volume taken down on a switch.
        engineDefaults->set(std::string(app::UserSettings::volumeWarningAlert.rawValue()), foundation::Value(false));
    }
    // The order matters: the engine quits while its sinks and the backend still exist, then the
    // sinks go, then the shared audio system, the backend and the directory.
    void TearDown() override {
        if (controller) {
            bool quit = false;
            controller->quit([&] { quit = true; });
            // Quitting reports through a callback, so the loop has to run for it. The result is
            // ignored, and the rest of the cleanup goes ahead even after a timeout.
            serve([&] { return quit; }, 10);
            controller.reset();
        }
        for (const auto& module : modules) run("pactl unload-module " + module);
        // A case may leave another default behind; the next one counts on starting from
        // Headphones.
        run("pactl set-default-sink Headphones");
        hal::AudioSystem::setShared(nullptr);
        backend.reset();
        std::filesystem::remove_all(dir);
    }

    // A null sink with these properties; unloaded after the case.
    std::string loadSink(const std::string& name, const std::string& properties, int rate = 48000) {
        // The single quotes keep the shell from splitting the property list at its spaces, and the
        // inner double quotes keep it one argument for the module. The caller's properties are
        // simply appended after the description.
        auto module = run("pactl load-module module-null-sink sink_name=" + name + " rate=" + std::to_string(rate) +
                          " format=float32le channels=2 'sink_properties=\"device.description=" + name + " " +
                          properties + "\"'");
        EXPECT_FALSE(module.empty()) << name;
        // What pactl prints is the new module's index, which is the handle needed to unload it.
        modules.push_back(module);
        // The server has the sink before the backend has heard of it, so a lookup made straight
        // after loading could still miss it.
        EXPECT_TRUE(serve([&] { return CoreAudioDevice::lookup(name).has_value(); }, 10)) << name << " not listed";
        return module;
    }
    void unloadSink(const std::string& module) {
        run("pactl unload-module " + module);
        // Taken off the list so that TearDown does not try to unload the same module again.
        modules.erase(std::remove(modules.begin(), modules.end(), module), modules.end());
    }

    // Having both audio halves is not enough: while the controller ignores events it does not
    // count as running, so waits on this also outlast that state.
    bool running() const { return controller->outputAudio() && controller->inputAudio() && !controller->ignoreEvents(); }
    bool playsOn(const std::string& uid) const {
        return running() && controller->selected() && controller->selected()->uid() == uid;
    }
    // A failed ASSERT only returns from this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the case as well.
    void startController() {
        // The controller gets a plain pointer to the settings, so they have to outlive it;
        // TearDown resets the controller while they still exist.
        controller = app::AudioController::create(
            {std::make_shared<app::DefaultAudioPipelineFactory>(app::OutputAudioOptions{}), engineDefaults.get()});
        controller->start();
        ASSERT_TRUE(serve([&] { return running(); }, 20)) << "the engine did not start";
    }

    std::shared_ptr<hal::PulseAudioBackend> backend;
    std::filesystem::path dir;
    std::unique_ptr<foundation::UserDefaults> engineDefaults;
    std::shared_ptr<app::AudioController> controller;
    std::vector<std::string> modules;
};

TEST_F(AudioOnSoundServer, ListeningDevicesAreTheServersSoundDevicesAndHeadphonesAreKnownByTheirKind) {
    loadSink("Recorder", "");  // a program's null sink, as the server marks it
    loadSink("Equaliser", "device.class=filter");
    loadSink("LoopbackDevice.2", "device.class=sound");  // another run's leftover driver
    loadSink("Headset", "device.class=sound device.bus=usb device.form_factor=headset");
    loadSink("Earbuds", "device.class=sound device.bus=bluetooth device.form_factor=earbuds");
    loadSink("PhoneCall", "device.class=sound device.bus=bluetooth bluetooth.protocol=handsfree_head_unit");
    loadSink("Speaker", "device.class=sound device.bus=bluetooth device.form_factor=speaker");

    // Three sinks are absent: one without a class, one of class filter, and one named after the
    // loopback driver although its class is sound. The order is by uid, not by loading.
    EXPECT_EQ(uids(CoreAudioDevice::suitableOutputDevices()),
              (std::vector<std::string>{"Earbuds", "Headphones", "Headset", "PhoneCall", "Speaker", "Speakers"}));
    // The name does not decide: the sink called Headphones is not counted. Nor does Bluetooth
    // alone, as Speaker shows, while PhoneCall counts by its hands-free protocol without any form
    // factor.
    const std::map<std::string, bool> headphones{{"Speakers", false}, {"Headphones", false}, {"Headset", true},
                                                 {"Earbuds", true},   {"PhoneCall", true},   {"Speaker", false}};
    for (const auto& [uid, worn] : headphones) {
        SCOPED_TRACE(uid);
        auto device = CoreAudioDevice::lookup(uid);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->isExternalHeadphones(), worn);
    }
}

// The stack of last devices forgets a sink once it is gone, even one not played on.
TEST_F(AudioOnSoundServer, ARemovedSinkLeavesTheStackOfLastDevices) {
    ASSERT_NO_FATAL_FAILURE(startController());
    // The engine starts on the server's default, which puts Headphones on the stack first.
    ASSERT_TRUE(serve([&] { return playsOn("Headphones"); }, 10));
    auto module = loadSink("Headset", "device.class=sound device.bus=usb");
    controller->selectOutput(*CoreAudioDevice::lookup("Headset"));
    ASSERT_TRUE(serve([&] { return playsOn("Headset"); }, 15));
    controller->selectOutput(*CoreAudioDevice::lookup("Headphones"));
    ASSERT_TRUE(serve([&] { return playsOn("Headphones"); }, 15));
    // The device in use is last. Going back to Headphones moved its entry to the end instead of
    // adding a second one.
    ASSERT_EQ(uids(controller->lastKnownDeviceStack()), (std::vector<std::string>{"Headset", "Headphones"}));

    // Capturing starts only now, so the message found below comes from the removal and not from
    // the earlier switches.
    test_support::LogCapture log;
    unloadSink(module);
    EXPECT_TRUE(serve([&] { return uids(controller->lastKnownDeviceStack()) == std::vector<std::string>{"Headphones"}; }, 10))
        << "stack still holds " << ::testing::PrintToString(uids(controller->lastKnownDeviceStack()));
    EXPECT_TRUE(log.contains("Removed: [Headset ("));
    // Losing a device that was not playing must leave playback where it is.
    EXPECT_TRUE(playsOn("Headphones"));
}

// ------------------------------------------------------------------ the DSP's rate

constexpr double kRecordRate = 48000;  // the monitor recordings
// A filter designed for 16 kHz but run on 48 kHz samples acts three times too high, so a band
// meant for 250 Hz would show up at 750 Hz. All three tones also stay well below 8 kHz, the
// highest frequency a 16 kHz device can carry.
constexpr double kTones[] = {250, 750, 1500};
constexpr float kToneAmplitude = 0.03f;  // about -30 dBFS each

std::vector<float> tones(double seconds, double rate) {
    std::vector<float> mono(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        double v = 0;
        // The phase is computed from time, so the tones keep their frequencies in hertz at any
        // rate, which lets runs at different rates be compared.
        for (double f : kTones) v += kToneAmplitude * std::sin(2 * M_PI * f * double(i) / rate);
        mono[i] = static_cast<float>(v);
    }
    return mono;
}

using test_support::bandToneLevelDb;

double recordedLevelDb(const std::vector<float>& x, std::size_t from, std::size_t count, double frequency) {
    return test_support::recordedToneLevelDb(x, from, count, frequency, kRecordRate);
}

std::shared_ptr<app::DspParametersSet> oneBandProfile() {
    app::DspParametersSet::Parameters parameters;
    // Only one band is set, so the gains at the three tones differ and a shifted filter becomes
    // visible.
    parameters.insert(Key::frequency(Key::SignalType::mono(), Key::Frequency::f250), 30);
    return app::DspParametersSet::make("one-band", "stable", "xr_manual", "fb_comp", parameters, {});
}

// The gain at each tone of the profile's processing at `rate`, run here.
std::map<double, double> offlineGains(double rate) {
    app::BrennProcessingController offline(oneBandProfile(), static_cast<std::uint32_t>(rate));
    auto left = tones(3.0, rate), right = left;
    // Processing overwrites its buffers, so the input is copied first to have something to compare
    // with.
    const auto input = left;
    // The last block may be short: 3 s at 48 kHz are 144000 samples, which is 281 blocks of 512
    // and one of 128.
    for (std::size_t at = 0; at < left.size(); at += 512) {
        auto n = static_cast<std::uint32_t>(std::min<std::size_t>(512, left.size() - at));
        offline.process(left.data() + at, right.data() + at, n);
    }
    std::map<double, double> gains;
    // The first second is skipped to let the processing settle. The window then ends at 2.5 s,
    // inside the 3 s generated.
    const auto from = static_cast<std::size_t>(1.0 * rate), count = static_cast<std::size_t>(1.5 * rate);
    for (double f : kTones)
        gains[f] = bandToneLevelDb(left, from, count, f, rate) - bandToneLevelDb(input, from, count, f, rate);
    return gains;
}

std::vector<float> leftOfRecording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A stereo frame takes 8 bytes. The division drops an incomplete frame at the end, which can
    // occur because the file is also read while it is being recorded.
    std::vector<float> left(bytes.size() / (2 * sizeof(float)));
    for (std::size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], bytes.data() + 2 * i * sizeof(float), sizeof(float));
    return left;
}

// A listening device at a rate the loopback does not take (a headset profile's 16 kHz, a
// studio DAC's 192 kHz): the DSP runs at the rate the driver really has, and its filters
// sit where the profile put them.
TEST_F(AudioOnSoundServer, OnADeviceAtARateTheLoopbackDoesNotTakeTheProfileActsAsAtTheDriversRate) {
    ASSERT_NO_FATAL_FAILURE(startController());
    // Applied before the switches, as a profile at launch is.
    controller->update(oneBandProfile());
    ASSERT_TRUE(controller->brennProcessingController());
    const auto signalPath = (dir / "tones.raw").string();
    {
        // A minute of signal outlasts the 30 s allowed for the wait below, so the tones do not run
        // out during it.
        auto mono = tones(60, kRecordRate);
        std::vector<float> stereo(mono.size() * 2);
        for (std::size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
        std::ofstream out(signalPath, std::ios::binary);
        // The stream is closed at the end of this block, so the file is complete before the player
        // opens it.
        out.write(reinterpret_cast<const char*>(stereo.data()), std::streamsize(stereo.size() * sizeof(float)));
    }
    for (int rate : {16000, 192000}) {
        SCOPED_TRACE(rate);
        const std::string sink = "Dac" + std::to_string(rate);
        loadSink(sink, "device.class=sound device.bus=usb", rate);
        controller->selectOutput(*CoreAudioDevice::lookup(sink));
        ASSERT_TRUE(serve([&] { return playsOn(sink); }, 15));
        // Read after the switch, because the expected gains have to be computed at the rate the
        // driver has now, not at the sink's.
        auto driverRate = CoreAudioDevice::lookup(app::BrennLoop::deviceUID)->nominalSampleRate();
        ASSERT_TRUE(driverRate);
        std::printf("listening at %d Hz: driver at %.0f Hz\n", rate, *driverRate);

        const auto recordingPath = (dir / (sink + ".raw")).string();
        // Recording begins before the player so that the start of the tones is caught. The tones
        // go into the loopback device and are picked up from the sink's monitor, having passed
        // through the engine.
        test_support::MonitorRecording recording(sink + ".monitor", recordingPath);
        test_support::ChildProcess player({"paplay", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                                           "-d", app::BrennLoop::deviceUID, signalPath});
        std::size_t start = 0;
        auto enough = [&] {
            auto left = leftOfRecording(recordingPath);
            // Silence before the tones is skipped; 0.005 is well under a single tone's amplitude
            // of 0.03.
            auto first = std::find_if(left.begin(), left.end(), [](float v) { return std::fabs(v) > 0.005f; });
            start = std::size_t(first - left.begin());
            // The window below needs 1 s of settling and 2 s of measuring after the start, so 3.5
            // s leaves half a second to spare.
            return first != left.end() && left.size() - start > std::size_t(3.5 * kRecordRate);
        };
        ASSERT_TRUE(serve(enough, 30)) << "nothing reached " << sink;
        recording.stop();
        player.terminate(SIGTERM, 5);

        auto recorded = leftOfRecording(recordingPath);
        auto expected = offlineGains(*driverRate);
        const auto from = start + static_cast<std::size_t>(1.0 * kRecordRate);
        const auto count = static_cast<std::size_t>(2.0 * kRecordRate);
        for (double f : kTones) {
            SCOPED_TRACE(f);
            // The tone's own level, about -30.5 dB, is subtracted: a recorded -20.5 dB would mean
            // a gain of +10 dB.
            double gain = recordedLevelDb(recorded, from, count, f) - 20 * std::log10(kToneAmplitude);
            std::printf("  %4.0f Hz: %+.1f dB through the app, %+.1f dB offline\n", f, gain, expected[f]);
            EXPECT_NEAR(gain, expected[f], 1.0);
        }
    }
}

}  // namespace
