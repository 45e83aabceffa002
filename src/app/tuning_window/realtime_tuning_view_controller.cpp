#include "app/tuning_window/realtime_tuning_view_controller.h"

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
#include "app/profiles/dsp_service.h"
#include "app/controls/show_alert.h"
#include "app/controls/stylesheet.h"
#include "app/desktop/dock_badge.h"
#include "app/common/hint_flags.h"
#include "app/common/shell_windows.h"
#include "app/desktop/services.h"
#include "app/tracking/tracking_service.h"
#include "app/tracking/tracking_value.h"
#include "app/tracking/usage_event_vocabulary.h"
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

constexpr const char* kEarSelectedKey = "kSettings_EarSelected";
constexpr const char* kVolumeChanged = "XrVolumeChanged";
constexpr const char* kVolumeSliderMoved = "TuningWizard.volumeSliderMoved";

void trackEvent(TrackingService* hub, const TrackableEvent& event) {
    if (hub) hub->track(event, event.parameters());
}

// The platform's system pink, which the problem button wears.
const ui::Color kSystemPink = ui::Color::rgb255(255, 45, 85);

ui::Font appFont(const char* face, double size) { return ui::Font::named(face, size, ui::Font::systemFont(size)); }

std::shared_ptr<StaticLabel> caption(const ui::Rect& frame, const std::string& key) {
    auto label = std::make_shared<StaticLabel>(frame, ui::localized(key));
    label->setFont(appFont("Apercu-Medium", 11));
    label->textColor = Stylesheet::sliderTitleColor();
    return label;
}

std::shared_ptr<ui::TextField> sliderCaption(const ui::Rect& frame, const std::string& key) {
    auto label = ui::TextField::label(ui::localized(key), appFont("Apercu-Medium", 12));
    label->setFrame(frame);
    label->isEditable = false;
    label->isBordered = false;
    label->drawsBackground = false;
    label->alignment = ui::TextAlignment::Center;
    label->textColor = ui::Color::whiteColor();
    return label;
}

std::shared_ptr<ui::View> separator(const ui::Rect& frame) {
    auto line = std::make_shared<ui::View>(frame);
    line->layer().setBackgroundColor(ui::Color::white(1, 0.25));
    return line;
}

std::shared_ptr<ui::PopUpButton> picker(const ui::Rect& frame) {
    auto button = std::make_shared<ui::PopUpButton>(frame);
    auto cell = std::make_shared<BrennPopUpButtonCell>();
    cell->fillingColor = ui::Color::white(0, 0.15);
    cell->borderColor = ui::Color::white(1, 0.6);
    cell->disclosureIndicator = ui::Image::named("PopUpDisclosure");
    button->setCell(cell);
    button->setFont(appFont("Apercu-Regular", 13));
    return button;
}

std::shared_ptr<ui::Button> textButton(const ui::Rect& frame, const std::string& key) {
    auto button = std::make_shared<ui::Button>(frame, ui::localized(key));
    button->isBordered = false;
    button->contentTintColor = ui::Color::whiteColor();
    button->setFont(appFont("Apercu-Medium", 11));
    return button;
}

}  // namespace

// ---------------------------------------------------------------- construction

void RealtimeTuningViewController::syncPickerTitle(ui::PopUpButton& picker) {
    if (auto* cell = dynamic_cast<BrennPopUpButtonCell*>(picker.cell())) cell->title = picker.titleOfSelectedItem();
    picker.setNeedsDisplay();
}

RealtimeTuningViewController::Dependencies RealtimeTuningViewController::fromServices() {
    auto& services = Services::shared();
    Dependencies d;
    d.user = services.user;
    d.reachability = services.reachability;
    d.audio = services.audio;
    d.tracking = services.tracking;
    d.dsp = services.dsp;
    // The coordinator is asked when a dialog is wanted, never held.
    d.showDriverMissingAlert = [] { if (auto shell = ShellWindows::shared()) shell->showDriverMissingAlert(); };
    d.showLoginChoices = [] { if (auto shell = ShellWindows::shared()) shell->showLoginChoices(); };
    d.activateApplication = [] { if (auto shell = ShellWindows::shared()) shell->activate(); };
    d.showOnboarding = [] { if (auto shell = ShellWindows::shared()) shell->showOnboarding(); };
    d.showTuningWizard = [] { if (auto shell = ShellWindows::shared()) shell->showTuningWizard(); };
    return d;
}

std::shared_ptr<RealtimeTuningViewController> RealtimeTuningViewController::make(Dependencies dependencies) {
    auto controller = std::make_shared<RealtimeTuningViewController>(std::move(dependencies));
    controller->identifier = kStoryboardIdentifier;
    controller->awakeFromNib();
    return controller;
}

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

RealtimeTuningViewController::RealtimeTuningViewController(Dependencies dependencies)
    : deps_(std::move(dependencies)) {
    trackingScreenID = "RealtimeTuning";
    preferredContentSize = {kWidth, kHeight};
}

RealtimeTuningViewController::~RealtimeTuningViewController() {
    if (hintTimer) hintTimer->invalidate();
    if (volumeFinishTimer_) volumeFinishTimer_->invalidate();
}

std::weak_ptr<RealtimeTuningViewController> RealtimeTuningViewController::weakSelf() {
    return std::static_pointer_cast<RealtimeTuningViewController>(shared_from_this());
}

foundation::UserDefaults& RealtimeTuningViewController::defaults() const {
    return deps_.defaults ? *deps_.defaults : foundation::UserDefaults::standard();
}

foundation::NotificationCenter& RealtimeTuningViewController::center() const {
    return deps_.center ? *deps_.center : foundation::NotificationCenter::defaultCenter();
}

void RealtimeTuningViewController::track(const std::string& event,
                                         const std::optional<std::map<std::string, std::string>>& parameters) {
    if (deps_.tracking) deps_.tracking->track(event, parameters);
}

bool RealtimeTuningViewController::isDriverPresent() const {
    return CoreAudioDevice::lookup(BrennLoop::deviceUID).has_value();
}

bool RealtimeTuningViewController::isOffline() const {
    return !deps_.reachability || deps_.reachability->currentStatus() == Reachability::Connection::unavailable;
}

bool RealtimeTuningViewController::isSignedIn() const { return deps_.user && deps_.user->isAuthorized(); }

// ---------------------------------------------------------------- life cycle

void RealtimeTuningViewController::awakeFromNib() {
    if (initialized) return;
    initialized = true;
    auto weak = weakSelf();
    auto& c = center();
    for (const char* name : {UserServiceNotification::didLogin, UserServiceNotification::didRelogin}) {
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

void RealtimeTuningViewController::loadView() {
    realtimeTuningView = std::make_shared<KeyboardHandlingView>(ui::Rect{0, 0, kWidth, kHeight});
    realtimeTuningView->autoresizingMask = ui::ViewWidthSizable | ui::ViewHeightSizable;
    buildLayout(*realtimeTuningView);
    setView(realtimeTuningView);
}

void RealtimeTuningViewController::buildLayout(ui::View& root) {
    auto background = std::make_shared<GradientView>(root.bounds());
    background->autoresizingMask = ui::ViewWidthSizable | ui::ViewHeightSizable;
    root.addSubview(background);

    // Pickers: profile, listening device, ear; the log-in button over them while they
    // are hidden.
    auto pickers = std::make_shared<ui::View>(ui::Rect{22, 20, 228, 210});
    root.addSubview(pickers);
    profileLabel = caption({0, 188, 200, 16}, "RealtimeTuning.Profile");
    profileSelector = picker({0, 156, 192, 28});
    profileActionButton = std::make_shared<ui::Button>(ui::Rect{196, 156, 30, 28}, "…");
    profileActionButton->isBordered = false;
    profileActionButton->contentTintColor = ui::Color::whiteColor();
    outputDeviceLabel = caption({0, 118, 200, 16}, "RealtimeTuning.ListeningDevice");
    outputDeviceSelector = picker({0, 86, 192, 28});
    bluetoothImageView = std::make_shared<StaticImageView>(ui::Rect{198, 90, 26, 20}, ui::Image::named("BluetoothIcon"));
    bluetoothImageView->setHidden(true);
    earSelectorLabel = caption({0, 48, 200, 16}, "RealtimeTuning.Ear");
    earSelector = std::make_shared<EarSegmentedControl>(
        ui::Rect{0, 4, 192, 39}, std::vector<std::string>{ui::localized("RealtimeTuning.Ear.Left"),
                                                          ui::localized("RealtimeTuning.Ear.Both"),
                                                          ui::localized("RealtimeTuning.Ear.Right")});
    earSelector->awakeFromNib();
    // Stable names for assistive technology and the full-app tests.
    profileSelector->identifier = "ProfileSelector";
    profileActionButton->identifier = "ProfileActionsButton";
    outputDeviceSelector->identifier = "ListeningDeviceSelector";
    earSelector->identifier = "EarSelector";
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{profileLabel, profileSelector, profileActionButton,
                                                                 outputDeviceLabel, outputDeviceSelector,
                                                                 bluetoothImageView, earSelectorLabel, earSelector}) {
        pickers->addSubview(v);
    }
    loginButton = std::make_shared<FlatButton>(ui::Rect{22 + 16, 110, 180, 40}, ui::localized("ControlPanel.LogIn"));
    loginButton->setFont(appFont("Apercu-Bold", 15));
    loginButton->setCornerRadius(20);
    loginButton->setTextColor(ui::Color::whiteColor());
    loginButton->setDefaultBorderColor(ui::Color::whiteColor());
    loginButton->setButtonColor(ui::Color::white(1, 0.35));
    loginButton->setButtonHoverColor(ui::Color::white(1, 0.25));
    loginButton->setActiveTextColor(ui::Color::whiteColor());
    loginButton->setActiveBorderColor(ui::Color::whiteColor());
    loginButton->setActiveButtonColor(Stylesheet::flatButtonBackground());
    loginButton->awakeFromNib();
    // At rest the button wears its active colours, so the problem state shows pink; a
    // press flashes the plain ones.
    loginButton->setOn(true);
    root.addSubview(loginButton);
    activityIndicator = std::make_shared<ui::ProgressIndicator>(ui::Rect{22 + 94, 72, 24, 24});
    activityIndicator->setDisplayedWhenStopped(false);
    activityIndicator->tintColor = ui::Color::whiteColor();
    root.addSubview(activityIndicator);

    leftSeparator = separator({262, 30, 1, 190});
    root.addSubview(leftSeparator);

    // Main sliders, the left control group.
    leftControlsView = std::make_shared<ui::View>(ui::Rect{272, 20, 270, 210});
    root.addSubview(leftControlsView);
    const char* mainKeys[] = {"RealtimeTuning.Comfort", "RealtimeTuning.Boost", "RealtimeTuning.Fullness"};
    std::shared_ptr<ui::TextField>* mainLabels[] = {&comfortLabel, &boostLabel, &fullnessLabel};
    std::shared_ptr<XrVerticalSlider>* mainSliders[] = {&comfortSlider, &boostSlider, &fullnessSlider};
    for (int i = 0; i < 3; ++i) {
        const double x = 4 + 88.0 * i;
        *mainLabels[i] = sliderCaption({x - 4, 184, 88, 18}, mainKeys[i]);
        *mainSliders[i] = std::make_shared<XrVerticalSlider>(ui::Rect{x, 20, 80, 160});
        (*mainSliders[i])->awakeFromNib();
        (*mainSliders[i])->setDoubleValue(0.5);
        leftControlsView->addSubview(*mainLabels[i]);
        leftControlsView->addSubview(*mainSliders[i]);
    }

    rightSeparator = separator({546, 30, 1, 190});
    root.addSubview(rightSeparator);

    // Curve sliders over the curve, the right control group.
    rightControlsView = std::make_shared<ui::View>(ui::Rect{556, 20, 254, 210});
    root.addSubview(rightControlsView);
    curveView = std::make_shared<CurveView>(ui::Rect{4, 20, 246, 160});
    rightControlsView->addSubview(curveView);
    const char* curveKeys[] = {"RealtimeTuning.Rich", "RealtimeTuning.Vowels", "RealtimeTuning.Consonants",
                               "RealtimeTuning.Sharp"};
    std::shared_ptr<ui::TextField>* curveLabels[] = {&richLabel, &vowelsLabel, &consonantsLabel, &sharpLabel};
    std::shared_ptr<XrVerticalSlider>* curveSliderSlots[] = {&pinchedSlider, &vowelsSlider, &consonantsSlider,
                                                             &muffledSlider};
    for (int i = 0; i < 4; ++i) {
        const double x = 4 + 62.0 * i;
        *curveLabels[i] = sliderCaption({x - 2, 184, 64, 18}, curveKeys[i]);
        (*curveLabels[i])->setFont(appFont("Apercu-Regular", 10));
        *curveSliderSlots[i] = std::make_shared<XrVerticalSlider>(ui::Rect{x, 20, 60, 160});
        (*curveSliderSlots[i])->awakeFromNib();
        if (auto* cell = (*curveSliderSlots[i])->xrCell()) cell->hideBars = true;
        (*curveSliderSlots[i])->setDoubleValue(0.5);
        rightControlsView->addSubview(*curveLabels[i]);
        rightControlsView->addSubview(*curveSliderSlots[i]);
    }

    // Processing switch and level, volume, offline and update notes; they keep to the
    // right edge of a wider window.
    auto processing = std::make_shared<ui::View>(ui::Rect{826, 20, 128, 210});
    processing->autoresizingMask = ui::ViewMinXMargin;
    root.addSubview(processing);
    aurvaneLabel = caption({0, 188, 100, 16}, "RealtimeTuning.Processing");
    aurvaneSwitch = std::make_shared<XrSwitch>(ui::Rect{0, 140, 64, 40});
    levelIndicator = std::make_shared<NSBackgroundView>(ui::Rect{76, 155, 10, 10});
    levelIndicator->layer().setCornerRadius(5);
    levelIndicator->setBackgroundColor(ui::Color::white(1, 0.25));
    volumeLabel = caption({0, 108, 100, 16}, "RealtimeTuning.Volume");
    systemVolumeSlider = std::make_shared<CustomizableSlider>(ui::Rect{0, 80, 104, 21});
    if (auto* cell = systemVolumeSlider->customCell()) {
        cell->knobImage = ui::Image::named("KnobVolume");
        cell->progressColor = ui::Color::whiteColor();
        cell->backgroundColor = ui::Color::white(1, 0.3);
    }
    systemVolumeInfoButton = textButton({106, 81, 20, 20}, "RealtimeTuning.VolumeInfo");
    systemVolumeInfoButton->setAlphaValue(0);
    systemVolumeInfoButton->setEnabled(false);
    offlineButton = textButton({0, 20, 110, 20}, "ControlPanel.Offline");
    updateButton = textButton({0, 0, 110, 20}, "ControlPanel.Update");
    for (auto* b : {offlineButton.get(), updateButton.get()}) {
        b->setAlphaValue(0);
        b->setEnabled(false);
    }
    aurvaneSwitch->identifier = "ProcessingSwitch";
    systemVolumeSlider->identifier = "VolumeSlider";
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{aurvaneLabel, aurvaneSwitch, levelIndicator,
                                                                 volumeLabel, systemVolumeSlider,
                                                                 systemVolumeInfoButton, offlineButton,
                                                                 updateButton}) {
        processing->addSubview(v);
    }

    // Actions.
    auto weak = weakSelf();
    auto bind = [weak](ui::Control& control, void (RealtimeTuningViewController::*method)()) {
        control.setTarget(weak);
        control.setAction([weak, method](ui::Control&) {
            if (auto self = weak.lock()) ((*self).*method)();
        });
    };
    bind(*loginButton, &RealtimeTuningViewController::logIn);
    bind(*offlineButton, &RealtimeTuningViewController::noConnectionClicked);
    bind(*updateButton, &RealtimeTuningViewController::updateClicked);
    bind(*outputDeviceSelector, &RealtimeTuningViewController::outputDeviceDidChange);
    bind(*systemVolumeSlider, &RealtimeTuningViewController::volumeSliderDidChangeValue);
    bind(*systemVolumeInfoButton, &RealtimeTuningViewController::systemVolumeInfoClicked);
    bind(*earSelector, &RealtimeTuningViewController::channelDidChange);
    bind(*profileActionButton, &RealtimeTuningViewController::profileActionClicked);
    profileSelector->setTarget(weak);
    profileSelector->setAction([weak](ui::Control& sender) {
        if (auto self = weak.lock()) self->profileDidChange(static_cast<ui::PopUpButton&>(sender));
    });
    aurvaneSwitch->setTarget(weak);
    aurvaneSwitch->setAction([weak](ui::Control& sender) {
        if (auto self = weak.lock()) self->toggleSystemDefault(static_cast<XrSwitch&>(sender));
    });
    systemVolumeSlider->setContinuous(true);
}

void RealtimeTuningViewController::viewDidLoad() {
    auto weak = weakSelf();
    realtimeTuningView->keyboardEventHandler = [weak](const ui::Event& e) {
        auto self = weak.lock();
        return self ? self->handleKeyboardEvent(e) : false;
    };
    setupUI();
    auto updater = deps_.updater ? deps_.updater : SoftwareUpdater::shared();
    if (updater) {
        updater->setDelegate(std::static_pointer_cast<RealtimeTuningViewController>(shared_from_this()));
        updater->probeForUpdateInformation();
    }
}

void RealtimeTuningViewController::setupUI() {
    leftControlsView->layer().setMasksToBounds(true);
    rightControlsView->layer().setMasksToBounds(true);
    brennSliders = {comfortSlider, boostSlider, fullnessSlider};
    curveSliders = {pinchedSlider, vowelsSlider, consonantsSlider, muffledSlider};
    allSliders = brennSliders;
    allSliders.insert(allSliders.end(), curveSliders.begin(), curveSliders.end());
    wireSliders();
    // The live profile list; the first list is built when the window appears or at the
    // first change.
    if (deps_.dsp && deps_.dsp->cache()) {
        observer_ = DspParametersCacheObserver::create(
            std::static_pointer_cast<RealtimeTuningViewController>(shared_from_this()), deps_.dsp->cache());
    }
    if (!observer_) VLOG_ERROR("Profile list: the profile cache cannot be observed");
    profileActionButton->setEnabled(observer_ && !observer_->isEmpty());

    handleDevicesList(CoreAudioDevice::suitableOutputDevices());

    auto weak = weakSelf();
    auto features = deps_.features ? deps_.features : AudioFeatureService::shared();
    if (features) {
        features->audibleStateChangedCallback = [weak](bool audible) {
            if (auto self = weak.lock()) self->updateLevelIndicator(audible);
        };
    }

    if (auto& audio = deps_.audio) {
        // The current list was shown above; only later ones.
        auto skipFirst = std::make_shared<bool>(true);
        audio->devicesUpdatedSubject.observeOnMain()
            .subscribe([weak, skipFirst](const std::vector<CoreAudioDevice>& devices) {
                if (*skipFirst) {
                    *skipFirst = false;
                    return;
                }
                if (auto self = weak.lock()) self->handleDevicesList(devices);
            })
            .disposedBy(disposeBag);
        audio->isBrennLoopDefaultOutputSubject.distinctUntilChanged()
            .observeOnMain()
            .subscribe([weak](const bool& isOn) {
                if (auto self = weak.lock()) self->handleProcessingState(isOn);
            })
            .disposedBy(disposeBag);
        audio->selectedDeviceUpdatedSubject.observeOnMain()
            .subscribe([weak](const std::optional<CoreAudioDevice>& device) {
                auto self = weak.lock();
                if (!self || !device) return;
                self->handleSelectedDevice(*device, false);
                self->updateVolumeInfo(*device);
            })
            .disposedBy(disposeBag);
    }
    observers_.push_back(center().addObserver(kVolumeChanged, nullptr, &foundation::mainQueue(),
                                              [weak](const foundation::Notification& n) {
                                                  auto self = weak.lock();
                                                  if (!self) return;
                                                  if (const double* volume = n.info<double>("volume"))
                                                      self->handleOutputVolume(*volume);
                                              }));

    // The engine's volume now; later changes arrive as notifications.
    if (deps_.audio && deps_.audio->outputAudio()) updateVolumeSlider(deps_.audio->volumeGain());

    earSelector->selectSegment(storedEar(), false);

    aurvaneLabel->setTarget(weak);
    aurvaneLabel->setAction([weak](ui::Control&) {
        if (auto self = weak.lock()) self->showAudioIssueSelector();
    });
}

void RealtimeTuningViewController::viewWillAppear() {
    refreshSlidersSoon();
    const bool signedIn = isSignedIn();
    updateControlPanel();
    // The picker is built here the first time (the cache observer reports changes only).
    if (signedIn && profileNames_.empty()) handleProfilesUpdate();
}

void RealtimeTuningViewController::popoverWillClose(ui::Popover&) {
    if (auto callback = std::move(audioIssuesCloseCallback)) {
        audioIssuesCloseCallback = nullptr;
        callback();
    }
}

// ---------------------------------------------------------------- level, processing, curve

void RealtimeTuningViewController::updateLevelIndicator(bool audible) {
    const ui::Color color = audible && aurvaneSwitch && aurvaneSwitch->on() ? ui::Color::greenColor()
                                                                             : ui::Color::white(1, 0.25);
    if (levelIndicator) levelIndicator->setBackgroundColor(color);
}

void RealtimeTuningViewController::handleProcessingState(bool isOn) {
    VLOG_INFO(std::string("Handling `XR is default output` changed to: ") + (isOn ? "true" : "false"));
    aurvaneLabel->animator().setAlphaValue(isOn ? 1.0 : 0.3);
    aurvaneSwitch->setOn(isOn, true);
    systemVolumeSlider->animator().setAlphaValue(isOn ? 1.0 : 0.3);
    keepWizardHighlight();
}

void RealtimeTuningViewController::updateCurveView(const std::vector<double>& values, bool animated) {
    if (!animated) {
        curveView->progressValues = values;
        curveView->setNeedsDisplay();
        return;
    }
    std::vector<double> start = curveView->progressValues;
    if (start.empty()) start.assign(values.size(), 0.5);
    std::weak_ptr<CurveView> weakCurve = curveView;
    XrDisplayLink::run(0.2, [weakCurve, start, values](double t) {
        auto curve = weakCurve.lock();
        if (!curve) return;
        const std::size_t n = std::min(start.size(), values.size());
        curve->progressValues.resize(std::max(curve->progressValues.size(), n));
        // The last frame lands exactly on the targets.
        for (std::size_t i = 0; i < n; ++i)
            curve->progressValues[i] = t >= 1.0 ? values[i] : start[i] + (values[i] - start[i]) * t;
        curve->setNeedsDisplay();
    });
}

// ---------------------------------------------------------------- control panel

void RealtimeTuningViewController::updateControlPanel() {
    const bool driverPresent = isDriverPresent();
    const bool signedIn = isSignedIn();
    const bool loginInProgress = deps_.user && deps_.user->isLoginInProgress();
    const bool offline = isOffline();
    const bool enabled = driverPresent && signedIn;

    loginButton->animator().setAlphaValue(1.0);
    if (!driverPresent) {
        loginButton->setTitle(ui::localized("ControlPanel.Problem"));
        loginButton->setTextHoverColor(ui::Color::whiteColor());
        loginButton->setActiveTextColor(ui::Color::whiteColor());
        loginButton->setButtonHoverColor(kSystemPink.withAlpha(0.5));
        loginButton->setActiveBorderColor(ui::Color::clear());
        loginButton->setActiveButtonColor(kSystemPink);
        loginButton->animator().setHidden(false);
        activityIndicator->stopAnimation();
    } else if (signedIn || loginInProgress) {
        loginButton->animator().setHidden(true);
        if (!enabled) {
            activityIndicator->startAnimation();
        } else if (!loginInProgress && !isReloadingProfiles()) {
            // The login is over: its spinner ends whatever the profile list holds.
            activityIndicator->stopAnimation();
        }
    } else {
        loginButton->setTitle(ui::localized("ControlPanel.LogIn"));
        loginButton->animator().setHidden(false);
        activityIndicator->stopAnimation();
    }

    for (ui::View* v : {static_cast<ui::View*>(profileLabel.get()), static_cast<ui::View*>(profileSelector.get()),
                        static_cast<ui::View*>(outputDeviceLabel.get()), static_cast<ui::View*>(levelIndicator.get()),
                        static_cast<ui::View*>(outputDeviceSelector.get()),
                        static_cast<ui::View*>(earSelectorLabel.get()), static_cast<ui::View*>(earSelector.get())}) {
        v->animator().setHidden(!enabled);
    }
    profileActionButton->animator().setHidden(!enabled || offline);

    offlineButton->animator().setAlphaValue(offline ? 1.0 : 0.0);
    offlineButton->setEnabled(offline);
    const bool showUpdate = !offline && updateFound;
    updateButton->animator().setAlphaValue(showUpdate ? 1.0 : 0.0);
    updateButton->setEnabled(showUpdate);

    const double alpha = enabled ? 1.0 : 0.5;
    for (ui::View* v : {leftControlsView.get(), leftSeparator.get(), rightSeparator.get(), rightControlsView.get(),
                        static_cast<ui::View*>(systemVolumeSlider.get()), static_cast<ui::View*>(aurvaneSwitch.get())}) {
        v->animator().setAlphaValue(alpha);
    }
    aurvaneSwitch->setEnabled(enabled);
    for (auto& slider : allSliders) slider->setEnabled(enabled);
    keepWizardHighlight();

    if (enabled && !HintFlags::aurvaneSwitch.isSet()) {
        auto weak = weakSelf();
        foundation::mainQueue().async([weak] {
            if (auto self = weak.lock()) self->showSwitchHint();
        });
    }
}

void RealtimeTuningViewController::handleLogin() { updateAfterLogin(); }

void RealtimeTuningViewController::updateAfterLogin() {
    loginButton->animator().setAlphaValue(0);
    if (observedProfilesEmpty().value_or(false)) {
        fetchProfiles();
        return;
    }
    updateControlPanel();
}

void RealtimeTuningViewController::handleLogout() { updateControlPanel(); }

void RealtimeTuningViewController::handleReachabilityChange() { updateControlPanel(); }

void RealtimeTuningViewController::logIn() {
    if (!isDriverPresent()) {
        trackEvent(deps_.tracking.get(), RealtimeTuningTracking::problemButtonClicked());
        if (deps_.showDriverMissingAlert) deps_.showDriverMissingAlert();
        else VLOG_ERROR("Showing the driver-missing alert.. Failed: no window coordinator");
        return;
    }
    trackEvent(deps_.tracking.get(), RealtimeTuningTracking::logInButtonClicked());
    if (deps_.showLoginChoices) deps_.showLoginChoices();
    else VLOG_ERROR("Showing the sign-in choices.. Failed: no window coordinator");
    if (auto* w = window()) w->makeKeyAndOrderFront();
    if (deps_.activateApplication) deps_.activateApplication();
}

void RealtimeTuningViewController::noConnectionClicked() {
    trackEvent(deps_.tracking.get(), RealtimeTuningTracking::noConnectionButtonClicked());
    showAlert(ui::localized("PopUp.Offline.Title"), ui::localized("PopUp.Offline.Message"), ui::localized("PopUp.OK"));
}

void RealtimeTuningViewController::updateClicked() {
    trackEvent(deps_.tracking.get(), RealtimeTuningTracking::updateButtonClicked());
    auto updater = deps_.updater ? deps_.updater : SoftwareUpdater::shared();
    if (updater) updater->checkForUpdatesInBackground();
}

void RealtimeTuningViewController::handleUpdateFound() {
    VLOG_INFO("Did find valid update..");
    updateFound = true;
    if (offlineButton->isEnabled()) {
        VLOG_INFO("Did find valid update.. Skipped: system is offline.");
        return;
    }
    updateButton->animator().setAlphaValue(1.0);
    updateButton->setEnabled(true);
    DockBadge::shared().setBadgeLabel(ui::localized("Hints.Update"));
    VLOG_INFO("Did find valid update.. Done");
}

void RealtimeTuningViewController::handleNoUpdateFound() {
    VLOG_INFO("Did not find valid update..");
    updateFound = false;
    updateButton->animator().setAlphaValue(0);
    updateButton->setEnabled(false);
    DockBadge::shared().setBadgeLabel(std::nullopt);
    VLOG_INFO("Did not find valid update.. Done");
}

// ---------------------------------------------------------------- listening device and volume

void RealtimeTuningViewController::handleDevicesList(const std::vector<CoreAudioDevice>& devices) {
    VLOG_INFO("Handling device list update..");
    outputDeviceSelector->removeAllItems();
    deviceItemUIDs_.clear();
    for (const auto& device : devices) {
        std::string title = device.name();
        if (device.channelCount(hal::scope::output) < 2) title += " [mono]";
        auto item = ui::MenuItem::make(title);
        item->keyEquivalent = "";
        outputDeviceSelector->menu().addItem(item);
        deviceItemUIDs_.push_back(device.uid().value_or(""));
    }
    // Keep showing the device in use rather than a blank picker until the engine
    // reports again.
    if (deps_.audio) {
        if (auto current = deps_.audio->selectedDevice(); current && current->uid()) {
            auto at = std::find(deviceItemUIDs_.begin(), deviceItemUIDs_.end(), *current->uid());
            if (at != deviceItemUIDs_.end()) outputDeviceSelector->selectItem(at - deviceItemUIDs_.begin());
        }
    }
    syncPickerTitle(*outputDeviceSelector);
}

std::optional<CoreAudioDevice> RealtimeTuningViewController::deviceForSelectedItem() const {
    const long index = outputDeviceSelector ? outputDeviceSelector->indexOfSelectedItem() : -1;
    if (index < 0 || static_cast<std::size_t>(index) >= deviceItemUIDs_.size()) return std::nullopt;
    const std::string& uid = deviceItemUIDs_[static_cast<std::size_t>(index)];
    for (auto& device : CoreAudioDevice::suitableOutputDevices()) {
        if (device.uid() == uid) return device;
    }
    return std::nullopt;
}

void RealtimeTuningViewController::handleSelectedDevice(const CoreAudioDevice& device, bool) {
    const auto uid = device.uid();
    if (!uid) {
        VLOG_ERROR("Device UID is not set!");
        return;
    }
    if (!bluetoothImageView || !outputDeviceSelector) {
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
    bluetoothImageView->animator().setHidden(!bluetooth);

    // The item built for this device, by its UID (the list may have changed since).
    long index = -1;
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
    auto monoRule = [this] {
        auto selected = deviceForSelectedItem();
        updateEarSelector(selected && selected->channelCount(hal::scope::output) < 2);
    };
    if (outputDeviceSelector->indexOfSelectedItem() == index) {
        monoRule();
        VLOG_INFO(line + " Skipped: already selected");
        return;
    }
    outputDeviceSelector->selectItem(index);
    syncPickerTitle(*outputDeviceSelector);
    monoRule();
    VLOG_INFO(line + " Done");
}

void RealtimeTuningViewController::updateVolumeInfo(const CoreAudioDevice& device) {
    const bool noSoftwareVolume = !device.virtualMainVolume(hal::scope::output).has_value();
    systemVolumeInfoButton->setEnabled(noSoftwareVolume);
    systemVolumeInfoButton->animator().setAlphaValue(noSoftwareVolume ? 1.0 : 0.0);
}

void RealtimeTuningViewController::outputDeviceDidChange() {
    syncPickerTitle(*outputDeviceSelector);
    ui::MenuItem* item = outputDeviceSelector->selectedItem();
    if (!item) {
        VLOG_ERROR("Setting device failed: selected device is nil!");
        return;
    }
    const std::string title = item->title;
    if (title.empty()) {
        VLOG_ERROR("Setting device failed: selected device name is empty!");
        return;
    }
    trackEvent(deps_.tracking.get(), RealtimeTuningTracking::listeningDeviceSelected(title));
    auto device = deviceForSelectedItem();
    if (!device) {
        VLOG_ERROR("Setting device with name: " + title + " failed: Device UID hasn't been found!");
        // Show the device in use again rather than one that is gone.
        if (deps_.audio) {
            if (auto current = deps_.audio->selectedDevice()) handleSelectedDevice(*current, false);
        }
        return;
    }
    VLOG_INFO("Setting device with name: " + title + ", UID: " + device->uid().value_or(""));
    if (deps_.audio) deps_.audio->selectOutput(*device);
}

void RealtimeTuningViewController::handleOutputVolume(double volume) {
    std::ostringstream text;
    text << volume;
    VLOG_INFO("Handling output volume: " + text.str());
    updateVolumeSlider(volume);
}

void RealtimeTuningViewController::updateVolumeSlider(double value) {
    systemVolumeSlider->setDoubleValue(value);
    if (auto* cell = systemVolumeSlider->customCell()) {
        cell->knobImage = ui::Image::named(value > 0 ? "KnobVolume" : "KnobVolumeMute");
        systemVolumeSlider->setNeedsDisplay();
    }
}

void RealtimeTuningViewController::applyVolume(double value) {
    auto& audio = deps_.audio;
    if (!audio) return;
    // Nothing reaches the engine while it restarts.
    if (audio->ignoreEvents() || audio->ignoreVolumeEvents()) return;
    if (!audio->outputAudio() || !audio->inputAudio()) return;
    audio->outputAudio()->setVolumeGain(value);
}

void RealtimeTuningViewController::volumeSliderDidChangeValue() {
    const double v = std::clamp(systemVolumeSlider->doubleValue(), 0.0, 1.0);
    systemVolumeSlider->setDoubleValue(v);
    applyVolume(v);
    updateVolumeSlider(v);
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
    trackEvent(deps_.tracking.get(),
               RealtimeTuningTracking::sliderMoved("Volume Slider", earDescription(), systemVolumeSlider->doubleValue()));
    center().post(kVolumeSliderMoved);
}

void RealtimeTuningViewController::systemVolumeInfoClicked() {
    trackEvent(deps_.tracking.get(), RealtimeTuningTracking::volumeInfoButtonClicked());
    showAlert(ui::localized("PopUp.VolumeControl.Title"), ui::localized("PopUp.VolumeControl.Message"),
              ui::localized("PopUp.OK"));
}

double RealtimeTuningViewController::systemVolumeSliderStep() {
    if (!volumeStep_) volumeStep_ = systemVolumeSlider->maxValue() * 0.0625;
    return *volumeStep_;
}

// ---------------------------------------------------------------- ears and keys

long RealtimeTuningViewController::storedEar() const {
    // Registered default: both ears.
    if (!defaults().object(kEarSelectedKey)) return 1;
    return static_cast<long>(defaults().integerForKey(kEarSelectedKey));
}

void RealtimeTuningViewController::storeEar(long ear) {
    defaults().set(kEarSelectedKey, foundation::Value(static_cast<std::int64_t>(ear)));
}

std::string RealtimeTuningViewController::earDescription() const {
    return tracking_value::ear(earSelector ? static_cast<int>(earSelector->selectedSegment()) : 1);
}

void RealtimeTuningViewController::channelDidChange() {
    trackEvent(deps_.tracking.get(), RealtimeTuningTracking::earSelected(earDescription()));
    storeEar(earSelector->selectedSegment());
    updateBrennSliders(false);
    updateCurveSliders(false);
}

void RealtimeTuningViewController::select(long ear) {
    earSelector->setSelected(true, ear);
    storeEar(ear);
    updateBrennSliders(false);
    updateCurveSliders(false);
}

void RealtimeTuningViewController::updateEarSelector(bool isMonoDevice) {
    const long selected = earSelector->selectedSegment();
    if (isMonoDevice) {
        // Both ears hear the one channel; the user's stored choice stays for the next
        // stereo device.
        if (selected == 0 || selected == 2) {
            earSelector->setSelected(true, 1);
            updateBrennSliders(false);
            updateCurveSliders(false);
        }
    } else {
        const long stored = storedEar();
        if (selected != stored && stored >= 0 && stored <= 2) select(stored);
    }
    earSelector->animator().setAlphaValue(isMonoDevice ? 0.7 : 1.0);
    earSelector->setEnabled(!isMonoDevice);
}

bool RealtimeTuningViewController::handleKeyboardEvent(const ui::Event& event) {
    if (!isSignedIn() || !(event.modifierFlags & ui::ModifierCommand)) return false;
    switch (event.keyCode) {
    case ui::KeyCode::LeftArrow:
    case ui::KeyCode::RightArrow: {
        if (!earSelector->isEnabled()) return false;
        if (auto device = deviceForSelectedItem(); device && device->channelCount(hal::scope::output) < 2) return false;
        const bool left = event.keyCode == ui::KeyCode::LeftArrow;
        VLOG_INFO(left ? "Handling keyboard shortcut: CMD + Left (move Ear selection to the Left)"
                       : "Handling keyboard shortcut: CMD + Right (move Ear selection to the Right)");
        const long selected = earSelector->selectedSegment();
        long next = left ? selected - 1 : (selected + 1) % 3;
        if (next < 0) next = 2;
        if (next >= 0 && next <= 2) select(next);
        return true;
    }
    case ui::KeyCode::DownArrow:
    case ui::KeyCode::UpArrow: {
        if (systemVolumeSlider->alphaValue() != 1.0) return false;
        const bool down = event.keyCode == ui::KeyCode::DownArrow;
        VLOG_INFO(down ? "Handling keyboard shortcut: CMD + Down (Volume Down)"
                       : "Handling keyboard shortcut: CMD + Up (Volume Up)");
        const double step = systemVolumeSliderStep();
        const double v = std::clamp(systemVolumeSlider->doubleValue() + (down ? -step : step), 0.0, 1.0);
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
    trackEvent(deps_.tracking.get(), RealtimeTuningTracking::aurvaneSwitchToggled(sender.on()));
    if (deps_.audio) deps_.audio->toggleDefaultSystemOutput();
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
    trackEvent(deps_.tracking.get(), RealtimeTuningTracking::aurvaneSwitchHintShown());
    showSwitchHint();
    invalidateHintTimer();
    hintToggleCount = 0;
}

void RealtimeTuningViewController::invalidateHintTimer() {
    if (hintTimer) hintTimer->invalidate();
    hintTimer.reset();
}

void RealtimeTuningViewController::showSwitchHint() {
    if (hintPopover) return;
    hintPopover = ui::Popover::make();
    auto hint = HintViewController::instantiate(HintViewController::kAurvaneSwitchIdentifier);
    auto weak = weakSelf();
    hint->closeHandler = [weak] {
        auto self = weak.lock();
        if (!self || !self->hintPopover) return;
        auto popover = self->hintPopover;
        popover->performClose();
        self->hintPopover.reset();
    };
    hintPopover->contentViewController = hint;
    hintPopover->show(aurvaneSwitch->bounds(), *aurvaneSwitch, ui::RectEdge::MaxY);
    hint->applyPopoverBackground();
    HintFlags::aurvaneSwitch.set();
}

// ---------------------------------------------------------------- audio-issue report

void RealtimeTuningViewController::showAudioIssueSelector() {
    const double openedAt =
        deps_.currentDate ? deps_.currentDate()
                          : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (deps_.audio) VLOG_VERBOSE(deps_.audio->stateDescription());
    auto weak = weakSelf();
    audioIssuesCloseCallback = [weak] {
        if (auto self = weak.lock()) self->audioIssuesPopover.reset();
    };
    audioIssuesPopover = ui::Popover::make();
    audioIssuesPopover->animates = false;
    audioIssuesPopover->behavior = ui::PopoverBehavior::Transient;
    audioIssuesPopover->delegate = this;
    auto issues = AudioIssuesViewController::instantiate(openedAt);
    issues->tracking = deps_.tracking;
    issues->closeHandler = [weak] {
        if (auto self = weak.lock(); self && self->audioIssuesPopover) self->audioIssuesPopover->performClose();
    };
    audioIssuesPopover->contentViewController = issues;
    audioIssuesPopover->show(aurvaneLabel->bounds(), *aurvaneLabel, ui::RectEdge::MaxY);
    issues->applyPopoverBackground();
}

}  // namespace app
