/*
 * Gives tests an audio controller running on simulated hardware, with the switch prompt answered
 * by the test. The base fixture installs the simulated audio system first; the constructor then
 * shares the scripted mediator and builds the controller over its own defaults file. A test
 * launches, changes devices or policy, and advances the virtual clock until the controller runs
 * again. Teardown quits the controller while the simulated system is still installed.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/audio/audio_controller.h"
#include "app/audio/audio_pipeline.h"
#include "app/audio/brenn_loop.h"
#include "app/audio/audio_dialogs.h"
#include "app/common/device_auto_switch_type.h"
#include "support/audio_test_support.h"
#include "foundation/dispatch.h"
#include "foundation/user_defaults.h"

// A window coordinator whose switch prompt the test answers (or leaves open).
class ScriptedMediator : public app::AudioDialogs {
public:
    void showTooLoudVolumeAlert(const std::string& name) override { loudAlerts.push_back(name); }
    void showSwitchPrompt(const std::string& name, std::function<void(bool)> completion) override {
        prompts.push_back(name);
        pending = std::move(completion);
        // The real prompt ends itself after 10 s.
        foundation::mainQueue().after(10.0, [this] { answer(false); });
    }
    // Hiding counts as a refusal, and does nothing when no prompt is open.
    void hideSwitchPromptIfNeeded() override { answer(false); }
    void answer(bool yes) {
        if (!pending) return;
        // Emptied before the call, so a completion that opens another prompt keeps the new one.
        auto completion = std::move(pending);
        pending = nullptr;
        completion(yes);
    }
    std::vector<std::string> loudAlerts;
    std::vector<std::string> prompts;
    std::function<void(bool)> pending;
};

// The sim on the virtual clock, a private defaults file, the scripted coordinator and
// one controller with the real capture and playback engines.
class ControllerFixture : public SimAudioFixture {
public:
    explicit ControllerFixture(hal::SimAudioBackend::Options options = {})
        : SimAudioFixture(std::move(options)),
          defaultsPath(std::filesystem::temp_directory_path() /
                       ("velliq-controller-" + std::to_string(::getpid()) + "-" + std::to_string(++counter()) + ".json")),
          defaults(defaultsPath.string()) {
        app::BrennLoop::resetForTesting();
        app::AudioDialogs::setShared(mediator);
        app::OutputAudioOptions outputOptions;
        outputOptions.rateTimerQueue = &foundation::mainQueue();
        controller = app::AudioController::create(
            {std::make_shared<app::DefaultAudioPipelineFactory>(outputOptions), &defaults});
    }
    ~ControllerFixture() {
        // Engines go through the controller's own shutdown, not its destructor.
        controller->quit([] {});
        // Time moves on after the quit and again after the release, so delayed work from either
        // can run while the sim and defaults still exist.
        clock.advance(4.0);
        controller.reset();
        clock.advance(5.0);
        app::AudioDialogs::setShared(nullptr);
        std::filesystem::remove(defaultsPath);
    }
    bool running() const { return controller->outputAudio() && controller->inputAudio() && !controller->ignoreEvents(); }
    // Launch as the shell does, until passthrough runs.
    bool launch() {
        controller->start();
        return clock.advanceUntil([&] { return running(); }, 10.0);
    }
    bool settle(double limit = 6.0) { return clock.advanceUntil([&] { return running(); }, limit); }
    // Empty both with no selection and for a selected device without a UID.
    std::string selectedUID() const {
        auto s = controller->selected();
        return s ? s->uid().value_or("") : "";
    }
    // The uid has to name a device that lookup finds, as the result is dereferenced directly.
    app::CoreAudioDevice device(const std::string& uid) { return *app::CoreAudioDevice::lookup(uid); }
    void setPolicy(app::DeviceAutoSwitchType type) {
        defaults.set("kSettings_DeviceAutoSwitchType", foundation::Value(static_cast<std::int64_t>(type)));
    }
    // One count for the whole process: under pid 4321 the first file ends in 4321-1.json, the
    // second in 4321-2.json.
    static int& counter() {
        static int n = 0;
        return n;
    }

    // Order matters here: the path must exist before the defaults built from it, and the
    // controller, given a pointer to them, comes last.
    std::filesystem::path defaultsPath;
    foundation::UserDefaults defaults;
    std::shared_ptr<ScriptedMediator> mediator = std::make_shared<ScriptedMediator>();
    std::shared_ptr<app::AudioController> controller;
};
