#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {

class TuningWizardRun;

// What the delegate, the menus and the screens ask of the windows; the window
// coordinator answers. Screens reach it through shared(), never by including the
// coordinator.
class ShellWindows {
public:
    virtual ~ShellWindows() = default;

    // The coordinator the screens talk to: whatever the installed provider returns
    // (the shell installs its coordinator); null before one is installed.
    static std::shared_ptr<ShellWindows> shared();
    using Provider = std::function<std::shared_ptr<ShellWindows>()>;
    static void setSharedProvider(Provider provider);

    virtual void showRealtimeTuningWindow() = 0;
    virtual bool isRealtimeTuningWindowVisible() const = 0;
    // A screen by its identifier as the main window's content, the window shown:
    // "MainViewController" (sign-in choices), "PreferencesViewController",
    // "MeterViewController", "CycleViewController", "SignUpViewController".
    virtual void showMainWindowContent(const std::string& identifier) = 0;
    void showLoginChoices() { showMainWindowContent("MainViewController"); }
    // Deminiaturises every miniaturised window.
    virtual void deminiaturizeWindows() = 0;
    // Brings the app to the front, ignoring other applications.
    virtual void activate() = 0;

    // The coordinator's commands the menus run.
    virtual void showHelp() {}
    virtual void showWebHearingTestAlert() {}
    virtual void showTuningWizard() {}
    virtual void showOnboarding() {}
    virtual void importLocalProfiles() {}
    virtual void exportLocalProfiles() {}
    // Refreshes through the tuning window when it shows its tuning screen; false when
    // it does not.
    virtual bool fetchProfilesInTuningWindow() { return false; }
    // Stops a running tuning wizard, forgets it and closes the main window.
    virtual void endTuningWizard() {}

    // What the screens ask of it.
    // The e-mail log-in as the main window's content, the address filled in.
    virtual void showLogin(const std::optional<std::string>& email) { (void)email; }
    virtual void closeMainWindow() {}
    virtual void showDriverMissingAlert() {}
    // Turns processing on when the loopback driver is not the default output.
    virtual void turnProcessingOnIfNeeded() {}
    // A wizard run has ended by itself: the coordinator forgets it when it is the one it
    // holds, and closes the main window unless that window is already on its way out.
    virtual void tuningWizardRunEnded(const TuningWizardRun* run) { (void)run; }
};

}  // namespace app
