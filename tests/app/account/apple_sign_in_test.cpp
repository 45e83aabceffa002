// Sign in with Apple with a scripted system provider and a scripted backend.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "app/account/apple_login_helper.h"
#include "app/account/apple_web_authorization.h"
#include "app/account/online_user_service.h"
#include "support/scripted_apple_provider.h"

namespace account_test {
namespace {

using app::AppleAuthorizationFailure;
using app::AppleLoginHelper;
using app::AppleUserInfo;
using app::OnlineUserService;
using app::UserServiceError;

// Tests read and seed the secret store directly under this name, so it must match the service name
// that the code under test uses.
const std::string kService = "Aurvane_UserInfo";

class AppleTest : public AccountTest {
protected:
    void SetUp() override {
        // The base set-up comes first because it resets the client and the server option that the
        // next lines build on.
        AccountTest::SetUp();
        pointAt(configuration::ServerOption::production, "http://production.invalid/v0");
        kestro::SwaggerClientAPI::setTransport(transport);
        // The backend knows the Apple user "known" only.
        transport->setResponder([this](const kestro::HttpRequest& request) {
            // The handler captures the fixture and reads its flags when a request arrives, so a
            // test can change knownUser or offline after SetUp.
            const auto path = ScriptedTransport::pathOf(request);
            const auto body = ScriptedTransport::bodyOf(request);
            if (path == "/users/") {
                // Registration changes what later logins get: an unknown user is refused with 401,
                // is created here, and then logs in. This answer carries no token, so the session
                // has to come from that later login.
                registered = true;
                return ScriptedTransport::ok(R"({"id":"U2"})", 201);
            }
            if (path == "/auth/login/") {
                // Checked before the user flags, so an unreachable backend wins even for a known
                // user.
                if (offline) return ScriptedTransport::offline();
                // A body with a refresh token is accepted whatever the flags say, which lets the
                // relogin tests run without setting knownUser.
                if (knownUser || registered || body.contains("refresh_token")) {
                    return ScriptedTransport::ok(ScriptedTransport::loginAnswer("U2", "ann@b.c", "T2", "R2"));
                }
                return ScriptedTransport::status(401);
            }
            if (path == "/user/apple_link/") return ScriptedTransport::ok(R"({"id":"U2","apple_id":"A1"})");
            return ScriptedTransport::ok("{}");
        });
        // The service is built before the helper, which receives a raw pointer to it. Both share
        // one provider and one secret store, so a record written by either is visible to the test.
        service = std::make_unique<OnlineUserService>(OnlineUserService::Environment{secrets, nullptr, provider});
        helper = std::make_unique<AppleLoginHelper>(
            AppleLoginHelper::Environment{provider, secrets, nullptr, service.get()});
    }

    void TearDown() override {
        // Destroyed in the reverse order of creation, because the helper points into the service.
        // Both go before the base class clears the client they use.
        helper.reset();
        service.reset();
        AccountTest::TearDown();
    }

    // Collects the loading indicator's changes in order along with the completion. The callbacks
    // refer to it by address, so it must outlive the sign-in.
    struct SignIn {
        std::vector<bool> loading;
        Result result;
    };
    void signIn(SignIn& outcome) {
        helper->signInWithApple([&outcome](bool on) { outcome.loading.push_back(on); }, outcome.result.completion());
        // Waits for the completion, not for success, so failing sign-ins return here too. A
        // timeout ends just this helper, and the calling test goes on with its own checks.
        ASSERT_TRUE(waitFor([&] { return outcome.result.calls > 0; }));
    }
    // Reads the store itself, bypassing the helper, so the tests see what was really kept. Any
    // result other than found becomes an empty optional.
    std::optional<std::string> cachedRecord(const std::string& user) {
        const auto r = secrets->get(kService, "AppleUserInfo_" + user);
        return r.isFound() ? std::optional(r.text()) : std::nullopt;
    }

    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<foundation::MemorySecretStore> secrets = std::make_shared<foundation::MemorySecretStore>();
    std::shared_ptr<ScriptedAppleProvider> provider = std::make_shared<ScriptedAppleProvider>();
    std::unique_ptr<OnlineUserService> service;
    std::unique_ptr<AppleLoginHelper> helper;
    bool knownUser = false;
    bool registered = false;
    bool offline = false;
};

// The longest path: the first login is refused, the user is registered and then signed in. The
// record is cached before the login so that names and email, which the system hands over at the
// first attempt, are not lost if registration fails.
TEST_F(AppleTest, NewUserWithFullInfoIsCachedRegisteredAndUncached) {
    provider->answers.push_back(ScriptedAppleProvider::credential("A1", "ann@b.c", "Ann", "Lee"));
    std::optional<std::string> cachedDuringLogin;
    onNotification = [&](const std::string&) {};
    SignIn outcome;
    helper->signInWithApple([&](bool on) {
        outcome.loading.push_back(on);
        // Samples the store at the moment loading turns on. Looking after the completion would be
        // too late, because a successful registration has removed the record by then.
        if (on) cachedDuringLogin = cachedRecord("A1");
    }, outcome.result.completion());
    ASSERT_TRUE(waitFor([&] { return outcome.result.calls > 0; }));
    EXPECT_FALSE(outcome.result.error);
    EXPECT_EQ(outcome.loading, (std::vector<bool>{true, false}));
    ASSERT_TRUE(cachedDuringLogin);
    EXPECT_FALSE(cachedRecord("A1")) << "removed after the registration";
    const auto created = ScriptedTransport::bodyOf(transport->requestsTo("/users/").at(0));
    EXPECT_EQ(created.value("apple_identity_token", ""), "IT");
    EXPECT_EQ(created.value("apple_authorization_code", ""), "AC");
    EXPECT_EQ(created.value("email", ""), "ann@b.c");
    // The phone key must be absent altogether; a null or blank value would fail here.
    EXPECT_FALSE(created.contains("phone"));
    EXPECT_TRUE(service->isAuthorized());
    EXPECT_TRUE(loggedInOrder({"Signing in with Apple...", "Signing in with Apple... Getting Apple token...",
                               "Getting Apple Identity token...", "Getting Apple Identity token... Exit",
                               "Signing in with Apple... Exit", "Signing in with Apple... Login started",
                               "Signing in with Apple... Registration started",
                               "Signing in with Apple... Full user info was provided by the system (first SiwA attempt)",
                               "Signing in with Apple... Registration finished successfully",
                               "Signing in with Apple... Done"}));
    const auto names = eventNames();
    // Pins the first event alone, so later login or registration events can change without
    // breaking this test.
    EXPECT_EQ(names.front(), "UserAuthAppleSignInRequestSuccess");
    // The identity token "IT" must not appear in the log. The search is case-sensitive, so the
    // word "Identity" in the expected messages does not trip it.
    for (const auto& line : logLines()) EXPECT_EQ(line.find("IT"), std::string::npos) << line;
}

TEST_F(AppleTest, LaterAttemptTakesEmailAndNamesFromTheCachedRecord) {
    // The seeded record has its own token and code, "old" and "oldcode", so the request shows
    // which source each field came from.
    secrets->set(kService, "AppleUserInfo_A1",
                 AppleUserInfo{"old", "oldcode", "A1", "ann@b.c", "Ann", "Lee"}.toJSON());
    provider->answers.push_back(ScriptedAppleProvider::credential("A1"));
    SignIn outcome;
    signIn(outcome);
    EXPECT_FALSE(outcome.result.error);
    const auto created = ScriptedTransport::bodyOf(transport->requestsTo("/users/").at(0));
    // The fresh token must win over the cached "old" one; the cache fills in just what the new
    // credential lacks.
    EXPECT_EQ(created.value("apple_identity_token", ""), "IT");
    EXPECT_EQ(created.value("first_name", ""), "Ann");
    EXPECT_EQ(created.value("last_name", ""), "Lee");
    EXPECT_TRUE(logged("Signing in with Apple... Only token and auth code were provided by the system, getting full info from cache"));
}

// The first login succeeds, so nothing is registered. The record stays cached here, in contrast to
// the new-user case, where registration removes it.
TEST_F(AppleTest, KnownUserLogsInAndKeepsTheNewRecord) {
    knownUser = true;
    provider->answers.push_back(ScriptedAppleProvider::credential("A1", "ann@b.c", "Ann", "Lee"));
    SignIn outcome;
    signIn(outcome);
    EXPECT_FALSE(outcome.result.error);
    EXPECT_TRUE(transport->requestsTo("/users/").empty());
    EXPECT_TRUE(cachedRecord("A1"));
    EXPECT_TRUE(logged("Signing in with Apple... Login finished successfully"));
}

TEST_F(AppleTest, UnknownUserWithoutFullInfoFails) {
    // One blank name is enough to make the info incomplete, even with the email and the first name
    // present.
    provider->answers.push_back(ScriptedAppleProvider::credential("A1", "ann@b.c", "Ann", ""));
    SignIn outcome;
    signIn(outcome);
    EXPECT_EQ(outcome.result.error->localizedDescription(), "Apple user info doesn't have all the fields filled in");
    // Incomplete info is not cached, as it could not complete a later registration either.
    EXPECT_FALSE(cachedRecord("A1"));
    // Loading was switched on and off, so the failure came after the credential step, once the
    // backend login had been tried.
    EXPECT_EQ(outcome.loading, (std::vector<bool>{true, false}));
}

// Failures of the system's sign-in step, before the backend is involved. Each row gives the
// provider's answer, the account error it must become and the single event to be tracked.
TEST_F(AppleTest, CredentialFailuresMapToAccountErrors) {
    struct Case {
        ScriptedAppleProvider::Answer answer;
        UserServiceError expected;
        std::string event;
    };
    // Two unknown errors compare equal whatever their messages, so the rows that expect unknown
    // check the kind of error and not its text.
    const std::vector<Case> cases{
        {ScriptedAppleProvider::failure(AppleAuthorizationFailure::kCanceled), UserServiceError::userCancelled,
         "UserAuthAppleSignInRequestCanceled"},
        {ScriptedAppleProvider::failure(AppleAuthorizationFailure::kUnknown), UserServiceError::userNotAuthorized,
         "UserAuthAppleSignInRequestError"},
        {ScriptedAppleProvider::failure(AppleAuthorizationFailure::kNotHandled), UserServiceError::noInternetConnection,
         "UserAuthAppleSignInRequestError"},
        {ScriptedAppleProvider::failure(AppleAuthorizationFailure::kFailed), UserServiceError::unknown(""),
         "UserAuthAppleSignInRequestError"},
        {ScriptedAppleProvider::failure(1001, false), UserServiceError::unknown(""), "UserAuthAppleSignInRequestError"},
        {ScriptedAppleProvider::Answer{app::AppleAuthorization{std::nullopt}, std::nullopt},
         UserServiceError::unknown("Apple authorization credential is empty"), "UserAuthAppleSignInRequestError"},
    };
    for (const auto& c : cases) {
        // The fixture gathers events for the whole test, so the list is emptied to compare one
        // row's event by itself.
        events.clear();
        provider->answers.push_back(c.answer);
        SignIn outcome;
        signIn(outcome);
        ASSERT_TRUE(outcome.result.error);
        EXPECT_EQ(*outcome.result.error, c.expected) << c.event;
        // Loading never turned on, because the credential failed before a login could start.
        EXPECT_TRUE(outcome.loading.empty());
        EXPECT_EQ(eventNames(), std::vector<std::string>{c.event});
    }
    // Checked once after the loop: none of the rows sent a request.
    EXPECT_TRUE(transport->requests().empty());
}

// The backend cannot be reached: "No Internet connection." only while the network
// monitor says the computer is offline, else the transport's own words.
TEST_F(AppleTest, OfflineBackendLoginBecomesUnknownWithItsText) {
    offline = true;
    // Both rounds get the same transport error and differ in the probe alone. The error kind stays
    // unknown in each; just its text changes.
    for (const bool monitorOffline : {true, false}) {
        // The flag is captured by value because the probe stays in the service after this
        // iteration's variable is gone.
        service->setNetworkOfflineProbe([monitorOffline] { return monitorOffline; });
        provider->answers.push_back(ScriptedAppleProvider::credential("A1"));
        SignIn outcome;
        signIn(outcome);
        ASSERT_TRUE(outcome.result.error);
        EXPECT_EQ(outcome.result.error->caseValue(), UserServiceError::Case::unknown);
        EXPECT_EQ(outcome.result.error->localizedDescription(),
                  monitorOffline ? "No Internet connection." : "Couldn't resolve host name");
    }
}

TEST_F(AppleTest, LinkingSendsTheTokenAndStoresTheRecord) {
    // The provider's answers are queued for two attempts: the first link gets a credential, the
    // second a cancellation.
    provider->answers.push_back(ScriptedAppleProvider::credential("A1"));
    provider->answers.push_back(ScriptedAppleProvider::failure(AppleAuthorizationFailure::kCanceled));
    std::vector<bool> loading;
    std::optional<bool> linked;
    std::optional<UserServiceError> error;
    service->linkWithApple([&](bool on) { loading.push_back(on); }, [&](bool ok, std::optional<UserServiceError> e) {
        linked = ok;
        error = e;
    });
    ASSERT_TRUE(waitFor([&] { return linked.has_value(); }));
    EXPECT_TRUE(*linked);
    EXPECT_FALSE(error);
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));
    EXPECT_EQ(foundation::UserDefaults::standard().stringForKey("KestroClient_UserAppleIDKey"), "A1");
    // Linking names the field "identity_token", whereas registration sends "apple_identity_token".
    EXPECT_EQ(ScriptedTransport::bodyOf(transport->requestsTo("/user/apple_link/").at(0)).value("identity_token", ""), "IT");

    // Without this reset the second wait would end at once on the first attempt's result. The
    // other two lists are emptied so that they show the second attempt alone.
    linked.reset();
    loading.clear();
    events.clear();
    service->linkWithApple([&](bool on) { loading.push_back(on); }, [&](bool ok, std::optional<UserServiceError> e) {
        linked = ok;
        error = e;
    });
    ASSERT_TRUE(waitFor([&] { return linked.has_value(); }));
    // A cancellation is reported as not linked with no error, so callers have to look at both
    // values to tell it from a failure.
    EXPECT_FALSE(*linked);
    EXPECT_FALSE(error) << "a cancelled sheet is no error";
    // The cancellation came before the link request, so there was no work to show as loading.
    EXPECT_TRUE(loading.empty());
    EXPECT_EQ(eventNames(), std::vector<std::string>{"UserAuthAppleSignInRequestCanceled"});
}

TEST_F(AppleTest, AppleReloginWithRevokedIdSignsOutWithoutRequest) {
    // The stored session has to exist before the service is rebuilt below, as the one from SetUp
    // started with empty stores.
    secrets->set(kService, "KestroClient_TokenKey", std::string("OLD"));
    secrets->set(kService, "KestroClient_RefreshTokenKey", std::string("R1"));
    auto& defaults = foundation::UserDefaults::standard();
    defaults.set("KestroClient_UserIDKey", foundation::Value("U2"));
    defaults.set("KestroClient_EmailKey", foundation::Value("ann@b.c"));
    defaults.set("KestroClient_UserAppleIDKey", foundation::Value("A1"));
    provider->state = app::AppleIDCredentialState::revoked;
    // The helper holds a raw pointer to the service that is about to be replaced, so it goes
    // first.
    helper.reset();
    service = std::make_unique<OnlineUserService>(OnlineUserService::Environment{secrets, nullptr, provider});
    // The stored token makes the new service authorized straight away. The credential check
    // finishes later, as the clock advances, and then ends the session.
    EXPECT_TRUE(service->isAuthorized());
    ASSERT_TRUE(waitFor([&] { return !service->isAuthorized(); }));
    EXPECT_TRUE(transport->requestsTo("/auth/login/").empty());
    // One query for the stored Apple id, and no login request: the refresh token is not sent for a
    // revoked id.
    EXPECT_EQ(provider->stateQueries, std::vector<std::string>{"A1"});
    EXPECT_TRUE(logged("Logging in with email and refresh token... Failed: Apple ID credential is either revoked or was not found."));
}

// The counterpart of the revoked case: the provider's state is left as it was created, and the
// stored session is renewed through the backend.
TEST_F(AppleTest, AppleReloginWithValidIdSendsTheRefreshToken) {
    secrets->set(kService, "KestroClient_TokenKey", std::string("OLD"));
    secrets->set(kService, "KestroClient_RefreshTokenKey", std::string("R1"));
    auto& defaults = foundation::UserDefaults::standard();
    defaults.set("KestroClient_UserIDKey", foundation::Value("U2"));
    defaults.set("KestroClient_EmailKey", foundation::Value("ann@b.c"));
    defaults.set("KestroClient_UserAppleIDKey", foundation::Value("A1"));
    helper.reset();
    service = std::make_unique<OnlineUserService>(OnlineUserService::Environment{secrets, nullptr, provider});
    // Both conditions are needed. Before the relogin starts no login is in progress either, so
    // that check alone could pass too early, while the request alone does not show that its answer
    // was handled.
    ASSERT_TRUE(waitFor([&] { return !transport->requestsTo("/auth/login/").empty() && !service->isLoginInProgress(); }));
    const auto body = ScriptedTransport::bodyOf(transport->requestsTo("/auth/login/")[0]);
    EXPECT_EQ(body.value("email", ""), "ann@b.c");
    EXPECT_EQ(body.value("refresh_token", ""), "R1");
    EXPECT_FALSE(body.contains("password"));
    EXPECT_TRUE(logged("Logging in with email and refresh token... Done"));
    // The answer's "T2" has replaced the stored "OLD", so later requests use the renewed session.
    EXPECT_EQ(kestro::SwaggerClientAPI::token(), "T2");
}

TEST_F(AppleTest, WithoutAppleSettingsAnAppleSessionEndsWithAPlainReason) {
    // Dropped before the service is replaced, since it points to the old one.
    helper.reset();
    // A deployment without an Apple client id has no Sign in with Apple.
    auto none = std::make_shared<app::AppleWebAuthorizationProvider>(app::AppleWebAuthorizationRequest::Settings{
        "https://appleid.example/auth/authorize", "", "https://www.aurvane-velliq.example/apple"});
    service = std::make_unique<OnlineUserService>(OnlineUserService::Environment{secrets, nullptr, none});
    EXPECT_FALSE(service->appleLoginHelper().isSignInWithAppleAvailable());
    // The refresh token together with the user's Apple id below makes this a session that relogs
    // in through Apple.
    secrets->set(kService, "KestroClient_RefreshTokenKey", std::string("R1"));
    kestro::User user;
    user.id = "U2";
    user.email = "ann@b.c";
    user.appleId = "A1";
    service->updateAuthorizationDataForUser(user);
    Result result;
    service->relogin(result.completion());
    // Checked without advancing the clock: the relogin must complete, exactly once, before the
    // call returns.
    ASSERT_EQ(result.calls, 1);
    EXPECT_EQ(result.error->localizedDescription(), "Sign in with Apple is not set up for this installation.");
    // Left signed in, every request would fail the same way: the session ends instead.
    EXPECT_FALSE(service->isAuthorized());
    // The refresh token is erased as well, so the ended session cannot be picked up from the store
    // again.
    EXPECT_TRUE(secrets->get(kService, "KestroClient_RefreshTokenKey").isNotFound());
    EXPECT_TRUE(loggedInOrder({"Logging in with email and refresh token...",
                               "Logging in with email and refresh token... Failed: Sign in with Apple is not set up "
                               "for this installation.",
                               "Relogging... Failed: Sign in with Apple is not set up for this installation."}));

    std::optional<UserServiceError> tokenError;
    // Asks for a token directly, outside a relogin, and must get the same reason. The wait allows
    // the answer to come later.
    service->appleLoginHelper().getAppleToken([&](std::optional<AppleUserInfo>, std::optional<UserServiceError> e) {
        tokenError = e;
    });
    ASSERT_TRUE(waitFor([&] { return tokenError.has_value(); }));
    EXPECT_EQ(tokenError->localizedDescription(), "Sign in with Apple is not set up for this installation.");
}

// The cached record's JSON form must survive a round trip, leave out absent fields and reject text
// that it cannot fully read.
TEST(AppleUserInfoTest, JsonFormAndFullInfo) {
    AppleUserInfo full{"t", "c", "u", "e@x", "F", "L"};
    EXPECT_TRUE(full.hasFullInfo());
    EXPECT_EQ(AppleUserInfo::fromJSON(full.toJSON()), full);
    AppleUserInfo partial{"t", "c", "u", std::nullopt, "F", "L"};
    EXPECT_FALSE(partial.hasFullInfo());
    // A missing email is left out of the JSON rather than written as null.
    EXPECT_EQ(nlohmann::json::parse(partial.toJSON()).count("email"), 0u);
    // The user id is required: without it the record is rejected even though the token and code
    // are there.
    EXPECT_FALSE(AppleUserInfo::fromJSON(R"({"identityToken":"t","authCode":"c"})"));
    EXPECT_FALSE(AppleUserInfo::fromJSON("not json"));
    // An email may be absent, but one of the wrong type makes the whole record invalid instead of
    // being ignored.
    EXPECT_FALSE(AppleUserInfo::fromJSON(R"({"identityToken":"t","authCode":"c","userId":"u","email":3})"));
}

TEST(UserServiceErrorTest, TextsAndEquality) {
    EXPECT_EQ(UserServiceError::unknown("").localizedDescription(), "");
    // Equality looks at the case and ignores the message, which the credential table above relies
    // on.
    EXPECT_EQ(UserServiceError::unknown("a"), UserServiceError::unknown("b"));
    EXPECT_NE(UserServiceError::invalidCredentials, UserServiceError::userCancelled);
    EXPECT_EQ(UserServiceError::userCancelled, UserServiceError::userCancelled);
    EXPECT_EQ(UserServiceError::invalidCredentials.localizedDescription(), "Invalid credentials.");
    EXPECT_EQ(UserServiceError::userNotAuthorized.localizedDescription(), "User is not authorized.");
    EXPECT_EQ(UserServiceError::userCancelled.localizedDescription(), "Cancelled by user.");
    EXPECT_EQ(UserServiceError::emailAlreadyInUse.localizedDescription(), "Email is already in use.");
    EXPECT_EQ(UserServiceError::noInternetConnection.localizedDescription(), "No Internet connection.");
    const auto roundTrip = UserServiceError::fromError(UserServiceError::unknown("m").asError());
    ASSERT_TRUE(roundTrip);
    // The message is compared on its own, because equality would not notice if the conversion lost
    // it.
    EXPECT_EQ(roundTrip->message(), "m");
    EXPECT_EQ(UserServiceError::fromError(UserServiceError::emailAlreadyInUse.asError()), UserServiceError::emailAlreadyInUse);
    // An error that did not come from a UserServiceError converts to nothing, so callers can tell
    // it apart and handle it separately.
    EXPECT_FALSE(UserServiceError::fromError(kestro::makeKestroError(409, "x")));
}

}  // namespace
}  // namespace account_test
