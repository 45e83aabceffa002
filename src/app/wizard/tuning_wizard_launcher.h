#pragma once

#include <functional>
#include <memory>

#include "app/wizard/tuning_wizard_controller.h"

namespace app {

class AudioController;

// What a run reads of the running app: the audio engine's listening device, the shared
// usage hub and the test sound on the shared audio system.
TuningWizardEnvironment appWizardEnvironment(const std::shared_ptr<AudioController>& audio);

// The window coordinator's part of the wizard: holds the running engine (its only
// owner), starts the wizard at "001" and the tips at "800", sends a running wizard to
// the tips, and ends runs. The coordinator creates the two windows and hands them in.
class TuningWizardLauncher : public std::enable_shared_from_this<TuningWizardLauncher> {
public:
    struct Hooks {
        // Closes the window that shows the wizard (the main window).
        std::function<void()> closeWizardWindow;
        // Turns processing on when the loopback driver is not the default output, before
        // the tips are shown.
        std::function<void()> turnProcessingOnIfNeeded;
        // What each new engine reads of the app.
        std::function<TuningWizardEnvironment()> environment;
    };

    static std::shared_ptr<TuningWizardLauncher> create(Hooks hooks);

    // The running engine, or none.
    std::shared_ptr<TuningWizardController> tuningWizard() const { return tuningWizard_; }

    // A new run at "001"; nothing (false) while an engine is held.
    bool showTuningWizard(std::shared_ptr<TuningWizardWindow> wizardWindow,
                          std::shared_ptr<TuningWizardPresentable> tuningWindow);
    // The tips: a running engine proceeds to "800"; otherwise a new run at "800" on the
    // given windows.
    void showOnboarding(std::shared_ptr<TuningWizardWindow> wizardWindow,
                        std::shared_ptr<TuningWizardPresentable> tuningWindow);
    // Log-out: stops the running engine, drops it and closes the wizard window.
    void stopTuningWizard();

    // From the engine.
    void wizardWindowDidClose();
    // The engine reached "999" and has stopped itself: drop it, then either start the
    // tips on the same windows or close the wizard window.
    void runDidFinish(TuningWizardController& engine, bool tourFollows);

private:
    explicit TuningWizardLauncher(Hooks hooks) : hooks_(std::move(hooks)) {}
    std::shared_ptr<TuningWizardController> makeEngine(std::shared_ptr<TuningWizardWindow> wizardWindow,
                                                       std::shared_ptr<TuningWizardPresentable> tuningWindow);
    void closeWindow();

    Hooks hooks_;
    std::shared_ptr<TuningWizardController> tuningWizard_;
};

}  // namespace app
