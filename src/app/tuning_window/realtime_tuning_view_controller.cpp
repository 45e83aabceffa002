/*
 * Builds and runs the window in which a signed-in user picks a listening device and ear, moves the
 * tuning sliders, and sets the volume and processing switch. Two panels own the profile picker and
 * the tuning sliders and call back through weakly held hooks; the rest is bound here. User actions
 * go out to the audio engine, and its reports come back through subjects and notifications that
 * update the controls. updateControlPanel derives what is shown from driver, login and network
 * state, so state changes mostly end there. Controls are built in loadView, before viewDidLoad
 * subscribes to anything that touches them.
 */
#include "app/tuning_window/realtime_tuning_view_controller.h"

#include <utility>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include "app/account/reachability_service.h"
#include "app/account/user_service.h"
#include "app/audio/audio_controller.h"
#include "app/audio/audio_feature_service.h"
#include "app/audio/audio_pipeline.h"
#include "app/audio/brenn_loop.h"
#include "app/controls/ear.h"
#include "app/controls/show_alert.h"
#include "app/controls/stylesheet.h"
#include "app/desktop/dock_badge.h"
#include "app/common/hint_flags.h"
#include "app/common/shell_windows.h"
#include "app/desktop/services.h"
#include "app/tracking/tracking_service.h"
#include "app/tracking/tracking_value.h"
#include "app/tracking/usage_event_vocabulary.h"
#include "app/tuning_window/realtime_tuning_views.h"
#include "app/tuning_window/tuning_popovers.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/user_defaults.h"
#include "ui/font.h"
#include "ui/image.h"
#include "ui/resources.h"
#include "ui/storyboard.h"
#include "ui/window.h"

namespace app {
namespace {

// Holds the ear selector's segment index, 0 left, 1 both, 2 right, which is also the numbering the
// slider panel expects from its selectedEar hook.
constexpr const char* kEarSelectedKey = "kSettings_EarSelected";
// Listened to for volume changes; the new level travels as a double under "volume", and a
// notification without it is ignored.
constexpr const char* kVolumeChanged = "XrVolumeChanged";
// Posted when a change made with the slider itself has settled. Volume steps from the keyboard do
// not post it.
constexpr const char* kVolumeSliderMoved = "TuningWizard.volumeSliderMoved";

// A controller built without a tracking service still works: the event is simply dropped, so
// callers pass the raw pointer without checking it.
void trackEvent(TrackingService* hub, const TrackableEvent& event) {
    if (hub) hub->track(event, event.parameters());
}

// The platform's system pink, which the problem button wears.
const ui::Color kSystemPink = ui::Color::rgb255(255, 45, 85);

using tuning_views::appFont;
using tuning_views::caption;
using tuning_views::picker;
using tuning_views::syncPickerTitle;

// The key is looked up for the title, so pass a localization key and not text for display. The
// callers hide and disable the button themselves where it must start out unseen.
std::shared_ptr<ui::Button> textButton(const ui::Rect& frame, const std::string& key) {
    auto button = std::make_shared<ui::Button>(frame, ui::localized(key));
    button->isBordered = false;
    button->contentTintColor = ui::Color::whiteColor();
    button->setFont(appFont("Apercu-Medium", 11));
    return button;
}

}  // namespace

// ---------------------------------------------------------------- construction

RealtimeTuningViewController::Dependencies RealtimeTuningViewController::fromServices() {
    // Sets neither updater, features nor currentDate. Where those are used, an unset one falls
    // back to the shared updater, the shared feature service or the system clock, so only a caller
    // with its own replacements has to fill them.
    auto& services = Services::shared();
    Dependencies d;
    d.user = services.user;
    d.reachability = services.reachability;
    d.audio = services.audio;
    d.tracking = services.tracking;
    d.dsp = services.dsp;
    // The coordinator is asked when a dialog is wanted, never held.
    d.showDriverMissingAlert = [] { if (auto shell = ShellWindows::shared()) shell->showDriverMissingAlert(); };
    // The shell is looked up at the moment of the call, as with the other dialogs here. When there
    // is none, the call does nothing.
    d.showLoginChoices = [] { if (auto shell = ShellWindows::shared()) shell->showLoginChoices(); };
    d.activateApplication = [] { if (auto shell = ShellWindows::shared()) shell->activate(); };
    d.showOnboarding = [] { if (auto shell = ShellWindows::shared()) shell->showOnboarding(); };
    d.showTuningWizard = [] { if (auto shell = ShellWindows::shared()) shell->showTuningWizard(); };
    return d;
}

// Construction takes two steps because awakeFromNib needs shared_from_this, which works only once
// a shared_ptr owns the object. A controller built with make_shared alone would have no connected
// panels and no login, logout or reachability observers.
std::shared_ptr<RealtimeTuningViewController> RealtimeTuningViewController::make(Dependencies dependencies) {
    auto controller = std::make_shared<RealtimeTuningViewController>(std::move(dependencies));
    controller->identifier = kStoryboardIdentifier;
    controller->awakeFromNib();
    return controller;
}

// Registers factories, not instances: the services are read when the storyboard asks for a
// controller, so they have to be in place by then and not when this runs.
void RealtimeTuningViewController::registerInStoryboard() {
    auto& board = ui::Storyboard::named("Main");
    board.registerController(kStoryboardIdentifier, [] { return make(fromServices()); });
    HintViewController::registerScenes();
    board.registerController(AudioIssuesViewController::kIdentifier, [] {
        auto issues = std::make_shared<AudioIssuesViewController>();
        issues->identifier = AudioIssuesViewController::kIdentifier;
        return issues;
    });
}

// The window takes over the controller through its content slot. Minimum and maximum height are
// both kHeight, so the user can change only the width, between kWidth and kMaxWidth; the layout
// relies on this, with fixed vertical positions throughout.
std::shared_ptr<ui::WindowController> RealtimeTuningViewController::makeWindowController(
    std::shared_ptr<RealtimeTuningViewController> controller) {
    auto window = ui::Window::make({0, 0, kWidth, kHeight}, ui::WindowStyleTitled | ui::WindowStyleClosable |
                                                               ui::WindowStyleMiniaturizable | ui::WindowStyleResizable |
                                                               ui::WindowStyleFullSizeContentView);
    window->setMinSize({kWidth, kHeight});
    window->setMaxSize({kMaxWidth, kHeight});
    window->titleVisibility = ui::TitleVisibility::Hidden;
    window->titlebarAppearsTransparent = true;
    window->movableByWindowBackground = true;
    window->backgroundColor = Stylesheet::windowBackgroundColor();
    window->setTitle("Aurvane Velliq");
    auto windowController = std::make_shared<ui::WindowController>(window);
    windowController->identifier = "RealtimeTuningWindowController";
    windowController->setContentViewController(std::move(controller));
    return windowController;
}

// Both panels share the one constant dependency object. Members are initialised in the order of
// their declaration, not of this list, so deps_ must stay declared before the two panels, or they
// would be handed a pointer that is not yet built. No weak reference to the controller can be
// taken here, which is why the hooks wait for awakeFromNib.
RealtimeTuningViewController::RealtimeTuningViewController(Dependencies dependencies)
    : deps_(std::make_shared<const Dependencies>(std::move(dependencies))),
      profiles_(std::make_shared<RealtimeTuningProfilesPanel>(deps_)),
      sliders_(std::make_shared<RealtimeTuningSlidersPanel>(deps_)),
      presentation_(*this) {
    trackingScreenID = "RealtimeTuning";
    preferredContentSize = {kWidth, kHeight};
}

// The timer callbacks hold the controller weakly, so one that still fired would find nothing to
// do; invalidating them takes them out of the run loop instead of leaving them there until their
// time comes.
RealtimeTuningViewController::~RealtimeTuningViewController() {
    if (hintTimer) hintTimer->invalidate();
    if (volumeFinishTimer_) volumeFinishTimer_->invalidate();
}

// Works only while a shared_ptr owns the controller, so it must not be called from the constructor
// or the destructor. The cast is needed because shared_from_this yields the base type. Callbacks
// capture this result, not a shared_ptr, so that a control or service holding a callback does not
// keep the controller alive.
std::weak_ptr<RealtimeTuningViewController> RealtimeTuningViewController::weakSelf() {
    return std::static_pointer_cast<RealtimeTuningViewController>(shared_from_this());
}

// The panels reach the window only through these, and not once it is gone.
void RealtimeTuningViewController::connectPanels() {
    // Each hook locks the controller for the length of one call. When it is gone, or the ear
    // selector is not built yet, selectedEar answers 1 (both) and the others do nothing;
    // isSignedIn then answers false.
    auto weak = weakSelf();
    sliders_->setHooks({.selectedEar = [weak]() -> long {
        auto self = weak.lock();
        return self && self->outlets_.earSelector ? self->outlets_.earSelector->selectedSegment() : 1;
    }});
    profiles_->setHooks({
        .isSignedIn = [weak] {
            auto self = weak.lock();
            return self && self->isSignedIn();
        },
        .updateControlPanel = [weak] { if (auto self = weak.lock()) self->updateControlPanel(); },
        .fetchProfiles = [weak] { if (auto self = weak.lock()) self->fetchProfiles(); },
        .refreshSliders = [weak] { if (auto self = weak.lock()) self->refreshSlidersSoon(); },
        .keepWizardHighlight = [weak] { if (auto self = weak.lock()) self->presentation_.keepWizardHighlight(); },
    });
}

// Looked up anew on each call and not cached, so a driver installed or removed while the window is
// open counts from the next updateControlPanel or click on.
bool RealtimeTuningViewController::isDriverPresent() const {
    return CoreAudioDevice::lookup(BrennLoop::deviceUID).has_value();
}

// Without a reachability service the state is unknown, and that is treated as offline: the offline
// note shows and the update button stays hidden.
bool RealtimeTuningViewController::isOffline() const {
    return !deps_->reachability || deps_->reachability->currentStatus() == Reachability::Connection::unavailable;
}

bool RealtimeTuningViewController::isSignedIn() const { return deps_->user && deps_->user->isAuthorized(); }

// ---------------------------------------------------------------- life cycle

void RealtimeTuningViewController::awakeFromNib() {
    if (initialized) return;
    // A second call must do nothing, since it would register every observer again and each login
    // would then be handled twice.
    initialized = true;
    connectPanels();
    auto weak = weakSelf();
    auto& c = deps_->notificationCenter();
    for (const char* name : {UserServiceNotification::didLogin, UserServiceNotification::didRelogin}) {
        // The returned tokens are kept in observers_ with the controller. A first login and a
        // renewed one go through the same handler, since both may change what the panel should
        // show.
        observers_.push_back(c.addObserver(name, [weak](const foundation::Notification&) {
            if (auto self = weak.lock()) self->handleLogin();
        }));
    }
    observers_.push_back(c.addObserver(UserServiceNotification::didLogout, [weak](const foundation::Notification&) {
        if (auto self = weak.lock()) self->handleLogout();
    }));
    observers_.push_back(c.addObserver("reachabilityChanged", [weak](const foundation::Notification&) {
        if (auto self = weak.lock()) self->handleReachabilityChange();
    }));
}

// Builds the whole view tree and binds its actions before handing the root over, so that
// viewDidLoad and the handlers it subscribes can use the outlets without checking each for null.
void RealtimeTuningViewController::loadView() {
    auto& root = outlets_.realtimeTuningView;
    root = std::make_shared<KeyboardHandlingView>(ui::Rect{0, 0, kWidth, kHeight});
    root->autoresizingMask = ui::ViewWidthSizable | ui::ViewHeightSizable;
    buildLayout(*root);
    setView(root);
}

// Left to right: the pickers with the sign-in over them, the slider groups, the
// processing group.
void RealtimeTuningViewController::buildLayout(ui::View& root) {
    // Goes in first because later subviews lie above earlier ones; added after the groups it would
    // cover them. It also grows with the window, while the picker group keeps its place on the
    // left.
    auto background = std::make_shared<GradientView>(root.bounds());
    background->autoresizingMask = ui::ViewWidthSizable | ui::ViewHeightSizable;
    root.addSubview(background);
    buildPickers(root);
    sliders_->build(root);
    buildProcessing(root);
    bindActions();
}

// Pickers: profile, listening device, ear; the log-in button over them while they are
// hidden.
void RealtimeTuningViewController::buildPickers(ui::View& root) {
    auto& o = outlets_;
    auto pickers = std::make_shared<ui::View>(ui::Rect{22, 20, 228, 210});
    root.addSubview(pickers);
    // The profile controls go into the same container as the device and ear controls, which take
    // the part below y = 134. Coordinates count from the bottom, so the ear selector at y = 4 is
    // the lowest row.
    profiles_->build(*pickers);
    o.outputDeviceLabel = caption({0, 118, 200, 16}, "RealtimeTuning.ListeningDevice");
    o.outputDeviceSelector = picker({0, 86, 192, 28});
    o.bluetoothImageView =
        std::make_shared<StaticImageView>(ui::Rect{198, 90, 26, 20}, ui::Image::named("BluetoothIcon"));
    o.bluetoothImageView->setHidden(true);
    o.earSelectorLabel = caption({0, 48, 200, 16}, "RealtimeTuning.Ear");
    o.earSelector = std::make_shared<EarSegmentedControl>(
        ui::Rect{0, 4, 192, 39}, std::vector<std::string>{ui::localized("RealtimeTuning.Ear.Left"),
                                                          ui::localized("RealtimeTuning.Ear.Both"),
                                                          ui::localized("RealtimeTuning.Ear.Right")});
    o.earSelector->awakeFromNib();
    // Stable names for assistive technology and the full-app tests.
    o.outputDeviceSelector->identifier = "ListeningDeviceSelector";
    o.earSelector->identifier = "EarSelector";
    // Named after their captions, which are drawn in capitals.
    o.outputDeviceSelector->accessibilityLabel = ui::localized("RealtimeTuning.Accessibility.ListeningDevice");
    o.earSelector->accessibilityLabel = ui::localized("RealtimeTuning.Accessibility.Ear");
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{o.outputDeviceLabel, o.outputDeviceSelector,
                                                                 o.bluetoothImageView, o.earSelectorLabel,
                                                                 o.earSelector}) {
        pickers->addSubview(v);
    }
    // Added to the root and not to the picker container, so it lies over the pickers and can be
    // shown while they are hidden. Button and spinner share a centre line: 22 + 16 + 180 / 2 = 128
    // and 22 + 94 + 24 / 2 = 128.
    o.loginButton = std::make_shared<FlatButton>(ui::Rect{22 + 16, 110, 180, 40}, ui::localized("ControlPanel.LogIn"));
    auto& login = *o.loginButton;
    login.setFont(appFont("Apercu-Bold", 15));
    login.setCornerRadius(20);
    login.setTextColor(ui::Color::whiteColor());
    login.setDefaultBorderColor(ui::Color::whiteColor());
    login.setButtonColor(ui::Color::white(1, 0.35));
    login.setButtonHoverColor(ui::Color::white(1, 0.25));
    login.setActiveTextColor(ui::Color::whiteColor());
    login.setActiveBorderColor(ui::Color::whiteColor());
    login.setActiveButtonColor(Stylesheet::flatButtonBackground());
    login.awakeFromNib();
    // At rest the button wears its active colours, so the problem state shows pink; a
    // press flashes the plain ones.
    login.setOn(true);
    root.addSubview(o.loginButton);
    o.activityIndicator = std::make_shared<ui::ProgressIndicator>(ui::Rect{22 + 94, 72, 24, 24});
    // The spinner disappears when stopped, so starting and stopping it is enough and no other code
    // has to hide it.
    o.activityIndicator->setDisplayedWhenStopped(false);
    o.activityIndicator->tintColor = ui::Color::whiteColor();
    root.addSubview(o.activityIndicator);
}

// Processing switch and level, volume, offline and update notes; they keep to the right
// edge of a wider window.
void RealtimeTuningViewController::buildProcessing(ui::View& root) {
    auto& o = outlets_;
    auto processing = std::make_shared<ui::View>(ui::Rect{826, 20, 128, 210});
    // The flexible left margin takes up the extra width, so the group keeps its distance from the
    // right edge. Its children need no resizing of their own, since the group keeps its size.
    processing->autoresizingMask = ui::ViewMinXMargin;
    root.addSubview(processing);
    o.aurvaneLabel = caption({0, 188, 100, 16}, "RealtimeTuning.Processing");
    o.aurvaneSwitch = std::make_shared<XrSwitch>(ui::Rect{0, 140, 64, 40});
    o.levelIndicator = std::make_shared<NSBackgroundView>(ui::Rect{76, 155, 10, 10});
    o.levelIndicator->layer().setCornerRadius(5);
    o.levelIndicator->setBackgroundColor(ui::Color::white(1, 0.25));
    o.volumeLabel = caption({0, 108, 100, 16}, "RealtimeTuning.Volume");
    o.systemVolumeSlider = std::make_shared<CustomizableSlider>(ui::Rect{0, 80, 104, 21});
    // The slider's look lives in its cell. updateVolumeSlider later swaps this knob image for the
    // muted one, so a change of image has to be made in both places.
    if (auto* cell = o.systemVolumeSlider->customCell()) {
        cell->knobImage = ui::Image::named("KnobVolume");
        cell->progressColor = ui::Color::whiteColor();
        cell->backgroundColor = ui::Color::white(1, 0.3);
    }
    o.systemVolumeInfoButton = textButton({106, 81, 20, 20}, "RealtimeTuning.VolumeInfo");
    o.systemVolumeInfoButton->setAlphaValue(0);
    // Transparency and the enabled state are changed together for this button and the two notes
    // below, so that one that cannot be seen cannot be pressed either. updateVolumeInfo reveals
    // this one, updateControlPanel the notes.
    o.systemVolumeInfoButton->setEnabled(false);
    o.offlineButton = textButton({0, 20, 110, 20}, "ControlPanel.Offline");
    o.updateButton = textButton({0, 0, 110, 20}, "ControlPanel.Update");
    for (auto* b : {o.offlineButton.get(), o.updateButton.get()}) {
        b->setAlphaValue(0);
        b->setEnabled(false);
    }
    o.aurvaneSwitch->identifier = "ProcessingSwitch";
    o.systemVolumeSlider->identifier = "VolumeSlider";
    o.aurvaneSwitch->accessibilityLabel = ui::localized("RealtimeTuning.Accessibility.Processing");
    o.systemVolumeSlider->accessibilityLabel = ui::localized("RealtimeTuning.Accessibility.Volume");
    o.systemVolumeInfoButton->accessibilityLabel = ui::localized("RealtimeTuning.Accessibility.VolumeInfo");
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{o.aurvaneLabel, o.aurvaneSwitch, o.levelIndicator,
                                                                 o.volumeLabel, o.systemVolumeSlider,
                                                                 o.systemVolumeInfoButton, o.offlineButton,
                                                                 o.updateButton}) {
        processing->addSubview(v);
    }
}

// The window's own controls; the panels bind theirs.
void RealtimeTuningViewController::bindActions() {
    auto& o = outlets_;
    auto weak = weakSelf();
    // Ties a control to a method taking no arguments. The action ignores the sender, so such
    // methods read the control's state from the outlets; the processing switch is bound by hand
    // because its handler wants the sender.
    auto bind = [weak](ui::Control& control, void (RealtimeTuningViewController::*method)()) {
        control.setTarget(weak);
        control.setAction([weak, method](ui::Control&) {
            if (auto self = weak.lock()) ((*self).*method)();
        });
    };
    bind(*o.loginButton, &RealtimeTuningViewController::logIn);
    bind(*o.offlineButton, &RealtimeTuningViewController::noConnectionClicked);
    bind(*o.updateButton, &RealtimeTuningViewController::updateClicked);
    bind(*o.outputDeviceSelector, &RealtimeTuningViewController::outputDeviceDidChange);
    bind(*o.systemVolumeSlider, &RealtimeTuningViewController::volumeSliderDidChangeValue);
    bind(*o.systemVolumeInfoButton, &RealtimeTuningViewController::systemVolumeInfoClicked);
    bind(*o.earSelector, &RealtimeTuningViewController::channelDidChange);
    o.aurvaneSwitch->setTarget(weak);
    o.aurvaneSwitch->setAction([weak](ui::Control& sender) {
        // The cast holds because this action is set on the XrSwitch alone. Reusing the lambda for
        // another kind of control would break that.
        if (auto self = weak.lock()) self->toggleSystemDefault(static_cast<XrSwitch&>(sender));
    });
    // The action then runs throughout a drag, so the volume follows the knob.
    // volumeSliderDidChangeValue therefore puts off its end-of-move work with a timer.
    o.systemVolumeSlider->setContinuous(true);
}

void RealtimeTuningViewController::viewDidLoad() {
    auto weak = weakSelf();
    outlets_.realtimeTuningView->keyboardEventHandler = [weak](const ui::Event& e) {
        auto self = weak.lock();
        // False tells the view that the event was not used, which is also the answer once the
        // controller is gone.
        return self ? self->handleKeyboardEvent(e) : false;
    };
    setupUI();
    auto updater = deps_->updater ? deps_->updater : SoftwareUpdater::shared();
    if (updater) {
        // The delegate has to be in place before the probe, whose answer arrives through it. The
        // probe comes after setupUI, and its handlers write to the update button at once.
        updater->setDelegate(std::static_pointer_cast<RealtimeTuningViewController>(shared_from_this()));
        updater->probeForUpdateInformation();
    }
}

void RealtimeTuningViewController::setupUI() {
    sliders_->setUp();
    profiles_->setUp();

    // Fills the picker before the subscriptions below. handleSelectedDevice looks for the device
    // among the items built here, and with an empty picker it would log a failure and select
    // nothing.
    handleDevicesList(CoreAudioDevice::suitableOutputDevices());

    auto weak = weakSelf();
    auto features = deps_->features ? deps_->features : AudioFeatureService::shared();
    if (features) {
        // Replaces whatever callback the feature service had: it is a single slot, not a list of
        // observers.
        features->audibleStateChangedCallback = [weak](bool audible) {
            if (auto self = weak.lock()) self->updateLevelIndicator(audible);
        };
    }

    if (auto& audio = deps_->audio) {
        // The current list was shown above; only later ones.
        auto skipFirst = std::make_shared<bool>(true);
        // The flag sits behind a shared_ptr so that all copies of the callback share it and the
        // lambda, whose captures are constant, can still change it. The skip counts on the subject
        // delivering its current value on subscription; a subject that did not would lose its
        // first real update.
        audio->devicesUpdatedSubject.observeOnMain()
            .subscribe([weak, skipFirst](const std::vector<CoreAudioDevice>& devices) {
                if (*skipFirst) {
                    *skipFirst = false;
                    return;
                }
                if (auto self = weak.lock()) self->handleDevicesList(devices);
            })
            .disposedBy(disposeBag);
        // Repeated equal values are dropped, so handleProcessingState and its forced animation run
        // only when the engine's state really changes.
        audio->isBrennLoopDefaultOutputSubject.distinctUntilChanged()
            .observeOnMain()
            .subscribe([weak](const bool& isOn) {
                if (auto self = weak.lock()) self->handleProcessingState(isOn);
            })
            .disposedBy(disposeBag);
        audio->selectedDeviceUpdatedSubject.observeOnMain()
            .subscribe([weak](const std::optional<CoreAudioDevice>& device) {
                auto self = weak.lock();
                // A report of no device leaves the picker and the volume information as they were.
                if (!self || !device) return;
                self->handleSelectedDevice(*device, false);
                self->updateVolumeInfo(*device);
            })
            .disposedBy(disposeBag);
    }
    observers_.push_back(deps_->notificationCenter().addObserver(
        kVolumeChanged, nullptr, &foundation::mainQueue(), [weak](const foundation::Notification& n) {
            auto self = weak.lock();
            if (!self) return;
            if (const double* volume = n.info<double>("volume")) self->handleOutputVolume(*volume);
        }));

    // The engine's volume now; later changes arrive as notifications.
    if (deps_->audio && deps_->audio->outputAudio()) updateVolumeSlider(deps_->audio->volumeGain());

    // Sets the selector from the stored choice before the first slider refresh, which
    // viewWillAppear schedules and which reads the ear from this selector through the hook.
    outlets_.earSelector->selectSegment(storedEar(), false);

    outlets_.aurvaneLabel->setTarget(weak);
    // The caption above the switch doubles as the button that opens the audio-issue popover.
    outlets_.aurvaneLabel->setAction([weak](ui::Control&) {
        if (auto self = weak.lock()) self->showAudioIssueSelector();
    });
}

void RealtimeTuningViewController::viewWillAppear() {
    refreshSlidersSoon();
    const bool signedIn = isSignedIn();
    updateControlPanel();
    // The picker is built here the first time (the cache observer reports changes only).
    if (signedIn && profiles_->profileNames().empty()) handleProfilesUpdate();
}

void RealtimeTuningViewController::refreshSlidersSoon() {
    auto weak = weakSelf();
    // The sliders take their values from the model when the delay ends, not when this is called,
    // so a caller may still be in the middle of a change. Calls are not merged; two in a row
    // simply refresh twice.
    foundation::mainQueue().after(0.01, [weak] {
        if (auto self = weak.lock()) {
            self->updateBrennSliders(true);
            self->updateCurveSliders(true);
        }
    });
}

void RealtimeTuningViewController::popoverWillClose(ui::Popover&) {
    // The callback is moved into a local and the member cleared before it runs, so one close runs
    // it once, and the callback may set a new one without overwriting itself in mid-call. The
    // explicit nullptr is needed because a moved-from function has an unspecified state.
    if (auto callback = std::move(audioIssuesCloseCallback)) {
        audioIssuesCloseCallback = nullptr;
        callback();
    }
}

// ---------------------------------------------------------------- level and processing

void RealtimeTuningViewController::updateLevelIndicator(bool audible) {
    // Green takes both an audible signal and a switch that shows on; sound that plays while
    // processing is off leaves the dot dim.
    const auto& o = outlets_;
    const ui::Color color = audible && o.aurvaneSwitch && o.aurvaneSwitch->on() ? ui::Color::greenColor()
                                                                                 : ui::Color::white(1, 0.25);
    if (o.levelIndicator) o.levelIndicator->setBackgroundColor(color);
}

void RealtimeTuningViewController::handleProcessingState(bool isOn) {
    VLOG_INFO(std::string("Handling `XR is default output` changed to: ") + (isOn ? "true" : "false"));
    // Keeps the engine's report as it came, apart from what is displayed. The driver check is
    // applied in showProcessingSwitch, so a report made while the driver is missing still counts
    // when it returns.
    processingReportedOn_ = isOn;
    // The second true sets the switch even if it already shows this state, since an engine report
    // outranks whatever the control shows.
    showProcessingSwitch(true, true);
    outlets_.systemVolumeSlider->animator().setAlphaValue(isOn ? 1.0 : 0.3);
    presentation_.keepWizardHighlight();
}

// Without the driver nothing is processed, whatever was last reported: the switch is off.
void RealtimeTuningViewController::showProcessingSwitch(bool animated, bool evenIfShown) {
    // For example, with a last report of on and the driver removed, this gives off. When the
    // driver is back, the next updateControlPanel shows on again without a new report, because the
    // report itself was not changed.
    const bool on = processingReportedOn_ && isDriverPresent();
    outlets_.aurvaneLabel->animator().setAlphaValue(on ? 1.0 : 0.3);
    if (evenIfShown || outlets_.aurvaneSwitch->on() != on) outlets_.aurvaneSwitch->setOn(on, animated);
}

// ---------------------------------------------------------------- control panel

void RealtimeTuningViewController::updateControlPanel() {
    // Everything below follows from these few values, read afresh, so this can be called after any
    // change and in any order. A missing driver wins over the login state: even a signed-in user
    // then sees the problem button and not the pickers.
    const bool driverPresent = isDriverPresent();
    const bool signedIn = isSignedIn();
    const bool loginInProgress = deps_->user && deps_->user->isLoginInProgress();
    const bool offline = isOffline();
    const bool enabled = driverPresent && signedIn;
    auto& o = outlets_;
    auto& login = *o.loginButton;

    // updateAfterLogin fades the button out by its alpha. Putting the alpha back here leaves the
    // hidden flag, set by the cases below, as the one thing that decides whether it shows.
    login.animator().setAlphaValue(1.0);
    if (!driverPresent) {
        login.setTitle(ui::localized("ControlPanel.Problem"));
        login.setTextHoverColor(ui::Color::whiteColor());
        login.setActiveTextColor(ui::Color::whiteColor());
        login.setButtonHoverColor(kSystemPink.withAlpha(0.5));
        login.setActiveBorderColor(ui::Color::clear());
        login.setActiveButtonColor(kSystemPink);
        login.animator().setHidden(false);
        o.activityIndicator->stopAnimation();
    } else if (signedIn || loginInProgress) {
        login.animator().setHidden(true);
        // With the driver present, not enabled can only mean that a login is still running. If the
        // user is signed in but a login or a profile reload is still going on, neither branch
        // applies and the spinner stays as it is.
        if (!enabled) {
            o.activityIndicator->startAnimation();
        } else if (!loginInProgress && !profiles_->isReloadingProfiles()) {
            // The login is over: its spinner ends whatever the profile list holds.
            o.activityIndicator->stopAnimation();
        }
    } else {
        login.setTitle(ui::localized("ControlPanel.LogIn"));
        login.animator().setHidden(false);
        o.activityIndicator->stopAnimation();
    }

    profiles_->setUsable(enabled, offline);
    // These controls are hidden rather than dimmed, since the log-in or problem button takes their
    // place. The casts give the list one element type.
    for (ui::View* v : {static_cast<ui::View*>(o.outputDeviceLabel.get()),
                        static_cast<ui::View*>(o.levelIndicator.get()),
                        static_cast<ui::View*>(o.outputDeviceSelector.get()),
                        static_cast<ui::View*>(o.earSelectorLabel.get()),
                        static_cast<ui::View*>(o.earSelector.get())}) {
        v->animator().setHidden(!enabled);
    }

    o.offlineButton->animator().setAlphaValue(offline ? 1.0 : 0.0);
    o.offlineButton->setEnabled(offline);
    // Offline wins over an available update, so the two notes are not shown together. updateFound
    // survives, and the update button comes back with the connection.
    const bool showUpdate = !offline && updateFound;
    o.updateButton->animator().setAlphaValue(showUpdate ? 1.0 : 0.0);
    o.updateButton->setEnabled(showUpdate);

    sliders_->setUsable(enabled);
    const double alpha = enabled ? 1.0 : 0.5;
    for (ui::View* v :
         {static_cast<ui::View*>(o.systemVolumeSlider.get()), static_cast<ui::View*>(o.aurvaneSwitch.get())})
        v->animator().setAlphaValue(alpha);
    o.aurvaneSwitch->setEnabled(enabled);
    // Comes after the switch is enabled or locked. With evenIfShown false the switch moves only if
    // its state differs, so the frequent calls of this method do not animate it again and again.
    showProcessingSwitch(true, false);
    presentation_.keepWizardHighlight();

    if (enabled && !HintFlags::aurvaneSwitch.isSet()) {
        auto weak = weakSelf();
        // Put off to a later turn of the main queue, after this update has returned. The flag is
        // set only when the hint was really on the screen, so until then each call with usable
        // controls asks again, and showSwitchHint turns it down while a hint is up or the window
        // is not visible.
        foundation::mainQueue().async([weak] {
            if (auto self = weak.lock()) self->showSwitchHint();
        });
    }
}

void RealtimeTuningViewController::fetchProfiles() {
    // Must come before the spinner starts: with the user signed in and no reload running,
    // updateControlPanel stops the spinner, and in the other order it would end the one just
    // started.
    updateControlPanel();
    auto& spinner = *outlets_.activityIndicator;
    spinner.startAnimation();
    auto weak = weakSelf();
    const bool reloading = profiles_->reload(
        [weak] {
            if (auto self = weak.lock()) self->outlets_.activityIndicator->stopAnimation();
        },
        [weak] {
            // Starts the whole method over, so the panel state is read again and the spinner runs
            // for the new attempt as well.
            if (auto self = weak.lock()) self->fetchProfiles();
        });
    // Nothing will end it otherwise.
    if (!reloading) spinner.stopAnimation();
}

void RealtimeTuningViewController::handleLogin() { updateAfterLogin(); }

void RealtimeTuningViewController::updateAfterLogin() {
    outlets_.loginButton->animator().setAlphaValue(0);
    // An unknown profile state counts as not empty, so only a list known to be empty triggers a
    // fetch. Both ways lead through updateControlPanel, which restores the alpha faded out above.
    if (observedProfilesEmpty().value_or(false)) {
        fetchProfiles();
        return;
    }
    updateControlPanel();
}

void RealtimeTuningViewController::handleLogout() { updateControlPanel(); }

void RealtimeTuningViewController::handleReachabilityChange() { updateControlPanel(); }

void RealtimeTuningViewController::logIn() {
    // The button has two jobs, problem report and log-in. The driver is checked at the click and
    // not taken from the title, which may date from before the driver changed.
    if (!isDriverPresent()) {
        trackEvent(deps_->tracking.get(), RealtimeTuningTracking::problemButtonClicked());
        if (deps_->showDriverMissingAlert) deps_->showDriverMissingAlert();
        else VLOG_ERROR("Showing the driver-missing alert.. Failed: no window coordinator");
        return;
    }
    trackEvent(deps_->tracking.get(), RealtimeTuningTracking::logInButtonClicked());
    if (deps_->showLoginChoices) deps_->showLoginChoices();
    else VLOG_ERROR("Showing the sign-in choices.. Failed: no window coordinator");
    // Raises this window first and then activates the application, so the app comes forward with
    // the tuning window in front.
    if (auto* w = window()) w->makeKeyAndOrderFront();
    if (deps_->activateApplication) deps_->activateApplication();
}

void RealtimeTuningViewController::noConnectionClicked() {
    trackEvent(deps_->tracking.get(), RealtimeTuningTracking::noConnectionButtonClicked());
    showAlert(ui::localized("PopUp.Offline.Title"), ui::localized("PopUp.Offline.Message"), ui::localized("PopUp.OK"));
}

void RealtimeTuningViewController::updateClicked() {
    trackEvent(deps_->tracking.get(), RealtimeTuningTracking::updateButtonClicked());
    auto updater = deps_->updater ? deps_->updater : SoftwareUpdater::shared();
    if (updater) updater->checkForUpdatesInBackground();
}

void RealtimeTuningViewController::handleUpdateFound() {
    VLOG_INFO("Did find valid update..");
    // Recorded before the offline check, so an update found while offline is not lost:
    // updateControlPanel shows the button once the connection is back.
    updateFound = true;
    // The offline note's enabled state stands in for the network state here; it is as recent as
    // the last updateControlPanel.
    if (outlets_.offlineButton->isEnabled()) {
        VLOG_INFO("Did find valid update.. Skipped: system is offline.");
        return;
    }
    outlets_.updateButton->animator().setAlphaValue(1.0);
    outlets_.updateButton->setEnabled(true);
    DockBadge::shared().setBadgeLabel(ui::localized("Hints.Update"));
    VLOG_INFO("Did find valid update.. Done");
}

void RealtimeTuningViewController::handleNoUpdateFound() {
    VLOG_INFO("Did not find valid update..");
    updateFound = false;
    outlets_.updateButton->animator().setAlphaValue(0);
    outlets_.updateButton->setEnabled(false);
    // An empty optional takes the badge off the dock icon.
    DockBadge::shared().setBadgeLabel(std::nullopt);
    VLOG_INFO("Did not find valid update.. Done");
}

// ---------------------------------------------------------------- listening device and volume

void RealtimeTuningViewController::handleDevicesList(const std::vector<CoreAudioDevice>& devices) {
    VLOG_INFO("Handling device list update..");
    // The picker's items and deviceItemUIDs_ run in parallel: item i belongs to UID i. They must
    // be cleared and filled together, because selection goes by position. Titles could not serve
    // as keys, since two devices may share a name and mono ones carry a suffix.
    outlets_.outputDeviceSelector->removeAllItems();
    deviceItemUIDs_.clear();
    for (const auto& device : devices) {
        std::string title = device.name();
        if (device.channelCount(hal::scope::output) < 2) title += " [mono]";
        auto item = ui::MenuItem::make(title);
        item->keyEquivalent = "";
        outlets_.outputDeviceSelector->menu().addItem(item);
        // A device without a UID still gets an entry; leaving it out would shift the later UIDs
        // against their items.
        deviceItemUIDs_.push_back(device.uid().value_or(""));
    }
    // Keep showing the device in use rather than a blank picker until the engine
    // reports again.
    if (deps_->audio) {
        if (auto current = deps_->audio->selectedDevice(); current && current->uid()) {
            auto at = std::find(deviceItemUIDs_.begin(), deviceItemUIDs_.end(), *current->uid());
            if (at != deviceItemUIDs_.end()) outlets_.outputDeviceSelector->selectItem(at - deviceItemUIDs_.begin());
        }
    }
    syncPickerTitle(*outlets_.outputDeviceSelector);
}

std::optional<CoreAudioDevice> RealtimeTuningViewController::deviceForSelectedItem() const {
    const long index = outlets_.outputDeviceSelector ? outlets_.outputDeviceSelector->indexOfSelectedItem() : -1;
    // Covers both no selection, index -1, and an index past the list, before the conversion to an
    // unsigned type.
    if (index < 0 || static_cast<std::size_t>(index) >= deviceItemUIDs_.size()) return std::nullopt;
    const std::string& uid = deviceItemUIDs_[static_cast<std::size_t>(index)];
    // Looks the UID up in the system's present list, not the one the picker was built from, so a
    // device unplugged since then gives no result. Callers also get the current channel count this
    // way.
    for (auto& device : CoreAudioDevice::suitableOutputDevices()) {
        if (device.uid() == uid) return device;
    }
    return std::nullopt;
}

void RealtimeTuningViewController::handleSelectedDevice(const CoreAudioDevice& device, bool) {
    // The UID is what identifies a device here; the object passed in may be older than the present
    // device list, so transport and channels are read from freshly fetched devices.
    const auto uid = device.uid();
    if (!uid) {
        VLOG_ERROR("Device UID is not set!");
        return;
    }
    if (!outlets_.bluetoothImageView || !outlets_.outputDeviceSelector) {
        VLOG_ERROR("UI is not ready yet!");
        return;
    }
    const std::string line = "Selecting device: " + device.name() + ", UID: " + *uid + "...";
    VLOG_INFO(line);
    const auto devices = CoreAudioDevice::suitableOutputDevices();
    auto found = std::find_if(devices.begin(), devices.end(), [&](const CoreAudioDevice& d) { return d.uid() == uid; });
    if (found == devices.end()) {
        VLOG_ERROR(line + " Failed: not a listening device now");
        return;
    }
    const auto transport = found->transportType();
    const bool bluetooth = transport == TransportType::bluetooth || transport == TransportType::bluetoothLE;
    outlets_.bluetoothImageView->animator().setHidden(!bluetooth);

    // The item built for this device, by its UID (the list may have changed since).
    long index = -1;
    // A linear search gives the first match, whose position is the item's position. The picker may
    // lag behind the system's list, so a device that exists can still have no item.
    for (std::size_t i = 0; i < deviceItemUIDs_.size(); ++i) {
        if (deviceItemUIDs_[i] == *uid) {
            index = static_cast<long>(i);
            break;
        }
    }
    if (index < 0) {
        VLOG_ERROR(line + " Failed: the picker has no item for it");
        return;
    }
    // Reads the device back from the picker, so it must run after the new item is selected; before
    // that it would judge the previous device. If the device cannot be found, it counts as not
    // mono.
    auto monoRule = [this] {
        auto selected = deviceForSelectedItem();
        updateEarSelector(selected && selected->channelCount(hal::scope::output) < 2);
    };
    if (outlets_.outputDeviceSelector->indexOfSelectedItem() == index) {
        // Needed even when the selection stays the same: after the first fill the item is often
        // already selected, and the ear selector has not yet been matched to the device's
        // channels.
        monoRule();
        VLOG_INFO(line + " Skipped: already selected");
        return;
    }
    outlets_.outputDeviceSelector->selectItem(index);
    syncPickerTitle(*outlets_.outputDeviceSelector);
    monoRule();
    VLOG_INFO(line + " Done");
}

void RealtimeTuningViewController::updateVolumeInfo(const CoreAudioDevice& device) {
    // A device that reports no main volume for its output cannot be set from software, and the
    // info button explains that to the user.
    const bool noSoftwareVolume = !device.virtualMainVolume(hal::scope::output).has_value();
    outlets_.systemVolumeInfoButton->setEnabled(noSoftwareVolume);
    outlets_.systemVolumeInfoButton->animator().setAlphaValue(noSoftwareVolume ? 1.0 : 0.0);
}

void RealtimeTuningViewController::outputDeviceDidChange() {
    syncPickerTitle(*outlets_.outputDeviceSelector);
    ui::MenuItem* item = outlets_.outputDeviceSelector->selectedItem();
    if (!item) {
        VLOG_ERROR("Setting device failed: selected device is nil!");
        return;
    }
    // This is the title as shown, so for a mono device the tracked name includes the suffix.
    const std::string title = item->title;
    if (title.empty()) {
        VLOG_ERROR("Setting device failed: selected device name is empty!");
        return;
    }
    trackEvent(deps_->tracking.get(), RealtimeTuningTracking::listeningDeviceSelected(title));
    auto device = deviceForSelectedItem();
    if (!device) {
        VLOG_ERROR("Setting device with name: " + title + " failed: Device UID hasn't been found!");
        // Show the device in use again rather than one that is gone.
        if (deps_->audio) {
            if (auto current = deps_->audio->selectedDevice()) handleSelectedDevice(*current, false);
        }
        return;
    }
    VLOG_INFO("Setting device with name: " + title + ", UID: " + device->uid().value_or(""));
    // Only asks the engine. The Bluetooth icon and the ear selector follow when the engine reports
    // the selected device back to handleSelectedDevice.
    if (deps_->audio) deps_->audio->selectOutput(*device);
}

void RealtimeTuningViewController::handleOutputVolume(double volume) {
    std::ostringstream text;
    text << volume;
    VLOG_INFO("Handling output volume: " + text.str());
    updateVolumeSlider(volume);
}

void RealtimeTuningViewController::updateVolumeSlider(double value) {
    // Only shows a value; applyVolume is what sends one to the engine. Keeping the two apart lets
    // a volume reported by the engine be displayed without being sent back to it.
    outlets_.systemVolumeSlider->setDoubleValue(value);
    if (auto* cell = outlets_.systemVolumeSlider->customCell()) {
        // At exactly 0 the muted knob is used, and any higher value restores the normal one. The
        // image belongs to the cell, so the slider is told to redraw.
        cell->knobImage = ui::Image::named(value > 0 ? "KnobVolume" : "KnobVolumeMute");
        outlets_.systemVolumeSlider->setNeedsDisplay();
    }
}

void RealtimeTuningViewController::applyVolume(double value) {
    auto& audio = deps_->audio;
    if (!audio) return;
    // Nothing reaches the engine while it restarts.
    if (audio->ignoreEvents() || audio->ignoreVolumeEvents()) return;
    // Both ends of the audio path must exist. While one is missing the value is dropped, not
    // queued, although the slider already shows it.
    if (!audio->outputAudio() || !audio->inputAudio()) return;
    audio->outputAudio()->setVolumeGain(value);
}

void RealtimeTuningViewController::volumeSliderDidChangeValue() {
    // The engine gets a gain from 0 to 1 whatever range the slider has. The limited value is
    // written back so that knob, icon and engine agree.
    const double v = std::clamp(outlets_.systemVolumeSlider->doubleValue(), 0.0, 1.0);
    outlets_.systemVolumeSlider->setDoubleValue(v);
    applyVolume(v);
    updateVolumeSlider(v);
    // Each change replaces the pending zero-delay timer, so several changes handled before the run
    // loop gets to it end in one volumeSliderFinished, with the last value.
    if (volumeFinishTimer_) volumeFinishTimer_->invalidate();
    auto weak = weakSelf();
    volumeFinishTimer_ = foundation::RunLoop::main().scheduleTimer(0, false, [weak](foundation::Timer&) {
        if (auto self = weak.lock()) {
            self->volumeFinishTimer_.reset();
            self->volumeSliderFinished();
        }
    });
}

void RealtimeTuningViewController::volumeSliderFinished() {
    trackEvent(deps_->tracking.get(), RealtimeTuningTracking::sliderMoved("Volume Slider", earDescription(),
                                                                          outlets_.systemVolumeSlider->doubleValue()));
    deps_->notificationCenter().post(kVolumeSliderMoved);
}

void RealtimeTuningViewController::systemVolumeInfoClicked() {
    trackEvent(deps_->tracking.get(), RealtimeTuningTracking::volumeInfoButtonClicked());
    showAlert(ui::localized("PopUp.VolumeControl.Title"), ui::localized("PopUp.VolumeControl.Message"),
              ui::localized("PopUp.OK"));
}

double RealtimeTuningViewController::systemVolumeSliderStep() {
    // A sixteenth of the range: with a maximum of 1 a step is 0.0625, and 16 presses go from
    // silence to full. Worked out at the first use and then kept, so a later change of the
    // slider's maximum has no effect on it.
    if (!volumeStep_) volumeStep_ = outlets_.systemVolumeSlider->maxValue() * 0.0625;
    return *volumeStep_;
}

// ---------------------------------------------------------------- ears and keys

long RealtimeTuningViewController::storedEar() const {
    // Registered default: both ears.
    if (!deps_->userDefaults().object(kEarSelectedKey)) return 1;
    return static_cast<long>(deps_->userDefaults().integerForKey(kEarSelectedKey));
}

void RealtimeTuningViewController::storeEar(long ear) {
    deps_->userDefaults().set(kEarSelectedKey, foundation::Value(static_cast<std::int64_t>(ear)));
}

std::string RealtimeTuningViewController::earDescription() const {
    // Falls back to both ears while the selector is not built, like the selectedEar hook.
    return tracking_value::ear(outlets_.earSelector ? static_cast<int>(outlets_.earSelector->selectedSegment()) : 1);
}

void RealtimeTuningViewController::channelDidChange() {
    // Runs for the user's own click, when the selector already holds the new segment. It is
    // tracked and stored, and the sliders then reload without animation because they now show
    // another ear's values.
    trackEvent(deps_->tracking.get(), RealtimeTuningTracking::earSelected(earDescription()));
    storeEar(outlets_.earSelector->selectedSegment());
    updateBrennSliders(false);
    updateCurveSliders(false);
}

void RealtimeTuningViewController::select(long ear) {
    // For changes made by code, which are not tracked as user selections here. The selector has to
    // change first, since the panel reads the ear from it while updating.
    outlets_.earSelector->setSelected(true, ear);
    storeEar(ear);
    updateBrennSliders(false);
    updateCurveSliders(false);
}

void RealtimeTuningViewController::updateEarSelector(bool isMonoDevice) {
    const long selected = outlets_.earSelector->selectedSegment();
    if (isMonoDevice) {
        // Both ears hear the one channel; the user's stored choice stays for the next
        // stereo device.
        if (selected == 0 || selected == 2) {
            // Sets the segment directly and not through select(), which would store 1 and so lose
            // the user's choice. With 2 stored, a mono device shows 1 and keeps 2 stored; the next
            // stereo device finds 1 different from 2 and selects 2 again.
            outlets_.earSelector->setSelected(true, 1);
            updateBrennSliders(false);
            updateCurveSliders(false);
        }
    } else {
        const long stored = storedEar();
        // A stored number outside 0 to 2 matches no segment, so the present selection is left
        // alone.
        if (selected != stored && stored >= 0 && stored <= 2) select(stored);
    }
    outlets_.earSelector->animator().setAlphaValue(isMonoDevice ? 0.7 : 1.0);
    outlets_.earSelector->setEnabled(!isMonoDevice);
}

bool RealtimeTuningViewController::handleKeyboardEvent(const ui::Event& event) {
    // Returning false passes the key on, so shortcuts are taken only with Command held and a user
    // signed in.
    if (!isSignedIn() || !(event.modifierFlags & ui::ModifierCommand)) return false;
    switch (event.keyCode) {
    case ui::KeyCode::LeftArrow:
    case ui::KeyCode::RightArrow: {
        if (!outlets_.earSelector->isEnabled()) return false;
        // Asks the device as well as the selector, because the selector is locked only after a
        // device report has been handled.
        if (auto device = deviceForSelectedItem(); device && device->channelCount(hal::scope::output) < 2) return false;
        const bool left = event.keyCode == ui::KeyCode::LeftArrow;
        VLOG_INFO(left ? "Handling keyboard shortcut: CMD + Left (move Ear selection to the Left)"
                       : "Handling keyboard shortcut: CMD + Right (move Ear selection to the Right)");
        const long selected = outlets_.earSelector->selectedSegment();
        // The selection wraps around in both directions: left from 0 gives -1, which becomes 2,
        // and right from 2 gives 3 % 3 = 0. The left case needs its own correction, since % keeps
        // the sign of a negative number.
        long next = left ? selected - 1 : (selected + 1) % 3;
        if (next < 0) next = 2;
        if (next >= 0 && next <= 2) select(next);
        return true;
    }
    case ui::KeyCode::DownArrow:
    case ui::KeyCode::UpArrow: {
        // The slider's alpha serves as state here. handleProcessingState dims it to 0.3 and
        // updateControlPanel sets 1.0 or 0.5, so changing those numbers also changes when the
        // volume keys respond.
        if (outlets_.systemVolumeSlider->alphaValue() != 1.0) return false;
        const bool down = event.keyCode == ui::KeyCode::DownArrow;
        VLOG_INFO(down ? "Handling keyboard shortcut: CMD + Down (Volume Down)"
                       : "Handling keyboard shortcut: CMD + Up (Volume Up)");
        const double step = systemVolumeSliderStep();
        // Limited to the engine's range at both ends: 0.97 + 0.0625 would be 1.0325 and becomes
        // 1.0.
        const double v = std::clamp(outlets_.systemVolumeSlider->doubleValue() + (down ? -step : step), 0.0, 1.0);
        updateVolumeSlider(v);
        applyVolume(v);
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------- processing switch and hint

void RealtimeTuningViewController::toggleSystemDefault(XrSwitch& sender) {
    trackEvent(deps_->tracking.get(), RealtimeTuningTracking::aurvaneSwitchToggled(sender.on()));
    if (deps_->audio) deps_->audio->toggleDefaultSystemOutput();
    // Three toggles within 2.5 seconds of the first bring up the hint. The first starts the timer
    // and sets the count to 1, the second makes it 2 and returns, the third makes it 3 and shows
    // the hint. If the timer fires before that, the next toggle counts as a first one again, so a
    // leftover count does no harm.
    hintToggleCount += 1;
    if (!hintTimer) {
        hintToggleCount = 1;
        auto weak = weakSelf();
        hintTimer = foundation::RunLoop::main().scheduleTimer(2.5, false, [weak](foundation::Timer&) {
            if (auto self = weak.lock()) self->invalidateHintTimer();
        });
        return;
    }
    if (hintToggleCount < 3) return;
    trackEvent(deps_->tracking.get(), RealtimeTuningTracking::aurvaneSwitchHintShown());
    showSwitchHint();
    invalidateHintTimer();
    hintToggleCount = 0;
}

void RealtimeTuningViewController::invalidateHintTimer() {
    if (hintTimer) hintTimer->invalidate();
    // Clearing the pointer matters as much as stopping the timer, because a null hintTimer is how
    // toggleSystemDefault knows that a new counting period begins.
    hintTimer.reset();
}

void RealtimeTuningViewController::showSwitchHint() {
    // One hint at a time; the pointer stays set while a hint is open, so closing it has to clear
    // the pointer or no later hint could appear.
    if (hintPopover) return;
    // Only on the window the user looks at; the next appearance shows it otherwise.
    ui::Window* window = isViewLoaded() ? view().window() : nullptr;
    if (!window || !window->isVisible()) return;
    hintPopover = ui::Popover::make();
    auto hint = HintViewController::instantiate(HintViewController::kAurvaneSwitchIdentifier);
    auto weak = weakSelf();
    hint->closeHandler = [weak] {
        auto self = weak.lock();
        if (!self || !self->hintPopover) return;
        // The local copy keeps the popover alive until performClose returns, even if closing it
        // leads to code that clears the member.
        auto popover = self->hintPopover;
        popover->performClose();
        self->hintPopover.reset();
    };
    hintPopover->contentViewController = hint;
    hintPopover->show(outlets_.aurvaneSwitch->bounds(), *outlets_.aurvaneSwitch, ui::RectEdge::MaxY);
    hint->applyPopoverBackground();
    // Seen only once it was on the screen.
    if (hintPopover->isShown()) HintFlags::aurvaneSwitch.set();
    else hintPopover.reset();
}

void RealtimeTuningViewController::viewWillDisappear() {
    // The hint points at a switch that is no longer on the screen.
    if (auto popover = std::exchange(hintPopover, nullptr)) popover->close();
}

// ---------------------------------------------------------------- audio-issue report

void RealtimeTuningViewController::showAudioIssueSelector() {
    // Taken before the popover is built, so it marks the user's click. Seconds as a double, from
    // the injected clock when there is one.
    const double openedAt =
        deps_->currentDate ? deps_->currentDate()
                          : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (deps_->audio) VLOG_VERBOSE(deps_->audio->stateDescription());
    auto weak = weakSelf();
    // Must be set before the popover can close. popoverWillClose runs it once, and it then lets go
    // of the popover, so each opening installs a new one.
    audioIssuesCloseCallback = [weak] {
        if (auto self = weak.lock()) self->audioIssuesPopover.reset();
    };
    audioIssuesPopover = ui::Popover::make();
    audioIssuesPopover->animates = false;
    audioIssuesPopover->behavior = ui::PopoverBehavior::Transient;
    audioIssuesPopover->delegate = this;
    auto issues = AudioIssuesViewController::instantiate(openedAt);
    issues->tracking = deps_->tracking;
    issues->closeHandler = [weak] {
        // Closing from inside the popover takes the same path as a click elsewhere: performClose
        // leads to popoverWillClose, and the callback set above releases the popover. Releasing it
        // here directly would bypass that.
        if (auto self = weak.lock(); self && self->audioIssuesPopover) self->audioIssuesPopover->performClose();
    };
    audioIssuesPopover->contentViewController = issues;
    audioIssuesPopover->show(outlets_.aurvaneLabel->bounds(), *outlets_.aurvaneLabel, ui::RectEdge::MaxY);
    issues->applyPopoverBackground();
}

}  // namespace app
