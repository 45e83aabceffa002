#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controls/static_views.h"
#include "app/profiles/dsp_parameters_cache_observer.h"
#include "app/tuning_window/realtime_tuning_dependencies.h"
#include "ui/controls.h"
#include "ui/pop_up_button.h"
#include "ui/popover.h"

namespace app {

class DspParametersSet;
class DspParametersSynchronizer;

// The tuning window's profile picker over the live cached list (newest first, the
// stored selection applied to the engine), the profile actions (save, save as, rename,
// delete) with their name rules, and the first-run start.
class RealtimeTuningProfilesPanel : public DspParametersCacheObserverDelegate,
                                    public std::enable_shared_from_this<RealtimeTuningProfilesPanel> {
public:
    static constexpr std::size_t kMaxNameLength = 125;

    // What the panel asks of the window it sits in.
    struct Hooks {
        std::function<bool()> isSignedIn;
        std::function<void()> updateControlPanel;
        // The window's fetch: its spinner around reload().
        std::function<void()> fetchProfiles;
        // Both slider groups from the engine, animated, a moment later.
        std::function<void()> refreshSliders;
        // Puts a running wizard's dimming back after the picker was rebuilt.
        std::function<void()> keepWizardHighlight;
    };

    struct Outlets {
        std::shared_ptr<StaticLabel> profileLabel;
        std::shared_ptr<ui::PopUpButton> profileSelector;
        std::shared_ptr<ui::Button> profileActionButton;
    };

    explicit RealtimeTuningProfilesPanel(std::shared_ptr<const RealtimeTuningDependencies> dependencies);
    ~RealtimeTuningProfilesPanel() override;
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    const Outlets& outlets() const { return outlets_; }

    // The caption, the picker and the actions button, into the window's pickers group.
    void build(ui::View& parent);
    // Starts observing the cache, once the window has loaded.
    void setUp();
    // Shown only with the driver and a session; the actions also need the network.
    void setUsable(bool enabled, bool offline);

    // List and selection.
    void didObserveCacheChange(DspParametersCacheObserver& observer) override;
    void handleProfilesUpdate();
    void updateProfileSelector();
    void updateCurrentProfile();
    void profileDidChange(ui::PopUpButton& sender);
    // Reloads the list from the backend: `finished` hears the answer, a failure alerts
    // with `retry` behind its button. False without a synchroniser: nothing will answer.
    bool reload(std::function<void()> finished, std::function<void()> retry);
    bool isReloadingProfiles() const;
    // Whether the cached profile list is empty (none: no cache observer).
    std::optional<bool> observedProfilesEmpty() const;
    std::shared_ptr<DspParametersCacheObserver> dspParametersCacheObserver() const { return observer_; }
    bool containsAllSampleProfiles() const { return observer_ && observer_->containsAllSampleProfiles(); }
    // The names the picker shows, in list order.
    const std::vector<std::string>& profileNames() const { return profileNames_; }
    // The cached set of the picker's item; none without a list or a selection.
    std::shared_ptr<DspParametersSet> selectedCachedSet() const;
    // Applies `set` to the engine and refreshes the sliders after 0.01 s.
    void setParameters(const std::shared_ptr<DspParametersSet>& set);

    // Actions.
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

private:
    std::shared_ptr<DspParametersSynchronizer> synchronizer() const;
    std::shared_ptr<DspParametersSet> liveTuningSet() const;
    std::optional<std::string> askForName(const std::string& titleKey, const std::string& messageKey,
                                          const std::string& initial);
    void rejectName(const std::string& message);
    void failureAlert(const std::string& message);
    bool isSignedIn() const { return hooks_.isSignedIn && hooks_.isSignedIn(); }
    static void call(const std::function<void()>& hook) {
        if (hook) hook();
    }

    std::shared_ptr<const RealtimeTuningDependencies> deps_;
    Hooks hooks_;
    Outlets outlets_;
    std::shared_ptr<DspParametersCacheObserver> observer_;
    std::vector<std::string> profileNames_;
    // The stored form of the profile last applied from the cache, to tell a change of
    // its values from a change elsewhere in the list.
    std::shared_ptr<DspParametersSet> appliedFromCache_;
};

}  // namespace app
