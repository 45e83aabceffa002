/*
 * Drives the synchronizer against a scripted transport and a real cache, and checks what is sent,
 * what the cache holds, which profile is selected and what each completion receives. The tests
 * script the backend's answers first, then start the synchronizer, whose creation queues a reload
 * by itself. pump() waits for a condition, and hold() and release() keep an answer back so that a
 * test can act while a request is under way. Edits and reloads share one queue, so many checks
 * concern order: local write before request, pending edit before list, and one completion per
 * call. The log serves as evidence for steps that leave no other trace.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "app/profiles/dsp_parameters_set.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "configuration/config.h"
#include "sync_test_support.h"

namespace app_test {
namespace {

using Kind = SyncError::Kind;

// The lines of `lines` that are in `wanted`, in log order.
std::vector<std::string> only(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    // Repeats are kept, so comparing the result with the expected list checks the order and the
    // number of the chosen lines, while unrelated log lines in between do not matter.
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) out.push_back(line);
    return out;
}

// Creation alone starts a reload. The stereo sets end up in the cache sorted by timestamp, newest
// first, and the "fb_comp" set is left out although it is the newest.
TEST_F(SyncTest, CreationLogsInOrderAndFillsTheCacheNewestFirst) {
    scriptList({genericSet("old", "2024-01-01T10:00:00.000Z"), genericSet("new", "2024-03-01T10:00:00.000Z"),
                genericSet("mono", "2024-05-01T10:00:00.000Z", "fb_comp")});
    synchronizer = app::DspParametersSynchronizer::create(cache);
    EXPECT_TRUE(synchronizer->isReloading());
    // The lines are read before pump() is called, so they show that create() has queued the reload
    // by the time it returns.
    const std::vector<std::string> expected = {
        "DSP parameters synchronizer initialized",
        "Reloading DSP parameters...",
        "Handling adding operation to queue...",
        "Handling adding operation to queue... Reloading is last operation, do nothing",
        "Handling adding operation to queue... Done",
        "Reloading DSP parameters... Operation added to the queue, exit",
    };
    EXPECT_EQ(only(logLines(), expected), expected);

    // Waiting for isReloading() to turn false is not enough by itself, so the condition asks for
    // idle() too before the cache and the requests are examined.
    ASSERT_TRUE(pump([&] { return !synchronizer->isReloading() && idle(); }));
    EXPECT_EQ(cachedIds(), (std::vector<std::string>{"new", "old"}));
    EXPECT_TRUE(logged("Reloading DSP parameters... Done"));
    ASSERT_EQ(transport->count("GET", "/user/dsp_params/"), 1u);
    EXPECT_EQ(transport->sent()[0].query, "embed_is_default=true");
    EXPECT_EQ(transport->sent()[0].headers.at("Authorization"), "Bearer test-token");
}

// Reloads asked for while one is under way join it. The reload from creation serves both later
// calls, and their completions run in the order they were passed.
TEST_F(SyncTest, TwoReloadsMakeOneRequestAndBothCompletionsRunInOrder) {
    scriptList({genericSet("a", "2024-01-01T10:00:00.000Z")});
    // The answer is held so that both reload() calls surely arrive while the first request is
    // still open.
    transport->hold("GET", "/user/dsp_params/");
    synchronizer = app::DspParametersSynchronizer::create(cache);
    std::vector<std::string> calls;
    synchronizer->reload([&](const OptError& error) { calls.push_back(error ? "first failed" : "first"); });
    synchronizer->reload([&](const OptError& error) { calls.push_back(error ? "second failed" : "second"); });
    EXPECT_TRUE(logged("Reloading DSP parameters... Skipped: already in progress"));
    ASSERT_TRUE(pump([&] { return transport->heldCount("GET", "/user/dsp_params/") == 1; }));
    transport->release("GET", "/user/dsp_params/");
    ASSERT_TRUE(pump([&] { return calls.size() == 2 && idle(); }));
    // The counts are checked after settle(), so that an extra request or completion arriving late
    // has a chance to show up.
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(transport->count("GET", "/user/dsp_params/"), 1u);
    EXPECT_FALSE(synchronizer->isReloading());
    EXPECT_EQ(cachedIds(), (std::vector<std::string>{"a"}));
}

// An edit made during a reload would be overwritten by a list fetched before it. The running
// reload is therefore cancelled and a new one goes behind the edit, while the caller's reload
// completion is carried over to the new one.
TEST_F(SyncTest, ReloadFollowedByAnEditIsCancelledAndQueuedBehindIt) {
    scriptList({genericSet("a", "2024-01-01T10:00:00.000Z")});
    transport->script("POST", "/user/dsp_params/", {{201, genericSet("created", "2024-06-01T10:00:00.000Z").dump()}});
    transport->hold("GET", "/user/dsp_params/");
    synchronizer = app::DspParametersSynchronizer::create(cache);
    int reloadCalls = 0;
    // Starts as an error on purpose: the later check that it is empty then proves that the
    // completion ran and reported success.
    OptError reloadError = SyncError::wrongResponse();
    synchronizer->reload([&](const OptError& error) {
        ++reloadCalls;
        reloadError = error;
    });
    ASSERT_TRUE(pump([&] { return transport->heldCount("GET", "/user/dsp_params/") == 1; }));

    std::optional<std::string> createdId;
    synchronizer->add(localSet("local", 1000, std::nullopt), "Kitchen",
                      [&](const std::optional<std::string>& id, const OptError&) { createdId = id; });
    EXPECT_TRUE(logged("Handling adding operation to queue... Reloading is not last operation, postponing"));
    EXPECT_TRUE(logged("Cancelling DSP parameters reload... Done"));
    EXPECT_TRUE(synchronizer->isReloading());
    // The three operations are the cancelled reload whose request is still held, the add, and the
    // reload queued behind it.
    EXPECT_EQ(synchronizer->requestsQueue()->operationCount(), 3u);

    // The first answer arrives after the cancellation. It must be dropped before conversion, which
    // the log line checked below confirms.
    transport->release("GET", "/user/dsp_params/");
    ASSERT_TRUE(pump([&] { return reloadCalls > 0 && idle(); }));
    settle();
    // Cancelling the first reload does not call the completion. It runs once, without an error,
    // when the second reload ends.
    EXPECT_EQ(reloadCalls, 1);
    EXPECT_FALSE(reloadError);
    EXPECT_EQ(createdId, "created");
    EXPECT_TRUE(logged("Reloading DSP parameters... Converting request data skipped: operation cancelled"));
    EXPECT_EQ(transport->sentLines(),
              (std::vector<std::string>{"GET /user/dsp_params/", "POST /user/dsp_params/", "GET /user/dsp_params/"}));
    // The second reload's list is what the cache holds in the end.
    EXPECT_EQ(cachedIds(), (std::vector<std::string>{"a"}));
}

// Each case starts from a cache that holds "seed" and then reloads with one particular answer. A
// valid list replaces the whole cache, even when it is empty, and a failed one must leave "seed"
// in place.
TEST_F(SyncTest, ReloadAnswersDecideTheCacheAndTheResult) {
    struct Case {
        const char* name;
        ScriptedTransport::Answer answer;
        // Empty means that the reload has to succeed.
        std::optional<Kind> error;
        std::vector<std::string> cached;
    };
    // An empty list and a failed list are told apart: "[]" is a valid answer that clears the
    // cache, while "null" is an error that leaves it alone. In the broken lists the first profile,
    // "a", is valid, so finding "a" in the cache would reveal a partial write.
    const std::vector<Case> cases = {
        {"empty list empties the cache", {200, "[]"}, std::nullopt, {}},
        {"only mono sets empty it too", {200, json::array({genericSet("m", "2024-01-01T10:00:00.000Z", "fb_comp")}).dump()},
         std::nullopt, {}},
        {"server error leaves it", {500, R"({"message": "boom"})"}, Kind::unknown, {"seed"}},
        {"no list is a wrong response", {200, "null"}, Kind::unknown, {"seed"}},
        {"a new list replaces it, newest first",
         {200, json::array({genericSet("a", "2024-02-01T10:00:00.000Z"), genericSet("b", "2024-03-01T10:00:00.000Z")}).dump()},
         std::nullopt, {"b", "a"}},
        // A list that breaks off or goes wrong half-way writes none of what came before.
        {"a list cut short leaves it",
         {200, "[" + genericSet("a", "2024-02-01T10:00:00.000Z").dump() + R"(, {"id": "b", "parameters": {)"},
         Kind::unknown, {"seed"}},
        {"a profile that is not JSON leaves it",
         {200, "[" + genericSet("a", "2024-02-01T10:00:00.000Z").dump() + R"(, {"id": "b",, }, )" +
                   genericSet("c", "2024-02-01T10:00:00.000Z").dump() + "]"},
         Kind::unknown, {"seed"}},
        {"a profile that does not decode leaves it",
         {200, "[" + genericSet("a", "2024-02-01T10:00:00.000Z").dump() + R"(, {"id": 5}, )" +
                   genericSet("c", "2024-02-01T10:00:00.000Z").dump() + "]"},
         Kind::unknown, {"seed"}},
    };
    scriptList({genericSet("seed", "2024-01-01T10:00:00.000Z")});
    startSynchronizer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeds again for each case, because the previous one may have emptied or replaced the
        // cache.
        scriptList({genericSet("seed", "2024-01-01T10:00:00.000Z")});
        bool seeded = false;
        synchronizer->reload([&](const OptError&) { seeded = true; });
        ASSERT_TRUE(pump([&] { return seeded && idle(); }));
        transport->script("GET", "/user/dsp_params/", {c.answer});
        int calls = 0;
        OptError result;
        synchronizer->reload([&](const OptError& error) {
            ++calls;
            result = error;
        });
        ASSERT_TRUE(pump([&] { return calls > 0 && idle(); }));
        EXPECT_EQ(calls, 1);
        // Compares presence first. The kinds are compared afterwards only if both sides hold an
        // error, since reading an empty optional is undefined.
        EXPECT_EQ(result.has_value(), c.error.has_value());
        if (result && c.error) {
            EXPECT_EQ(result->kind(), *c.error);
        }
        EXPECT_EQ(cachedIds(), c.cached);
    }
    EXPECT_TRUE(logged("Reloading DSP parameters... Parameters request failed: "));
}

// With no reload under way, cancelReload() only logs that it skipped, and the reloading flag stays
// false.
TEST_F(SyncTest, CancelReloadWithoutOneChangesNothing) {
    scriptList({});
    startSynchronizer();
    synchronizer->cancelReload();
    EXPECT_TRUE(logged("Cancelling DSP parameters reload... Skipped: reloading is not in progress"));
    EXPECT_FALSE(synchronizer->isReloading());
}

TEST_F(SyncTest, SelectedProfileIdLivesInTheUserDefaults) {
    scriptList({});
    startSynchronizer();
    synchronizer->setSelectedProfileId("abc");
    EXPECT_EQ(selectedId(), "abc");
    EXPECT_EQ(synchronizer->selectedProfileId(), "abc");
    synchronizer->setSelectedProfileId(std::nullopt);
    // Setting no profile removes the stored object altogether. It does not leave an empty string
    // behind.
    EXPECT_FALSE(foundation::UserDefaults::standard().object(app::DspParametersSynchronizer::SelectedProfileIdKey));
    EXPECT_FALSE(synchronizer->selectedProfileId());
}

// The owner is chosen from the set's hearing profile id. None, an empty one and the configured
// flat profile all go to the user's own list; another id such as "hp-9" goes under that hearing
// profile. The id the backend returns replaces the local one in the cache and becomes the
// selection.
TEST_F(SyncTest, AddGoesToTheOwnerAndSelectsTheBackendsId) {
    struct Case {
        const char* name;
        std::optional<std::string> hearingProfileId;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"no hearing profile", std::nullopt, "/user/dsp_params/"},
        {"empty hearing profile", std::string(), "/user/dsp_params/"},
        {"flat profile", configuration::Config::flatProfileId(), "/user/dsp_params/"},
        {"other hearing profile", std::string("hp-9"), "/hearing_profiles/hp-9/dsp_params/"},
    };
    scriptList({});
    startSynchronizer();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string newId = "created-" + std::to_string(++n);
        transport->script("POST", c.path, {{201, genericSet(newId, "2024-06-01T10:00:00.000Z").dump()}});
        // Remembers how many requests came earlier, so that sent[before] below is the first one
        // this case caused: the POST, ahead of the reload that may follow.
        const std::size_t before = transport->sent().size();
        int calls = 0;
        std::optional<std::string> id;
        OptError error;
        std::optional<std::string> selectedAtCompletion;
        synchronizer->add(localSet("local-" + newId, 1000, c.hearingProfileId), "Kitchen " + newId,
                          [&](const std::optional<std::string>& createdId, const OptError& e) {
                              ++calls;
                              id = createdId;
                              error = e;
                              // Reads the selection inside the completion, which shows that the
                              // new id is already selected when the caller hears of it.
                              selectedAtCompletion = selectedId();
                          });
        ASSERT_TRUE(pump([&] { return calls > 0 && idle(); }));
        settle();
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(error);
        EXPECT_EQ(id, newId);
        EXPECT_EQ(selectedAtCompletion, newId);
        EXPECT_EQ(selectedId(), newId);
        ASSERT_TRUE(cache->parametersSet(newId));
        // The set is cached under the backend's id. A copy left under the local id would show up
        // as a second profile.
        EXPECT_FALSE(cache->parametersSet("local-" + newId));

        const auto sent = transport->sent();
        ASSERT_GT(sent.size(), before);
        const auto& post = sent[before];
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.path, c.path);
        const json body = post.bodyJSON();
        EXPECT_EQ(body["is_default"], false);
        // The body carries no id, because the backend assigns it, and a set created here is not
        // marked as a default.
        EXPECT_FALSE(body.contains("id"));
        EXPECT_EQ(body["name"], "Kitchen " + newId);
        EXPECT_EQ(body["optimization_algorithm_id"], "xr_manual");
        EXPECT_EQ(body["processing_algorithm_id"], "fb_comp_stereo");
        EXPECT_TRUE(body["parameters"].is_object());
    }
    EXPECT_TRUE(logged("Adding parameters with name Kitchen created-1... Hearing profile id is empty, adding for me"));
    EXPECT_TRUE(logged("Adding parameters with name Kitchen created-4... Adding for hearing profile hp-9"));
}

// After a failed add the caller gets an error and no id, the earlier selection stays and nothing
// enters the cache. A 201 answer whose set has no id counts as a failure too.
TEST_F(SyncTest, AddFailuresReachTheCallerAndLeaveTheSelection) {
    struct Case {
        const char* name;
        ScriptedTransport::Answer answer;
    };
    const std::vector<Case> cases = {
        {"backend error", {500, R"({"message": "no"})"}},
        {"created set without id", {201, R"({"name": "x"})"}},
    };
    scriptList({});
    startSynchronizer();
    synchronizer->setSelectedProfileId("kept");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport->script("POST", "/user/dsp_params/", {c.answer});
        int calls = 0;
        OptError error;
        synchronizer->add(localSet("l", 1000, std::nullopt), "N",
                          [&](const std::optional<std::string>& id, const OptError& e) {
                              ++calls;
                              EXPECT_FALSE(id);
                              error = e;
                          });
        ASSERT_TRUE(pump([&] { return calls > 0 && idle(); }));
        settle();
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::unknown);
        EXPECT_EQ(selectedId(), "kept");
        EXPECT_TRUE(cachedIds().empty());
    }
    // For the answer without an id the log holds the wrong-response text, although the kind handed
    // to the caller is Kind::unknown.
    EXPECT_TRUE(logged("Adding parameters with name N... Failed with error: " + SyncError::wrongResponse().localizedDescription()));
}

// The backend created the set but the disk is full: the caller hears of a success, the
// failure is logged, and the next reload writes the set again, whatever its own list says.
TEST_F(SyncTest, AddThatReachedTheBackendSucceedsWhenTheCacheCannotTakeIt) {
    struct Case {
        const char* name;
        ScriptedTransport::Answer reloadList;
    };
    // The two lists show that the retry does not depend on the reload's outcome: the first reload
    // fails with 500, the second brings the set itself.
    const std::vector<Case> cases = {
        {"the reload's list fails", {500, R"({"message": "down"})"}},
        {"the reload's list has it", {200, json::array({genericSet("created-2", "2024-06-01T10:00:00.000Z")}).dump()}},
    };
    scriptList({});
    startSynchronizer();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "created-" + std::to_string(++n);
        transport->script("POST", "/user/dsp_params/", {{201, genericSet(id, "2024-06-01T10:00:00.000Z").dump()}});
        // Makes cache writes fail from here until the fault is cleared, while requests to the
        // backend go on working.
        cache->setWriteFault([] { return app::DatabaseError{app::DatabaseError::kFail, "database or disk is full", 13}; });
        int calls = 0;
        std::optional<std::string> createdId;
        OptError error;
        synchronizer->add(localSet("l", 1000, std::nullopt), "Kitchen",
                          [&](const std::optional<std::string>& i, const OptError& e) {
                              ++calls;
                              createdId = i;
                              error = e;
                          });
        ASSERT_TRUE(pump([&] { return calls > 0 && idle(); }));
        settle();
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(error) << (error ? error->localizedDescription() : "");
        // The backend has the set, so an error here could lead the caller to add it a second time.
        // The id is reported and selected although the cache lacks it.
        EXPECT_EQ(createdId, id);
        EXPECT_EQ(selectedId(), id);
        EXPECT_TRUE(logged("Adding parameters with name Kitchen... Saving the created set to cache failed with error: "
                           "database or disk is full; saving it again at the next reload"));
        EXPECT_FALSE(cache->parametersSet(id));

        // The cache accepts writes again, so the set kept back can be saved at this reload.
        cache->setWriteFault(nullptr);
        transport->script("GET", "/user/dsp_params/", {c.reloadList});
        bool reloaded = false;
        synchronizer->reload([&](const OptError&) { reloaded = true; });
        ASSERT_TRUE(pump([&] { return reloaded && idle(); }));
        settle();
        // In the first case the list request failed, so the set can only have come from the copy
        // kept after the add.
        EXPECT_TRUE(cache->parametersSet(id));
        EXPECT_TRUE(logged("Saving the created set with id " + id + " to cache again... Done"));
    }
}

// A cache file that got 4 KiB of garbage while the app was closed, holding an edit the
// backend never answered (the app quit first). The launch that meets it warns, keeps the
// damaged file beside a new one and fills that from the backend; the edit is sent when
// the garbage spared it.
TEST_F(SyncTest, ADamagedCacheIsMovedAsideAndFilledFromTheBackend) {
    struct Case {
        const char* name;
        const char* page;  // whose root page gets the garbage
        bool editSent;
    };
    // The place of the damage decides whether the edit survives. Garbage over the root page of the
    // sets' table takes the rows with it. Garbage over the timestamp index leaves the table
    // readable, so the edit can be recovered and sent.
    const std::vector<Case> cases = {
        {"at 4096, the sets' page", "CachedDspParametersSet", false},
        {"over the timestamp index", "CachedDspParametersSet_timestamp", true},
    };
    // Runs a cache call that reports through a completion and waits for it. A failing ASSERT in
    // here leaves just this lambda, not the test around it.
    auto wait = [&](auto start) {
        bool done = false;
        start([&](const std::optional<app::DspParametersCacheError>& e) {
            EXPECT_FALSE(e);
            done = true;
        });
        ASSERT_TRUE(pump([&] { return done; }));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier launch.
        cache.reset();
        // Each case starts from an empty directory, so neither the database nor a file moved aside
        // by the previous case can be counted again.
        std::filesystem::remove_all(directory);
        cache = app::DspParametersCache::create(testKey(), app::DspParametersCache::defaultDatabaseName(), std::nullopt,
                                                directory);
        wait([&](auto done) { cache->setCachedSets({localSet("a", 1000), localSet("b", 2000)}, done); });
        auto edited = localSet("a", 1000);
        edited->setName("Renamed offline");
        // Stores the renamed set together with a mark that it still awaits an answer. No request
        // goes out, which is the state an app leaves behind when it quits too early.
        wait([&](auto done) { cache->importLocalEdit(edited, "edit-1", done); });
        std::int64_t root = 0;
        {
            // The page number is looked up because it depends on the order in which SQLite created
            // the tables and indexes. The inner block ends the statement's life before the cache
            // is closed.
            auto s = cache->database()->prepare("SELECT rootpage FROM sqlite_master WHERE name = ?");
            s.bind(1, std::string(c.page));
            ASSERT_TRUE(s.step());
            root = *s.integer(0);
        }
        // Taken before the reset, as the cache is needed to tell its path. The file is damaged
        // after this test has let go of the cache.
        const auto path = cache->fileURL();
        cache.reset();
        {
            // A fixed seed gives the same garbage on each run, so a failure can be repeated.
            std::mt19937 random(11);
            std::string garbage(4096, '\0');
            for (auto& byte : garbage) byte = static_cast<char>(random());
            // Opening with both in and out keeps the existing content. With out alone the file
            // would be cut to nothing and the test would no longer be about damage.
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            // SQLite numbers pages from 1, so the page starts at (root - 1) * 4096. Root page 2
            // gives offset 4096, as the first case's name says.
            file.seekp(static_cast<std::streamoff>((root - 1) * 4096));
            file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        }
        if (std::string(c.page) == "CachedDspParametersSet") {
            EXPECT_EQ(root, 2);
        }

        // This launch.
        sink->clear();
        scriptList({genericSet("a", "2024-01-01T10:00:00.000Z"), genericSet("b", "2024-02-01T10:00:00.000Z"),
                    genericSet("c", "2024-03-01T10:00:00.000Z")});
        // The answer is scripted in both cases, but the PUT is expected just in the one where the
        // edit survived.
        transport->script("PUT", "/dsp_params/a/", {{200, genericSet("a", "2024-01-01T10:00:00.000Z").dump()}});
        cache = app::DspParametersCache::create(testKey(), app::DspParametersCache::defaultDatabaseName(), std::nullopt,
                                                directory);
        synchronizer = app::DspParametersSynchronizer::create(cache);
        // Detection, the move and the reload do not happen in one step, so the wait asks for all
        // three signs: the log line, the end of reloading and an idle queue.
        ASSERT_TRUE(pump([&] { return logged("Moved the damaged SQLCipher database aside as ") && !synchronizer->isReloading() &&
                                      idle(); }));
        settle();
        EXPECT_TRUE(logged("is damaged ("));
        EXPECT_TRUE(logged("moving it aside and rebuilding it from the backend"));
        EXPECT_TRUE(logged("The profile cache was rebuilt: reloading DSP parameters from the backend"));
        // "c" was never in the old cache, so its presence shows that the content came from the
        // backend.
        EXPECT_EQ(cachedIds(), (std::vector<std::string>{"c", "b", "a"}));
        std::size_t aside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            const std::string name = entry.path().filename().string();
            // Counts main database files that were moved aside. The -wal and -shm companions
            // belong to the same database and would otherwise raise the count.
            if (name.rfind("StreamingParametersCache.sqlite.corrupt-", 0) == 0 && name.find("-wal") == std::string::npos &&
                name.find("-shm") == std::string::npos)
                ++aside;
        }
        EXPECT_EQ(aside, 1u);
        ASSERT_EQ(transport->count("PUT", "/dsp_params/a/"), c.editSent ? 1u : 0u);
        if (c.editSent) {
            const auto sent = transport->sent();
            const auto put = std::find_if(sent.begin(), sent.end(), [](const auto& s) { return s.method == "PUT"; });
            EXPECT_EQ(put->bodyJSON()["name"], "Renamed offline");
        }
        // No mark may remain in either case: the edit was either lost with the page or sent and
        // answered.
        EXPECT_TRUE(cache->localEdits().empty());
        // Lets go of the synchronizer before the next round closes the cache and deletes its
        // directory.
        synchronizer.reset();
        settle();
    }
}

// An update is written locally before the request goes out and is not rolled back when the backend
// rejects it. The caller still learns of the rejection through the completion.
TEST_F(SyncTest, UpdateWritesTheCacheFirstAndSendsTheTrimmedSet) {
    scriptList({genericSet("a", "2024-01-01T10:00:00.000Z")});
    startSynchronizer();
    struct Case {
        const char* name;
        ScriptedTransport::Answer answer;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"accepted", {200, genericSet("a", "2024-01-01T10:00:00.000Z").dump()}, false},
        {"rejected", {400, R"({"message": "bad"})"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport->script("PUT", "/dsp_params/a/", {c.answer});
        auto edited = localSet("a", 5000);
        edited->setName(std::string("Renamed ") + c.name);
        int calls = 0;
        OptError error;
        synchronizer->update(edited, [&](const OptError& e) {
            ++calls;
            error = e;
        });
        ASSERT_TRUE(pump([&] { return calls > 0 && idle(); }));
        settle();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(error.has_value(), c.fails);
        if (error) {
            EXPECT_EQ(error->kind(), Kind::unknown);
        }
        // The local version stays in the cache either way.
        ASSERT_TRUE(cache->parametersSet("a"));
        EXPECT_EQ(cache->parametersSet("a")->name(), std::string("Renamed ") + c.name);

        const auto sent = transport->sent();
        // Searches from the end, because the second case runs with the first case's PUT still in
        // the list.
        const auto put = std::find_if(sent.rbegin(), sent.rend(), [](const auto& s) { return s.method == "PUT"; });
        // The iterator is dereferenced next, so an absent PUT has to stop the test here.
        ASSERT_NE(put, sent.rend());
        EXPECT_EQ(put->path, "/dsp_params/a/");
        const json body = put->bodyJSON();
        // These fields are taken out of the body before sending. The set is named by the path
        // instead, and the editable parts such as the name stay in.
        for (const char* key : {"id", "stable_id", "user_id", "hearing_profile_id", "timestamp", "is_default"})
            EXPECT_FALSE(body.contains(key)) << key;
        EXPECT_EQ(body["optimization_algorithm_id"], "xr_manual");
        EXPECT_EQ(body["name"], std::string("Renamed ") + c.name);
    }
}

// An update stays marked in the cache until the backend answers, whatever it answers;
// a mark left by a launch that quit before the answer has the edit sent at the next reload.
TEST_F(SyncTest, AnEditStaysMarkedUntilAnsweredAndAnUnansweredOneIsSentAtTheNextReload) {
    scriptList({genericSet("a", "2024-01-01T10:00:00.000Z")});
    startSynchronizer();
    // Lists the ids of the edits that the cache still marks as unanswered.
    auto marks = [&] {
        std::vector<std::string> ids;
        for (const auto& edit : cache->localEdits()) ids.push_back(edit.set->id());
        return ids;
    };
    // A rejection clears the mark just as a success does. If a 400 left it, the same refused edit
    // would be sent again at each later reload.
    for (const long status : {200L, 400L}) {
        SCOPED_TRACE(status);
        transport->script("PUT", "/dsp_params/a/", {{status, genericSet("a", "2024-01-01T10:00:00.000Z").dump()}});
        transport->hold("PUT", "/dsp_params/a/");
        int calls = 0;
        synchronizer->update(localSet("a", 5000), [&](const OptError&) { ++calls; });
        ASSERT_TRUE(pump([&] { return transport->heldCount("PUT", "/dsp_params/a/") == 1; }));
        // The mark is in place while the request is open, so quitting at this moment would not
        // lose the edit.
        EXPECT_EQ(marks(), (std::vector<std::string>{"a"}));
        // A reload meanwhile does not send it a second time.
        synchronizer->reload();
        transport->release("PUT", "/dsp_params/a/");
        ASSERT_TRUE(pump([&] { return calls == 1 && idle(); }));
        settle();
        EXPECT_TRUE(marks().empty());
    }
    // One PUT for each of the two updates, although a reload was asked for while each was still
    // unanswered.
    EXPECT_EQ(transport->count("PUT", "/dsp_params/a/"), 2u);

    // The earlier launch wrote this edit and quit before sending it.
    auto edited = localSet("a", 6000);
    edited->setName("Quit before sending");
    bool written = false;
    // Writes straight into the cache and passes the synchronizer by, so no request is queued. That
    // leaves the same state as a launch that ended before sending.
    cache->importLocalEdit(edited, "earlier-launch", [&](const auto& e) {
        EXPECT_FALSE(e);
        written = true;
    });
    ASSERT_TRUE(pump([&] { return written; }));
    transport->script("PUT", "/dsp_params/a/", {{200, genericSet("a", "2024-01-01T10:00:00.000Z").dump()}});
    bool reloaded = false;
    synchronizer->reload([&](const OptError&) { reloaded = true; });
    ASSERT_TRUE(pump([&] { return reloaded && idle(); }));
    settle();
    EXPECT_TRUE(logged("Sending the unanswered local edit of parameters with id a..."));
    const auto lines = transport->sentLines();
    // Guards the iterator arithmetic below, which needs at least two lines.
    ASSERT_GE(lines.size(), 2u);
    // Sent before the list is fetched, so the list has it.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"PUT /dsp_params/a/", "GET /user/dsp_params/"}));
    // The last request is the list, so the one before it is the PUT. Its body must have the name
    // from the cached edit.
    EXPECT_EQ(transport->sent()[transport->sent().size() - 2].bodyJSON()["name"], "Quit before sending");
    EXPECT_TRUE(marks().empty());
}

// Deleting the selected set moves the selection to the newest set left, or clears it when none is
// left. This happens even when the backend refuses, because the local deletion stands.
TEST_F(SyncTest, DeleteResetsTheSelectionToTheNewestSetAfterTheCompletion) {
    struct Case {
        const char* name;
        std::vector<json> sets;
        long status;
        std::optional<std::string> selectedAfter;
    };
    // In the second case "newer" wins by its timestamp and not by its place in the list, where
    // "older" comes before it.
    const std::vector<Case> cases = {
        {"only set", {genericSet("x", "2024-01-01T10:00:00.000Z")}, 200, std::nullopt},
        {"newest left",
         {genericSet("x", "2024-01-01T10:00:00.000Z"), genericSet("older", "2023-01-01T10:00:00.000Z"),
          genericSet("newer", "2023-06-01T10:00:00.000Z")},
         200,
         "newer"},
        {"newest left although the backend refused",
         {genericSet("x", "2024-01-01T10:00:00.000Z"), genericSet("older", "2023-01-01T10:00:00.000Z")},
         500,
         "older"},
    };
    scriptList({});
    startSynchronizer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scriptList(c.sets);
        bool loaded = false;
        synchronizer->reload([&](const OptError&) { loaded = true; });
        ASSERT_TRUE(pump([&] { return loaded && idle(); }));
        synchronizer->setSelectedProfileId("x");
        transport->script("DELETE", "/dsp_params/x/", {{c.status, "{}"}});
        int calls = 0;
        OptError error;
        std::optional<std::string> selectedAtCompletion;
        synchronizer->deleteParameters(cache->parametersSet("x"), [&](const OptError& e) {
            ++calls;
            error = e;
            // Captures the selection at the moment the completion runs. It must still be "x"
            // there, so a caller cannot expect the replacement inside its own completion.
            selectedAtCompletion = selectedId();
        });
        ASSERT_TRUE(pump([&] { return calls > 0 && idle(); }));
        settle();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(error.has_value(), c.status != 200);
        EXPECT_EQ(selectedAtCompletion, "x");
        EXPECT_EQ(selectedId(), c.selectedAfter);
        // The set is gone from the cache in each case, including the one where the backend
        // answered 500 and the caller got an error.
        EXPECT_FALSE(cache->parametersSet("x"));
    }
    // One request per case and no second try after the refusal.
    EXPECT_EQ(transport->count("DELETE", "/dsp_params/x/"), 3u);
}

// Deleting by id takes one of two paths. A cached set is handed to the overload that takes a set,
// which erases it locally too; for an unknown id the request is sent without any local step.
TEST_F(SyncTest, DeleteByIdUsesTheCachedSetOrAsksTheBackend) {
    scriptList({genericSet("cached", "2024-01-01T10:00:00.000Z")});
    startSynchronizer();
    transport->script("DELETE", "/dsp_params/cached/", {{200, "{}"}});
    transport->script("DELETE", "/dsp_params/remote/", {{200, "{}"}});
    int calls = 0;
    synchronizer->deleteParameters(std::string("remote"), [&](const OptError& e) {
        EXPECT_FALSE(e);
        ++calls;
    });
    // Checked without pumping, so the choice between the two paths is made before the call
    // returns.
    EXPECT_TRUE(logged("Deleting parameters with ID: remote... There is no cached set, querying Kestro request"));
    synchronizer->deleteParameters(std::string("cached"), [&](const OptError& e) {
        EXPECT_FALSE(e);
        ++calls;
    });
    EXPECT_TRUE(logged("Deleting parameters with ID: cached... Found cached set, using another method"));
    ASSERT_TRUE(pump([&] { return calls == 2 && idle(); }));
    EXPECT_EQ(transport->count("DELETE", "/dsp_params/remote/"), 1u);
    EXPECT_EQ(transport->count("DELETE", "/dsp_params/cached/"), 1u);
    EXPECT_TRUE(cachedIds().empty());
    EXPECT_FALSE(selectedId());
}

// The local deletion comes first, and its failure ends the operation. The caller gets an error,
// and the backend is not asked to delete a set the cache does not know.
TEST_F(SyncTest, DeleteOfAnUncachedSetFailsLocallyAndSendsNothing) {
    scriptList({});
    startSynchronizer();
    int calls = 0;
    OptError error;
    synchronizer->deleteParameters(localSet("ghost", 1000), [&](const OptError& e) {
        ++calls;
        error = e;
    });
    ASSERT_TRUE(pump([&] { return calls > 0; }));
    settle();
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::unknown);
    EXPECT_TRUE(logged("Deleting parameters: DspParametersSet: ghost... Deleting from cache failed with error: "));
    EXPECT_EQ(transport->count("DELETE", "/dsp_params/ghost/"), 0u);
}

// A cached set is delivered before getParameters() returns, while one that has to be fetched is
// delivered later. Callers must cope with a completion that runs inside the call.
TEST_F(SyncTest, GetParametersAnswersFromTheCacheBeforeReturningOrFetches) {
    scriptList({genericSet("cached", "2024-01-01T10:00:00.000Z")});
    startSynchronizer();
    sink->clear();
    bool answered = false;
    synchronizer->getParameters("cached", [&](std::shared_ptr<app::DspParametersSet> set, const OptError& e) {
        answered = true;
        EXPECT_TRUE(set);
        EXPECT_FALSE(e);
        // Leaves a mark in the log, so that the completion can be placed between the lines "done"
        // and "Exit".
        VLOG_INFO("completion ran");
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(only(logLines(), {"Getting parameters with ID: cached... Found cached parameters, done", "completion ran",
                                "Getting parameters with ID: cached... Exit"}),
              (std::vector<std::string>{"Getting parameters with ID: cached... Found cached parameters, done",
                                        "completion ran", "Getting parameters with ID: cached... Exit"}));

    transport->script("GET", "/dsp_params/remote/", {{200, genericSet("remote", "2024-02-01T10:00:00.000Z").dump()}});
    int calls = 0;
    std::shared_ptr<app::DspParametersSet> fetched;
    synchronizer->getParameters("remote", [&](std::shared_ptr<app::DspParametersSet> set, const OptError& e) {
        ++calls;
        fetched = set;
        EXPECT_FALSE(e);
    });
    // Nothing has been delivered yet when the call returns, in contrast to the cached case above.
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(pump([&] { return calls > 0; }));
    settle();
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->id(), "remote");
    // A fetched set is stored as well, so a later request for the same id can be met from the
    // cache.
    EXPECT_TRUE(cache->parametersSet("remote"));

    // A failed fetch gives the completion an error and a null set.
    transport->script("GET", "/dsp_params/missing/", {{404, R"({"message": "no"})"}});
    OptError error;
    bool failed = false;
    synchronizer->getParameters("missing", [&](std::shared_ptr<app::DspParametersSet> set, const OptError& e) {
        EXPECT_FALSE(set);
        error = e;
        failed = true;
    });
    ASSERT_TRUE(pump([&] { return failed; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::unknown);
}

// Releasing the synchronizer ends its work: each open or queued operation completes once as
// cancelled, no further request leaves, and the cache is emptied. The test sets up a held reload,
// a queued add and a queued update before letting go.
TEST_F(SyncTest, ReleaseCancelsQueuedWorkOnceAndSendsNothingAfterIt) {
    scriptList({genericSet("a", "2024-01-01T10:00:00.000Z")});
    startSynchronizer();
    transport->hold("GET", "/user/dsp_params/");
    std::vector<std::string> calls;
    synchronizer->reload([&](const OptError& e) {
        calls.push_back(std::string("reload ") + (e && e->kind() == Kind::operationCancelled ? "cancelled" : "other"));
    });
    ASSERT_TRUE(pump([&] { return transport->heldCount("GET", "/user/dsp_params/") == 1; }));
    synchronizer->add(localSet("l", 1000, std::nullopt), "N", [&](const std::optional<std::string>&, const OptError& e) {
        calls.push_back(std::string("add ") + (e && e->kind() == Kind::operationCancelled ? "cancelled" : "other"));
    });
    // Counted apart from the other two, so that the update's single completion can be checked by
    // itself.
    int updateCalls = 0;
    OptError updateError;
    synchronizer->update(cache->parametersSet("a"), [&](const OptError& e) {
        ++updateCalls;
        updateError = e;
    });
    // The update's cache write lands and its request is queued too.
    ASSERT_TRUE(pump([&] { return logged("Updating parameters with id a... Sync operation queued, exit"); }));

    std::weak_ptr<app::DspParametersSynchronizer> weak = synchronizer;
    synchronizer.reset();
    // The reset has to destroy the object. If a queued operation or a completion still owned the
    // synchronizer, the weak pointer would stay valid.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(logged("DSP parameters synchronizer deinitialized"));
    // The held answer arrives after the synchronizer is gone and must not be processed.
    transport->release("GET", "/user/dsp_params/");
    ASSERT_TRUE(pump([&] { return calls.size() == 2 && updateCalls == 1; }));
    settle();
    // Sorted because the order of the two cancellations is not part of what is checked.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"add cancelled", "reload cancelled"}));
    EXPECT_EQ(updateCalls, 1);
    ASSERT_TRUE(updateError);
    EXPECT_EQ(updateError->kind(), Kind::operationCancelled);
    // The two requests are the reload from startup and the held one. Neither the add's POST nor
    // the update's PUT was sent.
    EXPECT_EQ(transport->sentLines(), (std::vector<std::string>{"GET /user/dsp_params/", "GET /user/dsp_params/"}));
    // The erase runs in the background, after the update's own write.
    EXPECT_TRUE(pump([&] { return cachedIds().empty(); }));
}

// Here the synchronizer goes away before the cache has reported on the local writes, so the
// requests have not been queued yet. Each completion must still run once, as cancelled, and
// nothing may reach the backend.
TEST_F(SyncTest, EditCompletionRunsOnceWhenTheSynchronizerIsGoneBeforeTheCacheReports) {
    scriptList({genericSet("a", "2024-01-01T10:00:00.000Z"), genericSet("b", "2024-02-01T10:00:00.000Z")});
    startSynchronizer();
    std::vector<std::string> calls;
    // Builds a completion that records its tag and whether it was cancelled. It keeps a reference
    // to calls, which therefore has to outlive both operations.
    auto record = [&](const char* tag) {
        return [&calls, tag](const OptError& e) {
            calls.push_back(std::string(tag) + (e && e->kind() == Kind::operationCancelled ? " cancelled" : " other"));
        };
    };
    synchronizer->update(cache->parametersSet("a"), record("update"));
    synchronizer->deleteParameters(cache->parametersSet("b"), record("delete"));
    // No pump() comes between the two edits and this line, so their completions cannot have been
    // recorded yet.
    synchronizer.reset();
    ASSERT_TRUE(pump([&] { return calls.size() == 2; }));
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"update cancelled", "delete cancelled"}));
    EXPECT_EQ(transport->count("PUT", "/dsp_params/a/"), 0u);
    EXPECT_EQ(transport->count("DELETE", "/dsp_params/b/"), 0u);
}

// When the cache cannot be written, a reload fails after its fetch, and local edits fail before
// anything is sent. Sending an edit that was not stored would leave the backend ahead of the local
// copy.
TEST_F(SyncTest, CacheThatCannotBeWrittenFailsReloadAndLocalEditsWithoutSending) {
    scriptList({genericSet("a", "2024-01-01T10:00:00.000Z")});
    cache = app::DspParametersCache::create({}, app::DspParametersCache::defaultDatabaseName(), std::nullopt, directory);
    synchronizer = app::DspParametersSynchronizer::create(cache);
    int reloadCalls = 0;
    OptError reloadError;
    // Joins the reload that creation has started, which is why one GET is all that is expected at
    // the end.
    synchronizer->reload([&](const OptError& e) {
        ++reloadCalls;
        reloadError = e;
    });
    ASSERT_TRUE(pump([&] { return reloadCalls > 0 && idle(); }));
    ASSERT_TRUE(reloadError);
    EXPECT_EQ(reloadError->kind(), Kind::unknown);
    EXPECT_TRUE(logged("Reloading DSP parameters... Failed saving data to cache: "));

    std::vector<OptError> errors;
    synchronizer->update(localSet("a", 1000), [&](const OptError& e) { errors.push_back(e); });
    synchronizer->deleteParameters(localSet("a", 1000), [&](const OptError& e) { errors.push_back(e); });
    // An update without a set is answered with an error through the completion as well, so three
    // errors are awaited.
    synchronizer->update(nullptr, [&](const OptError& e) { errors.push_back(e); });
    ASSERT_TRUE(pump([&] { return errors.size() == 3; }));
    settle();
    ASSERT_EQ(errors.size(), 3u);
    for (const auto& e : errors) {
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), Kind::unknown);
    }
    EXPECT_FALSE(synchronizer->isReloading());
    // The list request is the only one: neither the update nor the deletion got past its failed
    // local step.
    EXPECT_EQ(transport->sentLines(), (std::vector<std::string>{"GET /user/dsp_params/"}));
}

}  // namespace
}  // namespace app_test
