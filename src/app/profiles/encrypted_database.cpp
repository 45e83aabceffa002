/*
 * Opens SQLCipher-encrypted SQLite files, runs cached statements and write transactions on them,
 * and tells observers about commits. Opening tries page sizes and key forms until a first read
 * succeeds, then compares the stored tables with the configured ones and may create, migrate or
 * delete the file. After that prepare() lends out statements, while write() wraps a body in a
 * transaction and reports its commit to a process-wide notifier that counts commits per file.
 * Handlers catch up on the main queue or through refresh(). A separate pure function turns two row
 * lists into deletions, insertions and modifications.
 */
#include "app/profiles/encrypted_database.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"

namespace app {

namespace {

constexpr std::size_t kKeyLength = 64;
// SQLCipher's passphrase key: PBKDF2-HMAC-SHA1, 64,000 rounds, 32 bytes (its default
// settings, which every file of the cache has).
constexpr int kKdfRounds = 64000;

// Extended SQLite codes keep the primary code in their low byte: SQLITE_CORRUPT_VTAB is 267, and
// 267 & 0xff is 11, SQLITE_CORRUPT. A wrong key shows up as SQLITE_NOTADB, because page 1 then
// decrypts to noise.
bool isFileAccessCode(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Must run before the handle is closed or used again, since sqlite3_errmsg() describes the latest
// call on it. Without a handle the generic text for rc is used. File access errors keep SQLite's
// bare message, without the step name in front.
DatabaseError errorFrom(sqlite3* db, int rc, std::string_view what) {
    DatabaseError error;
    error.sqliteCode = rc;
    error.code = isFileAccessCode(rc) ? DatabaseError::kFileAccess : DatabaseError::kFail;
    const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    error.message = text ? text : sqlite3_errstr(rc);
    if (!what.empty() && error.code != DatabaseError::kFileAccess) error.message = std::string(what) + ": " + error.message;
    return error;
}

// Observers and writers may spell one file differently, through a relative path or a symbolic
// link; resolving the path gives them one key. The weak form also accepts a file that does not
// exist yet.
std::string notifierKey(const std::filesystem::path& fileURL) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(fileURL, ec);
    return (ec ? fileURL.lexically_normal() : canonical).string();
}

}  // namespace

DerivedKeyCache::~DerivedKeyCache() {
    for (auto& entry : entries_) OPENSSL_cleanse(entry.key.data(), entry.key.size());
}

// Looks up by salt alone, so one cache object must serve a single passphrase. A salt seen before
// costs no derivation; a rejected one answers none, which makes the caller use the passphrase.
std::optional<DerivedKeyCache::Key> DerivedKeyCache::keyFor(const std::vector<std::uint8_t>& passphrase, const Salt& salt) {
    // Held while deriving: a second thread opening the same file waits for this key.
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        if (entry.salt == salt) return entry.usable ? std::optional<Key>(entry.key) : std::nullopt;
    }
    Entry entry;
    entry.salt = salt;
    // A failed derivation is not stored, so the next call with this salt tries again.
    if (PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(passphrase.data()), static_cast<int>(passphrase.size()),
                               salt.data(), static_cast<int>(salt.size()), kKdfRounds, static_cast<int>(entry.key.size()),
                               entry.key.data()) != 1)
        return std::nullopt;
    ++derivations_;
    entries_.push_back(entry);
    // The list now holds the key; this wipes the copy left on the stack.
    OPENSSL_cleanse(entry.key.data(), entry.key.size());
    return entries_.back().key;
}

// Used when a file refused the derived key but opened with the passphrase. The entry stays as a
// marker with its key wiped; erasing it would make keyFor() derive the same useless key at every
// open.
void DerivedKeyCache::reject(const Salt& salt) {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
        if (entry.salt != salt) continue;
        entry.usable = false;
        OPENSSL_cleanse(entry.key.data(), entry.key.size());
    }
}

int DerivedKeyCache::derivations() const {
    std::lock_guard lock(mutex_);
    return derivations_;
}

// Carries the same code that errorFrom() gives for SQLITE_CORRUPT, so a failed check and a failed
// read look alike to callers that test the code.
DatabaseError DatabaseError::damaged(std::string problem) {
    return {kFileAccess, "The database failed its integrity check: " + problem, SQLITE_CORRUPT};
}

std::string DatabaseError::description() const {
    std::string text = "Error Domain=" + std::string(kDomain) + " Code=" + std::to_string(code) + " \"" + message + "\"";
    if (sqliteCode != 0) text += " (SQLite code " + std::to_string(sqliteCode) + ")";
    return text;
}

// ---- statements ----

DatabaseStatement::~DatabaseStatement() {
    // No statement is held, so there is nothing to give back.
    if (!stmt_) return;
    // Reset ends a read that was not stepped to its end, which would otherwise keep its snapshot
    // open. It does not clear bound values, hence the second call: the next borrower must not
    // inherit them.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    // Marks the statement free for prepare(); it stays compiled until the connection finalizes it.
    // The connection must therefore outlive every DatabaseStatement.
    db_->inUse_.erase(stmt_);
}

DatabaseStatement& DatabaseStatement::bind(int index, const std::optional<std::string>& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text before returning, so the caller's string may go
    // away before step(). An absent value is stored as NULL, which differs from an empty string.
    const int rc = text ? sqlite3_bind_text(stmt_, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT)
                        : sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) db_->raise(rc, "bind");
    return *this;
}

DatabaseStatement& DatabaseStatement::bind(int index, std::string_view text) {
    // A view whose data pointer is null binds NULL rather than an empty string, because
    // sqlite3_bind_text() treats a null pointer that way.
    const int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) db_->raise(rc, "bind");
    return *this;
}

DatabaseStatement& DatabaseStatement::bind(int index, std::optional<double> number) {
    const int rc = number ? sqlite3_bind_double(stmt_, index, *number) : sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) db_->raise(rc, "bind");
    return *this;
}

DatabaseStatement& DatabaseStatement::bind(int index, std::int64_t integer) {
    const int rc = sqlite3_bind_int64(stmt_, index, integer);
    if (rc != SQLITE_OK) db_->raise(rc, "bind");
    return *this;
}

DatabaseStatement& DatabaseStatement::bindNull(int index) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) db_->raise(rc, "bind");
    return *this;
}

// True means a row is ready to read, false that the statement has finished. Anything else,
// including a lock still held after the busy timeout, leaves through raise(), which always throws.
bool DatabaseStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_->raise(rc, "step");
}

bool DatabaseStatement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::optional<std::string> DatabaseStatement::text(int column) const {
    if (isNull(column)) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The byte count is asked for after the text, since fetching the text may convert the value
    // and change its size. Using the count instead of a terminator keeps embedded zero bytes.
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// The view points into SQLite's own memory and is valid only until the next step(), the end of
// this statement or a conversion of the same column. Use text() for anything kept longer.
std::optional<std::string_view> DatabaseStatement::textView(int column) const {
    if (isNull(column)) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!bytes) return std::string_view();
    return std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// The NULL test comes first because SQLite itself reads a NULL column as 0, which callers could
// not tell from a stored zero.
std::optional<double> DatabaseStatement::real(int column) const {
    if (isNull(column)) return std::nullopt;
    return sqlite3_column_double(stmt_, column);
}

std::optional<std::int64_t> DatabaseStatement::integer(int column) const {
    if (isNull(column)) return std::nullopt;
    return sqlite3_column_int64(stmt_, column);
}

// ---- connection ----

EncryptedDatabase::EncryptedDatabase(sqlite3* db, std::filesystem::path fileURL) : db_(db), fileURL_(std::move(fileURL)) {}

EncryptedDatabase::~EncryptedDatabase() {
    // Statements go before the connection: sqlite3_close_v2() would otherwise leave it half alive
    // until the last of them is finalized.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

// The side files must go with the main one, or a new database could meet a journal that belongs to
// the old. A missing file is no error. After a failure the remaining files are still tried, and
// errorMessage holds the last failure.
bool EncryptedDatabase::removeFiles(const std::filesystem::path& fileURL, std::string& errorMessage) {
    bool ok = true;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ec;
        std::filesystem::path path = fileURL;
        path += suffix;
        std::filesystem::remove(path, ec);
        if (ec) {
            ok = false;
            errorMessage = ec.message();
        }
    }
    return ok;
}

namespace {

// The result of one successful openConnection(). The caller then owns db and must close it or hand
// it to an EncryptedDatabase; after a failure db stays null because the handle is already closed.
struct Opened {
    sqlite3* db = nullptr;
    bool needsMigration = false;
};

// Page sizes to try for the file, most likely first. New files get 4 KB pages: a
// thousand profiles are some 27 MB, and with SQLCipher's 1 KB default the commit of a
// full write alone is four times as many encrypted pages and system calls. Files
// made with 1 KB pages keep them; a size that 4 KB does not divide has 1 KB pages.
std::vector<int> pageSizesToTry(const std::filesystem::path& fileURL, int newFilePageSize) {
    constexpr int kLegacyPageSize = 1024;
    std::vector<int> sizes = {newFilePageSize};
    if (newFilePageSize != kLegacyPageSize) sizes.push_back(kLegacyPageSize);
    std::error_code ec;
    const auto size = std::filesystem::file_size(fileURL, ec);
    if (ec || size == 0) {
        // Missing or empty: new, unless a journal left by a crash holds pages.
        std::filesystem::path wal = fileURL;
        wal += "-wal";
        const auto walSize = std::filesystem::file_size(wal, ec);
        if (ec || walSize == 0) sizes.resize(1);
        return sizes;
    }
    // With 4096-byte pages, a file of 5120 bytes leaves a remainder of 1024 and can only have 1 KB
    // pages. One of 8192 bytes fits both sizes, so both are tried.
    if (size % std::uintmax_t(newFilePageSize) != 0) return {kLegacyPageSize};
    return sizes;
}

// Table names and their columns, in order.
using Layout = std::map<std::string, std::vector<std::string>>;

// Being a map, the layout ignores the order of tables but not that of columns. Column types,
// constraints and indexes are not part of it, so a change to those alone goes unnoticed when the
// file is opened.
Layout layoutOf(const std::vector<DatabaseTable>& tables) {
    Layout layout;
    for (const auto& table : tables) layout[table.name] = table.columns;
    return layout;
}

Layout storedLayout(sqlite3* db) {
    Layout layout;
    sqlite3_stmt* stmt = nullptr;
    // If this cannot be prepared, stmt stays null and the layout comes back empty, which callers
    // see as a mismatch. Each row adds a table with no columns yet; the second loop fills them in.
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", -1, &stmt,
                       nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) layout[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))];
    sqlite3_finalize(stmt);
    for (auto& [name, columns] : layout) {
        const std::string sql = "PRAGMA table_info(\"" + name + "\")";
        stmt = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        sqlite3_finalize(stmt);
    }
    return layout;
}

// Runs the migration's steps in one transaction. Another connection may have migrated
// the file meanwhile: the layout is looked at again once the file is locked.
int migrate(sqlite3* db, const DatabaseConfiguration& config, const DatabaseMigration& migration, const Layout& current,
            std::string& message) {
    // IMMEDIATE takes the write lock before the layout is read, so no other connection can change
    // the tables between the check and the steps.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    const Layout stored = storedLayout(db);
    // When another connection was faster, the layout no longer equals the starting one: no step
    // runs and an empty transaction is committed. The caller reads the layout again, so a layout
    // that fits neither is still caught there.
    if (stored == layoutOf(migration.from)) {
        for (const auto& step : migration.steps) {
            rc = sqlite3_exec(db, step.c_str(), nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) break;
        }
        // Checked before COMMIT, so that steps that ran without error but led to the wrong tables
        // are rolled back too.
        if (rc == SQLITE_OK && storedLayout(db) != current) {
            rc = SQLITE_SCHEMA;
            message = "the migrated tables are not the current ones";
        }
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const int primary = rc;
        // Fetched before ROLLBACK, which would replace the connection's error text with its own
        // result.
        if (message.empty()) message = sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return primary;
    }
    VLOG_INFO("Brought the stored layout of " + config.fileURL.filename().string() + " up to date");
    return SQLITE_OK;
}

// High four bits first: the byte 0xAF gives 10 and 15, so "AF" is appended.
void appendHex(std::string& text, const std::uint8_t* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
}

// SQLCipher keeps the salt unencrypted at the very start of the file, so it can be read without a
// key. A file too short to hold one gives none.
std::optional<DerivedKeyCache::Salt> saltOf(const std::filesystem::path& fileURL) {
    std::ifstream file(fileURL, std::ios::binary);
    DerivedKeyCache::Salt salt{};
    if (!file.read(reinterpret_cast<char*>(salt.data()), salt.size())) return std::nullopt;
    return salt;
}

// The raw key SQLCipher takes instead of the passphrase ("x'<key>'", or
// "x'<key><salt>'" for a new file); wiped when it goes.
struct RawKey {
    std::string text;
    std::optional<DerivedKeyCache::Salt> salt;  // of an existing file
    bool newFile = false;

    // Copying is ruled out so that the key text has one owner, whose destructor wipes it.
    RawKey() = default;
    RawKey(const RawKey&) = delete;
    RawKey& operator=(const RawKey&) = delete;
    RawKey(RawKey&&) = default;
    ~RawKey() { OPENSSL_cleanse(text.data(), text.size()); }
};

// An empty text tells open() to use the passphrase; that is the answer for every case in which no
// derived key can be had. An existing file supplies its own salt. A new one gets a random salt,
// which must then travel with the key so that SQLCipher writes it into the file.
RawKey rawKeyFor(const DatabaseConfiguration& config, bool mayBeNew) {
    RawKey raw;
    if (!config.derivedKeys) return raw;
    std::error_code ec;
    const auto size = std::filesystem::file_size(config.fileURL, ec);
    std::optional<DerivedKeyCache::Salt> salt;
    if (!ec && size >= DerivedKeyCache::kSaltLength) {
        salt = saltOf(config.fileURL);
        // Remembered even if no key follows; open() needs it to mark this salt as rejected.
        raw.salt = salt;
    } else if (mayBeNew && !config.readOnly) {
        DerivedKeyCache::Salt fresh{};
        if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return raw;
        salt = fresh;
        raw.newFile = true;
    }
    if (!salt) return raw;
    auto key = config.derivedKeys->keyFor(config.encryptionKey, *salt);
    if (!key) return raw;
    // Built in place, so that no copy of the key is left behind in freed memory.
    raw.text.reserve(3 + 2 * (key->size() + salt->size()));
    raw.text = "x'";
    appendHex(raw.text, key->data(), key->size());
    if (raw.newFile) appendHex(raw.text, salt->data(), salt->size());
    raw.text += '\'';
    OPENSSL_cleanse(key->data(), key->size());
    return raw;
}

// Opens and keys the connection and brings a new file to the current layout.
bool openConnection(const DatabaseConfiguration& config, int pageSize, std::string_view rawKey, Opened& out,
                    DatabaseError& error) {
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's locking around the connection, so it must never be used by two
    // threads at once.
    const int flags = (config.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(config.fileURL.c_str(), &db, flags, nullptr);
    // Builds the error first, since its text belongs to the handle closed on the next line. SQLite
    // can hand out a handle even when opening failed, so that case is closed here too.
    auto fail = [&](int code, std::string_view what) {
        error = errorFrom(db, code, what);
        sqlite3_close_v2(db);
        return false;
    };
    if (rc != SQLITE_OK) return fail(rc, "open");
    // All 64 key bytes go through SQLCipher's key derivation, salted per file, unless
    // the derived key itself is at hand.
    rc = rawKey.empty() ? sqlite3_key(db, config.encryptionKey.data(), static_cast<int>(config.encryptionKey.size()))
                        : sqlite3_key(db, rawKey.data(), static_cast<int>(rawKey.size()));
    if (rc != SQLITE_OK) return fail(rc, "key");
    // Has to come after the key and before the first read, because SQLCipher needs the page size
    // to decrypt page 1.
    rc = sqlite3_exec(db, ("PRAGMA cipher_page_size = " + std::to_string(pageSize)).c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(rc, "key");
    // Waits up to 10 seconds for another connection's lock before a call fails as busy.
    sqlite3_busy_timeout(db, 10000);

    auto exec = [&](const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); };
    // A query without rows counts as success and leaves value as it was, which is why callers set
    // it to 0 first. The statement is finalized on every path, and finalizing a null one does
    // nothing.
    auto queryInt = [&](const char* sql, std::int64_t& value) {
        sqlite3_stmt* stmt = nullptr;
        int r = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        if (r == SQLITE_OK) {
            r = sqlite3_step(stmt);
            if (r == SQLITE_ROW) {
                value = sqlite3_column_int64(stmt, 0);
                r = SQLITE_OK;
            } else if (r == SQLITE_DONE) {
                r = SQLITE_OK;
            }
        }
        sqlite3_finalize(stmt);
        return r;
    };

    // The first read decrypts page 1: a wrong key or a foreign file fails here.
    std::int64_t tableCount = 0;
    rc = queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", tableCount);
    if (rc != SQLITE_OK) return fail(rc, "read");
    std::int64_t version = 0;
    rc = queryInt("PRAGMA user_version", version);
    if (rc != SQLITE_OK) return fail(rc, "read");

    // No tables and version 0 is how SQLite shows a file nobody has set up, so it is filled here
    // rather than judged outdated.
    if (tableCount == 0 && version == 0) {
        if (config.readOnly) {
            error = {DatabaseError::kFail, "Read-only database file has no object types", 0};
            sqlite3_close_v2(db);
            return false;
        }
        // Tables, indexes and version number go into one transaction: after a crash the file is
        // either still empty, and is set up at the next open, or complete.
        std::string sql = "BEGIN IMMEDIATE;";
        for (const auto& table : config.objectTypes) sql += table.createSql + ";";
        for (const auto& index : config.indexSql) sql += index + ";";
        sql += "PRAGMA user_version = " + std::to_string(config.schemaVersion) + ";COMMIT;";
        rc = exec(sql);
        if (rc != SQLITE_OK) {
            exec("ROLLBACK");
            return fail(rc, "create");
        }
    } else if (version != static_cast<std::int64_t>(config.schemaVersion)) {
        // Migrations apply only within one schema version. A file with another version is merely
        // flagged, and open() decides whether it may be deleted.
        out.needsMigration = true;
    } else {
        // Same version: the tables and their columns must be exactly ours, or those of
        // an earlier layout that a migration brings up to date.
        const Layout current = layoutOf(config.objectTypes);
        Layout stored = storedLayout(db);
        if (stored != current && !config.readOnly) {
            for (const auto& migration : config.migrations) {
                if (stored != layoutOf(migration.from)) continue;
                std::string message;
                rc = migrate(db, config, migration, current, message);
                if (rc != SQLITE_OK) {
                    VLOG_ERROR("Bringing the stored layout of " + config.fileURL.filename().string() +
                               " up to date failed: " + message);
                    // Damage found on the way ends the open. After other failures the rollback has
                    // kept the old tables, so the layout read next still differs and the file is
                    // flagged instead.
                    if (isFileAccessCode(rc)) return fail(rc, "migrate");
                }
                stored = storedLayout(db);
                // One migration at most runs per open, so each must lead straight from its old
                // layout to the current one; steps are not chained across several.
                break;
            }
        }
        out.needsMigration = stored != current;
    }
    // Left out for a flagged file, which open() closes again. The result is not checked: if the
    // switch fails, the connection still works in its previous journal mode.
    if (!out.needsMigration && !config.readOnly) {
        // Readers on the main thread keep reading while a write runs.
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &stmt, nullptr) == SQLITE_OK) sqlite3_step(stmt);
        sqlite3_finalize(stmt);
    }
    out.db = db;
    return true;
}

}  // namespace

// Returns null with error set on failure. The first attempt may find an outdated layout and delete
// the file, and the second then creates it anew; a second mismatch is an error, so the file is
// deleted at most once.
std::shared_ptr<EncryptedDatabase> EncryptedDatabase::open(const DatabaseConfiguration& config, DatabaseError& error) {
    if (config.encryptionKey.size() != kKeyLength) {
        error = {DatabaseError::kFail,
                 "The encryption key must be " + std::to_string(kKeyLength) + " bytes, not " +
                     std::to_string(config.encryptionKey.size()),
                 0};
        return nullptr;
    }
    std::error_code ec;
    // A failure here is ignored because opening the file then fails and reports it.
    if (!config.readOnly && config.fileURL.has_parent_path())
        std::filesystem::create_directories(config.fileURL.parent_path(), ec);
    // The seed is used only while the file is missing, so existing data is never overwritten. It
    // is opened with the configured key like any other file and must be encrypted with it.
    if (config.seedFilePath && !std::filesystem::exists(config.fileURL, ec)) {
        std::filesystem::copy_file(*config.seedFilePath, config.fileURL, ec);
        if (ec) {
            error = {DatabaseError::kFail, "Cannot copy the seed file: " + ec.message(), 0};
            return nullptr;
        }
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        Opened opened;
        bool connected = false;
        const auto pageSizes = pageSizesToTry(config.fileURL, config.newFilePageSize);
        // A single candidate size covers the new file, for which a fresh salt may be drawn. With
        // two candidates the file or its journal already has content, and a made-up salt could not
        // match it.
        RawKey raw = rawKeyFor(config, pageSizes.size() == 1);
        // The derived key first, at every page size; then the passphrase, in case the
        // file was made with other cipher settings.
        for (const bool passphrase : {false, true}) {
            if (connected || (!passphrase && raw.text.empty())) continue;
            for (std::size_t i = 0; i < pageSizes.size() && !connected; ++i) {
                // An empty view makes openConnection() use the passphrase. On the first pass the
                // raw key goes through each page size before the slow derivation is paid for.
                connected = openConnection(config, pageSizes[i], passphrase ? std::string_view() : raw.text, opened, error);
                // Another page size reads as a wrong key; only the last failure counts.
                if (!connected && error.code != DatabaseError::kFileAccess) return nullptr;
            }
            // The passphrase worked where the derived key did not, so that key is useless for this
            // salt. raw.salt is set only when derivedKeys exists, which makes the dereference
            // valid.
            if (connected && passphrase && raw.salt) config.derivedKeys->reject(*raw.salt);
        }
        if (!connected) return nullptr;
        if (!opened.needsMigration) return std::shared_ptr<EncryptedDatabase>(new EncryptedDatabase(opened.db, config.fileURL));
        // Closed before removeFiles(), so that no open connection still uses the files being
        // deleted.
        sqlite3_close_v2(opened.db);
        if (!config.deleteDatabaseIfMigrationNeeded || config.readOnly || attempt > 0) {
            error = {DatabaseError::kFail, "The stored layout of the database needs a migration", 0};
            return nullptr;
        }
        VLOG_WARNING("Stored layout of " + config.fileURL.filename().string() +
                     " differs from the current one; deleting the file and starting empty");
        std::string message;
        if (!removeFiles(config.fileURL, message)) {
            error = {DatabaseError::kFail, "Cannot remove the outdated database: " + message, 0};
            return nullptr;
        }
    }
    return nullptr;
}

void EncryptedDatabase::raise(int rc, std::string_view what) const { throw DatabaseException(errorFrom(db_, rc, what)); }

// Statements are cached by their exact text until the connection closes, so values belong in
// bind(): text with values built in would add an entry for each value. If a loop over a query
// prepares the same query inside its body, the first statement is in use and a second is compiled;
// both are reused later.
DatabaseStatement EncryptedDatabase::prepare(std::string_view sql) {
    auto [first, last] = statements_.equal_range(sql);
    for (auto it = first; it != last; ++it) {
        if (!inUse_.count(it->second)) {
            inUse_.insert(it->second);
            return DatabaseStatement(*this, it->second);
        }
    }
    // None free (nested use of the same text): cache one more.
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) raise(rc, "prepare");
    statements_.emplace(std::string(sql), stmt);
    inUse_.insert(stmt);
    return DatabaseStatement(*this, stmt);
}

void EncryptedDatabase::execute(std::string_view sql) {
    // sqlite3_exec() needs a terminating zero, which a string_view does not promise.
    const std::string text(sql);
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) raise(rc, "execute");
}

// Runs body between BEGIN and COMMIT. An exception from body or from COMMIT rolls everything back
// and is passed on, and observers hear only of a successful commit. Calls do not nest: an inner
// write() throws, and unless body catches that, the outer one is undone as well.
void EncryptedDatabase::write(const std::function<void()>& body) {
    if (inWrite_) throw DatabaseException({DatabaseError::kFail, "A write transaction is already running", 0});
    // A write of every profile touches thousands of pages: with SQLite's small default
    // cache they would spill mid-write and be read back and decrypted again. The pages
    // go back once the write is over.
    execute("PRAGMA cache_size = -" + std::to_string(kWriteCacheKilobytes));
    // Calls SQLite directly and ignores the results, because it also runs while an exception is on
    // its way and must not replace it.
    auto endWrite = [this] {
        inWrite_ = false;
        sqlite3_exec(db_, "PRAGMA cache_size = -2000", nullptr, nullptr, nullptr);
        sqlite3_db_release_memory(db_);
    };
    try {
        // Takes the write lock at the start, so a busy database is reported before body has done
        // any work. If it fails there is no transaction to roll back.
        execute("BEGIN IMMEDIATE");
    } catch (...) {
        endWrite();
        throw;
    }
    inWrite_ = true;
    try {
        body();
        execute("COMMIT");
    } catch (...) {
        // Also needed when COMMIT itself failed, since a busy COMMIT leaves the transaction open
        // and the next BEGIN would be refused.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        endWrite();
        throw;
    }
    endWrite();
    // Comes after endWrite(), so the notifier hears of the commit once this connection can write
    // again.
    DatabaseChangeNotifier::shared().didCommit(fileURL_);
}

void EncryptedDatabase::refresh() {
    // Outside a transaction every read already sees the latest commit; what is left is
    // to let this thread's live results catch up.
    if (foundation::RunLoop::isMainThread()) DatabaseChangeNotifier::shared().deliverPending(fileURL_);
}

// None means the check passed. The argument 1 stops the check at the first problem, whose text is
// returned; an error while reading is thrown by step() instead.
std::optional<std::string> EncryptedDatabase::integrityProblem() {
    auto s = prepare("PRAGMA quick_check(1)");
    if (!s.step()) return "no verdict";
    auto verdict = s.text(0);
    if (verdict && *verdict == "ok") return std::nullopt;
    return verdict.value_or("no verdict");
}

void EncryptedDatabase::keepJournalFilesOnClose() {
    int keep = 1;
    // By default the last connection to close copies the journal into the database and deletes
    // -wal and -shm; this flag makes SQLite leave them in place.
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
}

std::int64_t EncryptedDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t EncryptedDatabase::changes() const { return sqlite3_changes(db_); }

// ---- change notifier ----

struct DatabaseChangeNotifier::Token::Entry {
    std::string key;
    std::function<void()> handler;
    // How many of the file's commits this handler has been called for; it lags behind
    // File::commits while calls are pending.
    std::uint64_t seen = 0;
    bool alive = true;
};

// The mutex guards the map, the commit counts and each entry's seen and alive. It is never held
// while a handler runs.
struct DatabaseChangeNotifier::State {
    struct File {
        std::uint64_t commits = 0;
        std::vector<std::shared_ptr<Token::Entry>> entries;
    };
    std::mutex mutex;
    std::map<std::string, File> files;
};

DatabaseChangeNotifier& DatabaseChangeNotifier::shared() {
    // Leaked on purpose: workers may commit while statics are destroyed at exit.
    static auto* notifier = new DatabaseChangeNotifier();
    return *notifier;
}

DatabaseChangeNotifier::State& DatabaseChangeNotifier::state() {
    static auto* s = new State();
    return *s;
}

DatabaseChangeNotifier::Token::~Token() { invalidate(); }

// Takes the entry off the list, so later deliveries skip it. A call already under way can finish,
// because deliverPending() holds its own reference. A second call finds entry_ empty and does
// nothing, so the destructor may follow an explicit call.
void DatabaseChangeNotifier::Token::invalidate() {
    if (!entry_) return;
    auto& s = DatabaseChangeNotifier::shared().state();
    std::lock_guard lock(s.mutex);
    entry_->alive = false;
    auto& entries = s.files[entry_->key].entries;
    entries.erase(std::remove(entries.begin(), entries.end(), entry_), entries.end());
    entry_.reset();
}

std::unique_ptr<DatabaseChangeNotifier::Token> DatabaseChangeNotifier::addObserver(const std::filesystem::path& fileURL,
                                                                                   std::function<void()> handler) {
    auto entry = std::make_shared<Token::Entry>();
    entry->key = notifierKey(fileURL);
    entry->handler = std::move(handler);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto& file = s.files[entry->key];
    entry->seen = file.commits;  // the state it starts from is not a change
    file.entries.push_back(entry);
    return std::unique_ptr<Token>(new Token(entry));
}

void DatabaseChangeNotifier::didCommit(const std::filesystem::path& fileURL) {
    std::string key = notifierKey(fileURL);
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Counted at once on the committing thread, while the handlers wait for the main queue. If
        // refresh() delivers in between, the queued call finds nothing left to do.
        ++s.files[key].commits;
    }
    foundation::mainQueue().async([key] { DatabaseChangeNotifier::shared().deliverPending(key); });
}

void DatabaseChangeNotifier::deliverPending(const std::filesystem::path& fileURL) {
    const std::string key = notifierKey(fileURL);
    auto& s = state();
    for (;;) {
        std::shared_ptr<Token::Entry> next;
        {
            std::lock_guard lock(s.mutex);
            auto& file = s.files[key];
            for (auto& entry : file.entries) {
                // Picks the live entry that is furthest behind; on a tie the earlier registered
                // one wins. With 5 commits and entries A at 3 and B at 4, A is called first, then
                // A and B once each, and all stand at 5.
                if (entry->alive && entry->seen < file.commits && (!next || entry->seen < next->seen)) next = entry;
            }
            if (!next) return;
            // Raised before the call, so a handler that itself calls refresh() is not given the
            // same commit again.
            ++next->seen;
        }
        // One call per commit; the handler reads the state as it is now.
        next->handler();
    }
}

// ---- collection changes ----

CollectionChange CollectionChange::between(const Rows& before, const Rows& after) {
    CollectionChange change;
    std::unordered_map<std::int64_t, std::size_t> oldIndex;
    for (std::size_t i = 0; i < before.size(); ++i) oldIndex.emplace(before[i].first, i);
    std::unordered_map<std::int64_t, std::size_t> newIndex;
    for (std::size_t i = 0; i < after.size(); ++i) newIndex.emplace(after[i].first, i);

    for (std::size_t i = 0; i < before.size(); ++i)
        if (!newIndex.count(before[i].first)) change.deletions.push_back(i);

    // Objects in both states, in new order; the longest run that kept its relative
    // order stays, the others moved.
    std::vector<std::pair<std::size_t, std::size_t>> common;  // (new, old)
    for (std::size_t i = 0; i < after.size(); ++i) {
        auto it = oldIndex.find(after[i].first);
        if (it == oldIndex.end()) change.insertions.push_back(i);
        else common.emplace_back(i, it->second);
    }
    // tails[k] ends the rising run of length k + 1 with the smallest old position found so far,
    // and previous links each item to the one before it. For old positions 2, 0, 1, the 0 replaces
    // the 2 and the 1 extends it, so the items at 0 and 1 stay and the one at 2 moved.
    std::vector<std::size_t> tails;  // indices into common
    std::vector<std::ptrdiff_t> previous(common.size(), -1);
    for (std::size_t i = 0; i < common.size(); ++i) {
        auto pos = std::lower_bound(tails.begin(), tails.end(), common[i].second,
                                    [&](std::size_t t, std::size_t value) { return common[t].second < value; });
        if (pos != tails.begin()) previous[i] = static_cast<std::ptrdiff_t>(*(pos - 1));
        if (pos == tails.end()) tails.push_back(i);
        else *pos = i;
    }
    std::vector<bool> stays(common.size(), false);
    // Walks the links back from the end of the longest run. With nothing in common it starts at -1
    // and marks nothing.
    for (std::ptrdiff_t i = tails.empty() ? -1 : static_cast<std::ptrdiff_t>(tails.back()); i >= 0; i = previous[i])
        stays[static_cast<std::size_t>(i)] = true;
    for (std::size_t i = 0; i < common.size(); ++i) {
        const auto [n, o] = common[i];
        if (!stays[i]) {
            // A move is reported as a deletion plus an insertion. A changed object that also moved
            // is therefore not listed as modified.
            change.deletions.push_back(o);
            change.insertions.push_back(n);
        } else if (before[o].second != after[n].second) {
            change.modifications.push_back(n);
        }
    }
    // Moves were appended after the plain deletions and insertions, so both lists need sorting.
    // Modifications were collected in new order and are sorted already.
    std::sort(change.deletions.begin(), change.deletions.end());
    std::sort(change.insertions.begin(), change.insertions.end());
    return change;
}

}  // namespace app
