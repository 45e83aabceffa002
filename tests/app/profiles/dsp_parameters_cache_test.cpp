/*
 * Writes hearing profiles into the encrypted cache file and reads them back through the cache, by
 * plain SQL and through the live list built on it. Writes run on the cache's queue and report on
 * the main thread, so the fixture turns each into a blocking call by advancing a virtual clock.
 * The first part covers what a write leaves in the file, cancelling and batches; the next covers
 * opening files with other keys, page sizes, layouts or damage. The last part covers the list
 * observer, the applier that follows it and the index arithmetic between two snapshots.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/profiles/cached_dsp_parameters_set.h"
#include "app/profiles/cached_object_store.h"
#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_cache_observer.h"
#include "app/profiles/dsp_parameters_set.h"
#include "app/profiles/selected_profile_applier.h"
#include "foundation/logging.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"
#include "support/log_capture.h"

namespace app {
namespace {

using Key = DspParametersSetKey;
using Date = DspParametersSet::Date;
using Fields = DspParametersSet::MetaFields;
using Error = std::optional<DspParametersCacheError>;

// Byte i is seed * 31 + i * 7, cut to eight bits: seed 1 begins 31, 38, 45 and seed 2 begins 62,
// 69, 76. The same seed gives the same key again, which is how a test reopens its file, and
// another seed serves as a wrong key.
std::vector<std::uint8_t> makeKey(std::uint8_t seed) {
    std::vector<std::uint8_t> key(64);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    return key;
}

// Seconds since the epoch as the profile's date type; fractions finer than its tick are cut off.
Date at(double seconds) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

// Counts from the first key these tests use for stereo profiles, so stereoKey(0) is allKeys()[57].
// at() throws past the end; the largest index used here is 113, which needs at least 171 keys.
Key stereoKey(std::size_t i) { return Key::allKeys().at(57 + i); }

// Each value has the very type the cache looks for in that field. A value of another type counts
// as absent, as the test with mistyped fields shows.
DspParametersSet::Meta makeMeta(std::string name, double timestamp, bool isDefault = false) {
    DspParametersSet::Meta m;
    m[std::string(DspParametersSet::key(Fields::name))] = std::move(name);
    m[std::string(DspParametersSet::key(Fields::type))] = std::string("GenericDspParameters");
    m[std::string(DspParametersSet::key(Fields::timestamp))] = at(timestamp);
    m[std::string(DspParametersSet::key(Fields::isDefault))] = isDefault;
    m[std::string(DspParametersSet::key(Fields::hearingProfileId))] = std::string("hp-1");
    return m;
}

// The timestamp goes only into the default metadata. A caller that passes its own metadata has to
// put the time in there, which is why such calls name it twice.
std::shared_ptr<DspParametersSet> makeSet(const std::string& id, double timestamp, std::vector<std::pair<Key, double>> values = {},
                                          std::string processing = "fb_comp_stereo", DspParametersSet::Meta m = {}) {
    DspParametersSet::Parameters parameters;
    for (const auto& [key, value] : values) parameters.insert(key, value);
    // Empty metadata stands for the default, so a set without any fields cannot be made this way.
    if (m.empty()) m = makeMeta("Profile " + id, timestamp);
    return DspParametersSet::make(id, "stable-" + id, "xr_manual", std::move(processing), std::move(parameters), std::move(m));
}

// A set whose parameters are read on the cache's queue: lets a test hold a write there.
class GatedSet : public DspParametersSet {
public:
    GatedSet(const std::string& id, double timestamp)
        : DspParametersSet(id, "stable-" + id, "xr_manual", "fb_comp_stereo", {}, makeMeta("Gated " + id, timestamp)) {}
    // Reads on the main thread pass straight through. The first read on another thread announces
    // itself in reached and then blocks until the test fulfils release, which holds the cache's
    // queue in the middle of a write.
    const Parameters& parameters() const override {
        // exchange() lets only one read wait. That matters because a promise hands out its future
        // once, and a second get_future() would throw.
        if (!foundation::RunLoop::isMainThread() && !passed_.exchange(true)) {
            reached.store(true);
            release.get_future().wait();
        }
        return DspParametersSet::parameters();
    }
    using DspParametersSet::parameters;
    // Mutable, like the two other members, because parameters() is const. A test polls this to
    // know that the write has got as far as this set.
    mutable std::atomic<bool> reached{false};
    // Fulfilled once by the test. Until then the queue stands still, and so does every write
    // behind this one.
    mutable std::promise<void> release;

private:
    mutable std::atomic<bool> passed_{false};
};

// Gives each test a cache in a folder of its own, a captured log and helpers that wait for writes.
// Tests drop and remake cache_ freely to act out a restart of the application on the same file.
class DspParametersCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run side by side apart. What an
        // earlier run left under the same name is removed before the cache is made.
        directory_ = std::filesystem::temp_directory_path() /
                     ("velliq-cache-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory_);
        // Captured before the cache is made, so that its very first lines are in the log too.
        logs_.emplace(sink_);
        cache_ = makeCache(makeKey(1));
    }
    void TearDown() override {
        // The cache goes first: its connections are closed while the log is still captured and
        // before the folder is deleted under them.
        cache_.reset();
        logs_.reset();
        std::filesystem::remove_all(directory_);
    }

    // Name and folder are the same each time, so a new cache meets the file of the one before. In
    // an assignment to cache_ the new cache is made before the old one is let go, so tests that
    // need the file closed reset cache_ first.
    std::shared_ptr<DspParametersCache> makeCache(std::vector<std::uint8_t> key) {
        return DspParametersCache::create(std::move(key), DspParametersCache::defaultDatabaseName(), std::nullopt, directory_);
    }

    // Runs one write and pumps the main queue until its completion has run.
    template <class Start>
    Error await(Start start) {
        bool done = false;
        Error result;
        start([&](const Error& error) {
            EXPECT_TRUE(foundation::RunLoop::isMainThread());
            result = error;
            done = true;
        });
        // Completions come through the main queue, which runs only while the clock is advanced. An
        // empty Error means success, so callers assert that the result is false. The 30 seconds
        // are virtual time, not a real wait.
        EXPECT_TRUE(clock_.advanceUntil([&] { return done; }, 30.0));
        return result;
    }
    Error import(const std::shared_ptr<DspParametersSet>& set) {
        return await([&](auto completion) { cache_->importSet(set, completion); });
    }
    Error setAll(std::vector<std::shared_ptr<DspParametersSet>> sets) {
        return await([&](auto completion) { cache_->setCachedSets(std::move(sets), completion); });
    }

    std::int64_t count(const std::string& sql) {
        auto db = cache_->database();
        auto s = db->prepare(sql);
        EXPECT_TRUE(s.step());
        return *s.integer(0);
    }
    // Reads the row from the tables and not through the cache's profile objects, so object ids and
    // unset columns can be seen. An unknown id fails the test and gives an empty row, so the
    // caller's checks still have something to read.
    StoredSetRow stored(const std::string& id) {
        auto db = cache_->database();
        auto objectId = CachedObjectStore::findSet(*db, id);
        EXPECT_TRUE(objectId.has_value()) << id;
        return objectId ? *CachedObjectStore::loadSet(*db, *objectId) : StoredSetRow{};
    }
    bool logged(const std::string& text) { return logs_->contains(text); }

    // Defined further down, because the recording delegate it makes is declared only after this
    // fixture.
    static std::shared_ptr<DspParametersCacheObserverDelegate> recorder();

    foundation::VirtualClock clock_;
    std::filesystem::path directory_;
    std::shared_ptr<foundation::MemorySink> sink_ = std::make_shared<foundation::MemorySink>();
    // Optional, so that TearDown can end the capture at a chosen moment.
    std::optional<test_support::LogCapture> logs_;
    std::shared_ptr<DspParametersCache> cache_;
};

TEST_F(DspParametersCacheTest, ImportedProfileReadsBackAndListsNewestFirst) {
    ASSERT_FALSE(import(makeSet("a", 1000, {{stereoKey(0), 1.5}, {stereoKey(1), -3.0}})));
    ASSERT_FALSE(import(makeSet("b", 3000)));
    ASSERT_FALSE(import(makeSet("c", 2000)));

    auto a = cache_->parametersSet("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->stableId(), "stable-a");
    EXPECT_EQ(a->processingAlgorithmId(), "fb_comp_stereo");
    EXPECT_EQ(a->name(), "Profile a");
    EXPECT_EQ(a->hearingProfileId(), "hp-1");
    EXPECT_EQ(a->timestamp(), at(1000));
    EXPECT_EQ(a->parameters().size(), 2u);
    ASSERT_TRUE(a->parameterFor(stereoKey(1)));
    EXPECT_EQ(a->parameterFor(stereoKey(1))->value(), -3.0);
    EXPECT_EQ(cache_->parametersSet("missing"), nullptr);

    // Imported in the order a, b, c with the times 1000, 3000 and 2000, so the newest-first order
    // b, c, a cannot come from the order of writing.
    std::vector<std::string> ids;
    for (const auto& set : cache_->allParametersSets()) ids.push_back(set->id());
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_TRUE(std::filesystem::exists(directory_ / "StreamingParametersCache.sqlite"));
}

// The triggers turn a needless UPDATE into a failed write, so a successful import proves that only
// changed rows were touched. They compare with IS, which takes two NULLs as equal; with = an unset
// column would never match and the trigger would miss the row.
TEST_F(DspParametersCacheTest, RewritingWritesOnlyChangedValues) {
    auto first = makeSet("a", 1000, {{stereoKey(0), 1.0}, {stereoKey(1), 2.0}});
    ASSERT_FALSE(import(first));
    const StoredSetRow before = stored("a");
    // Any UPDATE that leaves a row as it was aborts the write.
    cache_->database()->execute(
        "CREATE TRIGGER no_idle_set_update BEFORE UPDATE ON CachedDspParametersSet WHEN "
        "NEW.stableId IS OLD.stableId AND NEW.name IS OLD.name AND NEW.type IS OLD.type AND NEW.timestamp IS OLD.timestamp "
        "AND NEW.hearingProfileId IS OLD.hearingProfileId AND NEW.optimizationAlgorithmId IS OLD.optimizationAlgorithmId "
        "AND NEW.processingAlgorithmId IS OLD.processingAlgorithmId AND NEW.isDefault IS OLD.isDefault "
        "BEGIN SELECT RAISE(ABORT, 'idle update'); END;"
        "CREATE TRIGGER no_idle_parameter_update BEFORE UPDATE ON CachedDspParameter WHEN "
        "NEW.key IS OLD.key AND NEW.value IS OLD.value BEGIN SELECT RAISE(ABORT, 'idle update'); END;");

    // The same content again: any UPDATE at all would leave its row as it was and abort this
    // write.
    EXPECT_FALSE(import(makeSet("a", 1000, {{stereoKey(0), 1.0}, {stereoKey(1), 2.0}})));
    EXPECT_EQ(stored("a").fingerprint(), before.fingerprint());

    // Only the name and the second value differ. Updating the first parameter along with them
    // would set off the trigger.
    EXPECT_FALSE(import(makeSet("a", 1000, {{stereoKey(0), 1.0}, {stereoKey(1), 5.0}}, "fb_comp_stereo",
                                makeMeta("Renamed", 1000))));
    const StoredSetRow after = stored("a");
    // Unchanged object ids show that the rows were updated in place, not deleted and inserted
    // anew.
    EXPECT_EQ(after.objectId, before.objectId);
    EXPECT_EQ(after.name, "Renamed");
    ASSERT_EQ(after.parameters.size(), 2u);
    EXPECT_EQ(after.parameters[0].objectId, before.parameters[0].objectId);
    EXPECT_EQ(after.parameters[1].value, 5.0);
}

TEST_F(DspParametersCacheTest, MissingOrMistypedMetaWritesDefaults) {
    ASSERT_FALSE(import(makeSet("a", 1000)));
    ASSERT_EQ(stored("a").type, "GenericDspParameters");

    // Holds three entries, so makeSet() does not put the default metadata in its place. Type and
    // timestamp are left out, and the other three have the wrong type.
    DspParametersSet::Meta odd;
    odd[std::string(DspParametersSet::key(Fields::name))] = 42;  // not a string
    odd[std::string(DspParametersSet::key(Fields::hearingProfileId))] = 1.5;
    odd[std::string(DspParametersSet::key(Fields::isDefault))] = std::string("yes");
    // Taken before the write: a set without a timestamp is given the current time, so the stored
    // one must not lie before this moment. The second taken off below leaves room for rounding.
    const auto now = std::chrono::system_clock::now();
    ASSERT_FALSE(import(makeSet("a", 0, {}, "fb_comp_stereo", odd)));

    const StoredSetRow row = stored("a");
    EXPECT_EQ(row.name, "");
    // The first import stored a type, so an empty one here shows that an absent field overwrites
    // the old value and does not keep it.
    EXPECT_EQ(row.type, "");
    EXPECT_EQ(row.hearingProfileId, "");
    EXPECT_EQ(row.isDefault, false);
    ASSERT_TRUE(row.timestamp);
    EXPECT_GE(*row.timestamp, std::chrono::duration<double>(now.time_since_epoch()).count() - 1.0);
}

TEST_F(DspParametersCacheTest, OnlyOneSetKeepsTheDefaultFlag) {
    auto flagged = [](const std::string& id, bool isDefault) {
        return makeSet(id, 1000, {}, "fb_comp_stereo", makeMeta(id, 1000, isDefault));
    };
    ASSERT_FALSE(import(flagged("a", true)));
    // Both sets come in flagged. The later write wins the flag and takes it from "a", in a row
    // that this import did not name.
    ASSERT_FALSE(import(flagged("b", true)));
    EXPECT_EQ(stored("a").isDefault, false);
    EXPECT_EQ(stored("b").isDefault, true);

    // A set without the flag takes it from nobody, so "b" stays the default.
    ASSERT_FALSE(import(flagged("c", false)));
    EXPECT_EQ(stored("b").isDefault, true);
    EXPECT_EQ(stored("c").isDefault, false);
    EXPECT_EQ(count("SELECT count(*) FROM CachedDspParametersSet WHERE isDefault = 1"), 1);
}

TEST_F(DspParametersCacheTest, LostKeysAreDeletedAndNewKeysAppended) {
    ASSERT_FALSE(import(makeSet("a", 1000, {{stereoKey(0), 1}, {stereoKey(1), 2}, {stereoKey(2), 3}})));
    // Key 1 is gone and key 3 is new: its row is deleted, keys 0 and 2 stay in their order, and 3
    // goes to the end.
    ASSERT_FALSE(import(makeSet("a", 1000, {{stereoKey(0), 1}, {stereoKey(2), 3}, {stereoKey(3), 4}})));

    const StoredSetRow row = stored("a");
    std::vector<std::string> keys;
    for (const auto& p : row.parameters) {
        keys.push_back(*p.key);
        EXPECT_EQ(*p.id, "a_" + *p.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{stereoKey(0).description(), stereoKey(2).description(),
                                              stereoKey(3).description()}));
    // Counts the whole table, so a row left behind by the lost key would show as a 4.
    EXPECT_EQ(count("SELECT count(*) FROM CachedDspParameter"), 3);
}

// A set finds its stored parameters by the prefix of their ids; sets whose ids begin
// with another set's id (or with the byte after "_") keep their own.
TEST_F(DspParametersCacheTest, SetsWhoseIdsShareAPrefixKeepTheirOwnParameters) {
    ASSERT_FALSE(setAll({makeSet("a", 1000, {{stereoKey(0), 1}, {stereoKey(1), 2}}),
                         makeSet("a_b", 900, {{stereoKey(0), 10}, {stereoKey(1), 20}}),
                         makeSet("a`", 800, {{stereoKey(0), 100}})}));
    const StoredSetRow before = stored("a_b");
    // Drops one parameter of "a" and changes the other. A lookup by "a" alone would also catch the
    // rows of "a_b" and "a`"; the separator has to be part of the prefix and the match has to stop
    // before the next byte.
    ASSERT_FALSE(import(makeSet("a", 1000, {{stereoKey(1), 3}})));

    const StoredSetRow a = stored("a");
    ASSERT_EQ(a.parameters.size(), 1u);
    EXPECT_EQ(a.parameters[0].id, "a_" + stereoKey(1).description());
    EXPECT_EQ(a.parameters[0].value, 3.0);
    EXPECT_EQ(stored("a_b").fingerprint(), before.fingerprint());
    ASSERT_EQ(stored("a`").parameters.size(), 1u);
    EXPECT_EQ(stored("a`").parameters[0].value, 100.0);
    // One for "a", two for "a_b" and one for "a`": 1 + 2 + 1 = 4.
    EXPECT_EQ(count("SELECT count(*) FROM CachedDspParameter"), 4);
}

TEST_F(DspParametersCacheTest, SetCachedSetsMergesByIdAndRemovesStaleSets) {
    ASSERT_FALSE(setAll({makeSet("old", 500, {{stereoKey(0), 1}}), makeSet("a", 600)}));
    // Two profiles with one id: the later one's values win, in one stored set.
    ASSERT_FALSE(setAll({makeSet("a", 1000, {{stereoKey(0), 1}}, "fb_comp_stereo", makeMeta("first", 1000)),
                         makeSet("a", 2000, {{stereoKey(1), 2}}, "fb_comp_stereo", makeMeta("second", 2000))}));
    // "old" is not in the second list and is removed. The two entries for "a" become one row, and
    // the parameter that only the first of them had is not kept.
    EXPECT_EQ(count("SELECT count(*) FROM CachedDspParametersSet"), 1);
    const StoredSetRow row = stored("a");
    EXPECT_EQ(row.name, "second");
    ASSERT_EQ(row.parameters.size(), 1u);
    EXPECT_EQ(row.parameters[0].key, stereoKey(1).description());
    EXPECT_EQ(count("SELECT count(*) FROM CachedDspParameter"), 1);

    // An empty list is a valid import that removes every set, with its parameters and its list
    // entries.
    ASSERT_FALSE(setAll({}));
    EXPECT_EQ(count("SELECT count(*) FROM CachedDspParametersSet"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM CachedDspParameter"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM CachedDspParametersSet_parameters"), 0);
}

// Trace: "a" is written, the queue stops inside "b", the cancel arrives, and "b" is let go. "b" is
// still finished, "c" is never begun, and "stale" survives because stale sets are not removed in a
// cancelled import.
TEST_F(DspParametersCacheTest, CancelBetweenSetsKeepsWhatWasWrittenAndReportsCancellation) {
    ASSERT_FALSE(import(makeSet("stale", 100)));
    auto gated = std::make_shared<GatedSet>("b", 2000);
    bool done = false;
    Error result;
    cache_->setCachedSets({makeSet("a", 1000), gated, makeSet("c", 3000)}, [&](const Error& error) {
        result = error;
        done = true;
    });
    // Only when the gate has been reached is it certain that "a" is done and "b" is under way.
    ASSERT_TRUE(clock_.advanceUntil([&] { return gated->reached.load(); }, 30.0));
    // Comes before the release, so the cancellation is in place by the time the queue would turn
    // to "c".
    cache_->cancelImport();
    gated->release.set_value();
    ASSERT_TRUE(clock_.advanceUntil([&] { return done; }, 30.0));

    ASSERT_TRUE(result);
    EXPECT_TRUE(result->isCancellation());
    EXPECT_TRUE(cache_->parametersSet("a"));
    EXPECT_TRUE(cache_->parametersSet("b"));
    EXPECT_FALSE(cache_->parametersSet("c"));
    EXPECT_TRUE(cache_->parametersSet("stale"));
    EXPECT_TRUE(logged("Cancelling import... Done"));
}

TEST_F(DspParametersCacheTest, WriteCancelledBeforeItStartsStillCompletes) {
    // A held import keeps the queue busy, so the next write is still waiting when it is cancelled.
    auto gated = std::make_shared<GatedSet>("blocker", 1000);
    bool blockerDone = false;
    cache_->importSet(gated, [&](const Error&) { blockerDone = true; });
    ASSERT_TRUE(clock_.advanceUntil([&] { return gated->reached.load(); }, 30.0));

    bool done = false;
    Error result;
    cache_->setCachedSets({makeSet("a", 1000)}, [&](const Error& error) {
        result = error;
        done = true;
    });
    // The first call cancels the waiting write and the second finds nothing left to cancel, which
    // gives the log line below. The blocker is a single import and is not affected by either.
    cache_->cancelImport();
    cache_->cancelImport();
    EXPECT_TRUE(logged("Cancelling import... Skipped: Import is not running"));
    gated->release.set_value();
    ASSERT_TRUE(clock_.advanceUntil([&] { return done && blockerDone; }, 30.0));

    ASSERT_TRUE(result);
    // A write that never ran still calls its completion, with a cancellation. A caller that waits
    // for the completion is not left hanging.
    EXPECT_TRUE(result->isCancellation());
    EXPECT_FALSE(cache_->parametersSet("a"));
    EXPECT_TRUE(cache_->parametersSet("blocker"));
}

// Sets that arrive in batches end in the file as the same sets given at once would.
TEST_F(DspParametersCacheTest, AnImportInBatchesEndsAsSetCachedSetsWouldWithTheSameSets) {
    // Made anew on each call, so both ways of importing start from objects of their own. "a" comes
    // twice, in different batches, so merging by id has to work across batches.
    const auto list = [] {
        return std::vector<std::shared_ptr<DspParametersSet>>{
            makeSet("a", 1000, {{stereoKey(0), 1}}), makeSet("b", 2000, {{stereoKey(1), 2}, {stereoKey(2), 3}}),
            makeSet("a", 3000, {{stereoKey(3), 4}}, "fb_comp_stereo", makeMeta("again", 3000)), makeSet("c", 4000)};
    };
    // The whole file as comparable text. Object ids are set to 0 because they depend on what was
    // stored and deleted earlier, which differs between the two runs.
    const auto contents = [&] {
        std::vector<std::string> rows;
        for (const auto& row : CachedObjectStore::loadSetsNewestFirst(*cache_->database())) {
            StoredSetRow copy = row;
            copy.objectId = 0;
            for (auto& p : copy.parameters) p.objectId = 0;
            rows.push_back(copy.fingerprint());
        }
        return rows;
    };
    ASSERT_FALSE(setAll({makeSet("stale", 100, {{stereoKey(0), 9}}), makeSet("b", 50)}));
    ASSERT_FALSE(setAll(list()));
    const auto whole = contents();

    // Brings the file back to the same starting point: one set to be removed and one to be
    // overwritten.
    ASSERT_FALSE(setAll({makeSet("stale", 100, {{stereoKey(0), 9}}), makeSet("b", 50)}));
    // The batches are {a, b}, an empty one and {a again, null, c}. The empty batch and the null
    // entry must change nothing, and finish() is what lets the import remove stale sets and
    // complete.
    const Error result = await([&](auto completion) {
        auto import = cache_->importSets(completion);
        auto sets = list();
        import->add({sets[0], sets[1]});
        import->add({});
        import->add({sets[2], nullptr, sets[3]});
        import->finish();
    });
    ASSERT_FALSE(result) << result->description();
    EXPECT_EQ(contents(), whole);
    EXPECT_FALSE(cache_->parametersSet("stale"));
}

// An import abandoned or cancelled part-way keeps nothing: the file holds what it held
// before, and writes queued behind it run once it has ended.
TEST_F(DspParametersCacheTest, AnImportThatEndsPartWayKeepsNothing) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "abandoned");
        ASSERT_FALSE(setAll({makeSet("old", 100, {{stereoKey(0), 1}})}));
        Error result;
        bool done = false;
        auto import = cache_->importSets([&](const Error& error) {
            result = error;
            done = true;
        });
        // Last in its batch: once its gate is reached, the queue has already dealt with "new" and
        // the changed "old", so there is something to undo.
        auto gated = std::make_shared<GatedSet>("gated", 250);
        import->add({makeSet("new", 200), makeSet("old", 300, {{stereoKey(0), 2}}), gated});
        bool behindDone = false;
        cache_->importSet(makeSet("behind", 400), [&](const Error&) { behindDone = true; });
        // The batch is being written while the import waits for more.
        ASSERT_TRUE(clock_.advanceUntil([&] { return gated->reached.load(); }, 30.0));
        gated->release.set_value();
        // The batch is let go, but the import has not been finished, so it still occupies the
        // queue and the write behind it cannot run.
        EXPECT_FALSE(done);
        EXPECT_FALSE(behindDone);
        if (cancel) cache_->cancelImport();
        else import->abandon();
        // Sets after the end are dropped.
        import->add({makeSet("late", 500)});
        import->finish();
        ASSERT_TRUE(clock_.advanceUntil([&] { return done && behindDone; }, 30.0));
        ASSERT_TRUE(result);
        // Both endings report an error, and only cancelImport() reports it as a cancellation.
        EXPECT_EQ(result->isCancellation(), cancel);
        EXPECT_FALSE(cache_->parametersSet("new"));
        EXPECT_FALSE(cache_->parametersSet("gated"));
        EXPECT_FALSE(cache_->parametersSet("late"));
        auto old = cache_->parametersSet("old");
        ASSERT_TRUE(old);
        // The batch carried the value 2 for this key. Reading 1 shows that the part already
        // written was undone.
        EXPECT_EQ(old->parameters().find(stereoKey(0))->value(), 1);
        EXPECT_TRUE(cache_->parametersSet("behind"));
        ASSERT_FALSE(await([&](auto completion) { cache_->deleteSet(makeSet("behind", 0), completion); }));
    }
}

// Waiting for the queue on the main thread, which the import's sets come from, must not
// wait for sets that cannot come.
TEST_F(DspParametersCacheTest, WaitingForPendingWritesAbandonsAnImportThatWaitsForSets) {
    ASSERT_FALSE(import(makeSet("old", 100)));
    Error result;
    bool done = false;
    // Left open on purpose: finish() is never called, so the import waits for sets that only this
    // thread could add.
    auto import = cache_->importSets([&](const Error& error) {
        result = error;
        done = true;
    });
    import->add({makeSet("new", 200)});
    // Blocks the main thread until the queue is empty. Since the open import would keep the queue
    // busy for ever, it is abandoned first, and its completion comes once the clock is advanced.
    cache_->waitForPendingWrites();
    ASSERT_TRUE(clock_.advanceUntil([&] { return done; }, 30.0));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->isCancellation());
    EXPECT_FALSE(cache_->parametersSet("new"));
    EXPECT_TRUE(cache_->parametersSet("old"));
}

TEST_F(DspParametersCacheTest, DeletingRemovesSetAndParametersAndUnknownIdFails) {
    ASSERT_FALSE(import(makeSet("a", 1000, {{stereoKey(0), 1}, {stereoKey(1), 2}})));
    ASSERT_FALSE(import(makeSet("b", 1000, {{stereoKey(0), 1}})));

    // Deleting goes by id alone: the set passed in has another time and no parameters. For an id
    // that is not stored, the write reports a failure which is not a cancellation.
    Error unknown = await([&](auto completion) { cache_->deleteSet(makeSet("nope", 0), completion); });
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->isCancellation());
    // Two for "a" and one for "b": the failed deletion took nothing with it.
    EXPECT_EQ(count("SELECT count(*) FROM CachedDspParameter"), 3);

    EXPECT_FALSE(await([&](auto completion) { cache_->deleteSet(makeSet("a", 0), completion); }));
    EXPECT_FALSE(cache_->parametersSet("a"));
    EXPECT_EQ(count("SELECT count(*) FROM CachedDspParameter"), 1);

    EXPECT_FALSE(await([&](auto completion) { cache_->erase(completion); }));
    EXPECT_TRUE(cache_->allParametersSets().empty());
    EXPECT_EQ(count("SELECT count(*) FROM CachedDspParameter"), 0);
}

TEST_F(DspParametersCacheTest, FileIsUnreadableWithoutTheKey) {
    ASSERT_FALSE(import(makeSet("a", 1000, {{stereoKey(0), 1}})));
    // Asked for before the cache is dropped, since the path comes from it.
    const auto path = cache_->fileURL();
    cache_.reset();  // closes every connection

    std::ifstream file(path, std::ios::binary);
    std::array<char, 16> header{};
    file.read(header.data(), header.size());
    // A plain SQLite file begins with these 15 characters and a zero byte; in an encrypted one
    // they must not be readable.
    EXPECT_NE(std::string(header.data(), 15), "SQLite format 3");

    // Runs only where the sqlite3 program is installed. It has no key, so it has to fail and call
    // the file no database.
    if (std::system("command -v sqlite3 >/dev/null 2>&1") == 0) {
        const std::string command = "sqlite3 '" + path.string() + "' 'SELECT count(*) FROM sqlite_master;' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        const int status = ::pclose(pipe);
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(output.find("not a database"), std::string::npos) << output;
    }

    // The same key still opens the file, so it was unreadable above for want of the key and not
    // because it was broken.
    cache_ = makeCache(makeKey(1));
    auto back = cache_->parametersSet("a");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->parameters().size(), 1u);
}

// Every thread's connection is keyed with the file key derived once from the
// passphrase; a file made that way opens with the passphrase alone, as files always did.
TEST_F(DspParametersCacheTest, FileKeyIsDerivedOnceAndFitsThePassphrase) {
    // Opens a connection on this thread, while the imports below run on the queue's thread with a
    // connection of their own. The count of 1 shows that both use one derivation.
    ASSERT_TRUE(cache_->database());
    for (const char* id : {"a", "b", "c"}) ASSERT_FALSE(import(makeSet(id, 1000, {{stereoKey(0), 1}})));
    ASSERT_TRUE(cache_->parametersSet("c"));
    EXPECT_EQ(cache_->keyDerivations(), 1);

    DatabaseConfiguration passphraseOnly = cache_->configuration();
    // Without the shared derived keys, opening has to work the file key out from the passphrase by
    // itself.
    passphraseOnly.derivedKeys = nullptr;
    cache_.reset();
    {
        DatabaseError error;
        auto db = EncryptedDatabase::open(passphraseOnly, error);
        ASSERT_TRUE(db) << error.message;
        auto s = db->prepare("SELECT count(*) FROM CachedDspParametersSet");
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.integer(0), 3);
        // Written through the passphrase-only connection and read below through the cache: both
        // directions work only if the two arrive at the same file key.
        db->write([&] { db->execute("UPDATE CachedDspParametersSet SET name = 'Renamed' WHERE id = 'c'"); });
    }
    cache_ = makeCache(makeKey(1));
    auto c = cache_->parametersSet("c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name(), "Renamed");
    EXPECT_EQ(cache_->allParametersSets().size(), 3u);
    // The count belongs to a cache, so the new one has derived once for itself.
    EXPECT_EQ(cache_->keyDerivations(), 1);
}

TEST_F(DspParametersCacheTest, UnreadableFileIsReplacedByEmptyDatabase) {
    struct Case {
        const char* name;
        bool garbage;  // a file that is not a database instead of a wrong key
    };
    for (const Case& c : {Case{"wrong key", false}, Case{"not a database", true}}) {
        SCOPED_TRACE(c.name);
        // In the second round the file left by the first is keyed with seed 2, so it is replaced
        // here already. The log is cleared further down, so only the reopening under test is
        // judged.
        cache_ = makeCache(makeKey(1));
        ASSERT_FALSE(import(makeSet("a", 1000)));
        const auto path = cache_->fileURL();
        cache_.reset();
        if (c.garbage) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
            // A write-ahead log left beside the file could bring old pages back over the garbage.
            std::filesystem::remove(path.string() + "-wal");
        }
        sink_->clear();
        // With garbage in the file even the right key does not help; otherwise the file is sound
        // and the key is the wrong one.
        cache_ = makeCache(c.garbage ? makeKey(1) : makeKey(2));
        EXPECT_TRUE(cache_->allParametersSets().empty());
        for (const char* line : {" Recreating DB", " Removing existing DB...", " Removing existing DB... Done!",
                                 " Recreating DB...", " Recreating DB... Done!"})
            EXPECT_TRUE(logged(std::string("Cannot open the encrypted SQLCipher database...") + line)) << line;
        // The new file works and keeps what is written to it.
        ASSERT_FALSE(import(makeSet("b", 1000)));
        EXPECT_TRUE(cache_->parametersSet("b"));
        cache_.reset();
    }
}

TEST_F(DspParametersCacheTest, FileOfAnotherLayoutStartsEmpty) {
    ASSERT_FALSE(import(makeSet("a", 1000)));
    // Marks the file with a layout number the cache does not know. It is not read as if it fitted:
    // the file starts again empty, with the cache's own number 1.
    cache_->database()->execute("PRAGMA user_version = 7");
    cache_ = makeCache(makeKey(1));
    EXPECT_TRUE(cache_->allParametersSets().empty());
    EXPECT_EQ(count("PRAGMA user_version"), 1);
}

// New files have 4 KB pages; a file made with SQLCipher's 1 KB default still opens
// and keeps its pages.
TEST_F(DspParametersCacheTest, FilesWithOneKilobytePagesStillOpen) {
    ASSERT_FALSE(import(makeSet("new", 1000, {{stereoKey(0), 1}})));
    EXPECT_EQ(count("PRAGMA page_size"), 4096);
    cache_.reset();
    std::filesystem::remove_all(directory_);

    // Making a cache does not open the file yet. Here it supplies the path and the writing code,
    // while the file itself is first created below with the small pages.
    cache_ = makeCache(makeKey(1));
    DatabaseConfiguration legacy;
    legacy.fileURL = cache_->fileURL();
    legacy.encryptionKey = makeKey(1);
    legacy.objectTypes = CachedObjectStore::objectTypes();
    legacy.indexSql = CachedObjectStore::indexSql();
    // Applies only when a file is created; an existing file keeps the page size it has.
    legacy.newFilePageSize = 1024;
    // Opens, writes one set in a transaction and closes again, so the file's size can be looked at
    // after each call.
    auto writeLegacy = [&](const std::shared_ptr<DspParametersSet>& set) {
        DatabaseError error;
        auto db = EncryptedDatabase::open(legacy, error);
        ASSERT_TRUE(db) << error.message;
        db->write([&] { cache_->writeCachedSet(*set, *db); });
    };
    writeLegacy(makeSet("old", 1000, {{stereoKey(0), 2}, {stereoKey(1), 3}}));
    // Another set until the page count is even.
    for (int i = 0; i < 16 && std::filesystem::file_size(legacy.fileURL) % 2048 != 0; ++i) {
        // A full set of 114 values makes the file grow by several pages. The loop ends as soon as
        // the size is a multiple of 2048, after 16 tries at most.
        std::vector<std::pair<Key, double>> values;
        for (std::size_t k = 0; k < 114; ++k) values.emplace_back(stereoKey(k), static_cast<double>(k));
        writeLegacy(makeSet("filler-" + std::to_string(i), 500, values));
    }
    {
        // A size both page sizes divide: the first one tried reads as a wrong key.
        DatabaseConfiguration guess = legacy;
        guess.newFilePageSize = 2048;
        ASSERT_EQ(std::filesystem::file_size(legacy.fileURL) % 2048, 0u);
        DatabaseError error;
        auto db = EncryptedDatabase::open(guess, error);
        ASSERT_TRUE(db) << error.message;
        auto s = db->prepare("PRAGMA page_size");
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.integer(0), 1024);
    }
    cache_ = makeCache(makeKey(1));
    auto set = cache_->parametersSet("old");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->parameters().size(), 2u);
    // Opening through the cache, whose new files have 4096, does not convert the old file, and the
    // write below works on the small pages.
    EXPECT_EQ(count("PRAGMA page_size"), 1024);
    ASSERT_FALSE(import(makeSet("old", 2000, {{stereoKey(1), 4}})));
    EXPECT_EQ(stored("old").parameters.size(), 1u);
}

// A parameter's id is its set's id, "_" and its key; with no "_" in any key string the
// id names one set and one key, which is what keeps ids unique without storing them.
TEST_F(DspParametersCacheTest, NoKeyStringHasAnUnderscore) {
    for (const Key& key : Key::allKeys()) EXPECT_EQ(key.description().find('_'), std::string::npos) << key.description();
    // The empty key is not in allKeys(), so it is checked by itself.
    EXPECT_EQ(Key().description().find('_'), std::string::npos);
}

// What the two files in data/ hold: written by the cache when parameters were objects
// of their own with a separate list table, once with 4 KB pages and once with the 1 KB
// pages and the rowid list table of older files. "a" was written again without its
// second key and with a fourth, so its list has a gap.
std::vector<std::shared_ptr<DspParametersSet>> filesWithAListTable() {
    // The sets are listed newest first, from 3000 down to 500, because the migration test compares
    // them by position with the cache's own list.
    std::vector<std::pair<Key, double>> all;
    // From -7 for k = 0 up to 49.5 for k = 113. Steps of a half are exact in binary, so the values
    // can be compared for equality after the round trip.
    for (std::size_t k = 0; k < 114; ++k) all.emplace_back(stereoKey(k), k * 0.5 - 7);
    return {makeSet("b", 3000, all, "fb_comp_stereo", makeMeta("Profile b", 3000, true)),
            makeSet("c", 2000, {}, "fb_comp_stereo", makeMeta("Profil \xc3\xa9 \xe2\x9c\x93", 2000)),
            makeSet("a", 1000, {{stereoKey(0), 1.5}, {stereoKey(2), 0.25}, {stereoKey(3), 4.0}}),
            makeSet("a_b", 900, {{stereoKey(0), 10}, {stereoKey(1), 20}}),
            makeSet("mono", 500, {{Key::allKeys().at(0), 0.1}, {Key::allKeys().at(1), 0.2}, {Key::allKeys().at(2), 0.3}},
                    "fb_comp")};
}

TEST_F(DspParametersCacheTest, FilesWithAParameterListTableAreMigratedWithEverything) {
    using Values = std::vector<std::pair<std::string, double>>;
    // Keys and values in stored order, so the comparison also covers the order of the parameters.
    auto values = [](const DspParametersSet& set) {
        Values out;
        for (const auto& p : set.parameters()) out.emplace_back(p->key().description(), p->value());
        return out;
    };
    for (const auto& [file, pageSize] : {std::pair{"cache_with_list_table_4k.sqlite", 4096},
                                         std::pair{"cache_with_list_table_1k.sqlite", 1024}}) {
        SCOPED_TRACE(file);
        cache_.reset();
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
        // Made only for its file path: the old file is copied to that place before anything opens
        // it, and the first read below opens and migrates it.
        cache_ = makeCache(makeKey(1));
        std::filesystem::copy_file(std::filesystem::path(VELLIQ_CACHE_TEST_DATA) / file, cache_->fileURL());
        sink_->clear();

        const auto expected = filesWithAListTable();
        const auto sets = cache_->allParametersSets();
        ASSERT_EQ(sets.size(), expected.size());
        for (std::size_t i = 0; i < sets.size(); ++i) {
            SCOPED_TRACE(expected[i]->id());
            EXPECT_EQ(sets[i]->id(), expected[i]->id());
            EXPECT_EQ(sets[i]->stableId(), expected[i]->stableId());
            EXPECT_EQ(sets[i]->name(), expected[i]->name());
            EXPECT_EQ(sets[i]->timestamp(), expected[i]->timestamp());
            EXPECT_EQ(sets[i]->isDefault(), expected[i]->isDefault());
            EXPECT_EQ(sets[i]->hearingProfileId(), expected[i]->hearingProfileId());
            EXPECT_EQ(sets[i]->processingAlgorithmId(), expected[i]->processingAlgorithmId());
            // For "a" this checks that the gap in its old list is closed without losing a value or
            // changing the order.
            EXPECT_EQ(values(*sets[i]), values(*expected[i]));
        }
        EXPECT_TRUE(logged("Brought the stored layout of StreamingParametersCache.sqlite up to date"));
        EXPECT_EQ(count("PRAGMA page_size"), pageSize);
        EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 3);
        // "b" has 114 entries, "a" 3, "a_b" 2 and "mono" 3, while "c" has none: 122 in all.
        EXPECT_EQ(count("SELECT count(*) FROM CachedDspParametersSet_parameters"), 114 + 3 + 2 + 3);
        for (const auto& p : stored("a").parameters) EXPECT_EQ(p.id, "a_" + *p.key);

        // Writes go on from there: a lost key goes, a new one comes at the end.
        ASSERT_FALSE(import(makeSet("a", 1000, {{stereoKey(2), 0.5}, {stereoKey(4), 5}})));
        ASSERT_FALSE(import(makeSet("d", 4000, {{stereoKey(0), 1}})));
        // A new cache on the migrated file. It must find nothing left to migrate, so the log stays
        // without the message.
        cache_ = makeCache(makeKey(1));
        sink_->clear();
        auto a = cache_->parametersSet("a");
        ASSERT_TRUE(a);
        // Key 2 keeps its place with the new value, keys 0 and 3 are gone, and key 4 is added at
        // the end.
        EXPECT_EQ(values(*a), (Values{{stereoKey(2).description(), 0.5}, {stereoKey(4).description(), 5}}));
        EXPECT_EQ(cache_->allParametersSets().size(), expected.size() + 1);
        EXPECT_FALSE(logged("up to date"));
    }
}

// Files from before sets carried the mark of an unanswered local edit get the column,
// with no set marked, and keep everything else.
TEST_F(DspParametersCacheTest, FilesWithoutTheLocalEditMarkAreMigrated) {
    std::filesystem::create_directories(directory_);
    // Turns the present configuration into the earlier one by taking the column out of the table's
    // description and out of its CREATE statement. Both have to agree, or the file would be made
    // with another layout than the code expects.
    DatabaseConfiguration before = cache_->configuration();
    // With the migrations left in, this connection would itself bring the file up to date.
    before.migrations.clear();
    before.derivedKeys = nullptr;
    for (auto& table : before.objectTypes) {
        if (table.name != "CachedDspParametersSet") continue;
        // Relies on localEdit being the last column; a column added after it would be removed here
        // instead.
        table.columns.pop_back();
        const auto at = table.createSql.find(", localEdit TEXT");
        ASSERT_NE(at, std::string::npos);
        table.createSql.erase(at, std::string(", localEdit TEXT").size());
    }
    {
        DatabaseError error;
        auto db = EncryptedDatabase::open(before, error);
        ASSERT_TRUE(db) << error.message;
        db->write([&] {
            cache_->writeCachedSet(*makeSet("a", 1000, {{stereoKey(0), 1.5}}), *db);
            cache_->writeCachedSet(*makeSet("b", 2000), *db);
        });
    }
    sink_->clear();
    // The first read through the cache finds the old layout and migrates it. The cache was made in
    // SetUp() and has not opened the file before.
    EXPECT_EQ(cache_->allParametersSets().size(), 2u);
    EXPECT_TRUE(logged("Brought the stored layout of StreamingParametersCache.sqlite up to date"));
    EXPECT_TRUE(cache_->localEdits().empty());
    ASSERT_TRUE(cache_->parametersSet("a"));
    EXPECT_EQ(cache_->parametersSet("a")->parameters().size(), 1u);
    // Stores the set together with a token that names this edit. "b" becomes the only marked set,
    // and the migrated "a" stays unmarked.
    ASSERT_FALSE(await([&](auto completion) { cache_->importLocalEdit(makeSet("b", 2500), "t", completion); }));
    ASSERT_EQ(cache_->localEdits().size(), 1u);
    EXPECT_EQ(cache_->localEdits()[0].set->id(), "b");
    // Only the answer to that very edit takes the mark off.
    ASSERT_FALSE(await([&](auto completion) { cache_->finishLocalEdit("b", "another", completion); }));
    EXPECT_EQ(cache_->localEdits().size(), 1u);
    // The right id with the right token: now the mark goes. With the id alone, a late answer to an
    // older edit could take the mark off a newer one.
    ASSERT_FALSE(await([&](auto completion) { cache_->finishLocalEdit("b", "t", completion); }));
    EXPECT_TRUE(cache_->localEdits().empty());
}

// Two threads that open an old file at once: one migrates it, the other finds it
// migrated once it holds the lock, and nothing is lost or replaced.
TEST_F(DspParametersCacheTest, OldFileOpenedOnTwoThreadsAtOnceIsMigratedOnce) {
    std::filesystem::create_directories(directory_);
    std::filesystem::copy_file(std::filesystem::path(VELLIQ_CACHE_TEST_DATA) / "cache_with_list_table_4k.sqlite",
                               cache_->fileURL());
    // Both threads open from the same configuration, and each gets a connection of its own.
    const DatabaseConfiguration config = cache_->configuration();
    std::atomic<int> opened{0};
    auto open = [&] {
        DatabaseError error;
        if (EncryptedDatabase::open(config, error)) ++opened;
    };
    std::thread first(open), second(open);
    first.join();
    second.join();
    EXPECT_EQ(opened.load(), 2);
    // Deleting is the answer to a file that cannot be opened. A thread that met the file half
    // migrated and took it for such a one would leave this line.
    EXPECT_FALSE(logged("deleting the file"));
    EXPECT_EQ(cache_->allParametersSets().size(), filesWithAListTable().size());
    // The 122 parameters of the old file, neither lost nor copied twice.
    EXPECT_EQ(count("SELECT count(*) FROM CachedDspParameter"), 114 + 3 + 2 + 3);
}

TEST_F(DspParametersCacheTest, WriteWithoutDatabaseReportsFailure) {
    // The folder of the file is a plain file: nothing can be opened there.
    std::filesystem::create_directories(directory_.parent_path());
    // A plain file stands where the cache expects its folder, so no database can be created below
    // it.
    std::ofstream(directory_) << "not a folder";
    cache_ = makeCache(makeKey(1));
    EXPECT_EQ(cache_->database(), nullptr);
    EXPECT_TRUE(logged("Opening the SQLCipher database failed: "));
    // Without a database there is nothing to follow, so creating a list gives null and not an
    // empty list.
    EXPECT_EQ(DspParametersCacheObserver::create(recorder(), cache_), nullptr);

    // The write cannot run, yet its completion is still called, with the fixed failure message.
    // Reads answer as if the cache were empty.
    Error result = import(makeSet("a", 1000));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->message(), DspParametersCacheError::kWriteFailedMessage);
    EXPECT_TRUE(cache_->allParametersSets().empty());
    EXPECT_EQ(cache_->parametersSet("a"), nullptr);
    std::filesystem::remove(directory_);
}

// ---- a file damaged while it was closed ----

// What a bad sector leaves: a page of garbage in a file that still opens.
void overwritePage(const std::filesystem::path& file, std::uintmax_t offset) {
    // The fixed seed gives the same garbage on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string garbage(4096, '\0');
    for (auto& byte : garbage) byte = static_cast<char>(random());
    // Opened for reading and writing together, which keeps the rest of the file; opened for
    // writing alone, it would be cut to nothing first.
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// Lists the damaged databases that were set aside. Their -wal and -shm companions carry the same
// beginning and are left out, so the number of names is the number of moves.
std::vector<std::filesystem::path> movedAside(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("StreamingParametersCache.sqlite.corrupt-", 0) == 0 && name.find("-wal") == std::string::npos &&
            name.find("-shm") == std::string::npos)
            files.push_back(entry.path());
    }
    return files;
}

struct CountingDelegate : DspParametersCacheObserverDelegate {
    void didObserveCacheChange(DspParametersCacheObserver&) override { ++changes; }
    int changes = 0;
};

// The garbage hits the sets' own page (the one at 4096, right after the header), which
// takes the unanswered local edit with it, or the timestamp index, which leaves it
// readable. Either way the list that finds the damage gets an empty file that it
// follows, the damaged one is kept beside it, and that happens once per cache.
TEST_F(DspParametersCacheTest, DamagedFileIsMovedAsideAndMadeAnewOnceKeepingWhatEditsCanBeRead) {
    struct Case {
        const char* name;
        const char* page;  // the object whose root page is overwritten
        bool editKept;
    };
    for (const Case& c : {Case{"the sets' page", "CachedDspParametersSet", false},
                          Case{"the timestamp index", "CachedDspParametersSet_timestamp", true}}) {
        SCOPED_TRACE(c.name);
        cache_.reset();
        std::filesystem::remove_all(directory_);
        cache_ = makeCache(makeKey(1));
        std::vector<std::pair<Key, double>> values;
        for (std::size_t k = 0; k < 114; ++k) values.emplace_back(stereoKey(k), static_cast<double>(k));
        ASSERT_FALSE(setAll({makeSet("a", 1000, values), makeSet("b", 2000, values)}));
        // Replaces "a" with an edit that has one parameter and a token. This is the one thing in
        // the file that the backend cannot give back, so it is what the rebuild tries to save.
        ASSERT_FALSE(await([&](auto completion) {
            cache_->importLocalEdit(makeSet("a", 3000, {{stereoKey(0), 9.0}}, "fb_comp_stereo", makeMeta("Edited", 3000)),
                                    "edit-1", completion);
        }));
        // SQLite numbers its pages from 1, so page n starts at (n - 1) * 4096: root page 2 lies at
        // byte 4096.
        const auto root = count("SELECT rootpage FROM sqlite_master WHERE name = '" + std::string(c.page) + "'");
        if (std::string(c.page) == "CachedDspParametersSet") {
            EXPECT_EQ(root, 2);
        }
        const auto path = cache_->fileURL();
        cache_.reset();
        // Closing the last connection folds the write-ahead log into the file. If it were still
        // there, newer copies of the page could hide the garbage.
        ASSERT_FALSE(std::filesystem::exists(path.string() + "-wal"));
        overwritePage(path, static_cast<std::uintmax_t>(root - 1) * 4096);
        const auto damagedSize = std::filesystem::file_size(path);

        sink_->clear();
        cache_ = makeCache(makeKey(1));
        int rebuilds = 0;
        auto token = foundation::NotificationCenter::defaultCenter().addObserver(
            DspParametersCache::kDidRebuildNotification, cache_.get(), nullptr, [&](const foundation::Notification&) { ++rebuilds; });
        auto delegate = std::make_shared<CountingDelegate>();
        // This first read is what meets the damage. The list still comes into being, empty, and
        // follows the file that replaces the damaged one.
        auto live = DspParametersCacheObserver::create(delegate, cache_);
        ASSERT_TRUE(live);
        EXPECT_TRUE(live->isEmpty());
        // The rebuild is announced through the main queue. The short advance after it lets the
        // list take in the new file's content.
        ASSERT_TRUE(clock_.advanceUntil([&] { return rebuilds > 0; }, 30.0));
        clock_.advance(0.1);

        EXPECT_TRUE(logged("is damaged ("));
        EXPECT_TRUE(logged("moving it aside and rebuilding it from the backend"));
        const auto aside = movedAside(directory_);
        ASSERT_EQ(aside.size(), 1u);
        // The same size as before: the damaged file was moved as it was, not copied in part or
        // repaired.
        EXPECT_EQ(std::filesystem::file_size(aside[0]), damagedSize);
        EXPECT_TRUE(logged("Moved the damaged SQLCipher database aside as " + aside[0].filename().string()));

        std::vector<std::string> ids;
        for (const auto& set : cache_->allParametersSets()) ids.push_back(set->id());
        const auto edits = cache_->localEdits();
        if (c.editKept) {
            // "b" was an ordinary profile and is not carried over, although it could be read; only
            // the unanswered edit is.
            EXPECT_EQ(ids, (std::vector<std::string>{"a"}));
            ASSERT_EQ(edits.size(), 1u);
            EXPECT_EQ(edits[0].token, "edit-1");
            EXPECT_EQ(edits[0].set->name(), "Edited");
            EXPECT_EQ(edits[0].set->parameters().size(), 1u);
            EXPECT_TRUE(logged("Kept 1 unanswered local edit(s) of the damaged database"));
        } else {
            EXPECT_TRUE(ids.empty());
            EXPECT_TRUE(edits.empty());
            EXPECT_TRUE(logged("The unanswered local edits of the damaged database cannot be read: "));
        }
        EXPECT_EQ(live->count(), c.editKept ? 1u : 0u);

        // The new file takes writes, and the list follows it.
        ASSERT_FALSE(import(makeSet("c", 4000)));
        clock_.advance(0.1);
        EXPECT_TRUE(cache_->parametersSet("c"));
        // The saved edit, if there is one, plus "c": 1 + 1 = 2 or 0 + 1 = 1.
        EXPECT_EQ(live->count(), c.editKept ? 2u : 1u);
        EXPECT_FALSE(cache_->isOff());

        // Damage found again in the same launch: no second move, and the cache stays off.
        cache_->noteDatabaseError({DatabaseError::kFileAccess, "database disk image is malformed", 11});
        // Gives a second rebuild time to happen, so the checks below would notice it.
        clock_.advance(0.5);
        EXPECT_TRUE(logged("it was rebuilt once in this launch, so the profile cache stays off until the next one"));
        EXPECT_TRUE(cache_->isOff());
        // While the cache is off there is no database for any caller, although the rebuilt file is
        // still on disk.
        EXPECT_EQ(cache_->database(), nullptr);
        EXPECT_EQ(movedAside(directory_).size(), 1u);
        EXPECT_EQ(rebuilds, 1);
        live.reset();
        token.reset();
    }
}

// A write that fails for another reason (here a full disk, before it touches the file)
// has the file checked, once: garbage that no read has met yet shows there.
TEST_F(DspParametersCacheTest, AWriteThatFailsHasTheFileCheckedOnce) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "garbage in the timestamp index" : "a sound file");
        cache_.reset();
        std::filesystem::remove_all(directory_);
        cache_ = makeCache(makeKey(1));
        ASSERT_FALSE(setAll({makeSet("a", 1000), makeSet("b", 2000)}));
        // The index page is chosen because damage there can go unseen until something reads the
        // index.
        const auto root = count("SELECT rootpage FROM sqlite_master WHERE name = 'CachedDspParametersSet_timestamp'");
        const auto path = cache_->fileURL();
        cache_.reset();
        if (damaged) overwritePage(path, static_cast<std::uintmax_t>(root - 1) * 4096);
        sink_->clear();
        cache_ = makeCache(makeKey(1));
        int rebuilds = 0;
        auto token = foundation::NotificationCenter::defaultCenter().addObserver(
            DspParametersCache::kDidRebuildNotification, cache_.get(), nullptr, [&](const foundation::Notification&) { ++rebuilds; });
        // Stands in for a full disk: the write fails with this error before the file is touched,
        // and nothing in the error itself speaks of damage.
        cache_->setWriteFault([] { return DatabaseError{DatabaseError::kFail, "database or disk is full", 13}; });
        // An error is expected from both imports. The first failure has the file checked, and the
        // second must not lead to another rebuild.
        EXPECT_TRUE(import(makeSet("c", 3000)));
        EXPECT_TRUE(import(makeSet("d", 4000)));
        clock_.advance(0.5);
        cache_->setWriteFault(nullptr);
        EXPECT_EQ(rebuilds, damaged ? 1 : 0);
        EXPECT_EQ(logged("The SQLCipher database failed its integrity check: "), damaged);
        EXPECT_EQ(movedAside(directory_).size(), damaged ? 1u : 0u);
        std::vector<std::string> ids;
        for (const auto& set : cache_->allParametersSets()) ids.push_back(set->id());
        // The sound file keeps its two sets, newest first, without "c" and "d", whose writes
        // failed. The damaged one starts empty, since it held no local edit to save.
        const std::vector<std::string> expected = damaged ? std::vector<std::string>() : std::vector<std::string>{"b", "a"};
        EXPECT_EQ(ids, expected);
        token.reset();
    }
}

// ---- live list ----

struct Recorder : DspParametersCacheObserverDelegate {
    // The callbacks as text in the order they came, such as "insert 0" and then "change", so a
    // test can compare a whole sequence at once.
    std::vector<std::string> calls;
    void didObserveCacheChange(DspParametersCacheObserver&) override { record("change"); }
    void didObserveInsertion(DspParametersCacheObserver&, std::size_t i) override { record("insert " + std::to_string(i)); }
    void didObserveModification(DspParametersCacheObserver&, std::size_t i) override { record("modify " + std::to_string(i)); }
    void didObserveDeletion(DspParametersCacheObserver&, std::size_t i) override { record("delete " + std::to_string(i)); }
    void record(std::string call) {
        // Delegates are called on the main thread only; a call from the cache's queue would fail
        // here.
        EXPECT_TRUE(foundation::RunLoop::isMainThread());
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

std::shared_ptr<DspParametersCacheObserverDelegate> DspParametersCacheTest::recorder() { return std::make_shared<Recorder>(); }

class DspParametersCacheObserverTest : public DspParametersCacheTest {
protected:
    // Runs a write and everything it posts, then returns the delegate calls it caused.
    template <class Start>
    std::vector<std::string> callsOf(Start start) {
        // await() returns as soon as the write has completed, but the list hears of it through
        // what the write posts. The advance lets that arrive before the calls are collected.
        EXPECT_FALSE(await(start));
        clock_.advance(0.1);
        return recorder_->take();
    }
    std::vector<std::string> callsOfImport(std::shared_ptr<DspParametersSet> set) {
        return callsOf([&](auto completion) { cache_->importSet(set, completion); });
    }
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

// Insertions are numbered in the new list and deletions in the old one. The index reports come
// first, and each write ends with exactly one "change".
TEST_F(DspParametersCacheObserverTest, ReportsEachWriteOnceWithIndices) {
    auto observer = DspParametersCacheObserver::create(recorder_, cache_);
    ASSERT_TRUE(observer);
    EXPECT_TRUE(observer->isEmpty());

    using Calls = std::vector<std::string>;
    EXPECT_EQ(callsOfImport(makeSet("a", 1000)), (Calls{"insert 0", "change"}));
    EXPECT_EQ(callsOfImport(makeSet("b", 3000)), (Calls{"insert 0", "change"}));
    // With b at 3000 and a at 1000 already listed, 2000 falls between them, at index 1.
    EXPECT_EQ(callsOfImport(makeSet("c", 2000)), (Calls{"insert 1", "change"}));
    // A mono set is never listed: the write still reports once, with no index.
    EXPECT_EQ(callsOfImport(makeSet("mono", 9000, {}, "fb_comp")), (Calls{"change"}));
    EXPECT_EQ(observer->count(), 3u);
    // The time stays the same, so a keeps its place at the end of b, c, a and only its content is
    // reported.
    EXPECT_EQ(callsOfImport(makeSet("a", 1000, {{stereoKey(0), 1}})), (Calls{"modify 2", "change"}));
    // Newest first: a moves to the front.
    EXPECT_EQ(callsOfImport(makeSet("a", 5000, {{stereoKey(0), 1}})), (Calls{"insert 0", "delete 2", "change"}));
    // The list is a, b, c by now, after the move, so b is at index 1.
    EXPECT_EQ(callsOf([&](auto completion) { cache_->deleteSet(makeSet("b", 0), completion); }),
              (Calls{"delete 1", "change"}));

    std::vector<std::string> ids;
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(observer->count()); ++i)
        ids.push_back(observer->parametersSetAt(i)->id());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));

    // Both indices refer to the list as it was before the write, so the second deletion is 1 and
    // not 0 again.
    EXPECT_EQ(callsOf([&](auto completion) { cache_->erase(completion); }), (Calls{"delete 0", "delete 1", "change"}));
    EXPECT_TRUE(observer->isEmpty());
}

TEST_F(DspParametersCacheObserverTest, SearchesSeeOnlyStereoSets) {
    std::vector<std::shared_ptr<DspParametersSet>> sets;
    int n = 0;
    for (auto sample : DspParametersSet::allSampleProfileStableIds()) {
        const std::string stableId(DspParametersSet::rawValue(sample));
        // Each sample is one second newer than the one before, so the list runs backwards: id5 is
        // at index 0 and id0 at index 5.
        auto m = makeMeta(stableId, 1000 + n);
        // Only the first sample names a hearing profile, and that is the flat one. Neither it nor
        // the empty ids may count as a real profile.
        m[std::string(DspParametersSet::key(Fields::hearingProfileId))] = std::string(n == 0 ? "flat" : "");
        // The last sample is stored as mono and so does not count.
        sets.push_back(DspParametersSet::make("id" + std::to_string(n), stableId, "xr_preset",
                                              n == 6 ? "fb_comp" : "fb_comp_stereo", {}, m));
        ++n;
    }
    ASSERT_FALSE(setAll(sets));
    auto observer = DspParametersCacheObserver::create(recorder_, cache_);
    ASSERT_TRUE(observer);
    EXPECT_EQ(observer->count(), 6u);
    EXPECT_FALSE(observer->containsAllSampleProfiles());
    EXPECT_FALSE(observer->hasNonFlatHearingProfile("flat"));
    EXPECT_FALSE(observer->parametersSet("id6"));
    EXPECT_FALSE(observer->indexOf(*sets[6]));
    EXPECT_EQ(observer->indexOf(*sets[0]), 5u);
    EXPECT_EQ(observer->parametersSetAt(0)->id(), "id5");
    // An index before the start or past the end gives null; with six sets the last valid index is
    // 5.
    EXPECT_FALSE(observer->parametersSetAt(-1));
    EXPECT_FALSE(observer->parametersSetAt(6));
    ASSERT_TRUE(observer->cachedSetWithStableId("speech_clarity_stereo"));
    EXPECT_EQ(observer->cachedSetWithStableId("speech_clarity_stereo")->id, "id1");
    EXPECT_EQ(observer->parametersSetWithStableId("speech_clarity_stereo")->id(), "id1");

    // The seventh sample again under its old id, now as stereo. Its time of 500 makes it the
    // oldest, so it enters at index 6 and completes the samples.
    auto stereo = DspParametersSet::make("id6", std::string(DspParametersSet::rawValue(DspParametersSet::SampleProfileStableId::sample7)),
                                         "xr_preset", "fb_comp_stereo", {}, makeMeta("hp", 500));
    stereo->setHearingProfileId("real-profile");
    EXPECT_EQ(callsOfImport(stereo), (std::vector<std::string>{"insert 6", "change"}));
    EXPECT_TRUE(observer->containsAllSampleProfiles());
    EXPECT_TRUE(observer->hasNonFlatHearingProfile("flat"));
    ASSERT_TRUE(observer->cachedSet("id6"));
    EXPECT_EQ(observer->cachedSet("id6")->processingAlgorithmId, "fb_comp_stereo");
}

// The live list keeps its rows compact; each must stand for exactly the full row.
TEST_F(DspParametersCacheTest, CompactRowsExpandToTheFullRowsWithTheSameFingerprint) {
    ASSERT_FALSE(import(makeSet("a", 1000, {{stereoKey(0), 1.5}, {stereoKey(1), -3.0}})));
    ASSERT_FALSE(import(makeSet("b", 3000, {{stereoKey(2), 0.25}})));
    ASSERT_FALSE(import(makeSet("empty", 2000)));
    ASSERT_FALSE(import(makeSet("mono", 4000, {{stereoKey(0), 1}}, "fb_comp")));
    // The database is used directly, because the cache itself offers no way to store a parameter
    // without a key.
    auto db = cache_->database();
    // A parameter whose key string is gone (a file written by an older build, say).
    db->execute("INSERT INTO CachedDspParameter (setObjectId, position, key, value) SELECT objectId, 99, NULL, 7 "
                "FROM CachedDspParametersSet WHERE id = 'b'");
    // Without an algorithm all sets are loaded, the mono one included; with one, only the sets of
    // that algorithm. Both ways of loading have to give the same rows in the same order.
    for (const std::optional<std::string>& algorithm : {std::optional<std::string>(), std::optional<std::string>("fb_comp_stereo")}) {
        SCOPED_TRACE(algorithm.value_or("all"));
        const auto full = CachedObjectStore::loadSetsNewestFirst(*db, algorithm);
        const auto compact = CachedObjectStore::loadCompactSetsNewestFirst(*db, algorithm);
        ASSERT_EQ(compact.rows.size(), full.size());
        for (std::size_t i = 0; i < full.size(); ++i) {
            SCOPED_TRACE(full[i].id.value_or("?"));
            const StoredSetRow expanded = compact.rows[i].expanded();
            EXPECT_EQ(expanded.fingerprint(), full[i].fingerprint());
            // The compact row computes its own fingerprint. It has to equal that of the full row,
            // or the two forms could disagree on what has changed.
            EXPECT_EQ(compact.rows[i].fingerprint(), full[i].fingerprint());
            ASSERT_EQ(expanded.parameters.size(), full[i].parameters.size());
            for (std::size_t k = 0; k < full[i].parameters.size(); ++k) {
                EXPECT_EQ(expanded.parameters[k].objectId, full[i].parameters[k].objectId);
                EXPECT_EQ(expanded.parameters[k].id, full[i].parameters[k].id);
                EXPECT_EQ(expanded.parameters[k].key, full[i].parameters[k].key);
                EXPECT_EQ(expanded.parameters[k].value, full[i].parameters[k].value);
            }
        }
    }
}

// The live list tells changed rows by their digests: rows with the same fingerprint have
// the same digest, and each change of one stored value (or of a value's presence, or a
// character moving from one text into the next) changes it.
TEST(CompactSetRowDigest, FollowsTheFingerprint) {
    // The compact parameters hold pointers to their key strings, so these strings have to outlive
    // the rows.
    const std::string keyA = "a", keyB = "b", keyAB = "ab";
    CompactSetRow base;
    base.set.objectId = 7;
    base.set.id = "set";
    base.set.name = "ab";
    base.set.type = "c";
    base.set.timestamp = 1000;
    base.set.isDefault = false;
    // Each entry is a position, a key and a value.
    base.parameters = {{0, &keyA, 1.0}, {1, &keyB, 2.0}};
    using Change = std::function<void(CompactSetRow&)>;
    // One change to each entry. The move of a character turns "ab" and "c" into "a" and "bc":
    // joined, both read "abc", so the digest has to take in where each text ends.
    const std::vector<std::pair<const char*, Change>> changes = {
        {"object id", [](CompactSetRow& r) { r.set.objectId = 8; }},
        {"name", [](CompactSetRow& r) { r.set.name = "ax"; }},
        {"name none", [](CompactSetRow& r) { r.set.name.reset(); }},
        {"name empty", [](CompactSetRow& r) { r.set.name = ""; }},
        {"a character moves into the next text", [](CompactSetRow& r) { r.set.name = "a"; r.set.type = "bc"; }},
        {"timestamp none", [](CompactSetRow& r) { r.set.timestamp.reset(); }},
        {"timestamp", [](CompactSetRow& r) { r.set.timestamp = 1000.5; }},
        {"default none", [](CompactSetRow& r) { r.set.isDefault.reset(); }},
        {"default", [](CompactSetRow& r) { r.set.isDefault = true; }},
        {"value", [](CompactSetRow& r) { r.parameters[1].value = 2.0000001; }},
        {"value none", [](CompactSetRow& r) { r.parameters[1].value.reset(); }},
        {"sign", [](CompactSetRow& r) { r.parameters[0].value = -1.0; }},
        {"key none", [&](CompactSetRow& r) { r.parameters[0].key = nullptr; }},
        {"key", [&](CompactSetRow& r) { r.parameters[0].key = &keyAB; }},
        {"position", [](CompactSetRow& r) { r.parameters[1].position = 2; }},
        {"one parameter fewer", [](CompactSetRow& r) { r.parameters.pop_back(); }},
    };
    const auto digest = base.computeDigest();
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        CompactSetRow changed = base;
        change(changed);
        // The fingerprint is the yardstick: a change it did not see would prove nothing about the
        // digest.
        ASSERT_NE(changed.fingerprint(), base.fingerprint());
        EXPECT_NE(changed.computeDigest(), digest);
    }
    // Equal content at other addresses.
    const std::string otherA = "a", otherB = "b";
    // Only the addresses of the keys differ, so the digest has to be taken from their text. With
    // the pointers in it, each reload would look like a change.
    CompactSetRow same = base;
    same.parameters = {{0, &otherA, 1.0}, {1, &otherB, 2.0}};
    EXPECT_EQ(same.computeDigest(), digest);
}

TEST_F(DspParametersCacheObserverTest, AValueChangeIsAModificationAndObjectsKeepTheirIdentity) {
    ASSERT_FALSE(import(makeSet("a", 1000, {{stereoKey(0), 1}, {stereoKey(1), 2}})));
    ASSERT_FALSE(import(makeSet("b", 2000, {{stereoKey(0), 1}})));
    auto observer = DspParametersCacheObserver::create(recorder_, cache_);
    ASSERT_TRUE(observer);
    using Calls = std::vector<std::string>;
    const auto a = observer->cachedSet("a");
    ASSERT_TRUE(a);
    // Asked for twice or by stable id, one snapshot gives the same object, so callers may compare
    // pointers while the list stands still.
    EXPECT_EQ(observer->cachedSet("a"), a);
    EXPECT_EQ(observer->cachedSetWithStableId("stable-a"), a);
    ASSERT_EQ(a->parameters.size(), 2u);

    // "b" is newer and stands at 0, so "a" is reported at 1.
    EXPECT_EQ(callsOfImport(makeSet("a", 1000, {{stereoKey(0), 1}, {stereoKey(1), 2.5}})), (Calls{"modify 1", "change"}));
    const auto changed = observer->cachedSet("a");
    ASSERT_TRUE(changed);
    EXPECT_NE(changed, a) << "a new snapshot has objects of its own";
    ASSERT_EQ(changed->parameters.size(), 2u);
    EXPECT_EQ(changed->parameters[1]->value, 2.5);
    EXPECT_EQ(observer->parametersSet("a")->parameterFor(stereoKey(1))->value(), 2.5);
}

TEST_F(DspParametersCacheObserverTest, GoneDelegateOrObserverHearsNothing) {
    auto observer = DspParametersCacheObserver::create(recorder_, cache_);
    ASSERT_TRUE(observer);
    auto other = std::make_shared<Recorder>();
    auto second = DspParametersCacheObserver::create(other, cache_);
    // The list does not keep its delegate alive. With the delegate gone, the second list still
    // follows the cache, as its count shows, but calls nobody.
    other.reset();
    // Here it is the other way round: the recorder lives on, and the list that would call it is
    // gone.
    observer.reset();
    EXPECT_TRUE(callsOfImport(makeSet("a", 1000)).empty());
    EXPECT_EQ(second->count(), 1u);
}

// ---- the selected profile, applied on every change of the list

class SelectedProfileApplierTest : public DspParametersCacheTest {
protected:
    std::shared_ptr<SelectedProfileApplier> makeApplier(SelectedProfileApplier::Owner owner = {}) {
        // The functions read and write the fixture's members on each call, so a test can change
        // storedId after the applier is made. The applier must not outlive the fixture.
        return SelectedProfileApplier::create(
            cache_, [this] { return storedId; },
            [this](const std::shared_ptr<DspParametersSet>& set) { applied.push_back(set ? set->id() : "null"); },
            std::move(owner));
    }
    // Runs a write and the change it posts; what was applied meanwhile.
    template <class Start>
    std::vector<std::string> appliedBy(Start start) {
        // Waits for the write, lets the change it posts reach the applier, and then empties the
        // record for the next step.
        EXPECT_FALSE(await(start));
        clock_.advance(0.1);
        return std::exchange(applied, {});
    }
    std::vector<std::string> appliedByImport(std::shared_ptr<DspParametersSet> set) {
        return appliedBy([&](auto completion) { cache_->importSet(set, completion); });
    }
    std::optional<std::string> storedId;
    std::vector<std::string> applied;
};

TEST_F(SelectedProfileApplierTest, TheStoredSelectionElseTheNewestStereoProfileIsAppliedOnEveryChange) {
    using Ids = std::vector<std::string>;
    auto applier = makeApplier();
    ASSERT_TRUE(applier);
    // Nothing to apply: the audio stays unprocessed.
    EXPECT_FALSE(applier->applySelected());
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(logged("Applying the selected profile.. Skipped: no profile in the cache"));

    EXPECT_EQ(appliedByImport(makeSet("a", 1000)), Ids{"a"});
    EXPECT_EQ(appliedByImport(makeSet("b", 3000)), Ids{"b"});        // the newest
    // The mono set is the newest of all, but it is not in the list. The write still posts a
    // change, so "b" is applied once more.
    EXPECT_EQ(appliedByImport(makeSet("mono", 9000, {}, "fb_comp")), Ids{"b"});  // never a mono set
    storedId = "a";
    // The import of "c" only sets off the change; what is applied is the stored "a", although "b"
    // and "c" are both newer.
    EXPECT_EQ(appliedByImport(makeSet("c", 2000)), Ids{"a"});        // the stored selection wins
    EXPECT_TRUE(applier->applySelected());
    EXPECT_EQ(std::exchange(applied, {}), Ids{"a"});
    // The stored profile's new values are applied as they land.
    EXPECT_EQ(appliedByImport(makeSet("a", 1000, {{stereoKey(0), 4}})), Ids{"a"});
    // A stored id that no listed profile has (deleted, or a mono set): the newest.
    EXPECT_EQ(appliedBy([&](auto completion) { cache_->deleteSet(makeSet("a", 0), completion); }), Ids{"b"});
    // This id is in the file but not in the list, so it is treated like a deleted one. An empty id
    // below has the same effect.
    storedId = "mono";
    EXPECT_EQ(applier->selectedProfile()->id(), "b");
    storedId = std::string();
    EXPECT_EQ(applier->selectedProfile()->id(), "b");
    // An emptied list applies nothing further.
    EXPECT_EQ(appliedBy([&](auto completion) { cache_->erase(completion); }), Ids{});
}

// A profile list of its own (the tuning window's picker) that takes the selection over while it is up.
class FakeOwner : public SelectedProfileOwner {
public:
    // Three answers are possible: the owner's list is empty, it has profiles, or, with no value,
    // it cannot see the cache.
    std::optional<bool> observedProfilesEmpty() const override { return empty; }
    void handleProfilesUpdate() override { ++reapplied; }
    std::optional<bool> empty = false;
    int reapplied = 0;
};

TEST_F(SelectedProfileApplierTest, ListChangesAreTheOwnersToApplyWhileItIsUp) {
    using Ids = std::vector<std::string>;
    auto owner = std::make_shared<FakeOwner>();
    bool up = false;
    // up is looked at on each call, so the owner can come and go during the applier's life without
    // the applier being told.
    auto applier = makeApplier([&]() -> std::shared_ptr<SelectedProfileOwner> { return up ? owner : nullptr; });
    ASSERT_TRUE(applier);
    EXPECT_EQ(appliedByImport(makeSet("a", 1000)), Ids{"a"});
    up = true;
    EXPECT_EQ(appliedByImport(makeSet("b", 3000)), Ids{});
    EXPECT_EQ(owner->reapplied, 0);  // it follows the list itself
    up = false;  // gone again: the applier stands in once more
    // Only "a" is left once "b" is deleted. That it is applied shows that the applier kept
    // following the list while the owner was up.
    EXPECT_EQ(appliedBy([&](auto completion) { cache_->deleteSet(makeSet("b", 0), completion); }), Ids{"a"});
}

TEST_F(SelectedProfileApplierTest, AtTheEnginesStartAnOwnerWithProfilesListedAppliesItsOwnPick) {
    using Ids = std::vector<std::string>;
    struct Case {
        const char* what;
        bool profileCached;
        bool ownerUp;
        std::optional<bool> ownerListEmpty;
        Ids applied;
        int reapplied;
    };
    // The applier acts only without an owner, and an owner is asked to reapply only if it says
    // that its list has profiles. An owner that cannot see the cache is left alone, and the
    // applier does not step in for it.
    const Case cases[] = {
        {"no owner", true, false, false, {"a"}, 0},
        {"no owner, nothing cached", false, false, false, {}, 0},
        {"owner lists profiles", true, true, false, {}, 1},
        {"owner's list is empty", false, true, true, {}, 0},
        {"owner cannot see the cache", true, true, std::nullopt, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(await([&](auto completion) { cache_->erase(completion); }));
        if (c.profileCached) {
            ASSERT_FALSE(import(makeSet("a", 1000)));
        }
        // Lets the changes posted by the erase and the import pass before the applier exists, so
        // that only audioDidStart() can apply something.
        clock_.advance(0.1);
        auto owner = std::make_shared<FakeOwner>();
        owner->empty = c.ownerListEmpty;
        auto applier = makeApplier([&]() -> std::shared_ptr<SelectedProfileOwner> { return c.ownerUp ? owner : nullptr; });
        ASSERT_TRUE(applier);
        sink_->clear();
        applier->audioDidStart();
        EXPECT_EQ(std::exchange(applied, {}), c.applied);
        EXPECT_EQ(owner->reapplied, c.reapplied);
        // Nothing to apply is said, whoever would have applied.
        EXPECT_EQ(logged("Skipped: no profile in the cache"), !c.profileCached);
    }
}

TEST_F(SelectedProfileApplierTest, WithoutTheCacheOnlyAnOwnerThatIsUpApplies) {
    auto owner = std::make_shared<FakeOwner>();
    bool up = false;
    // A null cache still gives a working applier. The failure is logged here at its creation and
    // not on each later attempt.
    auto applier = SelectedProfileApplier::create(
        nullptr, [] { return std::nullopt; },
        [this](const std::shared_ptr<DspParametersSet>& set) { applied.push_back(set ? set->id() : "null"); },
        [&]() -> std::shared_ptr<SelectedProfileOwner> { return up ? owner : nullptr; });
    ASSERT_TRUE(applier);
    EXPECT_TRUE(logged("Applying the selected profile.. Failed: the profile cache cannot be observed"));
    sink_->clear();
    applier->audioDidStart();
    EXPECT_FALSE(applier->applySelected());
    EXPECT_TRUE(applied.empty());
    EXPECT_FALSE(logged("Skipped"));  // the failure was said once
    up = true;
    // The owner says that its list has profiles, so it is asked to reapply, and the applier itself
    // still applies nothing.
    applier->audioDidStart();
    EXPECT_EQ(owner->reapplied, 1);
    EXPECT_TRUE(applied.empty());
}

// A row is an id with its fingerprint. An id whose place against the others changed counts as
// deleted and inserted, and one that kept it but has another fingerprint counts as modified.
TEST(CollectionChangeTest, IndicesOfDeletionsInsertionsModificationsAndMoves) {
    using Rows = CollectionChange::Rows;
    const Rows before{{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}};
    // "a" slides from index 0 to 1 only because "d" was put before it. It keeps its order with
    // "c", so it is not reported.
    const Rows after{{4, "d"}, {1, "a"}, {3, "c2"}, {5, "e"}};
    const CollectionChange change = CollectionChange::between(before, after);
    EXPECT_EQ(change.deletions, (std::vector<std::size_t>{1, 3}));     // b gone, d moved
    EXPECT_EQ(change.insertions, (std::vector<std::size_t>{0, 3}));    // d moved, e new
    EXPECT_EQ(change.modifications, (std::vector<std::size_t>{2}));    // c changed in place
    const CollectionChange none = CollectionChange::between(before, before);
    EXPECT_TRUE(none.deletions.empty() && none.insertions.empty() && none.modifications.empty());
}

}  // namespace
}  // namespace app
