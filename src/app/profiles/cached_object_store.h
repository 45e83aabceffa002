#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Stored parameters by id, for a write that looks many of them up: the ids in one
// buffer, the entries sorted by id.
struct StoredParameterIndex {
    struct Entry {
        std::int64_t objectId = 0;
        std::size_t offset = 0, length = 0;  // of the id in `ids`
        std::optional<double> value;
    };
    std::string ids;
    std::vector<Entry> entries;

    const Entry* find(std::string_view id) const;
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
    // Deletes the set's parameter objects, then the set.
    static void deleteSetAndParameters(EncryptedDatabase& db, std::int64_t objectId);
    static void deleteAll(EncryptedDatabase& db);

    // All sets, newest timestamp first, optionally only those of one processing
    // algorithm, with their parameters; without their ids when only the keys and
    // values are wanted (a profile made from the rows needs no more).
    static std::vector<StoredSetRow> loadSetsNewestFirst(EncryptedDatabase& db,
                                                         const std::optional<std::string>& processingAlgorithmId = std::nullopt,
                                                         bool withParameterIds = true);

    // Parameters.
    static std::optional<StoredParameterRow> findParameter(EncryptedDatabase& db, const std::string& id);
    static std::int64_t addParameter(EncryptedDatabase& db, const std::string& id, const std::string& key);
    static std::int64_t addParameter(EncryptedDatabase& db, std::string_view id, std::string_view key, double value);
    // Every parameter whose id begins with `prefix`: one range read of the id index
    // instead of one look-up per id.
    static StoredParameterIndex parametersWithIdPrefix(EncryptedDatabase& db, const std::string& prefix);
    static void setParameterValue(EncryptedDatabase& db, std::int64_t objectId, std::optional<double> value);
    static std::vector<std::int64_t> parameterList(EncryptedDatabase& db, std::int64_t setObjectId);
    static void appendToList(EncryptedDatabase& db, std::int64_t setObjectId, std::int64_t parameterObjectId);
    // The position appendToList would give next.
    static std::int64_t nextListPosition(EncryptedDatabase& db, std::int64_t setObjectId);
    static void insertInList(EncryptedDatabase& db, std::int64_t setObjectId, std::int64_t position,
                             std::int64_t parameterObjectId);
    static void deleteParameter(EncryptedDatabase& db, std::int64_t objectId);
};

}  // namespace app
