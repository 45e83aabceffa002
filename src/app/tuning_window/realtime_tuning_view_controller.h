#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/core_audio_device.h"
#include "app/controls/decorative_views.h"
#include "app/controls/ear_selector.h"
#include "app/controls/flat_button.h"
#include "app/controls/sliders.h"
#include "app/controls/static_views.h"
#include "app/controls/xr_switch.h"
#include "app/profiles/dsp_parameters_cache_observer.h"
#include "app/profiles/selected_profile_applier.h"
#include "app/common/realtime_tuning_content.h"
#include "app/tuning_window/halo_mark.h"
#include "app/tuning/realtime_tunable.h"
#include "app/tuning/slider_type.h"
#include "app/tuning_window/software_updater.h"
#include "app/wizard/tuning_wizard_presentable.h"
#include "foundation/notification_center.h"
#include "foundation/reactive.h"
#include "foundation/run_loop.h"
#include "ui/controls.h"
#include "ui/pop_up_button.h"
#include "ui/popover.h"
#include "ui/progress_indicator.h"
#include "ui/view_controller.h"
#include "ui/window_controller.h"

namespace foundation {
class UserDefaults;
}

namespace app {

class AudioController;
class AudioFeatureService;
class DSPService;
class DspParametersSynchronizer;
class DspParametersSet;
class ReachabilityService;
class TrackingService;
class UserService;

// The main window's screen: listening device, volume, ears, processing switch, the
// control panel that follows the driver, the sign-in and the network, and (filled in
// by the profile and slider code) the profile picker and the tuning sliders.
class RealtimeTuningViewController : public ui::ViewController,
                                     public ui::PopoverDelegate,
                                     public SoftwareUpdaterDelegate,
                                     public TuningWizardPresentable,
                                     public RealtimeTuningContent,
                                     public DspParametersCacheObserverDelegate,
                                     public SelectedProfileOwner {
public:
    static constexpr const char* kStoryboardIdentifier = "RealtimeTuningViewController";
    static constexpr double kWidth = 970, kMaxWidth = 1920, kHeight = 250;
    // The sliders' ranges, in the units of the mapping parameters they show (dB): input
    // gain, output gain, compressor threshold and band gain.
    static constexpr std::pair<double, double> kComfortRange{-30, 0}, kBoostRange{-12, 12},
        kFullnessRange{-40, 0}, kCurveSliderRange{0, 40};

    // Everything the window reaches outside itself. fromServices() fills it from the
    // process's services; tests hand in their own.
    struct Dependencies {
        std::shared_ptr<UserService> user;
        std::shared_ptr<ReachabilityService> reachability;
        std::shared_ptr<AudioController> audio;
        std::shared_ptr<TrackingService> tracking;
        std::shared_ptr<DSPService> dsp;                // the profile store (cache, synchroniser)
        std::string flatProfileId;                      // empty: the configured one
        std::shared_ptr<AudioFeatureService> features;  // none: AudioFeatureService::shared()
        std::shared_ptr<SoftwareUpdater> updater;       // none: SoftwareUpdater::shared()
        foundation::UserDefaults* defaults = nullptr;   // none: the standard defaults
        foundation::NotificationCenter* center = nullptr;
        // The coordinator's dialogs; until it sets them they only log.
        std::function<void()> showDriverMissingAlert;
        std::function<void()> showLoginChoices;
        std::function<void()> activateApplication;
        // The first-run starts: the tuning tips and the full tuning wizard.
        std::function<void()> showOnboarding;
        std::function<void()> showTuningWizard;
        // One-button alerts; none: app::showAlert.
        std::function<void(const std::string& title, const std::string& message, const std::string& button,
                           std::function<void()> completion)>
            showAlert;
        // Seconds since the epoch now; none: the system clock.
        std::function<double()> currentDate;
    };
    static Dependencies fromServices();

    // Made and woken, as the window coordinator gets it by identifier.
    static std::shared_ptr<RealtimeTuningViewController> make(Dependencies dependencies);
    // Registers the window's screens in storyboard "Main": this controller, the
    // switch hint and the audio-issue report.
    static void registerInStoryboard();
    // A window for the controller: 970 x 250 up to 1920 x 250, title hidden, movable
    // by its background.
    static std::shared_ptr<ui::WindowController> makeWindowController(std::shared_ptr<RealtimeTuningViewController> c);

    explicit RealtimeTuningViewController(Dependencies dependencies);
    ~RealtimeTuningViewController() override;
    const char* className() const override { return "RealtimeTuningViewController"; }

    // Life cycle.
    void awakeFromNib();
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void setupUI();

    // Control panel.
    void updateControlPanel();
    void handleLogin();
    void updateAfterLogin();
    void handleLogout();
    void handleReachabilityChange();
    void logIn();
    void noConnectionClicked();
    void updateClicked();
    void handleUpdateFound();
    void handleNoUpdateFound();
    void updaterDidFindValidUpdate() override { handleUpdateFound(); }
    void updaterDidNotFindUpdate() override { handleNoUpdateFound(); }

    // Listening device and volume.
    void handleDevicesList(const std::vector<CoreAudioDevice>& devices);
    void handleSelectedDevice(const CoreAudioDevice& device, bool indicateUpdate);
    void updateVolumeInfo(const CoreAudioDevice& device);
    void outputDeviceDidChange();
    void handleOutputVolume(double volume);
    void updateVolumeSlider(double value);
    void applyVolume(double value);
    void volumeSliderDidChangeValue();
    void volumeSliderFinished();
    void systemVolumeInfoClicked();
    double systemVolumeSliderStep();

    // Ears and keys.
    void channelDidChange();
    void select(long ear);
    void updateEarSelector(bool isMonoDevice);
    bool handleKeyboardEvent(const ui::Event& event);

    // Processing switch and its hint.
    void toggleSystemDefault(XrSwitch& sender);
    void invalidateHintTimer();
    void showSwitchHint();

    // Audio-issue report.
    void showAudioIssueSelector();
    void popoverWillClose(ui::Popover&) override;

    // Level indicator, processing state, curve.
    void updateLevelIndicator(bool audible);
    void handleProcessingState(bool isOn);
    void updateCurveView(const std::vector<double>& values, bool animated);

    // Tuning sliders: each shows one mapping parameter of the tuning model for the
    // chosen ear (left, right or both).
    std::shared_ptr<RealtimeTunable> tunable(long ear) const;
    SliderType typeForSlider(const ui::Control& slider) const;
    virtual void updateBrennSliders(bool animated);
    virtual void updateCurveSliders(bool animated);
    void brennSliderValueChanged(XrVerticalSlider& sender);
    void curveSliderValueChanged(XrVerticalSlider& sender);
    void sliderFinished(XrVerticalSlider& sender);
    // The mapping parameter of curve slider `tag` (0 to 3; any other: richness).
    static RealtimeTuningMappingParameter curveMapping(int tag);

    // Profile list and selection: the live cached list, newest first, the stored
    // selection applied to the engine.
    void didObserveCacheChange(DspParametersCacheObserver& observer) override;
    virtual void handleProfilesUpdate();
    void updateProfileSelector();
    void updateCurrentProfile();
    void profileDidChange(ui::PopUpButton& sender);
    void fetchProfiles() override;
    virtual bool isReloadingProfiles() const;
    // Whether the cached profile list is empty (none: no cache observer).
    virtual std::optional<bool> observedProfilesEmpty() const;
    std::shared_ptr<DspParametersCacheObserver> dspParametersCacheObserver() const override { return observer_; }
    bool containsAllSampleProfiles() const override { return observer_ && observer_->containsAllSampleProfiles(); }
    // The names the picker shows, in list order.
    const std::vector<std::string>& profileNames() const { return profileNames_; }
    // Applies `set` to the engine and refreshes the sliders after 0.01 s.
    void setParameters(const std::shared_ptr<DspParametersSet>& set);

    // Profile actions.
    void profileActionClicked();
    void updateProfile();
    void addProfile();
    void renameProfile();
    void deleteProfile();
    // The text of the rejection of a Save As (`rename` false) or Rename name; none: it
    // passes. Names compare exactly; the length counts user-perceived characters.
    static std::optional<std::string> nameRejection(const std::string& name, const std::string& currentName,
                                                    const std::vector<std::string>& namesInUse, bool rename);
    static std::size_t graphemeCount(const std::string& text);
    std::shared_ptr<ui::Popover> profileActionsPopover;

    // First-run guidance: the tuning tips or the wizard, once.
    void decideFirstRun();

    // The tuning wizard's view of the window (realtime_tuning_wizard_presentation.cpp).
    void highlight(const std::vector<TuningWizard::Control>& controls) override;
    void showHalo(TuningWizard::Control control) override;
    void removeHalo() override;
    void dismissHalo() override;
    void repositionWizardArrows() override;
    std::string currentProfileName() override;
    bool isSelected(const TuningWizard::Profile& profile) override;
    void select(const TuningWizard::Profile& profile) override;
    // The views of a control, the one pointed at first; none for the wizard window's.
    std::vector<std::shared_ptr<ui::View>> views(TuningWizard::Control control) const;
    void reposition(ArrowImageView& arrow);
    // The arrows shown for the wizard since the last restore, in the order added.
    std::vector<std::shared_ptr<ArrowImageView>> wizardArrows;
    // The halo shown last (each halo removes itself at the end of its own showing).
    std::shared_ptr<HaloMark> fairyDust;
    // The sparkles' random numbers for new halos (tests and snapshots fix them).
    ui::EmitterLayer::RandomSource haloRandomSource;

    // Outlets.
    std::shared_ptr<KeyboardHandlingView> realtimeTuningView;
    std::shared_ptr<ui::View> leftControlsView, rightControlsView;
    std::shared_ptr<ui::Button> offlineButton, updateButton;
    std::shared_ptr<ui::TextField> comfortLabel, boostLabel, fullnessLabel;
    std::shared_ptr<XrVerticalSlider> comfortSlider, boostSlider, fullnessSlider;
    std::shared_ptr<ui::View> leftSeparator, rightSeparator;
    std::shared_ptr<CustomizableSlider> systemVolumeSlider;
    std::shared_ptr<StaticLabel> volumeLabel;
    std::shared_ptr<ui::Button> systemVolumeInfoButton;
    std::shared_ptr<StaticLabel> profileLabel;
    std::shared_ptr<ui::PopUpButton> profileSelector;
    std::shared_ptr<ui::Button> profileActionButton;
    std::shared_ptr<StaticImageView> bluetoothImageView;
    std::shared_ptr<StaticLabel> outputDeviceLabel;
    std::shared_ptr<ui::PopUpButton> outputDeviceSelector;
    std::shared_ptr<StaticLabel> earSelectorLabel;
    std::shared_ptr<EarSegmentedControl> earSelector;
    std::shared_ptr<FlatButton> loginButton;
    std::shared_ptr<ui::ProgressIndicator> activityIndicator;
    std::shared_ptr<NSBackgroundView> levelIndicator;
    std::shared_ptr<StaticLabel> aurvaneLabel;
    std::shared_ptr<XrSwitch> aurvaneSwitch;
    std::shared_ptr<ui::TextField> richLabel, vowelsLabel, consonantsLabel, sharpLabel;
    std::shared_ptr<XrVerticalSlider> pinchedSlider, vowelsSlider, consonantsSlider, muffledSlider;
    std::shared_ptr<CurveView> curveView;

    // Stored state.
    std::vector<std::shared_ptr<XrVerticalSlider>> allSliders, brennSliders, curveSliders;
    bool initialized = false;
    bool updateFound = false;
    std::shared_ptr<ui::Popover> hintPopover;
    std::shared_ptr<ui::Popover> audioIssuesPopover;
    std::function<void()> audioIssuesCloseCallback;
    foundation::TimerRef hintTimer;
    int hintToggleCount = 0;
    foundation::DisposeBag disposeBag;

    const Dependencies& dependencies() const { return deps_; }
    // The device UIDs the picker's items were built with, in item order.
    const std::vector<std::string>& deviceItemUIDs() const { return deviceItemUIDs_; }

private:
    std::optional<ArrowImageView::Position> arrowPosition(const ui::View& view) const;
    void dimForWizard(const std::vector<TuningWizard::Control>& controls);
    // Puts the wizard's dimming back after the window's own state lit its controls again.
    void keepWizardHighlight();
    void addArrow(ui::View& view);
    // Where the halo for a control goes, in the root view; none for controls without one.
    std::optional<ui::Point> haloCentre(TuningWizard::Control control);
    std::shared_ptr<DspParametersSet> selectedWizardProfile();
    std::weak_ptr<RealtimeTuningViewController> weakSelf();
    foundation::UserDefaults& defaults() const;
    foundation::NotificationCenter& center() const;
    void track(const std::string& event, const std::optional<std::map<std::string, std::string>>& parameters = {});
    bool isDriverPresent() const;
    bool isOffline() const;
    bool isSignedIn() const;
    long storedEar() const;
    void storeEar(long ear);
    std::optional<CoreAudioDevice> deviceForSelectedItem() const;
    std::string earDescription() const;
    void buildLayout(ui::View& root);
    // The app's pop-up cell draws its own copy of the selected title.
    static void syncPickerTitle(ui::PopUpButton& picker);

    void alert(const std::string& title, const std::string& message, const std::string& button,
               std::function<void()> completion = {});
    std::shared_ptr<DspParametersSynchronizer> synchronizer() const;
    std::shared_ptr<DspParametersSet> selectedCachedSet() const;
    std::shared_ptr<DspParametersSet> liveTuningSet() const;
    std::optional<std::string> askForName(const std::string& titleKey, const std::string& messageKey,
                                          const std::string& initial);
    void rejectName(const std::string& message);
    void failureAlert(const std::string& message);
    void refreshSlidersSoon();
    void relabel(const std::vector<std::shared_ptr<XrVerticalSlider>>& sliders);
    void scheduleFinish(XrVerticalSlider& sender);
    void wireSliders();

    Dependencies deps_;
    // The controls a running wizard keeps lit; none while the window is all there.
    std::optional<std::vector<TuningWizard::Control>> wizardHighlight_;
    // Bumped by every restore: arrows scheduled before it are not added.
    std::uint64_t arrowGeneration_ = 0;
    std::shared_ptr<DspParametersCacheObserver> observer_;
    std::vector<std::string> profileNames_;
    // The stored form of the profile last applied from the cache, to tell a change of
    // its values from a change elsewhere in the list.
    std::shared_ptr<DspParametersSet> appliedFromCache_;
    std::map<const XrVerticalSlider*, foundation::TimerRef> sliderFinishTimers_;
    std::vector<foundation::ObserverToken> observers_;
    std::vector<std::string> deviceItemUIDs_;
    std::optional<double> volumeStep_;
    foundation::TimerRef volumeFinishTimer_;
};

}  // namespace app
