// aurvane-velliq: the desktop app. With a display, Qt's event loop drives the main run
// loop and the app lives in the tray; without one it runs the same services on the run
// loop alone and says so. SIGINT/SIGTERM and the menus' Quit run the same hand-shake:
// the sound output goes back to the real device before the process ends.
#include <signal.h>

#include <QApplication>
#include <QIcon>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/account_windows/account_screens.h"
#include "app/tuning_window/realtime_tuning_view_controller.h"
#include "app/wizard_window/tuning_wizard_run.h"
#include "app/wizard_window/tuning_wizard_view_controller.h"
#include "app/audio/audio_controller.h"
#include "app/controls/show_alert.h"
#include "app/audio/sound_server_watchdog.h"
#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_set.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "app/profiles/selected_profile_applier.h"
#include "app/shell/app_delegate.h"
#include "app/desktop/crash_reporter.h"
#include "app/desktop/dock_badge.h"
#include "app/desktop/feedback_helper.h"
#include "app/common/logging_service.h"
#include "app/desktop/open_at_login_controller.h"
#include "app/desktop/services.h"
#include "app/desktop/single_instance.h"
#include "app/shell/status_menu_controller.h"
#include "app/desktop/system_power_monitor.h"
#include "app/shell/transitions_mediator.h"
#include "app/tracking/usage_tracking_helper.h"
#include "app/tuning_window/realtime_tuning_view_controller.h"
#include "app/common/user_settings.h"
#include "audio_hal/audio_system.h"
#include "audio_hal/pulse_audio_backend.h"
#include "audio_hal/pulse_driver_release.h"
#include "audio_hal/sim_audio_backend.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"
#include "foundation/user_defaults.h"
#include "ui/application.h"
#include "ui/qt/qt_platform.h"
#include "ui/resources.h"
#include "ui/status_item.h"
#include "ui/testing/remote_control.h"

namespace {

// The sound server when one answers, the simulated devices otherwise. With the sound
// server, the watchdog that hands the output back should this process die.
std::unique_ptr<app::SoundServerWatchdog> chooseAudioBackend() {
    hal::PulseAudioBackend::Options options;
    options.driverOwner = hal::pulse::makeDriverOwner();
    // A loopback sink a killed run left as the default output gives way to the device
    // the user listened on then.
    options.fallbackSink = foundation::UserDefaults::standard()
                               .stringForKey(std::string(app::UserSettings::lastListeningDevice.rawValue()))
                               .value_or("");
    if (auto pulse = hal::PulseAudioBackend::create(options)) {
        VLOG_INFO("Audio backend: sound server (" + pulse->serverDescription() + ")");
        hal::AudioSystem::setShared(hal::AudioSystem::create(pulse));
        return app::SoundServerWatchdog::start(app::SoundServerWatchdog::helperBesideExecutable(),
                                               pulse->driverOwner(), options.server);
    }
    VLOG_WARNING("Audio backend: simulated devices (no sound server reachable)");
    hal::SimAudioBackend::Options simOptions;
    simOptions.clock = hal::SimClockMode::realTime;
    hal::AudioSystem::setShared(hal::AudioSystem::create(hal::SimAudioBackend::create(simOptions)));
    return nullptr;
}


// Bridges the UI layer's application object to the delegate.
class ApplicationBridge : public ui::ApplicationDelegate {
public:
    ApplicationBridge(app::AppDelegate& delegate, std::function<void()> stopLoop)
        : delegate_(delegate), stopLoop_(std::move(stopLoop)) {}

    ui::TerminateReply applicationShouldTerminate(ui::Application& application) override {
        delegate_.applicationShouldTerminate([&application](bool terminate) {
            application.replyToApplicationShouldTerminate(terminate);
        });
        return ui::TerminateReply::Later;
    }
    void applicationWillTerminate(ui::Application&) override {
        delegate_.applicationWillTerminate();
        // Qt's loop ends through the platform; the bare run loop ends here.
        stopLoop_();
    }
    bool applicationShouldHandleReopen(ui::Application&, bool hasVisibleWindows) override {
        return delegate_.applicationShouldHandleReopen(hasVisibleWindows);
    }

private:
    app::AppDelegate& delegate_;
    std::function<void()> stopLoop_;
};

bool hasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
    // Signals are taken by one waiting thread; block them before any other thread starts.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    auto& loop = foundation::RunLoop::main();
    app::LoggingService::shared();

    // One copy per user: a later launch asks the running one to come forward and ends.
    auto instance = app::SingleInstance::acquire(app::SingleInstance::defaultSocketPath(),
                                                 [] { ui::Application::shared().reopen(); });
    if (instance.role == app::SingleInstance::Role::handedOver) {
        VLOG_INFO("Aurvane Velliq is already running: asked it to come forward");
        foundation::Logger::shared().flush();
        return 0;
    }

    std::unique_ptr<QApplication> qt;
    if (hasDisplay()) {
        // Web pages (help, sign-in) share the app's GL contexts.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        qt = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Aurvane Velliq"));
        QApplication::setDesktopFileName(QStringLiteral("aurvane-velliq"));
        QApplication::setQuitOnLastWindowClosed(false);
        if (auto icon = ui::Resources::shared().find("aurvane-velliq.svg"))
            QApplication::setWindowIcon(QIcon(QString::fromStdString(icon->string())));
        ui::qt::install(*qt);
    }

    // The engine the services create needs its devices.
    auto watchdog = chooseAudioBackend();

    // The real screens go into the storyboard before the coordinator fills in its
    // placeholders.
    app::registerAccountScreens();
    app::RealtimeTuningViewController::registerInStoryboard();
    app::TuningWizardViewController::registerInStoryboard();
    // The coordinator owns the windows and answers the audio engine's dialogs from here on.
    auto windows = app::TransitionsMediator::shared();
    windows->setTuningWizardFactory(app::makeTuningWizardFactory(
        windows, [] { return app::appWizardEnvironment(app::Services::shared().audio); }));
    std::unique_ptr<app::SystemPowerMonitor> powerMonitor;
    std::shared_ptr<app::SelectedProfileApplier> profileApplier;  // outlives the delegate that starts it
    std::unique_ptr<app::AppDelegate> delegate;

    app::AppDelegate::Dependencies d;
    d.windows = windows;
    d.isMenuBarVisible = [display = static_cast<bool>(qt)] { return display && ui::StatusBar::system().isAvailable(); };
    std::unique_ptr<app::StatusMenuController> statusMenu;
    d.setBadgeLabel = [display = static_cast<bool>(qt), &statusMenu](const std::optional<std::string>& label) {
        if (!display) return;
        app::DockBadge::shared().setBadgeLabel(label);
        if (statusMenu) statusMenu->setBadgeLabel(label);
    };
    d.startPowerObservers = [&] {
        if (!qt) {
            VLOG_WARNING("Sleep, wake and power-off are not followed without the desktop's event loop");
            return;
        }
        powerMonitor = std::make_unique<app::SystemPowerMonitor>(app::SystemPowerMonitor::Handlers{
            .willSleep = [&] { delegate->systemWillSleep(); },
            .didWake = [&] { delegate->systemDidWake(); },
            .willPowerOff = [&] { delegate->systemWillPowerOff(); },
        });
    };
    // The output is back on the listening device once the engine has quit: nothing
    // left for the watchdog then.
    d.quitAudio = [&watchdog](std::function<void()> done) {
        app::Services::shared().audio->quit([&watchdog, done] {
            if (watchdog) watchdog->quitCleanly();
            if (done) done();
        });
    };
    // Until a profile is applied the audio passes through unprocessed. Once the engine
    // runs, the selected profile (the stored one while signed in, else the newest) is
    // applied, and again whenever the profile list changes.
    auto tuningScreen = [windows] {
        return std::dynamic_pointer_cast<app::RealtimeTuningViewController>(windows->realtimeTuningViewController());
    };
    d.audioStartCompletion = [&profileApplier, tuningScreen] {
        auto& services = app::Services::shared();
        if (!services.audio || !services.dsp) return;
        if (!profileApplier) {
            std::weak_ptr<app::AudioController> weakAudio = services.audio;
            std::weak_ptr<app::DSPService> weakDsp = services.dsp;
            profileApplier = app::SelectedProfileApplier::create(
                services.dsp->cache(),
                [weakDsp]() -> std::optional<std::string> {
                    auto dsp = weakDsp.lock();
                    auto synchronizer = dsp ? dsp->synchronizer() : nullptr;
                    return synchronizer ? synchronizer->selectedProfileId() : std::nullopt;
                },
                [weakAudio, tuningScreen](const std::shared_ptr<app::DspParametersSet>& profile) {
                    // Once the tuning window is up, its profile list owns the selection.
                    if (tuningScreen()) return;
                    if (auto controller = weakAudio.lock()) controller->update(profile);
                });
        }
        // With profiles listed the window applies its selection; an empty cache is the
        // applier's to report (nothing applied, the audio stays unprocessed).
        auto screen = tuningScreen();
        if (screen && screen->observedProfilesEmpty() == std::optional<bool>(false)) screen->handleProfilesUpdate();
        else if (profileApplier) profileApplier->applySelected();
    };
    delegate = std::make_unique<app::AppDelegate>(std::move(d));

    auto& application = ui::Application::shared();
    application.setDelegate(std::make_shared<ApplicationBridge>(*delegate, [&loop, &qt] {
        if (!qt) loop.stop();
    }));
    if (!qt) VLOG_INFO("No display: running without windows or tray");

    delegate->applicationDidFinishLaunching();
    // The subject replays the device a start may already have chosen.
    foundation::Disposable listeningForWatchdog;
    if (watchdog)
        listeningForWatchdog = app::Services::shared().audio->selectedDeviceUpdatedSubject.subscribe(
            [&watchdog](const std::optional<app::CoreAudioDevice>& device) {
                if (auto uid = device ? device->uid() : std::nullopt) watchdog->setListeningDevice(*uid);
            });
    application.finishLaunching();

    auto& services = app::Services::shared();
    std::weak_ptr<app::UserService> weakUser = services.user;
    app::UsageTrackingHelper::shared().setAlertHooks(
        [](const std::string& title, const std::string& message, const std::string& button,
           std::function<void()> completion) { app::showAlert(title, message, button, std::move(completion)); },
        [] { app::FeedbackHelper::shared().sendEmail(); });
    app::FeedbackHelper::shared().setAccountEmailProvider([weakUser]() -> std::optional<std::string> {
        auto user = weakUser.lock();
        return user ? user->authorizedUserEmail() : std::nullopt;
    });

    std::unique_ptr<app::MainMenuController> mainMenu;
    if (qt) {
        app::MenuCommands commands;
        commands.windows = windows;
        mainMenu = std::make_unique<app::MainMenuController>(commands);
        mainMenu->awake();
        application.setMainMenu(mainMenu->mainMenu());
        if (ui::StatusBar::system().isAvailable()) {
            app::StatusMenuController::Dependencies menu;
            menu.commands = commands;
            menu.isMenuBarVisible = [] { return ui::StatusBar::system().isAvailable(); };
            statusMenu = std::make_unique<app::StatusMenuController>(menu);
            statusMenu->awake();
            VLOG_INFO("Tray icon shown");
        } else {
            VLOG_WARNING("No tray on this desktop: the app's window opens at launch instead");
        }
    }

    // Full-app tests drive the windows through a private socket they name; off unless asked.
    std::unique_ptr<ui::testing::RemoteControl> remoteControl;
    if (qt) remoteControl = ui::testing::RemoteControl::startFromEnvironment();

    std::atomic<int> signalsSeen{0};
    std::thread signalWaiter([&] {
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

    if (qt) qt->exec();
    else loop.run();

    // The services live for the whole process, so the engine and its devices stay;
    // only the profile writes still queued are let finish before exit.
    if (auto cache = services.dsp->cache()) cache->waitForPendingWrites();
    powerMonitor.reset();
    remoteControl.reset();
    statusMenu.reset();
    foundation::Logger::shared().flush();
    instance.instance.reset();
    app::CrashReporter::uninstall();
    if (qt) ui::qt::uninstall();
    std::fflush(nullptr);
    // Worker threads of the services may still run; leave without static teardown.
    std::_Exit(0);
}
