/*
 * Builds the container of application services through its factories and checks what comes out:
 * the order of creation, which objects are passed on to which, and how a stored session or a
 * locked keyring changes the result. The fixture's recording factories note each object they make,
 * so the container's members can be compared with them. Most tests own a container of their own.
 * The last suite uses the one shared container of the process, which is built once and cannot be
 * given other factories afterwards, so it has to run after the rest.
 */
#include "app/desktop/services.h"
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

#include "support/services_fixture.h"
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

using shell_test::FixedReachability;
using shell_test::RecordingBackEnd;
using shell_test::ServicesTest;

// Plain tests rather than parameterised ones, so that the shared container's test below
// still runs last.
class ServicesSessionTest : public ServicesTest {
protected:
    void checkCreation(bool stored);
};

// Body of both session tests. The session has to be stored before the container is built, since
// the checks look at it straight after construction, with no clock advanced in between.
void ServicesSessionTest::checkCreation(bool stored) {
    if (stored) storeSession();

    services = std::make_unique<Services>(recordingFactories());

    // The order follows from what is passed on: the hearing profile factory is told whether the
    // user is signed in, so the user comes first, and the tracking factory receives the
    // reachability service, so that one has to exist before it.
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
    EXPECT_EQ(services->user->isAuthorized(), stored);
    EXPECT_EQ(toldSignedIn, stored);
    // A synchroniser exists only for a signed-in user, whereas the cache checked below is there
    // either way.
    EXPECT_EQ(services->dsp->synchronizer() != nullptr, stored);
    EXPECT_NE(services->dsp->cache(), nullptr);
}

TEST_F(ServicesSessionTest, WithoutAStoredSessionTheHearingProfileServiceHasNoSynchroniser) { checkCreation(false); }

TEST_F(ServicesSessionTest, AStoredSessionCreatesASynchroniser) { checkCreation(true); }

// A launch with a locked keyring builds every service and starts the engine while the
// keyring's prompt is unanswered; the profile cache and the session follow the answer.
TEST_F(ServicesTest, ALockedKeyringHoldsUpOnlyTheCacheAndTheSession) {
    storeSession();
    ASSERT_TRUE(secrets->set("Aurvane_UserInfo", "KestroClient_DspParamsKey",
                             foundation::SecretBytes(app::DspParametersCache::kKeyLength, 7)));
    // Locked only after both secrets are stored, so the later unlock has a session and a cache key
    // to reveal.
    secrets->setLocked(true);
    services = std::make_unique<Services>(recordingFactories());
    ASSERT_TRUE(services->dsp && services->audio);
    EXPECT_EQ(secrets->pendingUnlocks(), 2u) << "the account and the cache each wait for the unlock";
    auto cache = services->dsp->cache();
    ASSERT_TRUE(cache);
    EXPECT_TRUE(cache->awaitsKey());
    EXPECT_FALSE(services->user->isAuthorized());

    bool started = false;
    services->audio->start([&] { started = true; });
    // Nothing has answered the prompt yet, so the start can complete only if the engine does not
    // depend on the keyring.
    ASSERT_TRUE(clock.advanceUntil([&] { return started; }, 60.0));
    EXPECT_TRUE(services->audio->isAudioEngineRunning()) << "the engine runs while the prompt is pending";
    EXPECT_TRUE(cache->awaitsKey());

    // One answer settles both waits. The cache's key then arrives while the clock is advanced, so
    // it is waited for and not checked at once.
    secrets->completeUnlock(true);
    ASSERT_TRUE(clock.advanceUntil([&] { return !cache->awaitsKey(); }, 60.0));
    EXPECT_TRUE(cache->database());
    EXPECT_TRUE(services->user->isAuthorized());
    EXPECT_TRUE(services->dsp->synchronizer()) << "the restored session has its profiles synchronised";
}

TEST_F(ServicesTest, ReplacedFactoriesAreUsedAndTheRestAreTheApplicationsOwn) {
    auto reachability = std::make_shared<FixedReachability>();
    Services::Factories f;
    f.reachability = [reachability] { return reachability; };
    // A factory may return null: the container keeps the null audio service and still builds the
    // others.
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
    // The factories run on whichever thread builds the container, so the counts are atomic. A
    // second build by a losing thread would show as a 2.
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
    // Has to come before the first call of shared(); the same call is refused further down, once
    // the container exists.
    ASSERT_TRUE(Services::setFactories(f));

    constexpr int kThreads = 8;
    // A starting gate: each thread counts itself in and spins until all eight are there, so the
    // calls of shared() come as close together as possible.
    std::atomic<int> ready{0};
    std::vector<Services*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            // The vector has its full size before the threads start and each thread writes only
            // its own slot, so no lock is needed. The slots are read after the joins.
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
    // Goes through the process-wide hub, so its arrival in this back end shows that the shared
    // container's tracking service was installed there.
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
