#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/profiles/cached_object_store.h"
#include "app/profiles/encrypted_database.h"
#include "foundation/notification_center.h"

namespace app {

class CachedDspParametersSet;
class DspParametersCache;
class DspParametersCacheObserver;
class DspParametersSet;

// Told on the main thread about changes of the live profile list.
class DspParametersCacheObserverDelegate {
public:
    virtual ~DspParametersCacheObserverDelegate() = default;
    // The list changed; runs after the per-index calls of the same change.
    virtual void didObserveCacheChange(DspParametersCacheObserver& observer) = 0;
    virtual void didObserveInsertion(DspParametersCacheObserver& /*observer*/, std::size_t /*index*/) {}
    virtual void didObserveModification(DspParametersCacheObserver& /*observer*/, std::size_t /*index*/) {}
    // Indices of deletions refer to the list before the change.
    virtual void didObserveDeletion(DspParametersCacheObserver& /*observer*/, std::size_t /*index*/) {}
};

// The live list of the cached stereo profiles, newest first. Main thread only.
class DspParametersCacheObserver : public std::enable_shared_from_this<DspParametersCacheObserver> {
public:
    static constexpr const char* kStereoProcessingAlgorithmId = "fb_comp_stereo";

    // Null when the cache's database cannot be opened, or read for a reason other than
    // damage (a damaged file is rebuilt, and the list follows the new one). A cache still
    // waiting for its key gives an empty list that fills once the cache opens.
    static std::shared_ptr<DspParametersCacheObserver> create(std::weak_ptr<DspParametersCacheObserverDelegate> delegate,
                                                              const std::shared_ptr<DspParametersCache>& cache);
    ~DspParametersCacheObserver();
    DspParametersCacheObserver(const DspParametersCacheObserver&) = delete;
    DspParametersCacheObserver& operator=(const DspParametersCacheObserver&) = delete;

    std::weak_ptr<DspParametersCacheObserverDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<DspParametersCacheObserverDelegate> delegate) { delegate_ = std::move(delegate); }

    std::size_t count() const { return rows_.size(); }
    bool isEmpty() const { return rows_.empty(); }

    std::shared_ptr<DspParametersSet> parametersSet(const std::string& withId) const;
    std::shared_ptr<DspParametersSet> parametersSetWithStableId(const std::string& stableId) const;
    // The stored set itself as the main thread's view has it.
    std::shared_ptr<CachedDspParametersSet> cachedSet(const std::string& withId) const;
    std::shared_ptr<CachedDspParametersSet> cachedSetWithStableId(const std::string& stableId) const;
    // Null when the index is negative or not below count().
    std::shared_ptr<DspParametersSet> parametersSetAt(std::ptrdiff_t index) const;
    std::optional<std::size_t> indexOf(const DspParametersSet& parametersSet) const;

    bool containsAllSampleProfiles() const;
    // `flatProfileId` is the configured id of the backend's flat profile.
    bool hasNonFlatHearingProfile(std::string_view flatProfileId) const;

private:
    DspParametersCacheObserver() = default;
    void handleChange();
    void followChanges();
    void cacheDidOpen();

    std::weak_ptr<DspParametersCacheObserverDelegate> delegate_;
    std::weak_ptr<DspParametersCache> cache_;
    std::shared_ptr<EncryptedDatabase> database_;  // the cache's, as of the last read
    // `objects`, compact: an account may list thousands of profiles.
    std::vector<CompactSetRow> rows_;
    std::shared_ptr<const StoredKeys> keys_;  // what rows_ point into
    // The stored objects of rows_, each made when first asked for (same index).
    mutable std::vector<std::shared_ptr<CachedDspParametersSet>> objects_;
    std::shared_ptr<CachedDspParametersSet> object(std::size_t index) const;
    void take(CompactSets sets);
    std::unique_ptr<DatabaseChangeNotifier::Token> notificationToken_;
    foundation::ObserverToken openToken_;
};

}  // namespace app
