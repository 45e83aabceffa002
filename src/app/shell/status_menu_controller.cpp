/*
 * Builds the status bar menu and the main menu and keeps their session items in step with the
 * user's sign-in and the network. Entries run mostly through MenuCommands, which records a
 * tracking event and then calls the windows object, a service or an injected override. Each
 * controller builds its menu in the constructor and starts listening for session and reachability
 * notifications in awake(), which therefore has to follow construction. The status menu also
 * manages the icon, and holds its menu back while the menu bar hint is due.
 */
#include "app/shell/status_menu_controller.h"

#include <iostream>

#include "app/account/reachability.h"
#include "app/account/user_service.h"
#include "app/common/delay.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "app/profiles/dsp_service.h"
#include "app/desktop/desktop_launcher.h"
#include "app/desktop/feedback_helper.h"
#include "app/common/hint_flags.h"
#include "app/controls/hint_view_controller.h"
#include "app/desktop/open_at_login_controller.h"
#include "app/desktop/services.h"
#include "app/tuning_window/software_updater.h"
#include "foundation/logging.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/popover.h"
#include "ui/resources.h"
#include "ui/status_item.h"

namespace app {

using Item = MenuItemTracking::Item;
using Source = MenuItemTracking::Source;

namespace {

// Adapts a command without arguments to the menu's handler, which receives the clicked item and
// ignores it here. keyEquivalent stays empty for entries without a shortcut.
std::shared_ptr<ui::MenuItem> item(const char* key, const char* english, std::function<void()> action,
                                   std::string keyEquivalent = {}) {
    return ui::MenuItem::make(ui::localized(key, english), [action = std::move(action)](ui::MenuItem&) { action(); },
                              std::move(keyEquivalent));
}

}  // namespace

// ------------------------------------------------------------------ shared commands

Services& MenuCommands::servicesRef() const { return services ? services() : Services::shared(); }

// The same command from the two menus differs in source alone. tracking is dereferenced directly,
// so it must be set before a command runs.
void MenuCommands::track(Item item, Source source) const {
    const MenuItemTracking event(item, source);
    servicesRef().tracking->track(event, event.parameters());
}

// Without a windows object nothing is shown, though the callers have already recorded their event.
void MenuCommands::showMain(const std::string& identifier) const {
    if (!windows) return;
    windows->showMainWindowContent(identifier);
    windows->activate();
}

void MenuCommands::preferences(Source source) const {
    track(Item::preferences, source);
    showMain("PreferencesViewController");
}

void MenuCommands::feedback(Source source) const {
    track(Item::contactSupport, source);
    if (sendFeedback) sendFeedback();
    else FeedbackHelper::shared().sendEmail();
}

void MenuCommands::showLogs(Source source) const {
    track(Item::showLogsFolder, source);
    const auto folder = logsFolder ? logsFolder() : FeedbackHelper::shared().xrsLogsDirectoryPath();
    if (openFolder) openFolder(folder);
    else DesktopLauncher::openURL("file://" + folder);
}

void MenuCommands::hearingTest(Source source) const {
    track(Item::takeHearingTest, source);
    if (windows) windows->showWebHearingTestAlert();
}

void MenuCommands::help(Source source) const {
    track(Item::openHelp, source);
    if (windows) windows->showHelp();
}

void MenuCommands::tuningWizard(Source source) const {
    track(Item::tuningWizard, source);
    if (windows) windows->showTuningWizard();
}

// Tracked first, since code after terminate() may not get to run.
void MenuCommands::quit(Source source) const {
    track(Item::quit, source);
    if (terminate) terminate();
    else ui::Application::shared().terminate();
}

void MenuCommands::logIn(Source source) const {
    track(Item::logIn, source);
    showMain("MainViewController");
}

// The order matters: endTuningWizard() closes the main window, so the sign-in screen has to be
// shown after it or it would be closed again. Without a user service the logout is skipped, but
// the windows still move to the sign-in screen.
void MenuCommands::logOut(Source source) const {
    track(Item::logOut, source);
    auto& services = servicesRef();
    if (services.user) services.user->logout();
    if (windows) windows->endTuningWizard();
    showMain("MainViewController");
}

// The tuning window gets the first chance, and a true answer ends the command, so the synchronizer
// is not reloaded as well. With no windows object or a false answer the synchronizer reloads
// directly; if the dsp service or its synchronizer is missing, only the event is left.
void MenuCommands::refreshProfiles(Source source) const {
    track(Item::refreshProfiles, source);
    if (windows && windows->fetchProfilesInTuningWindow()) return;
    auto& services = servicesRef();
    if (auto synchronizer = services.dsp ? services.dsp->synchronizer() : nullptr) synchronizer->reload();
}

void MenuCommands::importProfiles(Source source) const {
    track(Item::importLocalProfiles, source);
    if (windows) windows->importLocalProfiles();
}

void MenuCommands::exportProfiles(Source source) const {
    track(Item::exportLocalProfiles, source);
    if (windows) windows->exportLocalProfiles();
}

// Takes no Source and records no event. An injected checkForUpdates wins; otherwise a null shared
// updater means nothing happens.
void MenuCommands::checkUpdates() const {
    if (checkForUpdates) {
        checkForUpdates();
    } else if (auto updater = SoftwareUpdater::shared()) {
        // The same check as the tuning window's update button: its result, or why there
        // is none, shows in a dialog.
        updater->checkForUpdatesInBackground();
    }
}

// ------------------------------------------------------------------ status menu

StatusMenuController::StatusMenuController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // The items exist from here on, so the handlers registered in awake() can set them without
    // null checks. buildMenu() also asks for the services, which must be available by now.
    buildMenu();
}

// alive_ goes first: the delayed hint and the close handlers hold weak references to it and return
// once it has expired, so closing the popover here neither marks the hint as seen nor opens the
// tuning window. An injected status item is left alone; only one taken from the system bar is
// removed.
StatusMenuController::~StatusMenuController() {
    alive_.reset();
    if (hintPopover_) hintPopover_->close();
    if (statusItem_ && !deps_.statusItem) ui::StatusBar::system().removeStatusItem(statusItem_);
}

void StatusMenuController::buildMenu() {
    // c is a reference, but [c] in the entries below copies the whole MenuCommands. Those entries
    // keep the commands as they are now, while the ones capturing this read deps_.commands when
    // clicked.
    auto& c = deps_.commands;
    statusMenu_ = ui::Menu::make("Aurvane Velliq");
    rtt_ = item("StatusMenu.AdjustSound", "Adjust Sound…", [this] { actionRealTimeTuning(); });
    statusMenu_->addItem(rtt_);
    statusMenu_->addItem(item("StatusMenu.TuningWizard", "Tuning Wizard…", [c] { c.tuningWizard(Source::iconMenu); }));
    statusMenu_->addItem(item("StatusMenu.TuningTips", "Tuning Tips", [this] { actionOnboarding(); }));
    hearingTest_ = item("StatusMenu.TakeHearingTest", "Take a Hearing Test…", [c] { c.hearingTest(Source::iconMenu); });
    statusMenu_->addItem(hearingTest_);
    statusMenu_->addItem(ui::MenuItem::separatorItem());
    refresh_ = item("StatusMenu.RefreshProfiles", "Refresh Profiles", [this] { actionRefreshProfiles(); });
    statusMenu_->addItem(refresh_);
    statusMenu_->addItem(
        item("StatusMenu.ImportLocalProfiles", "Import Profiles…", [c] { c.importProfiles(Source::iconMenu); }));
    statusMenu_->addItem(
        item("StatusMenu.ExportLocalProfiles", "Export Profiles…", [c] { c.exportProfiles(Source::iconMenu); }));
    statusMenu_->addItem(ui::MenuItem::separatorItem());
    statusMenu_->addItem(item("StatusMenu.Preferences", "Preferences…", [c] { c.preferences(Source::iconMenu); }, ","));
    statusMenu_->addItem(item("StatusMenu.Help", "Help", [c] { c.help(Source::iconMenu); }));
    statusMenu_->addItem(item("StatusMenu.ContactSupport", "Contact Support…", [c] { c.feedback(Source::iconMenu); }));
    statusMenu_->addItem(item("StatusMenu.ShowLogsFolder", "Show Logs Folder", [c] { c.showLogs(Source::iconMenu); }));
    // Flips the setting and then reads it back through updateOpenAtLogin(), so the tick shows what
    // the controller reports and not what was asked for.
    openAtLogin_ = item("StatusMenu.OpenAtLogin", "Open at Login", [this] {
        auto& controller = openAtLoginController();
        controller.setAppStartsAtLogin(!controller.appStartsAtLogin());
        updateOpenAtLogin();
    });
    statusMenu_->addItem(openAtLogin_);
    // Makes menuNeedsUpdate() run for this menu, so the tick also follows changes made elsewhere
    // through the same controller.
    statusMenu_->delegate = this;
    statusMenu_->addItem(ui::MenuItem::separatorItem());
    login_ = item("StatusMenu.LogIn", "Sign In…", [this] { actionLogIn(); });
    logout_ = item("StatusMenu.LogOut", "Sign Out", [this] { actionLogOut(); });
    statusMenu_->addItem(login_);
    statusMenu_->addItem(logout_);
    statusMenu_->addItem(ui::MenuItem::separatorItem());
    statusMenu_->addItem(item("StatusMenu.Quit", "Quit Aurvane Velliq", [c] { c.quit(Source::iconMenu); }, "q"));

    // Until the first session notification the items follow the stored session.
    auto& services = deps_.commands.servicesRef();
    // A missing user service counts as signed out, which leaves Sign In as the one visible item of
    // the four.
    const bool signedIn = services.user && services.user->isAuthorized();
    login_->isHidden = signedIn;
    logout_->isHidden = !signedIn;
    refresh_->isHidden = !signedIn;
    hearingTest_->isHidden = !signedIn;
}

OpenAtLoginController& StatusMenuController::openAtLoginController() const {
    return deps_.commands.openAtLogin ? *deps_.commands.openAtLogin : OpenAtLoginController::sharedController();
}

void StatusMenuController::updateOpenAtLogin() {
    openAtLogin_->state = openAtLoginController().appStartsAtLogin() ? ui::ControlState::On : ui::ControlState::Off;
}

void StatusMenuController::menuNeedsUpdate(ui::Menu&) { updateOpenAtLogin(); }

// Meant to run once, since each run adds another set of observers. It gets the icon, chooses
// between the hint and the menu, and then starts listening.
void StatusMenuController::awake() {
    statusItem_ = deps_.statusItem ? deps_.statusItem : ui::StatusBar::system().statusItem(ui::kSquareStatusItemLength);
    // A missing button skips the image, the hint and the menu, but the observers below are still
    // registered.
    if (!statusItem_->button()) {
        std::cout << "Status Item button is not found!" << std::endl;
    } else {
        statusItem_->button()->setImage(ui::Resources::shared().imageNamed("MenuBarIconOff"));
        statusItem_->button()->toolTip = ui::localized("StatusMenu.ToolTip", "Aurvane Velliq");
        statusItem_->update();
        const bool menuBarVisible = deps_.isMenuBarVisible ? deps_.isMenuBarVisible() : true;
        // The default is stored in deps_ so that the code below treats both cases alike. It
        // captures this without a guard, which holds because the delayed block checks alive before
        // calling it.
        if (!deps_.showMenuBarHint) {
            deps_.showMenuBarHint = [this](ui::StatusItem& item, std::function<void()> onClose) {
                showHintPopover(item, std::move(onClose));
            };
        }
        // The hint needs both conditions. With the flag unset but the menu bar hidden, for
        // example, the menu is attached at once and the flag stays unset, so the hint remains due.
        if (!HintFlags::menuBarReminder.isSet() && menuBarVisible) {
            // While the hint is up a click on the icon opens nothing.
            std::weak_ptr<bool> alive = alive_;
            auto item = statusItem_;
            auto show = deps_.showMenuBarHint;
            // The controller may be gone when the delay ends, hence the check. item and show are
            // copies, so nothing is read from deps_ at that point.
            delay(0.5, [this, alive, item, show] {
                if (alive.expired()) return;
                show(*item, [this, alive] {
                    if (!alive.expired()) closeHint();
                });
            });
        } else {
            statusItem_->setMenu(statusMenu_);
        }
    }

    auto& center = foundation::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(UserServiceNotification::didLogin, [this](auto&) { handleLogin(); }));
    observers_.push_back(center.addObserver(UserServiceNotification::didRelogin, [this](auto&) { handleLogin(); }));
    observers_.push_back(center.addObserver(UserServiceNotification::didLogout, [this](auto&) { handleLogout(); }));
    observers_.push_back(
        center.addObserver(Reachability::kChangedNotification, [this](auto&) { handleReachabilityChange(); }));
}

// Before awake() there is no status item, and the label is dropped, not remembered. An empty label
// counts as none: "Beta" makes the tooltip end in " (Beta)", while "" leaves the name alone.
void StatusMenuController::setBadgeLabel(const std::optional<std::string>& label) {
    if (!statusItem_ || !statusItem_->button()) return;
    const auto name = ui::localized("StatusMenu.ToolTip", "Aurvane Velliq");
    statusItem_->button()->toolTip = label && !label->empty() ? name + " (" + *label + ")" : name;
    statusItem_->update();
}

// Without a hint controller or a button it returns before creating a popover. Closing the hint
// runs closeHandler, which closes the popover and then calls onClose; when shown from awake(),
// that leads to closeHint().
void StatusMenuController::showHintPopover(ui::StatusItem& item, std::function<void()> onClose) {
    auto hint = HintViewController::instantiate(HintViewController::kMenuBarHint);
    if (!hint || !item.button()) return;
    std::weak_ptr<bool> alive = alive_;
    hint->closeHandler = [this, alive, onClose] {
        if (alive.expired()) return;
        if (hintPopover_) hintPopover_->performClose();
        if (onClose) onClose();
    };
    // The popover is placed from the button's window: give it where the tray put the icon.
    if (auto* buttonWindow = item.button()->window(); buttonWindow && !item.screenFrame().isEmpty())
        buttonWindow->setFrame(item.screenFrame());
    hintPopover_ = ui::Popover::make();
    hintPopover_->contentViewController = hint;
    // Below the icon: the bottom edge of the button, whichever way its view is flipped.
    const auto below = item.button()->isFlipped() ? ui::RectEdge::MaxY : ui::RectEdge::MinY;
    hintPopover_->show(item.button()->bounds(), *item.button(), below);
    hint->applyPopoverBackground();
}

// Sets the flag so the hint is no longer due, then attaches the menu that awake() held back, which
// makes clicks on the icon open it. The tuning window follows, if there is a windows object.
void StatusMenuController::closeHint() {
    HintFlags::menuBarReminder.setIsSet(true);
    if (statusItem_) statusItem_->setMenu(statusMenu_);
    if (auto& windows = deps_.commands.windows) {
        windows->showRealtimeTuningWindow();
        windows->activate();
    }
}

// Takes the notification as proof of a session and does not ask the user service again.
void StatusMenuController::handleLogin() {
    login_->isHidden = true;
    logout_->isHidden = false;
    refresh_->isHidden = false;
    hearingTest_->isHidden = false;
}

void StatusMenuController::handleLogout() {
    login_->isHidden = false;
    logout_->isHidden = true;
    refresh_->isHidden = true;
    hearingTest_->isHidden = true;
}

// A missing reachability service counts as unavailable. Signed in with a connection gives false ||
// false, so the item shows; losing either one hides it.
void StatusMenuController::handleReachabilityChange() {
    auto& services = deps_.commands.servicesRef();
    const bool unavailable =
        !services.reachability || services.reachability->currentStatus() == Reachability::Connection::unavailable;
    // Signed out, there is nothing to refresh, whatever the network does.
    const bool signedIn = services.user && services.user->isAuthorized();
    refresh_->isHidden = unavailable || !signedIn;
}

void StatusMenuController::actionLogIn() { deps_.commands.logIn(Source::iconMenu); }

void StatusMenuController::actionLogOut() { deps_.commands.logOut(Source::iconMenu); }

void StatusMenuController::actionRefreshProfiles() { deps_.commands.refreshProfiles(Source::iconMenu); }

void StatusMenuController::actionRealTimeTuning() {
    deps_.commands.track(Item::adjustSound, Source::iconMenu);
    if (auto& windows = deps_.commands.windows) {
        windows->showRealtimeTuningWindow();
        windows->activate();
    }
}

// showOnboarding() comes last, after the tuning window has been shown and the app brought to the
// front.
void StatusMenuController::actionOnboarding() {
    deps_.commands.track(Item::tuningTips, Source::iconMenu);
    if (auto& windows = deps_.commands.windows) {
        windows->showRealtimeTuningWindow();
        windows->activate();
        windows->showOnboarding();
    }
}

// ------------------------------------------------------------------ main menu

MainMenuController::MainMenuController(MenuCommands commands) : commands_(std::move(commands)) {
    // The entries get a copy of the commands through [c] and do not reach back into this
    // controller when clicked. Nothing in this constructor asks for the services, unlike the
    // status menu's.
    auto& c = commands_;
    mainMenu_ = ui::Menu::make("Main");

    auto app = ui::Menu::make("Aurvane Velliq");
    app->addItem(item("MainMenu.Preferences", "Preferences…", [c] { c.preferences(Source::mainMenu); }, ","));
    app->addItem(ui::MenuItem::separatorItem());
    refresh_ = item("MainMenu.RefreshProfiles", "Refresh Profiles", [c] { c.refreshProfiles(Source::mainMenu); });
    app->addItem(refresh_);
    app->addItem(item("MainMenu.ImportLocalProfiles", "Import Profiles…", [c] { c.importProfiles(Source::mainMenu); }));
    app->addItem(item("MainMenu.ExportLocalProfiles", "Export Profiles…", [c] { c.exportProfiles(Source::mainMenu); }));
    app->addItem(ui::MenuItem::separatorItem());
    login_ = item("MainMenu.LogIn", "Sign In…", [c] { c.logIn(Source::mainMenu); });
    logout_ = item("MainMenu.LogOut", "Sign Out", [c] { c.logOut(Source::mainMenu); });
    app->addItem(login_);
    app->addItem(logout_);
    app->addItem(ui::MenuItem::separatorItem());
    app->addItem(item("MainMenu.Quit", "Quit Aurvane Velliq", [c] { c.quit(Source::mainMenu); }, "q"));
    // Lets menuNeedsUpdate() read the session again for this menu, so its items do not depend on
    // notifications alone.
    app->delegate = this;
    auto appItem = ui::MenuItem::make(ui::localized("MainMenu.App", "Aurvane Velliq"));
    appItem->submenu = app;
    mainMenu_->addItem(appItem);

    auto tuning = ui::Menu::make(ui::localized("MainMenu.Tuning", "Tuning"));
    tuning->addItem(item("MainMenu.TuningWizard", "Tuning Wizard…", [c] { c.tuningWizard(Source::mainMenu); }));
    // Calls showOnboarding() alone, where the status menu's entry first shows the tuning window
    // and activates the app.
    tuning->addItem(item("MainMenu.TuningTips", "Tuning Tips", [c] {
        c.track(Item::tuningTips, Source::mainMenu);
        if (c.windows) c.windows->showOnboarding();
    }));
    hearingTest_ = item("MainMenu.TakeHearingTest", "Take a Hearing Test…", [c] { c.hearingTest(Source::mainMenu); });
    tuning->addItem(hearingTest_);
    auto tuningItem = ui::MenuItem::make(tuning->title);
    tuningItem->submenu = tuning;
    mainMenu_->addItem(tuningItem);

    auto diagnostics = ui::Menu::make(ui::localized("MainMenu.Diagnostics", "Diagnostics"));
    // The meter and cycle screens have no command of their own in MenuCommands, so their entries
    // record the event and show the screen themselves.
    diagnostics->addItem(item("MainMenu.OpenMeters", "Level Meters", [c] {
        c.track(Item::openMeters, Source::mainMenu);
        c.showMain("MeterViewController");
    }));
    diagnostics->addItem(item("MainMenu.OpenCycleDuration", "Cycle Durations", [c] {
        c.track(Item::openCycleDuration, Source::mainMenu);
        c.showMain("CycleViewController");
    }));
    diagnostics->addItem(item("MainMenu.ShowLogsFolder", "Show Logs Folder", [c] { c.showLogs(Source::mainMenu); }));
    auto diagnosticsItem = ui::MenuItem::make(diagnostics->title);
    diagnosticsItem->submenu = diagnostics;
    mainMenu_->addItem(diagnosticsItem);

    auto help = ui::Menu::make(ui::localized("MainMenu.HelpMenu", "Help"));
    help->addItem(item("MainMenu.Help", "Aurvane Velliq Help", [c] { c.help(Source::mainMenu); }, "?"));
    help->addItem(item("MainMenu.ContactSupport", "Contact Support…", [c] { c.feedback(Source::mainMenu); }));
    checkForUpdates_ = item("MainMenu.CheckForUpdates", "Check for Updates…", [c] { c.checkUpdates(); });
    help->addItem(checkForUpdates_);
    auto helpItem = ui::MenuItem::make(help->title);
    helpItem->submenu = help;
    mainMenu_->addItem(helpItem);

    // hearingTest_ sits in this menu and not in the first, so this one needs the delegate too. An
    // update of either menu sets all four session items.
    tuning->delegate = this;
    // Signed out until the session says otherwise.
    login_->isHidden = false;
    logout_->isHidden = true;
    refresh_->isHidden = true;
    hearingTest_->isHidden = true;
}

// Login and logout notifications state the session themselves and pass it on directly. A network
// change says nothing about it, so updateSessionItems() asks the user service.
void MainMenuController::awake() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const char* name : {UserServiceNotification::didLogin, UserServiceNotification::didRelogin})
        observers_.push_back(center.addObserver(name, [this](auto&) { showSession(true); }));
    observers_.push_back(center.addObserver(UserServiceNotification::didLogout, [this](auto&) { showSession(false); }));
    observers_.push_back(
        center.addObserver(Reachability::kChangedNotification, [this](auto&) { updateSessionItems(); }));
}

void MainMenuController::menuNeedsUpdate(ui::Menu&) { updateSessionItems(); }

void MainMenuController::updateSessionItems() {
    auto& services = commands_.servicesRef();
    showSession(services.user && services.user->isAuthorized());
}

// Sets the four items together so that they cannot disagree. Signed in but offline, for example,
// Sign Out and the hearing test show while Sign In and Refresh Profiles are hidden; back online,
// only Refresh Profiles changes.
void MainMenuController::showSession(bool signedIn) {
    auto& services = commands_.servicesRef();
    const bool offline =
        !services.reachability || services.reachability->currentStatus() == Reachability::Connection::unavailable;
    login_->isHidden = signedIn;
    logout_->isHidden = !signedIn;
    // Signed out, or offline, there is nothing to refresh.
    refresh_->isHidden = !signedIn || offline;
    hearingTest_->isHidden = !signedIn;
}

}  // namespace app
