#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/reactive.h"

class QApplication;

namespace foundation {
class RunLoop;
}
namespace ui::testing {
class RemoteControl;
}

namespace app {

class AppDelegate;
class MainMenuController;
class SelectedProfileApplier;
class SingleInstance;
class SoundServerWatchdog;
class StatusMenuController;
class SystemPowerMonitor;
class TransitionsMediator;

// The desktop app put together, one step at a time. main() calls the steps in the
// order they are declared: each step relies on the ones before it (the engine on its
// devices, the delegate on the windows); the quit signals are main()'s own. Lives
// until the process ends; main thread only.
class AppAssembly {
public:
    // argc must outlive the assembly: Qt keeps a reference to it.
    AppAssembly(int& argc, char** argv);
    ~AppAssembly();
    AppAssembly(const AppAssembly&) = delete;
    AppAssembly& operator=(const AppAssembly&) = delete;

    // The main thread's run loop, then the log files.
    void installLogging();
    // One copy per user. False when another copy runs: it was asked to come forward
    // and this one should end (with claimExitCode(): 1 when the other copy did not
    // answer and no second copy may start).
    bool claimSingleInstance();
    int claimExitCode() const { return claimExitCode_; }
    // With a display: Qt, which draws the UI layer and drives the run loop.
    void startQt();
    // The sound server (with the watchdog that hands the output back should this process
    // die), waited for when it does not answer yet; simulated devices only when asked for.
    void chooseAudioBackend();
    // The real screens in the storyboard, then the coordinator that owns the windows.
    void installWindows();
    // The windows' menu bar, before any window shows (with no tray it is the only menu).
    void installMainMenu();
    // The app delegate and what it reaches: power observers, badge, the engine's quit
    // and the selected profile once the engine runs.
    void makeDelegate();
    // The delegate brings the services and the engine up; the watchdog follows the
    // listening device from then on.
    void launch();
    // Usage-tracking alerts and the feedback e-mail's account.
    void connectHelpers();
    // The status menu while the desktop has a tray: made when a tray host comes (also
    // one that starts after the app), taken away when it goes.
    void installStatusMenu();
    // The private socket full-app tests drive the windows through; off unless asked.
    void startRemoteControl();
    // Until the app quits.
    void run();
    // Lets queued profile writes finish, lets go of the desktop and ends the process
    // without static teardown (worker threads of the services may still run).
    [[noreturn]] void shutDown();

private:
    int claimExitCode_ = 0;
    void audioDidStart();
    bool simulatedAudioRequested() const;
    void trayAvailabilityChanged(bool available);
    std::optional<std::string> badgeLabel_;

    int& argc_;
    char** argv_;
    foundation::RunLoop* loop_ = nullptr;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<QApplication> qt_;
    std::unique_ptr<SoundServerWatchdog> watchdog_;
    std::shared_ptr<TransitionsMediator> windows_;
    std::unique_ptr<SystemPowerMonitor> powerMonitor_;
    std::shared_ptr<SelectedProfileApplier> profileApplier_;  // outlives the delegate that starts it
    std::unique_ptr<AppDelegate> delegate_;
    foundation::Disposable listeningForWatchdog_;
    std::unique_ptr<MainMenuController> mainMenu_;
    std::unique_ptr<StatusMenuController> statusMenu_;
    std::unique_ptr<ui::testing::RemoteControl> remoteControl_;
};

}  // namespace app
