/*
 * Fills and runs the profile picker of the tuning window together with its popover of profile
 * actions. Cache changes come in through the observer, hop to the main queue, rebuild the picker
 * and then, if the stored values differ from those last applied, push the selected set to the
 * audio controller. User actions go the other way, through asynchronous synchronizer calls whose
 * callbacks hold the panel weakly. Picker rows, profileNames_ and observer indexes share one
 * order, so a row number serves as the lookup key. build() has to run before setUp(), setUsable()
 * or a list update, because these dereference the outlets.
 */
#include "app/tuning_window/realtime_tuning_profiles_panel.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <map>

#include "app/audio/audio_controller.h"
#include "app/audio/brenn_processing_controller.h"
#include "app/common/hint_flags.h"
#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_set.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "app/profiles/dsp_service.h"
#include "app/tuning/realtime_tuning_helper.h"
#include "app/tuning_window/realtime_tuning_views.h"
#include "app/tuning_window/tuning_popovers.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/notification_center.h"
#include "ui/alert.h"
#include "ui/image.h"
#include "ui/resources.h"

namespace app {
namespace {

// Both names are posted here for outside listeners. The first follows a pick made in the picker,
// not a list rebuild; the second follows a successful add, not an update of an existing profile.
constexpr const char* kProfileSelected = "TuningWizard.profileSelected";
constexpr const char* kProfileSaved = "TuningWizard.profileSaved";

}  // namespace

// The dependencies must not be null, as the methods dereference deps_ unchecked. Callbacks are
// wired in build() and setUp() rather than here, because weak_from_this() yields an empty pointer
// until a shared_ptr owns the panel.
RealtimeTuningProfilesPanel::RealtimeTuningProfilesPanel(std::shared_ptr<const RealtimeTuningDependencies> dependencies)
    : deps_(std::move(dependencies)) {}

RealtimeTuningProfilesPanel::~RealtimeTuningProfilesPanel() = default;

// Null when there is no DSP service, so callers test the result before use.
std::shared_ptr<DspParametersSynchronizer> RealtimeTuningProfilesPanel::synchronizer() const {
    return deps_->dsp ? deps_->dsp->synchronizer() : nullptr;
}

// Looks up the picker's current row in the observer, which works as long as the rows were filled
// in observer order. The result holds stored values, without unsaved slider moves.
std::shared_ptr<DspParametersSet> RealtimeTuningProfilesPanel::selectedCachedSet() const {
    if (!observer_ || !outlets_.profileSelector) return nullptr;
    return observer_->parametersSetAt(outlets_.profileSelector->indexOfSelectedItem());
}

// The set the realtime helper is working on, including changes not yet saved. A missing audio
// controller, processing controller or helper each gives null.
std::shared_ptr<DspParametersSet> RealtimeTuningProfilesPanel::liveTuningSet() const {
    auto controller = deps_->audio ? deps_->audio->brennProcessingController() : nullptr;
    auto helper = controller ? controller->realtimeTuningHelper() : nullptr;
    return helper ? helper->parametersSet() : nullptr;
}

// ---------------------------------------------------------------- layout

void RealtimeTuningProfilesPanel::build(ui::View& parent) {
    auto& o = outlets_;
    o.profileLabel = tuning_views::caption({0, 188, 200, 16}, "RealtimeTuning.Profile");
    o.profileSelector = tuning_views::picker({0, 156, 192, 28});
    // A "+", as the wizard's save steps name it.
    o.profileActionButton = std::make_shared<ui::Button>(ui::Rect{196, 156, 30, 28}, "+");
    o.profileActionButton->setImage(ui::Image::named("ProfileActionsPlus"));
    o.profileActionButton->imagePosition = ui::ImagePosition::ImageOnly;
    o.profileActionButton->isBordered = false;
    o.profileActionButton->contentTintColor = ui::Color::whiteColor();
    // Stable names for assistive technology and the full-app tests.
    o.profileSelector->identifier = "ProfileSelector";
    o.profileActionButton->identifier = "ProfileActionsButton";
    o.profileSelector->accessibilityLabel = ui::localized("RealtimeTuning.Accessibility.Profile");
    o.profileActionButton->accessibilityLabel = ui::localized("RealtimeTuning.Accessibility.ProfileActions");
    parent.addSubview(o.profileLabel);
    parent.addSubview(o.profileSelector);
    parent.addSubview(o.profileActionButton);

    // The panel owns these controls through outlets_, so a strong capture in their actions would
    // form a cycle and keep the panel alive.
    std::weak_ptr<RealtimeTuningProfilesPanel> weak = weak_from_this();
    o.profileActionButton->setTarget(weak);
    o.profileActionButton->setAction([weak](ui::Control&) {
        if (auto self = weak.lock()) self->profileActionClicked();
    });
    o.profileSelector->setTarget(weak);
    // The downcast holds because this action is installed on the picker alone.
    o.profileSelector->setAction([weak](ui::Control& sender) {
        if (auto self = weak.lock()) self->profileDidChange(static_cast<ui::PopUpButton&>(sender));
    });
}

// Needs build() first for the button, and a panel already owned by a shared_ptr for the observer's
// weak back reference.
void RealtimeTuningProfilesPanel::setUp() {
    // The live profile list; the first list is built when the window appears or at the
    // first change.
    if (deps_->dsp && deps_->dsp->cache()) {
        observer_ = DspParametersCacheObserver::create(weak_from_this(), deps_->dsp->cache());
    }
    if (!observer_) VLOG_ERROR("Profile list: the profile cache cannot be observed");
    // Without an observer, or with an empty list, there is no profile to act on, so the button
    // starts disabled.
    outlets_.profileActionButton->setEnabled(observer_ && !observer_->isEmpty());
}

// Being offline hides the action button alone: setUsable(true, true) leaves the label and picker
// visible, while setUsable(false, false) hides all three.
void RealtimeTuningProfilesPanel::setUsable(bool enabled, bool offline) {
    outlets_.profileLabel->animator().setHidden(!enabled);
    outlets_.profileSelector->animator().setHidden(!enabled);
    outlets_.profileActionButton->animator().setHidden(!enabled || offline);
}

// ---------------------------------------------------------------- list and selection

void RealtimeTuningProfilesPanel::didObserveCacheChange(DspParametersCacheObserver&) {
    VLOG_INFO("Did observe cache change. Updating profiles..");
    std::weak_ptr<RealtimeTuningProfilesPanel> weak = weak_from_this();
    // The rebuild touches UI controls, so it is queued on the main queue instead of running inside
    // the cache's notification. If the panel is gone by the time the block runs, nothing happens.
    foundation::mainQueue().async([weak] {
        if (auto self = weak.lock()) self->handleProfilesUpdate();
    });
}

// Three answers: nullopt means there is no observer and so nothing is known, which callers should
// keep apart from a list known to be empty.
std::optional<bool> RealtimeTuningProfilesPanel::observedProfilesEmpty() const {
    if (!observer_) return std::nullopt;
    return observer_->isEmpty();
}

// A missing synchronizer counts as not reloading.
bool RealtimeTuningProfilesPanel::isReloadingProfiles() const {
    auto sync = synchronizer();
    return sync && sync->isReloading();
}

// The empty list is handled before the sign-in check, so the picker is cleared for a signed-out
// user too. A non-empty list is left untouched in that state.
void RealtimeTuningProfilesPanel::handleProfilesUpdate() {
    auto& selector = *outlets_.profileSelector;
    if (observer_ && observer_->isEmpty()) {
        // Nothing left to pick or act on: the picker shows no stale profile.
        profileNames_.clear();
        selector.removeAllItems();
        tuning_views::syncPickerTitle(selector);
        outlets_.profileActionButton->setEnabled(false);
        // Dropping the snapshot makes the next non-empty list apply its selected profile, instead
        // of being judged unchanged against values from before the list emptied.
        appliedFromCache_.reset();
        // An empty list during a reload is expected, so fetching is handed to the hook; otherwise
        // it is logged as an error.
        if (isReloadingProfiles()) {
            call(hooks_.fetchProfiles);
            return;
        }
        VLOG_ERROR("Cannot update profiles: no parameters have been found!");
        return;
    }
    if (!isSignedIn()) {
        VLOG_INFO("Skipping profiles updated - user logged out.");
        return;
    }
    // The order matters: updateCurrentProfile() reads the row that updateProfileSelector() has
    // just selected, and the control panel hook runs once the tuning has been settled.
    updateProfileSelector();
    updateCurrentProfile();
    call(hooks_.updateControlPanel);
    decideFirstRun();
}

// Rebuilds the rows from scratch and restores the selection by profile id, since a profile's row
// may move when the list changes.
void RealtimeTuningProfilesPanel::updateProfileSelector() {
    if (!observer_) {
        VLOG_ERROR("Failed to update Profile Selector: cache observer is nil!");
        return;
    }
    auto& selector = *outlets_.profileSelector;
    profileNames_.clear();
    selector.removeAllItems();
    for (std::size_t i = 0; i < observer_->count(); ++i) {
        auto set = observer_->parametersSetAt(static_cast<std::ptrdiff_t>(i));
        // A missing set still gets a row with an empty name. Skipping it would shift the later
        // rows away from their observer indexes.
        const std::string name = set ? set->name() : std::string();
        profileNames_.push_back(name);
        // Items are built one by one: titles alike must stay separate items.
        auto item = ui::MenuItem::make(name);
        item->keyEquivalent = "";
        selector.menu().addItem(item);
    }
    // Row 0 is the fallback when there is no synchronizer, no selected id, or no such id in the
    // cache. With four profiles and the selected id at index 2, row 2 is chosen; once that profile
    // is deleted, row 0 is.
    long index = 0;
    if (auto sync = synchronizer()) {
        if (auto id = sync->selectedProfileId()) {
            if (auto set = observer_->parametersSet(*id)) {
                if (auto at = observer_->indexOf(*set)) index = static_cast<long>(*at);
            }
        }
    }
    selector.selectItem(index);
    tuning_views::syncPickerTitle(selector);
    outlets_.profileActionButton->setEnabled(true);
    call(hooks_.keepWizardHighlight);
}

// Decides whether a list change should replace the live tuning. appliedFromCache_ is the stored
// state last applied, so comparing it with the new stored state shows whether the store itself
// changed, however far the sliders have moved.
void RealtimeTuningProfilesPanel::updateCurrentProfile() {
    auto set = selectedCachedSet();
    if (!set) {
        VLOG_ERROR("Update Current Profile failed: selected parameters not found in cache!");
        return;
    }
    // A change elsewhere in the list (or only of this profile's name) keeps the live,
    // unsaved tuning; the name still follows the store.
    auto live = liveTuningSet();
    // Both ids must match the selected profile and the stored values must equal the snapshot. Say
    // a value was applied as 3 and the slider moved to 5: if another profile changes, the store
    // still says 3 and the live 5 stays. If the store now says 4, the test fails and 4 replaces
    // the 5.
    if (live && appliedFromCache_ && live->id() == set->id() && appliedFromCache_->id() == set->id() &&
        appliedFromCache_->parameters() == set->parameters()) {
        live->setMeta(set->meta());
        // The values are equal here, but the newer snapshot also carries the current name and
        // other meta.
        appliedFromCache_ = set;
        VLOG_INFO("Profile list changed; the selected profile's values did not: the live tuning stays");
        return;
    }
    // A conversion of its own: the tuning changes the applied set's values in place.
    appliedFromCache_ = selectedCachedSet();
    setParameters(set);
}

// Audio is updated before the sliders refresh. The refresh hook is called even without an audio
// controller.
void RealtimeTuningProfilesPanel::setParameters(const std::shared_ptr<DspParametersSet>& set) {
    VLOG_INFO("Set parameters");
    if (deps_->audio) deps_->audio->update(set);
    call(hooks_.refreshSliders);
}

// Handles a pick by the user. Unlike a list update, it applies the set without comparing values,
// so unsaved moves on the previous profile are not kept.
void RealtimeTuningProfilesPanel::profileDidChange(ui::PopUpButton& sender) {
    tuning_views::syncPickerTitle(sender);
    auto set = observer_ ? observer_->parametersSetAt(sender.indexOfSelectedItem()) : nullptr;
    if (!set) {
        VLOG_ERROR("Failed to select a profile: selected parameters not found in cache!");
        return;
    }
    const std::string name = set->name();
    deps_->track("ProfileSelected", std::map<std::string, std::string>{{"profile_name", name}});
    // Recording the id lets the next list rebuild select this profile again;
    // updateProfileSelector() reads it back.
    if (auto sync = synchronizer()) sync->setSelectedProfileId(set->id());
    // Looked up a second time on purpose: the set passed to audio is altered by tuning, while the
    // snapshot has to keep the stored values for later comparison.
    appliedFromCache_ = observer_->parametersSetAt(sender.indexOfSelectedItem());
    setParameters(set);
    foundation::UserInfo info;
    info["profile_name"] = name;
    info["is_flat"] = set->hearingProfileId() == deps_->flatProfile();
    info["is_sample"] = set->isPreset();
    deps_->notificationCenter().post(kProfileSelected, nullptr, std::move(info));
}

// False means there is no synchronizer and neither callback will run. True means the reload was
// requested, not that it succeeded. finished runs on success and failure alike, before any error
// alert, and retry is handed to that alert's Retry button. If the panel is destroyed meanwhile,
// neither is called.
bool RealtimeTuningProfilesPanel::reload(std::function<void()> finished, std::function<void()> retry) {
    auto sync = synchronizer();
    if (!sync) return false;
    std::weak_ptr<RealtimeTuningProfilesPanel> weak = weak_from_this();
    sync->reload([weak, finished = std::move(finished),
                  retry = std::move(retry)](const std::optional<DspParametersSynchronizerError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (finished) finished();
        if (!error) {
            VLOG_INFO("Successfully fetched profiles");
            return;
        }
        VLOG_ERROR("Failed to fetch profiles");
        self->deps_->alert(ui::localized("ControlPanel.ProfilesRefreshFailed"), error->localizedDescription(),
                           ui::localized("ControlPanel.Retry"), retry);
    });
    return true;
}

// ---------------------------------------------------------------- actions

void RealtimeTuningProfilesPanel::profileActionClicked() {
    // The button works as a toggle. A stored pointer does not prove the popover is on screen, so
    // isShown() is asked as well; a leftover hidden one is simply replaced further down.
    if (profileActionsPopover && profileActionsPopover->isShown()) {
        profileActionsPopover->performClose();
        profileActionsPopover.reset();
        return;
    }
    // While an empty list is still reloading, having no selection is normal, so the click is
    // ignored without logging an error.
    if (observer_ && observer_->isEmpty() && isReloadingProfiles()) return;
    auto set = selectedCachedSet();
    if (!set) {
        VLOG_ERROR("Failed to open profile actions: selected parameters not found in cache!");
        return;
    }
    deps_->track("ControlPanelProfileActionsButtonClicked");
    profileActionsPopover = ui::Popover::make();
    profileActionsPopover->animates = false;
    profileActionsPopover->behavior = ui::PopoverBehavior::Transient;
    // The flat profile and the presets are fixed: they can be saved under a new name, but not
    // overwritten, renamed or deleted from here.
    const bool fixed = set->hearingProfileId() == deps_->flatProfile() || set->isPreset();
    auto actions = ProfileActionsViewController::instantiate();
    actions->tracking = deps_->tracking;
    actions->allowedEdits = fixed ? ProfileActionsViewController::AllowedEdits::saveAs
                                  : ProfileActionsViewController::AllowedEdits::all;
    // The panel holds the popover, which holds the actions controller and its handlers. Weak
    // captures keep that chain from closing into a cycle.
    std::weak_ptr<RealtimeTuningProfilesPanel> weak = weak_from_this();
    actions->closeHandler = [weak] {
        auto self = weak.lock();
        if (!self || !self->profileActionsPopover) return;
        // Moving the popover into a local keeps it alive until performClose() returns. The member
        // is already empty by then, so a nested call of this handler stops at the check above.
        auto popover = std::move(self->profileActionsPopover);
        self->profileActionsPopover.reset();
        popover->performClose();
    };
    // Turns a member function into a callback without arguments that does nothing once the panel
    // is gone.
    auto handler = [weak](void (RealtimeTuningProfilesPanel::*operation)()) {
        return [weak, operation] {
            if (auto self = weak.lock()) ((*self).*operation)();
        };
    };
    actions->saveHandler = handler(&RealtimeTuningProfilesPanel::updateProfile);
    actions->saveAsHandler = handler(&RealtimeTuningProfilesPanel::addProfile);
    actions->renameHandler = handler(&RealtimeTuningProfilesPanel::renameProfile);
    actions->deleteHandler = handler(&RealtimeTuningProfilesPanel::deleteProfile);
    profileActionsPopover->contentViewController = actions;
    auto& button = *outlets_.profileActionButton;
    profileActionsPopover->show(button.bounds(), button, ui::RectEdge::MaxY);
    actions->applyPopoverBackground();
}

// Counts characters as a reader sees them. An "e" followed by a combining acute accent is two code
// points and three UTF-8 bytes, yet counts as 1. If ICU cannot supply an iterator, the fallback
// counts code points and gives 2 for the same text.
std::size_t RealtimeTuningProfilesPanel::graphemeCount(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    // The root locale keeps the count independent of the user's language setting.
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return static_cast<std::size_t>(unicode.countChar32());
    it->setText(unicode);
    std::size_t count = 0;
    // Each next() lands on the boundary after one character. For "ab" it returns 1, then 2, then
    // DONE, which gives a count of 2; empty text gives 0.
    for (it->first(); it->next() != icu::BreakIterator::DONE;) ++count;
    return count;
}

// Returns the message to show, or nullopt if the name is acceptable. Names are compared exactly,
// so "Rock" and "rock" are different, and a single space is not empty.
std::optional<std::string> RealtimeTuningProfilesPanel::nameRejection(const std::string& name,
                                                                      const std::string& currentName,
                                                                      const std::vector<std::string>& namesInUse,
                                                                      bool rename) {
    if (name.empty()) return ui::localized("PopUp.ProfileNameEmpty");
    // A name of exactly kMaxNameLength characters still passes.
    if (graphemeCount(name) > kMaxNameLength) return ui::localized("PopUp.ProfileNameTooLong");
    // Tested before the names in use, because the profile's own name is in that list too and would
    // otherwise get the less fitting "used" message. When adding, the current name is caught by
    // the loop below.
    if (rename && name == currentName) return ui::localized("PopUp.ProfileNameTheSame");
    for (const auto& used : namesInUse)
        if (used == name) return ui::localized("PopUp.ProfileNameUsed");
    return std::nullopt;
}

// Blocks until the dialog closes. nullopt means it was cancelled, while OK on an empty field
// returns an empty string, which nameRejection() then turns down with a message.
std::optional<std::string> RealtimeTuningProfilesPanel::askForName(const std::string& titleKey,
                                                                   const std::string& messageKey,
                                                                   const std::string& initial) {
    auto dialog = ui::Alert::make();
    dialog->messageText = ui::localized(titleKey);
    dialog->informativeText = ui::localized(messageKey);
    // OK has to be added first: the result of runModal() is compared with the first button.
    dialog->addButton(ui::localized("PopUp.OK"));
    dialog->addButton(ui::localized("PopUp.Cancel"));
    auto field = std::make_shared<ui::TextField>(ui::Rect{0, 0, 200, 24}, initial);
    field->isEditable = true;
    dialog->accessoryView = field;
    dialog->window().setInitialFirstResponder(field.get());
    if (dialog->runModal() != ui::AlertFirstButtonReturn) return std::nullopt;
    // As typed: not trimmed.
    return field->stringValue();
}

void RealtimeTuningProfilesPanel::rejectName(const std::string& message) {
    deps_->alert(ui::localized("PopUp.Oops"), message, "OK");
}

// For errors reported by the synchronizer; rejectName() covers names turned down before a request
// is sent.
void RealtimeTuningProfilesPanel::failureAlert(const std::string& message) {
    deps_->alert(ui::localized("PopUp.Oops"), message, "OK");
}

// Stores the live tuning, unsaved slider moves included, under its existing id and name. The
// picker is not touched here; it follows when the cache reports a change.
void RealtimeTuningProfilesPanel::updateProfile() {
    auto live = liveTuningSet();
    if (!live) {
        VLOG_ERROR("Updating profile parameters... Failed: Parameters set is empty");
        return;
    }
    auto sync = synchronizer();
    if (!sync) return;
    std::weak_ptr<RealtimeTuningProfilesPanel> weak = weak_from_this();
    // Copied now, since the live set may be renamed or replaced before the callback runs.
    const std::string name = live->name();
    sync->update(live, [weak, name](const std::optional<DspParametersSynchronizerError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (!error) {
            self->deps_->track("UpdateProfileSuccess", std::map<std::string, std::string>{{"name", name}});
            return;
        }
        self->deps_->track("UpdateProfileError",
                           std::map<std::string, std::string>{{"error", error->localizedDescription()}});
        self->failureAlert(error->localizedDescription());
    });
}

// Saves the live tuning as a new profile, so the values are the ones being heard rather than the
// selected profile's stored ones.
void RealtimeTuningProfilesPanel::addProfile() {
    if (!observer_) {
        VLOG_ERROR("Failed to add a profile: cache observer is nil!");
        return;
    }
    auto name = askForName("PopUp.SaveProfileParameters", "PopUp.EnterNameForParameters", "");
    if (!name) return;
    auto selected = selectedCachedSet();
    // With rename false the current name is not consulted, so having no selected set does not
    // prevent adding.
    if (auto why = nameRejection(*name, selected ? selected->name() : std::string(), profileNames_, false)) {
        rejectName(*why);
        return;
    }
    auto live = liveTuningSet();
    if (!live) {
        VLOG_ERROR("Saving profile parameters with name " + *name + "... Failed: Parameters set is empty");
        return;
    }
    auto sync = synchronizer();
    if (!sync) return;
    std::weak_ptr<RealtimeTuningProfilesPanel> weak = weak_from_this();
    // On success this reports the new profile but does not select it; the picker keeps following
    // the synchronizer's selected id.
    sync->add(live, *name,
              [weak, entered = *name](const std::optional<std::string>&,
                                      const std::optional<DspParametersSynchronizerError>& error) {
                  auto self = weak.lock();
                  if (!self) return;
                  if (!error) {
                      self->deps_->track("AddProfileSuccess", std::map<std::string, std::string>{{"name", entered}});
                      foundation::UserInfo info;
                      info["profile_name"] = entered;
                      self->deps_->notificationCenter().post(kProfileSaved, nullptr, std::move(info));
                      return;
                  }
                  self->deps_->track("AddProfileError",
                                     std::map<std::string, std::string>{{"error", error->localizedDescription()}});
                  self->failureAlert(error->localizedDescription());
              });
}

// Works on the cached set rather than the live one. When the cache then reports the new name,
// updateCurrentProfile() finds the values unchanged, copies the meta to the live set and leaves
// the unsaved tuning in place.
void RealtimeTuningProfilesPanel::renameProfile() {
    if (!observer_) {
        VLOG_ERROR("Failed to rename a profile: cache observer is nil!");
        return;
    }
    auto set = selectedCachedSet();
    if (!set) {
        VLOG_ERROR("Failed to rename a profile: current profile hasn't been found!");
        return;
    }
    // Copied before the set is renamed, because the validation and the success event both need the
    // old name.
    const std::string current = set->name();
    auto name = askForName("PopUp.RenameProfile", "PopUp.EnterNameForProfile", current);
    if (!name) return;
    if (auto why = nameRejection(*name, current, profileNames_, true)) {
        rejectName(*why);
        return;
    }
    // The stored values under the new name: unsaved slider moves are not saved here.
    set->setName(*name);
    auto sync = synchronizer();
    if (!sync) return;
    std::weak_ptr<RealtimeTuningProfilesPanel> weak = weak_from_this();
    sync->update(set, [weak, current, renamed = *name](const std::optional<DspParametersSynchronizerError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (!error) {
            self->deps_->track("RenameProfileSuccess",
                               std::map<std::string, std::string>{{"old_name", current}, {"new_name", renamed}});
            return;
        }
        self->deps_->track("RenameProfileError",
                           std::map<std::string, std::string>{{"error", error->localizedDescription()}});
        self->failureAlert(error->localizedDescription());
    });
}

// The set is fetched before the confirmation and used after it, so the profile deleted is the one
// the dialog named.
void RealtimeTuningProfilesPanel::deleteProfile() {
    auto set = selectedCachedSet();
    if (!set) {
        VLOG_ERROR("Failed to delete a profile: selected parameters not found in cache!");
        return;
    }
    const std::string name = set->name();
    auto confirm = ui::Alert::make();
    confirm->alertStyle = ui::AlertStyle::Warning;
    confirm->messageText = ui::localized("PopUp.DeleteProfile");
    // The name goes in as text, never as a format.
    confirm->informativeText = ui::formatted(ui::localized("PopUp.AreYouSureDeleteProfile"), name);
    // Delete is the first button, so any other answer leaves the profile alone.
    confirm->addButton(ui::localized("PopUp.Delete"));
    confirm->addButton(ui::localized("PopUp.Cancel"));
    if (confirm->runModal() != ui::AlertFirstButtonReturn) return;
    auto sync = synchronizer();
    if (!sync) return;
    std::weak_ptr<RealtimeTuningProfilesPanel> weak = weak_from_this();
    sync->deleteParameters(set, [weak, name](const std::optional<DspParametersSynchronizerError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (!error) {
            self->deps_->track("DeleteProfileSuccess", std::map<std::string, std::string>{{"name", name}});
            return;
        }
        self->deps_->track("DeleteProfileError",
                           std::map<std::string, std::string>{{"error", error->localizedDescription()}});
        self->failureAlert(error->localizedDescription());
    });
}

// ---------------------------------------------------------------- first run

void RealtimeTuningProfilesPanel::decideFirstRun() {
    // Either flag ends the matter for both introductions: someone who has had the onboarding
    // slides is not sent to the wizard automatically later.
    if (HintFlags::tuningWizard.isSet() || HintFlags::onboardingSlides.isSet() || !observer_) return;
    if (observer_->hasNonFlatHearingProfile(deps_->flatProfile())) {
        // Set before the hook is called, so another list update arriving while the slides are open
        // does not open them again.
        HintFlags::onboardingSlides.set();
        if (deps_->showOnboarding) deps_->showOnboarding();
        return;
    }
    if (observer_->containsAllSampleProfiles()) {
        HintFlags::tuningWizard.set();
        deps_->track("TWFlowShownAutomatically");
        if (deps_->showTuningWizard) deps_->showTuningWizard();
    }
}

}  // namespace app
