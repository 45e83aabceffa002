#include "app/main/app_assembly.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "app/account_windows/account_screens.h"
#include "app/audio/audio_controller.h"
#include "app/audio/sound_server_watchdog.h"
#include "app/common/logging_service.h"
#include "app/common/user_settings.h"
#include "app/controls/show_alert.h"
#include "app/desktop/crash_reporter.h"
#include "app/desktop/dock_badge.h"
#include "app/desktop/feedback_helper.h"
#include "app/desktop/services.h"
#include "app/desktop/single_instance.h"
#include "app/desktop/system_power_monitor.h"
#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_set.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "app/profiles/selected_profile_applier.h"
#include "app/shell/app_delegate.h"
#include "app/shell/status_menu_controller.h"
#include "app/shell/transitions_mediator.h"
#include "app/tracking/usage_tracking_helper.h"
#include "app/tuning_window/realtime_tuning_view_controller.h"
#include "app/wizard_window/tuning_wizard_run.h"
#include "app/wizard_window/tuning_wizard_view_controller.h"
#include "audio_hal/audio_system.h"
#include "audio_hal/pulse_audio_backend.h"
#include "audio_hal/pulse_driver_release.h"
#include "audio_hal/sim_audio_backend.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"
#include "foundation/user_defaults.h"
#include "ui/application.h"
#include "ui/qt/qt_platform.h"
#include "ui/resources.h"
#include "ui/status_item.h"
#include "ui/testing/remote_control.h"

namespace app {
namespace {

// Bridges the UI layer's application object to the delegate.
class ApplicationBridge : public ui::ApplicationDelegate {
public:
    ApplicationBridge(AppDelegate& delegate, std::function<void()> stopLoop)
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
    AppDelegate& delegate_;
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

AppAssembly::AppAssembly(int& argc, char** argv) : argc_(argc), argv_(argv) {}

AppAssembly::~AppAssembly() = default;

void AppAssembly::installLogging() {
    loop_ = &foundation::RunLoop::main();
    LoggingService::shared();
}

bool AppAssembly::claimSingleInstance() {
    // A later launch asks the running one to come forward and ends.
    auto claim = SingleInstance::acquire(SingleInstance::defaultSocketPath(),
                                         [] { ui::Application::shared().reopen(); });
    if (claim.role == SingleInstance::Role::handedOver) {
        VLOG_INFO("Aurvane Velliq is already running: asked it to come forward");
        foundation::Logger::shared().flush();
        return false;
    }
    if (claim.role == SingleInstance::Role::busy) {
        // Two engines would process the same sound twice, and quitting either would stop it.
        VLOG_ERROR("Aurvane Velliq is already running but does not answer: not starting a second copy");
        foundation::Logger::shared().flush();
        claimExitCode_ = 1;
        return false;
    }
    instance_ = std::move(claim.instance);
    return true;
}

void AppAssembly::startQt() {
    if (!hasDisplay()) return;
    // Web pages (help, sign-in) share the app's GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qt_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setApplicationName(QStringLiteral("Aurvane Velliq"));
    QApplication::setDesktopFileName(QStringLiteral("aurvane-velliq"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (auto icon = ui::Resources::shared().find("aurvane-velliq.svg"))
        QApplication::setWindowIcon(QIcon(QString::fromStdString(icon->string())));
    ui::qt::install(*qt_);
}

// Simulated devices only when asked for (demos, tests): VELLIQ_SIMULATED_AUDIO=1 or
// --simulated-audio. Otherwise the sound server, even one that is not up yet.
bool AppAssembly::simulatedAudioRequested() const {
    if (const char* env = std::getenv("VELLIQ_SIMULATED_AUDIO"); env && *env && std::string(env) != "0") return true;
    for (int i = 1; i < argc_; ++i)
        if (std::string(argv_[i]) == "--simulated-audio") return true;
    return false;
}

void AppAssembly::chooseAudioBackend() {
    if (simulatedAudioRequested()) {
        VLOG_INFO("Audio backend: simulated devices (asked for)");
        hal::SimAudioBackend::Options simOptions;
        simOptions.clock = hal::SimClockMode::realTime;
        hal::AudioSystem::setShared(hal::AudioSystem::create(hal::SimAudioBackend::create(simOptions)));
        return;
    }
    hal::PulseAudioBackend::Options options;
    options.driverOwner = hal::pulse::makeDriverOwner();
    // A loopback sink a killed run left as the default output gives way to the device
    // the user listened on then.
    options.fallbackSink = foundation::UserDefaults::standard()
                               .stringForKey(std::string(UserSettings::lastListeningDevice.rawValue()))
                               .value_or("");
    // At login the app may well start before the sound server: it waits for it, and
    // the engine takes the output over once it answers.
    options.waitForServer = true;
    auto pulse = hal::PulseAudioBackend::create(options);
    if (!pulse) {
        VLOG_ERROR("Audio backend: the sound server's client could not be started; no audio processing");
        return;
    }
    if (pulse->isConnected())
        VLOG_INFO("Audio backend: sound server (" + pulse->serverDescription() + ")");
    else
        VLOG_WARNING("Audio backend: sound server not reachable yet; the engine starts once it answers");
    hal::AudioSystem::setShared(hal::AudioSystem::create(pulse));
    watchdog_ = SoundServerWatchdog::start(SoundServerWatchdog::helperBesideExecutable(), pulse->driverOwner(),
                                           options.server);
}

void AppAssembly::installWindows() {
    // The real screens go into the storyboard before the coordinator fills in its
    // placeholders.
    registerAccountScreens();
    RealtimeTuningViewController::registerInStoryboard();
    TuningWizardViewController::registerInStoryboard();
    // The coordinator owns the windows and answers the audio engine's dialogs from here on.
    windows_ = TransitionsMediator::shared();
    windows_->setTuningWizardFactory(
        makeTuningWizardFactory(windows_, [] { return appWizardEnvironment(Services::shared().audio); }));
}

void AppAssembly::makeDelegate() {
    AppDelegate::Dependencies d;
    d.windows = windows_;
    d.isMenuBarVisible = [display = static_cast<bool>(qt_)] { return display && ui::StatusBar::system().isAvailable(); };
    d.setBadgeLabel = [this, display = static_cast<bool>(qt_)](const std::optional<std::string>& label) {
        if (!display) return;
        DockBadge::shared().setBadgeLabel(label);
        badgeLabel_ = label;
        if (statusMenu_) statusMenu_->setBadgeLabel(label);
    };
    d.startPowerObservers = [this] {
        if (!qt_) {
            VLOG_WARNING("Sleep, wake and power-off are not followed without the desktop's event loop");
            return;
        }
        powerMonitor_ = std::make_unique<SystemPowerMonitor>(SystemPowerMonitor::Handlers{
            .willSleep = [this] { delegate_->systemWillSleep(); },
            .didWake = [this] { delegate_->systemDidWake(); },
            .willPowerOff = [this] { delegate_->systemWillPowerOff(); },
        });
    };
    // The output is back on the listening device once the engine has quit: nothing
    // left for the watchdog then.
    d.quitAudio = [this](std::function<void()> done) {
        Services::shared().audio->quit([this, done] {
            if (watchdog_) watchdog_->quitCleanly();
            if (done) done();
        });
    };
    d.audioStartCompletion = [this] { audioDidStart(); };
    delegate_ = std::make_unique<AppDelegate>(std::move(d));
}

// Until a profile is applied the audio passes through unprocessed. Once the engine
// runs, the selected profile (the stored one while signed in, else the newest) is
// applied, and again whenever the profile list changes; the tuning window's profile
// list takes that over while the window is loaded.
void AppAssembly::audioDidStart() {
    auto& services = Services::shared();
    if (!services.audio || !services.dsp) return;
    if (!profileApplier_) {
        std::weak_ptr<AudioController> weakAudio = services.audio;
        std::weak_ptr<DSPService> weakDsp = services.dsp;
        profileApplier_ = SelectedProfileApplier::create(
            services.dsp->cache(),
            [weakDsp]() -> std::optional<std::string> {
                auto dsp = weakDsp.lock();
                auto synchronizer = dsp ? dsp->synchronizer() : nullptr;
                return synchronizer ? synchronizer->selectedProfileId() : std::nullopt;
            },
            [weakAudio](const std::shared_ptr<DspParametersSet>& profile) {
                if (auto controller = weakAudio.lock()) controller->update(profile);
            },
            [windows = windows_] {
                return std::dynamic_pointer_cast<SelectedProfileOwner>(windows->realtimeTuningViewController());
            });
    }
    profileApplier_->audioDidStart();
}

void AppAssembly::launch() {
    auto& application = ui::Application::shared();
    application.setDelegate(std::make_shared<ApplicationBridge>(*delegate_, [this] {
        if (!qt_) loop_->stop();
    }));
    if (!qt_) VLOG_INFO("No display: running without windows or tray");

    delegate_->applicationDidFinishLaunching();
    // The subject replays the device a start may already have chosen.
    if (watchdog_)
        listeningForWatchdog_ = Services::shared().audio->selectedDeviceUpdatedSubject.subscribe(
            [this](const std::optional<CoreAudioDevice>& device) {
                if (auto uid = device ? device->uid() : std::nullopt) watchdog_->setListeningDevice(*uid);
            });
    application.finishLaunching();
}

void AppAssembly::connectHelpers() {
    std::weak_ptr<UserService> weakUser = Services::shared().user;
    UsageTrackingHelper::shared().setAlertHooks(
        [](const std::string& title, const std::string& message, const std::string& button,
           std::function<void()> completion) { showAlert(title, message, button, std::move(completion)); },
        [] { FeedbackHelper::shared().sendEmail(); });
    FeedbackHelper::shared().setAccountEmailProvider([weakUser]() -> std::optional<std::string> {
        auto user = weakUser.lock();
        return user ? user->authorizedUserEmail() : std::nullopt;
    });
}

void AppAssembly::installMainMenu() {
    if (!qt_) return;
    MenuCommands commands;
    commands.windows = windows_;
    mainMenu_ = std::make_unique<MainMenuController>(commands);
    mainMenu_->awake();
    ui::Application::shared().setMainMenu(mainMenu_->mainMenu());
}

void AppAssembly::installStatusMenu() {
    if (!qt_) return;
    auto& bar = ui::StatusBar::system();
    if (bar.isAvailable()) trayAvailabilityChanged(true);
    else VLOG_WARNING("No tray on this desktop: the app's window opens at launch instead, with its menu bar");
    bar.observeAvailability([this](bool available) { trayAvailabilityChanged(available); });
}

void AppAssembly::trayAvailabilityChanged(bool available) {
    if (available == static_cast<bool>(statusMenu_)) return;
    if (!available) {
        statusMenu_.reset();
        VLOG_WARNING("The tray went away: the app's commands are in its windows' menu bar");
        return;
    }
    StatusMenuController::Dependencies menu;
    menu.commands.windows = windows_;
    menu.isMenuBarVisible = [] { return ui::StatusBar::system().isAvailable(); };
    statusMenu_ = std::make_unique<StatusMenuController>(menu);
    statusMenu_->awake();
    if (badgeLabel_) statusMenu_->setBadgeLabel(badgeLabel_);
    VLOG_INFO("Tray icon shown");
}

void AppAssembly::startRemoteControl() {
    if (qt_) remoteControl_ = ui::testing::RemoteControl::startFromEnvironment();
}

void AppAssembly::run() {
    if (qt_) qt_->exec();
    else loop_->run();
}

void AppAssembly::shutDown() {
    // The services live for the whole process, so the engine and its devices stay;
    // only the profile writes still queued are let finish before exit.
    if (auto cache = Services::shared().dsp->cache()) cache->waitForPendingWrites();
    powerMonitor_.reset();
    remoteControl_.reset();
    statusMenu_.reset();
    foundation::Logger::shared().flush();
    instance_.reset();
    CrashReporter::uninstall();
    if (qt_) ui::qt::uninstall();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace app
