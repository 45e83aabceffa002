#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/core_audio_device.h"
#include "app/common/realtime_tuning_content.h"
#include "app/controls/decorative_views.h"
#include "app/controls/ear_selector.h"
#include "app/controls/flat_button.h"
#include "app/controls/sliders.h"
#include "app/controls/static_views.h"
#include "app/controls/xr_switch.h"
#include "app/profiles/selected_profile_applier.h"
#include "app/tuning_window/realtime_tuning_dependencies.h"
#include "app/tuning_window/realtime_tuning_profiles_panel.h"
#include "app/tuning_window/realtime_tuning_sliders_panel.h"
#include "app/tuning_window/realtime_tuning_wizard_presentation.h"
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

namespace app {

// The main window's screen: listening device, volume, ears, processing switch and the
// control panel that follows the driver, the sign-in and the network. The profile
// picker, the tuning sliders and the wizard's view of the window are its panels.
class RealtimeTuningViewController : public ui::ViewController,
                                     public ui::PopoverDelegate,
                                     public SoftwareUpdaterDelegate,
                                     public TuningWizardPresentable,
                                     public RealtimeTuningContent,
                                     public SelectedProfileOwner {
public:
    static constexpr const char* kStoryboardIdentifier = "RealtimeTuningViewController";
    static constexpr double kWidth = 970, kMaxWidth = 1920, kHeight = 250;

    using Dependencies = RealtimeTuningDependencies;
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

    // The window's own views; the panels keep theirs.
    struct Outlets {
        std::shared_ptr<KeyboardHandlingView> realtimeTuningView;
        // Pickers (after the profile's): listening device and ear; the sign-in button
        // over them while they are hidden.
        std::shared_ptr<StaticLabel> outputDeviceLabel;
        std::shared_ptr<ui::PopUpButton> outputDeviceSelector;
        std::shared_ptr<StaticImageView> bluetoothImageView;
        std::shared_ptr<StaticLabel> earSelectorLabel;
        std::shared_ptr<EarSegmentedControl> earSelector;
        std::shared_ptr<FlatButton> loginButton;
        std::shared_ptr<ui::ProgressIndicator> activityIndicator;
        // Processing switch and level, volume, offline and update notes.
        std::shared_ptr<StaticLabel> aurvaneLabel;
        std::shared_ptr<XrSwitch> aurvaneSwitch;
        std::shared_ptr<NSBackgroundView> levelIndicator;
        std::shared_ptr<StaticLabel> volumeLabel;
        std::shared_ptr<CustomizableSlider> systemVolumeSlider;
        std::shared_ptr<ui::Button> systemVolumeInfoButton;
        std::shared_ptr<ui::Button> offlineButton, updateButton;
    };
    const Outlets& outlets() const { return outlets_; }

    // The panels.
    RealtimeTuningProfilesPanel& profiles() const { return *profiles_; }
    RealtimeTuningSlidersPanel& sliders() const { return *sliders_; }
    RealtimeTuningWizardPresentation& presentation() { return presentation_; }
    const RealtimeTuningWizardPresentation& presentation() const { return presentation_; }

    // Life cycle.
    void awakeFromNib();
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewWillDisappear() override;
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

    // Level indicator and processing state.
    void updateLevelIndicator(bool audible);
    void handleProcessingState(bool isOn);

    // Where the window asks its panels to refresh; subclasses may watch them.
    virtual void updateBrennSliders(bool animated) { sliders_->updateBrennSliders(animated); }
    virtual void updateCurveSliders(bool animated) { sliders_->updateCurveSliders(animated); }
    virtual void handleProfilesUpdate() { profiles_->handleProfilesUpdate(); }
    virtual std::optional<bool> observedProfilesEmpty() const { return profiles_->observedProfilesEmpty(); }
    // Both slider groups after 0.01 s, animated (the engine may apply a profile meanwhile).
    void refreshSlidersSoon();

    // What the coordinator asks of the window.
    void fetchProfiles() override;
    std::shared_ptr<DspParametersCacheObserver> dspParametersCacheObserver() const override {
        return profiles_->dspParametersCacheObserver();
    }
    bool containsAllSampleProfiles() const override { return profiles_->containsAllSampleProfiles(); }

    // The tuning wizard's view of the window, as the presentation has it.
    void highlight(const std::vector<TuningWizard::Control>& controls) override { presentation_.highlight(controls); }
    void showHalo(TuningWizard::Control control) override { presentation_.showHalo(control); }
    void removeHalo() override { presentation_.removeHalo(); }
    void dismissHalo() override { presentation_.dismissHalo(); }
    void repositionWizardArrows() override { presentation_.repositionWizardArrows(); }
    std::string currentProfileName() override { return presentation_.currentProfileName(); }
    bool isSelected(const TuningWizard::Profile& profile) override { return presentation_.isSelected(profile); }
    void select(const TuningWizard::Profile& profile) override { presentation_.select(profile); }

    // Stored state.
    bool initialized = false;
    bool updateFound = false;
    std::shared_ptr<ui::Popover> hintPopover;
    std::shared_ptr<ui::Popover> audioIssuesPopover;
    std::function<void()> audioIssuesCloseCallback;
    foundation::TimerRef hintTimer;
    int hintToggleCount = 0;
    foundation::DisposeBag disposeBag;

    const Dependencies& dependencies() const { return *deps_; }
    // The device UIDs the picker's items were built with, in item order.
    const std::vector<std::string>& deviceItemUIDs() const { return deviceItemUIDs_; }

private:
    std::weak_ptr<RealtimeTuningViewController> weakSelf();
    void connectPanels();
    bool isDriverPresent() const;
    bool isOffline() const;
    bool isSignedIn() const;
    long storedEar() const;
    void storeEar(long ear);
    std::optional<CoreAudioDevice> deviceForSelectedItem() const;
    std::string earDescription() const;
    // One builder per panel, each into its own part of the root view.
    void buildLayout(ui::View& root);
    void buildPickers(ui::View& root);
    void buildProcessing(ui::View& root);
    void bindActions();

    std::shared_ptr<const Dependencies> deps_;
    Outlets outlets_;
    std::shared_ptr<RealtimeTuningProfilesPanel> profiles_;
    std::shared_ptr<RealtimeTuningSlidersPanel> sliders_;
    RealtimeTuningWizardPresentation presentation_;
    std::vector<foundation::ObserverToken> observers_;
    std::vector<std::string> deviceItemUIDs_;
    std::optional<double> volumeStep_;
    foundation::TimerRef volumeFinishTimer_;
    // Whether the loopback device is the default output, as last reported; the switch
    // shows it only while the driver is there.
    bool processingReportedOn_ = false;
    void showProcessingSwitch(bool animated, bool evenIfShown);
};

}  // namespace app
