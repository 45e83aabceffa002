/*
 * Picks the selected profile from an observed cache list and passes it to the audio engine through
 * a callback. Cache changes and the engine's start both lead to applySelected(), which steps back
 * while an owner is up. At the engine's start an owner with a filled list is asked to apply its
 * own pick instead.
 */
#include "app/profiles/selected_profile_applier.h"

#include "app/profiles/dsp_parameters_set.h"
#include "foundation/logging.h"

namespace app {

SelectedProfileApplier::SelectedProfileApplier(SelectedId selectedId, Apply apply, Owner owner)
    : selectedId_(std::move(selectedId)), apply_(std::move(apply)), owner_(std::move(owner)) {}

std::shared_ptr<SelectedProfileApplier> SelectedProfileApplier::create(const std::shared_ptr<DspParametersCache>& cache,
                                                                       SelectedId selectedId, Apply apply, Owner owner) {
    // The observer takes the applier itself as its delegate, so the shared pointer must exist
    // before the observer is made.
    std::shared_ptr<SelectedProfileApplier> applier(
        new SelectedProfileApplier(std::move(selectedId), std::move(apply), std::move(owner)));
    applier->observer_ = DspParametersCacheObserver::create(applier, cache);
    if (!applier->observer_)
        VLOG_ERROR("Applying the selected profile.. Failed: the profile cache cannot be observed");
    return applier;
}

std::shared_ptr<SelectedProfileOwner> SelectedProfileApplier::owner() const { return owner_ ? owner_() : nullptr; }

std::shared_ptr<DspParametersSet> SelectedProfileApplier::selectedProfile() const {
    if (!observer_ || observer_->isEmpty()) return nullptr;
    // A missing callback, no id, an empty id and an id that the list does not hold all end at the
    // first entry below.
    if (auto id = selectedId_ ? selectedId_() : std::nullopt; id && !id->empty())
        if (auto selected = observer_->parametersSet(*id)) return selected;
    return observer_->parametersSetAt(0);
}

bool SelectedProfileApplier::applySelected() {
    // Without a list of its own (reported at creation) there is nothing to pick from.
    if (!observer_) return false;
    auto profile = selectedProfile();
    if (!profile) {
        VLOG_INFO("Applying the selected profile.. Skipped: no profile in the cache, audio passes through unprocessed");
        return false;
    }
    VLOG_INFO("Applying the selected profile: " + profile->description());
    // The owner's list applies the same change itself.
    if (owner()) return true;
    if (apply_) apply_(profile);
    return true;
}

void SelectedProfileApplier::audioDidStart() {
    // An empty list, or one the owner cannot see, is the applier's to report.
    if (auto up = owner(); up && up->observedProfilesEmpty() == std::optional<bool>(false)) {
        up->handleProfilesUpdate();
        return;
    }
    applySelected();
}

void SelectedProfileApplier::didObserveCacheChange(DspParametersCacheObserver&) { applySelected(); }

}  // namespace app
