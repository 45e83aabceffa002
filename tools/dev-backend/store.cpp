/*
 * Keeps accounts, tokens, DSP sets, hearing profiles and usage events in one SQLite database,
 * reached through a single connection. A typical call locks mutex_, prepares a Statement, binds
 * its parameters, steps it and turns each row into a record with a read_ helper. Writes that need
 * several statements run inside a Transaction. The lock is taken first, so on every way out the
 * statements are finalized and an open transaction is rolled back before another thread can use
 * the connection. Conflicts a caller is expected to handle come back as return values, while other
 * SQLite failures are thrown as StoreError.
 */
#include "store.h"

#include <sqlite3.h>

namespace dev_backend {
namespace {

// Owns one prepared statement for a single execution: it is bound, stepped and finalized, and
// there is no reset for running it again. Parameters count from 1, as in ?1, but result columns
// count from 0. The bind overloads return the object so that calls can be chained.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // When preparing fails SQLite leaves stmt_ null, so throwing here leaks nothing even though
    // the destructor will not run. Only the first statement in the text is compiled, which is why
    // the schema script goes through Store::exec instead.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw StoreError(std::string("prepare failed: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers rely on this when they
    // bind a temporary, as add_token does with the token kind, which is gone before run().
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  // An absent value is stored as SQL NULL, which keeps it distinct from an empty string when
  // text() reads it back.
  Statement& bind(int index, const std::optional<std::string>& value) {
    if (value) return bind(index, *value);
    check(sqlite3_bind_null(stmt_, index));
    return *this;
  }
  Statement& bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& bind(int index, const std::optional<std::int64_t>& value) {
    if (value) return bind(index, *value);
    check(sqlite3_bind_null(stmt_, index));
    return *this;
  }
  Statement& bind(int index, const std::vector<unsigned char>& blob) {
    check(sqlite3_bind_blob(stmt_, index, blob.data(), static_cast<int>(blob.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }

  // True while a row is available.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // A lock still held by another connection after the busy timeout also ends here, as does a
    // constraint violation. Callers that expect a conflict use run_allowing_conflict() instead.
    throw StoreError(std::string("step failed: ") + sqlite3_errmsg(db_));
  }
  // Runs a statement that returns no rows; reports a constraint violation as false.
  bool run_allowing_conflict() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) return true;
    // The low byte is the primary result code, so the test also holds for extended codes: a unique
    // violation may arrive as 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return false;
    throw StoreError(std::string("step failed: ") + sqlite3_errmsg(db_));
  }
  void run() {
    if (step()) throw StoreError("statement returned rows");
  }

  std::optional<std::string> text(int col) const {
    // The type has to be read before sqlite3_column_text, because a conversion made by that call
    // can leave the reported type undefined.
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // The length is asked for after the text call, so it describes the UTF-8 form just fetched.
    // Copying by length keeps embedded zero bytes, and the copy is needed because SQLite's pointer
    // dies with the next step or finalize.
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  }
  std::string text_or_empty(int col) const { return text(col).value_or(std::string()); }
  std::int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::optional<std::int64_t> optional_int64(int col) const {
    // sqlite3_column_int64 reads NULL as 0, so without this test a missing event id would look
    // like event id 0.
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return int64(col);
  }
  std::vector<unsigned char> blob(int col) const {
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, col));
    const int size = sqlite3_column_bytes(stmt_, col);
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both become an
    // empty vector.
    if (data == nullptr || size <= 0) return {};
    return {data, data + size};
  }
  // Rows touched by the latest INSERT, UPDATE or DELETE on the whole connection, not by this
  // statement in particular. Read it right after run(), still under the lock, before another write
  // replaces the number. Rows removed by a cascade are not counted.
  int changes() const { return sqlite3_changes(db_); }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw StoreError(std::string("bind failed: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Rolls back unless committed, so a throw mid-way leaves no half-written user.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at the start, so a check made inside the transaction still
  // holds when the write follows. If BEGIN throws, the destructor does not run and no ROLLBACK is
  // sent.
  explicit Transaction(sqlite3* db) : db_(db) { Statement(db, "BEGIN IMMEDIATE").run(); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    Statement(db_, "COMMIT").run();
    // Set only after COMMIT succeeded; if it throws, done_ stays false and the destructor rolls
    // back.
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// The order is a contract with read_user, which reads columns 0 to 9 by position. find_login
// appends three password columns after these, so a column added here also moves its indexes 10, 11
// and 12.
constexpr const char* kUserColumns =
    "id, email, first_name, last_name, phone, default_dsp_params_id, facebook_id, apple_id, "
    "hide_number, phone_verified";

// Needs a statement that stands on a row and whose SELECT starts with kUserColumns. Nullable
// columns stay optional, so NULL and empty text remain different.
UserRecord read_user(const Statement& s) {
  UserRecord u;
  u.id = s.text_or_empty(0);
  u.email = s.text_or_empty(1);
  u.first_name = s.text(2);
  u.last_name = s.text(3);
  u.phone = s.text(4);
  u.default_dsp_params_id = s.text(5);
  u.facebook_id = s.text(6);
  u.apple_id = s.text(7);
  u.hide_number = s.int64(8) != 0;
  u.phone_verified = s.int64(9) != 0;
  return u;
}

// read_set reads these by position, 0 to 9, so both must change together. insert_set_row and
// update_set carry their own column lists and need the same change.
constexpr const char* kSetColumns =
    "id, user_id, stable_id, hearing_profile_id, type, optimization_algorithm_id, "
    "processing_algorithm_id, name, timestamp_ms, parameters";

DspSetRecord read_set(const Statement& s) {
  DspSetRecord r;
  r.id = s.text_or_empty(0);
  r.user_id = s.text_or_empty(1);
  r.stable_id = s.text(2);
  r.hearing_profile_id = s.text(3);
  r.type = s.text(4);
  r.optimization_algorithm_id = s.text(5);
  r.processing_algorithm_id = s.text(6);
  r.name = s.text(7);
  r.timestamp_ms = s.int64(8);
  r.parameters_json = s.text(9);
  return r;
}

// Takes no lock, so that create_user and insert_sets can call it in a loop while they hold mutex_.
// A duplicate id or an unknown user_id throws, which makes an enclosing Transaction roll back.
void insert_set_row(sqlite3* db, const DspSetRecord& set) {
  Statement s(db,
              "INSERT INTO dsp_params (id, user_id, stable_id, hearing_profile_id, type, "
              "optimization_algorithm_id, processing_algorithm_id, name, timestamp_ms, parameters) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  s.bind(1, set.id).bind(2, set.user_id).bind(3, set.stable_id).bind(4, set.hearing_profile_id);
  s.bind(5, set.type).bind(6, set.optimization_algorithm_id).bind(7, set.processing_algorithm_id);
  s.bind(8, set.name).bind(9, set.timestamp_ms).bind(10, set.parameters_json);
  s.run();
}

// Positions 0 to 6 are what read_profile expects.
constexpr const char* kProfileColumns =
    "id, user_id, type, name, timestamp_ms, client_version, client_user_agent";

HearingProfileRecord read_profile(const Statement& s) {
  HearingProfileRecord p;
  p.id = s.text_or_empty(0);
  p.user_id = s.text_or_empty(1);
  p.type = s.text(2);
  p.name = s.text(3);
  p.timestamp_ms = s.int64(4);
  p.client_version = s.text(5);
  p.client_user_agent = s.text(6);
  return p;
}

}  // namespace

Store::Store(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must still be closed. The
    // message belongs to that handle, so it is copied before the close.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("cannot open " + path + ": " + message);
  }
  // Waits up to 5000 ms for a lock held by another connection before a call fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  // SQLite's usual default is off and the setting belongs to the connection, not the file. Without
  // it the ON DELETE CASCADE clauses below do nothing, and delete_user would leave tokens, sets
  // and profiles behind.
  exec("PRAGMA foreign_keys = ON");
  exec("PRAGMA journal_mode = WAL");
  // IF NOT EXISTS lets this run on every start, but it also leaves existing tables as they are: a
  // column added here does not reach a database made earlier. default_dsp_params_id has no foreign
  // key, so the methods below keep it in step with dsp_params. Events do not reference users and
  // therefore outlive a deleted account.
  exec(R"sql(
    CREATE TABLE IF NOT EXISTS users (
      id TEXT PRIMARY KEY,
      email TEXT NOT NULL UNIQUE COLLATE NOCASE,
      first_name TEXT, last_name TEXT, phone TEXT, default_dsp_params_id TEXT,
      facebook_id TEXT, apple_id TEXT,
      hide_number INTEGER NOT NULL DEFAULT 0,
      phone_verified INTEGER NOT NULL DEFAULT 0,
      password_salt BLOB NOT NULL, password_hash BLOB NOT NULL,
      password_iterations INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS tokens (
      token_hash TEXT PRIMARY KEY,
      user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      kind TEXT NOT NULL,
      expires_ms INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS dsp_params (
      id TEXT PRIMARY KEY,
      user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      stable_id TEXT, hearing_profile_id TEXT, type TEXT, optimization_algorithm_id TEXT,
      processing_algorithm_id TEXT, name TEXT,
      timestamp_ms INTEGER NOT NULL,
      parameters TEXT);
    CREATE INDEX IF NOT EXISTS dsp_params_user ON dsp_params(user_id);
    CREATE TABLE IF NOT EXISTS hearing_profiles (
      id TEXT PRIMARY KEY,
      user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      type TEXT, name TEXT, timestamp_ms INTEGER NOT NULL,
      client_version TEXT, client_user_agent TEXT);
    CREATE TABLE IF NOT EXISTS events (
      row INTEGER PRIMARY KEY,
      device_id TEXT, event_id INTEGER, event_type TEXT, user_id TEXT,
      received_ms INTEGER NOT NULL,
      body TEXT NOT NULL,
      UNIQUE (device_id, event_id));
    CREATE INDEX IF NOT EXISTS events_by_user ON events (user_id, device_id);
    CREATE TABLE IF NOT EXISTS password_resets (
      email TEXT NOT NULL, requested_ms INTEGER NOT NULL);
  )sql");
}

// sqlite3_close refuses while statements are open; each Statement is local to a method, so it is
// already finalized by now.
Store::~Store() { sqlite3_close(db_); }

void Store::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The error text is allocated by SQLite, so it is copied and then released with sqlite3_free
    // before the throw.
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw StoreError("schema setup failed: " + message);
  }
}

// Writes the user and the starting sets as one unit. Returns false, with nothing stored, when the
// e-mail or id is already present; a failure while inserting a set throws and takes the user row
// back as well.
bool Store::create_user(const UserRecord& user, const PasswordHash& password,
                        const std::vector<DspSetRecord>& initial_sets) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Statement s(db_,
              "INSERT INTO users (id, email, first_name, last_name, phone, default_dsp_params_id, "
              "facebook_id, apple_id, hide_number, phone_verified, password_salt, password_hash, "
              "password_iterations) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  std::optional<std::string> default_id = user.default_dsp_params_id;
  // The first starting set becomes the default and overrides the one in the record, which is used
  // only when the list is empty.
  if (!initial_sets.empty()) default_id = initial_sets.front().id;
  s.bind(1, user.id).bind(2, user.email).bind(3, user.first_name).bind(4, user.last_name);
  s.bind(5, user.phone).bind(6, default_id).bind(7, user.facebook_id).bind(8, user.apple_id);
  s.bind(9, std::int64_t{user.hide_number}).bind(10, std::int64_t{user.phone_verified});
  s.bind(11, password.salt).bind(12, password.hash).bind(13, std::int64_t{password.iterations});
  if (!s.run_allowing_conflict()) return false;
  // The user row has to exist first, since dsp_params.user_id references it and the key is checked
  // as each row is inserted.
  for (const auto& set : initial_sets) insert_set_row(db_, set);
  tx.commit();
  return true;
}

bool Store::email_exists(const std::string& email) {
  std::lock_guard lock(mutex_);
  // The column's NOCASE collation applies to this comparison and to the UNIQUE rule alike, so
  // addresses that differ only in ASCII letter case count as the same one.
  Statement s(db_, "SELECT 1 FROM users WHERE email = ?1");
  s.bind(1, email);
  return s.step();
}

std::optional<std::pair<UserRecord, PasswordHash>> Store::find_login(const std::string& email) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kUserColumns +
                    ", password_salt, password_hash, password_iterations FROM users WHERE email = ?1")
                       .c_str());
  s.bind(1, email);
  if (!s.step()) return std::nullopt;
  // Indexes 10 to 12 are the three columns appended after the ten of kUserColumns.
  PasswordHash hash{s.blob(10), s.blob(11), static_cast<int>(s.int64(12))};
  return std::make_pair(read_user(s), std::move(hash));
}

std::optional<UserRecord> Store::find_user(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?1").c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return read_user(s);
}

std::optional<UserRecord> Store::find_linked_user(Link link, const std::string& provider_id) {
  std::lock_guard lock(mutex_);
  // A column name cannot be a bound parameter, so it is chosen from two fixed literals; the
  // provider id itself is bound.
  const char* column = link == Link::facebook ? "facebook_id" : "apple_id";
  Statement s(db_, (std::string("SELECT ") + kUserColumns + " FROM users WHERE " + column + " = ?1").c_str());
  s.bind(1, provider_id);
  if (!s.step()) return std::nullopt;
  return read_user(s);
}

// Replaces all the profile columns, so the caller passes a complete record: an absent optional is
// written as NULL. The password columns are left alone.
Store::UserUpdate Store::update_user(const UserRecord& user, const std::string& set_free_default) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  // A default equal to set_free_default is accepted without a lookup. With "a" as the default and
  // "a" as the exception the check is skipped; with "b" as the exception, "a" must be a set this
  // user owns.
  if (user.default_dsp_params_id && *user.default_dsp_params_id != set_free_default) {
    Statement owned(db_, "SELECT 1 FROM dsp_params WHERE id = ?1 AND user_id = ?2");
    owned.bind(1, *user.default_dsp_params_id).bind(2, user.id);
    if (!owned.step()) return UserUpdate::no_such_set;
  }
  Statement s(db_,
              "UPDATE users SET email = ?2, first_name = ?3, last_name = ?4, phone = ?5, "
              "default_dsp_params_id = ?6, facebook_id = ?7, apple_id = ?8, hide_number = ?9, "
              "phone_verified = ?10 WHERE id = ?1");
  s.bind(1, user.id).bind(2, user.email).bind(3, user.first_name).bind(4, user.last_name);
  s.bind(5, user.phone).bind(6, user.default_dsp_params_id).bind(7, user.facebook_id);
  s.bind(8, user.apple_id).bind(9, std::int64_t{user.hide_number});
  s.bind(10, std::int64_t{user.phone_verified});
  // The e-mail's UNIQUE rule is the one constraint this UPDATE can break, because it leaves id
  // alone and binds real values to the NOT NULL columns. That is why a conflict can be reported as
  // email_taken.
  if (!s.run_allowing_conflict()) return UserUpdate::email_taken;
  tx.commit();
  return UserUpdate::done;
}

// Checks ownership and writes in one statement, so no Transaction is needed. Returns false if the
// user or the set is missing or the set belongs to someone else. Choosing the current default
// again returns true, since SQLite counts matched rows even when the value stays the same.
bool Store::make_default_set(const std::string& user_id, const std::string& set_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "UPDATE users SET default_dsp_params_id = ?2 WHERE id = ?1 AND EXISTS "
              "(SELECT 1 FROM dsp_params WHERE id = ?2 AND user_id = ?1)");
  s.bind(1, user_id).bind(2, set_id).run();
  return s.changes() > 0;
}

// Clears the default only while it is still set_id, so a different default chosen in the meantime
// survives.
void Store::clear_default_set(const std::string& user_id, const std::string& set_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "UPDATE users SET default_dsp_params_id = NULL "
              "WHERE id = ?1 AND default_dsp_params_id = ?2");
  s.bind(1, user_id).bind(2, set_id).run();
}

// Tokens, sets and hearing profiles go with the user through the cascades; events and password
// reset records stay.
void Store::delete_user(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "DELETE FROM users WHERE id = ?1");
  s.bind(1, id).run();
}

void Store::add_token(const std::string& token_hash, const std::string& user_id, TokenKind kind,
                      std::int64_t expires_ms) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "INSERT INTO tokens (token_hash, user_id, kind, expires_ms) VALUES (?1, ?2, ?3, ?4)");
  s.bind(1, token_hash).bind(2, user_id);
  // The std::string wrapper is needed: a plain const char* would fit the string and the optional
  // string overloads equally well. The two spellings must match those in user_for_token and
  // expire_tokens.
  s.bind(3, std::string(kind == TokenKind::access ? "access" : "refresh")).bind(4, expires_ms);
  s.run();
}

std::optional<std::string> Store::user_for_token(const std::string& token_hash, TokenKind kind,
                                                 std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT user_id FROM tokens WHERE token_hash = ?1 AND kind = ?2 AND expires_ms > ?3");
  s.bind(1, token_hash).bind(2, std::string(kind == TokenKind::access ? "access" : "refresh"));
  s.bind(3, now_ms);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

void Store::expire_tokens(std::int64_t now_ms, bool include_refresh) {
  std::lock_guard lock(mutex_);
  // Moving the expiry to now_ms is enough, because user_for_token demands a strictly later time.
  // Tokens that had already expired keep their earlier time.
  Statement s(db_, include_refresh
                       ? "UPDATE tokens SET expires_ms = ?1 WHERE expires_ms > ?1"
                       : "UPDATE tokens SET expires_ms = ?1 WHERE expires_ms > ?1 AND kind = 'access'");
  s.bind(1, now_ms).run();
}

std::vector<DspSetRecord> Store::list_sets(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  // Newest first; for equal timestamps rowid puts the later insert first, so sets saved with one
  // shared time still have a fixed order.
  Statement s(db_, (std::string("SELECT ") + kSetColumns +
                    " FROM dsp_params WHERE user_id = ?1 ORDER BY timestamp_ms DESC, rowid DESC")
                       .c_str());
  s.bind(1, user_id);
  std::vector<DspSetRecord> out;
  while (s.step()) out.push_back(read_set(s));
  return out;
}

// The owner is part of the condition, so another user's set gives the same empty result as one
// that does not exist.
std::optional<DspSetRecord> Store::find_set(const std::string& id, const std::string& user_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kSetColumns +
                    " FROM dsp_params WHERE id = ?1 AND user_id = ?2")
                       .c_str());
  s.bind(1, id).bind(2, user_id);
  if (!s.step()) return std::nullopt;
  return read_set(s);
}

// Looks only among this user's sets; the same stable_id under another user does not count.
bool Store::stable_id_in_use(const std::string& user_id, const std::string& stable_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT 1 FROM dsp_params WHERE user_id = ?1 AND stable_id = ?2");
  s.bind(1, user_id).bind(2, stable_id);
  return s.step();
}

void Store::insert_set(const DspSetRecord& set) {
  std::lock_guard lock(mutex_);
  insert_set_row(db_, set);
}

// All or nothing: if one row fails, the rows before it are rolled back too.
void Store::insert_sets(const std::vector<DspSetRecord>& sets) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  for (const auto& set : sets) insert_set_row(db_, set);
  tx.commit();
}

// Overwrites every column but the two keys, so absent optionals become NULL. An id that belongs to
// another user matches no row and changes nothing.
void Store::update_set(const DspSetRecord& set) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "UPDATE dsp_params SET stable_id = ?3, hearing_profile_id = ?4, type = ?5, "
              "optimization_algorithm_id = ?6, processing_algorithm_id = ?7, name = ?8, "
              "timestamp_ms = ?9, parameters = ?10 WHERE id = ?1 AND user_id = ?2");
  s.bind(1, set.id).bind(2, set.user_id).bind(3, set.stable_id).bind(4, set.hearing_profile_id);
  s.bind(5, set.type).bind(6, set.optimization_algorithm_id).bind(7, set.processing_algorithm_id);
  s.bind(8, set.name).bind(9, set.timestamp_ms).bind(10, set.parameters_json);
  s.run();
}

bool Store::delete_set(const std::string& id, const std::string& user_id) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Statement s(db_, "DELETE FROM dsp_params WHERE id = ?1 AND user_id = ?2");
  s.bind(1, id).bind(2, user_id).run();
  // Read before the UPDATE below, which would replace the count with its own. For a deleted set
  // that was not the default, that count would be 0 and the result wrongly false.
  const bool deleted = s.changes() > 0;
  // A deleted default leaves the user without one rather than pointing nowhere.
  Statement clear(db_,
                  "UPDATE users SET default_dsp_params_id = NULL "
                  "WHERE id = ?2 AND default_dsp_params_id = ?1");
  clear.bind(1, id).bind(2, user_id).run();
  tx.commit();
  return deleted;
}

void Store::insert_hearing_profile(const HearingProfileRecord& p) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "INSERT INTO hearing_profiles (id, user_id, type, name, timestamp_ms, client_version, "
              "client_user_agent) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  s.bind(1, p.id).bind(2, p.user_id).bind(3, p.type).bind(4, p.name).bind(5, p.timestamp_ms);
  s.bind(6, p.client_version).bind(7, p.client_user_agent).run();
}

std::optional<HearingProfileRecord> Store::find_hearing_profile(const std::string& id,
                                                                const std::string& user_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kProfileColumns +
                    " FROM hearing_profiles WHERE id = ?1 AND user_id = ?2")
                       .c_str());
  s.bind(1, id).bind(2, user_id);
  if (!s.step()) return std::nullopt;
  return read_profile(s);
}

std::vector<HearingProfileRecord> Store::list_hearing_profiles(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kProfileColumns +
                    " FROM hearing_profiles WHERE user_id = ?1 ORDER BY timestamp_ms DESC")
                       .c_str());
  s.bind(1, user_id);
  std::vector<HearingProfileRecord> out;
  while (s.step()) out.push_back(read_profile(s));
  return out;
}

// Returns false for a repeat of a stored device and event id pair, so a batch can be sent again
// without double entries. SQLite treats NULLs in a UNIQUE rule as distinct: device "d" with event
// 7 is stored once, but events lacking either id are stored each time.
bool Store::insert_event(const EventRecord& e) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "INSERT OR IGNORE INTO events (device_id, event_id, event_type, user_id, received_ms, "
              "body) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  s.bind(1, e.device_id).bind(2, e.event_id).bind(3, e.event_type).bind(4, e.user_id);
  s.bind(5, e.received_ms).bind(6, e.body_json).run();
  return s.changes() > 0;
}

std::int64_t Store::count_events(const std::optional<std::string>& user_id,
                                 const std::optional<std::string>& device_id) {
  std::lock_guard lock(mutex_);
  // A given user decides alone and device_id is ignored; the device matters only for events stored
  // without a user.
  if (user_id) {
    Statement s(db_, "SELECT COUNT(*) FROM events WHERE user_id = ?1");
    s.bind(1, user_id);
    return s.step() ? s.int64(0) : 0;
  }
  // IS, unlike =, matches NULL with NULL, so an absent device_id counts the events that have
  // neither user nor device.
  Statement s(db_, "SELECT COUNT(*) FROM events WHERE user_id IS NULL AND device_id IS ?1");
  s.bind(1, device_id);
  return s.step() ? s.int64(0) : 0;
}

std::vector<EventRecord> Store::list_events() {
  std::lock_guard lock(mutex_);
  // row is an INTEGER PRIMARY KEY that insert_event leaves to SQLite, so this order follows
  // insertion and not received_ms.
  Statement s(db_,
              "SELECT device_id, event_id, event_type, user_id, received_ms, body FROM events "
              "ORDER BY row");
  std::vector<EventRecord> out;
  while (s.step()) {
    // The record is filled by position, so the SELECT's column order and these indexes must change
    // together.
    out.push_back({s.text(0), s.optional_int64(1), s.text(2), s.text(3), s.int64(4),
                   s.text_or_empty(5)});
  }
  return out;
}

// Adds a row for each request without checking that an account has this e-mail; repeated requests
// are kept as separate rows.
void Store::record_password_reset(const std::string& email, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "INSERT INTO password_resets (email, requested_ms) VALUES (?1, ?2)");
  s.bind(1, email).bind(2, now_ms).run();
}

}  // namespace dev_backend
