/*
 * Decides which screen appears in which of three windows (main, help and tuning), and runs the
 * alerts and the wizard that go with them. Screens are made by identifier and pass through
 * present(), which swaps the window's content, shows it and brings the app forward. The wizard
 * lives in the main window and works against the tuning window's screen, so the tuning window is
 * loaded before a wizard is made. Each dependency that is set replaces the built-in service behind
 * it. Callbacks that outlive a call hold the coordinator weakly, so it has to be owned by a shared
 * pointer.
 */
#include "app/shell/transitions_mediator.h"

#include "app/shell/help_view_controller.h"
#include "app/shell/local_profiles_file.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "app/audio/brenn_loop.h"
#include "app/audio/core_audio_device.h"
#include "app/controls/show_alert.h"
#include "app/profiles/dsp_parameters_cache_observer.h"
#include "app/desktop/desktop_launcher.h"
#include "app/desktop/feedback_helper.h"
#include "app/common/hint_flags.h"
#include "app/desktop/services.h"
#include "configuration/config.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "ui/application.h"
#include "ui/panel.h"
#include "ui/resources.h"

namespace app {

// ---------------------------------------------------------------- window controllers

void MainWindowController::loadWindow() {
    auto window = ui::Window::make({0, 0, 640, 480}, ui::WindowStyleTitled | ui::WindowStyleClosable |
                                                         ui::WindowStyleMiniaturizable | ui::WindowStyleResizable);
    window->setTitle("Aurvane Velliq");
    window->center();
    setWindow(window);
}

void HelpWindowController::loadWindow() {
    auto window = ui::Window::make({0, 0, 900, 640}, ui::WindowStyleTitled | ui::WindowStyleClosable |
                                                         ui::WindowStyleMiniaturizable | ui::WindowStyleResizable);
    window->setTitle(ui::localized("Help.WindowTitle", "Aurvane Velliq Help"));
    window->center();
    setWindow(window);
}

void RealtimeTuningWindowController::loadWindow() {
    // Opens at the smallest size allowed; windowDidLoad() sets that same size as the lower limit.
    auto window = ui::Window::make({0, 0, minimumWindowSize.width, minimumWindowSize.height},
                                   ui::WindowStyleTitled | ui::WindowStyleClosable | ui::WindowStyleMiniaturizable |
                                       ui::WindowStyleResizable);
    window->setTitle("Aurvane Velliq");
    setWindow(window);
    // The screen is optional: if none can be made the window still exists without content, and
    // realtimeTuningViewController() then answers null.
    if (auto screen = instantiateController("RealtimeTuningViewController")) setContentViewController(screen);
    window->center();
}

// Gives the window its borderless look: the content reaches under a transparent title bar, and the
// clear background needs opaque to be false to let anything show through. With the title hidden,
// dragging the background moves the window.
void RealtimeTuningWindowController::windowDidLoad() {
    ui::WindowController::windowDidLoad();
    auto* w = window();
    if (!w) return;
    w->titleVisibility = ui::TitleVisibility::Hidden;
    w->titlebarAppearsTransparent = true;
    w->setStyleMask(w->styleMask() | ui::WindowStyleFullSizeContentView);
    w->movableByWindowBackground = true;
    w->opaque = false;
    w->backgroundColor = ui::Color::clear();
    w->setMinSize(minimumWindowSize);
    w->setMaxSize(maximumWindowSize);
    // Comes after both limits are set, so that the current size is fitted to them. The origin
    // stays where it was.
    w->setFrame({w->frame().origin, w->constrainSize(w->frame().size)}, false);
}

// ---------------------------------------------------------------- coordinator

namespace {
std::once_flag sharedOnce;
std::shared_ptr<TransitionsMediator> sharedMediator;

// Picks the folder the import panel opens in. A non-empty XDG_DESKTOP_DIR is taken as it is,
// without a check that it exists. Otherwise it is Desktop under HOME, or HOME itself when there is
// no such folder: with HOME=/home/a and no Desktop there, the result is /home/a. Without HOME it
// ends at "/Desktop" or "/".
std::filesystem::path defaultDesktopFolder() {
    if (const char* desktop = std::getenv("XDG_DESKTOP_DIR"); desktop && *desktop) return desktop;
    const char* home = std::getenv("HOME");
    std::filesystem::path folder = std::filesystem::path(home && *home ? home : "/") / "Desktop";
    // The overload with an error code does not throw: a folder that cannot be examined counts as
    // not there, and the fallback is used.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) folder = home && *home ? home : "/";
    return folder;
}

// Joins the pairs for the log in key order, as the map is sorted: {b: 2, a: 1} gives "a=1, b=2".
// An empty map gives an empty string.
std::string describeParameters(const std::map<std::string, std::string>& parameters) {
    std::string text;
    for (const auto& [key, value] : parameters) text += (text.empty() ? "" : ", ") + key + "=" + value;
    return text;
}
}  // namespace

// The screens reach the coordinator through ShellWindows::shared(): the one made on
// first use, as TransitionsMediator::shared() makes it.
const bool sharedProviderInstalled = [] {
    // Runs during static initialisation but only stores the lambda; the coordinator itself is made
    // when the provider is first called.
    ShellWindows::setSharedProvider([] { return std::static_pointer_cast<ShellWindows>(TransitionsMediator::shared()); });
    return true;
}();

// Makes the one shared coordinator, once even with several threads asking. Nothing called inside
// the block may ask for shared() again, since re-entering call_once on the same flag would hang.
std::shared_ptr<TransitionsMediator> TransitionsMediator::shared() {
    std::call_once(sharedOnce, [] {
        // Must come before create(): the constructor looks its window controllers up in this
        // storyboard.
        registerMainStoryboard();
        sharedMediator = create();
        AudioDialogs::setShared(sharedMediator);
    });
    return sharedMediator;
}

// A shared pointer is required, not just convenient: the alerts take weak_from_this(), which is
// empty for an object not owned by one, and their handlers would then skip whatever needs the
// coordinator.
std::shared_ptr<TransitionsMediator> TransitionsMediator::create(Dependencies dependencies) {
    return std::make_shared<TransitionsMediator>(std::move(dependencies));
}

TransitionsMediator::TransitionsMediator(Dependencies dependencies) : deps_(std::move(dependencies)) {
    auto& storyboard = ui::Storyboard::named(kMainStoryboard);
    // All three controllers are non-null once the constructor ends, from the storyboard or from
    // the fallbacks below. The other methods rely on this and dereference them unchecked.
    mainWindowController_ = storyboard.instantiate<MainWindowController>("mainWindowController");
    helpWindowController_ = storyboard.instantiate<HelpWindowController>("helpWindowController");
    realtimeTuningWindowController_ =
        storyboard.instantiate<RealtimeTuningWindowController>("RealtimeTuningWindowController");
    // The storyboard may not have been filled in (a test that builds its own); the
    // windows themselves are always there.
    if (!mainWindowController_) mainWindowController_ = std::make_shared<MainWindowController>();
    if (!helpWindowController_) helpWindowController_ = std::make_shared<HelpWindowController>();
    if (!realtimeTuningWindowController_)
        realtimeTuningWindowController_ = std::make_shared<RealtimeTuningWindowController>();
}

// Stops a pending switch prompt time-out. Its callback holds only a weak pointer, so one that
// still fired would find nothing to act on.
TransitionsMediator::~TransitionsMediator() {
    if (switchAlertTimer_) switchAlertTimer_->invalidate();
}

// Asks isWindowLoaded() first because window() loads the window on demand; a mere query must not
// create it. The same guard precedes window() in the other queries here.
ui::Window* TransitionsMediator::loadedTuningWindow() const {
    return realtimeTuningWindowController_->isWindowLoaded() ? realtimeTuningWindowController_->window() : nullptr;
}

Services& TransitionsMediator::services() const { return deps_.services ? deps_.services() : Services::shared(); }

// Without a tracking hub the event goes to the log instead, for example "Usage event TWFlowError
// (error=Missing Presets)".
void TransitionsMediator::track(const std::string& event,
                                const std::optional<std::map<std::string, std::string>>& parameters) {
    if (auto hub = services().tracking) hub->track(event, parameters);
    else VLOG_INFO("Usage event " + event + (parameters ? " (" + describeParameters(*parameters) + ")" : ""));
}

void TransitionsMediator::alert(const std::string& title, const std::string& message, const std::string& button,
                                std::function<void()> completion) {
    if (deps_.showAlert) deps_.showAlert(title, message, button, std::move(completion));
    else app::showAlert(title, message, button, std::move(completion));
}

void TransitionsMediator::activate() {
    if (deps_.activate) deps_.activate();
    else ui::Application::shared().activate(true);
}

// The common way to put a screen into a window. A null screen, as from an identifier that gives
// none, leaves the window and any running wizard untouched.
void TransitionsMediator::present(ui::WindowController& controller, std::shared_ptr<ui::ViewController> screen) {
    if (!screen) return;
    // Only a different screen taking the main window from the wizard ends it. Screens shown in the
    // help window leave the wizard running, and so does presenting the wizard's own screen again.
    // This must happen before the content is swapped, while the window still holds the wizard's
    // screen to compare with.
    if (&controller == mainWindowController_.get() && tuningWizard_ && controller.isWindowLoaded()) {
        auto wizardScreen = tuningWizardScreen_.lock();
        if (wizardScreen && wizardScreen != screen && controller.window()->contentViewControllerRef() == wizardScreen)
            endTuningWizardReplacedBy(*screen);
    }
    // Copied now because the next line moves the screen away. An empty title leaves the window's
    // name as it was.
    const std::string title = screen->title;
    controller.setContentViewController(std::move(screen));
    // The main window is named after the screen it shows.
    if (!title.empty() && controller.window()) controller.window()->setTitle(title);
    controller.showWindow();
    activate();
}

// Answers the tuning window's content only if it implements RealtimeTuningContent, and null when
// the window is not loaded or holds something else. Callers depend on this: their dynamic_cast to
// a reference would throw on any other screen.
std::shared_ptr<ui::ViewController> TransitionsMediator::realtimeTuningViewController() const {
    auto* content = realtimeTuningWindowController_->isWindowLoaded()
                        ? realtimeTuningWindowController_->window()->contentViewControllerRef().get()
                        : nullptr;
    if (!content || !dynamic_cast<RealtimeTuningContent*>(content)) return nullptr;
    return realtimeTuningWindowController_->window()->contentViewControllerRef();
}

// The menus may ask for the wizard or the tips before the tuning window was ever shown
// (a first session signed in by e-mail never opens it).
std::shared_ptr<ui::ViewController> TransitionsMediator::loadRealtimeTuningViewController(const char* purpose) {
    if (!realtimeTuningWindowController_->isWindowLoaded()) {
        VLOG_INFO(std::string(purpose) + ": loading the tuning window first");
        (void)realtimeTuningWindowController_->window();
    }
    auto screen = realtimeTuningViewController();
    if (!screen) VLOG_ERROR(std::string(purpose) + " cannot start: the tuning window has no tuning screen");
    return screen;
}

void TransitionsMediator::showRealtimeTuningWindow() {
    realtimeTuningWindowController_->showWindow();
    activate();
}

bool TransitionsMediator::isRealtimeTuningWindowVisible() const {
    return realtimeTuningWindowController_->isWindowLoaded() && realtimeTuningWindowController_->window()->isVisible();
}

// Windows never loaded are skipped, so restoring the app does not create any.
void TransitionsMediator::deminiaturizeWindows() {
    for (auto* controller : std::initializer_list<ui::WindowController*>{
             realtimeTuningWindowController_.get(), mainWindowController_.get(), helpWindowController_.get()}) {
        if (controller->isWindowLoaded() && controller->window()->isMiniaturized()) controller->window()->deminiaturize();
    }
}

// The result tells whether there was a tuning screen to pass the request to, not whether the fetch
// succeeded.
bool TransitionsMediator::fetchProfilesInTuningWindow() {
    auto screen = realtimeTuningViewController();
    if (!screen) return false;
    dynamic_cast<RealtimeTuningContent&>(*screen).fetchProfiles();
    return true;
}

// Ends the wizard from the app's side and closes its window. The member is cleared before stop(),
// so a nested call returns at the first check, while the local pointer keeps the run alive until
// stop() is back.
void TransitionsMediator::endTuningWizard() {
    if (!tuningWizard_) return;
    auto run = std::move(tuningWizard_);
    tuningWizard_ = nullptr;
    run->stop();
    mainWindowController_->close();
}

void TransitionsMediator::closeMainWindow() { mainWindowController_->close(); }

// Preferences or the meters opened into the main window take the wizard's place: the
// user has left the wizard, which counts as closing it by hand.
void TransitionsMediator::endTuningWizardReplacedBy(const ui::ViewController& screen) {
    VLOG_INFO("Tuning Wizard closed by user: " + std::string(screen.className()) + " takes its window");
    track("TWFlowClosedManually");
    auto run = std::move(tuningWizard_);
    tuningWizard_ = nullptr;
    // stop() may report back through tuningWizardRunEnded(), which normally closes the main
    // window. The flag holds that off, since present() is about to put the next screen into this
    // very window.
    replacingTuningWizardScreen_ = true;
    run->stop();
    replacingTuningWizardScreen_ = false;
}

// Called by a run that has finished. The member is cleared only if it still names that run, so the
// late end of an older run does not drop a newer one.
void TransitionsMediator::tuningWizardRunEnded(const TuningWizardRun* run) {
    // Clearing the member could release the last owner and destroy the run while its own method is
    // still on the stack; this copy delays that until the function returns.
    auto keep = tuningWizard_;  // the run ends inside its own call
    if (keep.get() == run) tuningWizard_ = nullptr;
    if (replacingTuningWizardScreen_) return;
    auto& main = mainWindowController_;
    if (main && main->isWindowLoaded() && main->window()->isVisible()) main->close();
}

// Empty when there is no tuning screen, so a caller can tell "no window" from an opacity of 0. The
// check also guarantees that the window is loaded before it is used.
std::optional<double> TransitionsMediator::tuningWindowOpacity() const {
    if (!realtimeTuningViewController()) return std::nullopt;
    return realtimeTuningWindowController_->window()->alphaValue();
}

// The whole window's opacity (where the compositor supports it); not stored.
void TransitionsMediator::setTuningWindowOpacity(double opacity) {
    if (!realtimeTuningViewController()) return;
    realtimeTuningWindowController_->window()->setAlphaValue(opacity);
}

void TransitionsMediator::showHelp() {
    auto screen = instantiateController("HelpViewController");
    if (!screen) return;
    present(*helpWindowController_, screen);
    // Content is loaded only once the window is up, so the window does not wait for it.
    if (auto help = std::dynamic_pointer_cast<HelpViewController>(screen)) help->loadHelp();
    VLOG_INFO("Help window shown");
}

void TransitionsMediator::showMainWindow(const std::string& identifier) {
    present(*mainWindowController_, instantiateController(identifier));
}

void TransitionsMediator::showLogin(const std::optional<std::string>& email) {
    auto screen = instantiateController("LoginViewController");
    if (!screen) return;
    // Filled in before the screen is shown. Without an e-mail the empty optional is passed on, and
    // the screen decides what to do with it.
    if (auto* login = dynamic_cast<LoginScreen*>(screen.get())) login->setEmail(email);
    present(*mainWindowController_, screen);
}

// Makes the loopback driver the default output unless it already is. The check matters because the
// call at the end is a toggle. A driver that cannot be found counts as not being the default, so
// the toggle is still tried; without an audio service nothing happens.
void TransitionsMediator::turnProcessingOnIfNeeded() {
    bool driverIsDefault = false;
    if (deps_.isLoopbackDriverDefaultOutput) {
        driverIsDefault = deps_.isLoopbackDriverDefaultOutput();
    } else {
        auto driver = CoreAudioDevice::lookup(BrennLoop::deviceUID);
        driverIsDefault = driver && driver->isDefaultOutputDevice();
    }
    if (driverIsDefault) return;
    if (auto audio = services().audio) audio->toggleDefaultSystemOutput();
}

// Starts the tips tour, which is the wizard entered at a later step. A wizard already running is
// moved to that step instead of a second one being made.
void TransitionsMediator::showOnboarding() {
    turnProcessingOnIfNeeded();
    if (tuningWizard_) {
        tuningWizard_->proceedToNextStep(kTuningTipsEntryStep);
        return;
    }
    // Has to be read before the next call, which loads the window and would make the answer true
    // every time.
    const bool tuningWindowWasLoaded = realtimeTuningWindowController_->isWindowLoaded();
    auto tuning = loadRealtimeTuningViewController("Tuning tips");
    if (!tuning) return;
    // A window loaded just now for the tour has never been on screen: the tour points at it.
    if (!tuningWindowWasLoaded) showRealtimeTuningWindow();
    auto wizardScreen = instantiateController("TuningWizardViewController");
    if (!wizardScreen) return;
    present(*mainWindowController_, wizardScreen);
    if (!deps_.makeTuningWizard) {
        VLOG_INFO("Tuning tips: the wizard engine is not in this build");
        return;
    }
    // Remembered weakly so that present() can recognise the wizard's screen later without keeping
    // it alive after the window lets it go.
    tuningWizardScreen_ = wizardScreen;
    tuningWizard_ = deps_.makeTuningWizard(wizardScreen, tuning);
    // The factory may return null; then the wizard's screen stays up with no run behind it, and a
    // later request can try again.
    if (tuningWizard_) tuningWizard_->start(kTuningTipsEntryStep);
}

// Starts the full wizard, or does nothing while a run exists. The sample profiles are checked
// before either window is shown, so when some are missing the user sees just the alert.
void TransitionsMediator::showTuningWizard() {
    if (tuningWizard_) return;
    auto tuning = loadRealtimeTuningViewController("Tuning wizard");
    if (!tuning) return;
    if (!dynamic_cast<RealtimeTuningContent&>(*tuning).containsAllSampleProfiles()) {
        showMissingPresetsAlert();
        return;
    }
    showRealtimeTuningWindow();
    auto wizardScreen = instantiateController("TuningWizardViewController");
    if (!wizardScreen) return;
    present(*mainWindowController_, wizardScreen);
    // Needs both windows loaded and at their final frames, hence after both have been shown and
    // before the run starts.
    placeTuningWindowAgainstMainWindow();
    if (!deps_.makeTuningWizard) {
        VLOG_INFO("Tuning wizard: the wizard engine is not in this build");
        return;
    }
    tuningWizardScreen_ = wizardScreen;
    tuningWizard_ = deps_.makeTuningWizard(wizardScreen, tuning);
    if (tuningWizard_) tuningWizard_->start(kWizardEntryStep);
}

// Moves the tuning window straight up or down until it no longer covers the main window; x and
// size stay. Coordinates grow upwards, so "above" starts at the main window's maxY. With a screen
// of 0 to 1000, the main window at 300 to 780 and a 200 high tuning window at 500 to 700, the
// centres are 600 and 540: above is preferred, 780 to 980 fits, and it goes there.
void TransitionsMediator::placeTuningWindowAgainstMainWindow() {
    auto* tuningWindow = loadedTuningWindow();
    auto* mainWindow = mainWindowController_->isWindowLoaded() ? mainWindowController_->window() : nullptr;
    if (!tuningWindow || !mainWindow) return;
    const ui::Rect r = tuningWindow->frame();
    const ui::Rect m = mainWindow->frame();
    if (!r.intersects(m)) return;
    const ui::Rect screen = ui::Screen::main().visibleFrame;
    const ui::Rect above{{r.minX(), m.maxY()}, r.size};
    const ui::Rect below{{r.minX(), m.minY() - r.height()}, r.size};
    // Only the vertical extent is tested, since x never changes.
    auto fits = [&](const ui::Rect& f) { return f.minY() >= screen.minY() && f.maxY() <= screen.maxY(); };
    // The tuning window stays on the side its centre already leans to; equal centres go below.
    const bool preferAbove = r.midY() > m.midY();
    const ui::Rect& preferred = preferAbove ? above : below;
    const ui::Rect& other = preferAbove ? below : above;
    // A screen with no height gives nothing to fit into, so the preferred place is taken
    // unchecked.
    if (fits(preferred) || screen.height() <= 0) {
        tuningWindow->setFrame(preferred, false, true);
        return;
    }
    // On a short screen the side it belongs on may run off the edge: the other side
    // then, else the screen's edge with the main window giving way as far as it can.
    if (fits(other)) {
        tuningWindow->setFrame(other, false, true);
        return;
    }
    // Neither side has room, so the tuning window goes flush with the screen's edge on its
    // preferred side. On a 0 to 700 screen with the main window at 100 to 580 and a tuning height
    // of 200, y is 500.
    const double y = preferAbove ? screen.maxY() - r.height() : screen.minY();
    tuningWindow->setFrame({{r.minX(), y}, r.size}, false, true);
    // How far the main window should give way, limited by the far edge of the screen. In that
    // example dy is max(-100, -80) = -80, and the main window ends at 20 to 500, just touching. On
    // a 0 to 600 screen y is 400 and dy is max(-100, -180) = -100: it stops at the bottom and 80
    // of overlap remain.
    const double dy = preferAbove ? std::max(screen.minY() - m.minY(), y - m.maxY())
                                  : std::min(screen.maxY() - m.maxY(), y + r.height() - m.minY());
    // Moves the main window only away from the tuning window: down when that sits above, up when
    // below. The other sign means it already stands at or past the far edge, and moving it would
    // bring the two closer.
    if (preferAbove ? dy < 0 : dy > 0) mainWindow->setFrame({{m.minX(), m.minY() + dy}, m.size}, false, true);
}

void TransitionsMediator::showWebHearingTestAlert() {
    auto alert = ui::Alert::make();
    alert->messageText = ui::localized("PopUp.WebHAT.Title", "Hearing Assessment");
    alert->informativeText = ui::localized("PopUp.WebHAT.Description",
                                       "For accurate results, please:\n"
                                       "- turn off all audio enhancements on your computer,\n"
                                       "- use headphones without enhancements such as noise cancellation, and\n"
                                       "- make sure you are in a quiet room.\n"
                                       "\n"
                                       "The Aurvane application will be closed. Please re-open it after finishing "
                                       "the test.");
    alert->alertStyle = ui::AlertStyle::Informational;
    alert->addButton(ui::localized("PopUp.WebHAT.StartButton", "Start the test"));
    alert->addButton(ui::localized("PopUp.WebHAT.LaterButton", "Later"));
    // Blocks until the alert is answered. Any answer but the first button counts as "Later".
    if (alert->runModal() == ui::AlertFirstButtonReturn) {
        track("WebHatAlertStartButtonClicked");
        // A URL from the dependencies wins over the configured one; an empty string means none was
        // given.
        const std::string url = deps_.webHearingTestURL.empty() ? configuration::Config::hearingTestURL() : deps_.webHearingTestURL;
        if (deps_.openURL) deps_.openURL(url);
        else DesktopLauncher::openURL(url);
        // Follows the opening of the page: once the app has quit it could no longer open it.
        if (deps_.terminate) deps_.terminate();
        else ui::Application::shared().terminate();
    } else {
        track("WebHatAlertLaterButtonClicked");
    }
    track("WebHatAlertShown");
}

void TransitionsMediator::showTooLoudVolumeAlert(const std::string& deviceName) {
    // The sheet needs a window to hang on, so one that was never loaded is loaded and shown. A
    // window already loaded is used as it stands.
    if (!realtimeTuningWindowController_->isWindowLoaded()) showRealtimeTuningWindow();
    auto* window = loadedTuningWindow();
    if (!window) {
        VLOG_WARNING("Loud volume alert cannot be shown: main window is nil!");
        return;
    }
    auto alert = ui::Alert::make();
    alert->messageText = ui::localized("PopUp.VolumeWarning.Title", "High Volume Detected");
    alert->informativeText =
        ui::formatted(ui::localized("PopUp.VolumeWarning.Message1",
                            "We detected a new listening device (%@) with a very high volume so we reduced it. Be "
                            "sure to adjust the volume to your comfort level."),
                  deviceName) +
        "\n" +
        ui::localized("PopUp.VolumeWarning.Message2",
                  "You can turn off or adjust the trigger for this warning by going to Aurvane Preferences.");
    alert->alertStyle = ui::AlertStyle::Warning;
    alert->addButton("OK");
    alert->addButton(ui::localized("PopUp.VolumeWarning.Adjust", "Adjust Warning"));
    // Weak, so that a sheet left open does not keep the coordinator alive.
    std::weak_ptr<TransitionsMediator> weak = weak_from_this();
    // The alert lives as long as its sheet: the handler holds it.
    alert->beginSheetModal(*window, [weak, alert](ui::ModalResponse response) {
        auto self = weak.lock();
        if (response == ui::AlertFirstButtonReturn) {
            if (self) self->track("VolumeWarningAlertOkButtonClicked");
        } else if (response == ui::AlertSecondButtonReturn) {
            if (!self) return;
            self->track("VolumeWarningAlertAdjustButtonClicked");
            // Goes through present(), so a wizard showing in the main window is ended by it.
            self->showMainWindow("PreferencesViewController");
        }
    });
    // Whether the sheet went up is read from the window: if its attached sheet is not this alert,
    // another one holds the place, and the alert must not be reported as shown.
    if (window->attachedSheet() != alert->windowRef().get()) {
        // The window already shows a sheet (a switch prompt); the volume was lowered all the same.
        VLOG_WARNING("Loud volume alert cannot be shown: the window shows another sheet");
        return;
    }
    track("VolumeWarningAlertShown");
}

// Asks whether to switch to a new device and passes the answer to completion. Only the "Yes"
// button gives true; refusal, time-out, replacement by a newer prompt, a missing window or another
// sheet in the way give false. Unlike the volume alert, it does not load the tuning window to have
// a place to ask.
void TransitionsMediator::showSwitchPrompt(const std::string& deviceName, std::function<void(bool)> completion) {
    auto* window = loadedTuningWindow();
    if (!window) {
        VLOG_WARNING("Showing switch prompt.. Switch prompt cannot be shown: window is nil!");
        if (completion) completion(false);
        return;
    }
    // One prompt at a time: a newer device replaces the question about an older one.
    if (deviceSwitchAlert_) hideSwitchPromptIfNeeded();

    auto alert = ui::Alert::make();
    alert->messageText = ui::formatted(ui::localized("PopUp.DeviceSwitch.Title", "%@ Detected"), deviceName);
    alert->informativeText = ui::formatted(
        ui::localized("PopUp.DeviceSwitch.Message", "Would you like Aurvane to make %@ the current listening device?"),
        deviceName);
    alert->alertStyle = ui::AlertStyle::Informational;
    alert->addButton(ui::localized("PopUp.Yes", "Yes"));
    alert->addButton(ui::localized("PopUp.No", "No"));

    std::weak_ptr<TransitionsMediator> weak = weak_from_this();
    // An empty box for now: the sheet's handler needs the timer, but the timer is scheduled only
    // after the sheet is known to be up. The handler therefore tests it before use.
    auto timer = std::make_shared<foundation::TimerRef>();
    // Shared between the sheet's handler and the path for an occupied window; whichever runs first
    // moves the callback out.
    auto done = std::make_shared<std::function<void(bool)>>(std::move(completion));
    alert->beginSheetModal(*window, [weak, alert, deviceName, done, timer](ui::ModalResponse response) {
        bool yes = false;
        if (response == ui::AlertFirstButtonReturn) {
            VLOG_INFO("Showing switch prompt.. Switched to " + deviceName);
            yes = true;
        } else if (response == ui::AlertSecondButtonReturn) {
            VLOG_INFO("Showing switch prompt.. Switch prompt refused by user");
        } else {
            VLOG_INFO("Showing switch prompt.. Switch prompt cancelled");
        }
        // An answered prompt's time-out must not end a later prompt.
        if (*timer) (*timer)->invalidate();
        // The comparison keeps an older prompt's handler from clearing the entry of a newer one.
        if (auto self = weak.lock(); self && self->deviceSwitchAlert_ == alert) self->deviceSwitchAlert_ = nullptr;
        // Runs last, when the prompt's own state is already cleared, so the callback can ask for
        // another prompt. An empty completion is skipped.
        if (auto callback = std::move(*done)) callback(yes);
    });
    if (window->attachedSheet() != alert->windowRef().get()) {
        // Another sheet (the volume warning) is up: the question cannot be asked now.
        VLOG_WARNING("Showing switch prompt.. Switch prompt cannot be shown: the window shows another sheet");
        if (auto callback = std::move(*done)) callback(false);
        return;
    }
    // Set only after the sheet is known to be attached, so this member never names a prompt that
    // failed to appear.
    deviceSwitchAlert_ = alert;
    *timer = foundation::RunLoop::main().scheduleTimer(
        kSwitchPromptTimeout, false,
        [weak](foundation::Timer&) {
            if (auto self = weak.lock()) self->handlePromptTimer();
        },
        foundation::RunLoopMode::Common);
    // The same timer the handler holds, kept here so that endSwitchPrompt() and the destructor can
    // stop it too.
    switchAlertTimer_ = *timer;
}

// Takes the prompt down without an answer, both for hiding on request and for the time-out; the
// two differ only in the log line. Does nothing if no prompt is up.
void TransitionsMediator::endSwitchPrompt(bool log) {
    auto* window = loadedTuningWindow();
    if (!deviceSwitchAlert_ || !window) return;
    if (log) VLOG_INFO("Hiding switch prompt..");
    // A copy, because ending the sheet can run its handler, which clears the member while the
    // alert is still in use.
    auto alert = deviceSwitchAlert_;
    // Stop matches neither button, so the handler treats it as cancelled and answers false.
    window->endSheet(alert->window(), ui::ModalResponseStop);
    if (switchAlertTimer_) switchAlertTimer_->invalidate();
    deviceSwitchAlert_ = nullptr;
}

void TransitionsMediator::hideSwitchPromptIfNeeded() { endSwitchPrompt(true); }

void TransitionsMediator::handlePromptTimer() { endSwitchPrompt(false); }

void TransitionsMediator::showMissingPresetsAlert() {
    track("TWFlowError", std::map<std::string, std::string>{{"error", "Missing Presets"}});
    track("TuningWizardMissingPresetsAlertShown");
    auto alert = ui::Alert::make();
    alert->messageText = ui::localized("PopUp.PresetsProblem.Title", "Sample profiles missing!");
    alert->informativeText = ui::localized("PopUp.PresetsProblem.Message",
                                       "You are missing sample profiles. Please contact Aurvane customer support.");
    alert->alertStyle = ui::AlertStyle::Critical;
    alert->addButton(ui::localized("PopUp.PresetsProblem.Contact", "Contact Support"));
    alert->addButton(ui::localized("PopUp.Cancel", "Cancel"));
    std::weak_ptr<TransitionsMediator> weak = weak_from_this();
    // Queued rather than run here, so that the caller, such as showTuningWizard(), returns before
    // the modal alert blocks the main thread.
    foundation::mainQueue().async([alert, weak] {
        if (alert->runModal() != ui::AlertFirstButtonReturn) return;
        auto self = weak.lock();
        // Works even if the coordinator has gone by the time of the answer: the shared helper then
        // sends the mail.
        if (self && self->deps_.sendFeedback) self->deps_.sendFeedback();
        else FeedbackHelper::shared().sendEmail();
    });
}

void TransitionsMediator::showVolumeRecommendationAlert() {
    alert(ui::localized("PopUp.VolumeWarning.AreYouSure", "Are you sure?"),
          ui::localized("PopUp.VolumeWarning.Recommendation",
                    "We recommend 80%. Higher than this and it may be harmful when you switch to a new headset"),
          ui::localized("PopUp.OK", "OK"));
    // Set without waiting for the alert to be answered, as no completion is passed to it.
    HintFlags::recommendedVolumeWarningValue.set();
}

void TransitionsMediator::showDriverMissingAlert() {
    auto alert = ui::Alert::make();
    alert->messageText = ui::localized("ControlPanel.Problem", "Problem!");
    alert->informativeText = ui::localized(
        "PopUp.Problem.Message",
        "We can't find the Aurvane audio driver. To fix this download and re-install Aurvane Velliq.");
    alert->alertStyle = ui::AlertStyle::Critical;
    alert->addButton(ui::localized("PopUp.Problem.Download", "Download"));
    alert->addButton(ui::localized("PopUp.Cancel", "Cancel"));
    std::weak_ptr<TransitionsMediator> weak = weak_from_this();
    // As with the missing profiles, the modal alert waits for the main queue so the caller is not
    // held up.
    foundation::mainQueue().async([alert, weak] {
        if (alert->runModal() != ui::AlertFirstButtonReturn) return;
        auto self = weak.lock();
        // Chosen when the button is pressed. The configured address serves if the coordinator is
        // gone or was given none.
        const std::string url = self && !self->deps_.installerURL.empty() ? self->deps_.installerURL : configuration::Config::installerURL();
        if (self && self->deps_.openURL) self->deps_.openURL(url);
        else DesktopLauncher::openURL(url);
    });
}

void TransitionsMediator::importLocalProfiles() {
    VLOG_INFO("Importing Local Profiles..");
    auto panel = ui::OpenPanel::make();
    panel->title = "Select Local Profiles file..";
    // The provided folder is asked for at each import, so it may change between calls.
    panel->directoryURL = deps_.desktopFolder ? deps_.desktopFolder() : defaultDesktopFolder();
    panel->canChooseFiles = true;
    panel->canChooseDirectories = false;
    panel->canCreateDirectories = false;
    panel->allowsMultipleSelection = false;
    panel->allowedFileTypes = {"vqlt"};
    if (panel->runModal() != ui::ModalResponseOK) {
        VLOG_INFO("Importing Local Profiles.. Canceled by user");
    } else if (panel->urls().empty()) {
        VLOG_ERROR("Importing Local Profiles.. Failed: file URL is missing!");
        alert("Import Failed", "Failed to find import file URL!", "OK");
    } else {
        // Whatever the path names (a pipe, a device, a huge file), the main thread never
        // waits on it: the file is read on a worker, the outcome shown back on main.
        const auto path = panel->urls().front();
        std::weak_ptr<TransitionsMediator> weak = weak_from_this();
        foundation::globalQueue(foundation::QualityOfService::UserInitiated).async([weak, path] {
            // The result is complete before the main-queue block that reads it is queued, so the
            // two threads need no lock. Sharing the pointer avoids copying the result into that
            // block.
            auto read = std::make_shared<LocalProfilesFile::Result>(LocalProfilesFile::read(path));
            foundation::mainQueue().async([weak, path, read] {
                // The coordinator may be gone by now. The outcome is still logged, and only the
                // alert depends on it.
                auto self = weak.lock();
                if (read->error) {
                    VLOG_ERROR("Importing Local Profiles.. Failed: " + *read->error);
                    if (self) self->alert("Import Failed", "Importing Local Profiles failed: " + *read->error + "!", "OK");
                } else {
                    // No local-profile format is defined yet, so nothing can be stored; saying
                    // so is better than reporting an import that did not happen.
                    VLOG_ERROR("Importing Local Profiles.. Failed: no profiles this version can import in " +
                               path.filename().string());
                    if (self)
                        self->alert("Import Failed",
                                    "Importing Local Profiles failed: the file holds no profiles this version of "
                                    "Aurvane Velliq can import!",
                                    "OK");
                }
                VLOG_INFO("Importing Local Profiles.. Exit");
            });
        });
        // Returns early because the block on the main queue writes the closing log line for this
        // path; the line below serves the cases that end at once.
        return;
    }
    VLOG_INFO("Importing Local Profiles.. Exit");
}

void TransitionsMediator::exportLocalProfiles() {
    VLOG_INFO("Exporting Local Profiles..");
    VLOG_ERROR("Exporting Local Profiles.. Failed: no local profiles found!");
    alert("Export Failed", "Exporting Local Profiles failed: no local profiles found!", "OK");
}

}  // namespace app
