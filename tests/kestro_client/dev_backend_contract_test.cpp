/*
 * Drives the API client over real HTTP against a local backend that belongs to the test. A test
 * signs in, stores the returned token for the calls that follow, and then checks what the backend
 * answers. Completions arrive through the main queue: they fill locals captured by reference and
 * set a flag, and await pumps until the flag is set, so those locals may be read only afterwards.
 * A second, plain HTTP client uses the admin routes to inspect stored events or expire tokens
 * without involving the client under test.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <set>

#include "kestro_client/apis/analytics_api.h"
#include "kestro_client/apis/dsp_parameters_api.h"
#include "kestro_client/apis/user_api.h"
#include "kestro_client/client_fixture.h"
#include "support/dev_backend_process.h"

using namespace kestro;
using Json = nlohmann::json;

namespace {

using Sets = std::vector<std::shared_ptr<GenericDspParameters>>;

// The real client, over libcurl, against a running local backend service.
class DevBackendContractTest : public kestro_test::ClientTest {
protected:
    // The backend member is constructed before SetUp runs, so its address is known here. The
    // override has to come before the first API call; if it fails, the fatal assertion keeps the
    // test body from running.
    void SetUp() override {
        ClientTest::SetUp();
        ASSERT_TRUE(configuration::ServerOption::setURLOverride(configuration::ServerOption::production,
                                                                backend.base_url()));
    }

    // Pumps the main queue until `done` (real transfers post back from curl's threads).
    void await(const std::function<bool()>& done) { ASSERT_TRUE(clock.advanceUntil(done, 25.0)); }

    // Returns null when the sign-in is refused. A caller that wants the reason passes failure,
    // which is also overwritten on success, then with no error.
    std::shared_ptr<LoginResponse> logIn(const std::string& password, std::optional<Error>* failure = nullptr) {
        auto request = std::make_shared<LoginRequest>();
        request->email = "a@b.c";
        request->password = password;
        bool finished = false;
        std::shared_ptr<LoginResponse> result;
        UserAPI::loginUser(request, [&](std::shared_ptr<LoginResponse> data, std::optional<Error> error) {
            finished = true;
            result = std::move(data);
            if (failure) *failure = std::move(error);
        });
        // A timeout fails inside await but only leaves that helper, so execution continues here
        // and the caller gets a null result to assert on.
        await([&] { return finished; });
        return result;
    }

    // An error is reported without stopping the test and yields an empty list, so the size checks
    // of the callers fail as well.
    Sets listSets() {
        std::optional<Sets> sets;
        std::optional<Error> failure;
        bool finished = false;
        DspParametersAPI::getDspParamsForMe(true, [&](std::optional<Sets> data, std::optional<Error> error) {
            finished = true;
            sets = std::move(data);
            failure = std::move(error);
        });
        await([&] { return finished; });
        // The streamed text is evaluated only when the expectation fails, so the empty optional is
        // not dereferenced on success.
        EXPECT_FALSE(failure) << failure->localizedDescription();
        return sets.value_or(Sets{});
    }

    static test_support::DevBackendOptions options() {
        test_support::DevBackendOptions options;
        // The one account, with the same email and password that logIn and the relogin closure
        // send.
        options.seed_users = {"a@b.c:pw"};
        return options;
    }

    // A new fixture is made for each test, and the backend with it. The exact counts of sets and
    // events below rely on starting from this fresh state.
    test_support::DevBackendProcess backend{options()};
};

TEST_F(DevBackendContractTest, SignInListsTheSamplesAndEditsAProfile) {
    std::optional<Error> refused;
    EXPECT_FALSE(logIn("wrong", &refused));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain, KestroErrorDomain);
    // The code is the HTTP status, carried in the client's own error domain.
    EXPECT_EQ(refused->code, 401);

    const auto login = logIn("pw");
    ASSERT_TRUE(login && login->token && login->user);
    EXPECT_EQ(login->user->email, "a@b.c");
    // Has to precede the calls on the user's own sets, which are made on behalf of this sign-in.
    SwaggerClientAPI::setToken(login->token);

    const Sets samples = listSets();
    ASSERT_EQ(samples.size(), 8u) << "the seven samples and the flat set";
    // The flag is optional; comparing it with true counts an unset one as not default.
    EXPECT_EQ(std::count_if(samples.begin(), samples.end(), [](const auto& s) { return s->isDefault == true; }), 1);
    for (const auto& sample : samples) {
        EXPECT_TRUE(sample->id && sample->stableId && sample->timestamp);
        EXPECT_EQ(sample->processingAlgorithmId, "fb_comp_stereo");
        ASSERT_TRUE(sample->parameters && sample->parameters->is_object());
    }

    // Add.
    auto added = std::make_shared<GenericDspParameters>();
    added->name = "Kitchen";
    added->type = "GenericDspParameters";
    added->processingAlgorithmId = "fb_comp";
    added->optimizationAlgorithmId = "xr_manual";
    added->parameters = Json{{"leftchannel-scaler", 0.5}};
    std::shared_ptr<GenericDspParameters> created;
    bool finished = false;
    DspParametersAPI::addDspParamsForMe(added, [&](auto data, std::optional<Error> error) {
        finished = true;
        EXPECT_FALSE(error) << error->localizedDescription();
        created = std::move(data);
    });
    await([&] { return finished; });
    ASSERT_TRUE(created && created->id);
    EXPECT_EQ(created->name, "Kitchen");
    EXPECT_EQ(created->parameters, Json({{"leftchannel-scaler", 0.5}}));
    // Lists again to show that the set was stored and not merely echoed: 8 + 1 = 9.
    EXPECT_EQ(listSets().size(), 9u);

    // Update.
    created->name = "Kitchen (quiet)";
    // The object returned by the add is edited and sent back, so it keeps the id and other fields
    // given by the backend.
    created->parameters = Json{{"leftchannel-scaler", 0.25}};
    std::shared_ptr<GenericDspParameters> updated;
    finished = false;
    DspParametersAPI::updateDspParams(*created->id, created, [&](auto data, std::optional<Error> error) {
        finished = true;
        EXPECT_FALSE(error) << error->localizedDescription();
        updated = std::move(data);
    });
    await([&] { return finished; });
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->id, created->id);

    // Fetched separately, because the answer to the update alone would not prove that the change
    // was kept.
    std::shared_ptr<GenericDspParameters> fetched;
    finished = false;
    DspParametersAPI::getDspParamsByID(*created->id, [&](auto data, std::optional<Error>) {
        finished = true;
        fetched = std::move(data);
    });
    await([&] { return finished; });
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->name, "Kitchen (quiet)");
    EXPECT_EQ(fetched->parameters, Json({{"leftchannel-scaler", 0.25}}));

    // Delete, then it is gone.
    std::optional<Error> deleteError = makeKestroError(0);
    finished = false;
    DspParametersAPI::deleteDspParams(*created->id, [&](std::optional<Error> error) {
        finished = true;
        deleteError = std::move(error);
    });
    await([&] { return finished; });
    // deleteError started out holding an error, so it is empty only if the callback ran and
    // reported none.
    EXPECT_FALSE(deleteError) << deleteError->localizedDescription();
    std::optional<Error> missing;
    finished = false;
    DspParametersAPI::getDspParamsByID(*created->id, [&](auto data, std::optional<Error> error) {
        finished = true;
        EXPECT_FALSE(data);
        missing = std::move(error);
    });
    await([&] { return finished; });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, 404);
    // Back to 9 - 1 = 8, so the delete removed just the added set.
    EXPECT_EQ(listSets().size(), 8u);
}

TEST_F(DevBackendContractTest, EventsArePostedWithTheClientAuthHeader) {
    SwaggerClientAPI::setToken(logIn("pw")->token);
    auto event = std::make_shared<AppEvent>();
    event->eventId = 1;
    event->eventType = "AppLaunch";
    event->deviceId = "test-host";
    // Too large for 32 bits, so a narrowing anywhere on the way would show up in the stored value.
    event->eventTime = 1700000000123;
    event->sessionId = 1700000000000;
    event->eventProperties = Json{{"value", "On"}};
    std::optional<Empty> accepted;
    std::optional<Error> failure;
    bool finished = false;
    AnalyticsAPI::recordEvents({event}, test_support::DevBackendProcess::client_auth_header(), std::nullopt,
                               std::nullopt, [&](std::optional<Empty> data, std::optional<Error> error) {
                                   finished = true;
                                   accepted = data;
                                   failure = std::move(error);
                               });
    await([&] { return finished; });
    // Success has no content to compare; the presence of the Empty value is the signal.
    EXPECT_TRUE(accepted.has_value());
    EXPECT_FALSE(failure) << failure->localizedDescription();

    // The stored event is read back through the admin route, which shows the field names and
    // values that really arrived.
    httplib::Client admin(backend.host(), backend.port());
    const auto stored = admin.Get("/__admin/events/", {{test_support::DevBackendProcess::kAdminTokenHeader, backend.admin_token()}});
    ASSERT_TRUE(stored);
    const Json events = Json::parse(stored->body);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event_type"], "AppLaunch");
    EXPECT_EQ(events[0]["event_time"], 1700000000123);
    EXPECT_EQ(events[0]["event_properties"], Json({{"value", "On"}}));
}

TEST_F(DevBackendContractTest, ExpiredTokenTakesTheReloginPathAndTheRequestSucceeds) {
    SwaggerClientAPI::setToken(logIn("pw")->token);
    // Counted so that a relogin that is skipped or repeated is noticed, even if the list arrives
    // in the end.
    int relogins = 0;
    // What the account service does: sign in again, store the new token, then call back.
    SwaggerClientAPI::setReloginClosure([&](SwaggerClientAPI::ReloginCallback callback) {
        ++relogins;
        auto request = std::make_shared<LoginRequest>();
        request->email = "a@b.c";
        request->password = "pw";
        // Captures callback by copy, since the closure's parameter is gone by the time the login
        // answers. The new token must be stored before callback(std::nullopt), which lets the
        // waiting request be sent again; with the old token it would be refused once more. A login
        // that brings neither an error nor a token is reported as 401.
        UserAPI::loginUser(request, [callback](std::shared_ptr<LoginResponse> data, std::optional<Error> error) {
            if (error || !data || !data->token) {
                callback(error.value_or(makeKestroError(401)));
                return;
            }
            SwaggerClientAPI::setToken(data->token);
            callback(std::nullopt);
        });
    });

    httplib::Client admin(backend.host(), backend.port());
    // Expires the token just stored, after the closure is in place, so the next API call is the
    // one that meets the refusal.
    const auto expired = admin.Post("/__admin/expire_tokens/",
                                    {{test_support::DevBackendProcess::kAdminTokenHeader, backend.admin_token()}}, "{}",
                                    "application/json");
    ASSERT_TRUE(expired);
    ASSERT_EQ(expired->status, 200);

    // listSets knows nothing of the relogin: it sees one completion, with the full list and no
    // error.
    EXPECT_EQ(listSets().size(), 8u);
    EXPECT_EQ(relogins, 1);
    EXPECT_TRUE(logged("... Token expired"));
    EXPECT_TRUE(logged("... Done: Expired token succesfully handled, resending request"));
}

}  // namespace
