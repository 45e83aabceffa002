// The tuning window's profile picker, its actions and the first-run start.
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

#include "app/account/user_service.h"
#include "app/audio/audio_controller.h"
#include "app/audio/brenn_processing_controller.h"
#include "app/controls/show_alert.h"
#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_set.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "app/profiles/dsp_service.h"
#include "app/common/hint_flags.h"
#include "app/tracking/tracking_service.h"
#include "app/tuning/realtime_tuning_helper.h"
#include "app/tuning_window/realtime_tuning_view_controller.h"
#include "app/tuning_window/tuning_popovers.h"
#include "configuration/config.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "ui/alert.h"
#include "ui/resources.h"

namespace app {
namespace {

// Both notifications carry "profile_name"; the selection one adds "is_flat" and "is_sample".
constexpr const char* kProfileSelected = "TuningWizard.profileSelected";
constexpr const char* kProfileSaved = "TuningWizard.profileSaved";
// Measured in graphemes by graphemeCount(), not in bytes: 125 are accepted, 126 are refused.
constexpr std::size_t kMaxNameLength = 125;

}  // namespace

// Null without a DSP service. The save, rename and delete paths then stop without an alert, and
// fetchProfiles() ends its spinner.
std::shared_ptr<DspParametersSynchronizer> RealtimeTuningViewController::synchronizer() const {
    return deps_.dsp ? deps_.dsp->synchronizer() : nullptr;
}

void RealtimeTuningViewController::alert(const std::string& title, const std::string& message,
                                         const std::string& button, std::function<void()> completion) {
    if (deps_.showAlert) deps_.showAlert(title, message, button, std::move(completion));
    else app::showAlert(title, message, button, std::move(completion));
}

// The picker's index is used directly as the observer's index, so both lists have to keep the same
// order. Looking up by title would not work, because two profiles may share a name.
std::shared_ptr<DspParametersSet> RealtimeTuningViewController::selectedCachedSet() const {
    if (!observer_ || !profileSelector) return nullptr;
    return observer_->parametersSetAt(profileSelector->indexOfSelectedItem());
}

// The set the tuning helper is working on, with slider moves that are not saved yet, in contrast
// to selectedCachedSet(), which gives the stored values. Null as soon as one link of the chain is
// missing.
std::shared_ptr<DspParametersSet> RealtimeTuningViewController::liveTuningSet() const {
    auto controller = deps_.audio ? deps_.audio->brennProcessingController() : nullptr;
    auto helper = controller ? controller->realtimeTuningHelper() : nullptr;
    return helper ? helper->parametersSet() : nullptr;
}

// ---------------------------------------------------------------- list and selection

void RealtimeTuningViewController::didObserveCacheChange(DspParametersCacheObserver&) {
    VLOG_INFO("Did observe cache change. Updating profiles..");
    auto weak = weakSelf();
    // The work is queued on the main queue, and the weak pointer lets the controller go away while
    // the update is still waiting.
    foundation::mainQueue().async([weak] {
        if (auto self = weak.lock()) self->handleProfilesUpdate();
    });
}

// None means there is no observer yet, which is a different answer from an empty list.
std::optional<bool> RealtimeTuningViewController::observedProfilesEmpty() const {
    if (!observer_) return std::nullopt;
    return observer_->isEmpty();
}

bool RealtimeTuningViewController::isReloadingProfiles() const {
    auto sync = synchronizer();
    return sync && sync->isReloading();
}

// The empty case comes before the sign-in check, so the picker is cleared for a signed-out user
// too. After that the order matters: the selector is rebuilt first because updateCurrentProfile()
// reads the index it selects.
void RealtimeTuningViewController::handleProfilesUpdate() {
    if (observer_ && observer_->isEmpty()) {
        // Nothing left to pick or act on: the picker shows no stale profile.
        profileNames_.clear();
        profileSelector->removeAllItems();
        syncPickerTitle(*profileSelector);
        profileActionButton->setEnabled(false);
        // Forgetting the applied set makes the next filled list count as new, so its selected
        // profile is applied even if the values are the ones used before.
        appliedFromCache_.reset();
        // An empty list during a reload is expected, not an error. fetchProfiles() shows the
        // spinner and reports the outcome.
        if (isReloadingProfiles()) {
            fetchProfiles();
            return;
        }
        VLOG_ERROR("Cannot update profiles: no parameters have been found!");
        return;
    }
    if (!isSignedIn()) {
        VLOG_INFO("Skipping profiles updated - user logged out.");
        return;
    }
    updateProfileSelector();
    updateCurrentProfile();
    updateControlPanel();
    decideFirstRun();
}

void RealtimeTuningViewController::updateProfileSelector() {
    if (!observer_) {
        VLOG_ERROR("Failed to update Profile Selector: cache observer is nil!");
        return;
    }
    profileNames_.clear();
    profileSelector->removeAllItems();
    for (std::size_t i = 0; i < observer_->count(); ++i) {
        auto set = observer_->parametersSetAt(static_cast<std::ptrdiff_t>(i));
        // A set that cannot be read still gets an entry, with an empty name, so that item i keeps
        // matching the observer's entry i.
        const std::string name = set ? set->name() : std::string();
        // This copy of the titles is also the list that new names are checked against in
        // addProfile() and renameProfile().
        profileNames_.push_back(name);
        // Items are built one by one: titles alike must stay separate items.
        auto item = ui::MenuItem::make(name);
        item->keyEquivalent = "";
        profileSelector->menu().addItem(item);
    }
    // The first item is the fallback when there is no synchroniser, no stored selection, or a
    // stored id that is no longer in the cache, as after a deletion. The fallback is not written
    // back as the stored selection.
    long index = 0;
    if (auto sync = synchronizer()) {
        if (auto id = sync->selectedProfileId()) {
            if (auto set = observer_->parametersSet(*id)) {
                if (auto at = observer_->indexOf(*set)) index = static_cast<long>(*at);
            }
        }
    }
    profileSelector->selectItem(index);
    syncPickerTitle(*profileSelector);
    profileActionButton->setEnabled(true);
    keepWizardHighlight();
}

// Decides whether a list change has to replace the tuning the user is hearing. It relies on
// updateProfileSelector() having selected the right item already.
void RealtimeTuningViewController::updateCurrentProfile() {
    auto set = selectedCachedSet();
    if (!set) {
        VLOG_ERROR("Update Current Profile failed: selected parameters not found in cache!");
        return;
    }
    // A change elsewhere in the list (or only of this profile's name) keeps the live,
    // unsaved tuning; the name still follows the store.
    auto live = liveTuningSet();
    // The stored values are compared with those last applied, not with the live ones, which differ
    // after any slider move. Say 3 was applied and the user moved it to 5: a cache still holding 3
    // leaves the 5 alone, while a cache now holding 4 replaces it. Both ids have to match as well,
    // so switching to a profile with identical values still applies it.
    if (live && appliedFromCache_ && live->id() == set->id() && appliedFromCache_->id() == set->id() &&
        appliedFromCache_->parameters() == set->parameters()) {
        // Only the metadata is taken over, so a rename shows up without touching the values being
        // tuned.
        live->setMeta(set->meta());
        appliedFromCache_ = set;
        VLOG_INFO("Profile list changed; the selected profile's values did not: the live tuning stays");
        return;
    }
    // A conversion of its own: the tuning changes the applied set's values in place.
    appliedFromCache_ = selectedCachedSet();
    setParameters(set);
}

// Hands the set to the audio controller, where it becomes the live tuning, and then lets the
// sliders follow. Without an audio controller only the sliders are refreshed.
void RealtimeTuningViewController::setParameters(const std::shared_ptr<DspParametersSet>& set) {
    VLOG_INFO("Set parameters");
    if (deps_.audio) deps_.audio->update(set);
    refreshSlidersSoon();
}

void RealtimeTuningViewController::refreshSlidersSoon() {
    auto weak = weakSelf();
    // The sliders are read 10 ms later on the main queue instead of straight after the audio
    // update. The weak pointer covers a window closed in that time.
    foundation::mainQueue().after(0.01, [weak] {
        if (auto self = weak.lock()) {
            self->updateBrennSliders(true);
            self->updateCurveSliders(true);
        }
    });
}

// Handles a choice made in the picker. Unlike updateCurrentProfile(), it applies the set
// unconditionally, so unsaved moves on the previous profile are replaced.
void RealtimeTuningViewController::profileDidChange(ui::PopUpButton& sender) {
    syncPickerTitle(sender);
    auto set = observer_ ? observer_->parametersSetAt(sender.indexOfSelectedItem()) : nullptr;
    // Leaving here keeps the stored selection and the live tuning as they were.
    if (!set) {
        VLOG_ERROR("Failed to select a profile: selected parameters not found in cache!");
        return;
    }
    const std::string name = set->name();
    track("ProfileSelected", std::map<std::string, std::string>{{"profile_name", name}});
    // The choice is stored before it is applied, so a later rebuild of the list selects this
    // profile again.
    if (auto sync = synchronizer()) sync->setSelectedProfileId(set->id());
    // Fetched a second time on purpose: sharing one object with the audio side would let slider
    // moves change the reference that updateCurrentProfile() compares against.
    appliedFromCache_ = observer_->parametersSetAt(sender.indexOfSelectedItem());
    setParameters(set);
    const std::string& flat = deps_.flatProfileId.empty() ? configuration::Config::flatProfileId() : deps_.flatProfileId;
    foundation::UserInfo info;
    info["profile_name"] = name;
    // The flat profile is recognised by its hearing-profile id, which is separate from the set's
    // own id used for the selection.
    info["is_flat"] = set->hearingProfileId() == flat;
    info["is_sample"] = set->isPreset();
    center().post(kProfileSelected, nullptr, std::move(info));
}

void RealtimeTuningViewController::fetchProfiles() {
    updateControlPanel();
    activityIndicator->startAnimation();
    auto sync = synchronizer();
    if (!sync) {
        // Nothing will end it otherwise.
        activityIndicator->stopAnimation();
        return;
    }
    auto weak = weakSelf();
    // The weak pointer keeps a running reload from holding the window open; if the window has
    // gone, the result is ignored.
    sync->reload([weak](const std::optional<DspParametersSynchronizerError>& error) {
        auto self = weak.lock();
        if (!self) return;
        self->activityIndicator->stopAnimation();
        // Success needs no list update here: the picker is refilled by handleProfilesUpdate() when
        // the observer reports a cache change.
        if (!error) {
            VLOG_INFO("Successfully fetched profiles");
            return;
        }
        VLOG_ERROR("Failed to fetch profiles");
        // Retry is the alert's one button and starts the whole fetch again, spinner included, so a
        // lasting failure brings the alert back after each attempt.
        self->alert(ui::localized("ControlPanel.ProfilesRefreshFailed"), error->localizedDescription(),
                    ui::localized("ControlPanel.Retry"), [weak] {
                        if (auto again = weak.lock()) again->fetchProfiles();
                    });
    });
}

// ---------------------------------------------------------------- actions

void RealtimeTuningViewController::profileActionClicked() {
    // The button works as a toggle: a click while the popover is open only closes it.
    if (profileActionsPopover && profileActionsPopover->isShown()) {
        profileActionsPopover->performClose();
        profileActionsPopover.reset();
        return;
    }
    // With an empty list and a reload under way there is nothing to act on yet, so the click is
    // ignored without logging an error.
    if (observer_ && observer_->isEmpty() && isReloadingProfiles()) return;
    auto set = selectedCachedSet();
    if (!set) {
        VLOG_ERROR("Failed to open profile actions: selected parameters not found in cache!");
        return;
    }
    track("ControlPanelProfileActionsButtonClicked");
    profileActionsPopover = ui::Popover::make();
    profileActionsPopover->animates = false;
    profileActionsPopover->behavior = ui::PopoverBehavior::Transient;
    const std::string& flat = deps_.flatProfileId.empty() ? configuration::Config::flatProfileId() : deps_.flatProfileId;
    // The flat profile and the samples cannot be overwritten, renamed or deleted from here; their
    // tuning can only be saved under a new name.
    const bool fixed = set->hearingProfileId() == flat || set->isPreset();
    auto actions = ProfileActionsViewController::instantiate();
    actions->tracking = deps_.tracking;
    actions->allowedEdits = fixed ? ProfileActionsViewController::AllowedEdits::saveAs
                                  : ProfileActionsViewController::AllowedEdits::all;
    auto weak = weakSelf();
    actions->closeHandler = [weak] {
        auto self = weak.lock();
        if (!self || !self->profileActionsPopover) return;
        // The pointer is moved out before closing. The local copy keeps the popover alive during
        // performClose(), and a call that comes back in finds the member already empty.
        auto popover = std::move(self->profileActionsPopover);
        self->profileActionsPopover.reset();
        popover->performClose();
    };
    // Wraps a member function as a plain callback. A strong pointer here would form a cycle, since
    // the controller owns the popover, which holds the actions view and its handlers.
    auto handler = [weak](void (RealtimeTuningViewController::*operation)()) {
        return [weak, operation] {
            if (auto self = weak.lock()) ((*self).*operation)();
        };
    };
    actions->saveHandler = handler(&RealtimeTuningViewController::updateProfile);
    actions->saveAsHandler = handler(&RealtimeTuningViewController::addProfile);
    actions->renameHandler = handler(&RealtimeTuningViewController::renameProfile);
    actions->deleteHandler = handler(&RealtimeTuningViewController::deleteProfile);
    profileActionsPopover->contentViewController = actions;
    profileActionsPopover->show(profileActionButton->bounds(), *profileActionButton, ui::RectEdge::MaxY);
    actions->applyPopoverBackground();
}

// Counts what a reader sees as characters: an "e" followed by a combining accent is two code
// points but one grapheme. Empty text gives 0.
std::size_t RealtimeTuningViewController::graphemeCount(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // If ICU cannot supply an iterator, code points are counted instead, which can give a higher
    // number for the same text.
    if (U_FAILURE(status) || !it) return static_cast<std::size_t>(unicode.countChar32());
    // The iterator refers to the string instead of owning it, so the string has to outlive the
    // loop.
    it->setText(unicode);
    std::size_t count = 0;
    // first() stands at offset 0, and each later boundary closes one grapheme. For "e", a
    // combining accent and "a" the boundaries are 2 and 3, so the count is 2.
    for (it->first(); it->next() != icu::BreakIterator::DONE;) ++count;
    return count;
}

// Returns the localized reason for refusing a name, or none if it is acceptable. The first failing
// test decides the message. Comparisons are exact, so "Bass" and "bass" are different names, and a
// name made of spaces is not empty.
std::optional<std::string> RealtimeTuningViewController::nameRejection(const std::string& name,
                                                                       const std::string& currentName,
                                                                       const std::vector<std::string>& namesInUse,
                                                                       bool rename) {
    if (name.empty()) return ui::localized("PopUp.ProfileNameEmpty");
    if (graphemeCount(name) > kMaxNameLength) return ui::localized("PopUp.ProfileNameTooLong");
    // Tested before the names in use, because the current name is normally in that list too and
    // would otherwise be reported as taken. Without the rename flag, currentName plays no part.
    if (rename && name == currentName) return ui::localized("PopUp.ProfileNameTheSame");
    for (const auto& used : namesInUse)
        if (used == name) return ui::localized("PopUp.ProfileNameUsed");
    return std::nullopt;
}

// Blocks in a modal dialog until it is answered. None means the user cancelled; an empty string
// means OK was pressed with nothing typed, which nameRejection() then refuses.
std::optional<std::string> RealtimeTuningViewController::askForName(const std::string& titleKey,
                                                                    const std::string& messageKey,
                                                                    const std::string& initial) {
    auto dialog = ui::Alert::make();
    dialog->messageText = ui::localized(titleKey);
    dialog->informativeText = ui::localized(messageKey);
    // OK has to be added first, because the result is compared with the first button's code.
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

void RealtimeTuningViewController::rejectName(const std::string& message) {
    alert(ui::localized("PopUp.Oops"), message, "OK");
}

void RealtimeTuningViewController::failureAlert(const std::string& message) {
    alert(ui::localized("PopUp.Oops"), message, "OK");
}

// Saves the live tuning over the profile it belongs to, so this is where unsaved slider moves
// reach the store.
void RealtimeTuningViewController::updateProfile() {
    auto live = liveTuningSet();
    if (!live) {
        VLOG_ERROR("Updating profile parameters... Failed: Parameters set is empty");
        return;
    }
    auto sync = synchronizer();
    if (!sync) return;
    auto weak = weakSelf();
    // Copied now so that the event reports the name at the time of saving, even if the live set's
    // metadata changes before the answer arrives.
    const std::string name = live->name();
    sync->update(live, [weak, name](const std::optional<DspParametersSynchronizerError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (!error) {
            self->track("UpdateProfileSuccess", std::map<std::string, std::string>{{"name", name}});
            return;
        }
        self->track("UpdateProfileError", std::map<std::string, std::string>{{"error", error->localizedDescription()}});
        // A failed save leaves the live tuning untouched, so the user can try again.
        self->failureAlert(error->localizedDescription());
    });
}

// Stores the live tuning as a new profile. The name is asked for and checked first, and either a
// cancel or a refusal ends the action; the dialog is not reopened.
void RealtimeTuningViewController::addProfile() {
    if (!observer_) {
        VLOG_ERROR("Failed to add a profile: cache observer is nil!");
        return;
    }
    auto name = askForName("PopUp.SaveProfileParameters", "PopUp.EnterNameForParameters", "");
    if (!name) return;
    auto selected = selectedCachedSet();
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
    auto weak = weakSelf();
    // The values come from the live set, not the cached one, so the new profile includes moves not
    // saved in the old one.
    sync->add(live, *name,
              [weak, entered = *name](const std::optional<std::string>&,
                                      const std::optional<DspParametersSynchronizerError>& error) {
                  auto self = weak.lock();
                  if (!self) return;
                  if (!error) {
                      self->track("AddProfileSuccess", std::map<std::string, std::string>{{"name", entered}});
                      foundation::UserInfo info;
                      info["profile_name"] = entered;
                      // Posted only once the store has confirmed, so listeners do not hear of a
                      // profile that failed to save.
                      self->center().post(kProfileSaved, nullptr, std::move(info));
                      return;
                  }
                  self->track("AddProfileError",
                              std::map<std::string, std::string>{{"error", error->localizedDescription()}});
                  self->failureAlert(error->localizedDescription());
              });
}

// Renames by sending the cached set back through the same update() call that saving uses, with
// only its name changed.
void RealtimeTuningViewController::renameProfile() {
    if (!observer_) {
        VLOG_ERROR("Failed to rename a profile: cache observer is nil!");
        return;
    }
    auto set = selectedCachedSet();
    if (!set) {
        VLOG_ERROR("Failed to rename a profile: current profile hasn't been found!");
        return;
    }
    // The old name is copied before setName() changes the set in place; it fills the dialog,
    // serves the unchanged-name test and is reported in the success event.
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
    auto weak = weakSelf();
    sync->update(set, [weak, current, renamed = *name](const std::optional<DspParametersSynchronizerError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (!error) {
            self->track("RenameProfileSuccess",
                        std::map<std::string, std::string>{{"old_name", current}, {"new_name", renamed}});
            return;
        }
        self->track("RenameProfileError", std::map<std::string, std::string>{{"error", error->localizedDescription()}});
        self->failureAlert(error->localizedDescription());
    });
}

// Deletes the selected profile after a confirmation. No list change is made here: the picker
// follows when the cache observer reports one.
void RealtimeTuningViewController::deleteProfile() {
    auto set = selectedCachedSet();
    if (!set) {
        VLOG_ERROR("Failed to delete a profile: selected parameters not found in cache!");
        return;
    }
    // The callback gets this copy, so the event can still name the profile once it has been
    // deleted.
    const std::string name = set->name();
    auto confirm = ui::Alert::make();
    confirm->alertStyle = ui::AlertStyle::Warning;
    confirm->messageText = ui::localized("PopUp.DeleteProfile");
    // The name goes in as text, never as a format.
    confirm->informativeText = ui::formatted(ui::localized("PopUp.AreYouSureDeleteProfile"), name);
    confirm->addButton(ui::localized("PopUp.Delete"));
    confirm->addButton(ui::localized("PopUp.Cancel"));
    // Delete was added first, so any other answer ends the action here.
    if (confirm->runModal() != ui::AlertFirstButtonReturn) return;
    auto sync = synchronizer();
    if (!sync) return;
    auto weak = weakSelf();
    sync->deleteParameters(set, [weak, name](const std::optional<DspParametersSynchronizerError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (!error) {
            self->track("DeleteProfileSuccess", std::map<std::string, std::string>{{"name", name}});
            return;
        }
        self->track("DeleteProfileError", std::map<std::string, std::string>{{"error", error->localizedDescription()}});
        self->failureAlert(error->localizedDescription());
    });
}

// ---------------------------------------------------------------- first run

void RealtimeTuningViewController::decideFirstRun() {
    // Once either flag is set neither start is offered again, and without an observer there is
    // nothing to judge by. This runs on every profile update for a signed-in user, so it has to be
    // cheap to repeat.
    if (HintFlags::tuningWizard.isSet() || HintFlags::onboardingSlides.isSet() || !observer_) return;
    const std::string& flat = deps_.flatProfileId.empty() ? configuration::Config::flatProfileId() : deps_.flatProfileId;
    if (observer_->hasNonFlatHearingProfile(flat)) {
        // The flag is set before the tips open, so another profile update arriving meanwhile
        // cannot open them twice.
        HintFlags::onboardingSlides.set();
        if (deps_.showOnboarding) deps_.showOnboarding();
        return;
    }
    // Reached only when there is no hearing profile besides the flat one. If some samples are
    // still missing, no flag is set and the question is asked again at the next update.
    if (observer_->containsAllSampleProfiles()) {
        HintFlags::tuningWizard.set();
        track("TWFlowShownAutomatically");
        if (deps_.showTuningWizard) deps_.showTuningWizard();
    }
}

}  // namespace app
