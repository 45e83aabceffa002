/*
 * Holds the SQL and row conversions through which cached profiles reach an encrypted database. A
 * profile is one set row plus parameter rows keyed by set and list position; key strings sit once
 * in a table of their own, and parameter ids and object ids are computed, not stored. Readers
 * return either full rows or compact ones that point into a shared key table, and fingerprints or
 * digests let two states of a set be compared. Writing parameters needs key numbers first: keys()
 * loads the map, keyNumber() extends it, and addParameters() inserts the rows.
 */
#include "app/profiles/cached_object_store.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>

namespace app {

namespace {

// readSet() fetches these by position, so a column added or moved here must change there too.
// localEdit is left out on purpose of the row: neither fingerprint nor digest sees it.
constexpr const char* kSetColumns =
    "objectId, id, stableId, name, type, timestamp, hearingProfileId, optimizationAlgorithmId, processingAlgorithmId, "
    "isDefault";

// A column name cannot be bound as an SQL parameter, so updateSet() splices it into the statement;
// taking it from this fixed list keeps caller text out of the SQL.
const char* columnName(SetColumn column) {
    switch (column) {
        case SetColumn::stableId: return "stableId";
        case SetColumn::name: return "name";
        case SetColumn::type: return "type";
        case SetColumn::timestamp: return "timestamp";
        case SetColumn::hearingProfileId: return "hearingProfileId";
        case SetColumn::optimizationAlgorithmId: return "optimizationAlgorithmId";
        case SetColumn::processingAlgorithmId: return "processingAlgorithmId";
        case SetColumn::isDefault: return "isDefault";
    }
    return "";
}

// Expects a statement that selects kSetColumns and stands on a row. objectId is the integer
// primary key and so cannot be NULL; the other columns stay empty when NULL.
StoredSetRow readSet(const DatabaseStatement& s) {
    StoredSetRow row;
    row.objectId = *s.integer(0);
    row.id = s.text(1);
    row.stableId = s.text(2);
    row.name = s.text(3);
    row.type = s.text(4);
    row.timestamp = s.real(5);
    row.hearingProfileId = s.text(6);
    row.optimizationAlgorithmId = s.text(7);
    row.processingAlgorithmId = s.text(8);
    if (auto flag = s.integer(9)) row.isDefault = *flag != 0;
    return row;
}

// The length goes in front of the text, so neighbouring values cannot be confused: "ab" then "c"
// gives 2:ab and 1:c, "a" then "bc" gives 1:a and 2:bc. The leading byte tells an absent value
// from an empty text, which is written as 0:.
void appendOptional(std::string& out, const std::optional<std::string>& value) {
    if (!value) {
        out += "\x01-";
        return;
    }
    out += '\x02';
    out += std::to_string(value->size());
    out += ':';
    out += *value;
}

void appendOptional(std::string& out, std::optional<double> value) {
    if (!value) {
        out += "\x01-";
        return;
    }
    char buffer[32];
    // 17 significant digits are enough to tell any two different finite doubles apart. The longest
    // such text has 24 characters, which fits the buffer with the marker byte and the terminator.
    std::snprintf(buffer, sizeof buffer, "\x02%.17g", *value);
    out += buffer;
}

// A parameter's id: its set's id, "_" and its key.
std::optional<std::string> parameterId(const std::optional<std::string>& setId, const std::optional<std::string>& key) {
    // Without a set id or a key there is no id at all, rather than a partial one such as "_gain".
    if (!setId || !key) return std::nullopt;
    std::string id;
    id.reserve(setId->size() + 1 + key->size());
    id += *setId;
    id += '_';
    id += *key;
    return id;
}

}  // namespace

// Builds one string from all fields and, in list order, all parameters, so two rows can be
// compared as text. Reordering parameters changes it, because each object id contains the
// position. CompactSetRow::fingerprint() writes the same format by hand, so a change here must be
// repeated there.
std::string StoredSetRow::fingerprint() const {
    std::string out;
    for (const auto* text : {&id, &stableId, &name, &type, &hearingProfileId, &optimizationAlgorithmId, &processingAlgorithmId})
        appendOptional(out, *text);
    appendOptional(out, timestamp);
    out += isDefault ? (*isDefault ? "T" : "F") : "-";
    for (const auto& p : parameters) {
        out += '|';
        out += std::to_string(p.objectId);
        appendOptional(out, p.id);
        appendOptional(out, p.key);
        appendOptional(out, p.value);
    }
    return out;
}

namespace {

// `localEdit` marks a set written by a local edit that the backend has not answered yet.
constexpr const char* kSetTableSql =
    "CREATE TABLE CachedDspParametersSet (objectId INTEGER PRIMARY KEY, id TEXT UNIQUE, stableId TEXT, name TEXT, "
    "type TEXT, timestamp REAL, hearingProfileId TEXT, optimizationAlgorithmId TEXT, processingAlgorithmId TEXT, "
    "isDefault INTEGER, localEdit TEXT)";
const std::vector<std::string> kSetColumnNamesWithoutLocalEdit = {
    "objectId", "id", "stableId", "name", "type", "timestamp", "hearingProfileId", "optimizationAlgorithmId",
    "processingAlgorithmId", "isDefault"};
// Built from the list above, which is initialised first because it is defined earlier in the same
// source file. localEdit comes last, as in kSetTableSql, since ALTER TABLE appends a column at the
// end.
const std::vector<std::string> kSetColumnNames = [] {
    auto names = kSetColumnNamesWithoutLocalEdit;
    names.push_back("localEdit");
    return names;
}();
constexpr const char* kAddLocalEditSql = "ALTER TABLE CachedDspParametersSet ADD COLUMN localEdit TEXT";
// SQLite assigns the number when a row is inserted without one. UNIQUE keeps one number per
// string, which lets a parameter row hold a small integer in place of its key text.
constexpr const char* kKeyTableSql =
    "CREATE TABLE CachedDspParameterKey (number INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE)";
// `key` is the number of the key string in CachedDspParameterKey.
constexpr const char* kParameterTableSql =
    "CREATE TABLE CachedDspParameter (setObjectId INTEGER NOT NULL, position INTEGER NOT NULL, key INTEGER, value REAL, "
    "PRIMARY KEY (setObjectId, position)) WITHOUT ROWID";
// The list as rows of its own, for readers of the file who look for it.
constexpr const char* kListViewSql =
    "CREATE VIEW CachedDspParametersSet_parameters AS SELECT setObjectId, position, (setObjectId << 32) | position AS "
    "parameterObjectId FROM CachedDspParameter";

}  // namespace

// Each parameter is one row keyed by its set and list position, with its key string's
// number: writing a profile adds one small row per value, where a table of parameter
// objects with their own ids and a separate list table took four index entries and
// six times the bytes.
std::vector<DatabaseTable> CachedObjectStore::objectTypes() {
    return {
        {"CachedDspParametersSet", kSetColumnNames, kSetTableSql},
        {"CachedDspParameterKey", {"number", "key"}, kKeyTableSql},
        {"CachedDspParameter", {"setObjectId", "position", "key", "value"}, kParameterTableSql},
    };
}

// The index serves the newest-first order of loadSetsNewestFirst(). The view stores nothing: it
// computes its object ids with the formula of parameterObjectId().
std::vector<std::string> CachedObjectStore::indexSql() {
    return {
        "CREATE INDEX CachedDspParametersSet_timestamp ON CachedDspParametersSet (timestamp)",
        kListViewSql,
    };
}

// Each migration leads from one older layout straight to the current tables; they are
// alternatives, not a chain. A further column therefore has to be added in the steps of both, and
// the present layout needs an entry of its own.
std::vector<DatabaseMigration> CachedObjectStore::migrations() {
    // Parameter objects with their own ids and a list table (with or without a rowid;
    // the columns are the same). Their ids were always the set's id, "_" and the key;
    // list entries of a set that is gone were never read and are left behind.
    DatabaseMigration separateList;
    separateList.from = {
        {"CachedDspParametersSet", kSetColumnNamesWithoutLocalEdit, {}},
        {"CachedDspParameter", {"objectId", "id", "key", "value"}, {}},
        {"CachedDspParametersSet_parameters", {"setObjectId", "position", "parameterObjectId"}, {}},
    };
    // The order matters. The old parameter table is renamed because the new one takes its name,
    // and the keys are numbered before the copy looks those numbers up. The LEFT JOIN keeps
    // parameters that have no key. The old list table must be gone before the view of the same
    // name is created.
    separateList.steps = {
        "ALTER TABLE CachedDspParameter RENAME TO CachedDspParameter_objects",
        kKeyTableSql,
        "INSERT INTO CachedDspParameterKey (key) SELECT DISTINCT key FROM CachedDspParameter_objects WHERE key IS NOT NULL "
        "ORDER BY key",
        kParameterTableSql,
        "INSERT INTO CachedDspParameter (setObjectId, position, key, value) SELECT l.setObjectId, l.position, k.number, "
        "p.value FROM CachedDspParametersSet_parameters l JOIN CachedDspParameter_objects p ON p.objectId = "
        "l.parameterObjectId JOIN CachedDspParametersSet s ON s.objectId = l.setObjectId LEFT JOIN CachedDspParameterKey k "
        "ON k.key = p.key ORDER BY l.setObjectId, l.position",
        "DROP TABLE CachedDspParametersSet_parameters",
        "DROP TABLE CachedDspParameter_objects",
        kListViewSql,
        kAddLocalEditSql,
    };
    // Sets without the mark of an unanswered local edit: none of them has one.
    DatabaseMigration localEdits;
    localEdits.from = {
        {"CachedDspParametersSet", kSetColumnNamesWithoutLocalEdit, {}},
        {"CachedDspParameterKey", {"number", "key"}, {}},
        {"CachedDspParameter", {"setObjectId", "position", "key", "value"}, {}},
    };
    localEdits.steps = {kAddLocalEditSql};
    return {separateList, localEdits};
}

// id is UNIQUE, so at most one row matches; an unknown id gives an empty result.
std::optional<std::int64_t> CachedObjectStore::findSet(EncryptedDatabase& db, const std::string& id) {
    auto s = db.prepare("SELECT objectId FROM CachedDspParametersSet WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return s.integer(0);
}

// Makes a row with only its id filled; the other columns are NULL until an update. The id must not
// be in the table yet, because UNIQUE refuses a second one.
std::int64_t CachedObjectStore::addSet(EncryptedDatabase& db, const std::string& id) {
    auto s = db.prepare("INSERT INTO CachedDspParametersSet (id) VALUES (?)");
    s.bind(1, id).run();
    // objectId is the table's integer primary key and thus its row id. It has to be read before
    // another insert on this connection replaces it.
    return db.lastInsertRowId();
}

// Inserts the set's own columns only. The objectId and parameters in `values` are not used: SQLite
// picks the object id, which is returned, and the parameters go in through addParameters() with
// that id.
std::int64_t CachedObjectStore::addSet(EncryptedDatabase& db, const StoredSetRow& values) {
    auto s = db.prepare(
        "INSERT INTO CachedDspParametersSet (id, stableId, name, type, timestamp, hearingProfileId, "
        "optimizationAlgorithmId, processingAlgorithmId, isDefault) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, values.id).bind(2, values.stableId).bind(3, values.name).bind(4, values.type).bind(5, values.timestamp);
    s.bind(6, values.hearingProfileId).bind(7, values.optimizationAlgorithmId).bind(8, values.processingAlgorithmId);
    if (values.isDefault) s.bind(9, static_cast<std::int64_t>(*values.isDefault ? 1 : 0));
    else s.bindNull(9);
    s.run();
    return db.lastInsertRowId();
}

// Overwrites all columns of the set except id and localEdit, so an empty isDefault in `values`
// erases the stored flag instead of keeping it. An objectId that is not in the table changes
// nothing.
void CachedObjectStore::updateSetColumns(EncryptedDatabase& db, std::int64_t objectId, const StoredSetRow& values) {
    auto s = db.prepare(
        "UPDATE CachedDspParametersSet SET stableId = ?, name = ?, type = ?, timestamp = ?, hearingProfileId = ?, "
        "optimizationAlgorithmId = ?, processingAlgorithmId = ?, isDefault = ? WHERE objectId = ?");
    s.bind(1, values.stableId).bind(2, values.name).bind(3, values.type).bind(4, values.timestamp);
    s.bind(5, values.hearingProfileId).bind(6, values.optimizationAlgorithmId).bind(7, values.processingAlgorithmId);
    if (values.isDefault) s.bind(8, static_cast<std::int64_t>(*values.isDefault ? 1 : 0));
    else s.bindNull(8);
    s.bind(9, objectId).run();
}

// Looks up one set by object id and returns nothing when there is no such row. Without
// `withParameters` the list stays empty, which then does not mean that the set has none.
std::optional<StoredSetRow> CachedObjectStore::loadSet(EncryptedDatabase& db, std::int64_t objectId, bool withParameters) {
    std::optional<StoredSetRow> row;
    {
        // The block ends the first statement before the parameter query is prepared.
        static const std::string sql = std::string("SELECT ") + kSetColumns + " FROM CachedDspParametersSet WHERE objectId = ?";
        auto s = db.prepare(sql);
        s.bind(1, objectId);
        if (!s.step()) return std::nullopt;
        row = readSet(s);
    }
    if (withParameters) {
        // The LEFT JOIN also returns parameters whose key is NULL, so the list keeps its full
        // length; such a parameter gets neither key nor id.
        auto p = db.prepare(
            "SELECT p.position, k.key, p.value FROM CachedDspParameter p LEFT JOIN CachedDspParameterKey k ON k.number = "
            "p.key WHERE p.setObjectId = ? ORDER BY p.position");
        p.bind(1, objectId);
        while (p.step()) {
            auto key = p.text(1);
            // Computed before the key string is moved into the row below.
            auto id = parameterId(row->id, key);
            row->parameters.push_back({parameterObjectId(objectId, *p.integer(0)), std::move(id), std::move(key), p.real(2)});
        }
    }
    return row;
}

void CachedObjectStore::updateSet(EncryptedDatabase& db, std::int64_t objectId, SetColumn column,
                                  const std::optional<std::string>& value) {
    auto s = db.prepare(std::string("UPDATE CachedDspParametersSet SET ") + columnName(column) + " = ? WHERE objectId = ?");
    s.bind(1, value).bind(2, objectId).run();
}

void CachedObjectStore::updateSet(EncryptedDatabase& db, std::int64_t objectId, SetColumn column, std::optional<double> value) {
    auto s = db.prepare(std::string("UPDATE CachedDspParametersSet SET ") + columnName(column) + " = ? WHERE objectId = ?");
    s.bind(1, value).bind(2, objectId).run();
}

// The flag is stored as 1, 0 or NULL, so "not default" and "not known" stay apart, as readSet()
// expects.
void CachedObjectStore::updateSetFlag(EncryptedDatabase& db, std::int64_t objectId, std::optional<bool> value) {
    auto s = db.prepare("UPDATE CachedDspParametersSet SET isDefault = ? WHERE objectId = ?");
    if (value) s.bind(1, static_cast<std::int64_t>(*value ? 1 : 0));
    else s.bindNull(1);
    s.bind(2, objectId).run();
}

// Should several sets carry the flag, the one with the smallest object id wins, so the answer does
// not depend on the order in which SQLite finds them.
std::optional<std::int64_t> CachedObjectStore::firstDefaultSet(EncryptedDatabase& db) {
    auto s = db.prepare("SELECT objectId FROM CachedDspParametersSet WHERE isDefault = 1 ORDER BY objectId LIMIT 1");
    if (!s.step()) return std::nullopt;
    return s.integer(0);
}

std::vector<std::int64_t> CachedObjectStore::allSetObjectIds(EncryptedDatabase& db) {
    std::vector<std::int64_t> ids;
    auto s = db.prepare("SELECT objectId FROM CachedDspParametersSet ORDER BY objectId");
    while (s.step()) ids.push_back(*s.integer(0));
    return ids;
}

// Replaces whatever mark the set had, so a newer edit takes over from an older one; an empty token
// is meant to leave no mark.
void CachedObjectStore::setLocalEdit(EncryptedDatabase& db, std::int64_t objectId, const std::optional<std::string>& token) {
    db.prepare("UPDATE CachedDspParametersSet SET localEdit = ? WHERE objectId = ?").bind(1, token).bind(2, objectId).run();
}

// Clears the mark only while it still holds this token. If edit "a" was followed by edit "b", the
// answer to "a" matches no row and the set stays marked until "b" is answered.
void CachedObjectStore::finishLocalEdit(EncryptedDatabase& db, const std::string& id, const std::string& token) {
    db.prepare("UPDATE CachedDspParametersSet SET localEdit = NULL WHERE id = ? AND localEdit = ?").bind(1, id).bind(2, token).run();
}

std::vector<std::pair<std::int64_t, std::string>> CachedObjectStore::localEdits(EncryptedDatabase& db) {
    std::vector<std::pair<std::int64_t, std::string>> edits;
    // The WHERE clause leaves out NULL marks, which is why the text can be dereferenced without a
    // check.
    auto s = db.prepare("SELECT objectId, localEdit FROM CachedDspParametersSet WHERE localEdit IS NOT NULL ORDER BY objectId");
    while (s.step()) edits.emplace_back(*s.integer(0), *s.text(1));
    return edits;
}

// The tables declare no foreign key, so the parameter rows have to be removed explicitly. Key
// strings stay in their table, where other sets may use them.
void CachedObjectStore::deleteSetAndParameters(EncryptedDatabase& db, std::int64_t objectId) {
    db.prepare("DELETE FROM CachedDspParameter WHERE setObjectId = ?").bind(1, objectId).run();
    db.prepare("DELETE FROM CachedDspParametersSet WHERE objectId = ?").bind(1, objectId).run();
}

// The key table is kept here too, so key numbers already loaded into a StoredKeys still hold
// afterwards.
void CachedObjectStore::deleteAll(EncryptedDatabase& db) {
    db.execute("DELETE FROM CachedDspParameter; DELETE FROM CachedDspParametersSet;");
}

// Loads the sets, optionally those of one processing algorithm, and then fills all lists in a
// single pass over the parameter table. SQLite treats NULL as the smallest value, so sets without
// a timestamp come last; equal timestamps are ordered by object id.
std::vector<StoredSetRow> CachedObjectStore::loadSetsNewestFirst(EncryptedDatabase& db,
                                                                 const std::optional<std::string>& processingAlgorithmId,
                                                                 bool withParameters) {
    std::vector<StoredSetRow> rows;
    const std::string filter = processingAlgorithmId ? " WHERE processingAlgorithmId = ?" : "";
    auto s = db.prepare(std::string("SELECT ") + kSetColumns + " FROM CachedDspParametersSet" + filter +
                        " ORDER BY timestamp DESC, objectId");
    if (processingAlgorithmId) s.bind(1, *processingAlgorithmId);
    while (s.step()) rows.push_back(readSet(s));
    if (rows.empty() || !withParameters) return rows;

    const StoredKeys stored = keys(db);
    // The sets are ordered by time but the parameters arrive by set object id, so this maps an
    // object id to its place in `rows`. `rows` must not grow from here on, because `target` points
    // into it.
    std::unordered_map<std::int64_t, std::size_t> byObject;
    for (std::size_t i = 0; i < rows.size(); ++i) byObject.emplace(rows[i].objectId, i);
    // The rows come set by set: one look-up per set.
    std::int64_t lastSet = 0;
    StoredSetRow* target = nullptr;
    std::size_t previousCount = 0;  // most sets have as many parameters as the one before
    forEachParameter(db, [&](std::int64_t set, std::int64_t position, std::optional<std::int64_t> key, std::optional<double> value) {
        if (!target || set != lastSet) {
            auto it = byObject.find(set);
            // The pass also visits sets that the filter left out; their parameters find no target
            // and are skipped.
            target = it == byObject.end() ? nullptr : &rows[it->second];
            lastSet = set;
            if (!target) return;
            target->parameters.reserve(previousCount);
        } else if (!target) {
            return;
        }
        StoredParameterRow& row = target->parameters.emplace_back();
        row.objectId = parameterObjectId(set, position);
        // A NULL key, or a number without a string, leaves the key empty, and parameterId() then
        // leaves the id empty as well.
        if (const std::string* keyString = stored.string(key)) row.key = *keyString;
        row.id = parameterId(target->id, row.key);
        row.value = value;
        // This is the largest count so far, not just the last: after lists of 40 and 10 values the
        // next one still reserves 40.
        previousCount = std::max(previousCount, target->parameters.size());
    });
    return rows;
}

// Does the work of loadSetsNewestFirst() with less memory per parameter: a row holds its position,
// a pointer to the key string and the value, while ids are worked out on demand.
CompactSets CachedObjectStore::loadCompactSetsNewestFirst(EncryptedDatabase& db,
                                                         const std::optional<std::string>& processingAlgorithmId) {
    CompactSets sets;
    auto keys = std::make_shared<StoredKeys>();
    for (auto& row : loadSetsNewestFirst(db, processingAlgorithmId, false)) sets.rows.push_back({std::move(row), {}, {}});
    if (!sets.rows.empty()) {
        *keys = CachedObjectStore::keys(db);
        std::unordered_map<std::int64_t, std::size_t> byObject;
        for (std::size_t i = 0; i < sets.rows.size(); ++i) byObject.emplace(sets.rows[i].set.objectId, i);
        std::int64_t lastSet = 0;
        CompactSetRow* target = nullptr;
        std::size_t previousCount = 0;
        forEachParameter(db, [&](std::int64_t set, std::int64_t position, std::optional<std::int64_t> key,
                                 std::optional<double> value) {
            if (!target || set != lastSet) {
                const auto it = byObject.find(set);
                target = it == byObject.end() ? nullptr : &sets.rows[it->second];
                lastSet = set;
                if (!target) return;
                target->parameters.reserve(previousCount);
            }
            target->parameters.push_back({position, keys->string(key), value});
            previousCount = std::max(previousCount, target->parameters.size());
        });
        for (auto& row : sets.rows) {
            // The space was reserved for the longest list so far, so shorter lists give the
            // surplus back. The digest comes after the pass because it covers the complete
            // parameter list.
            row.parameters.shrink_to_fit();
            row.digest = row.computeDigest();
        }
    }
    // The rows hold bare pointers into these strings. Moving the shared pointer leaves the strings
    // where they are, but a row copied out of `sets` is valid only while something still holds
    // `keys`.
    sets.keys = std::move(keys);
    return sets;
}

namespace {

// Two unrelated 64-bit hashes over the same words: a change missed by both is not a
// practical worry. Every value goes in with its length or presence, so that
// neighbouring fields cannot shift into each other.
struct DigestHasher {
    std::uint64_t a = 1469598103934665603ull;
    std::uint64_t b = 0x9e3779b97f4a7c15ull;

    // Each step mixes the word into the state left by the earlier ones, so the order of words
    // counts. The multiplications wrap around, which unsigned arithmetic defines.
    void word(std::uint64_t w) {
        a = (a ^ w) * 1099511628211ull;
        a ^= a >> 29;
        b += w * 0xbf58476d1ce4e5b9ull;
        b = (b ^ (b >> 31)) * 0x94d049bb133111ebull;
    }
    void text(const std::string* value) {
        if (!value) {
            // No real text can have this length, so an absent value never looks like an empty one,
            // which adds the word 0.
            word(~0ull);
            return;
        }
        word(value->size());
        const char* data = value->data();
        std::size_t left = value->size();
        for (; left >= 8; left -= 8, data += 8) {
            std::uint64_t w;
            std::memcpy(&w, data, 8);
            word(w);
        }
        if (left) {
            // Zero fills the unused bytes of the last word. Since the length went in first, "a"
            // and "a" followed by a zero byte still differ. A text of 11 bytes gives three words:
            // the length, 8 bytes and the last 3.
            std::uint64_t w = 0;
            std::memcpy(&w, data, left);
            word(w);
        }
    }
    void text(const std::optional<std::string>& value) { text(value ? &*value : nullptr); }
    void number(std::optional<double> value) {
        // The presence word separates an absent number (0) from a stored 0.0 (1, then the bits of
        // 0.0). The bits are hashed as they are, so 0.0 and -0.0 count as different.
        word(value ? 1 : 0);
        if (value) word(std::bit_cast<std::uint64_t>(*value));
    }
};

}  // namespace

// Only the set's own columns and the compact list go in; a field added to fingerprint() has to be
// added here as well, or a change to it would go unnoticed by digest.
std::array<std::uint64_t, 2> CompactSetRow::computeDigest() const {
    // Covers everything fingerprint() does: parameter ids and object ids follow from
    // the set's own id and object id with the parameter's key and position.
    DigestHasher h;
    h.word(static_cast<std::uint64_t>(set.objectId));
    for (const auto* value : {&set.id, &set.stableId, &set.name, &set.type, &set.hearingProfileId,
                              &set.optimizationAlgorithmId, &set.processingAlgorithmId})
        h.text(*value);
    h.number(set.timestamp);
    // Unset, false and true become 0, 1 and 2, so the three states stay distinct.
    h.word(set.isDefault ? (*set.isDefault ? 2 : 1) : 0);
    // The count marks where the list ends and keeps lists of different length apart.
    h.word(parameters.size());
    for (const auto& p : parameters) {
        h.word(static_cast<std::uint64_t>(p.position));
        h.text(p.key);
        h.number(p.value);
    }
    return {h.a, h.b};
}

// Gives the full row that loadSetsNewestFirst() would have made. `set.parameters` has to be empty,
// as the compact loader leaves it, since the rows are appended to that copy. Key strings are
// copied, so the result no longer depends on the shared keys.
StoredSetRow CompactSetRow::expanded() const {
    StoredSetRow row = set;
    row.parameters.reserve(parameters.size());
    for (const auto& p : parameters) {
        StoredParameterRow& out = row.parameters.emplace_back();
        out.objectId = CachedObjectStore::parameterObjectId(set.objectId, p.position);
        if (p.key) out.key = *p.key;
        out.id = parameterId(set.id, out.key);
        out.value = p.value;
    }
    return row;
}

std::string CompactSetRow::fingerprint() const {
    // StoredSetRow::fingerprint() of expanded(), without making its rows.
    std::string out = set.fingerprint();
    for (const auto& p : parameters) {
        out += '|';
        out += std::to_string(CachedObjectStore::parameterObjectId(set.objectId, p.position));
        // Writes the parameter id piece by piece in the format of appendOptional(). Set id "p1"
        // and key "gain" give the length 2 + 1 + 4 = 7 and then p1_gain.
        if (set.id && p.key) {
            out += '\x02';
            out += std::to_string(set.id->size() + 1 + p.key->size());
            out += ':';
            out += *set.id;
            out += '_';
            out += *p.key;
        } else {
            appendOptional(out, std::optional<std::string>());
        }
        if (p.key) {
            out += '\x02';
            out += std::to_string(p.key->size());
            out += ':';
            out += *p.key;
        } else {
            appendOptional(out, std::optional<std::string>());
        }
        appendOptional(out, p.value);
    }
    return out;
}

// The order by set and position is part of the contract: the loaders rely on a set's rows being
// adjacent and append them as they come. Set and position are NOT NULL, while key and value may be
// absent.
void CachedObjectStore::forEachParameter(EncryptedDatabase& db, const ParameterVisitor& visit) {
    // One pass over all lists, in the table's own order, instead of one query per set.
    auto p = db.prepare("SELECT setObjectId, position, key, value FROM CachedDspParameter ORDER BY setObjectId, position");
    while (p.step()) visit(*p.integer(0), *p.integer(1), p.integer(2), p.real(3));
}

// Puts the set in the upper 32 bits and the position in the lower ones: set 3, position 5 gives 3
// * 4294967296 + 5 = 12884901893. Only the low 32 bits of the position are used, so it cannot
// spill into the set's half.
std::int64_t CachedObjectStore::parameterObjectId(std::int64_t setObjectId, std::int64_t position) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(setObjectId) << 32) | static_cast<std::uint32_t>(position));
}

// The pointer leads into this object's map and is valid only as long as the entry is; it is null
// for an absent or unknown number.
const std::string* StoredKeys::string(std::optional<std::int64_t> number) const {
    if (!number) return nullptr;
    auto it = strings.find(*number);
    return it == strings.end() ? nullptr : &it->second;
}

// Finds an entry by key number, fast when keys are asked for in list order. With keys 7, 9, 4 and
// the cursor at 0, asking for 7, 9, 4 hits at the cursor each time. Asking for 7 and then 4 finds
// 9 at the cursor, builds the sorted index, returns the third entry and sets the cursor to 3. A
// miss returns null and leaves the cursor alone.
const StoredParameterList::Entry* StoredParameterList::find(std::int64_t key, std::size_t& cursor) const {
    // Used only for indexes from byKey_, which leaves out entries without a key, so the
    // dereference has a value.
    auto keyOf = [&](std::size_t i) { return *entries[i].key; };
    auto lower = [&] {
        return std::lower_bound(byKey_.begin(), byKey_.end(), key, [&](std::size_t i, std::int64_t value) { return keyOf(i) < value; });
    };
    if (cursor < entries.size() && entries[cursor].key == key) {
        // The first with this key, unless an earlier entry has it too.
        bool earlier = false;
        if (sorted_) {
            auto it = lower();
            earlier = it != byKey_.end() && *it != cursor && keyOf(*it) == key;
        }
        if (!earlier) return &entries[cursor++];
    }
    // The index is built at the first look-up that misses the cursor, and then reused. It stores
    // places in `entries`, so entries must not be reordered or given other keys afterwards. It is
    // filled in a const method, so concurrent calls on one list need a lock.
    if (!sorted_) {
        byKey_.clear();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].key) byKey_.push_back(i);
        // The stable sort keeps equal keys in list order, so the lower bound lands on the first
        // entry with that key.
        std::stable_sort(byKey_.begin(), byKey_.end(), [&](std::size_t a, std::size_t b) { return keyOf(a) < keyOf(b); });
        sorted_ = true;
    }
    auto it = lower();
    if (it == byKey_.end() || keyOf(*it) != key) return nullptr;
    cursor = *it + 1;
    return &entries[*it];
}

// One past the highest position in use, not the number of entries: after a delete that leaves
// positions 0 and 2 the result is 3, where the count of 2 would collide with an existing row. An
// empty list gives 0.
std::int64_t StoredParameterList::nextPosition() const {
    std::int64_t next = 0;
    for (const auto& e : entries) next = std::max(next, e.position + 1);
    return next;
}

// Entries carry the key's number, not its string; keys() or keyNumber() translates between the
// two.
StoredParameterList CachedObjectStore::parameterList(EncryptedDatabase& db, std::int64_t setObjectId) {
    StoredParameterList list;
    auto s = db.prepare("SELECT position, key, value FROM CachedDspParameter WHERE setObjectId = ? ORDER BY position");
    s.bind(1, setObjectId);
    while (s.step()) list.entries.push_back({*s.integer(0), s.integer(1), s.real(2)});
    return list;
}

StoredKeys CachedObjectStore::keys(EncryptedDatabase& db) {
    StoredKeys keys;
    auto s = db.prepare("SELECT number, key FROM CachedDspParameterKey");
    while (s.step()) {
        const auto text = s.text(1);
        if (!text) continue;
        keys.numbers.emplace(*text, *s.integer(0));
        keys.strings.emplace(*s.integer(0), *text);
    }
    return keys;
}

// Returns the number of a key string and adds the string to the table when it is new. `keys` must
// reflect the table, since a string missing from it but already stored would break the UNIQUE
// rule. Both maps are extended so that the next call finds it; a rollback of the insert does not
// undo that, and `keys` must then be loaded again.
std::int64_t CachedObjectStore::keyNumber(EncryptedDatabase& db, std::string_view key, StoredKeys& keys) {
    if (auto it = keys.numbers.find(key); it != keys.numbers.end()) return it->second;
    db.prepare("INSERT INTO CachedDspParameterKey (key) VALUES (?)").bind(1, key).run();
    const std::int64_t number = db.lastInsertRowId();
    keys.numbers.emplace(std::string(key), number);
    keys.strings.emplace(number, std::string(key));
    return number;
}

// Touches only the value, so position and key, and with them the computed ids, stay the same. A
// position that is not in the list changes nothing.
void CachedObjectStore::setParameterValue(EncryptedDatabase& db, std::int64_t setObjectId, std::int64_t position,
                                          std::optional<double> value) {
    db.prepare("UPDATE CachedDspParameter SET value = ? WHERE setObjectId = ? AND position = ?")
        .bind(1, value)
        .bind(2, setObjectId)
        .bind(3, position)
        .run();
}

// Returns the insert text for a fixed number of rows. The texts are built once, on first use, and
// live as long as the process, so the reference stays valid.
const std::string& CachedObjectStore::addParametersSql(std::size_t rows) {
    static const auto texts = [] {
        std::vector<std::pair<std::size_t, std::string>> all;
        for (std::size_t n : kAddChunks) {
            // With OR ROLLBACK a conflict, such as a position already taken in the set, undoes the
            // whole open transaction and not just this statement.
            std::string sql = "INSERT OR ROLLBACK INTO CachedDspParameter (setObjectId, position, key, value) VALUES ";
            for (std::size_t i = 0; i < n; ++i) {
                // Parameter 1 is the set id shared by all rows, and each row takes the next three
                // numbers. Two rows give (?1, ?2, ?3, ?4), (?1, ?5, ?6, ?7). addParameters() binds
                // by the same formula.
                const std::size_t first = 2 + 3 * i;
                sql += (i ? ", (?1, ?" : "(?1, ?") + std::to_string(first) + ", ?" + std::to_string(first + 1) + ", ?" +
                       std::to_string(first + 2) + ")";
            }
            all.emplace_back(n, std::move(sql));
        }
        return all;
    }();
    for (const auto& [n, sql] : texts)
        if (n == rows) return sql;
    throw std::invalid_argument("no statement for " + std::to_string(rows) + " rows");
}

// Splits the rows greedily over the sizes in kAddChunks. If these were 8 and 1, ten rows would go
// in as 8, 1 and 1. This relies on the sizes running from large to small and ending in 1;
// otherwise rows would be left over. No rows means no statement.
void CachedObjectStore::addParameters(EncryptedDatabase& db, std::int64_t setObjectId, const std::vector<NewParameterRow>& rows) {
    std::size_t done = 0;
    for (std::size_t chunk : kAddChunks) {
        // `done` never passes the size, so the unsigned subtraction cannot wrap.
        while (rows.size() - done >= chunk) {
            auto s = db.prepare(addParametersSql(chunk));
            s.bind(1, setObjectId);
            for (std::size_t i = 0; i < chunk; ++i) {
                const auto& row = rows[done + i];
                const int first = static_cast<int>(2 + 3 * i);
                s.bind(first, row.position).bind(first + 1, row.key).bind(first + 2, row.value);
            }
            s.run();
            done += chunk;
        }
    }
}

// Leaves a gap: later parameters keep their positions and so their object ids, which is why
// nextPosition() looks for the highest position. The key string stays in its table.
void CachedObjectStore::deleteParameter(EncryptedDatabase& db, std::int64_t setObjectId, std::int64_t position) {
    db.prepare("DELETE FROM CachedDspParameter WHERE setObjectId = ? AND position = ?").bind(1, setObjectId).bind(2, position).run();
}

}  // namespace app
