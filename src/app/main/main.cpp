// aurvane-velliq: the desktop app. With a display, Qt's event loop drives the main run
// loop and the app lives in the tray; without one it runs the same services on the run
// loop alone and says so. SIGINT/SIGTERM and the menus' Quit run the same hand-shake:
// the sound output goes back to the real device before the process ends.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/desktop/crash_reporter.h"
#include "app/main/app_assembly.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "ui/application.h"

namespace {

// Quit signals are the process's: taken by one waiting thread, so they are blocked
// before any other thread starts.
sigset_t blockQuitSignals() {
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    return quitSignals;
}

// The first signal asks the app to quit (the hand-shake); a second one ends the process.
void watchQuitSignals(sigset_t quitSignals) {
    static std::atomic<int> signalsSeen{0};
    std::thread signalWaiter([quitSignals] {
        for (;;) {
            int signal = 0;
            if (sigwait(&quitSignals, &signal) != 0) continue;
            if (signalsSeen.fetch_add(1) > 0) {
                VLOG_ERROR("Second quit signal: exiting without the audio hand-over");
                foundation::Logger::shared().flush();
                std::_Exit(1);
            }
            foundation::mainQueue().async([signal] {
                VLOG_INFO("Quit requested by signal " + std::to_string(signal));
                ui::Application::shared().terminate();
            });
        }
    });
    // The waiter stays in sigwait for the life of the process.
    signalWaiter.detach();
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything that could crash: Qt, the sound server, the watchdog, the windows.
    app::CrashReporter::arm(app::CrashReporter::defaultCrashesDirectory());
    const sigset_t quitSignals = blockQuitSignals();
    app::AppAssembly app(argc, argv);
    app.installLogging();
    if (!app.claimSingleInstance()) {
        app::CrashReporter::uninstall();
        return app.claimExitCode();
    }
    app.startQt();
    app.chooseAudioBackend();
    app.installWindows();
    app.installMainMenu();
    app.makeDelegate();
    app.launch();
    app.connectHelpers();
    app.installStatusMenu();
    app.startRemoteControl();
    watchQuitSignals(quitSignals);
    app.run();
    app.shutDown();
}
