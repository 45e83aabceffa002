/*
 * Keeps profile sets in an encrypted SQLCipher file. Imports, edits and deletions go through
 * writeToDatabaseInBackground(), which runs them one at a time on the cache queue, each in one
 * database write, and reports on the main queue; reads run on the calling thread. Both get their
 * connection from database(), which holds one per thread and returns null while the key is awaited
 * or the cache is off. Database errors feed noteDatabaseError(), whose state goes from none to
 * rebuilding, then to rebuilt or off. importWorkItem_ and setsImport_ have no lock, so the calls
 * that touch them belong on the main thread.
 */
#include "app/profiles/dsp_parameters_cache.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <unordered_set>

#include "app/profiles/cached_dsp_parameters_set.h"
#include "app/profiles/cached_object_store.h"
#include "app/profiles/dsp_parameters_converter.h"
#include "app/profiles/dsp_parameters_set.h"
#include "foundation/logging.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"

// Log lines of the cache name its own source file, whatever file the code sits in.
#define CACHE_LOG(level, msg) \
    ::foundation::Logger::shared().log((level), "DSPParametersCache", __func__, __LINE__, (msg))
#define CACHE_ERROR(msg) CACHE_LOG(::foundation::LogLevel::Error, msg)
#define CACHE_WARNING(msg) CACHE_LOG(::foundation::LogLevel::Warning, msg)
#define CACHE_INFO(msg) CACHE_LOG(::foundation::LogLevel::Info, msg)

namespace app {

namespace {

// The first prefix marks the path that deletes and recreates the file, the second an open failure
// that leaves the file as it is.
const std::string kOpeningFailurePrefix = "Cannot open the encrypted SQLCipher database...";
const std::string kOpeningErrorPrefix = "Opening the SQLCipher database failed: ";
const std::string kWritePhrase = "Writing to the SQLCipher database...";

// Ends an import's write without keeping any of it; carries the message its completion
// reports.
struct ImportEnded {
    // Not owned: the text must outlive the throw. The write's handler copies it into a
    // std::string.
    const char* message;
};

// Counts in double seconds, so fractions survive: 1500 ms after the epoch gives 1.5.
double secondsSinceEpoch(CachedDspParametersSet::Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

// With an integer tick, duration_cast cuts toward zero instead of rounding, so a date read back
// can differ from the written seconds by less than one tick.
CachedDspParametersSet::Date dateFromSeconds(double seconds) {
    return CachedDspParametersSet::Date(
        std::chrono::duration_cast<CachedDspParametersSet::Date::duration>(std::chrono::duration<double>(seconds)));
}

// A missing field and a value that is not a std::string both give an empty string; the pointer
// form of any_cast returns null where the other form would throw. The columns filled from here
// therefore hold "" and not null.
std::string metaString(const DspParametersSet& set, DspParametersSet::MetaFields field) {
    auto it = set.meta().find(std::string(DspParametersSet::key(field)));
    if (it == set.meta().end()) return {};
    if (const auto* text = std::any_cast<std::string>(&it->second)) return *text;
    return {};
}

// Moves the file and its journal companions to "<name>.corrupt-<UTC time>" beside it.
// Returns where it went; none when it could not be moved (it is left as it was).
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // Fills the caller's struct, unlike gmtime(), whose static result other threads could
    // overwrite.
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = file.string() + ".corrupt-" + stamp;
    std::filesystem::path aside = base;
    std::error_code ec;
    // A name already taken in the same second gets "-2", then "-3" and so on. When exists() fails
    // it returns false, which ends the loop.
    for (int n = 2; std::filesystem::exists(aside, ec); ++n) aside = base + "-" + std::to_string(n);
    // The database file goes first: if this rename fails, no companion has moved yet and the group
    // is still complete in its old place.
    std::filesystem::rename(file, aside, ec);
    if (ec) {
        CACHE_ERROR("Moving the damaged SQLCipher database aside failed: " + ec.message());
        return std::nullopt;
    }
    // SQLite finds a journal by the database's name plus a suffix, so each companion takes the new
    // base name with the same suffix and the moved file can still be opened with it.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::filesystem::path from = file;
        from += suffix;
        if (!std::filesystem::exists(from, ec)) continue;
        std::filesystem::path to = aside;
        to += suffix;
        std::filesystem::rename(from, to, ec);
        if (!ec) continue;
        // Left there it would be taken for the new file's journal.
        CACHE_WARNING("Moving " + from.filename().string() + " aside failed (" + ec.message() + "); removing it");
        std::filesystem::remove(from, ec);
    }
    return aside;
}

}  // namespace

std::string DspParametersCache::defaultDatabaseName() { return std::string(kDatabaseBaseName) + kDatabaseFileExtension; }

// Only computes the path and creates nothing. A relative XDG_DATA_HOME is ignored, as the XDG
// rules ask; without a usable HOME the path starts at /tmp.
std::filesystem::path DspParametersCache::defaultDirectory() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (dataHome && *dataHome && std::filesystem::path(dataHome).is_absolute()) {
        base = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share";
    }
    return base / "aurvane-velliq";
}

// Writes reach the cache through weak_from_this(), which is empty unless a shared_ptr owns the
// object. On an instance made any other way they would find no cache and report failure.
std::shared_ptr<DspParametersCache> DspParametersCache::create(std::vector<std::uint8_t> databaseKey, std::string databaseName,
                                                               std::optional<std::filesystem::path> seedFilePath,
                                                               std::filesystem::path directory) {
    return std::shared_ptr<DspParametersCache>(
        new DspParametersCache(std::move(databaseKey), std::move(databaseName), std::move(seedFilePath), std::move(directory)));
}

// Opens no file: the first database() call on each thread does that, so a wrong key or a bad path
// shows up only there.
DspParametersCache::DspParametersCache(std::vector<std::uint8_t> databaseKey, std::string databaseName,
                                       std::optional<std::filesystem::path> seedFilePath, std::filesystem::path directory)
    : databaseKey_(std::move(databaseKey)),
      databaseName_(std::move(databaseName)),
      seedFilePath_(std::move(seedFilePath)),
      directory_(std::move(directory)),
      // Every item is a barrier, so two threads are plenty.
      cacheQueue_(std::make_unique<foundation::ConcurrentQueue>(kQueueLabel, 2, foundation::QualityOfService::UserInitiated)) {}

// Until supplyKey() is called, database() returns null: reads come back empty and writes complete
// with the write-failed message. Such writes are not kept for later.
std::shared_ptr<DspParametersCache> DspParametersCache::createAwaitingKey(std::string databaseName,
                                                                          std::filesystem::path directory) {
    auto cache = create({}, std::move(databaseName), std::nullopt, std::move(directory));
    cache->awaitingKey_ = true;
    return cache;
}

// Takes effect only while the cache awaits its key. The order matters: key and directory first,
// then the old handles, then the flag, and the notification last, when a listener can already
// read.
void DspParametersCache::supplyKey(std::vector<std::uint8_t> databaseKey, std::optional<std::filesystem::path> directory) {
    if (!awaitingKey_.load()) {
        // The refused key is overwritten so that its bytes do not stay behind in freed memory.
        std::fill(databaseKey.begin(), databaseKey.end(), 0);
        return;
    }
    {
        std::lock_guard lock(configurationMutex_);
        // The assignment below may free the old buffer, so its bytes are zeroed first.
        std::fill(databaseKey_.begin(), databaseKey_.end(), 0);
        databaseKey_ = std::move(databaseKey);
        if (directory) directory_ = std::move(*directory);
    }
    {
        std::lock_guard lock(handlesMutex_);
        ++generation_;
        handles_.clear();
    }
    // Cleared only now because database() tests this flag before anything else: a thread that sees
    // it false also finds the new key and directory.
    awaitingKey_ = false;
    CACHE_INFO("The cache key arrived: opening the cache");
    foundation::NotificationCenter::defaultCenter().post(kDidOpenNotification, this);
}

std::filesystem::path DspParametersCache::fileURL() const {
    std::lock_guard lock(configurationMutex_);
    return directory_ / databaseName_;
}

// An open sets import is abandoned before the queue is joined. Its write loops until finish() or
// abandon() is called, so the join could otherwise wait for ever on a producer that has stopped.
DspParametersCache::~DspParametersCache() {
    // Queued writes hold the cache weakly; joining the queue here lets them finish
    // (they find the cache gone and report "Failed to write data to disk").
    if (auto import = setsImport_.lock()) import->abandon();
    // A thread cannot join itself, so in this case ownership is given up and the queue object is
    // never deleted.
    if (cacheQueue_->isCurrent()) {
        // Released by the queue's own last write: leave its threads to end by themselves.
        (void)cacheQueue_.release();
    }
    // Does nothing after the release above; otherwise this is where the join happens.
    cacheQueue_.reset();
    std::lock_guard lock(configurationMutex_);
    std::fill(databaseKey_.begin(), databaseKey_.end(), 0);
}

DatabaseConfiguration DspParametersCache::configuration() const {
    DatabaseConfiguration config;
    config.fileURL = fileURL();
    {
        // Taken only after fileURL() has returned, because that function locks the same mutex
        // itself.
        std::lock_guard lock(configurationMutex_);
        config.encryptionKey = databaseKey_;
    }
    config.schemaVersion = 1;
    config.deleteDatabaseIfMigrationNeeded = true;
    config.seedFilePath = seedFilePath_;
    config.readOnly = false;
    config.objectTypes = CachedObjectStore::objectTypes();
    config.indexSql = CachedObjectStore::indexSql();
    config.migrations = CachedObjectStore::migrations();
    config.derivedKeys = derivedKeys_;
    return config;
}

// Returns the calling thread's connection, opening it on first use. Null means that the cache is
// off, still awaits its key or cannot be opened, and every caller has to allow for that.
std::shared_ptr<EncryptedDatabase> DspParametersCache::database() {
    if (damage_.load() == Damage::off || awaitingKey_.load()) return nullptr;
    const auto thread = std::this_thread::get_id();
    {
        std::lock_guard lock(handlesMutex_);
        auto it = handles_.find(thread);
        // A handle counts only while its generation is the current one, so raising generation_
        // makes every thread open the file anew at its next call.
        if (it != handles_.end() && it->second.generation == generation_) return it->second.database;
    }
    // From here the file is opened with handlesMutex_ free: the recreate path below locks it
    // itself, and other threads can go on fetching their handles meanwhile.
    const DatabaseConfiguration config = configuration();
    DatabaseError error;
    auto db = EncryptedDatabase::open(config, error);
    // Only a file access error leads to deleting the file. Any other failure returns null with the
    // file untouched, and the next call tries to open it again.
    if (!db && error.code == DatabaseError::kFileAccess) {
        CACHE_ERROR(kOpeningFailurePrefix + " Recreating DB");
        CACHE_ERROR(kOpeningFailurePrefix + " Removing existing DB...");
        {
            // Other threads must not keep handles to the removed file.
            std::lock_guard lock(handlesMutex_);
            ++generation_;
            handles_.clear();
        }
        std::string removeError;
        if (EncryptedDatabase::removeFiles(config.fileURL, removeError)) {
            CACHE_ERROR(kOpeningFailurePrefix + " Removing existing DB... Done!");
            CACHE_ERROR(kOpeningFailurePrefix + " Recreating DB...");
            db = EncryptedDatabase::open(config, error);
            if (db) {
                CACHE_ERROR(kOpeningFailurePrefix + " Recreating DB... Done!");
            } else {
                // Reuses the variable so that the log line below reports whichever step failed,
                // the removal or the second open.
                removeError = error.message;
            }
        }
        if (!db) {
            CACHE_ERROR(kOpeningFailurePrefix + " Removing existing DB... Failed with error: " + removeError + "!");
            return nullptr;
        }
    } else if (!db) {
        CACHE_ERROR(kOpeningErrorPrefix + error.description());
        return nullptr;
    }
    std::lock_guard lock(handlesMutex_);
    handles_[thread] = {db, generation_};
    return db;
}

// Queues the closure and returns at once with its cancellation token. Being a barrier, the write
// runs after those queued earlier and before those queued later. The completion runs on the main
// queue in every outcome, with no error on success, and does so even when the cache has been
// destroyed meanwhile.
foundation::WorkItemRef DspParametersCache::writeToDatabaseInBackground(WriteClosure writeClosure, Completion completion) {
    CACHE_INFO(kWritePhrase);
    // The item is the write's cancellation token; the queue runs the body itself so that a
    // write cancelled before it starts still reports.
    auto item = std::make_shared<foundation::WorkItem>(nullptr);
    std::weak_ptr<DspParametersCache> weakSelf = weak_from_this();
    cacheQueue_->asyncBarrier([weakSelf, item, writeClosure = std::move(writeClosure), completion = std::move(completion)]() mutable {
        std::optional<std::string> message;
        // Kept apart from `message` because a write can have both: setCachedSets() cancelled after
        // two of five sets commits those two and still reports the cancellation. An exception
        // leaves this false.
        bool committed = false;
        if (item->isCancelled()) {
            message = DspParametersCacheError::kCancelledMessage;
        } else {
            auto self = weakSelf.lock();
            auto db = self ? self->database() : nullptr;
            if (!db) {
                message = DspParametersCacheError::kWriteFailedMessage;
            } else {
                try {
                    // Tested before the write begins, so an injected fault changes nothing in the
                    // file, yet it takes the same handler as a real database error, damage check
                    // included.
                    if (auto fault = self->writeFault()) throw DatabaseException(*fault);
                    WriteResult result = WriteResult::completed;
                    // An exception from the closure leaves through write() and skips the line
                    // below. An import that must keep nothing therefore throws ImportEnded and
                    // does not return `cancelled`, which would commit.
                    db->write([&] { result = writeClosure(*db, item); });
                    committed = true;
                    if (result == WriteResult::cancelled) message = DspParametersCacheError::kCancelledMessage;
                } catch (const ImportEnded& ended) {
                    message = ended.message;
                } catch (const DspParametersCacheError& error) {
                    message = error.localizedDescription();
                } catch (const DatabaseException& error) {
                    message = error.what();
                    // Only database errors can point to a damaged file; the other failures leave
                    // the damage state alone.
                    self->noteWriteError(*db, error.error());
                } catch (const std::exception& error) {
                    message = error.what();
                }
            }
            // The last reference must not go on this queue: its destructor joins the queue.
            if (self) foundation::mainQueue().async([self = std::move(self)] {});
        }
        foundation::mainQueue().async([weakSelf, item = std::move(item), message, committed, completion = std::move(completion)]() mutable {
            auto self = weakSelf.lock();
            // Forgets the import token only when it belongs to this write, so the end of an older
            // write does not make a newer import impossible to cancel.
            if (self && self->importWorkItem_.lock() == item) self->importWorkItem_.reset();
            item.reset();
            if (committed && self) {
                // Main-thread reads and live lists see the write before the completion runs.
                if (auto db = self->database()) db->refresh();
            }
            if (message) {
                CACHE_ERROR(kWritePhrase + " Failed with error: " + DspParametersCacheError::error(*message).description());
            } else {
                CACHE_INFO(kWritePhrase + " Done");
            }
            if (completion) {
                if (message) completion(DspParametersCacheError::error(*message));
                else completion(std::nullopt);
            }
        });
    });
    CACHE_INFO(kWritePhrase + " Exit");
    return item;
}

// Decides whether a failed write says anything about the file's health. It runs on the cache queue
// inside the failed write's handler, so the integrity check uses the same connection with no other
// queued write beside it.
void DspParametersCache::noteWriteError(EncryptedDatabase& db, const DatabaseError& error) {
    // Clear damage needs no check. Code 0 means the error did not come from SQLite, so checking
    // the file would tell nothing; noteDatabaseError() ignores such an error unless it means
    // damage.
    if (error.meansDamage() || error.sqliteCode == 0) {
        noteDatabaseError(error);
        return;
    }
    // Any other failure of SQLite may come from damage it did not name: the file is
    // checked once per launch.
    if (integrityChecked_.exchange(true)) return;
    try {
        if (auto problem = db.integrityProblem()) {
            CACHE_ERROR("The SQLCipher database failed its integrity check: " + *problem);
            noteDatabaseError(DatabaseError::damaged(*problem));
        }
    } catch (const DatabaseException& checkError) {
        // A check that cannot finish is judged by its own error, which may itself mean damage.
        noteDatabaseError(checkError.error());
    }
}

// Can be called from any thread. The first damage error starts a rebuild, errors that arrive
// during it are dropped, and one that arrives after it turns the cache off. The exchange lets a
// single thread start the rebuild when several meet the damage together.
void DspParametersCache::noteDatabaseError(const DatabaseError& error) {
    if (!error.meansDamage()) return;
    Damage state = Damage::none;
    // On failure the exchange puts the actual state into `state`, which the test after this block
    // relies on.
    if (damage_.compare_exchange_strong(state, Damage::rebuilding)) {
        std::weak_ptr<DspParametersCache> weakSelf = weak_from_this();
        foundation::mainQueue().async([weakSelf, error] {
            auto self = weakSelf.lock();
            if (!self) return;
            // A main-queue item: no read of this thread is running, and the barrier waits
            // for the queue's writes, so no connection to the file is in use meanwhile.
            // An import that waits for sets from this thread would wait for ever.
            self->abandonSetsImport();
            self->cacheQueue_->syncBarrier([&] { self->rebuildDamagedFile(error); });
            // A rebuild that failed has set the state to off, and then nothing is announced.
            if (self->damage_.load() == Damage::rebuilt)
                foundation::NotificationCenter::defaultCenter().post(kDidRebuildNotification, self.get());
        });
        return;
    }
    if (state == Damage::rebuilt && damage_.compare_exchange_strong(state, Damage::off)) {
        CACHE_ERROR("The SQLCipher database is damaged again (" + error.description() +
                    "); it was rebuilt once in this launch, so the profile cache stays off until the next one");
    }
}

// Replaces the damaged file with a new one and carries over only the local edits the backend has
// not answered, since the backend cannot supply those. Must run as a barrier on the cache queue
// while the main thread waits; noteDatabaseError() arranges both.
void DspParametersCache::rebuildDamagedFile(const DatabaseError& cause) {
    const std::filesystem::path path = fileURL();
    CACHE_WARNING("The SQLCipher database " + path.filename().string() + " is damaged (" + cause.description() +
                  "); moving it aside and rebuilding it from the backend");
    {
        // Every connection is idle. Once the file has moved, the names of its journal
        // files are the new file's: no connection to the old one may remove them.
        std::lock_guard lock(handlesMutex_);
        for (auto& [thread, handle] : handles_)
            if (handle.database) handle.database->keepJournalFilesOnClose();
        ++generation_;
        handles_.clear();
    }
    // Has to come before the move, because it opens the old file under this same path.
    std::vector<LocalEdit> kept = readLocalEditsOfDamagedFile();
    const auto aside = moveAside(path);
    if (!aside) {
        damage_ = Damage::off;
        CACHE_ERROR("The damaged SQLCipher database stays where it is; the profile cache stays off until the next launch");
        return;
    }
    CACHE_WARNING("Moved the damaged SQLCipher database aside as " + aside->filename().string());
    // The state is still rebuilding, which database() lets pass, and the path is now free, so this
    // makes a new file.
    auto db = database();
    if (!db) {
        damage_ = Damage::off;
        CACHE_ERROR("No new SQLCipher database could be made; the profile cache stays off until the next launch");
        return;
    }
    bool committed = false;
    if (!kept.empty()) {
        try {
            // One write for all edits, sharing one key table. Each set gets a new objectId in the
            // new file, so the mark goes on the id that writeCachedSet() returns and not on the
            // one read from the old file.
            db->write([&] {
                StoredKeys keys = CachedObjectStore::keys(*db);
                for (const auto& edit : kept)
                    CachedObjectStore::setLocalEdit(*db, writeCachedSet(*edit.set, *db, keys), edit.token);
            });
            committed = true;
            CACHE_WARNING("Kept " + std::to_string(kept.size()) + " unanswered local edit(s) of the damaged database");
        } catch (const DatabaseException& error) {
            // The rebuild still counts as done: the new file is usable, only without these edits.
            CACHE_ERROR("Keeping the unanswered local edits of the damaged database failed: " + error.error().description());
        }
    }
    // Live lists read the new file now, whether anything went into it or not.
    if (!committed) DatabaseChangeNotifier::shared().didCommit(path);
    // Set only at the end, because the caller announces the rebuild when it finds this state.
    damage_ = Damage::rebuilt;
}

std::vector<DspParametersCache::LocalEdit> DspParametersCache::readLocalEditsOfDamagedFile() {
    // As it is: nothing in it is migrated, replaced or deleted.
    DatabaseConfiguration config = configuration();
    config.deleteDatabaseIfMigrationNeeded = false;
    config.migrations.clear();
    config.seedFilePath.reset();
    DatabaseError error;
    // Opened directly and not through database(), so that no handle to the old file enters
    // handles_ and the recreate path cannot delete it.
    auto db = EncryptedDatabase::open(config, error);
    if (!db) {
        CACHE_ERROR("No local edit of the damaged database can be read: " + error.description());
        return {};
    }
    std::vector<std::pair<std::int64_t, std::string>> marked;
    try {
        marked = CachedObjectStore::localEdits(*db);
    } catch (const DatabaseException& readError) {
        CACHE_ERROR("The unanswered local edits of the damaged database cannot be read: " + readError.error().description());
        return {};
    }
    std::vector<LocalEdit> kept;
    for (auto& [objectId, token] : marked) {
        // Each set has its own try, so one unreadable set costs only itself: with three marked
        // sets and the second damaged, the first and third are kept.
        try {
            if (auto row = CachedObjectStore::loadSet(*db, objectId)) kept.push_back({convert(std::move(*row)), std::move(token)});
        } catch (const DatabaseException& readError) {
            CACHE_ERROR("An unanswered local edit of the damaged database cannot be read: " + readError.error().description());
        }
    }
    return kept;
}

void DspParametersCache::setWriteFault(std::function<std::optional<DatabaseError>()> fault) {
    std::lock_guard lock(faultMutex_);
    writeFault_ = std::move(fault);
}

// The fault function runs with faultMutex_ held, so it must not call setWriteFault(). With none
// set, the write goes ahead.
std::optional<DatabaseError> DspParametersCache::writeFault() {
    std::lock_guard lock(faultMutex_);
    return writeFault_ ? writeFault_() : std::nullopt;
}

// Reads the whole key table for a single set. Loops over many sets use the other overload with one
// shared table.
std::int64_t DspParametersCache::writeCachedSet(const DspParametersSet& from, EncryptedDatabase& in) {
    StoredKeys keys = CachedObjectStore::keys(in);
    return writeCachedSet(from, in, keys);
}

// Makes the stored set equal to `from` and returns its objectId, writing only what differs.
// Columns come first, because a new set needs its objectId before parameters can be added to it.
// Must run inside a write on `in`: a failure halfway would otherwise leave a partly updated set.
std::int64_t DspParametersCache::writeCachedSet(const DspParametersSet& from, EncryptedDatabase& in, StoredKeys& keys) {
    using Store = CachedObjectStore;
    auto& db = in;

    // The values the set's columns should hold.
    StoredSetRow wanted;
    // keep() further down dereferences these optionals without a test, so each compared column
    // must hold a value by then.
    wanted.id = from.id();
    wanted.stableId = from.stableId();
    wanted.name = metaString(from, DspParametersSet::MetaFields::name);
    wanted.type = metaString(from, DspParametersSet::MetaFields::type);
    wanted.timestamp = secondsSinceEpoch(from.timestamp());
    wanted.hearingProfileId = metaString(from, DspParametersSet::MetaFields::hearingProfileId);
    wanted.optimizationAlgorithmId = from.optimizationAlgorithmId();
    wanted.processingAlgorithmId = from.processingAlgorithmId();
    wanted.isDefault = from.isDefault();
    // One default set only: the one that had the flag loses it.
    auto takeDefaultFlag = [&] {
        // With A as the stored default and B arriving as default, A's flag is cleared here before
        // B's is written. A set that is not default leaves the others alone.
        if (*wanted.isDefault) {
            if (auto previous = Store::firstDefaultSet(db)) Store::updateSetFlag(db, *previous, false);
        }
    };

    std::int64_t objectId;
    if (auto found = Store::findSet(db, from.id())) {
        objectId = *found;
        // Dereferenced without a test because findSet() has just returned this id within the same
        // write. The parameters are left out; their list is read separately below.
        const StoredSetRow stored = *Store::loadSet(db, objectId, false);
        // A column keeps its stored value unless that is none or differs; when any
        // differs, all go in one statement (the others with the values they had).
        bool changed = false;
        auto keep = [&](auto& value, const auto& current) {
            if (current && *current == *value) value = current;
            else changed = true;
        };
        keep(wanted.stableId, stored.stableId);
        keep(wanted.name, stored.name);
        keep(wanted.type, stored.type);
        // For a profile without a date this compares the current time, so such a set's columns are
        // normally written again at each import.
        keep(wanted.timestamp, stored.timestamp);
        keep(wanted.hearingProfileId, stored.hearingProfileId);
        keep(wanted.optimizationAlgorithmId, stored.optimizationAlgorithmId);
        keep(wanted.processingAlgorithmId, stored.processingAlgorithmId);
        const bool flagChanged = !stored.isDefault || *stored.isDefault != *wanted.isDefault;
        // Done only when the flag changes: if this set were already the stored default,
        // firstDefaultSet() could return it and the set would lose its own flag.
        if (flagChanged) {
            changed = true;
            takeDefaultFlag();
        }
        if (changed) {
            // The current time, when the profile has no date, is taken again for the write.
            if (wanted.timestamp != stored.timestamp) wanted.timestamp = secondsSinceEpoch(from.timestamp());
            Store::updateSetColumns(db, objectId, wanted);
        }
    } else {
        // Before addSet(), so that the search for the previous default cannot find the new row.
        takeDefaultFlag();
        wanted.timestamp = secondsSinceEpoch(from.timestamp());
        objectId = Store::addSet(db, wanted);
    }

    // Every stored parameter whose id is this set's id, "_" and a key is in this set's
    // list (no key string has a "_"), so the list is all there is to look in.
    const StoredParameterList stored = Store::parameterList(db, objectId);
    // Marks the stored entries the profile still has. With A, B, C stored at positions 0, 1, 2 and
    // a profile of A, C, D, A and C are marked, D is added at 3 and B is deleted. The positions
    // are then 0, 2, 3: gaps stay, since a position is part of a parameter's identity.
    std::vector<bool> written(stored.entries.size(), false);
    std::vector<NewParameterRow> added;
    std::int64_t nextPosition = stored.nextPosition();
    std::size_t cursor = 0;
    for (const auto& parameter : from.parameters()) {
        // A key string not seen before is stored here and gets its number, so the comparisons
        // below deal in numbers and not in text.
        const std::int64_t key = Store::keyNumber(db, parameter->key().description(), keys);
        const double value = parameter->value();
        if (const auto* found = stored.find(key, cursor)) {
            // find() returns a pointer into stored.entries, which does not change during the loop,
            // so the difference is the entry's index.
            written[static_cast<std::size_t>(found - stored.entries.data())] = true;
            // An equal value is not written again, so importing an unchanged profile costs no
            // parameter writes. A stored null counts as different.
            if (!found->value || *found->value != value) Store::setParameterValue(db, objectId, found->position, value);
        } else {
            added.push_back({nextPosition++, key, value});
        }
    }
    // New positions start past the last stored one, so the added rows cannot collide with those
    // deleted afterwards.
    Store::addParameters(db, objectId, added);
    for (std::size_t i = 0; i < stored.entries.size(); ++i) {
        if (!written[i]) Store::deleteParameter(db, objectId, stored.entries[i].position);
    }
    return objectId;
}

// Replaces the cached list: writes each given set, then deletes the stored ones that were not
// given. A cancellation between two sets commits those already written and deletes none. Null
// entries are skipped.
void DspParametersCache::setCachedSets(std::vector<std::shared_ptr<DspParametersSet>> cachedSets, Completion completion) {
    CACHE_INFO("Setting cached sets");
    // Held weakly, because a strong reference in the queued closure would keep the cache alive
    // until the write ran and might drop the last one on the very queue that the destructor joins.
    std::weak_ptr<DspParametersCache> weakSelf = weak_from_this();
    auto item = writeToDatabaseInBackground(
        [weakSelf, sets = std::move(cachedSets)](EncryptedDatabase& db, const foundation::WorkItemRef& workItem) mutable {
            std::unordered_set<std::int64_t> kept;
            StoredKeys keys = CachedObjectStore::keys(db);
            for (auto& set : sets) {
                if (workItem->isCancelled()) return WriteResult::cancelled;
                auto self = weakSelf.lock();
                if (self && set) kept.insert(self->writeCachedSet(*set, db, keys));
                // Written: a large list's sets go one by one, before the live list reads
                // the new rows.
                set.reset();
            }
            sets = {};
            // Reached only once each given set is written. Two sets with one id share an objectId
            // and are kept as one; an empty list empties the cache.
            for (std::int64_t objectId : CachedObjectStore::allSetObjectIds(db)) {
                if (!kept.count(objectId)) CachedObjectStore::deleteSetAndParameters(db, objectId);
            }
            return WriteResult::completed;
        },
        std::move(completion));
    // A completion runs as a main-queue item, so on the main thread it cannot come before this
    // line and leave a finished token behind.
    importWorkItem_ = item;
}

// Takes sets for the waiting write. Once the import is finished, abandoned or its write is over,
// they are dropped silently.
void DspParametersCache::SetsImport::add(std::vector<std::shared_ptr<DspParametersSet>> sets) {
    std::lock_guard lock(mutex_);
    if (finished_ || abandoned_ || closed_) return;
    batches_.push_back(std::move(sets));
    arrived_.notify_all();
}

// No more sets will come. Batches added before this are still written, because the write looks at
// this flag only when none is left.
void DspParametersCache::SetsImport::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    arrived_.notify_all();
}

// Has no effect after finish(): the write then has all it needs and ends without waiting for
// anyone.
void DspParametersCache::SetsImport::abandon() {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    abandoned_ = true;
    batches_.clear();
    arrived_.notify_all();
}

void DspParametersCache::abandonSetsImport() {
    if (auto import = setsImport_.lock()) import->abandon();
    setsImport_.reset();
}

// Opens a write that takes sets as they arrive, and returns the object to feed it with. The write
// occupies the cache queue the whole time, so later writes wait behind it. The producer must end
// with finish() or abandon(); until then the write goes on waiting unless it is cancelled.
std::shared_ptr<DspParametersCache::SetsImport> DspParametersCache::importSets(Completion completion) {
    CACHE_INFO("Importing cached sets as they arrive");
    auto import = std::make_shared<SetsImport>();
    std::weak_ptr<DspParametersCache> weakSelf = weak_from_this();
    auto item = writeToDatabaseInBackground(
        [weakSelf, import](EncryptedDatabase& db, const foundation::WorkItemRef& workItem) {
            // Whatever ends the write, later sets are not kept waiting.
            struct Close {
                SetsImport& import;
                ~Close() {
                    std::lock_guard lock(import.mutex_);
                    import.closed_ = true;
                    import.batches_.clear();
                }
            } close{*import};
            // Unlike setCachedSets(), a cancelled import keeps nothing: the list it was
            // writing has not all arrived.
            const auto cancelled = [] { return ImportEnded{DspParametersCacheError::kCancelledMessage}; };
            std::unordered_set<std::int64_t> kept;
            StoredKeys keys = CachedObjectStore::keys(db);
            for (;;) {
                std::vector<std::shared_ptr<DspParametersSet>> batch;
                {
                    // Held for the checks and for taking one batch, but not while sets are
                    // written, so add() never waits for the database.
                    std::unique_lock lock(import->mutex_);
                    // A cancellation does not wake the wait: it is looked at now and then.
                    import->arrived_.wait_for(lock, std::chrono::milliseconds(50), [&] {
                        return !import->batches_.empty() || import->finished_ || import->abandoned_;
                    });
                    // Looked at before the batches, since abandon() has emptied them and the
                    // import would otherwise seem to be merely waiting.
                    if (import->abandoned_) throw ImportEnded{DspParametersCacheError::kImportAbandonedMessage};
                    if (workItem->isCancelled()) throw cancelled();
                    // Finishing counts only when no batch is left: with two batches and then
                    // finish(), two passes write them and the third leaves the loop. A wait that
                    // timed out with nothing new goes round again.
                    if (import->batches_.empty()) {
                        if (import->finished_) break;
                        continue;
                    }
                    batch = std::move(import->batches_.front());
                    import->batches_.pop_front();
                }
                for (auto& set : batch) {
                    if (workItem->isCancelled()) throw cancelled();
                    auto self = weakSelf.lock();
                    if (self && set) kept.insert(self->writeCachedSet(*set, db, keys));
                    set.reset();
                }
            }
            // Only the finished case gets here, so a set missing from `kept` is missing from the
            // whole list. Finishing without any set deletes all stored ones.
            for (std::int64_t objectId : CachedObjectStore::allSetObjectIds(db)) {
                if (!kept.count(objectId)) CachedObjectStore::deleteSetAndParameters(db, objectId);
            }
            return WriteResult::completed;
        },
        std::move(completion));
    importWorkItem_ = item;
    setsImport_ = import;
    return import;
}

// Only flags the import; the write notices between sets or at its next wake-up and reports through
// its completion. What stays stored differs: setCachedSets() keeps the sets already written,
// importSets() keeps none.
void DspParametersCache::cancelImport() {
    CACHE_INFO("Cancelling import...");
    if (auto item = importWorkItem_.lock()) {
        item->cancel();
        // A second call now finds no running import, even if the write has not stopped yet.
        importWorkItem_.reset();
        CACHE_INFO("Cancelling import... Done");
    } else {
        CACHE_WARNING("Cancelling import... Skipped: Import is not running");
    }
}

// Adds or updates one set and leaves the others alone. A null set completes successfully with
// nothing written. The token is not kept, so cancelImport() does not reach this write.
void DspParametersCache::importSet(std::shared_ptr<DspParametersSet> parametersSet, Completion completion) {
    CACHE_INFO("Importing parameters with id " + (parametersSet ? parametersSet->id() : std::string()));
    std::weak_ptr<DspParametersCache> weakSelf = weak_from_this();
    writeToDatabaseInBackground(
        [weakSelf, parametersSet](EncryptedDatabase& db, const foundation::WorkItemRef&) {
            auto self = weakSelf.lock();
            if (self && parametersSet) self->writeCachedSet(*parametersSet, db);
            return WriteResult::completed;
        },
        std::move(completion));
}

void DspParametersCache::importLocalEdit(std::shared_ptr<DspParametersSet> parametersSet, std::string token,
                                         Completion completion) {
    CACHE_INFO("Importing the local edit of parameters with id " + (parametersSet ? parametersSet->id() : std::string()));
    std::weak_ptr<DspParametersCache> weakSelf = weak_from_this();
    writeToDatabaseInBackground(
        [weakSelf, parametersSet, token = std::move(token)](EncryptedDatabase& db, const foundation::WorkItemRef&) {
            auto self = weakSelf.lock();
            // The set and its mark go into the same write, so an edit is never stored without the
            // mark that says it is unanswered.
            if (self && parametersSet) CachedObjectStore::setLocalEdit(db, self->writeCachedSet(*parametersSet, db), token);
            return WriteResult::completed;
        },
        std::move(completion));
}

// Queued behind the importLocalEdit() that set the mark, so even a very quick answer cannot be
// handled before the mark exists.
void DspParametersCache::finishLocalEdit(std::string id, std::string token, Completion completion) {
    writeToDatabaseInBackground(
        [id = std::move(id), token = std::move(token)](EncryptedDatabase& db, const foundation::WorkItemRef&) {
            CachedObjectStore::finishLocalEdit(db, id, token);
            return WriteResult::completed;
        },
        std::move(completion));
}

void DspParametersCache::deleteSet(std::shared_ptr<DspParametersSet> parametersSet, Completion completion) {
    const std::string id = parametersSet ? parametersSet->id() : std::string();
    CACHE_INFO("Deleting parameters with id " + id);
    writeToDatabaseInBackground(
        [id](EncryptedDatabase& db, const foundation::WorkItemRef&) {
            auto objectId = CachedObjectStore::findSet(db, id);
            // The throw ends the write uncommitted, and its message reaches the completion as the
            // error.
            if (!objectId) throw DspParametersCacheError::error(DspParametersCacheError::kObjectNotFoundMessage);
            CachedObjectStore::deleteSetAndParameters(db, *objectId);
            return WriteResult::completed;
        },
        std::move(completion));
}

// Blocks until the writes queued so far have run. An open import is abandoned first, because it
// may be waiting for sets from this very thread. The completions are main-queue items and may
// still be pending on return. Must not be called from the cache queue, which would wait for
// itself.
void DspParametersCache::waitForPendingWrites() {
    abandonSetsImport();
    if (cacheQueue_) cacheQueue_->syncBarrier([] {});
}

// Deletes the stored objects and keeps the file, so open connections stay valid.
void DspParametersCache::erase(Completion completion) {
    CACHE_INFO("Erasing cache");
    writeToDatabaseInBackground(
        [](EncryptedDatabase& db, const foundation::WorkItemRef&) {
            CachedObjectStore::deleteAll(db);
            return WriteResult::completed;
        },
        std::move(completion));
}

// For a caller that keeps its row: the copy is a temporary, which selects the moving overload
// below.
std::shared_ptr<CachedDspParametersSet> DspParametersCache::cachedSet(const StoredSetRow& row) {
    return cachedSet(StoredSetRow(row));
}

// Moves the strings out of `row`, which must not be read afterwards. Parameters keep their list
// order, and columns that are null stay unset.
std::shared_ptr<CachedDspParametersSet> DspParametersCache::cachedSet(StoredSetRow&& row) {
    auto cached = std::make_shared<CachedDspParametersSet>();
    cached->id = std::move(row.id);
    cached->stableId = std::move(row.stableId);
    cached->name = std::move(row.name);
    cached->type = std::move(row.type);
    if (row.timestamp) cached->timestamp = dateFromSeconds(*row.timestamp);
    cached->hearingProfileId = std::move(row.hearingProfileId);
    cached->optimizationAlgorithmId = std::move(row.optimizationAlgorithmId);
    cached->processingAlgorithmId = std::move(row.processingAlgorithmId);
    cached->isDefault = row.isDefault;
    cached->parameters.reserve(row.parameters.size());
    for (auto& p : row.parameters) {
        auto parameter = std::make_shared<CachedDspParameter>();
        parameter->id = std::move(p.id);
        parameter->key = std::move(p.key);
        parameter->value = p.value;
        cached->parameters.push_back(std::move(parameter));
    }
    return cached;
}

std::shared_ptr<DspParametersSet> DspParametersCache::convert(const StoredSetRow& row) {
    return DspParametersConverter::parametersSet(*cachedSet(row));
}

std::shared_ptr<DspParametersSet> DspParametersCache::convert(StoredSetRow&& row) {
    return DspParametersConverter::parametersSet(*cachedSet(std::move(row)));
}

// Null means either that no such set is stored or that the read failed; a failed read is also
// checked for damage.
std::shared_ptr<DspParametersSet> DspParametersCache::parametersSet(const std::string& withId) {
    auto db = database();
    if (!db) return nullptr;
    try {
        auto objectId = CachedObjectStore::findSet(*db, withId);
        if (!objectId) return nullptr;
        auto row = CachedObjectStore::loadSet(*db, *objectId);
        return row ? convert(std::move(*row)) : nullptr;
    } catch (const DatabaseException& error) {
        CACHE_ERROR("Reading parameters with id " + withId + " failed: " + error.error().description());
        noteDatabaseError(error.error());
        return nullptr;
    }
}

// Reads in three passes: the sets without parameters, the key strings, then all parameters in one
// go, sorted to their sets in memory. Sets come newest first.
std::vector<std::shared_ptr<DspParametersSet>> DspParametersCache::allParametersSets() {
    std::vector<std::shared_ptr<DspParametersSet>> sets;
    auto db = database();
    if (!db) return sets;
    try {
        auto rows = CachedObjectStore::loadSetsNewestFirst(*db, std::nullopt, false);
        // Each key string is parsed once, not once per profile, and the parameters go
        // straight from the rows into the profiles.
        const StoredKeys keys = CachedObjectStore::keys(*db);
        // The collected parameters point into this map and into `keys`, so both must outlive the
        // conversion at the end. An unordered_map does not move its elements when it grows, which
        // keeps those pointers valid.
        std::unordered_map<std::int64_t, std::pair<DspParametersSetKey, const std::string*>> parsed;
        for (const auto& [number, text] : keys.strings) parsed.emplace(number, std::pair(DspParametersSetKey(text), &text));
        using Parsed = std::vector<DspParametersConverter::ParsedCachedParameter>;
        // Runs parallel to `rows`: parameters[i] belongs to rows[i].
        std::vector<Parsed> parameters(rows.size());
        std::unordered_map<std::int64_t, std::size_t> byObject;
        // Parameters arrive grouped by set but not in the timestamp order of `rows`, so each group
        // finds its place through this map.
        for (std::size_t i = 0; i < rows.size(); ++i) byObject.emplace(rows[i].objectId, i);
        std::int64_t lastSet = 0;
        Parsed* target = nullptr;
        std::size_t previousCount = 0;
        CachedObjectStore::forEachParameter(
            *db, [&](std::int64_t set, std::int64_t, std::optional<std::int64_t> key, std::optional<double> value) {
                // Looks a set up only when the group changes: parameters of sets 7, 7, 7, 9 need
                // two lookups. The null test covers the first call, so the starting value of
                // lastSet cannot pass for a set.
                if (!target || set != lastSet) {
                    auto it = byObject.find(set);
                    target = it == byObject.end() ? nullptr : &parameters[it->second];
                    lastSet = set;
                    // Reserves for the largest list seen so far, a good guess when the sets have
                    // similar keys: after one with 200 parameters the next starts with room for
                    // 200.
                    if (target) target->reserve(previousCount);
                }
                // A parameter without a key or a value is left out, as is one whose key number has
                // no string.
                if (!target || !key || !value) return;
                auto found = parsed.find(*key);
                if (found == parsed.end()) return;
                target->push_back({&found->second.first, found->second.second, *value});
                previousCount = std::max(previousCount, target->size());
            });
        sets.reserve(rows.size());
        // The rows were loaded without parameters, so the converter takes them from its second
        // argument. Each row is moved from and used up here.
        for (std::size_t i = 0; i < rows.size(); ++i)
            sets.push_back(DspParametersConverter::parametersSet(*cachedSet(std::move(rows[i])), parameters[i]));
    } catch (const DatabaseException& error) {
        CACHE_ERROR("Reading all parameters failed: " + error.error().description());
        noteDatabaseError(error.error());
        // A failed read returns nothing at all, so that a partial list is not taken for the whole
        // cache.
        sets.clear();
    }
    return sets;
}

// Returns the sets still marked as unanswered, each with its edit's token. A mark whose set has no
// row is skipped.
std::vector<DspParametersCache::LocalEdit> DspParametersCache::localEdits() {
    std::vector<LocalEdit> edits;
    auto db = database();
    if (!db) return edits;
    try {
        for (auto& [objectId, token] : CachedObjectStore::localEdits(*db)) {
            if (auto row = CachedObjectStore::loadSet(*db, objectId)) edits.push_back({convert(std::move(*row)), std::move(token)});
        }
    } catch (const DatabaseException& error) {
        CACHE_ERROR("Reading the local edits failed: " + error.error().description());
        noteDatabaseError(error.error());
        // All or nothing here, unlike readLocalEditsOfDamagedFile(), which saves whatever it can.
        edits.clear();
    }
    return edits;
}

}  // namespace app
