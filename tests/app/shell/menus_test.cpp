// The tray icon's menu and the main menu: what each command reports and does, the
// session items, and the first-run hint.
#include "app/shell/status_menu_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/account/reachability.h"
#include "app/account/user_service.h"
#include "app/common/hint_flags.h"
#include "app/controls/hint_view_controller.h"
#include "app/desktop/open_at_login_controller.h"
#include "app/tuning_window/software_updater.h"
#include "foundation/notification_center.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/services_fixture.h"
#include "support/temp_folder.h"
#include "ui/popover.h"
#include "ui/status_item.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Records each call with the number of usage events reported before it.
class CommandWindows : public app::ShellWindows {
public:
    // The count is passed as a function because it has to be read at each call. A note of
    // "tuning@1" means one event had already been reported when the tuning window was asked for.
    explicit CommandWindows(std::function<std::size_t()> eventCount) : eventCount_(std::move(eventCount)) {}
    void showRealtimeTuningWindow() override { note("tuning"); }
    bool isRealtimeTuningWindowVisible() const override { return false; }
    void showMainWindowContent(const std::string& identifier) override { note(identifier); }
    void deminiaturizeWindows() override { note("deminiaturize"); }
    void activate() override { note("activate"); }
    void showHelp() override { note("help"); }
    void showWebHearingTestAlert() override { note("hearing test"); }
    void showTuningWizard() override { note("wizard"); }
    void showOnboarding() override { note("tips"); }
    void importLocalProfiles() override { note("import"); }
    void exportLocalProfiles() override { note("export"); }
    // The result tells the refresh command whether the tuning window took the request. False sends
    // the command on to the synchroniser, which is what clearing `tuningScreenShown` is for.
    bool fetchProfilesInTuningWindow() override {
        note("fetch");
        return tuningScreenShown;
    }
    void endTuningWizard() override { note("end wizard"); }

    void note(const std::string& what) { calls.push_back(what + "@" + std::to_string(eventCount_())); }
    std::vector<std::string> calls;
    bool tuningScreenShown = true;

private:
    std::function<std::size_t()> eventCount_;
};

class MenusTest : public shell_test::ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // Set, unlike in the delegate's tests, so that a controller attaches its menu at once.
        // Tests of the first run clear it again before they make their controller.
        app::HintFlags::menuBarReminder.setIsSet(true);
        makeServices();
    }
    // Replaces the services, the old ones going before the new ones are built. A test calls it
    // again after storeSession() to get services that start signed in. The back end and
    // reachability are the fixture's own, so recorded events and the chosen status carry over.
    void makeServices() {
        services.reset();
        auto f = app::Services::defaultFactories();
        f.reachability = [this] { return reachability; };
        f.tracking = [this](const std::shared_ptr<app::ReachabilityService>&) {
            return app::TrackingService::create({backEnd}, nullptr);
        };
        services = std::make_unique<app::Services>(f);
    }
    void TearDown() override {
        app::HintFlags::menuBarReminder.setIsSet(false);
        ServicesTest::TearDown();
    }

    // Gives the commands a recorder in place of each effect outside the menus, such as quitting or
    // opening a folder, so those land in the same ordered list as the window calls. The services
    // are looked up at each use, so commands made earlier still see what makeServices() put in
    // place later.
    app::MenuCommands commands() {
        app::MenuCommands c;
        c.services = [this]() -> app::Services& { return *services; };
        c.windows = windows;
        c.terminate = [this] { windows->note("terminate"); };
        c.sendFeedback = [this] { windows->note("feedback"); };
        c.openFolder = [this](const std::string& folder) { windows->note("open " + folder); };
        c.logsFolder = [] { return std::string("/logs/"); };
        c.checkForUpdates = [this] { windows->note("check for updates"); };
        return c;
    }
    // Makes a controller on the fixture's status item and wakes it, which is the step that sets
    // the menu up. The hint is only noted, and its close handler is kept in `closeHint`, so the
    // test decides when the user closes it.
    std::unique_ptr<app::StatusMenuController> statusMenu(bool menuBarVisible = true) {
        app::StatusMenuController::Dependencies d;
        d.commands = commands();
        d.statusItem = item;
        d.isMenuBarVisible = [menuBarVisible] { return menuBarVisible; };
        d.showMenuBarHint = [this](ui::StatusItem&, std::function<void()> onClose) {
            windows->note("hint");
            closeHint = std::move(onClose);
        };
        auto controller = std::make_unique<app::StatusMenuController>(d);
        controller->awake();
        return controller;
    }
    std::vector<std::string> events() {
        std::lock_guard lock(backEnd->mutex);
        return backEnd->events;
    }
    // Chooses the item with this title.
    void choose(ui::Menu& menu, const std::string& title) {
        // A failed assertion leaves only this helper, not the test that called it. It keeps a
        // mistyped title from dereferencing null, and the caller's own checks then still run.
        auto* chosen = menu.itemWithTitle(title);
        ASSERT_NE(chosen, nullptr) << title;
        chosen->perform();
    }
    static void post(const char* name) { foundation::NotificationCenter::defaultCenter().post(name); }

    std::shared_ptr<shell_test::RecordingBackEnd> backEnd = std::make_shared<shell_test::RecordingBackEnd>();
    std::shared_ptr<shell_test::SettableReachability> reachability = std::make_shared<shell_test::SettableReachability>();
    std::shared_ptr<CommandWindows> windows =
        std::make_shared<CommandWindows>([this] { return events().size(); });
    // The item is made here and handed to the controller, so a test can look at its menu and
    // tooltip directly.
    std::shared_ptr<ui::StatusItem> item = std::make_shared<ui::StatusItem>(ui::kSquareStatusItemLength);
    std::function<void()> closeHint;
};

TEST_F(MenusTest, EveryStatusMenuCommandIsReportedFromTheIconMenuBeforeItActs) {
    storeSession();
    // SetUp built its services before there was a session, so they are made again now that one is
    // stored.
    makeServices();
    auto controller = statusMenu();
    auto& menu = *controller->statusMenu();
    struct Case {
        std::string title;
        std::string event;
        std::vector<std::string> calls;  // each with the events reported before it
    };
    // The events are never cleared between rows, so the number after "@" is the row's position:
    // the third command reports first and then makes its calls at 3. Had it acted before
    // reporting, they would read 2. Adding or moving a row renumbers those below it.
    const std::vector<Case> cases = {
        {"Adjust Sound…", "MenuItemAdjustSound", {"tuning@1", "activate@1"}},
        {"Tuning Wizard…", "MenuItemTuningWizard", {"wizard@2"}},
        {"Tuning Tips", "MenuItemTuningTips", {"tuning@3", "activate@3", "tips@3"}},
        {"Take a Hearing Test…", "MenuItemTakeHearingTest", {"hearing test@4"}},
        {"Refresh Profiles", "MenuItemRefreshProfiles", {"fetch@5"}},
        {"Import Profiles…", "MenuItemImportLocalProfiles", {"import@6"}},
        {"Export Profiles…", "MenuItemExportLocalProfiles", {"export@7"}},
        {"Preferences…", "MenuItemPreferences", {"PreferencesViewController@8", "activate@8"}},
        {"Help", "MenuItemOpenHelp", {"help@9"}},
        {"Contact Support…", "MenuItemContactSupport", {"feedback@10"}},
        {"Show Logs Folder", "MenuItemShowLogsFolder", {"open /logs/@11"}},
        {"Sign Out", "MenuItemLogOut", {"end wizard@12", "MainViewController@12", "activate@12"}},
        {"Sign In…", "MenuItemLogIn", {"MainViewController@13", "activate@13"}},
        {"Quit Aurvane Velliq", "MenuItemQuit", {"terminate@14"}},
    };
    for (const auto& c : cases) {
        windows->calls.clear();
        // Hidden items cannot be chosen: show the session ones for this table.
        for (auto* i : {controller->loginMenuItem(), controller->logoutMenuItem(), controller->refreshProfilesMenuItem(),
                        controller->hearingTestMenuItem()})
            i->isHidden = false;
        choose(menu, c.title);
        EXPECT_EQ(events().back(), c.event) << c.title;
        EXPECT_EQ(windows->calls, c.calls) << c.title;
    }
}

TEST_F(MenusTest, SessionItemsFollowTheSessionAndTheNetwork) {
    auto controller = statusMenu();
    // The order is sign in, sign out, refresh, hearing test; true means shown.
    auto visible = [&] {
        return std::vector<bool>{!controller->loginMenuItem()->isHidden, !controller->logoutMenuItem()->isHidden,
                                 !controller->refreshProfilesMenuItem()->isHidden,
                                 !controller->hearingTestMenuItem()->isHidden};
    };
    // Signed out at start: only sign in.
    EXPECT_EQ(visible(), (std::vector<bool>{true, false, false, false}));
    // The notification is posted by hand and no session is stored, so this shows the items
    // following the message itself.
    post(app::UserServiceNotification::didRelogin);
    EXPECT_EQ(visible(), (std::vector<bool>{false, true, true, true}));
    post(app::UserServiceNotification::didLogout);
    EXPECT_EQ(visible(), (std::vector<bool>{true, false, false, false}));
    // The network coming back shows no refresh while signed out.
    reachability->setStatus(app::Reachability::Connection::wifi);
    // Setting the status and announcing it are separate steps in these tests; the menu is told of
    // the change by this notification.
    post(app::Reachability::kChangedNotification);
    EXPECT_TRUE(controller->refreshProfilesMenuItem()->isHidden);
}

// Without a tray the main menu is the only menu: it offers the status menu's session
// commands, shown as the session and the network allow when a menu opens.
TEST_F(MenusTest, TheMainMenuCarriesTheSessionCommands) {
    // Online from the start, so a hidden refresh item in the first check is due to the missing
    // session and not to the network.
    reachability->setStatus(app::Reachability::Connection::wifi);
    auto shown = [](app::MainMenuController& controller) {
        // The items are brought up to date when a menu opens, so their state is read only after
        // this call.
        controller.mainMenu()->item(0)->submenu->willOpen();
        return std::vector<bool>{!controller.loginMenuItem()->isHidden, !controller.logoutMenuItem()->isHidden,
                                 !controller.refreshProfilesMenuItem()->isHidden,
                                 !controller.hearingTestMenuItem()->isHidden};
    };
    {
        // The inner scope ends this controller before the services it was using are replaced.
        app::MainMenuController signedOut(commands());
        signedOut.awake();
        EXPECT_EQ(shown(signedOut), (std::vector<bool>{true, false, false, false}));
    }
    storeSession();
    makeServices();
    app::MainMenuController controller(commands());
    controller.awake();
    EXPECT_EQ(shown(controller), (std::vector<bool>{false, true, true, true}));
    reachability->setStatus(app::Reachability::Connection::unavailable);
    // No menu is opened between the change and the check, so an item has to follow the network
    // even while its menu stays as it is.
    post(app::Reachability::kChangedNotification);
    EXPECT_TRUE(controller.refreshProfilesMenuItem()->isHidden) << "nothing to refresh offline";
    reachability->setStatus(app::Reachability::Connection::wifi);
    post(app::Reachability::kChangedNotification);
    EXPECT_FALSE(controller.refreshProfilesMenuItem()->isHidden);

    // This local shares its name with the namespace. `app::` still works below it, because a name
    // before `::` is looked up among namespaces and types only.
    auto& app = *controller.mainMenu()->item(0)->submenu;
    auto& help = *controller.mainMenu()->item(3)->submenu;
    struct Case {
        ui::Menu& menu;
        std::string title;
        std::string event;
        std::vector<std::string> calls;  // each with the events reported before it
    };
    // Unlike the status menu's table, nothing is unhidden by force, so the order matters. Refresh
    // needs the stored session and must come before Sign Out, and Sign In can be chosen only
    // because Sign Out ran first.
    const Case cases[] = {
        {app, "Refresh Profiles", "MenuItemRefreshProfiles", {"fetch@1"}},
        {app, "Import Profiles…", "MenuItemImportLocalProfiles", {"import@2"}},
        {app, "Export Profiles…", "MenuItemExportLocalProfiles", {"export@3"}},
        {help, "Contact Support…", "MenuItemContactSupport", {"feedback@4"}},
        {app, "Sign Out", "MenuItemLogOut", {"end wizard@5", "MainViewController@5", "activate@5"}},
        {app, "Sign In…", "MenuItemLogIn", {"MainViewController@6", "activate@6"}},
    };
    for (const auto& c : cases) {
        windows->calls.clear();
        // Each row opens and closes its menu as a user would. The opening after Sign Out is what
        // lets Sign In be shown and chosen.
        c.menu.willOpen();
        choose(c.menu, c.title);
        ASSERT_FALSE(events().empty()) << c.title;
        EXPECT_EQ(events().back(), c.event) << c.title;
        EXPECT_EQ(windows->calls, c.calls) << c.title;
        c.menu.didClose();
    }
    EXPECT_FALSE(services->user->isAuthorized()) << "Sign Out signed out";
}

// The tray can go while the app runs: the status menu then takes its icon away.
TEST_F(MenusTest, TheStatusMenuTakesItsIconAwayWhenItGoes) {
    auto& bar = ui::StatusBar::system();
    // The status bar is shared by the whole process and may already hold items, so the test
    // compares with the count found here and not with zero.
    const auto before = bar.items().size();
    app::StatusMenuController::Dependencies d;
    d.commands = commands();
    d.isMenuBarVisible = [] { return true; };
    // No status item is passed in, so the controller makes its own in the system bar, and that one
    // must go with it.
    auto controller = std::make_unique<app::StatusMenuController>(d);
    controller->awake();
    ASSERT_EQ(bar.items().size(), before + 1);
    controller.reset();
    EXPECT_EQ(bar.items().size(), before);
}

TEST_F(MenusTest, RefreshGoesToTheSynchroniserWhenTheTuningWindowShowsAnotherScreen) {
    windows->tuningScreenShown = false;
    auto controller = statusMenu();
    // The item is hidden while signed out and a hidden item does not run, so it is shown by hand
    // to reach the command.
    controller->refreshProfilesMenuItem()->isHidden = false;
    choose(*controller->statusMenu(), "Refresh Profiles");
    // Signed out: no synchroniser, nothing beyond the event.
    EXPECT_THAT(windows->calls, ElementsAre("fetch@1"));
    EXPECT_THAT(events(), ElementsAre("MenuItemRefreshProfiles"));
}

TEST_F(MenusTest, TheFirstRunWithATrayShowsTheHintInsteadOfTheMenu) {
    app::HintFlags::menuBarReminder.setIsSet(false);
    auto controller = statusMenu(/*menuBarVisible=*/true);
    EXPECT_EQ(item->menu(), nullptr);
    // The steps lie on either side of the hint's delay: nothing after 0.4 seconds, the hint by
    // 0.6.
    clock.advance(0.4);
    EXPECT_TRUE(windows->calls.empty());
    clock.advance(0.2);
    ASSERT_THAT(windows->calls, ElementsAre("hint@0"));
    ASSERT_TRUE(closeHint);
    // Closing the hint does three things: it remembers that the hint was seen, attaches the menu
    // held back until now, and opens the tuning window. The counts stay at 0 because none of this
    // is a menu command to report.
    closeHint();
    EXPECT_TRUE(app::HintFlags::menuBarReminder.isSet());
    EXPECT_EQ(item->menu(), controller->statusMenu());
    EXPECT_THAT(windows->calls, ElementsAre("hint@0", "tuning@0", "activate@0"));
}

TEST_F(MenusTest, TheDefaultHintIsAPopoverAtTheIconWhoseButtonClosesIt) {
    app::HintFlags::menuBarReminder.setIsSet(false);
    // `showMenuBarHint` is left unset here, so the controller shows its own popover instead of the
    // recorder that statusMenu() installs.
    app::StatusMenuController::Dependencies d;
    d.commands = commands();
    d.statusItem = item;
    d.isMenuBarVisible = [] { return true; };
    app::StatusMenuController controller(d);
    controller.awake();
    EXPECT_EQ(controller.hintPopover(), nullptr);
    clock.advance(0.6);
    const auto popover = controller.hintPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(popover->positioningView(), item->button());
    // Both answers name the bottom edge. In a flipped view y grows downwards, so the bottom is
    // MaxY; otherwise it is MinY. The hint therefore hangs below the icon either way.
    EXPECT_EQ(popover->preferredEdge(), item->button()->isFlipped() ? ui::RectEdge::MaxY : ui::RectEdge::MinY);
    EXPECT_EQ(item->menu(), nullptr) << "no menu while the hint is up";
    auto hint = std::dynamic_pointer_cast<app::HintViewController>(popover->contentViewController);
    ASSERT_NE(hint, nullptr);
    // Calling the action directly is the press of the hint's button; it has to close the popover
    // and run the same steps as in the test above.
    hint->closeAction();
    EXPECT_FALSE(popover->isShown());
    EXPECT_TRUE(app::HintFlags::menuBarReminder.isSet());
    EXPECT_EQ(item->menu(), controller.statusMenu());
    EXPECT_THAT(windows->calls, ElementsAre("tuning@0", "activate@0"));

    // A hint that is not one of ours is not made; one without a handler ignores its button.
    EXPECT_EQ(app::HintViewController::instantiate("NoSuchHint"), nullptr);
    // No close handler has been set on this hint, so the call passes if it returns at all.
    app::HintViewController::instantiate(app::HintViewController::kSwitchHint)->closeAction();
}

TEST_F(MenusTest, WithoutATrayTheMenuIsAttachedAtOnceAndTheFlagStays) {
    app::HintFlags::menuBarReminder.setIsSet(false);
    auto controller = statusMenu(/*menuBarVisible=*/false);
    EXPECT_EQ(item->menu(), controller->statusMenu());
    // One second is well past the delay that brings up the hint, so an empty list means none was
    // scheduled. The flag stays clear, which leaves the hint for a later run that does have a
    // tray.
    clock.advance(1);
    EXPECT_TRUE(windows->calls.empty());
    EXPECT_FALSE(app::HintFlags::menuBarReminder.isSet());
}

TEST_F(MenusTest, OpenAtLoginIsMarkedAsTheAutostartFolderSaysAndToggles) {
    const test_support::TempFolder folder("velliq-autostart");
    // The controller is told not to watch the folder, so the mark changes only through a choice or
    // an opening. It is declared before the menu controller and so outlives it, which matters
    // because the commands hold a plain pointer to it.
    app::OpenAtLoginController autostart(
        {.autostartDirectory = folder.path() + "/autostart", .executablePath = "/usr/bin/aurvane-velliq", .watch = false});
    app::StatusMenuController::Dependencies d;
    d.commands = commands();
    d.commands.openAtLogin = &autostart;
    d.statusItem = item;
    app::StatusMenuController controller(d);
    controller.awake();
    auto& menu = *controller.statusMenu();
    menu.willOpen();
    EXPECT_EQ(controller.openAtLoginMenuItem()->state, ui::ControlState::Off);
    choose(menu, "Open at Login");
    EXPECT_TRUE(autostart.appStartsAtLogin());
    // The mark is already on without another opening, so choosing the item updates it straight
    // away.
    EXPECT_EQ(controller.openAtLoginMenuItem()->state, ui::ControlState::On);
    // Switched off elsewhere: the next opening shows it.
    autostart.setAppStartsAtLogin(false);
    menu.didClose();
    menu.willOpen();
    EXPECT_EQ(controller.openAtLoginMenuItem()->state, ui::ControlState::Off);
}

TEST_F(MenusTest, TheBadgeLabelShowsInTheIconsToolTip) {
    auto controller = statusMenu();
    EXPECT_EQ(item->button()->toolTip, "Aurvane Velliq");
    controller->setBadgeLabel(std::string("1"));
    EXPECT_EQ(item->button()->toolTip, "Aurvane Velliq (1)");
    // An empty label takes the brackets away again. The application delegate passes the same empty
    // value when it is asked to quit.
    controller->setBadgeLabel(std::nullopt);
    EXPECT_EQ(item->button()->toolTip, "Aurvane Velliq");
}

TEST_F(MenusTest, MainMenuCommandsComeFromTheMainMenu) {
    app::MainMenuController controller(commands());
    controller.awake();
    auto& menu = *controller.mainMenu();
    // The submenus are found by position: 0 holds Quit, 1 the tips, 2 the meters and cycle
    // durations. A change in the order of the main menu needs the same change here.
    auto submenu = [&](std::size_t index) -> ui::Menu& { return *menu.item(index)->submenu; };
    choose(submenu(1), "Tuning Tips");
    EXPECT_THAT(windows->calls, ElementsAre("tips@1")) << "the tuning window is not shown first";
    windows->calls.clear();
    choose(submenu(2), "Level Meters");
    choose(submenu(2), "Cycle Durations");
    choose(submenu(0), "Quit Aurvane Velliq");
    // The calls were cleared but the events were not: "Tuning Tips" was the first event, so the
    // meters come at 2, the durations at 3 and the quit at 4.
    EXPECT_THAT(windows->calls, ElementsAre("MeterViewController@2", "activate@2", "CycleViewController@3",
                                            "activate@3", "terminate@4"));
    EXPECT_THAT(events(), ElementsAre("MenuItemTuningTips", "MenuItemOpenMeters", "MenuItemOpenCycleDuration",
                                      "MenuItemQuit"));
    EXPECT_TRUE(controller.hearingTestMenuItem()->isHidden);
    // As in the status menu, the message alone shows the item, with no opening in between.
    post(app::UserServiceNotification::didLogin);
    EXPECT_FALSE(controller.hearingTestMenuItem()->isHidden);
}

// Whatever a user can choose does something: in both menus, signed out and signed in,
// every visible, enabled item that opens no submenu has an action, and running it
// reaches a window, the usage events or the item's own mark.
TEST_F(MenusTest, EveryItemAUserCanChooseInEitherMenuHasAnActionThatRuns) {
    // The folder and the autostart controller are shared by both passes and declared outside the
    // loop, so they outlive the menu controllers that point to them.
    test_support::TempFolder folder("velliq-autostart");
    app::OpenAtLoginController autostart(
        {.autostartDirectory = folder.path() + "/autostart", .executablePath = "/usr/bin/aurvane-velliq", .watch = false});
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        if (signedIn) storeSession();
        makeServices();
        app::StatusMenuController::Dependencies d;
        d.commands = commands();
        d.commands.openAtLogin = &autostart;
        d.statusItem = item;
        app::StatusMenuController status(d);
        status.awake();
        auto main = commands();
        main.openAtLogin = &autostart;
        app::MainMenuController mainMenu(main);
        mainMenu.awake();

        std::vector<std::string> withoutAction, ran;
        // Declared as a std::function because the lambda calls itself for submenus, which it could
        // not do by an `auto` name. The path grows on the way down, giving names such as "Main
        // menu > Help > Check for Updates…".
        std::function<void(ui::Menu&, const std::string&)> sweep = [&](ui::Menu& menu, const std::string& path) {
            menu.willOpen();
            // The loop runs over a copy of the list, so an action that changes the menu cannot
            // upset the iteration, and the copied pointers keep each entry alive. Hidden and
            // enabled are still read when the entry's turn comes, so an earlier choice such as
            // Sign Out counts for the rest.
            for (const auto& entry : std::vector<std::shared_ptr<ui::MenuItem>>(menu.items())) {
                if (entry->isHidden || entry->isSeparatorItem() || !entry->isEnabled) continue;
                const std::string name = path + " > " + entry->title;
                if (entry->submenu) {
                    sweep(*entry->submenu, name);
                    continue;
                }
                if (!entry->hasAction()) {
                    // Names are collected instead of failing at once, so one run lists every item
                    // without an action.
                    withoutAction.push_back(name);
                    continue;
                }
                windows->calls.clear();
                const auto eventsBefore = events().size();
                const auto stateBefore = entry->state;
                EXPECT_TRUE(entry->perform()) << name;
                // Any one trace is enough. The calls were cleared just before, but the events keep
                // growing, so they are compared with the earlier count. The state covers an item
                // whose only visible result is its own mark.
                const bool didSomething =
                    !windows->calls.empty() || events().size() > eventsBefore || entry->state != stateBefore;
                EXPECT_TRUE(didSomething) << name << " ran and did nothing";
                ran.push_back(name);
            }
            menu.didClose();
        };
        sweep(*status.statusMenu(), "Status menu");
        sweep(*mainMenu.mainMenu(), "Main menu");
        EXPECT_THAT(withoutAction, IsEmpty());
        // These two guard against a sweep that passes because it found nothing to run, and show
        // that it reached a nested menu and the session item that fits this pass.
        EXPECT_THAT(ran, ::testing::Contains("Main menu > Help > Check for Updates…"));
        EXPECT_THAT(ran, ::testing::Contains(signedIn ? "Status menu > Sign Out" : "Status menu > Sign In…"));
    }
}

// "Check for Updates…" runs the updater's own check; when the feed fails, it says it
// could not check, and why, and shows no answer it did not get.
TEST_F(MenusTest, CheckForUpdatesRunsTheUpdaterAndAFailedCheckSaysWhy) {
    velliq_test::LoopbackServer feed;
    // The feed answers with a server error, so the check gets a reply but no usable feed.
    feed.reply("GET", "/update-feed.json", 500, R"({"error": "unavailable"})");
    std::vector<std::string> failures;
    int answers = 0;
    app::SoftwareUpdater::Options options;
    options.feedURL = feed.baseURL() + "/update-feed.json";
    options.currentVersion = "0.1.0";
    options.presentCheckFailed = [&](const std::string& failure) { failures.push_back(failure); };
    // Both kinds of answer raise the same counter, so a single check for zero rules out "there is
    // an update" as well as "you are up to date".
    options.presentUpdate = [&](const app::UpdateFeedItem&) { ++answers; };
    options.presentNoUpdate = [&] { ++answers; };
    app::SoftwareUpdater::setShared(app::SoftwareUpdater::create(options));
    auto c = commands();
    c.checkForUpdates = nullptr;  // the app's own: the shared updater
    app::MainMenuController controller(c);
    ASSERT_NE(controller.checkForUpdatesMenuItem(), nullptr);
    // The capture starts before the command runs, so the failure's log line cannot be missed.
    test_support::LogCapture log;
    EXPECT_TRUE(controller.checkForUpdatesMenuItem()->perform());
    // The reply comes over a real local connection, not from the virtual clock, so the wait ends
    // when the failure is presented; the 30 seconds are only an upper bound.
    EXPECT_TRUE(clock.advanceUntil([&] { return !failures.empty(); }, 30.0, 0.05));
    // The updater's callbacks refer to locals of this test, so it is taken out of the shared place
    // before they go and before a later test could find it there.
    app::SoftwareUpdater::setShared(nullptr);
    // One request and one message: the failed check was neither repeated nor reported twice.
    EXPECT_EQ(feed.requestCount(), 1u);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("HTTP status 500"), std::string::npos) << failures[0];
    EXPECT_EQ(answers, 0);
    EXPECT_TRUE(log.contains("Update check failed: the feed " + options.feedURL)) << "a log line says so";
}

}  // namespace
