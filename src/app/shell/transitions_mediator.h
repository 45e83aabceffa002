#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/audio/audio_dialogs.h"
#include "app/common/login_screen.h"
#include "app/common/main_storyboard.h"
#include "app/common/realtime_tuning_content.h"
#include "app/common/screen_background.h"
#include "app/common/shell_windows.h"
#include "app/common/tuning_wizard_run_interface.h"
#include "foundation/run_loop.h"
#include "ui/alert.h"
#include "ui/resources.h"
#include "ui/storyboard.h"
#include "ui/view_controller.h"
#include "ui/window_controller.h"

namespace app {

class Services;

class MainWindowController : public ui::WindowController {
public:
    const char* className() const override { return "MainWindowController"; }
    void loadWindow() override;
};

class HelpWindowController : public ui::WindowController {
public:
    const char* className() const override { return "HelpWindowController"; }
    void loadWindow() override;
};

// The real-time tuning window: borderless look, full-size content, width 970 to 1920
// points, height fixed at 250. Its content is the screen "RealtimeTuningViewController".
class RealtimeTuningWindowController : public ui::WindowController {
public:
    RealtimeTuningWindowController() = default;
    const char* className() const override { return "RealtimeTuningWindowController"; }
    void loadWindow() override;
    void windowDidLoad() override;

    ui::Size minimumWindowSize{970, 250};
    ui::Size maximumWindowSize{1920, 250};
};

// The one place the app opens its windows and application-level dialogs through. It
// owns the main window (content swapped by identifier), the help window and the
// real-time tuning window, the running tuning wizard, and the switch prompt while it is
// shown. Main thread only.
class TransitionsMediator : public AudioDialogs,
                            public ShellWindows,
                            public std::enable_shared_from_this<TransitionsMediator> {
public:
    using AlertPresenter = std::function<void(const std::string& title, const std::string& message,
                                              const std::string& buttonTitle, std::function<void()> completion)>;
    // What the coordinator reaches outside itself; empty members take the app's own.
    struct Dependencies {
        std::function<Services&()> services;                 // Services::shared()
        TuningWizardFactory makeTuningWizard;                 // none: the wizard is not in this build
        std::function<bool()> isLoopbackDriverDefaultOutput;  // the device layer
        std::function<void()> terminate;                      // ui::Application's terminate
        std::function<void()> activate;                       // ui::Application's activate
        std::function<void(const std::string& url)> openURL;  // xdg-open
        std::function<void()> sendFeedback;                   // FeedbackHelper::shared().sendEmail()
        AlertPresenter showAlert;                             // app::showAlert
        std::function<std::filesystem::path()> desktopFolder; // $XDG_DESKTOP_DIR, else ~/Desktop
        std::string webHearingTestURL;                        // Config::hearingTestURL()
        std::string installerURL;                             // Config::installerURL()
    };
    static constexpr double kSwitchPromptTimeout = 10.0;

    // The process's coordinator, made on first use; it also answers the audio engine's
    // dialogs from then on.
    static std::shared_ptr<TransitionsMediator> shared();
    static std::shared_ptr<TransitionsMediator> create(Dependencies dependencies = {});
    explicit TransitionsMediator(Dependencies dependencies);
    ~TransitionsMediator() override;

    // The tuning wizard plugs its engine in here once it exists.
    void setTuningWizardFactory(TuningWizardFactory factory) { deps_.makeTuningWizard = std::move(factory); }

    const std::shared_ptr<MainWindowController>& mainWindowController() const { return mainWindowController_; }
    const std::shared_ptr<HelpWindowController>& helpWindowController() const { return helpWindowController_; }
    const std::shared_ptr<RealtimeTuningWindowController>& realtimeTuningWindowController() const {
        return realtimeTuningWindowController_;
    }
    const std::shared_ptr<TuningWizardRun>& tuningWizard() const { return tuningWizard_; }
    void setTuningWizard(std::shared_ptr<TuningWizardRun> run) { tuningWizard_ = std::move(run); }
    const std::shared_ptr<ui::Alert>& deviceSwitchAlert() const { return deviceSwitchAlert_; }
    const foundation::TimerRef& switchAlertTimer() const { return switchAlertTimer_; }
    // The tuning window's content when it is the tuning screen, else null.
    std::shared_ptr<ui::ViewController> realtimeTuningViewController() const;
    // The same, loading the tuning window first when it has not been loaded yet; logs
    // why there is none.
    std::shared_ptr<ui::ViewController> loadRealtimeTuningViewController(const char* purpose);

    void showHelp() override;
    void showMainWindow(const std::string& identifier);
    void showLogin(const std::optional<std::string>& email) override;
    void showOnboarding() override;
    void showWebHearingTestAlert() override;
    void showTuningWizard() override;
    void showTooLoudVolumeAlert(const std::string& deviceName) override;
    void showSwitchPrompt(const std::string& deviceName, std::function<void(bool)> completion) override;
    void hideSwitchPromptIfNeeded() override;
    void handlePromptTimer();
    void showMissingPresetsAlert();
    void showVolumeRecommendationAlert();
    void showDriverMissingAlert() override;
    // Asks for a file (modal panel), then reads it on a worker queue; the outcome (an
    // alert, the log lines ending with "Exit") comes later on the main queue.
    void importLocalProfiles() override;
    // Turns processing on when the loopback driver is not the default output.
    void turnProcessingOnIfNeeded() override;
    void exportLocalProfiles() override;

    // ShellWindows.
    void showRealtimeTuningWindow() override;
    bool isRealtimeTuningWindowVisible() const override;
    void showMainWindowContent(const std::string& identifier) override { showMainWindow(identifier); }
    void deminiaturizeWindows() override;
    void activate() override;
    bool fetchProfilesInTuningWindow() override;
    void endTuningWizard() override;
    void closeMainWindow() override;
    void tuningWizardRunEnded(const TuningWizardRun* run) override;

    // The transparency the preferences slider shows and sets: the tuning window's
    // opacity while it shows the tuning screen; none otherwise.
    std::optional<double> tuningWindowOpacity() const;
    void setTuningWindowOpacity(double opacity);

private:
    Services& services() const;
    // The tuning window once it exists; a window is not made just to ask.
    ui::Window* loadedTuningWindow() const;
    void present(ui::WindowController& controller, std::shared_ptr<ui::ViewController> screen);
    void track(const std::string& event, const std::optional<std::map<std::string, std::string>>& parameters = {});
    void alert(const std::string& title, const std::string& message, const std::string& button,
               std::function<void()> completion = {});
    void placeTuningWindowAgainstMainWindow();
    void endSwitchPrompt(bool log);

    Dependencies deps_;
    std::shared_ptr<MainWindowController> mainWindowController_;
    std::shared_ptr<HelpWindowController> helpWindowController_;
    std::shared_ptr<RealtimeTuningWindowController> realtimeTuningWindowController_;
    std::shared_ptr<TuningWizardRun> tuningWizard_;
    // The screen the running wizard shows in the main window.
    std::weak_ptr<ui::ViewController> tuningWizardScreen_;
    // Set while another screen takes the main window from a running wizard: the window
    // stays open for it.
    bool replacingTuningWizardScreen_ = false;
    void endTuningWizardReplacedBy(const ui::ViewController& screen);
    std::shared_ptr<ui::Alert> deviceSwitchAlert_;
    foundation::TimerRef switchAlertTimer_;
};

// Registers the window controllers and screens of the storyboard "Main" that the shell
// provides (the windows, preferences, meters, cycle durations) and placeholders for the
// screens other parts register later (tuning, wizard, sign-in, help). An identifier
// that is already registered is left as it is.
void registerMainStoryboard();

}  // namespace app
