/*
 * Walks one run through the wizard's step graph. Conditional and action steps with options are
 * left as soon as they have been executed, so one call to proceedToNextStep() may pass through
 * several of them before a visual step waits for a button or a notification. Moving forwards runs
 * the visual step's post-actions, tears down what it started and then executes the next step;
 * going back skips the post-actions and sets up no wait. start() has to come first, since it
 * installs the window's closures and sets the current step the other moves depend on.
 */
#include "app/wizard/tuning_wizard_controller.h"

#include <algorithm>

#include "app/common/hint_flags.h"
#include "app/tracking/usage_event_vocabulary.h"
#include "app/wizard/tuning_wizard_content.h"
#include "app/wizard/tuning_wizard_launcher.h"
#include "foundation/logging.h"
#include "ui/resources.h"

namespace app {

using namespace TuningWizard;

namespace {

// Seconds between nudges: while a step waits on a control, its halo is shown after 10, 20, 30
// seconds and so on, until the wait is satisfied or the step is left.
constexpr double kUserStuckInterval = 10.0;

// ["001", "002"]
std::string bracketed(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + ids[i] + "\"";
    }
    return out + "]";
}

std::string localized(const std::string& key) {
    TuningWizardContent::loadStrings();
    return ui::Resources::shared().localizedString(key, key);
}

}  // namespace

// The window's closures are not installed here: they need weak_from_this(), which is still empty
// while the constructor runs, so start() does it once a shared_ptr owns the engine. Without a
// player the run still works, but attempts to play the sound end in a failure message.
TuningWizardController::TuningWizardController(std::shared_ptr<TuningWizardWindow> wizardViewController,
                                               std::shared_ptr<TuningWizardPresentable> controlPanel,
                                               TuningWizardEnvironment environment,
                                               std::weak_ptr<TuningWizardLauncher> launcher)
    : wizardVC_(std::move(wizardViewController)),
      controlPanel_(std::move(controlPanel)),
      environment_(std::move(environment)),
      launcher_(std::move(launcher)) {
    VLOG_INFO("Initializing Tuning Wizard Controller..");
    if (!environment_.player) VLOG_WARNING("Initializing Tuning Wizard Controller.. no test audio: it cannot play");
    VLOG_INFO("Initializing Tuning Wizard Controller.. Done");
}

TuningWizardController::~TuningWizardController() { cancelStuckTimer(); }

foundation::NotificationCenter& TuningWizardController::center() const {
    return environment_.center ? *environment_.center : foundation::NotificationCenter::defaultCenter();
}

// With a callback in the environment the event goes there alone; event.track() is the fallback, so
// one call reports the event once.
void TuningWizardController::track(const TrackableEvent& event) {
    if (environment_.track)
        environment_.track(event);
    else
        event.track();
}

// The closures hold the engine weakly, so the window never keeps it alive.
void TuningWizardController::installWindowClosures() {
    std::weak_ptr<TuningWizardController> weak = weak_from_this();
    wizardVC_->previousStepClosure = [weak] {
        if (auto self = weak.lock()) self->getBackToPreviousStep();
    };
    wizardVC_->nextStepClosure = [weak](const TuningWizardStepRef& step) {
        if (auto self = weak.lock()) self->proceedToNextStep(step);
    };
    wizardVC_->toggleTestAudioClosure = [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->environment_.player && self->environment_.player->isPlaying())
            self->stopTestAudio();
        else
            self->playTestAudio();
    };
    // This closure captures the launcher and not the engine, because the launcher decides what
    // happens to the run and answers by letting go of the engine.
    std::weak_ptr<TuningWizardLauncher> launcher = launcher_;
    wizardVC_->windowClosedClosure = [launcher] {
        VLOG_INFO("Tuning Wizard closed by user");
        if (auto owner = launcher.lock()) owner->wizardWindowDidClose();
    };
}

void TuningWizardController::start(const TuningWizardStepRef& step) {
    VLOG_INFO("Starting Tuning Wizard flow..");
    auto keepAlive = shared_from_this();
    installWindowClosures();
    // The first step is executed directly, so no flow event is tracked for it; the started event
    // waits until step 002 is entered.
    executeStep(step, true);
    if (environment_.player) environment_.player->prepareToPlay();
    VLOG_INFO("Starting Tuning Wizard flow.. Done");
}

bool TuningWizardController::conditionHolds(const ConditionalStep::Condition& condition) const {
    switch (condition.kind()) {
        case ConditionalStep::Condition::Kind::stepTaken:
            // The final path is searched, not the raw one, so a step the user has backed out of no
            // longer counts as taken. If A led to B and the user went back to A, the raw path is
            // A, B, A and the final path just A.
            return std::find(finalTuningPath_.begin(), finalTuningPath_.end(), condition.id()) != finalTuningPath_.end();
        case ConditionalStep::Condition::Kind::wiredHeadsetConnected: {
            if (!environment_.selectedListeningDevice) return false;
            auto device = environment_.selectedListeningDevice();
            return device && device->isExternalHeadphones();
        }
    }
    return false;
}

void TuningWizardController::executeStep(const TuningWizardStepRef& step, bool interactionsEnabled) {
    if (!step) return;
    const std::string prefix = "Executing step with ID: " + step->id();
    VLOG_VERBOSE(prefix + "..");
    // Both paths and the current step are set before the switch, because the conditional and
    // action branches call proceedToNextStep() from inside it, which refuses to run without a
    // current step. That nested call may execute further steps before this one returns.
    rawTuningPath_.push_back(step->id());
    finalTuningPath_.push_back(step->id());
    currentStep_ = step;
    // The tour is under way in this run: it must not start again when the run ends.
    if (step->id() == "800") tourRequested_ = false;

    switch (step->kind()) {
        case TuningWizardStep::Kind::conditional: {
            VLOG_VERBOSE(prefix + ".. Step is conditional");
            const auto& conditional = static_cast<const ConditionalStep&>(*step);
            if (conditional.options().empty()) break;
            // The first option is the branch for a condition that holds and the last one the
            // branch for a condition that fails; with a single option both lead the same way.
            if (conditionHolds(conditional.condition())) {
                VLOG_VERBOSE(prefix + ".. Condition is met");
                proceedToNextStep(conditional.options().front().nextStep);
            } else {
                VLOG_VERBOSE(prefix + ".. Condition isn't met");
                proceedToNextStep(conditional.options().back().nextStep);
            }
            break;
        }
        case TuningWizardStep::Kind::action: {
            VLOG_VERBOSE(prefix + ".. Step is action");
            const auto& actionStep = static_cast<const ActionStep&>(*step);
            for (const auto& action : actionStep.actions()) executeAction(action);
            // The actions have finished before the run moves on, so a profile name remembered here
            // is available to the next step. Without options the run rests on this step.
            if (!actionStep.options().empty()) proceedToNextStep(actionStep.options().front().nextStep);
            break;
        }
        case TuningWizardStep::Kind::visual: {
            VLOG_VERBOSE(prefix + ".. Step is visual");
            const auto& visual = static_cast<const VisualStep&>(*step);
            // Pre-actions come before the arguments are gathered, so a profile name remembered by
            // one of them can already be passed to this step's screen.
            if (!visual.preActions().empty()) {
                VLOG_VERBOSE(prefix + ".. Executing pre-actions..");
                for (const auto& action : visual.preActions()) executeAction(action);
            }
            std::map<std::string, std::string> arguments;
            if (!visual.arguments().empty()) {
                VLOG_VERBOSE(prefix + ".. Updating UI with arguments..");
                // A name with no stored value is left out of the map rather than passed on as an
                // empty text.
                for (const auto& name : visual.arguments())
                    if (auto it = allArguments_.find(name); it != allArguments_.end()) arguments[name] = it->second;
            } else {
                VLOG_VERBOSE(prefix + ".. Updating UI..");
            }
            wizardVC_->showStep(visual, arguments);
            if (!visual.highlights().empty()) {
                VLOG_VERBOSE(prefix + ".. Highlighting controls..");
                std::vector<Control> rtt, wizard;
                for (auto control : visual.highlights())
                    (window(control) == ControlWindow::rtt ? rtt : wizard).push_back(control);
                if (!rtt.empty()) controlPanel_->highlight(rtt);
                if (!wizard.empty()) wizardVC_->showArrows(wizard);
            }
            if (interactionsEnabled && visual.interaction()) {
                VLOG_VERBOSE(prefix + ".. Setting up interactions..");
                setUpInteraction(*visual.interaction());
            }
            // Matches the minimum getBackToPreviousStep() asks for: the path already holds this
            // step, so a size of 1 means nothing comes before it.
            wizardVC_->setBackButtonShown(finalTuningPath_.size() >= 2);
            break;
        }
    }
    VLOG_VERBOSE(prefix + ".. Done");
}

void TuningWizardController::cancelStuckTimer() {
    if (userStuckTimer_) userStuckTimer_->invalidate();
    userStuckTimer_.reset();
}

void TuningWizardController::cancelCountdown() {
    // The flag spares the window a cancel when no countdown is running. It is cleared before the
    // window is called, so a completion arriving during that call is ignored.
    if (!countdownShown_) return;
    countdownShown_ = false;
    wizardVC_->cancelCountdown();
}

// Whatever the left step started ends here, whichever way it is left.
void TuningWizardController::tearDownStep() {
    // A countdown captures the generation it was started in: one started at 4 finds 5 after this
    // line and does not unlock the next step's options.
    ++stepGeneration_;
    controlPanel_->highlight(realtimeTuningControls());
    controlPanel_->dismissHalo();
    wizardVC_->hideArrows();
    cancelStuckTimer();
    cancelCountdown();
    // Dropping the tokens ends the step's waits, so a slider moved or a profile saved later does
    // not act on a step that has been left.
    notificationObservers_.clear();
}

// Called from proceedToNextStep() before the step runs. Going back executes its step directly, so
// returning to the first step of a flow does not report that flow again.
void TuningWizardController::trackFlowEvent(const std::string& id) {
    if (id == "002") track(TuningWizardTracking::started());
    else if (id == "010") track(TuningWizardTracking::setupSteps());
    else if (id == "020") track(TuningWizardTracking::basicQuestions());
    else if (id == "031") track(TuningWizardTracking::clarifyingQuestions());
    else if (id == "101") track(TuningWizardTracking::highFreqSlopingLoss());
    else if (id == "201") track(TuningWizardTracking::flatOrReversedSlopingLoss());
    else if (id == "FTA1") track(TuningWizardTracking::fineTuningModuleA());
    else if (id == "FTB1") track(TuningWizardTracking::fineTuningModuleB());
}

void TuningWizardController::proceedToNextStep(const TuningWizardStepRef& next) {
    if (!next) return;
    // finishRun() lets the launcher release its reference to the engine, so this one holds it
    // until the call returns.
    auto keepAlive = shared_from_this();
    const std::string line = "Proceeding to the next Tuning Wizard step: " + next->id();
    VLOG_INFO(line + "..");
    if (!currentStep_) {
        VLOG_ERROR("Current step is not set!");
        return;
    }
    if (currentStep_->kind() == TuningWizardStep::Kind::visual) {
        auto leaving = currentStep_;  // an action may move the run on
        for (const auto& action : static_cast<const VisualStep&>(*leaving).postActions()) executeAction(action);
    }
    // Teardown has to come before the next step executes, as it would otherwise remove the
    // highlight, the timer and the observers that step sets up.
    tearDownStep();
    trackFlowEvent(next->id());
    // Step 999 ends the run and is not executed here, so reaching it adds nothing to either path.
    if (next->id() == "999")
        finishRun();
    else
        executeStep(next, true);
    VLOG_INFO(line + ".. Done");
}

void TuningWizardController::finishRun() {
    track(TuningWizardTracking::finished(rawTuningPath_, finalTuningPath_));
    bool tourFollows = tourRequested_;
    tourRequested_ = false;
    stop();
    // The launcher may close the window next, and with the closure still in place that would be
    // taken for the user closing it.
    wizardVC_->windowClosedClosure = nullptr;
    if (auto launcher = launcher_.lock()) launcher->runDidFinish(*this, tourFollows);
    VLOG_INFO("TUNING WIZARD COMPLETE PATH: " + bracketed(rawTuningPath_));
    VLOG_INFO("TUNING WIZARD FINAL PATH: " + bracketed(finalTuningPath_));
}

// Pops two ids, the current step and the one before it, and lets executeStep() push the target
// again. Steps that aren't visual are dropped on the way: with the path A, C, B and C conditional,
// the first pass removes B and C and puts B back, leaving A, B; the second finds A, executes it
// and leaves just A.
void TuningWizardController::getBackToPreviousStep() {
    auto keepAlive = shared_from_this();
    const auto savedFinal = finalTuningPath_;
    while (true) {
        VLOG_INFO("Getting back to a previous Tuning Wizard step..");
        if (finalTuningPath_.size() < 2) {
            VLOG_ERROR("Too few steps to get back!");
            return;
        }
        std::string current = finalTuningPath_.back();
        finalTuningPath_.pop_back();
        std::string previous = finalTuningPath_.back();
        finalTuningPath_.pop_back();
        auto step = TuningWizardContent::step(previous);
        if (!step) {
            // Nothing has moved: the paths stay as they were.
            VLOG_ERROR("Previous step has not been found!");
            finalTuningPath_ = savedFinal;
            return;
        }
        // Landing on a conditional or action step could send the run forward again at once, so the
        // search goes on. The current id is put back because the next pass pops two ids again.
        if (step->kind() != TuningWizardStep::Kind::visual) {
            finalTuningPath_.push_back(current);
            continue;
        }
        tearDownStep();
        track(TuningWizardTracking::previousStep());
        // Interactions are off, so a step the user returns to does not demand the awaited action
        // again. Its pre-actions do run again, and its id is added once more to the raw path.
        executeStep(step, false);
        VLOG_INFO("Getting back to a previous Tuning Wizard step.. Done");
        return;
    }
}

// Final for this engine: stopped_ is not cleared again, so another run needs a new one. The
// generation is raised here too, because a run can be stopped in the middle of a step without
// passing through tearDownStep().
void TuningWizardController::stop() {
    VLOG_INFO("Stopping Tuning Wizard flow..");
    stopped_ = true;
    ++stepGeneration_;
    if (environment_.player) environment_.player->stop();
    controlPanel_->highlight(realtimeTuningControls());
    controlPanel_->dismissHalo();
    wizardVC_->hideArrows();
    cancelStuckTimer();
    cancelCountdown();
    VLOG_INFO("Stopping Tuning Wizard flow.. Done");
}

void TuningWizardController::handleWindowDidResize() {
    // The tips may already be using the same tuning window through a new engine, so a stopped one
    // leaves its arrows alone.
    if (stopped_) return;
    VLOG_INFO("Window did resize. Updating TW controls positions.");
    controlPanel_->repositionWizardArrows();
}

void TuningWizardController::executeAction(const Action& action) {
    switch (action.kind()) {
        case Action::Kind::rememberBaseProfile:
            // The action's text is just the ending of the key: text X stores the name under
            // BASE_PROFILE_X. Remembering again with the same text replaces the earlier name.
            allArguments_["BASE_PROFILE_" + action.text()] = controlPanel_->currentProfileName();
            break;
        case Action::Kind::selectProfile:
            if (action.profile()) controlPanel_->select(*action.profile());
            break;
        case Action::Kind::selectProfileFromArgument:
            // Here the text is the whole key, such as BASE_PROFILE_X, and the stored name is
            // selected as a custom profile. If nothing was stored under it, the selection stays as
            // it is.
            if (auto it = allArguments_.find(action.text()); it != allArguments_.end())
                controlPanel_->select(Profile::custom(it->second));
            break;
        case Action::Kind::startTestAudio: playTestAudio(); break;
        case Action::Kind::stopTestAudio: stopTestAudio(); break;
        case Action::Kind::showTestAudioButton: wizardVC_->setTestAudioButtonShown(true); break;
        case Action::Kind::hideTestAudioButton: wizardVC_->setTestAudioButtonShown(false); break;
        case Action::Kind::openTuningTipsCarousel:
            // Once the flag is set this action neither asks for the tour nor tracks it, so passing
            // the step twice, for instance after going back, counts once.
            if (HintFlags::onboardingSlides.isSet()) break;
            HintFlags::onboardingSlides.set();
            track(TuningWizardTracking::tuningTips());
            // The tour follows this run as a run of its own, once this one has ended;
            // entering it inside the running step change would show it twice.
            tourRequested_ = true;
            break;
    }
}

void TuningWizardController::playTestAudio() {
    VLOG_INFO("Starting test audio playback..");
    auto& player = environment_.player;
    if (!player) {
        reportTestAudioFailure(TestAudioFailure::fileMissing);
        return;
    }
    if (player->isPlaying()) return;
    player->play();
    // A sound that did not start is not shown as playing, and nothing waiting for it
    // hears that it did.
    if (!player->isPlaying()) {
        const auto failure = player->failure();
        // A player that stays silent without giving a reason is reported as having no output
        // device.
        reportTestAudioFailure(failure == TestAudioFailure::none ? TestAudioFailure::noOutputDevice : failure);
        return;
    }
    wizardVC_->setTestAudioButtonTitle(localized("TuningTips.StopTestAudio"));
    wizardVC_->setPlaybackIndicatorActive(true);
    // Posted last, with the window already up to date, because a step waiting for the sound
    // answers by moving the run on.
    center().post(Notifications::testAudioToggled);
    VLOG_INFO("Starting test audio playback.. Done");
}

void TuningWizardController::reportTestAudioFailure(TestAudioFailure failure) {
    const char* key = "TuningTips.TestAudioNoOutput";
    const char* why = "there is no output device to play it on";
    switch (failure) {
        case TestAudioFailure::fileMissing:
            key = "TuningTips.TestAudioFileMissing";
            why = "the test sound file is missing or cannot be read";
            break;
        case TestAudioFailure::noSoundServer:
            key = "TuningTips.TestAudioNoSoundServer";
            why = "no sound server answers";
            break;
        case TestAudioFailure::none:
        case TestAudioFailure::noOutputDevice: break;
    }
    VLOG_ERROR(std::string("Starting test audio playback.. Failed: ") + why);
    wizardVC_->showTestAudioFailure(localized("TuningTips.TestAudioFailed"), localized(key));
}

void TuningWizardController::stopTestAudio() {
    VLOG_INFO("Stopping test audio playback..");
    auto& player = environment_.player;
    if (!player || !player->isPlaying()) return;
    player->pause();
    // Pausing is followed by a return to 0, so the next press starts the sound from its beginning.
    // No notification is posted here, so stopping the sound does not satisfy a step that waits for
    // it.
    player->setCurrentTime(0);
    wizardVC_->setTestAudioButtonTitle(localized("TuningTips.PlayTestAudio"));
    wizardVC_->setPlaybackIndicatorActive(false);
    VLOG_INFO("Stopping test audio playback.. Done");
}

void TuningWizardController::unlockOptions() { wizardVC_->enableOptionButtons(); }

void TuningWizardController::startCountdown(double seconds) {
    // A repeated selection starts the countdown over instead of running a second one.
    cancelCountdown();
    countdownShown_ = true;
    std::weak_ptr<TuningWizardController> weak = weak_from_this();
    const auto generation = stepGeneration_;
    wizardVC_->showCountdown(seconds, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->stepGeneration_ != generation || !self->countdownShown_) return;
        self->countdownShown_ = false;
        self->unlockOptions();
    });
}

void TuningWizardController::proceedAlongFirstOption() {
    if (!currentStep_ || currentStep_->options().empty()) return;
    proceedToNextStep(currentStep_->options().front().nextStep);
}

void TuningWizardController::setUpInteraction(const Interaction& interaction) {
    // Locks the options first; the cases below either unlock them at once or leave that to an
    // observer.
    wizardVC_->disableOptionButtons();

    if (auto control = interaction.control()) {
        std::weak_ptr<TuningWizardController> weak = weak_from_this();
        const Control marked = *control;
        cancelStuckTimer();
        userStuckTimer_ = foundation::RunLoop::main().scheduleTimer(kUserStuckInterval, true, [weak, marked](foundation::Timer&) {
            if (auto self = weak.lock()) self->controlPanel_->showHalo(marked);
        });
    }

    std::weak_ptr<TuningWizardController> weak = weak_from_this();
    // A satisfied wait: the nudging stops before the effect.
    auto satisfied = [](TuningWizardController& self) {
        self.cancelStuckTimer();
        self.controlPanel_->removeHalo();
    };

    using Kind = Interaction::Kind;
    switch (interaction.kind()) {
        case Kind::selectProfile: {
            // The profile may be in use before the step opens, and the options would then stay
            // locked until another selection was made. The delay is not applied in this case.
            if (controlPanel_->isSelected(interaction.profile())) {
                satisfied(*this);
                unlockOptions();
                return;
            }
            auto profile = interaction.profile();
            double delay = interaction.delay();
            notificationObservers_.push_back(center().addObserver(
                Notifications::profileSelected, [weak, profile, delay, satisfied](const foundation::Notification&) {
                    auto self = weak.lock();
                    // The panel is asked what is selected instead of reading the notification, so
                    // choosing a different profile leaves the wait open.
                    if (!self || !self->controlPanel_->isSelected(profile)) return;
                    satisfied(*self);
                    // A delay of 5 keeps the options locked for 5 more seconds while the countdown
                    // runs; a delay of 0 unlocks them at once.
                    if (delay > 0)
                        self->startCountdown(delay);
                    else
                        self->unlockOptions();
                }));
            return;
        }
        case Kind::moveSlider: {
            auto awaited = interaction.slider();
            notificationObservers_.push_back(center().addObserver(
                Notifications::sliderMoved, [weak, awaited, satisfied](const foundation::Notification& n) {
                    auto self = weak.lock();
                    if (!self) return;
                    const auto* name = n.info<std::string>(UserInfoKeys::sliderName);
                    if (!name) return;
                    auto moved = SliderType::fromRawValue(*name);
                    // A name that matches no slider type, or that belongs to another slider,
                    // leaves the wait open, so moving the wrong one does not unlock the step.
                    if (!moved || !(*moved == awaited)) return;
                    satisfied(*self);
                    self->unlockOptions();
                }));
            return;
        }
        case Kind::playTestAudio: {
            // Without a sound there is nothing to listen to: the step waits all the same,
            // and the button says why the sound does not play.
            if (!environment_.player) VLOG_WARNING("No test audio to wait for: the step waits for a sound that cannot play");
            if (environment_.player && environment_.player->isPlaying()) {
                unlockOptions();
                return;
            }
            notificationObservers_.push_back(center().addObserver(
                Notifications::testAudioToggled, [weak, satisfied](const foundation::Notification&) {
                    auto self = weak.lock();
                    if (!self || !self->currentStep_) return;
                    satisfied(*self);
                    // Unlocking has to come before moving on: the next step may lock the same
                    // buttons for its own wait, and a later unlock would undo that.
                    self->unlockOptions();
                    self->proceedAlongFirstOption();
                }));
            return;
        }
        case Kind::saveProfile: {
            notificationObservers_.push_back(center().addObserver(
                Notifications::profileSaved, [weak, satisfied](const foundation::Notification& n) {
                    auto self = weak.lock();
                    if (!self || !self->currentStep_) return;
                    const auto* name = n.info<std::string>(UserInfoKeys::profileName);
                    if (!name) return;
                    // Stored before the run moves on, as proceeding changes the current step and
                    // the next one may need the name. A profile saved while step 104 is current
                    // goes under SAVED_PROFILE_104.
                    self->allArguments_["SAVED_PROFILE_" + self->currentStep_->id()] = *name;
                    satisfied(*self);
                    self->unlockOptions();
                    self->proceedAlongFirstOption();
                }));
            return;
        }
        // These two waits differ in the notification that ends them, whose name the interaction
        // supplies; its contents are not looked at.
        case Kind::connectWiredHeadset:
        case Kind::moveVolumeSlider: {
            // Only the first delivery counts; the wait then ends.
            auto token = std::make_shared<bool>(false);
            notificationObservers_.push_back(center().addObserver(
                interaction.notificationName(), [weak, satisfied, token](const foundation::Notification&) {
                    auto self = weak.lock();
                    // The flag sits behind a shared pointer so that copies of the closure see the
                    // same value; a flag captured by value would be separate in each copy.
                    if (!self || *token) return;
                    *token = true;
                    satisfied(*self);
                    self->unlockOptions();
                }));
            return;
        }
    }
}

}  // namespace app
