#include "app/profiles/dsp_parameters_cache_observer.h"

#include <set>

#include "app/profiles/cached_dsp_parameters_set.h"
#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_set.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/notification_center.h"

namespace app {

std::shared_ptr<DspParametersCacheObserver> DspParametersCacheObserver::create(
    std::weak_ptr<DspParametersCacheObserverDelegate> delegate, const std::shared_ptr<DspParametersCache>& cache) {
    if (!cache) return nullptr;
    if (cache->awaitsKey()) {
        // Empty until the key arrives; then the whole list comes in as one change.
        std::shared_ptr<DspParametersCacheObserver> observer(new DspParametersCacheObserver());
        observer->delegate_ = std::move(delegate);
        observer->cache_ = cache;
        std::weak_ptr<DspParametersCacheObserver> weakObserver = observer;
        observer->openToken_ = foundation::NotificationCenter::defaultCenter().addObserver(
            DspParametersCache::kDidOpenNotification, cache.get(), nullptr, [weakObserver](const foundation::Notification&) {
                if (auto self = weakObserver.lock()) self->cacheDidOpen();
            });
        return observer;
    }
    auto database = cache->database();
    if (!database) return nullptr;
    std::shared_ptr<DspParametersCacheObserver> observer(new DspParametersCacheObserver());
    observer->delegate_ = std::move(delegate);
    observer->cache_ = cache;
    observer->database_ = std::move(database);
    try {
        observer->rows_ = CachedObjectStore::loadSetsNewestFirst(*observer->database_, std::string(kStereoProcessingAlgorithmId));
    } catch (const DatabaseException& error) {
        VLOG_ERROR("Reading the cached profiles failed: " + error.error().description());
        if (!error.error().meansDamage()) return nullptr;
        // The damaged file is replaced: the list starts empty and follows the new one.
        cache->noteDatabaseError(error.error());
    }
    for (const auto& row : observer->rows_) observer->objects_.push_back(DspParametersCache::cachedSet(row));
    observer->followChanges();
    return observer;
}

void DspParametersCacheObserver::followChanges() {
    std::weak_ptr<DspParametersCacheObserver> weakObserver = weak_from_this();
    notificationToken_ = DatabaseChangeNotifier::shared().addObserver(database_->fileURL(), [weakObserver] {
        if (auto self = weakObserver.lock()) self->handleChange();
    });
}

void DspParametersCacheObserver::cacheDidOpen() {
    if (database_) return;
    auto cache = cache_.lock();
    database_ = cache ? cache->database() : nullptr;
    if (!database_) {
        VLOG_ERROR("Observing the cached profiles failed: the cache did not open with its key");
        return;
    }
    followChanges();
    handleChange();
}

DspParametersCacheObserver::~DspParametersCacheObserver() {
    if (notificationToken_) notificationToken_->invalidate();
}

void DspParametersCacheObserver::handleChange() {
    auto cache = cache_.lock();
    // The cache's own connection of this thread, which is a new one once a damaged file
    // was replaced.
    if (auto current = cache ? cache->database() : nullptr) database_ = std::move(current);
    if (!database_) return;  // still waiting for the key
    std::vector<StoredSetRow> rows;
    try {
        rows = CachedObjectStore::loadSetsNewestFirst(*database_, std::string(kStereoProcessingAlgorithmId));
    } catch (const DatabaseException& error) {
        // An error report: the list and the delegate stay as they were.
        VLOG_WARNING("Observing the cached profiles failed: " + error.error().description());
        if (cache) cache->noteDatabaseError(error.error());
        return;
    }
    CollectionChange::Rows before, after;
    before.reserve(rows_.size());
    for (const auto& row : rows_) before.emplace_back(row.objectId, row.fingerprint());
    after.reserve(rows.size());
    for (const auto& row : rows) after.emplace_back(row.objectId, row.fingerprint());
    const CollectionChange change = CollectionChange::between(before, after);

    rows_ = std::move(rows);
    objects_.clear();
    for (const auto& row : rows_) objects_.push_back(DspParametersCache::cachedSet(row));

    for (std::size_t index : change.insertions)
        if (auto delegate = delegate_.lock()) delegate->didObserveInsertion(*this, index);
    for (std::size_t index : change.deletions)
        if (auto delegate = delegate_.lock()) delegate->didObserveDeletion(*this, index);
    for (std::size_t index : change.modifications)
        if (auto delegate = delegate_.lock()) delegate->didObserveModification(*this, index);
    foundation::mainQueue().async([self = shared_from_this()] {
        if (auto delegate = self->delegate_.lock()) delegate->didObserveCacheChange(*self);
    });
}

std::shared_ptr<DspParametersSet> DspParametersCacheObserver::parametersSet(const std::string& withId) const {
    for (const auto& row : rows_)
        if (row.id && *row.id == withId) return DspParametersCache::convert(row);
    return nullptr;
}

std::shared_ptr<DspParametersSet> DspParametersCacheObserver::parametersSetWithStableId(const std::string& stableId) const {
    for (const auto& row : rows_)
        if (row.stableId && *row.stableId == stableId) return DspParametersCache::convert(row);
    return nullptr;
}

std::shared_ptr<CachedDspParametersSet> DspParametersCacheObserver::cachedSet(const std::string& withId) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id && *rows_[i].id == withId) return objects_[i];
    return nullptr;
}

std::shared_ptr<CachedDspParametersSet> DspParametersCacheObserver::cachedSetWithStableId(const std::string& stableId) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].stableId && *rows_[i].stableId == stableId) return objects_[i];
    return nullptr;
}

std::shared_ptr<DspParametersSet> DspParametersCacheObserver::parametersSetAt(std::ptrdiff_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return nullptr;
    return DspParametersCache::convert(rows_[static_cast<std::size_t>(index)]);
}

std::optional<std::size_t> DspParametersCacheObserver::indexOf(const DspParametersSet& parametersSet) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id && *rows_[i].id == parametersSet.id()) return i;
    return std::nullopt;
}

bool DspParametersCacheObserver::containsAllSampleProfiles() const {
    std::set<std::string> stableIds;
    for (const auto& row : rows_)
        if (row.stableId) stableIds.insert(*row.stableId);
    const auto samples = DspParametersSet::allSampleProfileStableIds();
    if (stableIds.size() < samples.size()) return false;
    for (auto sample : samples)
        if (!stableIds.count(std::string(DspParametersSet::rawValue(sample)))) return false;
    return true;
}

bool DspParametersCacheObserver::hasNonFlatHearingProfile(std::string_view flatProfileId) const {
    for (const auto& row : rows_)
        if (row.hearingProfileId && !row.hearingProfileId->empty() && *row.hearingProfileId != flatProfileId) return true;
    return false;
}

}  // namespace app
