#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/profiles/dsp_parameters_cache_observer.h"

namespace app {

class DspParametersCache;
class DspParametersSet;

// A profile list of its own that takes the selection over from the applier while it
// is up (the tuning window's picker): it applies its pick on every change of the list.
class SelectedProfileOwner {
public:
    virtual ~SelectedProfileOwner() = default;
    // Whether its list is empty; none while it cannot see the cache.
    virtual std::optional<bool> observedProfilesEmpty() const = 0;
    // Applies its pick again.
    virtual void handleProfilesUpdate() = 0;
};

// Hands the selected hearing profile to the audio engine whenever the live profile
// list changes: the stored selected id when the list holds it, else the newest
// profile. Stands in for the owner's profile list (the tuning window's) until that
// owner is up. Main thread only.
class SelectedProfileApplier : public DspParametersCacheObserverDelegate,
                               public std::enable_shared_from_this<SelectedProfileApplier> {
public:
    using Apply = std::function<void(const std::shared_ptr<DspParametersSet>&)>;
    // The stored selected id; none while signed out or nothing was picked.
    using SelectedId = std::function<std::optional<std::string>()>;
    // The owner while it is up, else null.
    using Owner = std::function<std::shared_ptr<SelectedProfileOwner>()>;

    // When the cache cannot be observed (said once here) the applier applies nothing
    // itself; an owner that is up still re-applies at the engine's start.
    static std::shared_ptr<SelectedProfileApplier> create(const std::shared_ptr<DspParametersCache>& cache,
                                                          SelectedId selectedId, Apply apply, Owner owner = {});

    // The profile the rule picks from the list as it is now; null for an empty list.
    std::shared_ptr<DspParametersSet> selectedProfile() const;
    // Applies that profile now, unless the owner is up; false (and nothing applied) for
    // an empty list.
    bool applySelected();
    // The engine runs: an owner that is up with profiles listed applies its own pick;
    // otherwise the applier applies (or reports the empty list).
    void audioDidStart();

    void didObserveCacheChange(DspParametersCacheObserver& observer) override;

private:
    SelectedProfileApplier(SelectedId selectedId, Apply apply, Owner owner);
    std::shared_ptr<SelectedProfileOwner> owner() const;

    std::shared_ptr<DspParametersCacheObserver> observer_;
    SelectedId selectedId_;
    Apply apply_;
    Owner owner_;
};

}  // namespace app
