#pragma once

#include <string>

namespace app {

// What the delegate and the menus ask of the windows; the window coordinator answers.
class ShellWindows {
public:
    virtual ~ShellWindows() = default;

    virtual void showRealtimeTuningWindow() = 0;
    virtual bool isRealtimeTuningWindowVisible() const = 0;
    // A screen by its identifier as the main window's content, the window shown:
    // "MainViewController" (sign-in choices), "PreferencesViewController",
    // "MeterViewController", "CycleViewController".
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
};

}  // namespace app
