#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/profiles/dsp_parameters_cache_error.h"
#include "app/profiles/encrypted_database.h"
#include "foundation/dispatch.h"

namespace app {

class DspParametersSet;
struct StoredSetRow;
struct StoredKeys;
class CachedDspParametersSet;

// The signed-in user's hearing profiles in one encrypted database file. Writes run one at
// a time in the background on the cache's queue, each in one transaction, and report on
// the main queue; reads run at once on the calling thread.
//
// A file that turns out damaged while it is used (a read or write that finds garbage,
// or a failed integrity check) is moved aside as "<name>.corrupt-<UTC time>" and made
// anew, keeping the unanswered local edits that can still be read; then
// kDidRebuildNotification goes out so that the profiles are fetched again. That
// happens once per cache: damage found again leaves the cache off (no file) for the
// rest of the launch. The rebuild runs while the main thread and the cache's queue
// wait, so connections of other threads must not be in use then.
class DspParametersCache : public std::enable_shared_from_this<DspParametersCache> {
public:
    // Main thread, after the damaged file was replaced; the object is the cache.
    static constexpr const char* kDidRebuildNotification = "DspParametersCacheDidRebuildNotification";
    // Main thread, once a cache made without its key has it; the object is the cache.
    static constexpr const char* kDidOpenNotification = "DspParametersCacheDidOpenNotification";

    // A set written by a local edit that the backend has not answered yet.
    struct LocalEdit {
        std::shared_ptr<DspParametersSet> set;
        std::string token;
    };

    using Completion = std::function<void(const std::optional<DspParametersCacheError>&)>;
    // How a write closure ended: it did all its work, or it stopped early because its work
    // item was cancelled (what it wrote so far is still committed).
    enum class WriteResult { completed, cancelled };
    using WriteClosure = std::function<WriteResult(EncryptedDatabase&, const foundation::WorkItemRef&)>;

    static constexpr const char* kDatabaseBaseName = "StreamingParametersCache";
    static constexpr const char* kDatabaseFileExtension = ".sqlite";
    static constexpr const char* kQueueLabel = "com.aurvane.velliq.StreamingParametersCache";
    static constexpr std::size_t kKeyLength = 64;

    // "StreamingParametersCache.sqlite".
    static std::string defaultDatabaseName();
    // $XDG_DATA_HOME/aurvane-velliq (default ~/.local/share/aurvane-velliq).
    static std::filesystem::path defaultDirectory();

    // Nothing is opened yet. `directory` is where the file lives (tests pass a temp dir).
    static std::shared_ptr<DspParametersCache> create(std::vector<std::uint8_t> databaseKey, std::string databaseName,
                                                      std::optional<std::filesystem::path> seedFilePath = std::nullopt,
                                                      std::filesystem::path directory = defaultDirectory());
    // A cache whose key comes later (a locked keyring): until supplyKey() it has no
    // database, its writes fail and its lists are empty.
    static std::shared_ptr<DspParametersCache> createAwaitingKey(std::string databaseName,
                                                                 std::filesystem::path directory = defaultDirectory());
    // Main thread. Opens a cache made by createAwaitingKey() under `databaseKey`, in
    // `directory` when given, then posts kDidOpenNotification.
    void supplyKey(std::vector<std::uint8_t> databaseKey, std::optional<std::filesystem::path> directory = std::nullopt);
    bool awaitsKey() const { return awaitingKey_.load(); }
    ~DspParametersCache();
    DspParametersCache(const DspParametersCache&) = delete;
    DspParametersCache& operator=(const DspParametersCache&) = delete;

    const std::string& databaseName() const { return databaseName_; }
    const std::optional<std::filesystem::path>& seedFilePath() const { return seedFilePath_; }
    std::filesystem::path fileURL() const;
    DatabaseConfiguration configuration() const;
    // How many times the file key was derived from databaseKey (for tests).
    int keyDerivations() const { return derivedKeys_->derivations(); }

    // This thread's handle to the database, opened on first use; null when it cannot be
    // opened or the cache is off. A file that cannot be decrypted is replaced by an
    // empty one.
    std::shared_ptr<EncryptedDatabase> database();
    // Any thread: an error that reading or writing the file met. One that means damage
    // has the file rebuilt (see above); others change nothing.
    void noteDatabaseError(const DatabaseError& error);
    // Damage was found again after the file was rebuilt in this launch.
    bool isOff() const { return damage_.load() == Damage::off; }

    // Main thread. Replaces every cached set with `cachedSets` (merged by id).
    void setCachedSets(std::vector<std::shared_ptr<DspParametersSet>> cachedSets, Completion completion = nullptr);
    void cancelImport();

    // A replacement of every cached set, as setCachedSets() makes, whose sets are
    // written while they still arrive: one write (one transaction) that takes them in
    // list order and, at finish(), drops the sets it was not given. Until finish() or
    // abandon() the write holds the cache's later writes. Main thread.
    class SetsImport {
    public:
        // Sets that follow those added before.
        void add(std::vector<std::shared_ptr<DspParametersSet>> sets);
        // No more sets: the write ends as setCachedSets() would with all of them.
        void finish();
        // The write ends without keeping anything of it (its completion says so).
        void abandon();

    private:
        friend class DspParametersCache;
        std::mutex mutex_;
        std::condition_variable arrived_;
        std::deque<std::vector<std::shared_ptr<DspParametersSet>>> batches_;
        bool finished_ = false;
        bool abandoned_ = false;
        bool closed_ = false;  // the write has ended
    };
    // Main thread. The write is queued at once, as setCachedSets() would be. cancelImport()
    // stops it, keeping nothing of it (its completion reports the cancellation).
    std::shared_ptr<SetsImport> importSets(Completion completion = nullptr);
    void importSet(std::shared_ptr<DspParametersSet> parametersSet, Completion completion = nullptr);
    // Imports the set marked as a local edit with `token`, until finishLocalEdit with
    // the same token (a later edit's mark stays).
    void importLocalEdit(std::shared_ptr<DspParametersSet> parametersSet, std::string token, Completion completion = nullptr);
    void finishLocalEdit(std::string id, std::string token, Completion completion = nullptr);
    void deleteSet(std::shared_ptr<DspParametersSet> parametersSet, Completion completion = nullptr);
    void erase(Completion completion = nullptr);
    // Blocks until every write queued so far has finished. Called before the process
    // exits: the library cleanup that runs at exit must not pull the crypto state
    // from under a write still deriving its key.
    void waitForPendingWrites();

    // Main thread (or any thread, through its own handle).
    std::shared_ptr<DspParametersSet> parametersSet(const std::string& withId);
    std::vector<std::shared_ptr<DspParametersSet>> allParametersSets();
    // The sets marked as unanswered local edits, with their tokens.
    std::vector<LocalEdit> localEdits();

    foundation::WorkItemRef writeToDatabaseInBackground(WriteClosure writeClosure, Completion completion);
    // While `fault` answers an error, every write fails with it before it touches the
    // file, as on a full disk (tests). None lets writes through again. Any thread.
    void setWriteFault(std::function<std::optional<DatabaseError>()> fault);
    // Inside a write transaction: creates or updates the stored set of `from`, writing only
    // values that differ. Returns the stored set's object id.
    std::int64_t writeCachedSet(const DspParametersSet& from, EncryptedDatabase& in);
    // The same with the file's key strings as read in this transaction, for a write of
    // many profiles.
    std::int64_t writeCachedSet(const DspParametersSet& from, EncryptedDatabase& in, StoredKeys& keys);

    // The stored form of a set as the converter reads it.
    static std::shared_ptr<CachedDspParametersSet> cachedSet(const StoredSetRow& row);
    // The same, taking the row's strings over instead of copying them.
    static std::shared_ptr<CachedDspParametersSet> cachedSet(StoredSetRow&& row);
    static std::shared_ptr<DspParametersSet> convert(const StoredSetRow& row);
    static std::shared_ptr<DspParametersSet> convert(StoredSetRow&& row);

private:
    DspParametersCache(std::vector<std::uint8_t> databaseKey, std::string databaseName,
                       std::optional<std::filesystem::path> seedFilePath, std::filesystem::path directory);

    // The key and folder change once, in supplyKey(), while other threads may read them.
    mutable std::mutex configurationMutex_;
    std::atomic<bool> awaitingKey_{false};
    std::vector<std::uint8_t> databaseKey_;
    // The file key derived from databaseKey_, for every thread's connection.
    std::shared_ptr<DerivedKeyCache> derivedKeys_ = std::make_shared<DerivedKeyCache>();
    std::string databaseName_;
    std::optional<std::filesystem::path> seedFilePath_;
    std::filesystem::path directory_;
    std::unique_ptr<foundation::ConcurrentQueue> cacheQueue_;
    std::weak_ptr<foundation::WorkItem> importWorkItem_;  // main thread only
    // The import waiting for sets, if any (main thread only). Whatever waits for the
    // queue on the main thread abandons it first: its sets come from the main thread.
    std::weak_ptr<SetsImport> setsImport_;
    void abandonSetsImport();

    // One connection per thread; a replaced file bumps the generation so other threads
    // reopen instead of using a handle to the removed file.
    struct Handle {
        std::shared_ptr<EncryptedDatabase> database;
        std::uint64_t generation = 0;
    };
    std::mutex handlesMutex_;
    std::map<std::thread::id, Handle> handles_;
    std::uint64_t generation_ = 0;

    enum class Damage { none, rebuilding, rebuilt, off };
    std::atomic<Damage> damage_{Damage::none};
    std::atomic<bool> integrityChecked_{false};
    // A write failed: damage, or (once) an integrity check to tell.
    void noteWriteError(EncryptedDatabase& db, const DatabaseError& error);
    // On the cache's queue while the main thread waits: no connection is in use.
    void rebuildDamagedFile(const DatabaseError& cause);
    std::vector<LocalEdit> readLocalEditsOfDamagedFile();

    std::optional<DatabaseError> writeFault();
    std::mutex faultMutex_;
    std::function<std::optional<DatabaseError>()> writeFault_;
};

}  // namespace app
