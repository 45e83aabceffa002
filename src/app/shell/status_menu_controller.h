#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/shell_windows.h"
#include "app/tracking/usage_event_vocabulary.h"
#include "foundation/notification_center.h"
#include "ui/menu.h"

namespace ui {
class Popover;
class StatusItem;
}

namespace app {

class OpenAtLoginController;
class Services;

// The commands both menus share, each reported as "MenuItem…" with its source before
// it acts.
struct MenuCommands {
    std::function<Services&()> services;          // empty: Services::shared()
    std::shared_ptr<ShellWindows> windows;
    std::function<void()> terminate;              // empty: ui::Application::shared().terminate()
    std::function<void()> sendFeedback;           // empty: FeedbackHelper::shared().sendEmail()
    std::function<void(const std::string&)> openFolder;  // empty: xdg-open
    std::function<std::string()> logsFolder;      // empty: FeedbackHelper's logs folder
    OpenAtLoginController* openAtLogin = nullptr; // none: the shared controller
    std::function<void()> checkForUpdates;        // empty: SoftwareUpdater::shared()'s background check

    Services& servicesRef() const;
    void track(MenuItemTracking::Item item, MenuItemTracking::Source source) const;
    void showMain(const std::string& identifier) const;
    void preferences(MenuItemTracking::Source source) const;
    void feedback(MenuItemTracking::Source source) const;
    void showLogs(MenuItemTracking::Source source) const;
    void hearingTest(MenuItemTracking::Source source) const;
    void help(MenuItemTracking::Source source) const;
    void tuningWizard(MenuItemTracking::Source source) const;
    void quit(MenuItemTracking::Source source) const;
    // The session commands, the same from either menu.
    void logIn(MenuItemTracking::Source source) const;
    void logOut(MenuItemTracking::Source source) const;
    void refreshProfiles(MenuItemTracking::Source source) const;
    void importProfiles(MenuItemTracking::Source source) const;
    void exportProfiles(MenuItemTracking::Source source) const;
    // The usage events name no update check: this one is not reported.
    void checkUpdates() const;
};

// The tray icon's menu: shows the first-run hint once instead of the menu, and keeps
// the session items in step with the account and the network.
class StatusMenuController : public ui::MenuDelegate {
public:
    struct Dependencies {
        MenuCommands commands;
        std::shared_ptr<ui::StatusItem> statusItem;  // empty: the status bar's square item
        std::function<bool()> isMenuBarVisible;       // empty: a tray host is there
        // Shows the menu-bar hint at the status item; onClose runs when it is closed.
        std::function<void(ui::StatusItem&, std::function<void()> onClose)> showMenuBarHint;
    };

    explicit StatusMenuController(Dependencies dependencies);
    // Takes the status item (and a hint showing at it) away again: the tray went.
    ~StatusMenuController() override;
    StatusMenuController(const StatusMenuController&) = delete;
    StatusMenuController& operator=(const StatusMenuController&) = delete;

    // Creates the status item, shows the hint or attaches the menu, observes the session.
    void awake();

    const std::shared_ptr<ui::Menu>& statusMenu() const { return statusMenu_; }
    const std::shared_ptr<ui::StatusItem>& statusItem() const { return statusItem_; }

    ui::MenuItem* loginMenuItem() const { return login_.get(); }
    ui::MenuItem* logoutMenuItem() const { return logout_.get(); }
    ui::MenuItem* refreshProfilesMenuItem() const { return refresh_.get(); }
    ui::MenuItem* hearingTestMenuItem() const { return hearingTest_.get(); }
    ui::MenuItem* rttMenuItem() const { return rtt_.get(); }
    ui::MenuItem* openAtLoginMenuItem() const { return openAtLogin_.get(); }
    const std::shared_ptr<ui::Popover>& hintPopover() const { return hintPopover_; }

    // The launcher badge's label shows in the icon's tool tip.
    void setBadgeLabel(const std::optional<std::string>& label);

    // The open-at-login mark is read again each time the menu opens.
    void menuNeedsUpdate(ui::Menu& menu) override;

    void actionLogIn();
    void actionLogOut();
    void actionRefreshProfiles();
    void actionRealTimeTuning();
    void actionOnboarding();

private:
    void buildMenu();
    void handleLogin();
    void handleLogout();
    void handleReachabilityChange();
    void closeHint();
    void showHintPopover(ui::StatusItem& item, std::function<void()> onClose);

    Dependencies deps_;
    std::shared_ptr<ui::Menu> statusMenu_;
    std::shared_ptr<ui::StatusItem> statusItem_;
    OpenAtLoginController& openAtLoginController() const;
    void updateOpenAtLogin();

    std::shared_ptr<ui::MenuItem> login_, logout_, refresh_, hearingTest_, rtt_, openAtLogin_;
    std::vector<foundation::ObserverToken> observers_;
    std::shared_ptr<ui::Popover> hintPopover_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The menu bar of the app's own windows. It carries the status menu's session
// commands too (sign in and out, refresh, import, export, contact support), since
// without a tray it is the only way to them. Made before the first window shows; it
// reads the session only when a menu opens or the session changes.
class MainMenuController : public ui::MenuDelegate {
public:
    explicit MainMenuController(MenuCommands commands);
    void awake();

    const std::shared_ptr<ui::Menu>& mainMenu() const { return mainMenu_; }
    ui::MenuItem* hearingTestMenuItem() const { return hearingTest_.get(); }
    ui::MenuItem* checkForUpdatesMenuItem() const { return checkForUpdates_.get(); }
    ui::MenuItem* loginMenuItem() const { return login_.get(); }
    ui::MenuItem* logoutMenuItem() const { return logout_.get(); }
    ui::MenuItem* refreshProfilesMenuItem() const { return refresh_.get(); }

    // The session items follow the account and the network each time a menu opens.
    void menuNeedsUpdate(ui::Menu& menu) override;

private:
    void updateSessionItems();
    void showSession(bool signedIn);

    MenuCommands commands_;
    std::shared_ptr<ui::Menu> mainMenu_;
    std::shared_ptr<ui::MenuItem> hearingTest_, checkForUpdates_, login_, logout_, refresh_;
    std::vector<foundation::ObserverToken> observers_;
};

}  // namespace app
