#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/profiles/encrypted_database.h"

namespace app {

// The stored rows of the two cached types. `objectId` is the stored object's identity:
// two rows are the same stored object exactly when their objectIds are equal.
struct StoredParameterRow {
    std::int64_t objectId = 0;
    std::optional<std::string> id;
    std::optional<std::string> key;
    std::optional<double> value;
};

struct StoredSetRow {
    std::int64_t objectId = 0;
    std::optional<std::string> id;
    std::optional<std::string> stableId;
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<double> timestamp;  // seconds since the Unix epoch
    std::optional<std::string> hearingProfileId;
    std::optional<std::string> optimizationAlgorithmId;
    std::optional<std::string> processingAlgorithmId;
    std::optional<bool> isDefault;
    std::vector<StoredParameterRow> parameters;  // list order

    // Every stored value, for telling whether a stored object changed.
    std::string fingerprint() const;
};

// The key strings a file holds, each stored once and named by its number in the
// parameter rows.
struct StoredKeys {
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::int64_t, std::string> strings;
    std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> numbers;

    const std::string* string(std::optional<std::int64_t> number) const;
};

// A stored set held for a long time (the live list): its parameters without rows of
// their own, key strings shared from the file's StoredKeys. expanded() gives the same
// row loadSetsNewestFirst gives; a large account's list takes a tenth of the memory.
struct CompactSetRow {
    struct Parameter {
        std::int64_t position = 0;
        const std::string* key = nullptr;  // none when null
        std::optional<double> value;
    };
    StoredSetRow set;  // its `parameters` stay empty
    std::vector<Parameter> parameters;  // list order
    // What fingerprint() holds, hashed to 128 bits when loaded (without making the text).
    std::array<std::uint64_t, 2> digest{};
    std::array<std::uint64_t, 2> computeDigest() const;

    StoredSetRow expanded() const;
    std::string fingerprint() const;
};

struct CompactSets {
    std::shared_ptr<const StoredKeys> keys;  // what the rows' key pointers point into
    std::vector<CompactSetRow> rows;
};

// A set's stored parameters in list order, found by key: what a write compares
// the profile with.
struct StoredParameterList {
    struct Entry {
        std::int64_t position = 0;
        std::optional<std::int64_t> key;  // its number
        std::optional<double> value;
    };
    std::vector<Entry> entries;  // list order

    // The first entry in list order with this key. A profile mostly comes in the order
    // of its stored list: the entry at `cursor` is tried first, and `cursor` moves
    // past the entry found; only a miss sorts the keys for a search.
    const Entry* find(std::int64_t key, std::size_t& cursor) const;
    // One past the last position; 0 for an empty list.
    std::int64_t nextPosition() const;

private:
    mutable std::vector<std::size_t> byKey_;  // entries with a key, sorted by key; made on the first miss
    mutable bool sorted_ = false;
};

// A parameter a write adds at the end of its set's list.
struct NewParameterRow {
    std::int64_t position = 0;
    std::int64_t key = 0;  // its number
    double value = 0;
};

// The set columns that a write may change.
enum class SetColumn { stableId, name, type, timestamp, hearingProfileId, optimizationAlgorithmId, processingAlgorithmId, isDefault };

// Table layout of the cached sets and parameters and the operations the cache needs on
// them. Every function runs on the given connection; writers must be inside its write.
class CachedObjectStore {
public:
    static std::vector<DatabaseTable> objectTypes();
    static std::vector<std::string> indexSql();

    // Sets.
    static std::optional<std::int64_t> findSet(EncryptedDatabase& db, const std::string& id);
    static std::int64_t addSet(EncryptedDatabase& db, const std::string& id);
    // A new set with every column of `values` (its objectId and parameters unused).
    static std::int64_t addSet(EncryptedDatabase& db, const StoredSetRow& values);
    // Writes every column of `values` into the set in one statement.
    static void updateSetColumns(EncryptedDatabase& db, std::int64_t objectId, const StoredSetRow& values);
    static std::optional<StoredSetRow> loadSet(EncryptedDatabase& db, std::int64_t objectId, bool withParameters = true);
    static void updateSet(EncryptedDatabase& db, std::int64_t objectId, SetColumn column, const std::optional<std::string>& value);
    static void updateSet(EncryptedDatabase& db, std::int64_t objectId, SetColumn column, std::optional<double> value);
    static void updateSetFlag(EncryptedDatabase& db, std::int64_t objectId, std::optional<bool> value);
    // First set, in stored order, whose isDefault is true.
    static std::optional<std::int64_t> firstDefaultSet(EncryptedDatabase& db);
    static std::vector<std::int64_t> allSetObjectIds(EncryptedDatabase& db);
    // The mark of a local edit the backend has not answered yet: set with the edit's
    // token, cleared by the answer to that edit (a later edit's token stays).
    static void setLocalEdit(EncryptedDatabase& db, std::int64_t objectId, const std::optional<std::string>& token);
    static void finishLocalEdit(EncryptedDatabase& db, const std::string& id, const std::string& token);
    // The marked sets, as (objectId, token).
    static std::vector<std::pair<std::int64_t, std::string>> localEdits(EncryptedDatabase& db);
    // Deletes the set's parameter objects, then the set.
    static void deleteSetAndParameters(EncryptedDatabase& db, std::int64_t objectId);
    static void deleteAll(EncryptedDatabase& db);

    // All sets, newest timestamp first, optionally only those of one processing
    // algorithm, with or without their parameters.
    static std::vector<StoredSetRow> loadSetsNewestFirst(EncryptedDatabase& db,
                                                         const std::optional<std::string>& processingAlgorithmId = std::nullopt,
                                                         bool withParameters = true);
    // The same rows in their compact form.
    static CompactSets loadCompactSetsNewestFirst(EncryptedDatabase& db,
                                                  const std::optional<std::string>& processingAlgorithmId = std::nullopt);
    // Every stored parameter, set by set in list order, as (set, position, key number,
    // value): for a reader that wants no rows of its own for them.
    using ParameterVisitor = std::function<void(std::int64_t setObjectId, std::int64_t position,
                                                std::optional<std::int64_t> key, std::optional<double> value)>;
    static void forEachParameter(EncryptedDatabase& db, const ParameterVisitor& visit);

    // Parameters. A parameter is stored in its set's list, as the row of its list
    // position; its id is the set's id, "_" and its key, and as no key string has a
    // "_" the id names exactly one set and key.
    // A parameter's identity: its set and list position, which it keeps while stored.
    static std::int64_t parameterObjectId(std::int64_t setObjectId, std::int64_t position);
    static StoredParameterList parameterList(EncryptedDatabase& db, std::int64_t setObjectId);
    static void setParameterValue(EncryptedDatabase& db, std::int64_t setObjectId, std::int64_t position,
                                  std::optional<double> value);
    // Adds the rows to the set's list, several to a statement.
    static void addParameters(EncryptedDatabase& db, std::int64_t setObjectId, const std::vector<NewParameterRow>& rows);
    static void deleteParameter(EncryptedDatabase& db, std::int64_t setObjectId, std::int64_t position);

    // Key strings. Numbers are never reused: a key string, once stored, keeps its row.
    static StoredKeys keys(EncryptedDatabase& db);
    // The number of `key`, stored first when it is new (inside a write).
    static std::int64_t keyNumber(EncryptedDatabase& db, std::string_view key, StoredKeys& keys);

    // The statement that adds `rows` parameters of one set: ?1 is the set, then the
    // position, key number and value of each row. Rows go in chunks of these sizes.
    static const std::string& addParametersSql(std::size_t rows);
    static constexpr std::size_t kAddChunks[] = {64, 8, 1};

    // The layouts of the same schema version that a file may still have, and the
    // statements that bring each up to date.
    static std::vector<DatabaseMigration> migrations();
};

}  // namespace app
