#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace ui {

class Window;
class Menu;
class Application;

enum class TerminateReply { Cancel = 0, Now = 1, Later = 2 };

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching(Application&) {}
    virtual void applicationDidFinishLaunching(Application&) {}
    virtual TerminateReply applicationShouldTerminate(Application&) { return TerminateReply::Now; }
    virtual void applicationWillTerminate(Application&) {}
    virtual bool applicationShouldHandleReopen(Application&, bool hasVisibleWindows) {
        (void)hasVisibleWindows;
        return true;
    }
    virtual void applicationDidBecomeActive(Application&) {}
    virtual void applicationDidResignActive(Application&) {}
};

// The one application object: launch, activation, reopen and the quit hand-shake
// (should-terminate, a later reply, will-terminate), the visible windows and the
// main menu.
class Application {
public:
    static Application& shared();

    void setDelegate(std::shared_ptr<ApplicationDelegate> d) { delegate_ = std::move(d); }
    ApplicationDelegate* delegate() const { return delegate_.get(); }

    void finishLaunching();
    bool isLaunched() const { return launched_; }
    // Asks the delegate; Later waits for replyToApplicationShouldTerminate.
    void terminate();
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool isWaitingForTerminateReply() const { return waitingForReply_; }
    bool isTerminated() const { return terminated_; }
    // Called when the user asks again for the app (the launcher); shows nothing itself.
    void reopen();
    void activate(bool ignoringOtherApps = true);
    bool isActive() const { return active_; }
    // The backend reports that another app took the focus.
    void resignActive();

    std::vector<std::shared_ptr<Window>> windows() const { return windows_; }
    Window* keyWindow() const { return keyWindow_; }
    void setKeyWindow(Window* w) { keyWindow_ = w; }
    std::shared_ptr<Menu> mainMenu() const { return mainMenu_; }
    void setMainMenu(std::shared_ptr<Menu> m) { mainMenu_ = std::move(m); }
    // Whether the desktop shows a bar for status items (full-screen apps hide it).
    bool isMenuBarVisible() const { return menuBarVisible_; }
    void setMenuBarVisible(bool v) { menuBarVisible_ = v; }

    // Forgets windows, delegate and state (tests).
    void reset();

    // Window bookkeeping.
    void windowShown(const std::shared_ptr<Window>& w);
    void windowHidden(Window* w);
    void windowGone(Window* w);

private:
    Application() = default;
    void terminateNow();
    std::shared_ptr<ApplicationDelegate> delegate_;
    std::vector<std::shared_ptr<Window>> windows_;
    Window* keyWindow_ = nullptr;
    std::shared_ptr<Menu> mainMenu_;
    bool launched_ = false;
    bool waitingForReply_ = false;
    bool terminated_ = false;
    bool active_ = false;
    bool menuBarVisible_ = true;
};

}  // namespace ui
