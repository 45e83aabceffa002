// Time to write (new, then unchanged) and to load 1,000 stereo profiles of 114 parameters
// through the encrypted cache, against the peer: the same rows, tables and statements in
// plain, unencrypted SQLite with the same settings and one transaction per write. The
// peer's load gives rows (strings and numbers); the cache's gives profiles.
// Runs alternate which of the two goes first; medians and ratios come at the end.
//
//   profiles_cache_bench [runs]      (default 5)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include "app/profiles/cached_object_store.h"
#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_set.h"
#include "foundation/run_loop.h"

namespace {

using Clock = std::chrono::steady_clock;
using Sets = std::vector<std::shared_ptr<app::DspParametersSet>>;
constexpr int kProfiles = 1000;

// The steady clock is not moved by changes to the system time, so a figure can't jump or turn
// negative while a run is under way.
double millis(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Builds the one input that both sides write in each run. Everything follows from the index, so
// the cache and the peer store equal values and their figures can be compared.
Sets makeProfiles() {
    const auto keys = app::DspParametersSetKey::allKeys();
    Sets sets;
    for (int i = 0; i < kProfiles; ++i) {
        app::DspParametersSet::Parameters parameters;
        // Keys from index 57 on are used. The count check after the peer's load expects 114 values
        // per profile, so allKeys() has to hold 171 keys; change either number and the check must
        // follow. Profile 2 gets 2 * 0.5 + 60 = 61.0 for key 60.
        for (std::size_t k = 57; k < keys.size(); ++k) parameters.insert(keys[k], i * 0.5 + static_cast<double>(k));
        app::DspParametersSet::Meta meta;
        meta["meta_name"] = std::string("Profile ") + std::to_string(i);
        meta["meta_type"] = std::string("GenericDspParameters");
        meta["meta_hearing_profile_id"] = std::string("hp");
        // One second apart, so ordering by timestamp is unambiguous: the peer's newest-first load
        // starts with profile 999.
        meta["meta_timestamp"] = app::DspParametersSet::Date(std::chrono::seconds(1600000000 + i));
        meta["meta_is_default"] = false;
        // The ids must differ between profiles, because the peer finds a set's row by its id
        // alone.
        sets.push_back(app::DspParametersSet::make("id-" + std::to_string(i), "stable-" + std::to_string(i), "xr_manual",
                                                   "fb_comp_stereo", std::move(parameters), std::move(meta)));
    }
    return sets;
}

// One run of one side, in milliseconds.
struct Figures {
    double writeNew = 0, writeUnchanged = 0, load = 0;
};

// The first two fields of /proc/loadavg are the averages over one and five minutes. If the file
// can't be read, both strings stay empty and only the space between them is printed.
std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five;
    file >> one >> five;
    return one + " " + five;
}

// ---- the encrypted cache ----

double timedWrite(const std::shared_ptr<app::DspParametersCache>& cache, const Sets& sets) {
    bool done = false;
    const auto start = Clock::now();
    // The completion sets done on an error too, so a failed write is printed and ends the wait
    // below instead of holding it up.
    cache->setCachedSets(sets, [&](const std::optional<app::DspParametersCacheError>& error) {
        if (error) std::fprintf(stderr, "write failed: %s\n", error->message().c_str());
        done = true;
    });
    // Turns the main run loop until the completion has run. The figure therefore covers the whole
    // write, not just the call that starts it.
    foundation::RunLoop::main().runUntil([&] { return done; }, 600);
    return millis(start);
}

// One run of the cache on an empty directory. The time to open goes out through its own parameter,
// since the peer has no matching figure.
Figures cacheRun(const std::filesystem::path& directory, const Sets& sets, double& open) {
    std::vector<std::uint8_t> key(64);
    // A fixed pattern cut to eight bits, the same in each run: byte 0 is 7, and byte 20 is 267,
    // kept as 11.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 7);
    auto cache = app::DspParametersCache::create(key, app::DspParametersCache::defaultDatabaseName(), std::nullopt, directory);
    auto start = Clock::now();
    cache->database();  // key derivation and file creation are not part of the figures
    open = millis(start);

    Figures f;
    f.writeNew = timedWrite(cache, sets);
    f.writeUnchanged = timedWrite(cache, sets);  // nothing changed: only reads
    start = Clock::now();
    const auto loaded = cache->allParametersSets();
    f.load = millis(start);
    // A wrong count is only reported; the run still enters the medians, so look at stderr before
    // using the numbers.
    if (loaded.size() != sets.size()) std::fprintf(stderr, "loaded %zu sets\n", loaded.size());
    // Comes after the last timer has been read, so this wait is in none of the figures.
    cache->waitForPendingWrites();
    return f;
}

// ---- the peer ----

class Plain {
public:
    // Creates the tables and indexes from the cache's own SQL, so a schema change there reaches
    // the peer as well. The journal mode is set first because SQLite can't switch to WAL inside a
    // transaction.
    explicit Plain(const std::filesystem::path& path) {
        check(sqlite3_open(path.c_str(), &db_));
        exec("PRAGMA journal_mode = WAL");
        std::string sql = "BEGIN;";
        for (const auto& table : app::CachedObjectStore::objectTypes()) sql += table.createSql + ";";
        for (const auto& index : app::CachedObjectStore::indexSql()) sql += index + ";";
        exec(sql + "COMMIT");
    }
    // Statements go before the connection: sqlite3_close refuses to close while one of them is
    // still open.
    ~Plain() {
        for (auto* s : statements_) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    // Takes the results of step as well as those of open, prepare and exec, hence three good
    // codes. Anything else ends the program, as figures from a half-done run would mean nothing.
    void check(int rc) {
        if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
            std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db_));
            std::exit(1);
        }
    }
    void exec(const std::string& sql) { check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr)); }
    // The statement belongs to this object, which finalizes it in the destructor; callers must not
    // do so themselves.
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr));
        statements_.push_back(s);
        return s;
    }
    // True while there is a row to read, false at the end. Errors don't return, since check ends
    // the program.
    bool step(sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        check(rc);
        return rc == SQLITE_ROW;
    }
    // To be called after each use. SQLite refuses new bindings on a statement that has been
    // stepped but not reset, and a reset alone keeps the old bindings.
    void done(sqlite3_stmt* s) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    // The cache's write: a larger page cache for the write's pages, one transaction.
    template <class Body>
    void write(Body body) {
        // A negative cache_size counts kibibytes instead of pages, so the limit does not depend on
        // the page size.
        exec("PRAGMA cache_size = -" + std::to_string(app::EncryptedDatabase::kWriteCacheKilobytes));
        // Takes the write lock at once rather than at the first insert.
        exec("BEGIN IMMEDIATE");
        body();
        exec("COMMIT");
        // Back to 2000 KiB, SQLite's usual default, and then the pages that the write had gathered
        // are released. Both steps fall within the write's figure.
        exec("PRAGMA cache_size = -2000");
        sqlite3_db_release_memory(db_);
    }
    sqlite3* db() { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// SQLITE_TRANSIENT makes SQLite copy the text, so the caller may pass a temporary. Parameter
// indexes start at 1.
void bindText(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The peer's run has the same three timed stages as cacheRun: write into empty tables, write the
// same sets again, load. Opening the file and preparing the write statements happen before the
// first timer starts.
Figures plainRun(const std::filesystem::path& path, const Sets& sets) {
    Plain db(path);
    auto* findSet = db.prepare("SELECT objectId FROM CachedDspParametersSet WHERE id = ?");
    auto* addSet = db.prepare(
        "INSERT INTO CachedDspParametersSet (id, stableId, name, type, timestamp, hearingProfileId, optimizationAlgorithmId, "
        "processingAlgorithmId, isDefault) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto* setColumns = db.prepare(
        "SELECT objectId, id, stableId, name, type, timestamp, hearingProfileId, optimizationAlgorithmId, "
        "processingAlgorithmId, isDefault FROM CachedDspParametersSet WHERE objectId = ?");
    auto* list = db.prepare("SELECT position, key, value FROM CachedDspParameter WHERE setObjectId = ? ORDER BY position");
    auto* allSets = db.prepare("SELECT objectId FROM CachedDspParametersSet ORDER BY objectId");
    auto* readKeys = db.prepare("SELECT number, key FROM CachedDspParameterKey");
    auto* addKey = db.prepare("INSERT INTO CachedDspParameterKey (key) VALUES (?)");
    // Key strings by number and back, read in each transaction as the cache does.
    std::unordered_map<std::string, std::int64_t> keyNumbers;
    std::unordered_map<std::int64_t, std::string> keyStrings;
    // The maps outlive a transaction, so they are emptied before being filled again. Both emplace
    // calls copy the text, which SQLite keeps valid only until the next step or reset.
    auto loadKeys = [&] {
        keyNumbers.clear();
        keyStrings.clear();
        while (db.step(readKeys)) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(readKeys, 1));
            keyNumbers.emplace(text, sqlite3_column_int64(readKeys, 0));
            keyStrings.emplace(sqlite3_column_int64(readKeys, 0), text);
        }
        db.done(readKeys);
    };
    // Gives a key's number, adding a row for a key not met before. The new rowid serves as the
    // number and must agree with the number column, which loadKeys reads later. Across the first
    // write, each distinct key is inserted once and then found in the map.
    auto keyNumber = [&](const std::string& key) {
        if (auto it = keyNumbers.find(key); it != keyNumbers.end()) return it->second;
        bindText(addKey, 1, key);
        db.step(addKey);
        db.done(addKey);
        const std::int64_t number = sqlite3_last_insert_rowid(db.db());
        keyNumbers.emplace(key, number);
        return number;
    };
    // One prepared insert for each chunk size, so no SQL is compiled inside the timed write.
    std::vector<std::pair<std::size_t, sqlite3_stmt*>> addParameters;
    for (std::size_t n : app::CachedObjectStore::kAddChunks)
        addParameters.emplace_back(n, db.prepare(app::CachedObjectStore::addParametersSql(n)));

    // Counts stored sets that are not among those just written. None are expected in a fresh
    // database, so a count above zero is only reported. The scan runs inside the transaction and
    // is part of the write's figure.
    auto staleCheck = [&](const std::unordered_set<std::int64_t>& kept) {
        std::size_t stale = 0;
        while (db.step(allSets)) stale += kept.count(sqlite3_column_int64(allSets, 0)) ? 0 : 1;
        db.done(allSets);
        if (stale) std::fprintf(stderr, "peer: %zu stale sets\n", stale);
    };

    Figures f;
    auto start = Clock::now();
    db.write([&] {
        std::unordered_set<std::int64_t> kept;
        loadKeys();
        for (const auto& s : sets) {
            bindText(findSet, 1, s->id());
            if (db.step(findSet)) std::fprintf(stderr, "peer: %s is there already\n", s->id().c_str());
            db.done(findSet);
            bindText(addSet, 1, s->id());
            bindText(addSet, 2, s->stableId());
            bindText(addSet, 3, s->name());
            bindText(addSet, 4, s->type());
            sqlite3_bind_double(addSet, 5, std::chrono::duration<double>(s->timestamp().time_since_epoch()).count());
            bindText(addSet, 6, s->hearingProfileId());
            bindText(addSet, 7, s->optimizationAlgorithmId());
            bindText(addSet, 8, s->processingAlgorithmId());
            sqlite3_bind_int(addSet, 9, s->isDefault() ? 1 : 0);
            db.step(addSet);
            db.done(addSet);
            // Read before any parameter goes in: inserting a key or parameter row would replace
            // the last rowid.
            const std::int64_t setRow = sqlite3_last_insert_rowid(db.db());
            kept.insert(setRow);
            // A new set has no parameter rows yet, so the loop has nothing to take in; the query
            // itself is part of the timed work.
            sqlite3_bind_int64(list, 1, setRow);
            while (db.step(list)) {
            }
            db.done(list);

            // Plain pointers give access by index for the chunks. The sets own the parameters and
            // outlive this list.
            std::vector<const app::DspParametersSetParameter*> parameters;
            for (const auto& p : s->parameters()) parameters.push_back(p.get());
            std::size_t next = 0;
            // Uses each chunk size as often as it fits, then moves to the next with what is left.
            // With sizes 50 and 1, for instance, 114 parameters would take two inserts of 50 and
            // fourteen of 1. A remainder smaller than the last size would not be written, so the
            // sizes have to end in 1.
            for (const auto& [chunk, statement] : addParameters) {
                while (parameters.size() - next >= chunk) {
                    sqlite3_bind_int64(statement, 1, setRow);
                    for (std::size_t i = 0; i < chunk; ++i) {
                        // Index 1 is the set's row, followed by position, key and value for each
                        // parameter: the third one (i = 2) binds 8, 9 and 10.
                        const int first = static_cast<int>(2 + 3 * i);
                        sqlite3_bind_int64(statement, first, static_cast<std::int64_t>(next + i));
                        sqlite3_bind_int64(statement, first + 1, keyNumber(parameters[next + i]->key().description()));
                        sqlite3_bind_double(statement, first + 2, parameters[next + i]->value());
                    }
                    db.step(statement);
                    db.done(statement);
                    next += chunk;
                }
            }
        }
        staleCheck(kept);
    });
    f.writeNew = millis(start);

    // Second write with the same sets: everything is looked up and compared, and no set or
    // parameter row is written.
    start = Clock::now();
    db.write([&] {
        std::unordered_set<std::int64_t> kept;
        std::size_t differing = 0;
        loadKeys();
        for (const auto& s : sets) {
            bindText(findSet, 1, s->id());
            db.step(findSet);
            // The first write stored each id, so a row is there. The column has to be read before
            // done resets the statement.
            const std::int64_t setRow = sqlite3_column_int64(findSet, 0);
            db.done(findSet);
            kept.insert(setRow);
            sqlite3_bind_int64(setColumns, 1, setRow);
            if (db.step(setColumns)) {
                const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(setColumns, 3));
                differing += name && s->name() == name ? 0 : 1;
            }
            db.done(setColumns);
            sqlite3_bind_int64(list, 1, setRow);
            auto p = s->parameters().begin();
            // Rows come back by position, the order in which the first write walked the
            // parameters, so both sides advance together. Values are compared exactly, as SQLite
            // stores a double without rounding. A row beyond the last parameter counts as a
            // difference.
            while (db.step(list)) {
                if (p == s->parameters().end() || keyNumber((*p)->key().description()) != sqlite3_column_int64(list, 1) ||
                    (*p)->value() != sqlite3_column_double(list, 2))
                    ++differing;
                if (p != s->parameters().end()) ++p;
            }
            db.done(list);
        }
        if (differing) std::fprintf(stderr, "peer: %zu values differ\n", differing);
        staleCheck(kept);
    });
    f.writeUnchanged = millis(start);

    start = Clock::now();
    struct Row {
        std::string id, name;
        double timestamp = 0;
        std::vector<std::pair<std::string, double>> parameters;
    };
    std::vector<Row> rows;
    // Maps objectId to an index into rows, not a pointer, because rows moves its elements as it
    // grows.
    std::unordered_map<std::int64_t, std::size_t> byObject;
    loadKeys();
    auto* readSets = db.prepare(
        "SELECT objectId, id, stableId, name, type, timestamp, hearingProfileId, optimizationAlgorithmId, "
        "processingAlgorithmId, isDefault FROM CachedDspParametersSet ORDER BY timestamp DESC, objectId");
    while (db.step(readSets)) {
        byObject.emplace(sqlite3_column_int64(readSets, 0), rows.size());
        rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(readSets, 1)),
                        reinterpret_cast<const char*>(sqlite3_column_text(readSets, 3)), sqlite3_column_double(readSets, 5), {}});
    }
    // One ordered pass over the parameters of all sets instead of a query per set; each row's list
    // fills in position order.
    auto* readParameters =
        db.prepare("SELECT setObjectId, position, key, value FROM CachedDspParameter ORDER BY setObjectId, position");
    std::size_t values = 0;
    while (db.step(readParameters)) {
        auto it = byObject.find(sqlite3_column_int64(readParameters, 0));
        // A parameter without a known set or key is left out and not counted, so it shows up in
        // the total checked below.
        if (it == byObject.end()) continue;
        auto key = keyStrings.find(sqlite3_column_int64(readParameters, 2));
        if (key == keyStrings.end()) continue;
        rows[it->second].parameters.emplace_back(key->second, sqlite3_column_double(readParameters, 3));
        ++values;
    }
    f.load = millis(start);
    // For 1,000 profiles the total must be 114,000.
    if (values != sets.size() * 114) std::fprintf(stderr, "peer read %zu values\n", values);
    return f;
}

// Takes a copy because it sorts, and needs at least one value. {3, 1, 2} gives 2; {4, 1, 2, 3}
// gives 2.5, the mean of the middle two.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, and max lifts that to one run, so median has a
    // value to work on.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Must come before the first cache run, because timedWrite turns the main run loop on this
    // thread.
    foundation::RunLoop::adoptCurrentThreadAsMain();
    const auto sets = makeProfiles();
    // The process id keeps two benches running at once out of each other's files.
    const auto root = std::filesystem::temp_directory_path() / ("velliq-profiles-bench-" + std::to_string(::getpid()));

    std::printf("profiles: %d x 114 parameters, %d runs, load average at start %s\n", kProfiles, runs, loadAverage().c_str());
    std::printf("%-4s %-9s %12s %12s %12s\n", "run", "", "write new", "unchanged", "load");
    std::vector<Figures> cache, plain;
    std::vector<double> opens;
    for (int run = 0; run < runs; ++run) {
        // Both sides start each run without files; otherwise "write new" would find the sets of
        // the run before.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        auto one = [&](bool encrypted) {
            if (encrypted) {
                double open = 0;
                cache.push_back(cacheRun(root / "cache", sets, open));
                opens.push_back(open);
            } else {
                plain.push_back(plainRun(root / "plain.sqlite", sets));
            }
        };
        // Alternate the order so that neither side always runs on a warmer machine.
        one(run % 2 == 0);
        // Run 0 measures the encrypted cache first, run 1 the plain database, and so on in turn.
        one(run % 2 != 0);
        for (const auto* f : {&cache.back(), &plain.back()})
            std::printf("%-4d %-9s %9.1f ms %9.1f ms %9.1f ms\n", run + 1, f == &cache.back() ? "encrypted" : "plain",
                        f->writeNew, f->writeUnchanged, f->load);
    }
    std::filesystem::remove_all(root);

    auto medianOf = [](const std::vector<Figures>& all, double Figures::*field) {
        std::vector<double> values;
        for (const auto& f : all) values.push_back(f.*field);
        return median(values);
    };
    // Divides run by run and then takes the median, so both halves of a ratio come from the same
    // run. This can differ from the ratio of the medians: 10, 20, 60 against 10, 5, 20 gives
    // ratios 1, 4, 3 and so 3, while the medians give 20 / 10 = 2.
    auto ratioOf = [&](double Figures::*field) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < cache.size(); ++i) ratios.push_back(cache[i].*field / plain[i].*field);
        return median(ratios);
    };
    std::printf("\nmedians (load average at end %s; first open of the file %.1f ms)\n", loadAverage().c_str(), median(opens));
    std::printf("%-28s %12s %12s %12s\n", "", "write new", "unchanged", "load");
    std::printf("%-28s %9.1f ms %9.1f ms %9.1f ms\n", "encrypted cache", medianOf(cache, &Figures::writeNew),
                medianOf(cache, &Figures::writeUnchanged), medianOf(cache, &Figures::load));
    std::printf("%-28s %9.1f ms %9.1f ms %9.1f ms\n", "plain SQLite", medianOf(plain, &Figures::writeNew),
                medianOf(plain, &Figures::writeUnchanged), medianOf(plain, &Figures::load));
    std::printf("%-28s %12.2f %12.2f %12.2f\n", "ratio cache/plain (median)", ratioOf(&Figures::writeNew),
                ratioOf(&Figures::writeUnchanged), ratioOf(&Figures::load));
    return 0;
}
