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
bool serve(const std::function<bool()>& done, double seconds) { return foundation::RunLoop::main().runUntil(done, seconds); }

std::vector<std::string> uids(const std::vector<CoreAudioDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.uid().value_or("?"));
    return out;
}

class AudioOnSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
        backend = hal::PulseAudioBackend::create();
        ASSERT_TRUE(backend);
        hal::AudioSystem::setShared(hal::AudioSystem::create(backend));
        app::BrennLoop::resetForTesting();
        dir = std::filesystem::temp_directory_path() / ("velliq-audio-server-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        engineDefaults = std::make_unique<foundation::UserDefaults>((dir / "defaults.json").string());
        // The cases switch devices themselves.
        engineDefaults->set(std::string(app::UserSettings::deviceAutoSwitchType.rawValue()), foundation::Value(2));
        // The levels measured are the DSP's: no volume taken down on a switch.
        engineDefaults->set(std::string(app::UserSettings::volumeWarningAlert.rawValue()), foundation::Value(false));
    }
    void TearDown() override {
        if (controller) {
            bool quit = false;
            controller->quit([&] { quit = true; });
            serve([&] { return quit; }, 10);
            controller.reset();
        }
        for (const auto& module : modules) run("pactl unload-module " + module);
        run("pactl set-default-sink Headphones");
        hal::AudioSystem::setShared(nullptr);
        backend.reset();
        std::filesystem::remove_all(dir);
    }

    // A null sink with these properties; unloaded after the case.
    std::string loadSink(const std::string& name, const std::string& properties, int rate = 48000) {
        auto module = run("pactl load-module module-null-sink sink_name=" + name + " rate=" + std::to_string(rate) +
                          " format=float32le channels=2 'sink_properties=\"device.description=" + name + " " +
                          properties + "\"'");
        EXPECT_FALSE(module.empty()) << name;
        modules.push_back(module);
        EXPECT_TRUE(serve([&] { return CoreAudioDevice::lookup(name).has_value(); }, 10)) << name << " not listed";
        return module;
    }
    void unloadSink(const std::string& module) {
        run("pactl unload-module " + module);
        modules.erase(std::remove(modules.begin(), modules.end(), module), modules.end());
    }

    bool running() const { return controller->outputAudio() && controller->inputAudio() && !controller->ignoreEvents(); }
    bool playsOn(const std::string& uid) const {
        return running() && controller->selected() && controller->selected()->uid() == uid;
    }
    void startController() {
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

    EXPECT_EQ(uids(CoreAudioDevice::suitableOutputDevices()),
              (std::vector<std::string>{"Earbuds", "Headphones", "Headset", "PhoneCall", "Speaker", "Speakers"}));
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
    ASSERT_TRUE(serve([&] { return playsOn("Headphones"); }, 10));
    auto module = loadSink("Headset", "device.class=sound device.bus=usb");
    controller->selectOutput(*CoreAudioDevice::lookup("Headset"));
    ASSERT_TRUE(serve([&] { return playsOn("Headset"); }, 15));
    controller->selectOutput(*CoreAudioDevice::lookup("Headphones"));
    ASSERT_TRUE(serve([&] { return playsOn("Headphones"); }, 15));
    ASSERT_EQ(uids(controller->lastKnownDeviceStack()), (std::vector<std::string>{"Headset", "Headphones"}));

    test_support::LogCapture log;
    unloadSink(module);
    EXPECT_TRUE(serve([&] { return uids(controller->lastKnownDeviceStack()) == std::vector<std::string>{"Headphones"}; }, 10))
        << "stack still holds " << ::testing::PrintToString(uids(controller->lastKnownDeviceStack()));
    EXPECT_TRUE(log.contains("Removed: [Headset ("));
    EXPECT_TRUE(playsOn("Headphones"));
}

}  // namespace
