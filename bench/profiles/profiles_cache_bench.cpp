// Time to write and to load 1,000 stereo profiles of 114 parameters through the encrypted
// cache, and the same rows written and read through plain, unencrypted SQLite with
// prepared statements in one transaction (the peer).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/profiles/cached_object_store.h"
#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_set.h"
#include "foundation/run_loop.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProfiles = 1000;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<std::shared_ptr<app::DspParametersSet>> makeProfiles() {
    const auto keys = app::DspParametersSetKey::allKeys();
    std::vector<std::shared_ptr<app::DspParametersSet>> sets;
    for (int i = 0; i < kProfiles; ++i) {
        app::DspParametersSet::Parameters parameters;
        for (std::size_t k = 57; k < keys.size(); ++k) parameters.insert(keys[k], i * 0.5 + static_cast<double>(k));
        app::DspParametersSet::Meta meta;
        meta["meta_name"] = std::string("Profile ") + std::to_string(i);
        meta["meta_type"] = std::string("GenericDspParameters");
        meta["meta_hearing_profile_id"] = std::string("hp");
        meta["meta_timestamp"] = app::DspParametersSet::Date(std::chrono::seconds(1600000000 + i));
        meta["meta_is_default"] = false;
        sets.push_back(app::DspParametersSet::make("id-" + std::to_string(i), "stable-" + std::to_string(i), "xr_manual",
                                                   "fb_comp_stereo", std::move(parameters), std::move(meta)));
    }
    return sets;
}

double timedWrite(const std::shared_ptr<app::DspParametersCache>& cache,
                  const std::vector<std::shared_ptr<app::DspParametersSet>>& sets) {
    bool done = false;
    const auto start = Clock::now();
    cache->setCachedSets(sets, [&](const std::optional<app::DspParametersCacheError>& error) {
        if (error) std::fprintf(stderr, "write failed: %s\n", error->message().c_str());
        done = true;
    });
    foundation::RunLoop::main().runUntil([&] { return done; }, 600);
    return seconds(start);
}

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// The peer: the same three tables, filled and read back with plain SQL.
std::pair<double, double> plainSqlite(const std::filesystem::path& path,
                                      const std::vector<std::shared_ptr<app::DspParametersSet>>& sets) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    check(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), db);
    for (const auto& table : app::CachedObjectStore::objectTypes())
        check(sqlite3_exec(db, table.createSql.c_str(), nullptr, nullptr, nullptr), db);
    for (const auto& index : app::CachedObjectStore::indexSql()) check(sqlite3_exec(db, index.c_str(), nullptr, nullptr, nullptr), db);

    auto start = Clock::now();
    sqlite3_stmt *set = nullptr, *parameter = nullptr, *link = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO CachedDspParametersSet (id, stableId, name, type, timestamp, hearingProfileId, "
                             "optimizationAlgorithmId, processingAlgorithmId, isDefault) VALUES (?,?,?,?,?,?,?,?,?)",
                             -1, &set, nullptr),
          db);
    check(sqlite3_prepare_v2(db, "INSERT INTO CachedDspParameter (id, key, value) VALUES (?,?,?)", -1, &parameter, nullptr), db);
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO CachedDspParametersSet_parameters (setObjectId, position, parameterObjectId) "
                             "VALUES (?,?,?)",
                             -1, &link, nullptr),
          db);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (const auto& s : sets) {
        sqlite3_bind_text(set, 1, s->id().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(set, 2, s->stableId().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(set, 3, s->name().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(set, 4, s->type().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(set, 5, std::chrono::duration<double>(s->timestamp().time_since_epoch()).count());
        sqlite3_bind_text(set, 6, s->hearingProfileId().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(set, 7, s->optimizationAlgorithmId().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(set, 8, s->processingAlgorithmId().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(set, 9, s->isDefault() ? 1 : 0);
        check(sqlite3_step(set), db);
        sqlite3_reset(set);
        const auto setRow = sqlite3_last_insert_rowid(db);
        int position = 0;
        for (const auto& p : s->parameters()) {
            const std::string key = p->key().description();
            const std::string id = s->id() + "_" + key;
            sqlite3_bind_text(parameter, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(parameter, 2, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(parameter, 3, p->value());
            check(sqlite3_step(parameter), db);
            sqlite3_reset(parameter);
            sqlite3_bind_int64(link, 1, setRow);
            sqlite3_bind_int(link, 2, position++);
            sqlite3_bind_int64(link, 3, sqlite3_last_insert_rowid(db));
            check(sqlite3_step(link), db);
            sqlite3_reset(link);
        }
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    const double write = seconds(start);
    sqlite3_finalize(set);
    sqlite3_finalize(parameter);
    sqlite3_finalize(link);

    start = Clock::now();
    sqlite3_stmt* read = nullptr;
    check(sqlite3_prepare_v2(db,
                             "SELECT s.id, s.name, s.timestamp, p.key, p.value FROM CachedDspParametersSet s "
                             "JOIN CachedDspParametersSet_parameters l ON l.setObjectId = s.objectId "
                             "JOIN CachedDspParameter p ON p.objectId = l.parameterObjectId "
                             "ORDER BY s.timestamp DESC, l.position",
                             -1, &read, nullptr),
          db);
    std::vector<std::pair<std::string, double>> values;
    while (sqlite3_step(read) == SQLITE_ROW)
        values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(read, 3)), sqlite3_column_double(read, 4));
    sqlite3_finalize(read);
    const double load = seconds(start);
    if (values.size() != sets.size() * 114) std::fprintf(stderr, "peer read %zu values\n", values.size());
    sqlite3_close(db);
    return {write, load};
}

}  // namespace

int main() {
    foundation::RunLoop::adoptCurrentThreadAsMain();
    const auto directory = std::filesystem::temp_directory_path() / ("velliq-profiles-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(directory);
    const auto sets = makeProfiles();

    std::vector<std::uint8_t> key(64);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 7);
    auto cache = app::DspParametersCache::create(key, app::DspParametersCache::defaultDatabaseName(), std::nullopt, directory);
    cache->database();  // key derivation and file creation are not part of the figures

    const double write = timedWrite(cache, sets);
    const double rewrite = timedWrite(cache, sets);  // nothing changed: only reads
    auto start = Clock::now();
    const auto loaded = cache->allParametersSets();
    const double load = seconds(start);
    if (loaded.size() != sets.size()) std::fprintf(stderr, "loaded %zu sets\n", loaded.size());

    const auto [peerWrite, peerLoad] = plainSqlite(directory / "plain.sqlite", sets);

    std::printf("profiles: %d x 114 parameters\n", kProfiles);
    std::printf("encrypted cache write (new):       %8.1f ms\n", write * 1e3);
    std::printf("encrypted cache write (unchanged): %8.1f ms\n", rewrite * 1e3);
    std::printf("encrypted cache load (converted):  %8.1f ms\n", load * 1e3);
    std::printf("plain SQLite write:                %8.1f ms\n", peerWrite * 1e3);
    std::printf("plain SQLite load (rows only):     %8.1f ms\n", peerLoad * 1e3);
    std::printf("ratio write cache/plain: %.2f\n", write / peerWrite);
    std::printf("ratio load  cache/plain: %.2f\n", load / peerLoad);

    cache.reset();
    std::filesystem::remove_all(directory);
    return 0;
}
