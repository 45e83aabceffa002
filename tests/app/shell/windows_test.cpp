// The window and dialog coordinator and the preferences screen, on the model with the
// virtual clock: dialogs are answered by the test driver.
#include "app/shell/transitions_mediator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/account/user_service.h"
#include "app/common/hint_flags.h"
#include "app/desktop/open_at_login_controller.h"
#include "app/profiles/dsp_parameters_converter.h"
#include "app/shell/local_profiles_file.h"
#include "app/shell/preferences_view_controller.h"
#include "app/common/user_settings.h"
#include "configuration/config.h"
#include "configuration/server_option.h"
#include "foundation/logging.h"
#include "support/log_capture.h"
#include "support/services_fixture.h"
#include "ui/testing/driver.h"
#include "support/stub_user_service.h"

namespace {

using ::testing::ElementsAre;

using shell_test::ParameterBackEnd;

// A signed-in or signed-out account; password resets wait for the test.
class FakeUser : public test_support::StubUserService {
public:
    bool isAuthorized() const override { return authorized; }
    std::optional<std::string> authorizedUserName() const override { return name; }
    std::optional<std::string> authorizedUserEmail() const override { return email; }
    // Keeps the completion, so the test decides when the reset ends and whether it succeeds, by
    // calling pendingReset itself. A second request replaces the stored completion.
    void resetPassword(const std::string& address, Completion completion) override {
        resetFor = address;
        pendingReset = std::move(completion);
    }
    void logout() override {}
    bool authorized = false;
    std::optional<std::string> name, email, resetFor;
    Completion pendingReset;
};

// The tuning screen as the coordinator sees it, with as many sample profiles as set.
class FakeTuningScreen : public ui::ViewController, public app::RealtimeTuningContent {
public:
    void loadView() override { setView(std::make_shared<ui::View>(ui::Rect{0, 0, 970, 250})); }
    std::shared_ptr<app::DspParametersCacheObserver> dspParametersCacheObserver() const override { return nullptr; }
    void fetchProfiles() override { ++fetches; }
    // Seven is the smallest number that counts as complete, so the default lets the wizard start
    // and a test sets 6 to hold it back.
    bool containsAllSampleProfiles() const override { return sampleProfiles >= 7; }
    int sampleProfiles = 7;
    int fetches = 0;
};

class FakeWizard : public app::TuningWizardRun {
public:
    // The log belongs to the fixture and is held by reference, so it has to outlive the wizard.
    // Sharing one log with the coordinator's other hooks shows their order relative to the
    // wizard's steps.
    explicit FakeWizard(std::vector<std::string>& log) : log_(log) {}
    void start(const std::string& step) override { log_.push_back("start " + step); }
    void proceedToNextStep(const std::string& step) override { log_.push_back("proceed " + step); }
    void stop() override { log_.push_back("stop"); }

private:
    std::vector<std::string>& log_;
};

using test_support::LogCapture;

// Runs a coordinator over a fake account, a recording back end and a fake tuning screen. Outward
// effects such as opening a page, sending feedback or quitting become lines in calls. The members
// are public, and clock is made public again, because the free-standing lambdas in some case
// tables work on the fixture from outside.
class WindowsTest : public shell_test::ServicesTest {
public:
    using ServicesTest::clock;
    // A coordinator of its own over the test's services, recording each alert's title
    // and message instead of showing it.
    std::shared_ptr<app::TransitionsMediator> alertRecordingMediator(
        std::vector<std::pair<std::string, std::string>>& shown) {
        // The alert hook refers to the caller's vector, so declare that vector before the returned
        // coordinator. The hook does not run the alert's completion.
        app::TransitionsMediator::Dependencies d;
        d.services = [this]() -> app::Services& { return *services; };
        d.activate = [] {};
        d.showAlert = [&shown](const std::string& t, const std::string& m, const std::string&, std::function<void()>) {
            shown.emplace_back(t, m);
        };
        return app::TransitionsMediator::create(d);
    }
    void SetUp() override {
        ServicesTest::SetUp();
        makeServicesWith(user, backEnd);
        auto& storyboard = ui::Storyboard::named(app::kMainStoryboard);
        storyboard.removeAll();
        // The fake goes in before registerMainStoryboard, which leaves it in place. Without it the
        // tuning screen would be a placeholder, and neither the wizard nor the tour could start.
        storyboard.registerController("RealtimeTuningViewController", [this] {
            auto screen = std::make_shared<FakeTuningScreen>();
            // Held weakly here, so the fixture does not keep the screen alive after its window
            // lets go of it.
            tuningScreen = screen;
            // The count is copied when the screen is created. Changing the fixture's
            // sampleProfiles afterwards has no effect on a window that is already loaded.
            screen->sampleProfiles = sampleProfiles;
            return screen;
        });
        app::registerMainStoryboard();
        // The flag is process-wide and records that the volume recommendation was given. It is
        // cleared so that the first high trigger level in a test counts as the first.
        app::HintFlags::recommendedVolumeWarningValue.clear();

        app::TransitionsMediator::Dependencies d;
        d.services = [this]() -> app::Services& { return *services; };
        d.makeTuningWizard = [this](std::shared_ptr<ui::ViewController>, std::shared_ptr<ui::ViewController>) {
            ++wizardsMade;
            return std::make_shared<FakeWizard>(calls);
        };
        d.isLoopbackDriverDefaultOutput = [this] {
            // The question is logged together with its answer, so a test can see that the
            // coordinator asked and at what point.
            calls.push_back("driver is default: " + std::string(driverIsDefault ? "yes" : "no"));
            return driverIsDefault;
        };
        // The line holds the number of events reported so far, which shows where quitting falls in
        // the order of reports.
        d.terminate = [this] { calls.push_back("terminate after " + std::to_string(events().size()) + " events"); };
        d.activate = [] {};
        d.openURL = [this](const std::string& url) { calls.push_back("open " + url); };
        d.sendFeedback = [this] { calls.push_back("feedback"); };
        d.desktopFolder = [] { return std::filesystem::temp_directory_path(); };
        mediator = app::TransitionsMediator::create(d);
    }
    // The coordinator goes first, because its closures dereference services and write to members
    // of the fixture.
    void TearDown() override {
        mediator.reset();
        ui::Storyboard::named(app::kMainStoryboard).removeAll();
        app::HintFlags::recommendedVolumeWarningValue.clear();
        ServicesTest::TearDown();
    }
    // Returns a copy made under the lock, so callers can compare it while the back end goes on
    // recording.
    std::vector<std::string> events() {
        std::lock_guard lock(backEnd->mutex);
        return backEnd->events;
    }
    // Loads the tuning window if needed and shows it. Tests also call it just to create the window
    // that sheets attach to.
    ui::Window& tuningWindow() {
        mediator->showRealtimeTuningWindow();
        return *mediator->realtimeTuningWindowController()->window();
    }

    ui::testing::Driver driver;
    std::shared_ptr<FakeUser> user = std::make_shared<FakeUser>();
    std::shared_ptr<ParameterBackEnd> backEnd = std::make_shared<ParameterBackEnd>();
    std::shared_ptr<app::TransitionsMediator> mediator;
    std::weak_ptr<FakeTuningScreen> tuningScreen;
    int sampleProfiles = 7;
    bool driverIsDefault = true;
    int wizardsMade = 0;
    std::vector<std::string> calls;
};

// ------------------------------------------------------------------ the wizard

TEST_F(WindowsTest, TheWizardStartsOnlyWithAllSevenSampleProfilesAndOnlyOnce) {
    struct Case {
        int samples;
        bool starts;
    };
    // Both sides of the limit are tried: with 6 profiles the coordinator shows an alert, with 7
    // the wizard starts at step 001.
    for (auto c : {Case{6, false}, Case{7, true}}) {
        SCOPED_TRACE(c.samples);
        // Each case gets a new coordinator and screen by running teardown and setup by hand. This
        // stays balanced, since the framework's own setup came before the loop and its teardown
        // follows it. The driver is not replaced and keeps its list of alerts.
        TearDown();
        sampleProfiles = c.samples;
        calls.clear();
        SetUp();
        tuningWindow();
        mediator->showTuningWizard();
        clock.runPending();
        if (c.starts) {
            EXPECT_THAT(calls, ElementsAre("start 001"));
            EXPECT_TRUE(mediator->tuningWizard());
            EXPECT_STREQ(mediator->mainWindowController()->contentViewController()->className(),
                         "PlaceholderViewController");
            // A second call while the run goes on changes nothing.
            mediator->showTuningWizard();
            // wizardsMade is not reset between the cases, so a count of 1 also shows that the run
            // with 6 profiles made no wizard.
            EXPECT_EQ(wizardsMade, 1);
            EXPECT_THAT(calls, ElementsAre("start 001"));
        } else {
            EXPECT_FALSE(mediator->tuningWizard());
            // The error is reported before the alert, and both arrive although the driver answers
            // the alert without waiting.
            EXPECT_THAT(events(), ElementsAre("TWFlowError error=Missing Presets", "TuningWizardMissingPresetsAlertShown"));
            EXPECT_THAT(driver.alertsShown(), ElementsAre("Sample profiles missing!"));
            // The headless driver answers the first button: Contact Support.
            EXPECT_THAT(calls, ElementsAre("feedback"));
        }
    }
}

// A first session signed in by e-mail never opens the tuning window: the menus' wizard
// and tips load it themselves and start.
TEST_F(WindowsTest, TheWizardAndTheTourLoadTheTuningWindowTheyNeed) {
    struct Case {
        const char* command;
        // A pointer to the member function lets one loop body test both menu commands.
        void (app::TransitionsMediator::*start)();
        const char* started;
    };
    for (auto c : {Case{"wizard", &app::TransitionsMediator::showTuningWizard, "start 001"},
                   Case{"tips", &app::TransitionsMediator::showOnboarding, "start 800"}}) {
        SCOPED_TRACE(c.command);
        TearDown();
        calls.clear();
        wizardsMade = 0;
        SetUp();
        // The point of the test is a start with no tuning window loaded, so this is asserted
        // before the command runs.
        ASSERT_FALSE(mediator->realtimeTuningWindowController()->isWindowLoaded());
        ((*mediator).*c.start)();
        clock.runPending();
        EXPECT_EQ(wizardsMade, 1);
        ASSERT_FALSE(calls.empty());
        // Only the last line is compared, because the tour first logs its question about the
        // default output and the wizard does not.
        EXPECT_EQ(calls.back(), c.started);
        EXPECT_TRUE(mediator->tuningWizard());
        EXPECT_TRUE(mediator->isRealtimeTuningWindowVisible()) << "the run points at the tuning window";
        EXPECT_STREQ(mediator->mainWindowController()->contentViewController()->className(),
                     "PlaceholderViewController");
    }
}

TEST_F(WindowsTest, WithoutTheTuningScreenNeitherTheWizardNorTheTourStarts) {
    ui::Storyboard::named(app::kMainStoryboard).removeAll();
    app::registerMainStoryboard();  // the tuning screen is a placeholder now
    // A new coordinator has no windows loaded yet, so it takes its screens from the storyboard as
    // just changed.
    app::TransitionsMediator::Dependencies d;
    d.services = [this]() -> app::Services& { return *services; };
    d.makeTuningWizard = [this](auto, auto) {
        ++wizardsMade;
        return std::make_shared<FakeWizard>(calls);
    };
    d.isLoopbackDriverDefaultOutput = [] { return true; };
    d.activate = [] {};
    auto fresh = app::TransitionsMediator::create(d);
    fresh->showRealtimeTuningWindow();
    LogCapture log;
    fresh->showTuningWizard();
    fresh->showOnboarding();
    clock.runPending();
    // The wizard factory is supplied and would count a run, so zero shows that both commands
    // stopped before making one. The reason is only logged: a missing screen must not be reported
    // to the user as missing sample profiles.
    EXPECT_EQ(wizardsMade, 0);
    EXPECT_TRUE(log.contains("Tuning wizard cannot start: the tuning window has no tuning screen"));
    EXPECT_TRUE(log.contains("Tuning tips cannot start: the tuning window has no tuning screen"));
    EXPECT_TRUE(driver.alertsShown().empty());
    EXPECT_FALSE(fresh->fetchProfilesInTuningWindow());
}

TEST_F(WindowsTest, TheTourTurnsProcessingOnFirstAndMovesARunningWizardToTheTips) {
    tuningWindow();
    driverIsDefault = true;
    mediator->showOnboarding();
    // The driver question comes before the first step. In the second call the answer is no, and
    // the tour still goes ahead.
    EXPECT_THAT(calls, ElementsAre("driver is default: yes", "start 800"));
    calls.clear();
    driverIsDefault = false;
    mediator->showOnboarding();
    // The running wizard shows the tour; no new run.
    EXPECT_THAT(calls, ElementsAre("driver is default: no", "proceed 800"));
    EXPECT_EQ(wizardsMade, 1);

    calls.clear();
    // Ending the run stops the wizard, drops it and hides the main window, so a later start makes
    // a new one.
    mediator->endTuningWizard();
    EXPECT_THAT(calls, ElementsAre("stop"));
    EXPECT_FALSE(mediator->tuningWizard());
    EXPECT_FALSE(mediator->mainWindowController()->window()->isVisible());
}

TEST_F(WindowsTest, TheTuningWindowIsPlacedAgainstTheMainWindow) {
    struct Case {
        const char* name;
        ui::Rect tuning;
        std::optional<double> expectedMinY;  // none: stays
    };
    // The wizard screen's size: y 300 to 700, centre 500.
    const ui::Rect main{400, 300, 640, 400};
    // With the main window from 300 to 700, a tuning window at 600 has its centre at 725, above
    // 500, so it moves on top to 700. At 200 its centre is 325, so it goes below, to 300 - 250 =
    // 50. Equal centres also go below. At 750 the two do not overlap and nothing moves.
    const Case cases[] = {
        {"centre higher: on top", {300, 600, 970, 250}, 700},
        {"centre lower: below", {300, 200, 970, 250}, 50},
        {"same centre: below", {300, 375, 970, 250}, 50},
        {"apart: stays", {300, 750, 970, 250}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A start during a run changes nothing, so the previous case's run is ended first;
        // otherwise the windows would not be placed again.
        mediator->endTuningWizard();
        auto& tuning = tuningWindow();
        // Both frames are set after the window is shown and just before the wizard starts, so they
        // are the input to the placement. The result is read without running the clock, as
        // placement happens within the call.
        tuning.setFrame(c.tuning, false);
        mediator->mainWindowController()->window()->setFrame(main, false);
        mediator->showTuningWizard();
        const ui::Rect after = tuning.frame();
        EXPECT_EQ(after.minX(), c.tuning.minX());
        EXPECT_EQ(after.minY(), c.expectedMinY.value_or(c.tuning.minY()));
        EXPECT_EQ(mediator->mainWindowController()->window()->frame(), main);
    }
}

TEST_F(WindowsTest, OnAShortScreenTheTuningWindowStaysOnIt) {
    struct Case {
        const char* name;
        ui::Rect main, tuning;
        double tuningMinY, mainMinY;
    };
    // A 1280 x 800 display: neither window may leave it.
    const Case cases[] = {
        {"no room on top: below", {320, 420, 640, 300}, {300, 600, 970, 250}, 170, 420},
        {"no room either side: the main window gives way", {320, 200, 640, 400}, {300, 500, 970, 250}, 550, 150},
        {"no room below either side", {320, 200, 640, 400}, {300, 250, 970, 250}, 0, 250},
    };
    // The screen is a shared object, so it is copied, narrowed for the cases and put back at the
    // end.
    const ui::Screen saved = ui::Screen::main();
    ui::Screen::main().visibleFrame = {0, 0, 1280, 800};
    // In the first case the top position would span 720 to 970, past 800, so the window goes to
    // 420 - 250 = 170. In the second, above ends at 850 and below starts at -50: the tuning window
    // is held at 800 - 250 = 550 and the main window drops to 550 - 400 = 150. In the third the
    // tuning window sits at 0 and the main window rises to 250.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mediator->endTuningWizard();
        auto& tuning = tuningWindow();
        tuning.setFrame(c.tuning, false);
        mediator->mainWindowController()->window()->setFrame(c.main, false);
        mediator->showTuningWizard();
        EXPECT_EQ(tuning.frame().minY(), c.tuningMinY);
        EXPECT_EQ(mediator->mainWindowController()->window()->frame().minY(), c.mainMinY);
        // Edges that touch do not count as an overlap: in the first case the tuning window ends at
        // 420, exactly where the main window begins.
        EXPECT_FALSE(tuning.frame().intersects(mediator->mainWindowController()->window()->frame()));
    }
    ui::Screen::main() = saved;
}

TEST_F(WindowsTest, TheTuningWindowKeepsItsHeightAndItsWidthLimits) {
    auto& window = tuningWindow();
    // The minimum and maximum heights are both 250, which fixes the height, while the width may
    // vary from 970 to 1920.
    EXPECT_EQ(window.minSize(), (ui::Size{970, 250}));
    EXPECT_EQ(window.maxSize(), (ui::Size{1920, 250}));
    // Width and height are limited independently: 500 x 600 becomes 970 x 250, 1200 x 100 keeps
    // its width, and 4000 is cut to 1920.
    for (auto [asked, expected] : {std::pair{ui::Size{500, 600}, ui::Size{970, 250}},
                                   std::pair{ui::Size{1200, 100}, ui::Size{1200, 250}},
                                   std::pair{ui::Size{4000, 250}, ui::Size{1920, 250}}}) {
        window.resizeByUser(asked);
        EXPECT_EQ(window.frame().size, expected);
    }
    EXPECT_EQ(window.titleVisibility, ui::TitleVisibility::Hidden);
    EXPECT_TRUE(window.styleMask() & ui::WindowStyleFullSizeContentView);
    EXPECT_FALSE(window.opaque);
}

// ------------------------------------------------------------------ the switch prompt

TEST_F(WindowsTest, TheSwitchPromptAnswersByButtonTimeOutOrHide) {
    struct Case {
        const char* name;
        // The action gets the fixture and the window as arguments, so the lambdas need no
        // captures.
        std::function<void(WindowsTest&, ui::Window&)> act;
        bool expected;
        const char* line;
    };
    // The prompt can end in four ways, and only the first button means yes. A time-out and a hide
    // leave the same log line as each other, distinct from a refusal by button.
    const Case cases[] = {
        {"yes", [](WindowsTest& t, ui::Window& w) { t.driver.answerSheet(w, ui::AlertFirstButtonReturn); }, true,
         "Showing switch prompt.. Switched to Desk Speakers"},
        {"no", [](WindowsTest& t, ui::Window& w) { t.driver.answerSheet(w, ui::AlertSecondButtonReturn); }, false,
         "Showing switch prompt.. Switch prompt refused by user"},
        {"time-out", [](WindowsTest& t, ui::Window&) { t.clock.advance(10.0); }, false,
         "Showing switch prompt.. Switch prompt cancelled"},
        {"hide", [](WindowsTest& t, ui::Window&) { t.mediator->hideSwitchPromptIfNeeded(); }, false,
         "Showing switch prompt.. Switch prompt cancelled"},
    };
    auto& window = tuningWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // The answers are collected in a list rather than a flag, so an answer given twice would
        // show.
        std::vector<bool> answers;
        mediator->showSwitchPrompt("Desk Speakers", [&](bool yes) { answers.push_back(yes); });
        ASSERT_NE(window.attachedSheet(), nullptr);
        ASSERT_NE(window.attachedSheet()->sheetAlert, nullptr);
        EXPECT_EQ(window.attachedSheet()->sheetAlert->messageText, "Desk Speakers Detected");
        EXPECT_EQ(window.attachedSheet()->sheetAlert->informativeText,
                  "Would you like Aurvane to make Desk Speakers the current listening device?");
        // Nine seconds is just short of the 10 second time-out, so the prompt must still be
        // waiting. The time-out case then advances 10 more and passes it.
        clock.advance(9.0);
        EXPECT_TRUE(answers.empty());
        c.act(*this, window);
        EXPECT_THAT(answers, ElementsAre(c.expected));
        EXPECT_EQ(window.attachedSheet(), nullptr);
        EXPECT_FALSE(mediator->deviceSwitchAlert());
        EXPECT_TRUE(log.contains(c.line));
        // Nothing more comes later.
        clock.advance(20.0);
        // The extra 20 seconds go well past the time-out, which must not fire after the prompt has
        // been answered in another way.
        EXPECT_EQ(answers.size(), 1u);
    }
    // Hiding with no prompt does nothing.
    LogCapture log;
    mediator->hideSwitchPromptIfNeeded();
    EXPECT_FALSE(log.contains("Hiding switch prompt.."));
}

TEST_F(WindowsTest, AnAnsweredPromptsTimeOutDoesNotCutTheNextOneShort) {
    auto& window = tuningWindow();
    std::vector<std::string> answers;
    mediator->showSwitchPrompt("One", [&](bool yes) { answers.push_back(std::string("One ") + (yes ? "yes" : "no")); });
    clock.advance(2.0);
    driver.answerSheet(window, ui::AlertFirstButtonReturn);
    clock.advance(3.0);  // t = 5
    // The first prompt's time-out was due at t = 10 and the second's is due at t = 15. If
    // answering left the first timer running, it would cancel this prompt after only 5 seconds.
    mediator->showSwitchPrompt("Two", [&](bool yes) { answers.push_back(std::string("Two ") + (yes ? "yes" : "no")); });
    clock.advance(9.0);  // t = 14: past the first prompt's 10 s
    EXPECT_THAT(answers, ElementsAre("One yes"));
    EXPECT_NE(window.attachedSheet(), nullptr);
    clock.advance(1.0);  // t = 15: the second prompt's own time-out
    EXPECT_THAT(answers, ElementsAre("One yes", "Two no"));
}

TEST_F(WindowsTest, APromptThatCannotBeShownAnswersNoAtOnce) {
    LogCapture log;
    std::vector<bool> answers;
    // The tuning window was never loaded.
    mediator->showSwitchPrompt("Headset", [&](bool yes) { answers.push_back(yes); });
    // The caller gets its answer within the call even when no prompt can appear, so it is never
    // left waiting.
    EXPECT_THAT(answers, ElementsAre(false));
    EXPECT_TRUE(log.contains("Showing switch prompt.. Switch prompt cannot be shown: window is nil!"));
    // A new prompt while one is open ends the old one first.
    tuningWindow();
    mediator->showSwitchPrompt("A", [&](bool yes) { answers.push_back(yes); });
    mediator->showSwitchPrompt("B", [&](bool yes) { answers.push_back(yes); });
    // The first false belongs to Headset and the second to A, which ended when B replaced it. B is
    // still open and has not answered.
    EXPECT_THAT(answers, ElementsAre(false, false));
    EXPECT_EQ(mediator->deviceSwitchAlert()->messageText, "B Detected");
}

// ------------------------------------------------------------------ the other dialogs

TEST_F(WindowsTest, TheVolumeWarningIsReportedBeforeTheAnswerAndAdjustOpensPreferences) {
    auto& window = tuningWindow();
    // Two rounds show that the Adjust button builds a new preferences screen even when one is
    // already in the main window.
    for (int round = 0; round < 2; ++round) {
        mediator->showTooLoudVolumeAlert("Big Headphones");
        ASSERT_NE(window.attachedSheet(), nullptr);
        auto* alert = window.attachedSheet()->sheetAlert;
        EXPECT_EQ(alert->messageText, "High Volume Detected");
        EXPECT_EQ(alert->informativeText,
                  "We detected a new listening device (Big Headphones) with a very high volume so we reduced it. "
                  "Be sure to adjust the volume to your comfort level.\nYou can turn off or adjust the trigger for "
                  "this warning by going to Aurvane Preferences.");
        // The sheet is still open here, so the event is reported on showing and does not wait for
        // the answer.
        EXPECT_EQ(events().back(), "VolumeWarningAlertShown");
        auto* before = mediator->mainWindowController()->contentViewController();
        driver.answerSheet(window, ui::AlertSecondButtonReturn);
        EXPECT_EQ(events().back(), "VolumeWarningAlertAdjustButtonClicked");
        auto* after = mediator->mainWindowController()->contentViewController();
        ASSERT_NE(after, nullptr);
        EXPECT_STREQ(after->className(), "PreferencesViewController");
        EXPECT_EQ(mediator->mainWindowController()->window()->title(), "Preferences");
        EXPECT_NE(after, before);  // a new screen each time
    }
    mediator->showTooLoudVolumeAlert("Big Headphones");
    driver.answerSheet(window, ui::AlertFirstButtonReturn);
    EXPECT_EQ(events().back(), "VolumeWarningAlertOkButtonClicked");

    // Over a switch prompt the warning is not shown, so it is not reported either.
    const auto before = events().size();
    mediator->showSwitchPrompt("Desk Speakers", [](bool) {});
    mediator->showTooLoudVolumeAlert("Desk Speakers");
    // The window already has a sheet, so the warning is dropped, not queued: no event is added and
    // the switch prompt stays as it was.
    EXPECT_EQ(events().size(), before);
    EXPECT_EQ(window.attachedSheet()->sheetAlert->messageText, "Desk Speakers Detected");
    mediator->hideSwitchPromptIfNeeded();
}

TEST_F(WindowsTest, TheSharedCoordinatorAnswersTheAudioEnginesDialogs) {
    auto shared = app::TransitionsMediator::shared();
    EXPECT_EQ(app::TransitionsMediator::shared(), shared);
    // Asking for the shared coordinator also installs it as the audio engine's dialog handler. The
    // cast makes both sides the same pointer type.
    EXPECT_EQ(app::AudioDialogs::shared().get(), static_cast<app::AudioDialogs*>(shared.get()));
    // The handler is process-wide, so it is taken out again and later tests do not reach the
    // shared coordinator through it.
    app::AudioDialogs::setShared(nullptr);
}

TEST_F(WindowsTest, TheHearingTestReportsInOrderAndQuitsOnlyOnStart) {
    // The answer is queued beforehand because the alert is answered inside the call that shows it.
    driver.answerNextAlert(ui::AlertFirstButtonReturn);
    mediator->showWebHearingTestAlert();
    // The button's event comes before the shown event, since the latter is reported once the alert
    // has returned. Quitting falls between the two, hence the line saying that 1 event had been
    // sent.
    EXPECT_THAT(events(), ElementsAre("WebHatAlertStartButtonClicked", "WebHatAlertShown"));
    EXPECT_THAT(calls, ElementsAre(std::string("open ") + configuration::Config::hearingTestURL(),
                                   "terminate after 1 events"));
    calls.clear();
    driver.answerNextAlert(ui::AlertSecondButtonReturn);
    mediator->showWebHearingTestAlert();
    // The back end keeps the events of the first round, so the list holds four. The calls were
    // cleared, and staying empty shows that Later neither opens the page nor quits.
    EXPECT_THAT(events(), ElementsAre("WebHatAlertStartButtonClicked", "WebHatAlertShown",
                                      "WebHatAlertLaterButtonClicked", "WebHatAlertShown"));
    EXPECT_TRUE(calls.empty());
    EXPECT_THAT(driver.alertsShown(), ElementsAre("Hearing Assessment", "Hearing Assessment"));
}

TEST_F(WindowsTest, TheRecommendationSetsItsFlagAtOnceAndTheDriverAlertOffersTheDownload) {
    mediator->showVolumeRecommendationAlert();
    EXPECT_TRUE(app::HintFlags::recommendedVolumeWarningValue.isSet());
    EXPECT_TRUE(driver.alertsShown().empty());  // shown on a later turn
    clock.runPending();
    EXPECT_THAT(driver.alertsShown(), ElementsAre("Are you sure?"));

    // This alert too waits for a later turn. No answer is queued, so the driver presses the first
    // button, which opens the installer page.
    mediator->showDriverMissingAlert();
    EXPECT_TRUE(calls.empty());
    clock.runPending();
    EXPECT_THAT(calls, ElementsAre(std::string("open ") + configuration::Config::installerURL()));
}

TEST_F(WindowsTest, ImportNeverReportsWhatItDidNotStoreAndExportAlwaysFails) {
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // files.
    const auto folder = std::filesystem::temp_directory_path() / ("velliq-import-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto bad = folder / "bad.vqlt", good = folder / "good.vqlt";
    // The first two bytes are plain ASCII. The third opens a two-byte UTF-8 sequence that the
    // fourth does not continue, so the fault lies at offset 2, the position the log must name.
    std::ofstream(bad, std::ios::binary) << std::string("ab\xC3\x28", 4);
    std::ofstream(good, std::ios::binary) << "profiles\n";
    struct Case {
        const char* name;
        ui::ModalResponse answer;
        std::vector<std::filesystem::path> urls;
        std::optional<std::string> alertPrefix;
        const char* line;
    };
    // Cancelling stays silent and the other cases raise an alert. Confirming without a file is a
    // failure of its own, and even a readable file ends in one, so the import does not claim a
    // success it did not have.
    const Case cases[] = {
        {"cancel", ui::ModalResponseCancel, {}, std::nullopt, "Importing Local Profiles.. Canceled by user"},
        {"no file", ui::ModalResponseOK, {}, "Failed to find import file URL!",
         "Importing Local Profiles.. Failed: file URL is missing!"},
        {"missing", ui::ModalResponseOK, {folder / "gone.vqlt"}, "Importing Local Profiles failed: The file",
         "Importing Local Profiles.. Failed: The file \"gone.vqlt\" couldn't be opened."},
        {"bad UTF-8", ui::ModalResponseOK, {bad}, "Importing Local Profiles failed: The file \"bad.vqlt\"",
         "invalid UTF-8 at byte 2"},
        {"readable", ui::ModalResponseOK, {good},
         "Importing Local Profiles failed: the file holds no profiles this version", "no profiles this version"},
    };
    std::vector<std::pair<std::string, std::string>> shown;
    auto fresh = alertRecordingMediator(shown);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        shown.clear();
        // The panel's answer is queued first, because the import asks for it as soon as it is
        // called.
        driver.answerNextPanel(c.answer, c.urls);
        fresh->importLocalProfiles();
        // The file is read on a worker; its outcome arrives on the main queue.
        ASSERT_TRUE(clock.advanceUntil([&] { return log.contains("Importing Local Profiles.. Exit"); }, 10.0));
        if (c.alertPrefix) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].first, "Import Failed");
            // Searching backwards from position 0 can match only at the start, so this is a test
            // for the prefix.
            EXPECT_EQ(shown[0].second.rfind(*c.alertPrefix, 0), 0u) << shown[0].second;
            EXPECT_EQ(shown[0].second.back(), '!');
        } else {
            EXPECT_TRUE(shown.empty());
        }
        EXPECT_TRUE(log.contains(c.line));
        // Lines of other services logged just before may still arrive: look at the import's own.
        std::vector<std::string> lines;
        for (const auto& line : log.lines())
            if (line.rfind("Importing Local Profiles", 0) == 0) lines.push_back(line);
        ASSERT_FALSE(lines.empty());
        // The import brackets its work between an opening and an exit line, and the exit line
        // comes last whatever the outcome. The wait above relies on that line.
        EXPECT_EQ(lines.front(), "Importing Local Profiles..");
        EXPECT_EQ(lines.back(), "Importing Local Profiles.. Exit");
    }
    shown.clear();
    fresh->exportLocalProfiles();
    // Export fails within the call, so its alert is there without running the clock.
    EXPECT_THAT(shown, ElementsAre(std::pair<std::string, std::string>{
                           "Export Failed", "Exporting Local Profiles failed: no local profiles found!"}));
    std::filesystem::remove_all(folder);
}

// ------------------------------------------------------------------ local profiles file

// The largest profile there can be in its backend form: every key, each value with all
// its digits, the longest name in four-byte characters.
std::string largestProfileJSON(int index) {
    app::DspParametersSet::Parameters parameters;
    double value = -1.0 / 3.0;
    // The value falls by 12.345678901234567 per key, starting near -12.679, so the numbers are
    // negative and have long fractions, which take the most room when written out.
    for (const auto& key : app::DspParametersSetKey::allKeys()) parameters.insert(key, value -= 12.345678901234567);
    app::DspParametersSet::Meta meta;
    std::string name;
    // 125 characters of four bytes each make a name of 500 bytes.
    for (int i = 0; i < 125; ++i) name += "\xF0\x9D\x84\x9E";  // the longest name a profile takes
    meta[std::string(app::DspParametersSet::key(app::DspParametersSet::MetaFields::name))] = name;
    meta[std::string(app::DspParametersSet::key(app::DspParametersSet::MetaFields::hearingProfileId))] =
        std::string("5f0c2a8e-1b7d-4c3e-9a61-0d2f4b8e7c13");
    meta[std::string(app::DspParametersSet::key(app::DspParametersSet::MetaFields::isDefault))] = false;
    // The index ends the identifier, so its number of digits is what makes one profile longer than
    // another.
    auto set = app::DspParametersSet::make("0d2f4b8e-7c13-4c3e-9a61-5f0c2a8e1b7d-" + std::to_string(index),
                                           "light_speech_clarity_stereo", std::string(app::DspParametersSet::kXrManual),
                                           std::string(app::DspParametersSet::kFbCompStereo), parameters, meta);
    // Indenting by two spaces adds white space to each nested line, which makes the text larger
    // than the compact form.
    return app::DspParametersConverter::genericParameters(*set)->encodeToJSON().dump(2);
}

// A file of profiles as an export would write them: a JSON array.
std::string exportOf(int profiles) {
    std::string text = "[\n";
    // A separator goes before each profile but the first. For n profiles of s bytes the whole text
    // is n(s + 2) + 3 bytes.
    for (int i = 0; i < profiles; ++i) text += (i ? ",\n" : "") + largestProfileJSON(i);
    return text + "\n]\n";
}

TEST(LocalProfilesFileTest, TheSizeLimitIsSeveralTimesTenThousandOfTheLargestProfiles) {
    // Every profile has the same size here: one times ten thousand is the export.
    const std::size_t one = largestProfileJSON(9999).size() + 2;
    const std::size_t tenThousand = 10000 * one + 4;
    std::cout << "10,000 of the largest profiles: " << tenThousand << " bytes; the limit: "
              << app::LocalProfilesFile::kMaxBytes << " bytes\n";
    EXPECT_GE(app::LocalProfilesFile::kMaxBytes, 4 * tenThousand);
}

// Gives a reader that waits on the FIFO its end of file, should the import ever wait
// on it, so such a fault fails the test instead of hanging it.
class FifoRescuer {
public:
    // Starts a thread that waits up to 20 seconds for the destructor. If the import behaves, the
    // thread returns from that wait and never opens the FIFO.
    explicit FifoRescuer(std::filesystem::path fifo)
        : fifo_(std::move(fifo)), thread_([this] {
              std::unique_lock lock(mutex_);
              if (cv_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) return;
              // Opening for writing succeeds only while someone holds the FIFO open to read.
              while (!done_) {
                  // With O_NONBLOCK the open fails at once when there is no reader, instead of
                  // waiting for one. When it succeeds, closing the descriptor again removes the
                  // only writer, so the stuck reader gets its end of file.
                  if (int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
                      rescued = true;
                      ::close(fd);
                  }
                  // Tries again every 10 ms, since a reader may open the FIFO again. The wait
                  // releases the mutex, which lets the destructor set done_.
                  cv_.wait_for(lock, std::chrono::milliseconds(10));
              }
          }) {}
    ~FifoRescuer() {
        {
            // done_ is set under the mutex, so the thread cannot check it and then miss the
            // notification. The join keeps the thread from using members that are being destroyed.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Atomic because the test reads it while the helper thread may still be running.
    std::atomic<bool> rescued{false};

private:
    std::filesystem::path fifo_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    // Declared last so that it is constructed last: the thread starts at once and uses the path,
    // mutex, condition variable and flag above.
    std::thread thread_;
};

// What a path may name: only a regular file is read, and the main thread never waits on it.
TEST_F(WindowsTest, ImportReadsOnlyRegularFilesOfAProfilesFileSizeAndNeverOnTheMainThread) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("velliq-import-kinds-" + std::to_string(::getpid()));
    // Leftovers are removed first, because mkfifo and bind fail if their path already exists.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto pipe = folder / "pipe.vqlt", zero = folder / "zero.vqlt", huge = folder / "huge.vqlt",
               directory = folder / "folder.vqlt", socket = folder / "socket.vqlt", good = folder / "export.vqlt",
               link = folder / "link.vqlt";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // /dev/zero never reaches an end of file, so an import that read until the end would not
    // return.
    std::filesystem::create_symlink("/dev/zero", zero);
    {
        std::ofstream(huge, std::ios::binary).put('[');
        // One byte over the limit is the smallest size that must be refused.
        std::filesystem::resize_file(huge, app::LocalProfilesFile::kMaxBytes + 1);  // sparse: no disk used
    }
    std::filesystem::create_directories(directory);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array. Requiring the path to be strictly shorter leaves room for
    // the terminating null that strcpy writes.
    ASSERT_LT(socket.string().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socket.c_str());
    // bind is what creates the socket's entry in the folder. The descriptor stays open until the
    // cases are done.
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    std::ofstream(good, std::ios::binary) << exportOf(3);
    std::filesystem::create_symlink(good, link);

    const std::string refused = "Importing Local Profiles failed: The file \"";
    const std::string noFormat = "Importing Local Profiles failed: the file holds no profiles this version";
    struct Case {
        std::filesystem::path path;
        std::string alertPrefix;
        std::string alertPart;
    };
    // The first five must be refused with a reason that names the kind of thing or its size. The
    // last two get as far as the format check, which shows that the file was read, directly or
    // through a link.
    const Case cases[] = {
        {pipe, refused + "pipe.vqlt\"", "it is a pipe, not a profiles file"},
        {zero, refused + "zero.vqlt\"", "it is a device, not a profiles file"},
        {directory, refused + "folder.vqlt\"", "it is a folder, not a profiles file"},
        {socket, refused + "socket.vqlt\"", "it is a socket, not a profiles file"},
        {huge, refused + "huge.vqlt\"", "larger than any profiles file"},
        {good, noFormat, ""},  // read whole: it reaches the import itself
        {link, noFormat, ""},  // a link to a regular file is followed
    };
    std::vector<std::pair<std::string, std::string>> shown;
    auto fresh = alertRecordingMediator(shown);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        LogCapture log;
        shown.clear();
        // A new rescuer per case, always on the same pipe, so that its 20 seconds start with that
        // case. Leaving the loop body joins its thread.
        FifoRescuer rescuer(pipe);
        driver.answerNextPanel(ui::ModalResponseOK, {c.path});
        fresh->importLocalProfiles();
        EXPECT_TRUE(shown.empty()) << "the outcome comes later, on the main queue";
        ASSERT_TRUE(clock.advanceUntil([&] { return log.contains("Importing Local Profiles.. Exit"); }, 10.0));
        EXPECT_FALSE(rescuer.rescued) << "the import waited on the FIFO";
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, "Import Failed");
        EXPECT_EQ(shown[0].second.rfind(c.alertPrefix, 0), 0u) << shown[0].second;
        EXPECT_NE(shown[0].second.find(c.alertPart), std::string::npos) << shown[0].second;
        EXPECT_EQ(shown[0].second.back(), '!');
        // The remaining check applies only to refusals, whose alert carries the reader's own error
        // message.
        if (c.alertPrefix == noFormat) continue;
        // The error line says why, as the alert does.
        const auto message = shown[0].second.substr(std::string("Importing Local Profiles failed: ").size());
        // The alert ends with an exclamation mark that is not part of the logged reason, so the
        // last character is cut off before the comparison.
        EXPECT_TRUE(log.contains("Importing Local Profiles.. Failed: " + message.substr(0, message.size() - 1)))
            << message;
    }
    ::close(listening);
    std::filesystem::remove_all(folder);
}

TEST(LocalProfilesFileTest, AFileOfTheLimitIsReadAndOneByteMoreIsNot) {
    const auto folder = std::filesystem::temp_directory_path() / ("velliq-import-read-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto small = folder / "small.vqlt";
    std::ofstream(small, std::ios::binary) << std::string(16, 'a');
    struct Case {
        std::size_t limit;
        bool accepted;
    };
    // The file has 16 bytes: a limit of 16 still accepts it, so the limit is inclusive, while 15
    // and 0 refuse it. Passing the limit in avoids writing a file of the real maximum size.
    for (auto c : {Case{16, true}, Case{15, false}, Case{0, false}}) {
        SCOPED_TRACE(c.limit);
        const auto read = app::LocalProfilesFile::read(small, c.limit);
        // Exactly one of the two results is set, contents on success or error on refusal.
        EXPECT_EQ(read.contents.has_value(), c.accepted);
        EXPECT_EQ(read.error.has_value(), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(*read.contents, std::string(16, 'a'));
        }
    }
    std::filesystem::remove_all(folder);
}

// ------------------------------------------------------------------ preferences

class PreferencesTest : public WindowsTest {
protected:
    // Adds a login item controller that works in a temporary folder. The folder is removed first,
    // so the setting starts out absent.
    void SetUp() override {
        WindowsTest::SetUp();
        autostart = std::filesystem::temp_directory_path() / ("velliq-autostart-" + std::to_string(::getpid()));
        std::filesystem::remove_all(autostart);
        openAtLogin = std::make_unique<app::OpenAtLoginController>(
            app::OpenAtLoginController::Options{autostart.string(), "/usr/bin/aurvane-velliq", false});
    }
    // The screen is released before openAtLogin because it was given a plain pointer to it. The
    // settings and the server option are process-wide and go back to their starting state for the
    // next test.
    void TearDown() override {
        screen.reset();
        openAtLogin.reset();
        std::filesystem::remove_all(autostart);
        for (auto key : {app::UserSettings::volumeWarningValue, app::UserSettings::volumeWarningAlert,
                         app::UserSettings::deviceAutoSwitchType})
            foundation::UserDefaults::standard().removeObject(std::string(key.rawValue()));
        configuration::ServerOption::setCurrent(configuration::ServerOption::production);
        WindowsTest::TearDown();
    }
    // Makes a new screen over the fixture's services and coordinator and replaces the one held
    // before. Stored settings have to be written before this call, as the screen reads them while
    // it is set up.
    std::shared_ptr<app::PreferencesViewController> open() {
        app::PreferencesViewController::Dependencies d;
        d.services = [this]() -> app::Services& { return *services; };
        d.mediator = [this] { return mediator; };
        d.openAtLogin = openAtLogin.get();
        d.showAlert = [this](const std::string& t, const std::string& m, const std::string&) {
            calls.push_back("alert " + t + " / " + m);
        };
        d.version = "2.4.0";
        d.build = "812";
        screen = std::make_shared<app::PreferencesViewController>(d);
        screen->view();  // loads and sets up the screen
        return screen;
    }
    static void store(app::UserSettings key, foundation::Value value) {
        foundation::UserDefaults::standard().set(std::string(key.rawValue()), std::move(value));
    }
    static std::int64_t stored(app::UserSettings key) {
        return foundation::UserDefaults::standard().integerForKey(std::string(key.rawValue()));
    }
    // A value as the control sends it.
    static void slide(app::CustomizableSlider& slider, double value) {
        // The range is widened to 0 to 2 first, so a value such as 1.7 fits the slider itself and
        // reaches the screen's action, where the clamping under test takes place.
        slider.setMinValue(0);
        slider.setMaxValue(2);
        slider.setDoubleValue(value);
        slider.sendAction();
    }

    std::filesystem::path autostart;
    std::unique_ptr<app::OpenAtLoginController> openAtLogin;
    std::shared_ptr<app::PreferencesViewController> screen;
};

TEST_F(PreferencesTest, TheStoredTriggerShowsAsFractionAndPercent) {
    // The setting is stored as a whole percentage and the slider works in fractions, so 80 appears
    // as 0.8 and its label as 80%.
    store(app::UserSettings::volumeWarningValue, foundation::Value(std::int64_t{80}));
    store(app::UserSettings::volumeWarningAlert, foundation::Value(true));
    auto s = open();
    EXPECT_DOUBLE_EQ(s->volumeWarningSlider->doubleValue(), 0.8);
    EXPECT_EQ(s->volumeWarningValueLabel->stringValue(), "80%");
    EXPECT_EQ(s->versionLabel->stringValue(), "v2.4.0 (812)");
    EXPECT_TRUE(s->volumeWarningSlider->isEnabled());
    EXPECT_EQ(s->volumeWarningSlider->alphaValue(), 1.0);
    EXPECT_EQ(s->volumeWarningLabel->toolTip,
              "Check the circle to get an alert when you switch to a listening device with a high volume. Set the "
              "trigger level in the slider. You are currently set to be alerted if the new listening device\u2019s "
              "volume is above 80%");

    // Turning the warning off dims the trigger and changes the tooltip.
    s->volumeWarningCheckbox->performClick();
    EXPECT_FALSE(foundation::UserDefaults::standard().boolForKey("kSettings_VolumeWarningAlert"));
    // With the warning off the slider is both disabled and dimmed to 0.3, while its stored trigger
    // level is left alone.
    EXPECT_FALSE(s->volumeWarningSlider->isEnabled());
    EXPECT_EQ(s->volumeWarningSlider->alphaValue(), 0.3);
    EXPECT_THAT(s->volumeWarningSlider->toolTip, ::testing::EndsWith("set the trigger level in the slider."));
    EXPECT_EQ(events().back(), "PreferencesWindowVolumeWarningCheckboxToggled value=Off");
}

TEST_F(PreferencesTest, TheFirstTriggerAbove80SnapsBackWithTheRecommendation) {
    store(app::UserSettings::volumeWarningValue, foundation::Value(std::int64_t{70}));
    auto s = open();
    slide(*s->volumeWarningSlider, 0.95);
    // The first attempt at 95 is stored as 80 and brings up the recommendation. That sets the hint
    // flag, so the same move a second time is stored as 95 without another alert.
    EXPECT_EQ(stored(app::UserSettings::volumeWarningValue), 80);
    EXPECT_EQ(s->volumeWarningValueLabel->stringValue(), "80%");
    clock.runPending();
    EXPECT_THAT(driver.alertsShown(), ElementsAre("Are you sure?"));
    // The event carries 0.8, the level after the snap back, not the 0.95 that was sent.
    EXPECT_EQ(events().back(), "PreferencesWindowVolumeWarningSliderMoved value=0.8");

    slide(*s->volumeWarningSlider, 0.95);
    EXPECT_EQ(stored(app::UserSettings::volumeWarningValue), 95);
    EXPECT_EQ(s->volumeWarningValueLabel->stringValue(), "95%");
    clock.runPending();
    EXPECT_EQ(driver.alertsShown().size(), 1u);
}

TEST_F(PreferencesTest, ValuesOutsideTheRangesAreClampedFirst) {
    // The recommendation is marked as already given, so levels above 80 are not pulled back and
    // the clamping alone decides the result.
    app::HintFlags::recommendedVolumeWarningValue.set();
    auto s = open();
    // The trigger is held between 50 and 100: 0.2 becomes 50 and 1.7 becomes 100. The value 0.57
    // checks the rounding, since 0.57 * 100 is slightly under 57 in floating point and cutting off
    // the fraction would store 56.
    for (auto [sent, trigger] : {std::pair{0.2, 50}, std::pair{1.7, 100}, std::pair{0.57, 57}}) {
        slide(*s->volumeWarningSlider, sent);
        EXPECT_EQ(stored(app::UserSettings::volumeWarningValue), trigger) << sent;
    }
    // The opacity belongs to the tuning window, so that window has to be loaded before the slider
    // can change it.
    tuningWindow();
    // Opacity is held between 0.4 and 1.0, so the window cannot be made invisible: 0.1 becomes
    // 0.4, 1.5 becomes 1.0 and 0.7 passes unchanged.
    for (auto [sent, alpha] : {std::pair{0.1, 0.4}, std::pair{1.5, 1.0}, std::pair{0.7, 0.7}}) {
        slide(*s->transparencySlider, sent);
        EXPECT_DOUBLE_EQ(s->transparencySlider->doubleValue(), alpha) << sent;
        EXPECT_DOUBLE_EQ(*mediator->tuningWindowOpacity(), alpha) << sent;
    }
    clock.runPending();
    EXPECT_EQ(events().back(), "PreferencesWindowTransparencySliderMoved value=0.7");
    // The next screen starts from the window's opacity.
    EXPECT_DOUBLE_EQ(open()->transparencySlider->doubleValue(), 0.7);
}

TEST_F(PreferencesTest, TheAccountLineAndButtonsFollowTheSession) {
    auto s = open();
    EXPECT_EQ(s->userInfo->stringValue(), "");
    EXPECT_FALSE(s->logInButton->isHidden());
    EXPECT_TRUE(s->resetPasswordButton->isHidden());

    user->authorized = true;
    user->name = "Ada Lovelace";
    user->email = "ada@example.com";
    // Changing the fake account alone updates nothing. The screen reads the account again when it
    // hears the notification.
    foundation::NotificationCenter::defaultCenter().post(app::UserServiceNotification::didLogin);
    clock.runPending();
    EXPECT_EQ(s->userInfo->stringValue(), "Ada Lovelace (ada@example.com)");
    EXPECT_TRUE(s->logInButton->isHidden());
    EXPECT_FALSE(s->resetPasswordButton->isHidden());

    // A password reset runs the spinner until the answer.
    s->resetPasswordButton->performClick();
    EXPECT_EQ(user->resetFor, "ada@example.com");
    EXPECT_TRUE(s->activityIndicator->isAnimating());
    // An empty error means success, which stops the spinner and shows the confirmation.
    user->pendingReset(std::nullopt);
    EXPECT_FALSE(s->activityIndicator->isAnimating());
    EXPECT_THAT(calls, ::testing::Contains("alert Password has been reset! / Please check your inbox."));

    // A screen that went away hears nothing more and shows nothing.
    std::weak_ptr<app::PreferencesViewController> weak = s;
    // A second reset is left pending so that its answer arrives after the screen has gone.
    s->resetPasswordButton->performClick();
    screen.reset();
    s.reset();
    // Both owners have let go, so an expired pointer shows that neither the pending completion nor
    // the notification centre keeps the screen alive.
    EXPECT_TRUE(weak.expired());
    foundation::NotificationCenter::defaultCenter().post(app::UserServiceNotification::didLogout);
    calls.clear();
    // The late answer is a failure, which would raise an alert if the screen still handled it. The
    // calls were cleared just before, so an empty list proves that it does not.
    user->pendingReset(app::UserServiceError::unknown("down"));
    EXPECT_TRUE(calls.empty());
}

TEST_F(PreferencesTest, TheEnvironmentLabelAndTheSwitchTypeEvent) {
    auto s = open();
    EXPECT_TRUE(s->envDescriptionLabel->isHidden());
    // The position in this list is the stored value: 0 for Automatic, 1 for Prompt and 2 for
    // Manual.
    EXPECT_THAT(s->autoSwitchSelector->itemTitles(), ElementsAre("Automatic", "Prompt", "Manual"));
    EXPECT_EQ(s->autoSwitchSelector->indexOfSelectedItem(), 0);
    s->autoSwitchSelector->chooseItem(2);
    EXPECT_EQ(stored(app::UserSettings::deviceAutoSwitchType), 2);
    s->autoSwitchSelector->chooseItem(0);
    EXPECT_EQ(events().back(), "PreferencesWindowListeningDeviceSwitchChanged switch_type=Automatic");

    // The server option is changed before a new screen is opened, as the check concerns what a
    // screen shows from the start: a hidden label in production, the environment's name in
    // staging.
    configuration::ServerOption::setCurrent(configuration::ServerOption::staging);
    s = open();
    EXPECT_FALSE(s->envDescriptionLabel->isHidden());
    EXPECT_EQ(s->envDescriptionLabel->stringValue(), "Staging");
    EXPECT_EQ(s->autoSwitchSelector->indexOfSelectedItem(), 0);
}

}  // namespace
