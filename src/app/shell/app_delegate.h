#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/shell_windows.h"

namespace app {

class Services;

// The spine of the process: brings it up in a fixed order, holds termination back
// until the audio engine has handed the sound output back, follows sleep, wake and
// power-off, and answers a reopen (a second launch, a click on the launcher).
// Main thread only.
class AppDelegate {
public:
    enum class MicrophoneStatus { authorized, notDetermined, denied, restricted, unknown };

    struct Dependencies {
        std::function<Services&()> services;             // empty: Services::shared()
        std::shared_ptr<ShellWindows> windows;     // none: no windows (no display)
        std::function<bool()> isMenuBarVisible;          // a tray host shows the status item
        std::function<void()> startPowerObservers;       // sleep, wake and power-off
        std::function<void(const std::optional<std::string>&)> setBadgeLabel;
        // The sound server grants capture of the loopback monitor without a prompt.
        std::function<MicrophoneStatus()> microphoneStatus;
        std::string crashesDirectory;                    // empty: the crash reporter's default
        bool installCrashReporter = true;
        double quitTimeout = 10.0;                       // seconds the engine gets to quit
        // Runs once the audio engine's first start has ended.
        std::function<void()> audioStartCompletion;
        // How the engine is asked to quit (empty: AudioController::quit of the services).
        std::function<void(std::function<void()>)> quitAudio;
    };

    explicit AppDelegate(Dependencies dependencies);

    void applicationDidFinishLaunching();
    // Always "later": reply(true) follows once the engine has quit (or the time-out passed).
    void applicationShouldTerminate(std::function<void(bool terminate)> reply);
    void applicationWillTerminate();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void systemWillSleep();
    void systemDidWake();
    void systemWillPowerOff();
    void checkMicrophonePermission();

private:
    Services& services() const;
    void showTuningWindowAndActivate();

    Dependencies deps_;
    bool launched_ = false;
};

}  // namespace app
