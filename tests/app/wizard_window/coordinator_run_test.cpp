// The coordinator's wizard runs on the real engine and the real wizard window, with a
// tuning screen that records what the wizard asks of it.
#include <gtest/gtest.h>

#include "support/services_fixture.h"
#include "coordinator_test_support.h"
#include "support/recording_tracking.h"
#include "app/shell/transitions_mediator.h"
#include "app/wizard/tuning_wizard_presentable.h"
#include "app/wizard_window/tuning_wizard_run.h"
#include "app/wizard_window/tuning_wizard_view_controller.h"
#include "ui/storyboard.h"
#include "ui/testing/driver.h"

namespace {

using namespace app;

// Plays three parts in one object: the view controller shown in the tuning window, the content the
// coordinator expects there, and the surface the wizard drives. It records highlights and arrow
// moves, which the tests read, and answers the rest with fixed values.
class RecordingTuningScreen : public ui::ViewController, public RealtimeTuningContent, public TuningWizardPresentable {
public:
    // Builds a bare view in code, so the screen needs no real tuning layout.
    void loadView() override { setView(std::make_shared<ui::View>(ui::Rect{0, 0, 970, 250})); }
    std::shared_ptr<DspParametersCacheObserver> dspParametersCacheObserver() const override { return nullptr; }
    void fetchProfiles() override {}
    bool containsAllSampleProfiles() const override { return true; }
    void highlight(const std::vector<TuningWizard::Control>& controls) override { highlights.push_back(controls); }
    void showHalo(TuningWizard::Control) override {}
    void removeHalo() override {}
    void dismissHalo() override {}
    void repositionWizardArrows() override { ++repositions; }
    int repositions = 0;
    std::string currentProfileName() override { return "Mine"; }
    // Reports no profile as selected, and select() does not change that.
    bool isSelected(const TuningWizard::Profile&) override { return false; }
    void select(const TuningWizard::Profile&) override {}
    // Keeps one entry per call, so the last entry is what the tuning window was most recently told
    // to show.
    std::vector<std::vector<TuningWizard::Control>> highlights;
};

class CoordinatorRunTest : public shell_test::ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // Begins with the default factories and replaces just two of them, so the remaining
        // services are built as usual.
        auto f = Services::defaultFactories();
        f.reachability = [] { return std::make_shared<shell_test::FixedReachability>(); };
        // Returns the fixture's hub whatever reachability is passed in, so tracked events end up
        // in backEnd, where the tests count them.
        f.tracking = [this](const std::shared_ptr<ReachabilityService>&) { return hub; };
        services = std::make_unique<Services>(f);
        // The hub is also made the shared one, so code that takes the shared tracking service
        // reports to the same place.
        TrackingService::setShared(hub);
        mediator = wizard_window_test::makeCoordinator(
            [this] {
                auto screen = std::make_shared<RecordingTuningScreen>();
                // The fixture keeps only a weak reference. It does not prolong the screen's life,
                // so expired() tells whether a screen has been built and is still held elsewhere.
                tuning = screen;
                return screen;
            },
            [this]() -> Services& { return *services; }, [] { return TuningWizardEnvironment{}; });
    }
    void TearDown() override {
        // A run still going is ended while the coordinator exists, and only then is the
        // coordinator dropped.
        if (mediator->tuningWizard()) mediator->endTuningWizard();
        mediator.reset();
        // The shared service and the named storyboard are reached globally, not through the
        // fixture, so both are cleared to keep them out of the next test.
        TrackingService::setShared(nullptr);
        ui::Storyboard::named(kMainStoryboard).removeAll();
        ServicesTest::TearDown();
    }
    TuningWizardViewController* wizardScreen() {
        auto& main = *mediator->mainWindowController();
        if (!main.isWindowLoaded()) return nullptr;
        // Gives null when the main window holds another screen, as well as when it is not loaded
        // yet, so callers use it only while a run is showing.
        return dynamic_cast<TuningWizardViewController*>(main.window()->contentViewController());
    }
    std::string shownStep() {
        auto* screen = wizardScreen();
        // The fallback "none" turns an absent screen or step into a readable mismatch instead of a
        // null dereference.
        return screen && screen->currentStep() ? screen->currentStep()->id() : std::string("none");
    }

    ui::testing::Driver driver;
    std::shared_ptr<RecordingBackEnd> backEnd = std::make_shared<RecordingBackEnd>();
    // Must stay declared after backEnd: members are initialised in order, and the hub is created
    // from it.
    std::shared_ptr<TrackingService> hub = TrackingService::create({backEnd}, nullptr);
    std::shared_ptr<TransitionsMediator> mediator;
    std::weak_ptr<RecordingTuningScreen> tuning;
};

}  // namespace

TEST_F(CoordinatorRunTest, TheMenusWizardRunsOnTheRealEngineUntilTheUserClosesIt) {
    mediator->showRealtimeTuningWindow();
    mediator->showTuningWizard();
    clock.advance(0.5);
    ASSERT_TRUE(mediator->tuningWizard());
    EXPECT_EQ(shownStep(), "001");
    EXPECT_TRUE(mediator->mainWindowController()->window()->isVisible());
    EXPECT_FALSE(tuning.expired());

    // A second start while it runs changes nothing.
    auto run = mediator->tuningWizard();
    mediator->showTuningWizard();
    // Compares the pointers, so a restarted run would fail even if it showed the same step.
    EXPECT_EQ(mediator->tuningWizard(), run);
    // Lets go of the test's own reference, so that it does not keep the run alive past the close
    // below.
    run.reset();

    // The first option moves the real engine on.
    wizardScreen()->firstAction();
    clock.advance(0.5);
    // Only asks that step 001 was left, so the check does not depend on which step follows it.
    EXPECT_NE(shownStep(), "001");

    // The user closes the window: one manual close, the run is gone, and a new one can start.
    mediator->mainWindowController()->window()->performClose();
    clock.advance(0.5);
    EXPECT_EQ(backEnd->count("TWFlowClosedManually"), 1);
    EXPECT_FALSE(mediator->tuningWizard());
    EXPECT_FALSE(mediator->mainWindowController()->window()->isVisible());
    mediator->showTuningWizard();
    clock.advance(0.5);
    EXPECT_TRUE(mediator->tuningWizard());
    EXPECT_EQ(shownStep(), "001");
}

TEST_F(CoordinatorRunTest, TipsFromTheMenuThenLogOut) {
    mediator->showRealtimeTuningWindow();
    mediator->showTuningWizard();
    clock.advance(0.5);
    // Tips while the wizard runs: the same run moves to the tour.
    auto run = mediator->tuningWizard();
    mediator->showOnboarding();
    clock.advance(0.5);
    // Same object but a different step: the tips take over the run in progress and do not start a
    // second one.
    EXPECT_EQ(mediator->tuningWizard(), run);
    EXPECT_EQ(shownStep(), "800");
    run.reset();
    // Log-out ends the run and closes the window without a manual close.
    mediator->endTuningWizard();
    clock.advance(0.5);
    EXPECT_FALSE(mediator->tuningWizard());
    EXPECT_FALSE(mediator->mainWindowController()->window()->isVisible());
    // The manual-close event is what tells the two endings apart: closing the window as the user
    // counts 1, ending the run from the coordinator counts 0.
    EXPECT_EQ(backEnd->count("TWFlowClosedManually"), 0);
}

TEST_F(CoordinatorRunTest, ResizingTheTuningWindowMovesTheArrowsWhileARunIsOn) {
    mediator->showRealtimeTuningWindow();
    mediator->showTuningWizard();
    clock.advance(0.5);
    ASSERT_FALSE(tuning.expired());
    auto& window = *mediator->realtimeTuningWindowController()->window();
    const ui::Rect f = window.frame();
    window.setFrame({f.origin, {f.width() + 100, f.height()}}, false, false);
    // Exactly one, so starting the run must not have moved the arrows by itself; the wider frame
    // accounts for the single call.
    EXPECT_EQ(tuning.lock()->repositions, 1);
    mediator->endTuningWizard();
    // Going back to the old frame is again a change of size, by 100 the other way, but with the
    // run over the count has to stay at 1.
    window.setFrame(f, false, false);
    EXPECT_EQ(tuning.lock()->repositions, 1);
}

// Preferences or the meters opened into the main window while a run is on take the
// wizard's place: the run ends as a manual close, and the new screen stays up.
TEST_F(CoordinatorRunTest, AnotherScreenInTheMainWindowEndsTheRunAsAManualClose) {
    for (const char* identifier : {"PreferencesViewController", "MeterViewController", "CycleViewController"}) {
        SCOPED_TRACE(identifier);
        // The three rounds share one back end and its counts add up, so each round compares with
        // the count it started from.
        const int closedBefore = backEnd->count("TWFlowClosedManually");
        mediator->showRealtimeTuningWindow();
        mediator->showTuningWizard();
        clock.advance(0.5);
        ASSERT_TRUE(mediator->tuningWizard());
        wizardScreen()->firstAction();
        clock.advance(0.5);

        mediator->showMainWindow(identifier);
        clock.advance(0.5);
        EXPECT_EQ(backEnd->count("TWFlowClosedManually"), closedBefore + 1);
        // Can be checked against plain zero in each round, since none of these runs reaches its
        // end.
        EXPECT_EQ(backEnd->count("TWFlowFinished"), 0) << "the run did not reach its end";
        EXPECT_FALSE(mediator->tuningWizard());
        auto* main = mediator->mainWindowController()->window();
        EXPECT_TRUE(main->isVisible());
        EXPECT_EQ(mediator->mainWindowController()->contentViewController()->identifier, identifier);
        // The last highlight has to be the full list of 13 tuning controls, so no step's narrower
        // selection is left behind.
        EXPECT_EQ(tuning.lock()->highlights.back(), TuningWizard::realtimeTuningControls()) << "the tuning window is restored";
    }
    // Nothing of the ended runs is left over: a new one starts at its beginning.
    mediator->showTuningWizard();
    clock.advance(0.5);
    EXPECT_EQ(shownStep(), "001");
}
