// The application delegate on simulated devices and the virtual clock: launch order,
// the quit hand-shake, reopen and the power events.
#include "app/shell/app_delegate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/hint_flags.h"
#include "foundation/logging.h"
#include "support/log_capture.h"
#include "support/services_fixture.h"

namespace {

using app::AppDelegate;
using shell_test::RecordingBackEnd;

// Stands in for the windows: each call is written down by a short name in the order it came, so a
// test can compare a whole sequence with one list.
class RecordingWindows : public app::ShellWindows {
public:
    void showRealtimeTuningWindow() override {
        calls.push_back("tuning");
        tuningVisible = true;
    }
    bool isRealtimeTuningWindowVisible() const override { return tuningVisible; }
    void showMainWindowContent(const std::string& identifier) override {
        // The sign-in screen is recorded as "login" so that the tables below read by meaning;
        // other identifiers are kept as they come.
        calls.push_back(identifier == "MainViewController" ? "login" : identifier);
    }
    void deminiaturizeWindows() override { calls.push_back("deminiaturize"); }
    void activate() override { calls.push_back("activate"); }

    std::vector<std::string> calls;
    // Showing the tuning window sets this and nothing in the class clears it, so a test that needs
    // it hidden again must reset it itself.
    bool tuningVisible = false;
};

class AppDelegateTest : public shell_test::ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // The initialiser of a static local runs once per process, so the variable is set by the
        // first test and stays in force for those after it. It runs before the test makes services
        // or a delegate that could open a log file.
        static const bool stateHome = [] {
            // The log files of these tests stay in the test's own home.
            ::setenv("XDG_STATE_HOME", (std::filesystem::temp_directory_path() / "velliq-delegate-state").c_str(), 1);
            return true;
        }();
        (void)stateHome;
        logs_.emplace(log);
        // The flag is static state shared by the tests of this process. It is cleared here and
        // again in TearDown, so neither an earlier test nor this one decides whether another
        // counts as a first run.
        app::HintFlags::menuBarReminder.setIsSet(false);
    }
    void TearDown() override {
        // The capture ends before the base class tears down, so what is logged from there on is
        // not part of the captured lines.
        logs_.reset();
        app::HintFlags::menuBarReminder.setIsSet(false);
        ServicesTest::TearDown();
    }

    // Services with the application's own account, profile and audio services and a
    // recording usage-event back end.
    void makeServices() {
        auto f = app::Services::defaultFactories();
        // The factory ignores the reachability service it is handed and reports to `backEnd`
        // alone. That object belongs to the fixture, so its events outlive a replaced `services`.
        f.tracking = [this](const std::shared_ptr<app::ReachabilityService>&) {
            return app::TrackingService::create({backEnd}, nullptr);
        };
        services = std::make_unique<app::Services>(f);
    }
    // Makes a delegate with every outside effect replaced by something a test can read. Services
    // are built only if there are none, so a test that wants fresh ones resets `services` first.
    // `quitAudio` is normally left empty; a test passes one to hold the engine's completion in its
    // own hands.
    std::unique_ptr<AppDelegate> makeDelegate(bool menuBarVisible,
                                              std::function<void(std::function<void()>)> quitAudio = {}) {
        if (!services) makeServices();
        AppDelegate::Dependencies d;
        d.services = [this]() -> app::Services& { return *services; };
        d.windows = windows;
        d.isMenuBarVisible = [menuBarVisible] { return menuBarVisible; };
        // The marker goes to the log so that starting the observers gets a position among the
        // delegate's own lines and can be checked in the same order list.
        d.startPowerObservers = [] { VLOG_INFO("<power observers>"); };
        d.setBadgeLabel = [this](const std::optional<std::string>& label) { badges.push_back(label); };
        d.installCrashReporter = false;
        d.quitAudio = std::move(quitAudio);
        return std::make_unique<AppDelegate>(d);
    }
    std::vector<std::string> lines() { return logs_->lines(); }
    // Returns a copy taken under the back end's mutex, so a comparison works on a fixed list even
    // if another event is being recorded.
    std::vector<std::string> events() {
        std::lock_guard lock(backEnd->mutex);
        return backEnd->events;
    }
    // Index of the first line that begins with `text`, or -1.
    long indexOf(const std::string& text) {
        // Only the start of a line counts, and the first match wins. "Checking microphone
        // permission..." therefore finds the bare line as long as it precedes the "Authorized" and
        // "Exit" lines, which begin with the same words.
        const auto all = lines();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].rfind(text, 0) == 0) return static_cast<long>(i);
        return -1;
    }

    std::shared_ptr<foundation::MemorySink> log = std::make_shared<foundation::MemorySink>();
    std::shared_ptr<RecordingBackEnd> backEnd = std::make_shared<RecordingBackEnd>();
    std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
    std::vector<std::optional<std::string>> badges;

private:
    std::optional<test_support::LogCapture> logs_;
};

TEST_F(AppDelegateTest, LaunchRunsInItsFixedOrder) {
    auto delegate = makeDelegate(/*menuBarVisible=*/false);
    delegate->applicationDidFinishLaunching();
    const std::vector<std::string> order = {
        "<power observers>",
        "\n\n\U0001F53B",
        "Aurvane Velliq v",
        "Linux: ",
        "HW Model: ",
        "Account: not authorized",
        "Application did finish launching",
        "Checking microphone permission...",
        "Checking microphone permission... Authorized",
        "Checking microphone permission... Exit",
    };
    // A missing line has index -1, which is not greater than any earlier index nor than this
    // starting value, so absence fails even for the first entry. After a miss `previous` is -1
    // again, and the next line is judged afresh instead of failing in its wake.
    long previous = -1;
    for (const auto& line : order) {
        const auto at = indexOf(line);
        EXPECT_GT(at, previous) << "'" << line << "' out of order or missing";
        previous = at;
    }
    EXPECT_THAT(events(), ::testing::ElementsAre("AppLaunch"));
    // No tray to show the first-run hint: the tuning window opens at once.
    EXPECT_THAT(windows->calls, ::testing::ElementsAre("tuning", "activate"));
    // The audio engine was started: it finds the simulated devices and runs.
    EXPECT_TRUE(clock.advanceUntil([&] { return services->audio->isAudioEngineRunning(); }, 10.0));
}

TEST_F(AppDelegateTest, TheFirstWindowWaitsForTheTrayHintOnlyOnTheFirstRunWithATray) {
    struct Case {
        bool hintShown;
        bool menuBarVisible;
        bool window;
    };
    for (const auto& c : {Case{false, true, false}, Case{true, true, true}, Case{false, false, true},
                          Case{true, false, true}}) {
        windows->calls.clear();
        // Dropping the services makes makeDelegate() build new ones for this row. The flag has to
        // be set before the launch, which reads it to choose whether a window opens.
        services.reset();
        app::HintFlags::menuBarReminder.setIsSet(c.hintShown);
        auto delegate = makeDelegate(c.menuBarVisible);
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(!windows->calls.empty(), c.window) << "hint " << c.hintShown << " tray " << c.menuBarVisible;
        // The predicate never holds, so this runs the clock for the full half second while this
        // row's delegate and services still exist, giving work begun by the launch time to run
        // before the next row.
        clock.advanceUntil([] { return false; }, 0.5);
    }
}

TEST_F(AppDelegateTest, TerminationWaitsForTheEngineAndAnswersOnce) {
    auto delegate = makeDelegate(false);
    delegate->applicationDidFinishLaunching();
    // The engine must really be running first; otherwise there would be nothing for the quit to
    // wait for and the check for zero replies would prove little.
    ASSERT_TRUE(clock.advanceUntil([&] { return services->audio->isAudioEngineRunning(); }, 10.0));
    int replies = 0;
    delegate->applicationShouldTerminate([&](bool terminate) {
        EXPECT_TRUE(terminate);
        ++replies;
    });
    // Later: the badge is gone at once, the answer waits for the engine.
    EXPECT_EQ(replies, 0);
    // Exactly one label has been set since the launch, and it is the empty one that clears the
    // badge. The size is asserted because the next line indexes the list.
    ASSERT_EQ(badges.size(), 1u);
    EXPECT_EQ(badges[0], std::nullopt);
    EXPECT_TRUE(clock.advanceUntil([&] { return replies == 1; }, 5.0));
    EXPECT_GE(indexOf("Ready to quit.. Sending ApplicationShouldTerminate message"), 0);
    // Fifteen seconds carry the clock past the ten-second limit that the next test measures, so a
    // timeout still pending after the engine's answer would show up as a second reply.
    clock.advance(15);
    EXPECT_EQ(replies, 1);
    delegate->applicationWillTerminate();
    EXPECT_THAT(events(), ::testing::ElementsAre("AppLaunch", "AppWillTerminate"));
}

TEST_F(AppDelegateTest, AnEngineThatNeverQuitsIsGivenTenSeconds) {
    std::function<void()> never;
    auto delegate = makeDelegate(false, [&](std::function<void()> completion) { never = std::move(completion); });
    int replies = 0;
    delegate->applicationShouldTerminate([&](bool) { ++replies; });
    // The two steps straddle the limit: at 9.9 seconds there is no reply yet, at 10.1 there is
    // one.
    clock.advance(9.9);
    EXPECT_EQ(replies, 0);
    clock.advance(0.2);
    EXPECT_EQ(replies, 1);
    EXPECT_GE(indexOf("AudioController did not finish its cleanup in time"), 0);
    // A completion that turns up after all changes nothing.
    ASSERT_TRUE(never);
    never();
    EXPECT_EQ(replies, 1);
}

TEST_F(AppDelegateTest, ReopenShowsWhatTheSessionCallsFor) {
    struct Case {
        bool signedIn;
        bool visibleWindows;
        bool tuningVisible;
        std::vector<std::string> calls;
    };
    // Windows that are already there are brought back first. The tuning window follows only for a
    // signed-in user who does not have it open, and a signed-out user gets the sign-in screen only
    // when no window is visible.
    const std::vector<Case> cases = {
        {false, false, false, {"login", "activate"}},
        {true, false, false, {"tuning", "activate"}},
        {false, true, false, {"deminiaturize"}},
        {true, true, false, {"deminiaturize", "tuning", "activate"}},
        {true, true, true, {"deminiaturize"}},
    };
    for (const auto& c : cases) {
        services.reset();
        clearSession();
        if (c.signedIn) storeSession();
        auto delegate = makeDelegate(false);
        // Cleared after the delegate is made, so the row holds only what the reopen itself did.
        // Visibility is set anew each time because a row that shows the tuning window leaves it
        // true: the second row would otherwise spoil the fourth.
        windows->calls.clear();
        windows->tuningVisible = c.tuningVisible;
        EXPECT_TRUE(delegate->applicationShouldHandleReopen(c.visibleWindows));
        EXPECT_EQ(windows->calls, c.calls) << "signed in " << c.signedIn << " visible " << c.visibleWindows;
    }
    const auto tracked = events();
    // The back end is kept across the rows while the services are replaced, so its list holds one
    // reopen event for each of the five.
    EXPECT_EQ(std::count(tracked.begin(), tracked.end(), "AppShouldHandleReopen"), static_cast<long>(cases.size()));
}

TEST_F(AppDelegateTest, SleepStopsTheEngineAndWakeStartsANewSessionAtOnceAndTheEngineLater) {
    auto delegate = makeDelegate(false);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(clock.advanceUntil([&] { return services->audio->isAudioEngineRunning(); }, 10.0));

    delegate->systemWillSleep();
    EXPECT_TRUE(clock.advanceUntil([&] { return !services->audio->isAudioEngineRunning(); }, 5.0));
    EXPECT_GE(indexOf("System is going to sleep.."), 0);

    delegate->systemDidWake();
    // Read without moving the clock, so the new session must start inside systemDidWake() itself.
    // The engine is still stopped at this point and comes back only once time passes.
    EXPECT_EQ(backEnd->newSessions, 1) << "the new session starts before the delayed restart";
    EXPECT_FALSE(services->audio->isAudioEngineRunning());
    EXPECT_TRUE(clock.advanceUntil([&] { return services->audio->isAudioEngineRunning(); }, 10.0));

    delegate->systemWillPowerOff();
    EXPECT_GE(indexOf("System will power off or user requested a logout."), 0);
    EXPECT_THAT(events(), ::testing::ElementsAre("AppLaunch", "AppSystemWillSleep", "AppSystemDidWake",
                                                 "AppSystemWillPowerOff"));
    EXPECT_TRUE(services->audio->isAudioEngineRunning()) << "power-off alone leaves the engine to the quit";
}

}  // namespace
