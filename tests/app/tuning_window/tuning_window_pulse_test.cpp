// The tuning window on the real engine against the private sound server of
// tests/support/with-pulse: null sinks "Speakers" and "Headphones" (the default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/account/reachability_service.h"
#include "app/account/user_service.h"
#include "app/audio/audio_controller.h"
#include "app/audio/audio_pipeline.h"
#include "app/audio/brenn_loop.h"
#include "app/tuning_window/realtime_tuning_view_controller.h"
#include "audio_hal/audio_system.h"
#include "audio_hal/pulse_audio_backend.h"
#include "foundation/run_loop.h"
#include "foundation/user_defaults.h"
#include "support/child_process.h"
#include "support/isolated_defaults.h"
#include "support/tuning_window_test_support.h"
#include "ui/testing/driver.h"

namespace {

std::string run(const std::string& command) { return test_support::shellOutput(command); }

std::string defaultSink() { return run("pactl get-default-sink"); }
// The first channel's volume in percent, as pactl prints it.
std::string sinkVolume(const std::string& sink) {
    return run("pactl get-sink-volume " + sink + " | sed -n 's/.* \\([0-9]*\\)%.*/\\1/p' | head -1");
}

bool serve(const std::function<bool()>& done, double seconds) { return foundation::RunLoop::main().runUntil(done, seconds); }

}  // namespace

TEST(TuningWindowOnSoundServer, SwitchTurnsProcessingOffAndOnAndTheSliderSetsTheListeningVolume) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
    (void)kIsolatedConfigHomeReady;
    ASSERT_EQ(defaultSink(), "Headphones");
    auto backend = hal::PulseAudioBackend::create();
    ASSERT_TRUE(backend);
    hal::AudioSystem::setShared(hal::AudioSystem::create(backend));
    app::BrennLoop::resetForTesting();

    const auto defaultsPath = std::filesystem::temp_directory_path() / ("velliq-window-pulse-" + std::to_string(getpid()) + ".json");
    foundation::UserDefaults engineDefaults(defaultsPath.string());
    auto controller = app::AudioController::create(
        {std::make_shared<app::DefaultAudioPipelineFactory>(app::OutputAudioOptions{}), &engineDefaults});
    controller->start();
    auto running = [&] { return controller->outputAudio() && controller->inputAudio() && !controller->ignoreEvents(); };
    ASSERT_TRUE(serve(running, 20)) << "the engine did not start";
    ASSERT_TRUE(serve([] { return defaultSink() == "LoopbackDevice"; }, 10));

    foundation::UserDefaults::standard().set("xr-switch-hint", foundation::Value(true));
    app::RealtimeTuningViewController::Dependencies d;
    d.user = std::make_shared<tuning_window_test::ScriptedUser>();
    d.reachability = std::make_shared<tuning_window_test::ScriptedReachability>();
    d.audio = controller;
    d.updater = app::SoftwareUpdater::create({});
    {
        auto screen = app::RealtimeTuningViewController::make(d);
        auto windowController = app::RealtimeTuningViewController::makeWindowController(screen);
        windowController->showWindow();
        ui::testing::Driver driver;
        auto& processing = *screen->outlets().aurvaneSwitch;
        ASSERT_TRUE(serve([&] { return processing.on() && processing.isEnabled(); }, 20));

        // Off: the listening sink is the default output again and the driver's engine stops.
        driver.click(processing, {processing.bounds().midX(), processing.bounds().midY()});
        EXPECT_TRUE(serve([&] { return defaultSink() == "Headphones" && !processing.on(); }, 15))
            << "default " << defaultSink();
        EXPECT_TRUE(serve([&] { return !controller->inputAudio(); }, 10));

        // On again: the driver is the default output once more.
        ASSERT_TRUE(serve([&] { return !controller->isTogglingOutput(); }, 10));
        driver.click(processing, {processing.bounds().midX(), processing.bounds().midY()});
        EXPECT_TRUE(serve([&] { return defaultSink() == "LoopbackDevice" && processing.on(); }, 15))
            << "default " << defaultSink();
        ASSERT_TRUE(serve(running, 20));

        // The volume slider moves the user's volume, which acts once, on LoopbackDevice
        // (the real sink stays at full volume while processing runs).
        // One write outstanding at a time, each waited for, so a late answer to the
        // one before is never taken for the next.
        const std::string before = sinkVolume("LoopbackDevice");
        auto setVolume = [&](double v) {
            screen->outlets().systemVolumeSlider->setDoubleValue(v);
            screen->outlets().systemVolumeSlider->sendAction();
        };
        setVolume(0.3);
        EXPECT_TRUE(serve([&] { return sinkVolume("LoopbackDevice") != before; }, 20))
            << "LoopbackDevice stayed at " << before << "%";
        const std::string low = sinkVolume("LoopbackDevice");
        setVolume(0.9);
        EXPECT_TRUE(serve([&] { return sinkVolume("LoopbackDevice") != low; }, 20));
        const std::string loud = sinkVolume("LoopbackDevice");
        setVolume(0.2);
        EXPECT_TRUE(serve([&] { return sinkVolume("LoopbackDevice") != loud; }, 20));
        const std::string quiet = sinkVolume("LoopbackDevice");
        ASSERT_FALSE(quiet.empty() || loud.empty());
        EXPECT_LT(std::stoi(quiet), std::stoi(loud));
        EXPECT_EQ(sinkVolume("Headphones"), "100");
        windowController->close();
    }

    bool quit = false;
    controller->quit([&] { quit = true; });
    EXPECT_TRUE(serve([&] { return quit; }, 10));
    EXPECT_TRUE(serve([] { return defaultSink() == "Headphones"; }, 10));
    controller.reset();
    hal::AudioSystem::setShared(nullptr);
    std::filesystem::remove(defaultsPath);
}
