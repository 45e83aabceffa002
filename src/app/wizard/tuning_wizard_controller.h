#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/core_audio_device.h"
#include "app/tracking/trackable_event.h"
#include "app/wizard/test_audio_player.h"
#include "app/wizard/tuning_wizard.h"
#include "app/wizard/tuning_wizard_presentable.h"
#include "app/wizard/tuning_wizard_window.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"

namespace app {

class TuningWizardLauncher;

// What the engine reads of the rest of the app. Empty members take the app's own.
struct TuningWizardEnvironment {
    // The listening device in use (the audio engine's selected device), none before one
    // was chosen. Empty: no device.
    std::function<std::optional<CoreAudioDevice>()> selectedListeningDevice;
    // Usage events. Empty: the shared hub.
    std::function<void(const TrackableEvent&)> track;
    // The looping test sound; none when its file cannot be read (pressing the button
    // then says so, and a step that waits for the sound keeps waiting).
    std::shared_ptr<TestAudioPlayer> player;
    // Where the wizard's notifications arrive and are posted. Null: the default center.
    foundation::NotificationCenter* center = nullptr;
};

// The engine of one wizard run: walks the step graph, drives the wizard window and the
// tuning window, waits for the user's actions, owns the test sound, records the paths
// taken and reports the flows. Main thread only. Create with make_shared: callbacks hold
// the engine weakly, and an operation in progress keeps it alive.
class TuningWizardController : public std::enable_shared_from_this<TuningWizardController> {
public:
    TuningWizardController(std::shared_ptr<TuningWizardWindow> wizardViewController,
                           std::shared_ptr<TuningWizardPresentable> controlPanel,
                           TuningWizardEnvironment environment = {},
                           std::weak_ptr<TuningWizardLauncher> launcher = {});
    ~TuningWizardController();
    TuningWizardController(const TuningWizardController&) = delete;
    TuningWizardController& operator=(const TuningWizardController&) = delete;

    // Once, right after construction: installs the window's closures and executes the
    // first step (001 for the wizard, 800 for the tips).
    void start(const TuningWizardStepRef& step);
    void proceedToNextStep(const TuningWizardStepRef& next);
    void getBackToPreviousStep();
    // Ends the presentation: silences the test sound, restores the tuning window and
    // cancels the step's timers. Keeps the paths and arguments.
    void stop();
    void playTestAudio();
    void stopTestAudio();
    // The tuning window was resized.
    void handleWindowDidResize();

    const std::vector<std::string>& rawTuningPath() const { return rawTuningPath_; }
    const std::vector<std::string>& finalTuningPath() const { return finalTuningPath_; }
    const TuningWizardStepRef& currentStep() const { return currentStep_; }
    const std::map<std::string, std::string>& allArguments() const { return allArguments_; }
    bool isStopped() const { return stopped_; }
    const std::shared_ptr<TuningWizardWindow>& wizardWindow() const { return wizardVC_; }
    const std::shared_ptr<TuningWizardPresentable>& tuningWindow() const { return controlPanel_; }
    // True while the tips tour is to follow the end of this run.
    bool tourRequested() const { return tourRequested_; }

private:
    void installWindowClosures();
    void executeStep(const TuningWizardStepRef& step, bool interactionsEnabled);
    void executeAction(const TuningWizard::Action& action);
    void setUpInteraction(const TuningWizard::Interaction& interaction);
    void tearDownStep();
    void finishRun();
    void trackFlowEvent(const std::string& nextId);
    void track(const TrackableEvent& event);
    bool conditionHolds(const TuningWizard::ConditionalStep::Condition& condition) const;
    void unlockOptions();
    void reportTestAudioFailure(TestAudioFailure failure);
    void cancelStuckTimer();
    void startCountdown(double seconds);
    void cancelCountdown();
    void proceedAlongFirstOption();
    foundation::NotificationCenter& center() const;

    std::vector<std::string> rawTuningPath_;
    std::vector<std::string> finalTuningPath_;
    TuningWizardStepRef currentStep_;
    std::shared_ptr<TuningWizardWindow> wizardVC_;
    std::shared_ptr<TuningWizardPresentable> controlPanel_;
    TuningWizardEnvironment environment_;
    std::weak_ptr<TuningWizardLauncher> launcher_;
    foundation::TimerRef userStuckTimer_;
    std::vector<foundation::ObserverToken> notificationObservers_;
    std::map<std::string, std::string> allArguments_;
    bool countdownShown_ = false;
    // Bumped whenever a step is left, so a late countdown end of a left step does nothing.
    std::uint64_t stepGeneration_ = 0;
    bool stopped_ = false;
    bool tourRequested_ = false;
};

}  // namespace app
