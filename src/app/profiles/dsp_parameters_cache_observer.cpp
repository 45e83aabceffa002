/*
 * Keeps an in-memory copy of the cached stereo profiles in step with the database and tells a
 * delegate what changed. A change notice leads to a full re-read, a comparison of the old and new
 * rows by digest, a swap of the list, and then the delegate calls. A cache without its key yet
 * delays all this: the observer waits for the open notification and then reads for the first time.
 * Lookups walk the compact rows from newest to oldest and expand just the row they return.
 */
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
        // The callback holds a weak reference, so the registration does not keep the observer
        // alive, and a notice that comes after its end does nothing.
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
        // The first read goes straight into the list, so the delegate gets no insertion calls for
        // rows that were there at creation.
        observer->take(CachedObjectStore::loadCompactSetsNewestFirst(*observer->database_,
                                                                     std::string(kStereoProcessingAlgorithmId)));
    } catch (const DatabaseException& error) {
        VLOG_ERROR("Reading the cached profiles failed: " + error.error().description());
        if (!error.error().meansDamage()) return nullptr;
        // The damaged file is replaced: the list starts empty and follows the new one.
        cache->noteDatabaseError(error.error());
    }
    // Needs database_ to be set, since the file URL to watch is taken from it.
    observer->followChanges();
    return observer;
}

// Call this only once a shared_ptr owns the observer; in the constructor weak_from_this() would be
// empty and each notice would be dropped.
void DspParametersCacheObserver::followChanges() {
    std::weak_ptr<DspParametersCacheObserver> weakObserver = weak_from_this();
    notificationToken_ = DatabaseChangeNotifier::shared().addObserver(database_->fileURL(), [weakObserver] {
        if (auto self = weakObserver.lock()) self->handleChange();
    });
}

void DspParametersCacheObserver::cacheDidOpen() {
    // A set database_ means the list is already being followed, so a repeated open notice must not
    // register a second time.
    if (database_) return;
    auto cache = cache_.lock();
    database_ = cache ? cache->database() : nullptr;
    if (!database_) {
        VLOG_ERROR("Observing the cached profiles failed: the cache did not open with its key");
        return;
    }
    followChanges();
    // rows_ is still empty here, so the comparison runs against an empty list.
    handleChange();
}

DspParametersCacheObserver::~DspParametersCacheObserver() {
    // The token is null when the observer never got as far as following a database.
    if (notificationToken_) notificationToken_->invalidate();
}

void DspParametersCacheObserver::handleChange() {
    auto cache = cache_.lock();
    // The cache's own connection of this thread, which is a new one once a damaged file
    // was replaced.
    if (auto current = cache ? cache->database() : nullptr) database_ = std::move(current);
    if (!database_) return;  // still waiting for the key
    CompactSets sets;
    try {
        sets = CachedObjectStore::loadCompactSetsNewestFirst(*database_, std::string(kStereoProcessingAlgorithmId));
    } catch (const DatabaseException& error) {
        // An error report: the list and the delegate stay as they were.
        VLOG_WARNING("Observing the cached profiles failed: " + error.error().description());
        if (cache) cache->noteDatabaseError(error.error());
        return;
    }
    // Pairs each row's object id with its digest bytes. The length is passed explicitly because a
    // zero byte in the digest would otherwise end the string early.
    const auto digests = [](const std::vector<CompactSetRow>& rows) {
        CollectionChange::Rows out;
        out.reserve(rows.size());
        for (const auto& row : rows) {
            out.emplace_back(row.set.objectId, std::string(reinterpret_cast<const char*>(row.digest.data()),
                                                           sizeof row.digest));
        }
        return out;
    };
    // Must come before take(), which overwrites the old rows this comparison needs.
    const CollectionChange change = CollectionChange::between(digests(rows_), digests(sets.rows));
    take(std::move(sets));

    // The new list is already in place during these calls. If the last of three rows was deleted,
    // the delegate hears index 2 while count() is 2, so parametersSetAt(2) gives null. The
    // delegate is locked anew for each index, so one that is released or replaced midway gets no
    // further calls.
    for (std::size_t index : change.insertions)
        if (auto delegate = delegate_.lock()) delegate->didObserveInsertion(*this, index);
    for (std::size_t index : change.deletions)
        if (auto delegate = delegate_.lock()) delegate->didObserveDeletion(*this, index);
    for (std::size_t index : change.modifications)
        if (auto delegate = delegate_.lock()) delegate->didObserveModification(*this, index);
    // The block owns the observer until it has run, and looks up the delegate only then.
    foundation::mainQueue().async([self = shared_from_this()] {
        if (auto delegate = self->delegate_.lock()) delegate->didObserveCacheChange(*self);
    });
}

void DspParametersCacheObserver::take(CompactSets sets) {
    // The old rows go before the old keys they point into, so no row is left with dangling keys.
    rows_ = std::move(sets.rows);
    keys_ = std::move(sets.keys);
    // One empty slot per row, which lets object() use the same index for both vectors. Objects
    // made for the previous list are dropped here, even for unchanged rows.
    objects_.assign(rows_.size(), nullptr);
}

// The index is not checked, so callers must pass one below rows_.size(). The made object is kept,
// and repeated calls return the same one until the next take().
std::shared_ptr<CachedDspParametersSet> DspParametersCacheObserver::object(std::size_t index) const {
    auto& object = objects_[index];
    if (!object) object = DspParametersCache::cachedSet(rows_[index].expanded());
    return object;
}

// Rows without an id never match, and among rows with equal ids the newest wins. The row is
// converted on each call; nothing is stored in objects_.
std::shared_ptr<DspParametersSet> DspParametersCacheObserver::parametersSet(const std::string& withId) const {
    for (const auto& row : rows_)
        if (row.set.id && *row.set.id == withId) return DspParametersCache::convert(row.expanded());
    return nullptr;
}

std::shared_ptr<DspParametersSet> DspParametersCacheObserver::parametersSetWithStableId(const std::string& stableId) const {
    for (const auto& row : rows_)
        if (row.set.stableId && *row.set.stableId == stableId) return DspParametersCache::convert(row.expanded());
    return nullptr;
}

std::shared_ptr<CachedDspParametersSet> DspParametersCacheObserver::cachedSet(const std::string& withId) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].set.id && *rows_[i].set.id == withId) return object(i);
    return nullptr;
}

std::shared_ptr<CachedDspParametersSet> DspParametersCacheObserver::cachedSetWithStableId(const std::string& stableId) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].set.stableId && *rows_[i].set.stableId == stableId) return object(i);
    return nullptr;
}

std::shared_ptr<DspParametersSet> DspParametersCacheObserver::parametersSetAt(std::ptrdiff_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return nullptr;
    return DspParametersCache::convert(rows_[static_cast<std::size_t>(index)].expanded());
}

// Compares ids only, so a set whose values were edited is still found.
std::optional<std::size_t> DspParametersCacheObserver::indexOf(const DspParametersSet& parametersSet) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].set.id && *rows_[i].set.id == parametersSet.id()) return i;
    return std::nullopt;
}

bool DspParametersCacheObserver::containsAllSampleProfiles() const {
    std::set<std::string> stableIds;
    for (const auto& row : rows_)
        if (row.set.stableId) stableIds.insert(*row.set.stableId);
    const auto samples = DspParametersSet::allSampleProfileStableIds();
    // Duplicate stable ids count once in the set, so fewer distinct ids than samples cannot cover
    // them all.
    if (stableIds.size() < samples.size()) return false;
    for (auto sample : samples)
        if (!stableIds.count(std::string(DspParametersSet::rawValue(sample)))) return false;
    return true;
}

bool DspParametersCacheObserver::hasNonFlatHearingProfile(std::string_view flatProfileId) const {
    for (const auto& row : rows_) {
        const auto& id = row.set.hearingProfileId;
        // A missing or empty id counts as having no hearing profile, just like the flat one.
        if (id && !id->empty() && *id != flatProfileId) return true;
    }
    return false;
}

}  // namespace app
