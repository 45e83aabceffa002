/*
 * Builds app::Services from replaceable factories and checks the order of construction, the effect
 * of a stored session and the one-time creation of the shared container. The fixture gives a test
 * its own data folder, secret store and simulated audio, while a transport leaves backend requests
 * pending until teardown fails them. Recording factories wrap the application's own, so a test can
 * see both the order of the calls and the objects they made. The shared container is tested apart:
 * its factories must be set before the first access, and several threads then race for it.
 */
#include "app/shell/services.h"
#include "app/profiles/dsp_parameters_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/isolated_defaults.h"
#include "app/account/account_tracking.h"
#include "app/account/online_user_service.h"
#include "app/profiles/online_dsp_service.h"
#include "app/tracking/tracking_service.h"
#include "audio_hal/audio_system.h"
#include "audio_hal/sim_audio_backend.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"
#include "foundation/secret_store.h"
#include "foundation/user_defaults.h"
#include "kestro_client/swagger_client_api.h"

namespace {

using app::Services;

// Keeps every backend request unanswered until the test lets them fail as offline.
class HeldTransport : public kestro::HttpTransport {
public:
    // Stores the completion instead of calling it, so a request has no outcome until failAll runs.
    // The lock lets a request arrive on another thread than the one that later calls failAll.
    void send(kestro::HttpRequest request, std::function<void(kestro::HttpResult)> done) override {
        std::lock_guard lock(mutex_);
        urls_.push_back(request.url);
        held_.push_back(std::move(done));
    }
    // Takes the callbacks out under the lock and runs them after it is released. A callback that
    // sends a follow-up request re-enters send, which locks the same non-recursive mutex, so
    // running it under the lock would deadlock. Such a follow-up lands in held_ and waits for
    // another failAll.
    void failAll() {
        std::vector<std::function<void(kestro::HttpResult)>> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (auto& done : held) {
            kestro::HttpResult result;
            result.error = kestro::makeHTTPClientError(kestro::HTTPClientErrorCode::transportFailed,
                                                       "Couldn't connect to server");
            done(result);
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::string> urls_;
    std::vector<std::function<void(kestro::HttpResult)>> held_;
};

// A reachability monitor that always reports the network present.
class FixedReachability : public app::ReachabilityService {
public:
    app::Reachability::Connection currentStatus() const override { return app::Reachability::Connection::wifi; }
};

// Records what the hub hands on.
class RecordingBackEnd : public app::TrackingInterface {
public:
    void start() override {}
    void startNewSession() override {}
    void setUserID(std::optional<std::string>) override {}
    // Keeps the event name and drops the parameters. The completion runs after the inner scope has
    // released the lock, so it may track again without deadlocking.
    void track(const std::string& rawEvent, const std::optional<app::EventParameters>&,
               app::DeliveryCompletion completion) override {
        {
            std::lock_guard lock(mutex);
            events.push_back(rawEvent);
        }
        if (completion) completion({});
    }
    // A batch is acknowledged but not recorded, so delayed events do not show up in the events
    // list.
    void track(const std::vector<app::DelayedEvent>&, app::DeliveryCompletion completion) override {
        if (completion) completion({});
    }
    // Guards events. It is public because a test has to take it before reading the list.
    std::mutex mutex;
    std::vector<std::string> events;
};

// Fresh settings, data folder, secret store and simulated devices per test; backend
// requests are held.
class ServicesTest : public ::testing::Test {
protected:
    // The data folder and the process-wide hooks are in place before a test builds Services, so
    // what it builds finds the temporary folder, the in-memory secrets, the held transport and the
    // simulated devices.
    void SetUp() override {
        ASSERT_TRUE(kIsolatedConfigHomeReady);
        char pattern[] = "/tmp/velliq-services-test-XXXXXX";
        // mkdtemp replaces the X characters in the buffer itself, which is why pattern is a
        // writable array and holds the real path afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dataHome_ = pattern;
        setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
        foundation::SecretStore::setShared(secrets);
        kestro::SwaggerClientAPI::setTransport(transport);
        hal::AudioSystem::setShared(hal::AudioSystem::create(hal::SimAudioBackend::create()));
        clearSession();
    }

    void TearDown() override {
        // Work answered below may still write to the cache; let it end before the
        // folder goes and the process exits.
        auto cache = services && services->dsp ? services->dsp->cache() : nullptr;
        // This ends the container but not necessarily its services: after recordingFactories, the
        // made struct still shares ownership of them until the fixture is destroyed.
        services.reset();
        transport->failAll();
        // The predicate is never true, so the clock runs up to its limit and gives work queued by
        // the failed requests a turn before the cache is waited on.
        clock.advanceUntil([] { return false; }, 0.05);
        if (cache) cache->waitForPendingWrites();
        cache.reset();
        // The transport, token, closures, audio system and secret store are process-wide, so they
        // are emptied here rather than left for the next test.
        kestro::SwaggerClientAPI::setTransport(nullptr);
        kestro::SwaggerClientAPI::setToken(std::nullopt);
        kestro::SwaggerClientAPI::setReloginClosure(nullptr);
        kestro::SwaggerClientAPI::setInvalidCredentialsClosure(nullptr);
        hal::AudioSystem::setShared(nullptr);
        foundation::SecretStore::setShared(nullptr);
        clearSession();
        std::filesystem::remove_all(dataHome_);
    }

    // User defaults are shared by the whole process, so a session left there would make the next
    // test start signed in. The secrets need no such step, since each fixture object makes its own
    // store.
    static void clearSession() {
        auto& defaults = foundation::UserDefaults::standard();
        for (const char* key : {"KestroClient_UserIDKey", "KestroClient_EmailKey", "KestroClient_ServerOptionKey",
                                "DSPService_SelectedProfileIdKey"}) {
            defaults.removeObject(key);
        }
    }

    // What a previous run that signed in leaves behind.
    void storeSession() {
        // The token and password go to the secret store, the user id and e-mail to the defaults.
        // Call this before constructing Services, because the tests expect the signed-in state as
        // soon as construction ends.
        const std::string service = "Aurvane_UserInfo";
        secrets->set(service, "KestroClient_TokenKey", std::string("T0"));
        secrets->set(service, "KetsroClient_PasswordKey", std::string("pw"));
        auto& defaults = foundation::UserDefaults::standard();
        defaults.set("KestroClient_UserIDKey", foundation::Value("U1"));
        defaults.set("KestroClient_EmailKey", foundation::Value("a@b.c"));
    }

    // The application's factories, each noting its turn and what it made.
    Services::Factories recordingFactories() {
        // Each wrapper notes its name, calls the default factory and keeps the result. The default
        // is copied into the lambda, so it outlives the local variable real, but the lambdas also
        // hold this, so they must not be called after the fixture is gone.
        auto real = Services::defaultFactories();
        Services::Factories f;
        f.user = [this, make = real.user] {
            order.push_back("user");
            // The assignment yields the stored pointer and the lambda returns a copy of it, so
            // made and the container share one object and can be compared by address.
            return made.user = make();
        };
        f.reachability = [this, make = real.reachability] {
            order.push_back("reachability");
            return made.reachability = make();
        };
        f.dsp = [this, make = real.dsp](bool shouldCreateSynchronizer) {
            order.push_back("dsp");
            toldSignedIn = shouldCreateSynchronizer;
            return made.dsp = make(shouldCreateSynchronizer);
        };
        f.audio = [this, make = real.audio] {
            order.push_back("audio");
            return made.audio = make();
        };
        f.tracking = [this, make = real.tracking](const std::shared_ptr<app::ReachabilityService>& reachability) {
            order.push_back("tracking");
            trackingGotReachability = reachability;
            return made.tracking = make(reachability);
        };
        return f;
    }

    foundation::VirtualClock clock;
    std::shared_ptr<foundation::MemorySecretStore> secrets = std::make_shared<foundation::MemorySecretStore>();
    std::shared_ptr<HeldTransport> transport = std::make_shared<HeldTransport>();
    std::unique_ptr<Services> services;

    std::vector<std::string> order;
    // Empty until the dsp factory runs. An empty optional equals neither true nor false, so the
    // comparison in checkCreation also fails if the factory was never called.
    std::optional<bool> toldSignedIn;
    std::shared_ptr<app::ReachabilityService> trackingGotReachability;
    struct {
        std::shared_ptr<app::UserService> user;
        std::shared_ptr<app::ReachabilityService> reachability;
        std::shared_ptr<app::DSPService> dsp;
        std::shared_ptr<app::AudioController> audio;
        std::shared_ptr<app::TrackingService> tracking;
    } made;

private:
    std::string dataHome_;
};

// Plain tests rather than parameterised ones, so that the shared container's test below
// still runs last.
class ServicesSessionTest : public ServicesTest {
protected:
    void checkCreation(bool stored);
};

// Builds the container with or without a stored session and checks the order, the identity and the
// kind of what it holds. A failed ASSERT leaves only this function, which is enough because both
// callers do nothing after it.
void ServicesSessionTest::checkCreation(bool stored) {
    if (stored) storeSession();

    services = std::make_unique<Services>(recordingFactories());

    // The order follows the dependencies: the dsp factory is told whether the user is signed in,
    // and the tracking factory is handed the reachability monitor, so user and reachability have
    // to exist first.
    EXPECT_EQ(order, (std::vector<std::string>{"user", "reachability", "dsp", "audio", "tracking"}));
    ASSERT_TRUE(services->user && services->reachability && services->dsp && services->audio && services->tracking);
    EXPECT_EQ(services->user, made.user);
    EXPECT_EQ(services->reachability, made.reachability);
    EXPECT_EQ(services->dsp, made.dsp);
    EXPECT_EQ(services->audio, made.audio);
    EXPECT_EQ(services->tracking, made.tracking);
    EXPECT_EQ(trackingGotReachability, services->reachability);

    EXPECT_NE(dynamic_cast<app::OnlineUserService*>(services->user.get()), nullptr);
    EXPECT_NE(dynamic_cast<app::OnlineDSPService*>(services->dsp.get()), nullptr);
    // The stored session decides three things alike: the user is authorised, the dsp factory is
    // told so, and a synchroniser exists. The cache exists in both cases.
    EXPECT_EQ(services->user->isAuthorized(), stored);
    EXPECT_EQ(toldSignedIn, stored);
    EXPECT_EQ(services->dsp->synchronizer() != nullptr, stored);
    EXPECT_NE(services->dsp->cache(), nullptr);
}

TEST_F(ServicesSessionTest, WithoutAStoredSessionTheHearingProfileServiceHasNoSynchroniser) { checkCreation(false); }

TEST_F(ServicesSessionTest, AStoredSessionCreatesASynchroniser) { checkCreation(true); }

TEST_F(ServicesTest, ReplacedFactoriesAreUsedAndTheRestAreTheApplicationsOwn) {
    auto reachability = std::make_shared<FixedReachability>();
    // Only two entries are filled in. The ones left empty fall back to the defaults, while a
    // factory that returns null is taken at its word, so audio stays null.
    Services::Factories f;
    f.reachability = [reachability] { return reachability; };
    f.audio = [] { return std::shared_ptr<app::AudioController>(); };

    services = std::make_unique<Services>(f);

    EXPECT_EQ(services->reachability, reachability);
    EXPECT_EQ(services->audio, nullptr);
    EXPECT_NE(dynamic_cast<app::OnlineUserService*>(services->user.get()), nullptr);
    EXPECT_NE(dynamic_cast<app::OnlineDSPService*>(services->dsp.get()), nullptr);
    EXPECT_EQ(services->dsp->synchronizer(), nullptr);
    ASSERT_NE(services->tracking, nullptr);
    EXPECT_NE(services->tracking, app::TrackingService::shared()) << "only the shared container installs its hub";
}

// Touches the one shared container, so it is the only test that may; its own suite
// runs after the others.
class ServicesSharedTest : public ServicesTest {};

TEST_F(ServicesSharedTest, SharedIsBuiltOnceUnderConcurrentFirstAccessAndBecomesTheProcesssHub) {
    // The factories run on whichever thread gets to the container first, so the counters are
    // atomic. They are read after the threads have been joined.
    std::atomic<int> users{0}, reachabilities{0}, dsps{0}, audios{0}, hubs{0};
    auto backEnd = std::make_shared<RecordingBackEnd>();
    Services::Factories f;
    f.user = [&] {
        ++users;
        return std::make_shared<app::OnlineUserService>();
    };
    f.reachability = [&] {
        ++reachabilities;
        return std::make_shared<FixedReachability>();
    };
    f.dsp = [&](bool signedIn) {
        ++dsps;
        return std::make_shared<app::OnlineDSPService>(signedIn);
    };
    f.audio = [&] {
        ++audios;
        return std::shared_ptr<app::AudioController>();
    };
    f.tracking = [&](const std::shared_ptr<app::ReachabilityService>&) {
        ++hubs;
        return app::TrackingService::create({backEnd}, nullptr);
    };
    // This has to precede the first access to the shared container. Once it exists setFactories
    // returns false, as checked further down.
    ASSERT_TRUE(Services::setFactories(f));

    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<Services*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // A starting gate: a thread counts itself in and yields until all eight have arrived,
            // so the calls to shared() begin close together. Without it the first thread could
            // finish before the last one was even created.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            // Each thread writes its own element of a vector that is already full size, so no lock
            // is needed, and join makes the writes visible to the test.
            seen[i] = &Services::shared();
        });
    }
    for (auto& t : threads) t.join();

    for (auto* s : seen) EXPECT_EQ(s, &Services::shared());
    EXPECT_EQ(users.load(), 1);
    EXPECT_EQ(reachabilities.load(), 1);
    EXPECT_EQ(dsps.load(), 1);
    EXPECT_EQ(audios.load(), 1);
    EXPECT_EQ(hubs.load(), 1);
    EXPECT_FALSE(Services::setFactories({})) << "too late once it exists";

    auto& shared = Services::shared();
    EXPECT_EQ(app::TrackingService::shared(), shared.tracking);
    // The call names no hub, so the event reaches backEnd only if the shared container's hub is
    // the one installed for the process.
    app::AccountTracking::track("AccountEventForTheHub");
    {
        std::lock_guard lock(backEnd->mutex);
        EXPECT_EQ(backEnd->events, (std::vector<std::string>{"AccountEventForTheHub"}));
    }
    // The shared services outlive the test, as in the app: let queued profile writes
    // end before the process exits.
    if (auto cache = shared.dsp->cache()) cache->waitForPendingWrites();
}

}  // namespace

// The shared container lives for the whole process, as in the app, with its cache
// queue still running; leave without the exit-time teardown of the libraries under
// it (the crypto library frees its locks then, under a queued write).
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // _Exit does not flush stdio buffers, so without this the end of the test report could be lost
    // when the output goes to a pipe or a file.
    std::fflush(nullptr);
    std::_Exit(result);
}
