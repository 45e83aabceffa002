#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/profiles/dsp_parameters_cache_observer.h"

namespace app {

class DspParametersCache;
class DspParametersSet;

// Hands the selected hearing profile to the audio engine whenever the live profile
// list changes: the stored selected id when the list holds it, else the newest
// profile. Stands in for the tuning window's profile list until that window owns the
// selection. Main thread only.
class SelectedProfileApplier : public DspParametersCacheObserverDelegate,
                               public std::enable_shared_from_this<SelectedProfileApplier> {
public:
    using Apply = std::function<void(const std::shared_ptr<DspParametersSet>&)>;
    // The stored selected id; none while signed out or nothing was picked.
    using SelectedId = std::function<std::optional<std::string>()>;

    // Null when the cache cannot be observed.
    static std::shared_ptr<SelectedProfileApplier> create(const std::shared_ptr<DspParametersCache>& cache,
                                                          SelectedId selectedId, Apply apply);

    // The profile the rule picks from the list as it is now; null for an empty list.
    std::shared_ptr<DspParametersSet> selectedProfile() const;
    // Applies that profile now; false (and nothing applied) for an empty list.
    bool applySelected();

    void didObserveCacheChange(DspParametersCacheObserver& observer) override;

private:
    SelectedProfileApplier(SelectedId selectedId, Apply apply);

    std::shared_ptr<DspParametersCacheObserver> observer_;
    SelectedId selectedId_;
    Apply apply_;
};

}  // namespace app
