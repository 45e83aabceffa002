/*
 * Holds at most one running engine, starts it on the wizard's first step or on the tips, and
 * releases it when the run ends. A run ends from outside, through stopTuningWizard() or the user
 * closing the window, or from inside, through runDidFinish(), which may start the tips as a second
 * run on the same windows. Both clear the engine pointer before they close the window.
 */
#include "app/wizard/tuning_wizard_launcher.h"

#include "app/audio/audio_controller.h"
#include "app/wizard/test_audio.h"
#include "app/wizard/tuning_wizard_content.h"
#include "foundation/logging.h"

namespace app {

// The audio controller is captured weakly, so a wizard does not keep it alive; once it is gone
// there is no device and the wired-headset condition fails. The tracking callback and the
// notification center stay empty, which selects the defaults.
TuningWizardEnvironment appWizardEnvironment(const std::shared_ptr<AudioController>& audio) {
    TuningWizardEnvironment environment;
    std::weak_ptr<AudioController> weak = audio;
    environment.selectedListeningDevice = [weak]() -> std::optional<CoreAudioDevice> {
        auto controller = weak.lock();
        return controller ? controller->selectedDevice() : std::nullopt;
    };
    environment.player = makeTestAudioPlayer();
    return environment;
}

std::shared_ptr<TuningWizardLauncher> TuningWizardLauncher::create(Hooks hooks) {
    return std::shared_ptr<TuningWizardLauncher>(new TuningWizardLauncher(std::move(hooks)));
}

std::shared_ptr<TuningWizardController> TuningWizardLauncher::makeEngine(
    std::shared_ptr<TuningWizardWindow> wizardWindow, std::shared_ptr<TuningWizardPresentable> tuningWindow) {
    return std::make_shared<TuningWizardController>(std::move(wizardWindow), std::move(tuningWindow),
                                                    hooks_.environment ? hooks_.environment() : TuningWizardEnvironment{},
                                                    weak_from_this());
}

void TuningWizardLauncher::closeWindow() {
    // The hook may drop the launcher's owner: both stay alive until it returns.
    auto keep = shared_from_this();
    auto hook = hooks_.closeWizardWindow;
    if (hook) hook();
}

bool TuningWizardLauncher::showTuningWizard(std::shared_ptr<TuningWizardWindow> wizardWindow,
                                            std::shared_ptr<TuningWizardPresentable> tuningWindow) {
    if (tuningWizard_) return false;
    if (!wizardWindow || !tuningWindow) {
        VLOG_ERROR("Cannot start the Tuning Wizard: its windows are missing");
        return false;
    }
    // The engine is stored before it starts, since runDidFinish() recognises a run by comparing it
    // with the stored pointer.
    tuningWizard_ = makeEngine(std::move(wizardWindow), std::move(tuningWindow));
    auto engine = tuningWizard_;
    engine->start(TuningWizardContent::step001());
    return true;
}

void TuningWizardLauncher::showOnboarding(std::shared_ptr<TuningWizardWindow> wizardWindow,
                                          std::shared_ptr<TuningWizardPresentable> tuningWindow) {
    if (hooks_.turnProcessingOnIfNeeded) hooks_.turnProcessingOnIfNeeded();
    // A run in progress enters the tips through its own engine, keeping its windows and paths; the
    // windows passed in are not used.
    if (auto running = tuningWizard_) {
        running->proceedToNextStep(TuningWizardContent::step800());
        return;
    }
    if (!wizardWindow || !tuningWindow) {
        VLOG_ERROR("Cannot start the tuning tips: their windows are missing");
        return;
    }
    tuningWizard_ = makeEngine(std::move(wizardWindow), std::move(tuningWindow));
    auto engine = tuningWizard_;
    engine->start(TuningWizardContent::step800());
}

void TuningWizardLauncher::stopTuningWizard() {
    // Closing the window can lead to wizardWindowDidClose() and so back here; with the pointer
    // already empty, that second call returns at once.
    auto engine = std::move(tuningWizard_);
    tuningWizard_.reset();
    if (!engine) return;
    engine->stop();
    closeWindow();
}

void TuningWizardLauncher::wizardWindowDidClose() { stopTuningWizard(); }

void TuningWizardLauncher::runDidFinish(TuningWizardController& engine, bool tourFollows) {
    if (tuningWizard_.get() != &engine) return;
    // The engine has already stopped itself; it is not stopped a second time.
    auto finished = std::move(tuningWizard_);
    tuningWizard_.reset();
    if (!tourFollows) {
        closeWindow();
        return;
    }
    // The tips are a run of their own on the same windows, which stay open.
    if (hooks_.turnProcessingOnIfNeeded) hooks_.turnProcessingOnIfNeeded();
    // The windows come from the finished engine, and the new run replaces their closures when it
    // starts, including the one cleared at the end of the last run.
    tuningWizard_ = makeEngine(finished->wizardWindow(), finished->tuningWindow());
    auto tour = tuningWizard_;
    tour->start(TuningWizardContent::step800());
}

}  // namespace app
