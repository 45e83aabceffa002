// The whole flow against a running velliq-dev-backend: sign-in, reload into the
// encrypted cache, the live list, and a profile saved under a new name.
#include <gtest/gtest.h>

#include <httplib.h>

#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_cache_observer.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "app/profiles/online_dsp_service.h"
#include "foundation/notification_center.h"
#include "foundation/secret_store.h"
#include "kestro_client/apis/user_api.h"
#include "support/dev_backend_process.h"
#include "sync_test_support.h"

namespace app_test {
namespace {

// Each test gets its own backend process and drives the real client against it, so requests,
// notifications and cache writes finish asynchronously and are awaited with pump. The order is
// fixed: startService creates the service, signIn obtains a token and posts the login
// notification, and then the service offers a synchronizer. Results are checked from two sides,
// through an observer on the service's cache and through a separate HTTP client that asks the
// backend directly.
constexpr const char* kEmail = "listener@b.c";
constexpr const char* kPassword = "pw-Secret-123";

class Delegate : public app::DspParametersCacheObserverDelegate {
public:
    // Counting the calls lets a test require that some change was reported without fixing how
    // many.
    void didObserveCacheChange(app::DspParametersCacheObserver&) override { ++changes; }
    int changes = 0;
};

class DspServiceBackendTest : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        test_support::DevBackendOptions options;
        options.seed_users = {std::string(kEmail) + ":" + kPassword};
        backend = std::make_unique<test_support::DevBackendProcess>(options);
        // A fatal failure here makes gtest skip the test body, so no test runs without the URL
        // override in place.
        ASSERT_TRUE(configuration::ServerOption::setURLOverride(configuration::ServerOption::production, backend->base_url()));
        kestro::SwaggerClientAPI::setTransport(nullptr);
        // The token is static state shared by the whole test process, so a sign-in from an earlier
        // test must not carry over.
        kestro::SwaggerClientAPI::setToken(std::nullopt);
    }
    void TearDown() override {
        // The service goes first, while the base fixture and the backend it talks to still exist.
        // Resetting an empty pointer is harmless if a test stopped before startService.
        service.reset();
        SyncTest::TearDown();
        backend.reset();
    }

    std::string login() {
        auto request = std::make_shared<kestro::LoginRequest>();
        request->email = kEmail;
        request->password = kPassword;
        bool done = false;
        std::optional<std::string> token;
        kestro::UserAPI::loginUser(request, [&](std::shared_ptr<kestro::LoginResponse> answer, std::optional<kestro::Error> error) {
            EXPECT_FALSE(error) << (error ? error->localizedDescription() : "");
            if (answer) token = answer->token;
            done = true;
        });
        // Waits on done rather than on the token, so a refused login ends the wait too and yields
        // an empty string, which signIn reports. EXPECT is used because gtest's ASSERT macros need
        // a function returning void.
        EXPECT_TRUE(pump([&] { return done; }, 600.0));
        return token.value_or("");
    }

    void startService() {
        app::OnlineDSPService::Options options;
        options.secretStore = std::make_shared<foundation::MemorySecretStore>();
        options.cacheDirectory = directory;
        service = std::make_unique<app::OnlineDSPService>(false, options);
    }

    // Logs in at the backend and tells the service, as the account service does, and
    // follows the cache's list.
    struct Session {
        std::string token;
        decltype(std::declval<app::OnlineDSPService&>().synchronizer()) synchronizer;
        std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
        // The decltype operand is not evaluated, so no observer is created here. Members are
        // destroyed in reverse order, so this one is released before the delegate it was created
        // with.
        decltype(app::DspParametersCacheObserver::create({}, nullptr)) live;
    };
    Session signIn() {
        Session session;
        session.token = login();
        EXPECT_FALSE(session.token.empty());
        kestro::SwaggerClientAPI::setToken(session.token);
        // The token must be set before this post, since login makes the service start loading. The
        // synchronizer is read right after it, so the service has to handle the notification
        // before post returns.
        foundation::NotificationCenter::defaultCenter().post(app::OnlineDSPService::kUserDidLoginNotification);
        session.synchronizer = service->synchronizer();
        session.live = app::DspParametersCacheObserver::create(session.delegate, service->cache());
        return session;
    }

    nlohmann::json backendSets(const std::string& token) {
        httplib::Client client(backend->host(), backend->port());
        auto res = client.Get("/v0/user/dsp_params/?embed_is_default=true", {{"Authorization", "Bearer " + token}});
        EXPECT_TRUE(res);
        // EXPECT_TRUE does not stop the function, so this return prevents use of a missing
        // response. Callers then get a null JSON value of size 0, which fails their own checks.
        if (!res) return {};
        EXPECT_EQ(res->status, 200);
        return nlohmann::json::parse(res->body);
    }

    std::unique_ptr<test_support::DevBackendProcess> backend;
    std::unique_ptr<app::OnlineDSPService> service;
};

TEST_F(DspServiceBackendTest, SignedInUserGetsTheSamplesAndSavesANewProfile) {
    startService();
    ASSERT_FALSE(service->synchronizer());
    auto session = signIn();
    ASSERT_TRUE(session.synchronizer && session.live);
    const std::string& token = session.token;
    // A reference, so resetting it at sign-out releases the session's own pointer and not a copy.
    auto& synchronizer = session.synchronizer;
    const auto& delegate = session.delegate;
    const auto& live = session.live;
    // The seven samples and the flat set.
    ASSERT_TRUE(pump([&] { return live->count() == 8 && !synchronizer->isReloading(); }, 600.0));
    EXPECT_GT(delegate->changes, 0);
    EXPECT_TRUE(live->containsAllSampleProfiles());
    // Compares neighbours, with 8 entries the pairs 0/1 to 6/7. Equal timestamps are accepted.
    for (std::size_t i = 1; i < live->count(); ++i) {
        EXPECT_GE(live->parametersSetAt(static_cast<std::ptrdiff_t>(i - 1))->timestamp(),
                  live->parametersSetAt(static_cast<std::ptrdiff_t>(i))->timestamp());
    }
    EXPECT_EQ(service->cache()->allParametersSets().size(), 8u);
    // The samples are in the encrypted file, readable only with the service's key.
    EXPECT_TRUE(std::filesystem::exists(service->cache()->fileURL()));

    auto base = live->parametersSetAt(0);
    ASSERT_TRUE(base);
    ASSERT_TRUE(base->hasParameters());
    int calls = 0;
    std::optional<std::string> createdId;
    synchronizer->add(base, "My kitchen", [&](const std::optional<std::string>& id, const OptError& error) {
        ++calls;
        EXPECT_FALSE(error) << (error ? error->localizedDescription() : "");
        createdId = id;
    });
    // The callback alone is not enough: the request queue must be empty as well before the results
    // are examined.
    ASSERT_TRUE(pump([&] { return calls > 0 && synchronizer->requestsQueue()->operationCount() == 0; }, 600.0));
    ASSERT_TRUE(createdId);
    EXPECT_EQ(synchronizer->selectedProfileId(), createdId);
    // The 8 existing sets plus the new one. The list is awaited separately because it may follow
    // the callback with a delay.
    ASSERT_TRUE(pump([&] { return live->count() == 9; }));
    ASSERT_TRUE(live->parametersSet(*createdId));
    EXPECT_EQ(live->parametersSet(*createdId)->name(), "My kitchen");

    bool onBackend = false;
    for (const auto& set : backendSets(token)) {
        if (set.value("id", "") != *createdId) continue;
        onBackend = true;
        EXPECT_EQ(set["name"], "My kitchen");
        EXPECT_EQ(set["optimization_algorithm_id"], "xr_manual");
        EXPECT_EQ(set["is_default"], false);
        EXPECT_EQ(set["parameters"].size(), base->parameters().size());
    }
    // Without this flag a missing profile would pass unnoticed, as the loop would skip every
    // entry.
    EXPECT_TRUE(onBackend);

    // Sign-out empties the cache and the list.
    synchronizer.reset();
    kestro::SwaggerClientAPI::setToken(std::nullopt);
    foundation::NotificationCenter::defaultCenter().post(app::OnlineDSPService::kUserDidLogoutNotification);
    EXPECT_FALSE(service->synchronizer());
    // The synchronizer is gone at once, but the list empties later. The session still holds the
    // observer, so it can be watched after sign-out.
    ASSERT_TRUE(pump([&] { return live->count() == 0; }));
}

// The largest account the cache is built for: its list is some 64 MB, four times the
// cap every other answer has.
TEST_F(DspServiceBackendTest, ATenThousandProfileAccountSignsInSyncsAndIsListed) {
    constexpr std::size_t kProfiles = 10000;
    httplib::Client admin(backend->host(), backend->port());
    // Seeding happens before the service starts, so the profiles are already there at the first
    // load. The request carries the admin token instead of a user's.
    auto seeded = admin.Post("/__admin/profiles/", {{test_support::DevBackendProcess::kAdminTokenHeader, backend->admin_token()}},
                             nlohmann::json{{"email", kEmail}, {"count", kProfiles}}.dump(), "application/json");
    ASSERT_TRUE(seeded);
    ASSERT_EQ(seeded->status, 200) << seeded->body;

    startService();
    auto session = signIn();
    ASSERT_TRUE(session.synchronizer && session.live);
    const std::string& token = session.token;
    auto& synchronizer = session.synchronizer;
    const auto& live = session.live;
    // The outer optional tells whether the callback ran, the inner one whether it failed: unset
    // means still waiting, set but holding an empty error means success.
    std::optional<OptError> reloaded;
    synchronizer->reload([&](const OptError& error) { reloaded = error; });
    ASSERT_TRUE(pump([&] { return reloaded.has_value(); }, 600.0));
    ASSERT_FALSE(*reloaded) << (*reloaded)->localizedDescription();
    ASSERT_TRUE(pump([&] { return live->count() == kProfiles + 8; }, 600.0)) << live->count();
    EXPECT_TRUE(live->containsAllSampleProfiles());

    // Profiles arrive whole and are listed newest first.
    const nlohmann::json sets = backendSets(token);
    // Equal sizes also make the indices below valid on both sides.
    ASSERT_EQ(sets.size(), live->count());
    // Samples the first, a middle and the last entry: 0, 5000 and 10007 of 10008. Lookup goes by
    // id, so this part does not depend on the order of either list.
    for (std::size_t i : {std::size_t{0}, kProfiles / 2, kProfiles + 7}) {
        SCOPED_TRACE(i);
        auto listed = live->parametersSet(sets[i]["id"].get<std::string>());
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->name(), sets[i]["name"]);
        EXPECT_EQ(listed->parameters().size(), sets[i]["parameters"].size());
    }
    // Checks a sample of neighbouring pairs: i takes 1, 998, 1995 and so on up to 9971, which
    // gives 11 comparisons.
    for (std::size_t i = 1; i < live->count(); i += 997) {
        EXPECT_GE(live->parametersSetAt(static_cast<std::ptrdiff_t>(i - 1))->timestamp(),
                  live->parametersSetAt(static_cast<std::ptrdiff_t>(i))->timestamp());
    }
}

}  // namespace
}  // namespace app_test
