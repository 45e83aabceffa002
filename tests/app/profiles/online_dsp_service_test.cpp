/*
 * Runs the service through whole launches: each test builds it over one cache directory and one
 * in-memory secret store, destroys it, and builds it again to see what survived. The stored key
 * decides whether the next launch can open the database file, so tests compare the key, the file's
 * bytes and the profiles found in the cache. Sign-in and sign-out arrive as notifications on the
 * fixture's own center, and the scripted transport shows which requests followed. Between launches
 * the service is destroyed first and settle() runs next, so pending work lands before the file is
 * read or opened again.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_cache_observer.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "app/profiles/online_dsp_service.h"
#include "foundation/notification_center.h"
#include "foundation/secret_store.h"
#include "sync_test_support.h"

namespace app_test {
namespace {

using app::OnlineDSPService;

// Tests seed, read and remove the key directly in the store, so both names have to equal the ones
// the service uses.
constexpr const char* kService = "Aurvane_UserInfo";
constexpr const char* kItem = "KestroClient_DspParamsKey";

// A file that cannot be opened reads as an empty string, so a caller comparing two snapshots must
// first check that one is not empty.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class OnlineDSPServiceTest : public SyncTest {
protected:
    // A secret store set by the test is kept; the directory and the notification center are
    // overwritten in every case. That lets a test swap the keyring while its launches still share
    // one folder.
    std::unique_ptr<OnlineDSPService> makeService(bool signedIn, OnlineDSPService::Options options = {}) {
        if (!options.secretStore) options.secretStore = store;
        options.cacheDirectory = directory;
        options.notificationCenter = &center;
        return std::make_unique<OnlineDSPService>(signedIn, std::move(options));
    }
    // A cached set written through the service's cache, waited for.
    void importThrough(const std::shared_ptr<app::DspParametersCache>& target, const std::string& id) {
        // ASSERT_TRUE below leaves only this helper when the import does not finish in time; the
        // calling test carries on.
        bool done = false;
        target->importSet(localSet(id, 1000), [&](const auto& error) {
            EXPECT_FALSE(error);
            done = true;
        });
        ASSERT_TRUE(pump([&] { return done; }));
    }
    // EXPECT is used because the ASSERT macros need a void function; after a miss the test
    // continues with whatever bytes the result holds.
    std::vector<std::uint8_t> storedKey() {
        auto result = store->get(kService, kItem);
        EXPECT_TRUE(result.isFound());
        return result.bytes;
    }

    // A launch that stored one profile and ended: its key, its file and the file's bytes.
    struct EndedLaunch {
        // Read while the service still ran, for comparison with the stored key after a later
        // launch.
        std::vector<std::uint8_t> key;
        std::filesystem::path file;
        // Taken after the service was gone, so any later difference comes from the launch under
        // test.
        std::string bytes;
    };
    // The inner scope matters: the service is destroyed and settle() has run before the bytes are
    // read, so the snapshot includes what closing the cache wrote. The stored profile has the id
    // "precious".
    EndedLaunch launchWithAProfile() {
        EndedLaunch ended;
        {
            auto service = makeService(false);
            ended.key = storedKey();
            importThrough(service->cache(), "precious");
        }
        settle();
        ended.file = directory / "StreamingParametersCache.sqlite";
        ended.bytes = fileBytes(ended.file);
        return ended;
    }

    // Plays the keychain that outlives a launch: it belongs to the fixture, so a key written by
    // one service is there for the next.
    std::shared_ptr<foundation::MemorySecretStore> store = std::make_shared<foundation::MemorySecretStore>();
    // Services get its raw address, so it must outlive them; those made in a test body are
    // destroyed before the fixture is.
    foundation::NotificationCenter center;
};

TEST_F(OnlineDSPServiceTest, KeyIsMadeOnceAndReusedByTheNextLaunch) {
    scriptList({});
    std::vector<std::uint8_t> first;
    {
        auto service = makeService(false);
        EXPECT_TRUE(logged("Online DSP service initialization"));
        first = storedKey();
        ASSERT_EQ(first.size(), 64u);
        EXPECT_FALSE(service->synchronizer());
        importThrough(service->cache(), "kept");
    }
    settle();
    auto service = makeService(false);
    EXPECT_EQ(storedKey(), first);
    EXPECT_EQ(store->count(), 1u);
    // Equal keys alone would not show that the file was opened with them; finding the first
    // launch's profile does.
    EXPECT_TRUE(service->cache()->parametersSet("kept"));
    EXPECT_EQ(service->cache()->fileURL(), directory / "StreamingParametersCache.sqlite");
}

TEST_F(OnlineDSPServiceTest, KeyOfTheWrongLengthIsReplaced) {
    ASSERT_TRUE(store->set(kService, kItem, std::string("short")));
    auto service = makeService(false);
    EXPECT_EQ(storedKey().size(), 64u);
    // "short" has 5 characters, which gives the 5 in the expected line.
    EXPECT_TRUE(logged("The stored cache key has 5 bytes instead of 64; replacing it"));
    // The import shows that the cache really works with the replacement key.
    importThrough(service->cache(), "x");
}

// A failed read is not the same as a missing key. Making a new key here would leave the existing
// file unreadable for good, so both the item and the file must come through unchanged.
TEST_F(OnlineDSPServiceTest, UnreadableKeychainLeavesTheItemAndTheFileAlone) {
    const auto [key, file, before] = launchWithAProfile();
    // fileBytes() gives an empty string for a missing file, and two empty strings would make the
    // later comparison pass without proving anything.
    ASSERT_FALSE(before.empty());

    store->setFailReads(true);
    {
        auto service = makeService(false);
        EXPECT_TRUE(logged("this launch runs without the cache file it cannot decrypt"));
        EXPECT_NE(service->cache()->fileURL(), file);
        // This write must go to the launch's other file; the last check looks for it in the
        // regular one.
        importThrough(service->cache(), "this-launch-only");
    }
    settle();
    EXPECT_EQ(fileBytes(file), before);
    // Reads have to work again before storedKey() can look at the item.
    store->setFailReads(false);
    EXPECT_EQ(storedKey(), key);
    auto service = makeService(false);
    EXPECT_TRUE(service->cache()->parametersSet("precious"));
    EXPECT_FALSE(service->cache()->parametersSet("this-launch-only"));
}

// Counts the list changes of a profile list made while the cache waits for its key.
struct ListChanges : app::DspParametersCacheObserverDelegate {
    // Stays 0 while the key is pending, so a later value above 0 comes from the opened cache
    // filling the list.
    int changes = 0;
    void didObserveCacheChange(app::DspParametersCacheObserver&) override { ++changes; }
};

// A locked keyring never holds the launch up: the cache waits for its key alone and
// opens once the prompt is answered; the list made meanwhile fills then.
TEST_F(OnlineDSPServiceTest, LockedKeyringOpensTheCacheOnceThePromptIsAnswered) {
    const auto [key, file, before] = launchWithAProfile();

    struct Case {
        const char* name;
        bool unlocked;
        bool regularFile;  // the cache opens the stored file with the stored key
        const char* logLine;
    };
    // Order matters: the unlocked round imports "this-launch" into the stored file after counting
    // its list. A further unlocked round would therefore find 2 profiles where 1 is expected.
    const Case cases[] = {
        {"unlocked", true, true, "The keyring was unlocked: reading the cache key"},
        {"prompt dismissed", false, false, "this launch runs without the cache file it cannot decrypt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is locked before the service is made, because the service already has its
        // unlock request pending once it is built.
        store->setLocked(true);
        auto service = makeService(false);
        auto cache = service->cache();
        ASSERT_TRUE(cache);
        EXPECT_TRUE(cache->awaitsKey());
        EXPECT_FALSE(cache->database());
        EXPECT_TRUE(cache->allParametersSets().empty());
        EXPECT_EQ(store->pendingUnlocks(), 1u);
        auto delegate = std::make_shared<ListChanges>();
        auto list = app::DspParametersCacheObserver::create(delegate, cache);
        ASSERT_TRUE(list) << "a list can be made while the key is pending";
        EXPECT_TRUE(list->isEmpty());
        int opened = 0;
        // The cache announces its opening on the default center, not on the fixture's own; passing
        // the cache as sender leaves out other caches.
        auto token = foundation::NotificationCenter::defaultCenter().addObserver(
            app::DspParametersCache::kDidOpenNotification, cache.get(), nullptr,
            [&](const foundation::Notification&) { ++opened; });
        // Without an answer to the prompt, passing time alone must not open anything.
        settle();
        EXPECT_EQ(opened, 0);

        store->completeUnlock(c.unlocked);
        ASSERT_TRUE(pump([&] { return !cache->awaitsKey(); }));
        // Both answers end in exactly one opening: with the stored file after an unlock, with a
        // launch-only file after a dismissal.
        EXPECT_EQ(opened, 1);
        EXPECT_TRUE(logged(c.logLine));
        EXPECT_EQ(cache->fileURL() == file, c.regularFile);
        EXPECT_EQ(static_cast<bool>(cache->parametersSet("precious")), c.regularFile);
        // pump() is evaluated first in both rounds. After a dismissal no change is required, so
        // the wait may run to its limit, which gives an unexpected entry time to show up before
        // the count is checked.
        ASSERT_TRUE(pump([&] { return delegate->changes > 0; }) || !c.regularFile);
        EXPECT_EQ(list->count(), c.regularFile ? 1u : 0u);
        importThrough(cache, "this-launch");
        token.reset();
        list.reset();
        service.reset();
        settle();
        // The lock is lifted before storedKey() reads the item.
        store->setLocked(false);
        EXPECT_EQ(storedKey(), key) << "the stored key is kept";
    }
    auto service = makeService(false);
    EXPECT_TRUE(service->cache()->parametersSet("precious"));
}

// A keyring that is locked or not made yet holds no key: the new one serves at once
// and goes into the keyring once it is unlocked; a dismissed prompt leaves it for this
// launch only.
TEST_F(OnlineDSPServiceTest, NewKeyWaitsForTheKeyringWhileTheCacheIsOpen) {
    for (const bool unlocked : {true, false}) {
        SCOPED_TRACE(unlocked ? "unlocked" : "prompt dismissed");
        // Each round starts with neither file nor key, otherwise the service would find a stored
        // key or a file written with another one. In the first round no item exists yet, so
        // remove() has to succeed for an absent item too.
        std::filesystem::remove_all(directory / "StreamingParametersCache.sqlite");
        ASSERT_TRUE(store->remove(kService, kItem));
        store->setLocked(true);
        auto service = makeService(false);
        // Here the cache is open although the store is locked: with no stored key there is nothing
        // to wait for, unlike in the test above.
        EXPECT_FALSE(service->cache()->awaitsKey());
        EXPECT_TRUE(service->cache()->database());
        // Written before the prompt is answered, so finding "early" in the next launch proves that
        // the key stored later is the one already in use.
        importThrough(service->cache(), "early");
        EXPECT_EQ(store->pendingUnlocks(), 1u);

        store->completeUnlock(unlocked);
        settle();
        EXPECT_EQ(store->pendingUnlocks(), 0u);
        if (unlocked) {
            service.reset();
            settle();
            auto next = makeService(false);
            EXPECT_TRUE(next->cache()->parametersSet("early")) << "the next launch opens the file with the stored key";
        } else {
            EXPECT_TRUE(logged("the key is used for this launch only"));
            EXPECT_EQ(store->count(), 0u);
            store->setLocked(false);
        }
    }
}

// The app never destroys its services at exit, so the launch-only folder must go with
// the process; one left by a killed launch goes with the next.
TEST_F(OnlineDSPServiceTest, ALaunchOnlyCacheFolderDoesNotOutliveItsProcess) {
    // A private temp folder means that the entries counted below can only come from this test and
    // its child.
    const auto temp = directory / "tmp";
    std::filesystem::create_directories(temp);
    const char* saved = std::getenv("TMPDIR");
    // Copied before setenv(), which may invalidate the pointer that getenv() returned.
    const std::string savedValue = saved ? saved : "";
    ::setenv("TMPDIR", temp.c_str(), 1);
    auto folders = [&] {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(temp)) names.push_back(item.path().filename().string());
        return names;
    };
    store->setFailReads(true);

    // A launch that ends with exit() and never destroys the service: this binary again,
    // running only the case below (a fresh process, so no fork of a threaded one).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child replaces itself with a fresh run of this binary and inherits TMPDIR. If the exec
    // fails, _exit() ends it without running the parent's exit handlers, and 127 makes the status
    // check fail.
    if (child == 0) {
        ::setenv("VELLIQ_LEAKED_SERVICE_CACHE", directory.c_str(), 1);
        ::execl("/proc/self/exe", "online_dsp_service_child",
                "--gtest_filter=OnlineDSPServiceChild.LeaksTheServiceAndExits", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // Waiting also reaps the child, so its process id no longer names a process when it is used
    // for the leftover folder below.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child ends with 0 if it saw its folder, with 3 if it did not, and with 127 if it never
    // started.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child made no launch-only folder";
    EXPECT_TRUE(folders().empty()) << "left behind: " << (folders().empty() ? "" : folders().front());

    // A folder of a process that is gone, one of a live process (ours is the parent's),
    // and someone else's name.
    std::filesystem::create_directories(temp / ("velliq-profiles-" + std::to_string(child) + "-AbCdEf"));
    // The parent process is alive during the test, so a folder carrying its id must be kept.
    std::filesystem::create_directories(temp / ("velliq-profiles-" + std::to_string(::getppid()) + "-LiveOn"));
    std::filesystem::create_directories(temp / "unrelated");
    {
        auto service = makeService(false);
        // Read right after construction: the dead process's folder has to be gone by then. Three
        // folders were planted and one removed, and the service's own makes 3 again.
        const auto names = folders();
        EXPECT_EQ(std::count(names.begin(), names.end(), "velliq-profiles-" + std::to_string(child) + "-AbCdEf"), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "velliq-profiles-" + std::to_string(::getppid()) + "-LiveOn"), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "unrelated"), 1);
        EXPECT_EQ(names.size(), 3u) << "this launch's own folder";
    }
    EXPECT_EQ(folders().size(), 2u) << "the service removes its own folder when it is destroyed";
    store->setFailReads(false);
    // The pointer serves only as a flag here: it tells a variable that was unset from one that was
    // set to an empty value.
    if (saved) ::setenv("TMPDIR", savedValue.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

// The child of the case above: a launch with an unreadable keyring whose service is
// never destroyed, ending with exit() as the app does.
TEST(OnlineDSPServiceChild, LeaksTheServiceAndExits) {
    const char* cache = std::getenv("VELLIQ_LEAKED_SERVICE_CACHE");
    // In an ordinary run of the whole binary the variable is not set, so the case is skipped and
    // std::exit() does not cut the other tests short.
    if (!cache) GTEST_SKIP() << "run by ALaunchOnlyCacheFolderDoesNotOutliveItsProcess";
    auto failing = std::make_shared<foundation::MemorySecretStore>();
    failing->setFailReads(true);
    OnlineDSPService::Options options;
    options.secretStore = failing;
    options.cacheDirectory = cache;
    // Held by a raw pointer on purpose: no destructor may run, so only cleanup at process exit can
    // remove the folder.
    auto* leaked = new OnlineDSPService(false, std::move(options));
    const char* temp = std::getenv("TMPDIR");
    // is_empty() throws for a missing path, hence the null check before it. The child can only
    // report that the folder existed; its removal happens during exit and is checked by the
    // parent.
    const bool made = leaked->cache() && temp && !std::filesystem::is_empty(temp);
    // std::exit() runs exit handlers and static destructors but does not destroy the locals of
    // this function.
    std::exit(made ? 0 : 3);
}

TEST_F(OnlineDSPServiceTest, FailedKeyWriteIsLoggedAndTheKeyServesThisLaunch) {
    store->setFailWrites(true);
    auto service = makeService(false);
    // Flushed first, so the message is in the sink before the loop reads it; the loop checks the
    // level too, which logged() does not.
    foundation::Logger::shared().flush();
    bool errorLine = false;
    for (const auto& m : sink->messages())
        if (m.level == foundation::LogLevel::Error && m.message.rfind("Storing the cache key failed", 0) == 0) errorLine = true;
    EXPECT_TRUE(errorLine);
    EXPECT_EQ(store->count(), 0u);
    importThrough(service->cache(), "x");
}

TEST_F(OnlineDSPServiceTest, NoRandomBytesMeansNoKeyAndNoCache) {
    OnlineDSPService::Options options;
    // The generator reports failure. The service must neither store a key nor create the file, yet
    // cache() still returns an object, one without a database.
    options.randomBytes = [](std::uint8_t*, std::size_t) { return false; };
    auto service = makeService(false, std::move(options));
    EXPECT_TRUE(logged("No cache key was made; running without a cache"));
    EXPECT_EQ(store->count(), 0u);
    EXPECT_FALSE(service->cache()->database());
    EXPECT_FALSE(std::filesystem::exists(directory / "StreamingParametersCache.sqlite"));
}

TEST_F(OnlineDSPServiceTest, SignedInLaunchStartsWithASynchronizerAndAReload) {
    scriptList({genericSet("a", "2024-01-01T10:00:00.000Z")});
    auto service = makeService(true);
    ASSERT_TRUE(service->synchronizer());
    // Checked before the clock moves, so the reload must already be under way when the constructor
    // returns.
    EXPECT_TRUE(service->synchronizer()->isReloading());
    ASSERT_TRUE(pump([&] { return service->cache()->allParametersSets().size() == 1; }));
    service.reset();
    settle();
}

// One service goes through the whole sequence, and each phase starts from the state the previous
// one left, so the request counts add up across phases.
TEST_F(OnlineDSPServiceTest, LoginCreatesReloginKeepsLogoutDropsAndErases) {
    scriptList({genericSet("a", "2024-01-01T10:00:00.000Z"), genericSet("b", "2024-02-01T10:00:00.000Z")});
    auto service = makeService(false);
    EXPECT_FALSE(service->synchronizer());

    // Sign-out while signed out: the cache is still emptied, the selection left alone.
    importThrough(service->cache(), "stale");
    foundation::UserDefaults::standard().set(app::DspParametersSynchronizer::SelectedProfileIdKey, foundation::Value("keep"));
    center.post(OnlineDSPService::kUserDidLogoutNotification);
    ASSERT_TRUE(pump([&] { return service->cache()->allParametersSets().empty(); }));
    EXPECT_EQ(selectedId(), "keep");

    center.post(OnlineDSPService::kUserDidLoginNotification);
    auto first = service->synchronizer();
    ASSERT_TRUE(first);
    EXPECT_TRUE(logged("Online DSP service handling login... Done"));
    // Waits for the reload to end as well as for the sets, so the count of 1 below is final and
    // can serve as the baseline for the relogin check.
    ASSERT_TRUE(pump([&] { return service->cache()->allParametersSets().size() == 2 && !first->isReloading(); }));
    EXPECT_EQ(transport->count("GET", "/user/dsp_params/"), 1u);

    for (const char* name : {OnlineDSPService::kUserDidReloginNotification, OnlineDSPService::kUserDidRestoreSessionNotification})
        center.post(name);
    // The same object must remain, and settle() then gives an unwanted second reload time to reach
    // the transport.
    EXPECT_EQ(service->synchronizer(), first);
    settle();
    EXPECT_EQ(transport->count("GET", "/user/dsp_params/"), 1u);

    // Sign-out with a queued edit: it is cancelled and never sent.
    transport->hold("PUT", "/dsp_params/a/");
    // The held PUT keeps this update in flight, so the deletion queued after it cannot have been
    // sent when the sign-out comes.
    first->update(service->cache()->parametersSet("a"), nullptr);
    ASSERT_TRUE(pump([&] { return transport->heldCount("PUT", "/dsp_params/a/") == 1; }));
    int deleteCalls = 0;
    OptError deleteError;
    first->deleteParameters(std::string("elsewhere"), [&](const OptError& e) {
        ++deleteCalls;
        deleteError = e;
    });
    first->setSelectedProfileId("a");
    std::weak_ptr<app::DspParametersSynchronizer> weak = first;
    // The test gives up its own reference first. Otherwise the weak pointer could not expire,
    // whatever the service did with its synchronizer.
    first.reset();
    center.post(OnlineDSPService::kUserDidLogoutNotification);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(service->synchronizer());
    // Signed in, the sign-out erases the selection; the signed-out one above left "keep" in place.
    EXPECT_FALSE(selectedId());
    // The answer arrives after the synchronizer is gone. The route has no script, so it is a 404.
    transport->release("PUT", "/dsp_params/a/");
    ASSERT_TRUE(pump([&] { return deleteCalls == 1 && service->cache()->allParametersSets().empty(); }));
    settle();
    ASSERT_TRUE(deleteError);
    EXPECT_EQ(deleteError->kind(), SyncError::Kind::operationCancelled);
    EXPECT_EQ(transport->count("DELETE", "/dsp_params/elsewhere/"), 0u);

    // A new sign-in starts from the empty cache and reloads it.
    center.post(OnlineDSPService::kUserDidLoginNotification);
    ASSERT_TRUE(service->synchronizer());
    ASSERT_TRUE(pump([&] { return service->cache()->allParametersSets().size() == 2; }));
    // The script's last answer repeats, so the second sign-in receives the same two sets.
    EXPECT_EQ(transport->count("GET", "/user/dsp_params/"), 2u);
    service.reset();
    settle();
}

// The Secret Service store, only inside tests/support/with-keyring (see CMakeLists.txt).
TEST_F(OnlineDSPServiceTest, KeyringKeyIsMadeOnceAndReused) {
    if (!std::getenv("VELLIQ_PRIVATE_KEYRING")) GTEST_SKIP() << "runs only under tests/support/with-keyring";
    auto keyring = std::make_shared<foundation::LibsecretSecretStore>();
    // A key left by an earlier run would hide whether this launch makes one.
    ASSERT_TRUE(keyring->remove(kService, kItem));
    OnlineDSPService::Options options;
    options.secretStore = keyring;
    {
        // The options are copied here, not moved, because the second launch needs the same
        // keyring.
        auto service = makeService(false, options);
        importThrough(service->cache(), "kept");
    }
    settle();
    const auto stored = keyring->get(kService, kItem);
    ASSERT_TRUE(stored.isFound()) << stored.error;
    EXPECT_EQ(stored.bytes.size(), 64u);
    auto service = makeService(false, options);
    EXPECT_EQ(keyring->get(kService, kItem).bytes, stored.bytes);
    EXPECT_TRUE(service->cache()->parametersSet("kept"));
}

}  // namespace
}  // namespace app_test
