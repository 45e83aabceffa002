/*
 * Drives the tuning window against a simulated audio backend with settable account and network
 * state, and checks what the controls show and which events, log lines and stored settings follow.
 * A test usually prepares a WindowFixture, calls open(), then acts through a control, a posted
 * notification or a direct call. Delayed work runs on the fixture's clock, so expectations about
 * fades, debounced events and engine answers come after clock.advance. A change of listening
 * device also needs settle() before the selected UID is read. Table tests mostly build a new
 * fixture for each row, so that one row's state does not reach the next.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/audio/brenn_loop.h"
#include "app/desktop/dock_badge.h"
#include "app/common/hint_flags.h"
#include "app/tuning_window/software_updater.h"
#include "app/tuning_window/tuning_popovers.h"
#include "foundation/date_format.h"
#include "foundation/logging.h"
#include "support/loopback_server.h"
#include "support/tuning_window_test_support.h"
#include "ui/image.h"
#include "ui/storyboard.h"
#include "ui/testing/driver.h"

using app::RealtimeTuningViewController;
using tuning_window_test::WindowFixture;
using Connection = app::Reachability::Connection;

namespace {

// Starts from the stock USB device and replaces four fields, so the others, such as hasVolume,
// keep the preset until a test changes them. One channel makes a mono device:
// device("MonoSpeaker-1", "Desk Speaker", 1) is listed in the picker as "Desk Speaker [mono]".
hal::SimDeviceConfig device(std::string uid, std::string name, std::uint32_t channels = 2,
                            std::uint32_t transport = hal::transport::usb) {
    auto c = hal::SimDeviceConfig::usbDevice();
    c.uid = std::move(uid);
    c.name = std::move(name);
    c.outputChannels = channels;
    c.transport = transport;
    return c;
}

// The key code and the modifiers are all the shortcut handler gets to decide on; the event's other
// fields keep their defaults.
ui::Event key(std::uint16_t code, unsigned modifiers) {
    ui::Event e;
    e.type = ui::EventType::KeyDown;
    e.keyCode = code;
    e.modifierFlags = modifiers;
    return e;
}

// Counts the lines that contain the text, so a line holding it twice still counts once. The flush
// comes first, because a line still waiting in the logger would otherwise be left out of the
// count.
long countLines(WindowFixture& f, const std::string& text) {
    foundation::Logger::shared().flush();
    auto lines = f.log->lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The point is in the view's own coordinates, which is what the test driver's click is given
// together with the view.
ui::Point centre(const ui::View& v) { return {v.bounds().midX(), v.bounds().midY()}; }

}  // namespace

// ------------------------------------------------------------- skeleton

TEST(TuningWindowSkeleton, ASecondAwakeRegistersNoSecondObserverSet) {
    WindowFixture f;
    auto& w = f.open();
    // Counted once the window is open, so the further awakeFromNib has to add nothing. A doubled
    // set of observers would run the handlers twice for one notification.
    const auto observers = f.center.observerCount();
    w.awakeFromNib();
    EXPECT_EQ(f.center.observerCount(), observers);
    EXPECT_TRUE(w.initialized);
}

TEST(TuningWindowSkeleton, WindowIsTheMainWindowShape) {
    WindowFixture f;
    f.open();
    // The width may range from 970 to 1920, while equal minimum and maximum heights of 250 keep
    // the user from resizing the window vertically.
    EXPECT_EQ(f.window->minSize().width, 970);
    EXPECT_EQ(f.window->maxSize().width, 1920);
    EXPECT_EQ(f.window->minSize().height, 250);
    EXPECT_EQ(f.window->maxSize().height, 250);
    EXPECT_EQ(f.window->titleVisibility, ui::TitleVisibility::Hidden);
    EXPECT_TRUE(f.window->movableByWindowBackground);
}

TEST(TuningWindowSkeleton, StoryboardMakesTheScreensByIdentifier) {
    // Registration has to come before the lookups, since the storyboard finds controllers by the
    // identifiers registered with it. The hint controller goes by "AurvaneSwitchViewController",
    // which is not its class name, so renaming either side needs care.
    RealtimeTuningViewController::registerInStoryboard();
    auto& board = ui::Storyboard::named("Main");
    EXPECT_TRUE(board.hasController("RealtimeTuningViewController"));
    EXPECT_TRUE(board.instantiate<app::HintViewController>("AurvaneSwitchViewController"));
    EXPECT_TRUE(board.instantiate<app::AudioIssuesViewController>("AudioIssuesViewController"));
}

TEST(TuningWindowSkeleton, LevelIndicatorIsGreenOnlyWhenAudibleWithTheSwitchOn) {
    struct Case {
        bool audible;
        bool switchOn;
        bool green;
    } cases[] = {{false, true, false}, {true, true, true}, {true, false, false}, {false, false, false}};
    WindowFixture f;
    std::optional<app::EarFeatureFrames> frames;
    // The service reads the frames through a reference to the local variable, so each row can swap
    // them while the window stays open. It is put into the fixture before open(), so that the
    // window is built with it.
    f.features = app::AudioFeatureService::create({[&] { return frames; }, {}});
    auto& w = f.open();
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.audible) + std::to_string(c.switchOn));
        frames = app::EarFeatureFrames{};
        // Just the left ear's output is raised, so one audible ear is enough for green. The third
        // row has the same 0.5 with the switch off and must stay at the faint white.
        frames->left.maxOutput = c.audible ? 0.5f : 0.0f;
        // The switch is set on the control without telling the engine, so the indicator is seen to
        // go by the state the user is shown.
        w.outlets().aurvaneSwitch->setOn(c.switchOn, false);
        f.clock.advance(0.5);
        const ui::Color expected = c.green ? ui::Color::greenColor() : ui::Color::white(1, 0.25);
        ASSERT_TRUE(w.outlets().levelIndicator->backgroundColor());
        EXPECT_EQ(*w.outlets().levelIndicator->backgroundColor(), expected);
        // The view's colour and its layer's colour are both checked, because a change that reached
        // one of them would leave the indicator drawn in the old colour.
        EXPECT_EQ(w.outlets().levelIndicator->layer().backgroundColor(), expected);
    }
}

TEST(TuningWindowSkeleton, ProcessingStateIsShownOncePerChange) {
    WindowFixture f;
    auto& w = f.open();
    const std::string line = "Handling `XR is default output` changed to: ";
    // Opening the window may log this line as well, so the test compares differences from this
    // count and not totals.
    const long before = countLines(f, line);
    f.controller->isBrennLoopDefaultOutputSubject.onNext(false);
    // The repeated value has to be dropped: two reports of false add one line, and the later true
    // brings the difference to 2. Without that, each repeat from the engine would run the fades
    // again.
    f.controller->isBrennLoopDefaultOutputSubject.onNext(false);
    f.clock.advance(0.5);
    EXPECT_EQ(countLines(f, line) - before, 1);
    EXPECT_FALSE(w.outlets().aurvaneSwitch->on());
    EXPECT_DOUBLE_EQ(w.outlets().aurvaneLabel->alphaValue(), 0.3);
    EXPECT_DOUBLE_EQ(w.outlets().systemVolumeSlider->alphaValue(), 0.3);
    f.controller->isBrennLoopDefaultOutputSubject.onNext(true);
    f.clock.advance(0.5);
    EXPECT_EQ(countLines(f, line) - before, 2);
    EXPECT_TRUE(w.outlets().aurvaneSwitch->on());
    EXPECT_DOUBLE_EQ(w.outlets().aurvaneLabel->alphaValue(), 1.0);
}

TEST(TuningWindowSkeleton, FirstAnimatedCurveRisesFromAFlatLineToItsTargets) {
    WindowFixture f;
    auto& w = f.open();
    // With no earlier values the curve has nothing to animate from, and this is the case where it
    // starts from a flat line at 0.5.
    w.sliders().outlets().curveView->progressValues.clear();
    const std::vector<double> targets{0.1, 0.3, 0.7, 0.9};
    w.sliders().updateCurveView(targets, true);
    f.clock.advance(0.1);
    ASSERT_EQ(w.sliders().outlets().curveView->progressValues.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const double v = w.sliders().outlets().curveView->progressValues[i];
        // Part of the way through, each point must have left 0.5 without having reached its
        // target. For the target 0.1 the distance from 0.5 has to be above 0 and below 0.4; for
        // 0.7 it has to be below 0.2.
        EXPECT_GT(std::abs(v - 0.5), 0.0);
        EXPECT_LT(std::abs(v - 0.5), std::abs(targets[i] - 0.5));
    }
    // A quarter of a second after the start the values are compared exactly, so the animation has
    // to finish on the targets themselves and not on a rounded last step.
    f.clock.advance(0.15);
    EXPECT_EQ(w.sliders().outlets().curveView->progressValues, targets);
    // Without animation the values are in place when the call returns, so no clock step is needed
    // before the check.
    w.sliders().updateCurveView({0.5, 0.5, 0.5, 0.5}, false);
    EXPECT_EQ(w.sliders().outlets().curveView->progressValues, (std::vector<double>{0.5, 0.5, 0.5, 0.5}));
}

TEST(TuningWindowSkeleton, VolumeNotificationMovesTheSliderAndIsNotSentBack) {
    WindowFixture f;
    auto& w = f.open();
    const double gain = f.controller->volumeGain();
    f.post("XrVolumeChanged", {{"volume", 0.0}});
    // A volume that is not a number is passed over, and the slider stays where the 0.0 before it
    // put it.
    f.post("XrVolumeChanged", {{"volume", std::string("loud")}});
    f.clock.advance(0.1);
    EXPECT_DOUBLE_EQ(w.outlets().systemVolumeSlider->doubleValue(), 0.0);
    EXPECT_EQ(w.outlets().systemVolumeSlider->customCell()->knobImage, ui::Image::named("KnobVolumeMute"));
    // The gain is still the one read at the start. A slider moved by a notification must not write
    // to the engine, or the engine's own report would come back to it as a user's change.
    EXPECT_DOUBLE_EQ(f.controller->volumeGain(), gain);
    f.post("XrVolumeChanged", {{"volume", 0.4}});
    f.clock.advance(0.1);
    EXPECT_DOUBLE_EQ(w.outlets().systemVolumeSlider->doubleValue(), 0.4);
    EXPECT_EQ(w.outlets().systemVolumeSlider->customCell()->knobImage, ui::Image::named("KnobVolume"));
}

namespace {

// Records the hooks the profile list and the sliders fill in.
class HookedWindow : public app::RealtimeTuningViewController {
public:
    using RealtimeTuningViewController::RealtimeTuningViewController;
    // These overrides do not call the base class, so nothing is really refreshed or fetched. Both
    // slider hooks write to one list, which lets a test check their order as well as the animated
    // flag.
    void updateBrennSliders(bool animated) override { refreshes.push_back({"brenn", animated}); }
    void updateCurveSliders(bool animated) override { refreshes.push_back({"curve", animated}); }
    void fetchProfiles() override { ++fetches; }
    void handleProfilesUpdate() override { ++profileUpdates; }
    // Gives a definite answer in every case, since the optional is filled from a bool. The list
    // counts as empty until a test changes that.
    std::optional<bool> observedProfilesEmpty() const override { return empty; }
    std::vector<std::pair<std::string, bool>> refreshes;
    int fetches = 0, profileUpdates = 0;
    bool empty = true;
};

}  // namespace

TEST(TuningWindowSkeleton, EachAppearanceRefreshesTheSlidersAndAnEmptyListSignedIn) {
    for (bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn);
        WindowFixture f;
        f.user->signedIn = signedIn;
        auto w = std::make_shared<HookedWindow>(f.dependencies());
        // This window is built by hand, as the test needs the subclass, so awakeFromNib is called
        // here before the window controller is made.
        w->awakeFromNib();
        auto controller = RealtimeTuningViewController::makeWindowController(w);
        controller->showWindow();
        EXPECT_EQ(w->profileUpdates, signedIn ? 1 : 0);
        // The slider refresh is deferred: nothing has happened when showWindow returns, and within
        // 11 ms both have run, the brenn sliders first. The profile update, in contrast, has
        // already happened by now, and just for a signed-in user.
        EXPECT_TRUE(w->refreshes.empty());
        f.clock.advance(0.011);
        using Refresh = std::pair<std::string, bool>;
        EXPECT_EQ(w->refreshes, (std::vector<Refresh>{{"brenn", true}, {"curve", true}}));

        // A login with an empty list reloads it; with profiles it only refreshes the panel.
        f.post("KestroClient_UserDidLoginNotification");
        EXPECT_EQ(w->fetches, 1);
        w->empty = false;
        // The fetch count is a running total, so staying at 1 means that the second login, with
        // profiles present, fetched nothing.
        f.post("KestroClient_UserDidReloginNotification");
        EXPECT_EQ(w->fetches, 1);
        controller->close();
    }
}

// ------------------------------------------------------------- control panel

TEST(TuningWindowControlPanel, StateFollowsDriverSessionAndNetwork) {
    // Each row gives the state going in and then what the panel must show. The driver comes before
    // the session: the first row is signed in and still reads "Problem!". Being offline hides the
    // profile action and the update button, even with an update found, but leaves the tuning
    // controls working. A null title means that the login button is hidden and its title is not
    // checked.
    struct Case {
        const char* name;
        bool driver;
        bool signedIn;
        bool loginRunning;
        Connection network;
        bool updateFound;
        bool loginShown;
        const char* loginTitle;
        bool spinning;
        bool controlsEnabled;
        bool actionsShown;
        bool offlineShown;
        bool updateShown;
    } cases[] = {
        {"no driver", false, true, false, Connection::wifi, false, true, "Problem!", false, false, false, false, false},
        {"signed out", true, false, false, Connection::wifi, false, true, "Log In", false, false, false, false, false},
        {"login running", true, false, true, Connection::wifi, false, false, nullptr, true, false, false, false, false},
        {"signed in", true, true, false, Connection::wifi, false, false, nullptr, false, true, true, false, false},
        {"signed in, update", true, true, false, Connection::cellular, true, false, nullptr, false, true, true, false,
         true},
        {"offline", true, true, false, Connection::unavailable, true, false, nullptr, false, true, false, true, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        hal::SimAudioBackend::Options options;
        options.driverInstalled = c.driver;
        WindowFixture f(options, c.driver);
        f.user->signedIn = c.signedIn;
        f.user->loginInProgress = c.loginRunning;
        f.reachability->status = c.network;
        auto& w = f.open();
        // Set after opening and followed by an explicit updateControlPanel, because assigning the
        // flag does not redraw the panel by itself.
        w.updateFound = c.updateFound;
        w.updateControlPanel();
        f.clock.advance(0.5);
        EXPECT_EQ(!w.outlets().loginButton->isHidden(), c.loginShown);
        if (c.loginTitle) {
            EXPECT_EQ(w.outlets().loginButton->title(), c.loginTitle);
        }
        EXPECT_EQ(w.outlets().activityIndicator->isAnimating(), c.spinning);
        // The controls have different types, and an initializer list needs a single one, hence the
        // casts to the common base.
        for (ui::View* v : {static_cast<ui::View*>(w.profiles().outlets().profileSelector.get()),
                            static_cast<ui::View*>(w.outlets().earSelector.get()),
                            static_cast<ui::View*>(w.outlets().outputDeviceSelector.get()),
                            static_cast<ui::View*>(w.outlets().levelIndicator.get())}) {
            EXPECT_EQ(!v->isHidden(), c.controlsEnabled) << v->className();
        }
        EXPECT_EQ(w.outlets().aurvaneSwitch->isEnabled(), c.controlsEnabled);
        for (auto& s : w.sliders().outlets().allSliders) EXPECT_EQ(s->isEnabled(), c.controlsEnabled);
        EXPECT_DOUBLE_EQ(w.sliders().outlets().leftControlsView->alphaValue(), c.controlsEnabled ? 1.0 : 0.5);
        // Half opacity marks a panel whose controls are disabled. It differs from the 0.3 used
        // when the controls work but processing is off, so the two kinds of dimming can be told
        // apart.
        EXPECT_DOUBLE_EQ(w.outlets().systemVolumeSlider->alphaValue(), c.controlsEnabled ? 1.0 : 0.5);
        EXPECT_EQ(!w.profiles().outlets().profileActionButton->isHidden(), c.actionsShown);
        EXPECT_EQ(w.outlets().offlineButton->isEnabled(), c.offlineShown);
        // This button and the update button are taken away by fading to 0 and disabling. Both
        // halves are checked, since a button that is invisible but enabled would still react.
        EXPECT_DOUBLE_EQ(w.outlets().offlineButton->alphaValue(), c.offlineShown ? 1.0 : 0.0);
        EXPECT_EQ(w.outlets().updateButton->isEnabled(), c.updateShown);
        EXPECT_DOUBLE_EQ(w.outlets().updateButton->alphaValue(), c.updateShown ? 1.0 : 0.0);
    }
}

// The dimmed switch beside "Problem!" must not read "on": without the driver nothing is
// processed, whatever the engine last said about the default output.
TEST(TuningWindowControlPanel, TheSwitchIsOnOnlyWithTheDriverAndTheLoopbackAsDefault) {
    struct Case {
        const char* name;
        bool driver;
        std::optional<bool> reportedOn;  // none: the engine's first value only
        bool shownOn;
    } cases[] = {
        {"no driver, nothing reported yet", false, std::nullopt, false},
        {"no driver, reported on", false, true, false},
        {"no driver, reported off", false, false, false},
        {"driver, loopback default", true, true, true},
        {"driver, another default", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hal::SimAudioBackend::Options options;
        options.driverInstalled = c.driver;
        WindowFixture f(options, c.driver);
        auto& w = f.open();
        if (c.reportedOn) {
            // The opposite value goes first, so that the reported one is a change and is not
            // dropped as a repeat. For a reported true the engine says false, then true; with no
            // driver the switch must still end up off.
            f.controller->isBrennLoopDefaultOutputSubject.onNext(!*c.reportedOn);
            f.controller->isBrennLoopDefaultOutputSubject.onNext(*c.reportedOn);
        }
        w.updateControlPanel();
        f.clock.advance(0.5);
        EXPECT_EQ(w.outlets().aurvaneSwitch->on(), c.shownOn);
        EXPECT_DOUBLE_EQ(w.outlets().aurvaneLabel->alphaValue(), c.shownOn ? 1.0 : 0.3);
    }
}

TEST(TuningWindowControlPanel, ProblemButtonOpensTheDriverAlertNotTheSignIn) {
    hal::SimAudioBackend::Options options;
    options.driverInstalled = false;
    WindowFixture f(options, false);
    auto& w = f.open();
    // "Problem!" and "Log In" are one button, and the state of the panel decides what a click
    // does. Both counters and both event names are checked, so a click that took the other path,
    // or both, would be noticed.
    w.outlets().loginButton->performClick();
    EXPECT_EQ(f.driverAlerts, 1);
    EXPECT_EQ(f.loginChoices, 0);
    EXPECT_EQ(f.events("ControlPanelProblemButtonClicked").size(), 1u);
    EXPECT_TRUE(f.events("ControlPanelLoginButtonClicked").empty());
}

TEST(TuningWindowControlPanel, LogInShowsTheSignInAndKeepsTheProblemColours) {
    hal::SimAudioBackend::Options options;
    options.driverInstalled = false;
    WindowFixture f(options, false);
    f.user->signedIn = false;
    auto& w = f.open();
    // Read while the driver is absent, so this is the colour of the problem state. It is compared
    // again once the same button has become "Log In".
    const ui::Color pink = w.outlets().loginButton->color(app::FlatButton::ColorRole::ActiveButton);
    f.sim->installDriver();
    f.clock.advance(0.1);
    // The driver's device has to exist before it can be looked up, so the installation and a clock
    // step come first. The reachability notification further down then makes the panel read the
    // new state and change the button's title.
    app::CoreAudioDevice::lookup("LoopbackDevice")->setProperty({hal::selector::driverShown}, hal::PropertyValue{true});
    f.clock.advance(0.5);
    f.post("reachabilityChanged");
    EXPECT_EQ(w.outlets().loginButton->title(), "Log In");
    EXPECT_EQ(w.outlets().loginButton->color(app::FlatButton::ColorRole::ActiveButton), pink);
    w.outlets().loginButton->performClick();
    EXPECT_EQ(f.loginChoices, 1);
    EXPECT_EQ(f.events("ControlPanelLoginButtonClicked").size(), 1u);
}

TEST(TuningWindowControlPanel, LoginSpinnerStopsWhenTheLoginEnds) {
    WindowFixture f;
    f.user->signedIn = false;
    f.user->loginInProgress = true;
    auto& w = f.open();
    EXPECT_TRUE(w.outlets().activityIndicator->isAnimating());
    f.user->loginInProgress = false;
    f.user->signedIn = true;
    // The account state is changed before the notification is posted, because the handler reads it
    // then. The checks follow with no clock step, so the spinner has to stop while the
    // notification is being handled.
    f.post("KestroClient_UserDidLoginNotification");
    EXPECT_FALSE(w.outlets().activityIndicator->isAnimating());
    EXPECT_FALSE(w.outlets().earSelector->isHidden());
    // This first logout is posted while the user still reads as signed in. The second one, after
    // the flag has changed, is the one that must bring the login button back and hide the ear
    // selector.
    f.post("KestroClient_UserDidLogoutNotification");
    f.user->signedIn = false;
    f.post("KestroClient_UserDidLogoutNotification");
    EXPECT_FALSE(w.outlets().loginButton->isHidden());
    EXPECT_TRUE(w.outlets().earSelector->isHidden());
}

TEST(TuningWindowControlPanel, UpdateAnswersDriveTheButtonAndTheBadge) {
    WindowFixture f;
    auto& w = f.open();
    // The answers are handed to the window directly, without a feed. A positive one turns on the
    // button and the badge together, and a negative one removes both; the badge then has no label
    // at all, not an empty one.
    w.handleUpdateFound();
    EXPECT_TRUE(w.outlets().updateButton->isEnabled());
    EXPECT_EQ(app::DockBadge::shared().badgeLabel(), std::optional<std::string>("UPDATE"));
    w.handleNoUpdateFound();
    EXPECT_FALSE(w.outlets().updateButton->isEnabled());
    EXPECT_FALSE(app::DockBadge::shared().badgeLabel());

    // Found while offline: remembered, shown once online (the button only).
    f.reachability->status = Connection::unavailable;
    f.post("reachabilityChanged");
    w.handleUpdateFound();
    // Offline, the answer is kept in the flag although nothing is shown. The return of the network
    // can therefore bring up the button without another check.
    EXPECT_TRUE(w.updateFound);
    EXPECT_FALSE(w.outlets().updateButton->isEnabled());
    EXPECT_FALSE(app::DockBadge::shared().badgeLabel());
    EXPECT_TRUE(f.logged("Did find valid update.. Skipped: system is offline."));
    f.reachability->status = Connection::wifi;
    f.post("reachabilityChanged");
    EXPECT_TRUE(w.outlets().updateButton->isEnabled());
    EXPECT_FALSE(w.outlets().offlineButton->isEnabled());
}

// The update button and the badge show what the last answer said: a check that gets
// none (the feed fails) leaves them as they are, even one the update button asked for.
TEST(TuningWindowControlPanel, AFailedUpdateCheckLeavesTheButtonAndTheBadge) {
    struct Case {
        const char* name;
        int status;  // 0: nothing listens any more
        const char* body;
    };
    for (const auto& c : {Case{"server error", 500, "oops"}, Case{"malformed JSON", 200, "{\"version\":"},
                          Case{"connection refused", 0, ""}}) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        auto server = std::make_unique<velliq_test::LoopbackServer>();
        // The feed first offers 99.0.0 against a current version of 0.1.0, so opening the window
        // finds an update and both the button and the badge are on before anything fails.
        server->reply("GET", "/feed.json", 200, R"({"version": "99.0.0", "url": "https://example.org/99"})");
        int failures = 0, answers = 0;
        app::SoftwareUpdater::Options options;
        options.feedURL = server->baseURL() + "/feed.json";
        options.currentVersion = "0.1.0";
        options.presentCheckFailed = [&](const std::string&) { ++failures; };
        options.presentUpdate = [&](const app::UpdateFeedItem&) { ++answers; };
        options.presentNoUpdate = [&] { ++answers; };
        // Installed before open(), so that the window's first check already goes to this server
        // and its outcome reaches these counters.
        f.updater = app::SoftwareUpdater::create(options);
        auto& w = f.open();
        // The answer comes over a real local connection, whose timing the fixture's clock does not
        // control. The clock is therefore moved in steps of 0.05 s until the button is enabled,
        // for at most 30 s.
        ASSERT_TRUE(f.clock.advanceUntil([&] { return w.outlets().updateButton->isEnabled(); }, 30.0, 0.05));
        ASSERT_EQ(app::DockBadge::shared().badgeLabel(), std::optional<std::string>("UPDATE"));

        // The feed breaks after the good answer has been shown. For status 0 the server object is
        // destroyed, so the next request finds nobody listening at the address the updater still
        // holds.
        if (c.status) server->reply("GET", "/feed.json", c.status, c.body);
        else server.reset();
        w.outlets().updateButton->performClick();
        ASSERT_TRUE(f.clock.advanceUntil([&] { return failures == 1; }, 30.0, 0.05));
        // More time passes after the failure, so that a late change to the button or the badge
        // would show up in the checks below.
        f.clock.advance(0.5);
        EXPECT_TRUE(f.logged("Update check failed"));
        EXPECT_FALSE(f.logged("Did not find valid update.."));
        // This total covers the first check too: the update found on opening lit the button
        // without presenting anything, and the failed check must not be presented as an answer
        // either.
        EXPECT_EQ(answers, 0);
        EXPECT_TRUE(w.updateFound);
        EXPECT_TRUE(w.outlets().updateButton->isEnabled());
        EXPECT_DOUBLE_EQ(w.outlets().updateButton->alphaValue(), 1.0);
        EXPECT_EQ(app::DockBadge::shared().badgeLabel(), std::optional<std::string>("UPDATE"));
    }
}

TEST(TuningWindowControlPanel, OfflineAndUpdateButtonsTrackAndExplain) {
    WindowFixture f;
    ui::testing::Driver driver;
    f.reachability->status = Connection::unavailable;
    auto& w = f.open();
    // The reply is queued before the click, because the click itself raises the alert, which then
    // needs an answer to go away.
    driver.answerNextAlert(ui::AlertFirstButtonReturn);
    w.outlets().offlineButton->performClick();
    f.clock.advance(0.1);
    EXPECT_EQ(f.events("ControlPanelNoConnectionButtonClicked").size(), 1u);
    ASSERT_EQ(driver.alertsShown().size(), 1u);
    EXPECT_EQ(driver.alertsShown()[0], "Offline Mode");
}

// ------------------------------------------------------------- listening device and volume

TEST(TuningWindowDevices, PickerListsEveryDeviceWithTheMonoSuffix) {
    hal::SimAudioBackend::Options options;
    options.devices.push_back(device("MonoSpeaker-1", "Desk Speaker", 1));
    WindowFixture f(options);
    auto& w = f.open();
    const auto titles = w.outlets().outputDeviceSelector->itemTitles();
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Desk Speaker [mono]"), titles.end());
    // The picker has to offer exactly as many entries as there are suitable devices, so a device
    // left out or listed twice would be caught here.
    EXPECT_EQ(titles.size(), app::CoreAudioDevice::suitableOutputDevices().size());
    const auto index = std::find(titles.begin(), titles.end(), "Desk Speaker [mono]") - titles.begin();
    w.outlets().outputDeviceSelector->chooseItem(static_cast<std::size_t>(index));
    auto picked = f.events("ListeningDeviceSelected");
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].parameters["output_device"], "Desk Speaker [mono]");
    // Choosing an item starts a device change that finishes later. The event has already been
    // tracked by this point, while the selected UID can be read just after the clock step and
    // settle().
    f.clock.advance(1.0);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.selectedUID(), "MonoSpeaker-1");
    EXPECT_EQ(w.outlets().outputDeviceSelector->titleOfSelectedItem(), "Desk Speaker [mono]");
}

TEST(TuningWindowDevices, TwoDevicesOfOneNamePickTheOneAtThatPosition) {
    hal::SimAudioBackend::Options options;
    options.devices.push_back(device("Twin-A", "Studio Monitor"));
    options.devices.push_back(device("Twin-B", "Studio Monitor"));
    WindowFixture f(options);
    auto& w = f.open();
    const auto titles = w.outlets().outputDeviceSelector->itemTitles();
    ASSERT_EQ(std::count(titles.begin(), titles.end(), "Studio Monitor"), 2);
    // The search resumes one place after the first match, which the count of two above makes
    // possible. The result is the position of the second twin in the picker.
    const auto second = std::find(std::find(titles.begin(), titles.end(), "Studio Monitor") + 1, titles.end(),
                                  "Studio Monitor") -
                        titles.begin();
    // The UID is taken from the window's own list at that position, so the test does not depend on
    // which twin comes first. Looking the device up by its title would give the first twin for
    // either choice.
    const std::string expectedUID = w.deviceItemUIDs()[static_cast<std::size_t>(second)];
    w.outlets().outputDeviceSelector->chooseItem(static_cast<std::size_t>(second));
    f.clock.advance(1.0);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.selectedUID(), expectedUID);
    EXPECT_EQ(w.outlets().outputDeviceSelector->indexOfSelectedItem(), second);
}

TEST(TuningWindowDevices, TheSameDeviceAgainIsAlreadySelectedAndAnUnknownOneChangesNothing) {
    WindowFixture f;
    auto& w = f.open();
    const auto selected = w.outlets().outputDeviceSelector->indexOfSelectedItem();
    ASSERT_GE(selected, 0);
    // Handing over the device already in use must end early with the log line below, leaving the
    // picker as it is.
    w.handleSelectedDevice(*f.controller->selected(), false);
    EXPECT_TRUE(f.logged("... Skipped: already selected"));
    EXPECT_EQ(w.outlets().outputDeviceSelector->indexOfSelectedItem(), selected);

    // The driver is never a listening device.
    w.handleSelectedDevice(f.device("LoopbackDevice"), false);
    EXPECT_EQ(w.outlets().outputDeviceSelector->indexOfSelectedItem(), selected);
    EXPECT_TRUE(f.logged("UID: LoopbackDevice... Failed"));
    // The log line starts with the UID and ends with the outcome. Checking for the absent "Done"
    // makes sure that the attempt was not reported as both failed and finished.
    EXPECT_FALSE(f.logged("UID: LoopbackDevice... Done"));
}

TEST(TuningWindowDevices, AnItemWhoseDeviceWentAwayReselectsTheDeviceInUse) {
    hal::SimAudioBackend::Options options;
    options.devices.push_back(device("Gone-1", "Old Dock"));
    WindowFixture f(options);
    auto& w = f.open();
    const auto titles = w.outlets().outputDeviceSelector->itemTitles();
    const auto index = std::find(titles.begin(), titles.end(), "Old Dock") - titles.begin();
    const auto before = w.outlets().outputDeviceSelector->indexOfSelectedItem();
    // The clock is not moved after the unplugging, so the picker still holds its old items and the
    // index found above still stands for "Old Dock".
    f.sim->unplugDevice("Gone-1");
    // The picker still shows the stale item when the user chooses it.
    w.outlets().outputDeviceSelector->chooseItem(static_cast<std::size_t>(index));
    EXPECT_TRUE(f.logged("Setting device with name: Old Dock failed: Device UID hasn't been found!"));
    EXPECT_EQ(w.outlets().outputDeviceSelector->indexOfSelectedItem(), before);
    f.clock.advance(1.0);
    EXPECT_EQ(f.selectedUID(), "BuiltInSpeakerDevice");
}

TEST(TuningWindowDevices, BluetoothImageAndVolumeInfoFollowTheDevice) {
    struct Case {
        const char* uid;
        std::uint32_t transport;
        bool hasVolume;
        bool bluetoothShown;
        bool infoShown;
    } cases[] = {
        {"BLE-1", hal::transport::bluetoothLE, true, true, false},
        {"USB-9", hal::transport::usb, false, false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.uid);
        hal::SimAudioBackend::Options options;
        auto spec = device(c.uid, std::string("Device ") + c.uid, 2, c.transport);
        // The two rows separate the two signs: the Bluetooth LE device has a volume control and
        // shows just the image, and the USB device has none and shows just the info button.
        spec.hasVolume = c.hasVolume;
        options.devices.push_back(spec);
        WindowFixture f(options);
        auto& w = f.open();
        f.controller->selectOutput(f.device(c.uid));
        f.clock.advance(1.0);
        ASSERT_TRUE(f.settle());
        // The first second and settle() complete the device change; this further half second lets
        // the button's fade reach its end value.
        f.clock.advance(0.5);
        EXPECT_EQ(!w.outlets().bluetoothImageView->isHidden(), c.bluetoothShown);
        EXPECT_EQ(w.outlets().systemVolumeInfoButton->isEnabled(), c.infoShown);
        EXPECT_DOUBLE_EQ(w.outlets().systemVolumeInfoButton->alphaValue(), c.infoShown ? 1.0 : 0.0);
    }
}

TEST(TuningWindowVolume, ABurstOfSliderMovesSendsOneEventAndOneNotification) {
    WindowFixture f;
    auto& w = f.open();
    int moved = 0;
    // The token is kept in a variable so that the observer stays registered through the whole
    // burst.
    auto token = f.center.addObserver("TuningWizard.volumeSliderMoved", [&](const foundation::Notification&) { ++moved; });
    for (double v : {0.2, 0.3, 1.4}) {
        // Raising the slider's own maximum lets 1.4 through to the handler, which must bring it
        // down to 1.0. With the maximum left at its usual value the slider could limit the number
        // first and hide a handler that does not.
        w.outlets().systemVolumeSlider->setMaxValue(2.0);
        w.outlets().systemVolumeSlider->setDoubleValue(v);
        w.outlets().systemVolumeSlider->sendAction();
    }
    EXPECT_DOUBLE_EQ(w.outlets().systemVolumeSlider->doubleValue(), 1.0);
    // The three moves are gathered into one report, sent within 50 ms. It carries the last value,
    // so the event reads "1.0" and not "0.2" or "0.3".
    f.clock.advance(0.05);
    EXPECT_EQ(moved, 1);
    auto events = f.events("SliderMoved");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].parameters["name"], "Volume Slider");
    EXPECT_EQ(events[0].parameters["ear"], "Both");
    EXPECT_EQ(events[0].parameters["value"], "1.0");
    EXPECT_NEAR(f.controller->volumeGain(), 1.0, 1e-6);
}

TEST(TuningWindowVolume, SliderMovesAreDroppedWhileEitherIgnoreFlagIsSet) {
    struct Case {
        bool ignoreEvents, ignoreVolumeEvents, applied;
    } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    WindowFixture f;
    auto& w = f.open();
    double value = 0.2;
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ignoreEvents) + std::to_string(c.ignoreVolumeEvents));
        // Each row asks for a value not used before: 0.3, 0.4, 0.5, then 0.6. The first is applied
        // and the gain must stay at 0.3 for the others, so a write that slipped past a flag would
        // be seen.
        value += 0.1;
        const double before = f.controller->volumeGain();
        f.controller->flags().ignoreEvents = c.ignoreEvents;
        f.controller->flags().ignoreVolumeEvents = c.ignoreVolumeEvents;
        w.applyVolume(value);
        EXPECT_NEAR(f.controller->volumeGain(), c.applied ? value : before, 1e-6);
        f.controller->flags().ignoreEvents = false;
        f.controller->flags().ignoreVolumeEvents = false;
    }
}

// ------------------------------------------------------------- ears and keys

TEST(TuningWindowKeys, ShortcutTable) {
    const unsigned cmd = ui::ModifierCommand;
    // Ears are segment numbers from 0 to 2, and the arrows wrap around: right from 2 gives 0, left
    // from 0 gives 2. Volume stops at its ends instead: up from 0.95 gives 1.0 and down from 0.03
    // gives 0.0. A key that is not consumed must change neither the ear nor the volume.
    struct Case {
        const char* name;
        bool signedIn;
        long earBefore;
        std::uint16_t code;
        unsigned modifiers;
        double volumeBefore;
        bool processingOn;
        bool consumed;
        long earAfter;
        double volumeAfter;
    } cases[] = {
        {"cmd right wraps", true, 2, ui::KeyCode::RightArrow, cmd, 0.5, true, true, 0, 0.5},
        {"cmd left wraps", true, 0, ui::KeyCode::LeftArrow, cmd, 0.5, true, true, 2, 0.5},
        {"cmd shift right", true, 1, ui::KeyCode::RightArrow, cmd | ui::ModifierShift, 0.5, true, true, 2, 0.5},
        {"plain right", true, 1, ui::KeyCode::RightArrow, 0, 0.5, true, false, 1, 0.5},
        {"signed out", false, 1, ui::KeyCode::RightArrow, cmd, 0.5, true, false, 1, 0.5},
        {"cmd up caps", true, 1, ui::KeyCode::UpArrow, cmd, 0.95, true, true, 1, 1.0},
        {"cmd down floors", true, 1, ui::KeyCode::DownArrow, cmd, 0.03, true, true, 1, 0.0},
        {"cmd up while off", true, 1, ui::KeyCode::UpArrow, cmd, 0.5, false, false, 1, 0.5},
        {"cmd other key", true, 1, ui::KeyCode::A, cmd, 0.5, true, false, 1, 0.5},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        f.user->signedIn = c.signedIn;
        auto& w = f.open();
        w.select(c.earBefore);
        w.updateVolumeSlider(c.volumeBefore);
        f.controller->isBrennLoopDefaultOutputSubject.onNext(c.processingOn);
        f.clock.advance(0.5);
        // Signed out, the slider has the dimming of a disabled panel, so its opacity says nothing
        // about processing and is not checked.
        if (c.signedIn) {
            EXPECT_DOUBLE_EQ(w.outlets().systemVolumeSlider->alphaValue(), c.processingOn ? 1.0 : 0.3);
        }
        EXPECT_EQ(w.handleKeyboardEvent(key(c.code, c.modifiers)), c.consumed);
        EXPECT_EQ(w.outlets().earSelector->selectedSegment(), c.earAfter);
        EXPECT_DOUBLE_EQ(w.outlets().systemVolumeSlider->doubleValue(), c.volumeAfter);
        if (c.volumeAfter == 0.0) {
            EXPECT_EQ(w.outlets().systemVolumeSlider->customCell()->knobImage, ui::Image::named("KnobVolumeMute"));
        }
        // A click on the ear selector is tracked, but a change made from the keyboard must leave
        // the list of EarSelected events empty.
        EXPECT_TRUE(f.events("EarSelected").empty());
        EXPECT_TRUE(f.events("SliderMoved").empty());
    }
}

TEST(TuningWindowKeys, KeysReachTheHandlerThroughTheWindow) {
    WindowFixture f;
    auto& w = f.open();
    w.select(0);
    // The event is sent to the window and not to the handler, which checks that the two are
    // connected. The new ear is stored too, so a choice made with the keys is remembered like a
    // clicked one.
    f.window->sendEvent(key(ui::KeyCode::RightArrow, ui::ModifierCommand));
    EXPECT_EQ(w.outlets().earSelector->selectedSegment(), 1);
    EXPECT_EQ(foundation::UserDefaults::standard().integerForKey("kSettings_EarSelected"), 1);
}

TEST(TuningWindowEars, ClickTracksOnceAndStoresTheEar) {
    WindowFixture f;
    auto& w = f.open();
    w.outlets().earSelector->setSelected(true, 2);
    // Selecting a segment from code does not send the action that a click would, so it is sent by
    // hand. Tracking and storing both hang on that action.
    w.outlets().earSelector->sendAction();
    auto events = f.events("EarSelected");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].parameters["value"], "Right");
    EXPECT_EQ(foundation::UserDefaults::standard().integerForKey("kSettings_EarSelected"), 2);
}

TEST(TuningWindowEars, AMonoDeviceShowsBothEarsAndTheNextStereoDeviceGetsTheChoiceBack) {
    hal::SimAudioBackend::Options options;
    options.devices.push_back(device("MonoSpeaker-1", "Desk Speaker", 1));
    WindowFixture f(options);
    auto& w = f.open();
    // The user picks segment 0 on a stereo device. This is the choice that has to survive the
    // visit to the mono device.
    w.outlets().earSelector->setSelected(true, 0);
    w.outlets().earSelector->sendAction();

    f.controller->selectOutput(f.device("MonoSpeaker-1"));
    f.clock.advance(1.0);
    ASSERT_TRUE(f.settle());
    f.clock.advance(0.5);
    EXPECT_EQ(w.outlets().earSelector->selectedSegment(), 1);
    EXPECT_FALSE(w.outlets().earSelector->isEnabled());
    EXPECT_DOUBLE_EQ(w.outlets().earSelector->alphaValue(), 0.7);
    // Showing both ears is a display state and must not be stored. If the 1 were written here, the
    // stereo device below would have no way of getting the user's 0 back.
    EXPECT_EQ(foundation::UserDefaults::standard().integerForKey("kSettings_EarSelected"), 0);
    // The disabled selector must not be moved from the keyboard either, so the shortcut is left
    // unconsumed.
    EXPECT_FALSE(w.handleKeyboardEvent(key(ui::KeyCode::LeftArrow, ui::ModifierCommand)));

    f.controller->selectOutput(f.device("BuiltInSpeakerDevice"));
    f.clock.advance(1.0);
    ASSERT_TRUE(f.settle());
    f.clock.advance(0.5);
    EXPECT_EQ(w.outlets().earSelector->selectedSegment(), 0);
    EXPECT_TRUE(w.outlets().earSelector->isEnabled());
    EXPECT_DOUBLE_EQ(w.outlets().earSelector->alphaValue(), 1.0);
    // The one event comes from the click at the start. Neither the forced change to both ears nor
    // the return to 0 counts as a choice by the user.
    EXPECT_EQ(f.events("EarSelected").size(), 1u);
}

// ------------------------------------------------------------- processing switch and hint

TEST(TuningWindowSwitch, HintTimings) {
    // The times are seconds from the first toggle, and the third toggle decides: at 2 s it brings
    // the hint, at 3 s it comes too late. In the last row the hint is due at 0.8 s, and the
    // toggles at 1.2 and 1.6 s belong to a new count.
    struct Case {
        const char* name;
        std::vector<double> toggles;
        std::size_t hintsTracked;
        bool hintShown;
    } cases[] = {
        {"0 1 2", {0, 1, 2}, 1, true},
        {"0 1 3", {0, 1, 3}, 0, false},
        {"five in 2 s", {0, 0.4, 0.8, 1.2, 1.6}, 1, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        foundation::UserDefaults::standard().removeObject("xr-switch-hint");
        f.user->signedIn = false;  // no first-use hint
        auto& w = f.open();
        double at = 0;
        for (double t : c.toggles) {
            // The listed times are absolute, so the clock moves by the difference from the one
            // before: 0, 1, 3 becomes steps of 0, 1 and 2 seconds.
            f.clock.advance(t - at);
            at = t;
            // A real click flips the switch before its action runs. The test does the same, so
            // that the handler reads the state being asked for.
            w.outlets().aurvaneSwitch->setOn(!w.outlets().aurvaneSwitch->on(), false);
            w.toggleSystemDefault(*w.outlets().aurvaneSwitch);
        }
        EXPECT_EQ(f.events("AurvaneSwitchToggled").size(), c.toggles.size());
        EXPECT_EQ(f.events("AurvaneSwitchHintShown").size(), c.hintsTracked);
        EXPECT_EQ(w.hintPopover != nullptr, c.hintShown);
        EXPECT_EQ(app::HintFlags::aurvaneSwitch.isSet(), c.hintShown);
        if (std::string(c.name) == "five in 2 s") {
            // The hint started the count afresh, so two toggles are on record and the timer is
            // still running for a possible third.
            EXPECT_EQ(w.hintToggleCount, 2);
            EXPECT_TRUE(w.hintTimer);
        }
        if (std::string(c.name) == "0 1 3") {
            // The first two toggles had expired by 3 s, so the late one is the first of a new
            // count.
            EXPECT_EQ(w.hintToggleCount, 1);
        }
    }
}

TEST(TuningWindowSwitch, ToggleTracksTheAskedStateAndTurnsProcessingOff) {
    WindowFixture f;
    ui::testing::Driver driver;
    auto& w = f.open();
    ASSERT_TRUE(w.outlets().aurvaneSwitch->on());
    driver.click(*w.outlets().aurvaneSwitch, centre(*w.outlets().aurvaneSwitch));
    auto toggled = f.events("AurvaneSwitchToggled");
    ASSERT_EQ(toggled.size(), 1u);
    // The event is there right after the click, before the engine has finished switching, and
    // names the state asked for and not the one being left.
    EXPECT_EQ(toggled[0].parameters["value"], "Off");
    f.clock.advance(2.0);
    EXPECT_FALSE(f.device("LoopbackDevice").isDefaultOutputDevice());
    EXPECT_FALSE(w.outlets().aurvaneSwitch->on());
    EXPECT_DOUBLE_EQ(w.outlets().aurvaneLabel->alphaValue(), 0.3);
}

TEST(TuningWindowSwitch, FirstUseHintShowsOnceTheControlsWorkAndItsCloseButtonDropsIt) {
    WindowFixture f;
    foundation::UserDefaults::standard().removeObject("xr-switch-hint");
    auto& w = f.open();
    f.clock.advance(0.1);
    ASSERT_TRUE(w.hintPopover);
    EXPECT_TRUE(app::HintFlags::aurvaneSwitch.isSet());
    // The hint sets the same seen flag as the one brought up by repeated toggles, but the tracked
    // event belongs to the toggles and must not appear here.
    EXPECT_TRUE(f.events("AurvaneSwitchHintShown").empty());
    auto hint = std::dynamic_pointer_cast<app::HintViewController>(w.hintPopover->contentViewController);
    ASSERT_TRUE(hint);
    hint->closeButton()->performClick();
    EXPECT_FALSE(w.hintPopover);
    // The panel update is what offers the first-use hint, so running it again checks that the seen
    // flag holds the hint back after it was closed.
    w.updateControlPanel();
    f.clock.advance(0.1);
    EXPECT_FALSE(w.hintPopover);
}

TEST(TuningWindowSwitch, TheFirstUseHintWaitsForTheWindowAndStaysWithIt) {
    WindowFixture f;
    foundation::UserDefaults::standard().removeObject("xr-switch-hint");
    // Loaded and working, but not on the screen: the hint waits and is not yet seen.
    f.screen = app::RealtimeTuningViewController::make(f.dependencies());
    f.windowController = app::RealtimeTuningViewController::makeWindowController(f.screen);
    f.window = f.windowController->windowRef();
    auto& w = *f.screen;
    w.updateControlPanel();
    f.clock.advance(0.3);
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_FALSE(w.hintPopover);
    // The flag must stay unset while the hint is waiting. Set too early, it would count the hint
    // as seen and the user would not get it when the window appears.
    EXPECT_FALSE(app::HintFlags::aurvaneSwitch.isSet());

    // Shown: the hint comes up as a child of the tuning window, and is seen from then on.
    f.windowController->showWindow();
    f.clock.advance(0.3);
    ASSERT_TRUE(w.hintPopover && w.hintPopover->isShown());
    EXPECT_EQ(w.hintPopover->popoverWindow()->parentWindow(), f.window.get());
    EXPECT_TRUE(app::HintFlags::aurvaneSwitch.isSet());

    // It leaves with the window.
    auto popover = w.hintPopover;
    f.window->close();
    EXPECT_FALSE(w.hintPopover);
    EXPECT_FALSE(popover->isShown());
    EXPECT_TRUE(f.window->childWindows().empty());
}

// ------------------------------------------------------------- audio-issue report

TEST(TuningWindowIssueReport, CtrlTripleClickOpensOnlyThenOneChoiceIsTrackedAndLogged) {
    WindowFixture f;
    ui::testing::Driver driver;
    auto& w = f.open();
    // The last two arguments of a click are the modifiers and the click count. One, two and three
    // clicks without a modifier must open nothing; three clicks with ModifierCommand do.
    driver.click(*w.outlets().aurvaneLabel, centre(*w.outlets().aurvaneLabel));
    driver.click(*w.outlets().aurvaneLabel, centre(*w.outlets().aurvaneLabel), 0, 2);
    driver.click(*w.outlets().aurvaneLabel, centre(*w.outlets().aurvaneLabel), 0, 3);
    EXPECT_FALSE(w.audioIssuesPopover);
    // The wall clock is noted before the opening click and moved on by 42 s before a reason is
    // chosen. The logged time must therefore be that of the opening, close to when the problem was
    // heard, and not that of the choice.
    const double openedAt = f.wallClock;
    driver.click(*w.outlets().aurvaneLabel, centre(*w.outlets().aurvaneLabel), ui::ModifierCommand, 3);
    ASSERT_TRUE(w.audioIssuesPopover);
    EXPECT_TRUE(w.audioIssuesPopover->isShown());
    EXPECT_EQ(w.audioIssuesPopover->behavior, ui::PopoverBehavior::Transient);
    f.wallClock += 42;  // the reason is chosen later
    auto issues = std::dynamic_pointer_cast<app::AudioIssuesViewController>(w.audioIssuesPopover->contentViewController);
    ASSERT_TRUE(issues);
    issues->noAudioButton->performClick();
    auto events = f.events("AudioProblem");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].parameters, (std::map<std::string, std::string>{{"reason", "No Audio"}}));
    const std::string line = "💔 User has experienced an issue: No Audio around " +
                             foundation::DateFormat::format(openedAt, "HH:mm:ss:SSSZZZ",
                                                            foundation::DateFormat::Zone::Local) +
                             ".";
    EXPECT_EQ(countLines(f, line), 1);
    // The choice closes the report and releases both the popover and its callback, so a later
    // report starts without anything left over from this one.
    EXPECT_FALSE(w.audioIssuesPopover);
    EXPECT_FALSE(w.audioIssuesCloseCallback);
}

TEST(TuningWindowIssueReport, ClickingOutsideClosesWithoutAnEvent) {
    WindowFixture f;
    auto& w = f.open();
    w.showAudioIssueSelector();
    ASSERT_TRUE(w.audioIssuesPopover);
    // Leaving the popover this way gives no reason, so it must neither track an event nor write
    // the log line.
    w.audioIssuesPopover->clickOutside();
    EXPECT_FALSE(w.audioIssuesPopover);
    EXPECT_TRUE(f.events("AudioProblem").empty());
    EXPECT_FALSE(f.logged("User has experienced an issue"));
}

TEST(TuningWindowIssueReport, LogLineWithoutATimestamp) {
    WindowFixture f;
    // This controller was not opened from the window and has no time to report, so the line ends
    // right after the reason, without the "around" part. The fixture is there to capture the log.
    app::AudioIssuesViewController issues;
    issues.logAudioIssue("Other");
    EXPECT_TRUE(f.logged("💔 User has experienced an issue: Other."));
}
