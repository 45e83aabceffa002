#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/hint_flags.h"
#include "app/tracking/trackable_event.h"
#include "app/wizard/test_audio_player.h"
#include "app/wizard/tuning_wizard_content.h"
#include "app/wizard/tuning_wizard_controller.h"
#include "app/wizard/tuning_wizard_launcher.h"
#include "audio_hal/sim_audio_backend.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"
#include "support/isolated_defaults.h"

namespace wizard_test {

using namespace app;
using namespace app::TuningWizard;

// What stands behind the tuning window the wizard drives: the recording stand-in's own
// profile state, or the real tuning window on its model and the simulated devices. The
// test acts as the user through it.
class TuningSurface {
public:
    virtual ~TuningSurface() = default;
    // The clock every timer of the run is on.
    virtual foundation::VirtualClock& clock() = 0;
    // The simulated devices the audio side runs on (made on first use by the stand-in).
    virtual hal::SimAudioBackend& simulatedDevices() = 0;
    // Where the window posts what the user did; none: the default center.
    virtual foundation::NotificationCenter* center() { return nullptr; }

    virtual std::string currentProfileName() = 0;
    virtual bool isSelected(const Profile& profile) = 0;
    // The wizard's selection; nothing when the profile is already selected.
    virtual void select(const Profile& profile) = 0;
    // The profile selected now, as the wizard names it.
    virtual Profile selected() = 0;
    // Makes `profile` the selected one before a run starts.
    virtual void preselect(const Profile& profile) = 0;

    virtual void forwardHighlight(const std::vector<Control>&) {}
    virtual void forwardRepositionArrows() {}

    // The user picks a profile in the pop-up.
    virtual void apply(const Profile& profile) = 0;
    virtual void moveSlider(const std::string& name) = 0;
    virtual void moveVolume() = 0;
    // The user saves the tuned profile under a new name; it becomes the selected one.
    virtual void saveAs(const std::string& name) = 0;

    // Checks what the window shows for the last highlight, once its arrows and fades
    // have had time; nothing to check on the stand-in.
    virtual void expectShows(const std::vector<Control>&) {}

    static std::string nameOf(const Profile& p) {
        static const std::map<Profile::Kind, std::string> names = {
            {Profile::Kind::flat, "Flat"},
            {Profile::Kind::sample1, "1 - Light Speech Clarity"},
            {Profile::Kind::sample2, "2 - Speech Clarity"},
            {Profile::Kind::sample3, "3 - Enhanced Speech Clarity"},
            {Profile::Kind::sample4, "4 - Louder and Slight"},
            {Profile::Kind::sample5, "5 - Louder and Fuller"},
            {Profile::Kind::sample6, "6 - Strong Speech"},
            {Profile::Kind::sample7, "7 - Stronger Speech"}};
        if (p.kind() == Profile::Kind::custom) return p.name();
        return names.at(p.kind());
    }
    static constexpr const char* kFirstProfile = "My Old Profile";
};

// The test binary's surface: the stand-in in one, the real window in the other.
std::unique_ptr<TuningSurface> makeTuningSurface();

// The tuning window as the wizard sees it: records what it is asked and hands it on to
// the surface behind it.
class RecordingTuningWindow : public TuningWizardPresentable {
public:
    explicit RecordingTuningWindow(TuningSurface& surface) : surface_(surface) {}

    void highlight(const std::vector<Control>& controls) override {
        highlights.push_back(controls);
        surface_.forwardHighlight(controls);
    }
    void showHalo(Control control) override { halos.push_back(control); }
    void removeHalo() override { ++removedHalos; }
    void dismissHalo() override { ++dismissedHalos; }
    void repositionWizardArrows() override {
        ++repositions;
        surface_.forwardRepositionArrows();
    }

    std::string currentProfileName() override { return surface_.currentProfileName(); }
    bool isSelected(const Profile& profile) override { return surface_.isSelected(profile); }
    void select(const Profile& profile) override {
        selections.push_back(profile);
        surface_.select(profile);
    }

    void apply(const Profile& profile) { surface_.apply(profile); }
    void moveSlider(const std::string& name) { surface_.moveSlider(name); }
    void moveVolume() { surface_.moveVolume(); }
    void saveAs(const std::string& name) { surface_.saveAs(name); }
    Profile selected() { return surface_.selected(); }

    std::vector<std::vector<Control>> highlights;
    std::vector<Control> halos;
    std::vector<Profile> selections;
    int removedHalos = 0;
    int dismissedHalos = 0;
    int repositions = 0;

private:
    TuningSurface& surface_;
};

// Stands in for the wizard window: records what the engine shows and lets the test press
// its buttons. Its countdown runs on the main run loop, as the window's does.
class RecordingWizardWindow : public TuningWizardWindow {
public:
    void showStep(const VisualStep& step, const std::map<std::string, std::string>& args) override {
        shown.push_back(step.id());
        currentStep = &step;
        arguments = args;
        text = substitute(step.description());
        optionTitles.clear();
        for (const auto& o : step.options()) optionTitles.push_back(substitute(o.description));
        optionsEnabled = true;
    }
    void showArrows(const std::vector<Control>& controls) override { arrowRequests.push_back(controls); }
    void hideArrows() override { ++arrowsHidden; }
    void disableOptionButtons() override {
        if (!screenReaderRunning) optionsEnabled = false;
    }
    void enableOptionButtons() override {
        optionsEnabled = true;
        ++unlocks;
    }
    void showCountdown(double seconds, std::function<void()> completion) override {
        countdowns.push_back(seconds);
        if (countdownTimer) countdownTimer->invalidate();  // two at once would be a fault
        countdownRunning = true;
        countdownTimer = foundation::RunLoop::main().scheduleTimer(seconds, false, [this, completion](foundation::Timer&) {
            countdownRunning = false;
            completion();
        });
    }
    void cancelCountdown() override {
        ++cancelledCountdowns;
        countdownRunning = false;
        if (countdownTimer) countdownTimer->invalidate();
    }
    void setBackButtonShown(bool value) override { backShown = value; }
    void setTestAudioButtonShown(bool value) override { testAudioButtonShown = value; }
    void setTestAudioButtonTitle(const std::string& title) override { testAudioTitle = title; }
    void setPlaybackIndicatorActive(bool active) override { indicatorActive = active; }
    void showTestAudioFailure(const std::string& title, const std::string& message) override {
        failures.push_back(title + " | " + message);
    }

    std::string substitute(std::string s) const {
        for (const auto& [key, value] : arguments)
            for (auto pos = s.find(key); pos != std::string::npos; pos = s.find(key, pos + value.size()))
                s.replace(pos, key.size(), value);
        return s;
    }

    // The user presses option button i (0-based); a locked button does nothing.
    void press(std::size_t i) {
        ASSERT_TRUE(optionsEnabled) << "option of " << shown.back() << " is locked";
        ASSERT_LT(i, currentStep->options().size());
        if (nextStepClosure) nextStepClosure(currentStep->options()[i].nextStep);
    }
    void pressBack() {
        if (previousStepClosure) previousStepClosure();
    }
    void pressTestAudio() {
        if (toggleTestAudioClosure) toggleTestAudioClosure();
    }
    void close() {
        ++closes;
        if (windowClosedClosure) windowClosedClosure();
    }
    const std::string& showing() const { return shown.back(); }

    std::vector<std::string> shown;
    const VisualStep* currentStep = nullptr;
    std::map<std::string, std::string> arguments;
    std::string text;
    std::vector<std::string> optionTitles;
    bool optionsEnabled = true;
    bool screenReaderRunning = false;
    int unlocks = 0;
    std::vector<std::vector<Control>> arrowRequests;
    int arrowsHidden = 0;
    std::vector<double> countdowns;
    bool countdownRunning = false;
    int cancelledCountdowns = 0;
    foundation::TimerRef countdownTimer;
    bool backShown = false;
    bool testAudioButtonShown = false;
    std::string testAudioTitle;
    bool indicatorActive = false;
    std::vector<std::string> failures;
    int closes = 0;
};

class RecordingPlayer : public TestAudioPlayer {
public:
    void prepareToPlay() override { ++prepares; }
    bool isPlaying() const override { return playing; }
    // As the real players: a sound that cannot start stays silent and says why.
    void play() override {
        ++plays;
        playing = refusal == TestAudioFailure::none;
    }
    TestAudioFailure failure() const override { return playing ? TestAudioFailure::none : refusal; }
    void pause() override {
        playing = false;
        ++pauses;
    }
    void stop() override {
        playing = false;
        ++stops;
    }
    double currentTime() const override { return time; }
    void setCurrentTime(double seconds) override { time = seconds; }

    bool playing = false;
    TestAudioFailure refusal = TestAudioFailure::none;  // why play() does not start
    double time = 0;
    int prepares = 0, plays = 0, pauses = 0, stops = 0;
};

struct TrackedEvent {
    std::string name;
    std::optional<app::EventParameters> parameters;
};


// The wizard on the virtual clock with both recording windows, run by the launcher as
// the window coordinator will run it.
class WizardFixture : public ::testing::Test {
protected:
    void SetUp() override { HintFlags::onboardingSlides.clear(); }
    void TearDown() override {
        if (launcher->tuningWizard()) launcher->stopTuningWizard();
        HintFlags::onboardingSlides.clear();
    }

    TuningWizardEnvironment environment() {
        TuningWizardEnvironment e;
        e.player = player;
        e.center = surface->center();
        e.track = [this](const TrackableEvent& event) { events.push_back({event.name(), event.parameters()}); };
        e.selectedListeningDevice = [this] { return device; };
        return e;
    }

    // The center the window and the engine share.
    foundation::NotificationCenter& notifications() {
        auto* c = surface->center();
        return c ? *c : foundation::NotificationCenter::defaultCenter();
    }

    std::shared_ptr<TuningWizardController> engine() const { return launcher->tuningWizard(); }
    void startWizard() { ASSERT_TRUE(launcher->showTuningWizard(window, tuning)); }
    void startTips() { launcher->showOnboarding(window, tuning); }

    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& e : events) names.push_back(e.name);
        return names;
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& e : events) n += e.name == name;
        return n;
    }

    // Does what the shown step waits for, as the user would, then presses option i
    // (unless the action itself moved the run on).
    void answer(std::size_t option = 0) {
        const auto* step = window->currentStep;
        ASSERT_NE(step, nullptr);
        const auto& interaction = step->interaction();
        if (interaction && !window->optionsEnabled) {
            switch (interaction->kind()) {
                case Interaction::Kind::selectProfile:
                    tuning->apply(interaction->profile());
                    if (interaction->delay() > 0) clock.advance(interaction->delay());
                    break;
                case Interaction::Kind::moveSlider: tuning->moveSlider(interaction->slider().rawValue()); break;
                case Interaction::Kind::playTestAudio: window->pressTestAudio(); return;
                case Interaction::Kind::saveProfile: tuning->saveAs("Mine " + step->id()); return;
                case Interaction::Kind::moveVolumeSlider: tuning->moveVolume(); break;
                case Interaction::Kind::connectWiredHeadset:
                    notifications().post(Notifications::connectWiredHeadset);
                    break;
            }
        }
        window->press(option);
    }

    // Answers every shown step, with option 0 unless `choices` names another, until no
    // run is held any more.
    void walk(const std::map<std::string, std::size_t>& choices = {}) {
        for (int guard = 0; guard < 200 && engine(); ++guard) {
            if (lookAtEveryStep) lookAtTheTuningWindow();
            auto it = choices.find(window->showing());
            answer(it == choices.end() ? 0 : it->second);
            if (::testing::Test::HasFatalFailure()) return;
        }
        ASSERT_FALSE(engine()) << "the run did not end";
    }

    // Gives the step's arrows and fades their time, then checks what the tuning window shows.
    void lookAtTheTuningWindow() {
        if (tuning->highlights.empty()) return;
        const auto& shown = tuning->highlights.back();
        clock.advance(0.15 * static_cast<double>(shown.size() + 1) + 0.35);
        SCOPED_TRACE("step " + window->showing());
        surface->expectShows(shown);
    }

    // Answers steps as walk() does until `id` is shown.
    void walkUntil(const std::string& id, const std::map<std::string, std::size_t>& choices = {}) {
        for (int guard = 0; guard < 200 && engine() && window->showing() != id; ++guard) {
            auto it = choices.find(window->showing());
            answer(it == choices.end() ? 0 : it->second);
            if (::testing::Test::HasFatalFailure()) return;
        }
        ASSERT_EQ(window->showing(), id);
    }

    // First in, last out: the window, its model and the clock outlive the run.
    std::unique_ptr<TuningSurface> surface = makeTuningSurface();
    foundation::VirtualClock& clock = surface->clock();
    std::shared_ptr<RecordingTuningWindow> tuning = std::make_shared<RecordingTuningWindow>(*surface);
    std::shared_ptr<RecordingWizardWindow> window = std::make_shared<RecordingWizardWindow>();
    std::shared_ptr<RecordingPlayer> player = std::make_shared<RecordingPlayer>();
    std::vector<TrackedEvent> events;
    std::optional<CoreAudioDevice> device;
    int windowCloses = 0;
    int processingChecks = 0;
    bool lookAtEveryStep = false;
    std::shared_ptr<TuningWizardLauncher> launcher = TuningWizardLauncher::create(
        {.closeWizardWindow = [this] { ++windowCloses; },
         .turnProcessingOnIfNeeded = [this] { ++processingChecks; },
         .environment = [this] { return environment(); }});
};

}  // namespace wizard_test
