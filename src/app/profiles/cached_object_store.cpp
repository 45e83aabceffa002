#include "app/profiles/cached_object_store.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace app {

namespace {

constexpr const char* kSetColumns =
    "objectId, id, stableId, name, type, timestamp, hearingProfileId, optimizationAlgorithmId, processingAlgorithmId, "
    "isDefault";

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
    std::snprintf(buffer, sizeof buffer, "\x02%.17g", *value);
    out += buffer;
}

}  // namespace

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

std::vector<DatabaseTable> CachedObjectStore::objectTypes() {
    return {
        {"CachedDspParametersSet",
         {"objectId", "id", "stableId", "name", "type", "timestamp", "hearingProfileId", "optimizationAlgorithmId",
          "processingAlgorithmId", "isDefault"},
         "CREATE TABLE CachedDspParametersSet (objectId INTEGER PRIMARY KEY, id TEXT UNIQUE, stableId TEXT, name TEXT, "
         "type TEXT, timestamp REAL, hearingProfileId TEXT, optimizationAlgorithmId TEXT, processingAlgorithmId TEXT, "
         "isDefault INTEGER)"},
        {"CachedDspParameter",
         {"objectId", "id", "key", "value"},
         "CREATE TABLE CachedDspParameter (objectId INTEGER PRIMARY KEY, id TEXT UNIQUE, key TEXT, value REAL)"},
        // The ordered to-many list `parameters` of a set. Without a rowid the list is one
        // b-tree in list order, which reading a list walks without a look-up per entry.
        // (Files made before keep their rowid table; the columns are the same.)
        {"CachedDspParametersSet_parameters",
         {"setObjectId", "position", "parameterObjectId"},
         "CREATE TABLE CachedDspParametersSet_parameters (setObjectId INTEGER NOT NULL, position INTEGER NOT NULL, "
         "parameterObjectId INTEGER NOT NULL, PRIMARY KEY (setObjectId, position)) WITHOUT ROWID"},
    };
}

std::vector<std::string> CachedObjectStore::indexSql() {
    return {
        "CREATE INDEX CachedDspParametersSet_timestamp ON CachedDspParametersSet (timestamp)",
        "CREATE INDEX CachedDspParametersSet_parameters_parameter ON CachedDspParametersSet_parameters (parameterObjectId)",
    };
}

std::optional<std::int64_t> CachedObjectStore::findSet(EncryptedDatabase& db, const std::string& id) {
    auto s = db.prepare("SELECT objectId FROM CachedDspParametersSet WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return s.integer(0);
}

std::int64_t CachedObjectStore::addSet(EncryptedDatabase& db, const std::string& id) {
    auto s = db.prepare("INSERT INTO CachedDspParametersSet (id) VALUES (?)");
    s.bind(1, id).run();
    return db.lastInsertRowId();
}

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

std::optional<StoredSetRow> CachedObjectStore::loadSet(EncryptedDatabase& db, std::int64_t objectId, bool withParameters) {
    std::optional<StoredSetRow> row;
    {
        auto s = db.prepare(std::string("SELECT ") + kSetColumns + " FROM CachedDspParametersSet WHERE objectId = ?");
        s.bind(1, objectId);
        if (!s.step()) return std::nullopt;
        row = readSet(s);
    }
    if (withParameters) {
        auto p = db.prepare(
            "SELECT p.objectId, p.id, p.key, p.value FROM CachedDspParametersSet_parameters l "
            "JOIN CachedDspParameter p ON p.objectId = l.parameterObjectId WHERE l.setObjectId = ? ORDER BY l.position");
        p.bind(1, objectId);
        while (p.step()) row->parameters.push_back({*p.integer(0), p.text(1), p.text(2), p.real(3)});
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

void CachedObjectStore::updateSetFlag(EncryptedDatabase& db, std::int64_t objectId, std::optional<bool> value) {
    auto s = db.prepare("UPDATE CachedDspParametersSet SET isDefault = ? WHERE objectId = ?");
    if (value) s.bind(1, static_cast<std::int64_t>(*value ? 1 : 0));
    else s.bindNull(1);
    s.bind(2, objectId).run();
}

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

void CachedObjectStore::deleteSetAndParameters(EncryptedDatabase& db, std::int64_t objectId) {
    db.prepare(
          "DELETE FROM CachedDspParameter WHERE objectId IN "
          "(SELECT parameterObjectId FROM CachedDspParametersSet_parameters WHERE setObjectId = ?)")
        .bind(1, objectId)
        .run();
    db.prepare("DELETE FROM CachedDspParametersSet_parameters WHERE setObjectId = ?").bind(1, objectId).run();
    db.prepare("DELETE FROM CachedDspParametersSet WHERE objectId = ?").bind(1, objectId).run();
}

void CachedObjectStore::deleteAll(EncryptedDatabase& db) {
    db.execute(
        "DELETE FROM CachedDspParametersSet_parameters; DELETE FROM CachedDspParameter; DELETE FROM CachedDspParametersSet;");
}

std::vector<StoredSetRow> CachedObjectStore::loadSetsNewestFirst(EncryptedDatabase& db,
                                                                 const std::optional<std::string>& processingAlgorithmId,
                                                                 bool withParameterIds) {
    std::vector<StoredSetRow> rows;
    std::unordered_map<std::int64_t, std::size_t> byObject;
    const std::string filter = processingAlgorithmId ? " WHERE processingAlgorithmId = ?" : "";
    {
        auto s = db.prepare(std::string("SELECT ") + kSetColumns + " FROM CachedDspParametersSet" + filter +
                            " ORDER BY timestamp DESC, objectId");
        if (processingAlgorithmId) s.bind(1, *processingAlgorithmId);
        while (s.step()) {
            rows.push_back(readSet(s));
            byObject.emplace(rows.back().objectId, rows.size() - 1);
        }
    }
    if (rows.empty()) return rows;
    // One pass over all lists instead of one query per set.
    auto p = db.prepare(withParameterIds
                            ? "SELECT l.setObjectId, p.objectId, p.key, p.value, p.id FROM CachedDspParametersSet_parameters l "
                              "JOIN CachedDspParameter p ON p.objectId = l.parameterObjectId ORDER BY l.setObjectId, l.position"
                            : "SELECT l.setObjectId, p.objectId, p.key, p.value FROM CachedDspParametersSet_parameters l "
                              "JOIN CachedDspParameter p ON p.objectId = l.parameterObjectId ORDER BY l.setObjectId, l.position");
    // The rows come set by set: one look-up per set.
    std::int64_t lastSet = 0;
    StoredSetRow* target = nullptr;
    while (p.step()) {
        const std::int64_t set = *p.integer(0);
        if (!target || set != lastSet) {
            auto it = byObject.find(set);
            target = it == byObject.end() ? nullptr : &rows[it->second];
            lastSet = set;
            if (!target) continue;
        }
        target->parameters.push_back({*p.integer(1), withParameterIds ? p.text(4) : std::nullopt, p.text(2), p.real(3)});
    }
    return rows;
}

std::optional<StoredParameterRow> CachedObjectStore::findParameter(EncryptedDatabase& db, const std::string& id) {
    auto s = db.prepare("SELECT objectId, id, key, value FROM CachedDspParameter WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return StoredParameterRow{*s.integer(0), s.text(1), s.text(2), s.real(3)};
}

std::int64_t CachedObjectStore::addParameter(EncryptedDatabase& db, const std::string& id, const std::string& key) {
    db.prepare("INSERT INTO CachedDspParameter (id, key) VALUES (?, ?)").bind(1, id).bind(2, key).run();
    return db.lastInsertRowId();
}

std::int64_t CachedObjectStore::addParameter(EncryptedDatabase& db, std::string_view id, std::string_view key, double value) {
    db.prepare("INSERT INTO CachedDspParameter (id, key, value) VALUES (?, ?, ?)").bind(1, id).bind(2, key).bind(3, value).run();
    return db.lastInsertRowId();
}

const StoredParameterIndex::Entry* StoredParameterIndex::find(std::string_view id) const {
    auto idOf = [&](const Entry& e) { return std::string_view(ids).substr(e.offset, e.length); };
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [&](const Entry& e, std::string_view value) { return idOf(e) < value; });
    return it != entries.end() && idOf(*it) == id ? &*it : nullptr;
}

StoredParameterIndex CachedObjectStore::parametersWithIdPrefix(EncryptedDatabase& db, const std::string& prefix) {
    StoredParameterIndex index;
    if (prefix.empty()) return index;
    // Ids compare bytewise, as std::string_view does: those beginning with the prefix
    // lie in [prefix, prefix with its last byte raised by one). A prefix ending in byte
    // 0xff has no such bound and reads on until the ids stop matching.
    std::string end = prefix;
    const bool bounded = static_cast<unsigned char>(end.back()) != 0xff;
    if (bounded) end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
    auto s = bounded ? db.prepare("SELECT objectId, id, value FROM CachedDspParameter WHERE id >= ? AND id < ? ORDER BY id")
                     : db.prepare("SELECT objectId, id, value FROM CachedDspParameter WHERE id >= ? ORDER BY id");
    s.bind(1, prefix);
    if (bounded) s.bind(2, end);
    while (s.step()) {
        const auto id = s.textView(1);
        if (!id) continue;
        if (!bounded && id->substr(0, prefix.size()) != prefix) break;
        index.entries.push_back({*s.integer(0), index.ids.size(), id->size(), s.real(2)});
        index.ids += *id;
    }
    return index;
}

void CachedObjectStore::setParameterValue(EncryptedDatabase& db, std::int64_t objectId, std::optional<double> value) {
    db.prepare("UPDATE CachedDspParameter SET value = ? WHERE objectId = ?").bind(1, value).bind(2, objectId).run();
}

std::vector<std::int64_t> CachedObjectStore::parameterList(EncryptedDatabase& db, std::int64_t setObjectId) {
    std::vector<std::int64_t> ids;
    auto s = db.prepare("SELECT parameterObjectId FROM CachedDspParametersSet_parameters WHERE setObjectId = ? ORDER BY position");
    s.bind(1, setObjectId);
    while (s.step()) ids.push_back(*s.integer(0));
    return ids;
}

void CachedObjectStore::appendToList(EncryptedDatabase& db, std::int64_t setObjectId, std::int64_t parameterObjectId) {
    db.prepare(
          "INSERT INTO CachedDspParametersSet_parameters (setObjectId, position, parameterObjectId) VALUES (?1, "
          "(SELECT IFNULL(MAX(position), -1) + 1 FROM CachedDspParametersSet_parameters WHERE setObjectId = ?1), ?2)")
        .bind(1, setObjectId)
        .bind(2, parameterObjectId)
        .run();
}

std::int64_t CachedObjectStore::nextListPosition(EncryptedDatabase& db, std::int64_t setObjectId) {
    auto s = db.prepare(
        "SELECT IFNULL(MAX(position), -1) + 1 FROM CachedDspParametersSet_parameters WHERE setObjectId = ?");
    s.bind(1, setObjectId);
    return s.step() ? s.integer(0).value_or(0) : 0;
}

void CachedObjectStore::insertInList(EncryptedDatabase& db, std::int64_t setObjectId, std::int64_t position,
                                     std::int64_t parameterObjectId) {
    db.prepare("INSERT INTO CachedDspParametersSet_parameters (setObjectId, position, parameterObjectId) VALUES (?, ?, ?)")
        .bind(1, setObjectId)
        .bind(2, position)
        .bind(3, parameterObjectId)
        .run();
}

void CachedObjectStore::deleteParameter(EncryptedDatabase& db, std::int64_t objectId) {
    db.prepare("DELETE FROM CachedDspParametersSet_parameters WHERE parameterObjectId = ?").bind(1, objectId).run();
    db.prepare("DELETE FROM CachedDspParameter WHERE objectId = ?").bind(1, objectId).run();
}

}  // namespace app
