#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace app {

// Why opening or using the database failed. Code 2 means the file itself cannot be
// opened (wrong key, not a database, damaged header): the caller may replace it.
struct DatabaseError {
    static constexpr int kFail = 1;
    static constexpr int kFileAccess = 2;
    static constexpr const char* kDomain = "app.EncryptedDatabase";

    int code = kFail;
    std::string message;  // the localized description
    int sqliteCode = 0;

    // Full form, with domain and code, for log lines.
    std::string description() const;
    // The file is damaged or is not a database: what a read or a write of a file that
    // opened fine reports when its pages are garbage.
    bool meansDamage() const { return code == kFileAccess; }
    // An integrity check found `problem`.
    static DatabaseError damaged(std::string problem);
};

class DatabaseException : public std::runtime_error {
public:
    explicit DatabaseException(DatabaseError error)
        : std::runtime_error(error.message), error_(std::move(error)) {}
    const DatabaseError& error() const { return error_; }

private:
    DatabaseError error_;
};

// One stored type: its table and the columns in declaration order. A file whose
// tables do not have exactly these columns needs a migration.
struct DatabaseTable {
    std::string name;
    std::vector<std::string> columns;  // names, in order
    std::string createSql;
};

// An earlier table layout of the same schema version and the statements that turn it
// into the current one; they run in one transaction when a file with exactly these
// tables and columns is opened.
struct DatabaseMigration {
    std::vector<DatabaseTable> from;
    std::vector<std::string> steps;
};

// The file keys derived from one passphrase, by the salt at the head of each file.
// Deriving takes SQLCipher's 64,000 PBKDF2 rounds (tens of milliseconds); with this,
// each file pays them once per process instead of once per connection, and every
// thread's connection is keyed with the derived key itself. Wiped when it goes.
class DerivedKeyCache {
public:
    static constexpr std::size_t kSaltLength = 16;
    static constexpr std::size_t kKeyLength = 32;
    using Salt = std::array<std::uint8_t, kSaltLength>;
    using Key = std::array<std::uint8_t, kKeyLength>;

    DerivedKeyCache() = default;
    ~DerivedKeyCache();
    DerivedKeyCache(const DerivedKeyCache&) = delete;
    DerivedKeyCache& operator=(const DerivedKeyCache&) = delete;

    // The key of `passphrase` for a file with `salt`, derived on first use. None when
    // the file did not take it before (see reject).
    std::optional<Key> keyFor(const std::vector<std::uint8_t>& passphrase, const Salt& salt);
    // The file with this salt did not open with its derived key: it gets the
    // passphrase from now on.
    void reject(const Salt& salt);
    // How many keys were derived (for tests).
    int derivations() const;

private:
    struct Entry {
        Salt salt{};
        Key key{};
        bool usable = true;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    int derivations_ = 0;
};

struct DatabaseConfiguration {
    std::filesystem::path fileURL;
    std::vector<std::uint8_t> encryptionKey;  // 64 bytes
    std::uint32_t schemaVersion = 1;
    bool deleteDatabaseIfMigrationNeeded = true;
    std::optional<std::filesystem::path> seedFilePath;  // copied in when the file is missing
    bool readOnly = false;
    std::vector<DatabaseTable> objectTypes;
    std::vector<std::string> indexSql;  // run after the tables of a new file
    std::vector<DatabaseMigration> migrations;
    // Keys derived from `encryptionKey`, shared by the connections of one owner; none
    // keys every connection with the passphrase.
    std::shared_ptr<DerivedKeyCache> derivedKeys;
    // Page size of a new file. An existing file keeps its own: 4 KB or SQLCipher's
    // 1 KB default, found by trying.
    int newFilePageSize = 4096;
};

class EncryptedDatabase;

// A prepared statement borrowed from its connection's cache; reset when it goes.
class DatabaseStatement {
public:
    DatabaseStatement(EncryptedDatabase& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
    DatabaseStatement(DatabaseStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
    DatabaseStatement(const DatabaseStatement&) = delete;
    DatabaseStatement& operator=(const DatabaseStatement&) = delete;
    DatabaseStatement& operator=(DatabaseStatement&&) = delete;
    ~DatabaseStatement();

    // Parameters count from 1, as in SQL.
    DatabaseStatement& bind(int index, const std::optional<std::string>& text);
    DatabaseStatement& bind(int index, std::string_view text);
    DatabaseStatement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    DatabaseStatement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    DatabaseStatement& bind(int index, std::optional<double> number);
    DatabaseStatement& bind(int index, double number) { return bind(index, std::optional<double>(number)); }
    DatabaseStatement& bind(int index, std::int64_t integer);
    DatabaseStatement& bindNull(int index);

    // True while a row is there; false when done. Throws on error.
    bool step();
    void run() { while (step()) {} }

    // Columns count from 0.
    bool isNull(int column) const;
    std::optional<std::string> text(int column) const;
    // The same text without a copy; valid until the next step or reset.
    std::optional<std::string_view> textView(int column) const;
    std::optional<double> real(int column) const;
    std::optional<std::int64_t> integer(int column) const;

private:
    EncryptedDatabase* db_;
    sqlite3_stmt* stmt_;
};

// One SQLCipher connection. Used by one thread at a time; each thread opens its own.
class EncryptedDatabase {
public:
    // Opens (creating when missing) the file of `configuration`. A file that needs a
    // migration is deleted and made anew when the configuration allows it. Returns null
    // and fills `error` on failure.
    static std::shared_ptr<EncryptedDatabase> open(const DatabaseConfiguration& configuration, DatabaseError& error);

    // Removes the file and its journal companions.
    static bool removeFiles(const std::filesystem::path& fileURL, std::string& errorMessage);

    ~EncryptedDatabase();
    EncryptedDatabase(const EncryptedDatabase&) = delete;
    EncryptedDatabase& operator=(const EncryptedDatabase&) = delete;

    const std::filesystem::path& fileURL() const { return fileURL_; }

    DatabaseStatement prepare(std::string_view sql);
    void execute(std::string_view sql);

    // Page cache of a connection while it writes (SQLite's default is 2 MB).
    static constexpr int kWriteCacheKilobytes = 64 * 1024;

    // Runs `body` in one write transaction: it commits when `body` returns and rolls back,
    // rethrowing, when it throws. Observers of the file hear of every commit.
    void write(const std::function<void()>& body);
    bool isInWriteTransaction() const { return inWrite_; }

    // Advances this thread's view to the latest commit and delivers the pending change
    // reports of the file at once (main thread).
    void refresh();

    std::int64_t lastInsertRowId() const;
    std::int64_t changes() const;

    // SQLite's quick integrity check: the first problem it finds, none when the file is
    // sound. Throws when the check itself cannot read the file.
    std::optional<std::string> integrityProblem();
    // Closing this connection leaves the journal files where they are: for a file that
    // is moved away while the connection is open, whose journal names then belong to
    // the file that takes its place. Not while another thread uses the connection.
    void keepJournalFilesOnClose();

    // Throws the connection's current error.
    [[noreturn]] void raise(int rc, std::string_view what) const;

private:
    EncryptedDatabase(sqlite3* db, std::filesystem::path fileURL);
    friend class DatabaseStatement;

    sqlite3* db_;
    std::filesystem::path fileURL_;
    // Looked up by the caller's text itself, without making a string of it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_multimap<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements_;
    std::unordered_set<sqlite3_stmt*> inUse_;
    bool inWrite_ = false;
};

// Tells main-thread observers of a database file about each committed write, once per
// commit, in commit order, on the main queue.
class DatabaseChangeNotifier {
public:
    static DatabaseChangeNotifier& shared();

    class Token {
    public:
        ~Token();
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        void invalidate();

    private:
        friend class DatabaseChangeNotifier;
        struct Entry;
        explicit Token(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        std::shared_ptr<Entry> entry_;
    };

    // Main thread. `handler` runs on the main thread once for every commit after this call.
    std::unique_ptr<Token> addObserver(const std::filesystem::path& fileURL, std::function<void()> handler);
    // Any thread, right after a commit.
    void didCommit(const std::filesystem::path& fileURL);
    // Main thread: runs the handlers that have commits they have not seen yet.
    void deliverPending(const std::filesystem::path& fileURL);

private:
    DatabaseChangeNotifier() = default;
    struct State;
    State& state();
};

// Changes between two states of a query result, by index: deletions in the old state,
// insertions and modifications in the new one. An object that moved is a deletion and
// an insertion.
struct CollectionChange {
    std::vector<std::size_t> deletions;
    std::vector<std::size_t> insertions;
    std::vector<std::size_t> modifications;

    // Each row is (object identity, content fingerprint).
    using Rows = std::vector<std::pair<std::int64_t, std::string>>;
    static CollectionChange between(const Rows& before, const Rows& after);
};

}  // namespace app
