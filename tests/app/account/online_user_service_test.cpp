// The account service against a scripted HTTP client and an in-memory secret store.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "app/account/online_user_service.h"
#include "kestro_client/apis/user_api.h"

namespace account_test {
namespace {

using app::OnlineUserService;
using app::UserServiceError;
using app::UserServiceNotification;
using configuration::ServerOption;

// Secrets are filed under this service name. It has to match the name OnlineUserService uses
// itself, or the helpers below would look in an empty place and the checks for removed items would
// pass without proving anything.
const std::string kService = "Aurvane_UserInfo";

// Fixture for the tests below. SetUp installs the scripted transport in the static client and
// gives each server its own base URL; makeService then builds a service over the shared secret
// store. A test usually scripts an answer, calls the service, waits for the completion and then
// compares stores, notifications, analytics events and log lines. Plain settings, the current
// server and the client token are reached through static calls, so they are state outside the
// service object.
class ScriptedAccountTest : public AccountTest {
protected:
    // The base set-up runs first and the transport is installed before a test can build a service,
    // because the constructor of a service with a stored session already sends a login. The two
    // hosts differ so that a test can tell from a request's URL which server it went to; the
    // .invalid domain is reserved and does not resolve.
    void SetUp() override {
        AccountTest::SetUp();
        pointAt(ServerOption::production, "http://production.invalid/v0");
        pointAt(ServerOption::staging, "http://staging.invalid/v0");
        kestro::SwaggerClientAPI::setTransport(transport);
        // Default script: a login passes with the password "pw" or with one of the three token
        // fields, and gets a 401 otherwise. Other paths get an empty JSON object. For example,
        // "secret2" without a token is refused, while a body with fb_token passes whatever the
        // token says, so a test that needs a refused token must replace this responder.
        transport->setResponder([](const kestro::HttpRequest& request) {
            const auto path = ScriptedTransport::pathOf(request);
            if (path == "/auth/login/") {
                const auto body = ScriptedTransport::bodyOf(request);
                if (body.value("password", "") == "pw" || body.contains("fb_token") ||
                    body.contains("refresh_token") || body.contains("apple_identity_token")) {
                    return ScriptedTransport::ok(ScriptedTransport::loginAnswer("U1", body.value("email", "a@b.c"), "T1"));
                }
                return ScriptedTransport::status(401);
            }
            return ScriptedTransport::ok("{}");
        });
    }

    // Each call builds a new service over the same secret store and the same settings, so calling
    // it again after destroying the first service plays a relaunch of the app. The flag is
    // captured by value because the service calls the lambda after this function has returned.
    std::unique_ptr<OnlineUserService> makeService(bool networkMonitorSaysOffline = false) {
        return std::make_unique<OnlineUserService>(OnlineUserService::Environment{
            secrets, nullptr, nullptr, [networkMonitorSaysOffline] { return networkMonitorSaysOffline; }});
    }

    // Turns a lookup into an optional, so a missing item can be checked with EXPECT_FALSE and a
    // present one compared with its text. It reads the store directly and not through the service,
    // so it shows what was really saved.
    std::optional<std::string> secret(const std::string& key) {
        const auto result = secrets->get(kService, key);
        return result.isFound() ? std::optional(result.text()) : std::nullopt;
    }
    std::optional<std::string> defaultValue(const std::string& key) {
        return foundation::UserDefaults::standard().stringForKey(key);
    }
    // Writes what an earlier run would have left: token and password in the secret store, user ID
    // and email in the plain settings. Call it before makeService, since restoring happens on
    // construction. The old token is "OLD" and the scripted login answers "T1", so a test can tell
    // a restored value from a renewed one. Without the password there is a session but no
    // credential to log in again with.
    void storeSession(bool withPassword = true) {
        secrets->set(kService, "KestroClient_TokenKey", std::string("OLD"));
        if (withPassword) secrets->set(kService, "KetsroClient_PasswordKey", std::string("pw"));
        auto& defaults = foundation::UserDefaults::standard();
        defaults.set("KestroClient_UserIDKey", foundation::Value("U1"));
        defaults.set("KestroClient_EmailKey", foundation::Value("a@b.c"));
    }
    // Returns void because gtest's ASSERT macros need that. A failed assertion ends this helper
    // and not the calling test, which then goes on with a service that is not signed in. The
    // notifications and events of the login stay recorded, so tests that check later ones clear
    // the lists first.
    void loginAndWait(OnlineUserService& service, const std::string& password = "pw") {
        Result result;
        service.login("a@b.c", password, result.completion());
        ASSERT_TRUE(waitFor([&] { return result.calls > 0; }));
        ASSERT_FALSE(result.error);
    }

    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    // Shared with the services, so the stored items outlive any one service and the next one can
    // find them.
    std::shared_ptr<foundation::MemorySecretStore> secrets = std::make_shared<foundation::MemorySecretStore>();
};

// With nothing stored, the constructor must neither send a request nor report a login in progress.
// settle() comes before the checks so that work queued by the constructor would have had its
// chance to run.
TEST_F(ScriptedAccountTest, FirstLaunchWithEmptyStoresRestoresNothing) {
    auto service = makeService();
    settle();
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_FALSE(service->isLoginInProgress());
    EXPECT_TRUE(transport->requests().empty());
    EXPECT_TRUE(loggedInOrder({"Initializing user service...",
                               "Initializing user service... Done: no user auth data is found)"}));
}

TEST_F(ScriptedAccountTest, EmailLoginStoresCredentialsAndPostsUpdateThenLogin) {
    // A leftover from an earlier session. The scripted answer carries no refresh token, so the
    // login has to delete this item; otherwise the old refresh token would stay stored beside the
    // new access token T1.
    secrets->set(kService, "KestroClient_RefreshTokenKey", std::string("stale"));
    auto service = makeService();
    std::vector<bool> inProgressDuringNotifications;
    // Samples the flag at the moment each notification is posted. The expected {false, false}
    // means that the service ends the login before it tells observers, so an observer may start
    // its next step straight from the notification.
    onNotification = [&](const std::string&) { inProgressDuringNotifications.push_back(service->isLoginInProgress()); };
    Result result;
    service->login("a@b.c", "pw", result.completion());
    // Checked without waiting: the login counts as in progress as soon as login() returns.
    EXPECT_TRUE(service->isLoginInProgress());
    ASSERT_TRUE(waitFor([&] { return result.calls > 0; }));

    EXPECT_FALSE(result.error);
    EXPECT_TRUE(service->isAuthorized());
    EXPECT_EQ(service->authorizedUserID(), "U1");
    EXPECT_EQ(service->authorizedUserName(), "Ann Lee");
    EXPECT_EQ(secret("KetsroClient_PasswordKey"), "pw");
    EXPECT_EQ(secret("KestroClient_TokenKey"), "T1");
    EXPECT_FALSE(secret("KestroClient_RefreshTokenKey")) << "a response without refresh token removes the old one";
    EXPECT_EQ(kestro::SwaggerClientAPI::token(), "T1");
    EXPECT_EQ(defaultValue("KestroClient_UserIDKey"), "U1");
    EXPECT_EQ(defaultValue("KestroClient_EmailKey"), "a@b.c");
    EXPECT_FALSE(defaultValue("KetsroClient_PasswordKey")) << "no secret in the plain settings";

    // didUpdate comes before didLogin, so an observer of the login can already read the new user
    // data.
    ASSERT_EQ(notificationNames(),
              (std::vector<std::string>{UserServiceNotification::didUpdate, UserServiceNotification::didLogin}));
    EXPECT_EQ(notifications[1].userID, "U1");
    EXPECT_EQ(inProgressDuringNotifications, (std::vector<bool>{false, false}));
    EXPECT_EQ(eventNames(), std::vector<std::string>{"UserAuthEmailLoginSuccess"});
    ASSERT_EQ(analytics.size(), 1u);
    EXPECT_EQ(analytics[0].second.at("User ID - Email"), "U1 - a@b.c");
    EXPECT_TRUE(loggedInOrder({"Logging in with email...", "Logging in...", "Logging in with email... Exit",
                               "Logging in with email... Done"}));
    // Looks for the password followed by a quote, which is how it would end in a logged JSON body
    // such as "password":"pw".
    for (const auto& line : logLines()) EXPECT_EQ(line.find("pw\""), std::string::npos) << line;
}

// Runs each kind of failed answer through the same login. Besides the mapped error, each case
// checks that a password stored earlier survives, that exactly one error event is sent and that
// the event carries the same text the caller gets.
TEST_F(ScriptedAccountTest, LoginFailuresMapToAccountErrors) {
    // One failed answer with the error and log line it must lead to. The last field sets what the
    // network monitor reports. It matters for the same offline answer: with the monitor offline
    // the error is noInternetConnection, otherwise it is unknown with the transport's own message.
    struct Case {
        std::function<kestro::HttpResult()> answer;
        UserServiceError expected;
        std::string logLine;
        bool monitorOffline = false;
    };
    const std::vector<Case> cases{
        {[] { return ScriptedTransport::status(401); }, UserServiceError::invalidCredentials,
         "Logging in... Failed: invalidCredentials"},
        {[] { return ScriptedTransport::status(400); }, UserServiceError::invalidCredentials,
         "Logging in... Failed: invalidCredentials"},
        // Offline only in the network monitor's word; an unknown host with the network up
        // is told in the error's own words.
        {[] { return ScriptedTransport::offline(); }, UserServiceError::noInternetConnection,
         "Logging in... Failed: noInternetConnection", true},
        {[] { return ScriptedTransport::offline(); }, UserServiceError::unknown(""),
         "Logging in... Failed: unknown(message: \"Couldn't resolve host name\")"},
        {[] { return ScriptedTransport::status(500, "boom"); }, UserServiceError::unknown(""),
         "Logging in... Failed: unknown(message: \"boom\")"},
    };
    for (const auto& c : cases) {
        // The log and the events gather over the whole test, so they are cleared for each case.
        // Without that, a line or event from an earlier case could satisfy a later check, and the
        // count of one event would fail from the second case on.
        sink->clear();
        events.clear();
        secrets->set(kService, "KetsroClient_PasswordKey", std::string("kept"));
        transport->setResponder([&](const kestro::HttpRequest&) { return c.answer(); });
        auto service = makeService(c.monitorOffline);
        Result result;
        service->login("a@b.c", "wrong", result.completion());
        ASSERT_TRUE(waitFor([&] { return result.calls > 0; }));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(*result.error, c.expected) << c.logLine;
        EXPECT_TRUE(logged(c.logLine)) << c.logLine;
        EXPECT_FALSE(service->isAuthorized());
        EXPECT_EQ(secret("KetsroClient_PasswordKey"), "kept") << "a failed login changes no stored value";
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "UserAuthEmailLoginError");
        EXPECT_EQ(events[0].parameters->at("error"), result.error->localizedDescription());
    }
}

TEST_F(ScriptedAccountTest, TwoLoginsWithTheSameCredentialsShareOneRequest) {
    auto service = makeService();
    // While holding, the transport records requests but leaves them unanswered until releaseOne().
    // That keeps the first login open for as long as the test needs to make the second call.
    transport->setHold(true);
    Result first, second;
    std::vector<int> order;
    service->login("a@b.c", "pw", [&](auto e) { order.push_back(1); first.completion()(e); });
    service->login("a@b.c", "pw", [&](auto e) { order.push_back(2); second.completion()(e); });
    // The second call joins the open login because its email and password are the same. Both
    // completions are then served by the one answer, in the order of the calls.
    EXPECT_EQ(transport->requestsTo("/auth/login/").size(), 1u);
    transport->releaseOne();
    ASSERT_TRUE(waitFor([&] { return second.calls > 0; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(first.error);
    EXPECT_FALSE(second.error);
    // Both callers log this start line and the second also logs the "Skipped" line, which begins
    // with the same words. The expected count is 2 and not 3, so countLines compares whole lines.
    EXPECT_EQ(countLines("Logging in..."), 2);
    EXPECT_EQ(countLines("Logging in... Skipped: login is already in progress"), 1);
    EXPECT_EQ(countLines("Logging in with email... Done"), 2);
}

// Different credentials must not share the open request, or the second caller would be told of a
// success that belongs to another account. The service keeps the second login back and sends it
// once the first is finished.
TEST_F(ScriptedAccountTest, LoginWithOtherCredentialsWaitsAndIsSentWithItsOwn) {
    auto service = makeService();
    transport->setHold(true);
    Result first, second;
    service->login("a@b.c", "pw", first.completion());
    service->login("other@b.c", "secret2", second.completion());
    ASSERT_EQ(transport->requestsTo("/auth/login/").size(), 1u) << "the second waits for the first";
    transport->releaseOne();
    // Waits for two things: the first caller has its result, and a new request is being held,
    // which is the queued login. Only then do the recorded bodies show both logins.
    ASSERT_TRUE(waitFor([&] { return first.calls > 0 && transport->heldCount() == 1; }));
    EXPECT_FALSE(first.error);
    EXPECT_EQ(second.calls, 0);
    const auto logins = transport->requestsTo("/auth/login/");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(ScriptedTransport::bodyOf(logins[1]).value("email", ""), "other@b.c");
    EXPECT_EQ(ScriptedTransport::bodyOf(logins[1]).value("password", ""), "secret2");
    transport->releaseOne();
    ASSERT_TRUE(waitFor([&] { return second.calls > 0; }));
    // "secret2" is not a password the default script accepts, so this login gets a 401. The first
    // user's password stays stored, which shows that credentials are saved after acceptance and
    // not when the request is sent.
    ASSERT_TRUE(second.error);
    EXPECT_EQ(*second.error, UserServiceError::invalidCredentials);
    EXPECT_EQ(secret("KetsroClient_PasswordKey"), "pw") << "the refused login stored nothing";
}

TEST_F(ScriptedAccountTest, LogoutDuringLoginWinsAndTheLateAnswerIsDropped) {
    auto service = makeService();
    transport->setHold(true);
    Result result;
    service->login("a@b.c", "pw", result.completion());
    service->logout();
    // Checked without waiting: logout() itself ends the pending login and calls its completion
    // with userCancelled. The later checks show that the completion is not called a second time.
    EXPECT_EQ(result.calls, 1);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, UserServiceError::userCancelled);
    EXPECT_FALSE(service->isLoginInProgress());
    notifications.clear();
    // The backend's answer arrives after the logout, and it is a success with token T1. Were it
    // applied, the user would be signed in again right after signing out, so the service must
    // leave stores, client token and notifications untouched.
    transport->releaseOne();
    settle();
    EXPECT_EQ(result.calls, 1);
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_TRUE(notifications.empty());
    EXPECT_FALSE(secret("KestroClient_TokenKey"));
    EXPECT_FALSE(secret("KetsroClient_PasswordKey"));
    EXPECT_FALSE(kestro::SwaggerClientAPI::token());
    EXPECT_TRUE(logged("Logging in... Dropped: the user logged out while the login was in flight"));
}

TEST_F(ScriptedAccountTest, LogoutClearsEveryKeyAndPostsInOrder) {
    auto service = makeService();
    // The answer fills the optional fields too, so the logout below has a value to clear for each
    // of them. The ASSERT lines after the login confirm that the values were really stored;
    // without them the later checks for missing keys could pass on keys that were never set.
    transport->setResponder([](const kestro::HttpRequest&) {
        return ScriptedTransport::ok(R"({"token":"T1","refresh_token":"R1","user":{"id":"U1","email":"a@b.c",
            "default_dsp_params_id":"D1","apple_id":"A1","phone":"123","phone_verified":true}})");
    });
    loginAndWait(*service);
    // An email login stores no Facebook token, so one is put in by hand to show that logout
    // removes credentials of other login kinds as well.
    secrets->set(kService, "KetsroClient_FBTokenKey", std::string("FB"));
    ASSERT_EQ(defaultValue("KestroClient_DspParamsID"), "D1");
    ASSERT_EQ(defaultValue("KestroClient_UserAppleIDKey"), "A1");
    ASSERT_EQ(secret("KestroClient_RefreshTokenKey"), "R1");
    ASSERT_TRUE(service->isPhoneNumberVerified());
    notifications.clear();
    events.clear();
    std::vector<bool> authorizedAt;
    // The expected {true, false} fixes when the state changes: observers of willLogout still see
    // the signed-in user, observers of didLogout no longer do. Code that needs the user for its
    // own clean-up can rely on the first.
    onNotification = [&](const std::string&) { authorizedAt.push_back(service->isAuthorized()); };

    service->logout();

    EXPECT_EQ(notificationNames(),
              (std::vector<std::string>{UserServiceNotification::willLogout, UserServiceNotification::didLogout}));
    EXPECT_EQ(authorizedAt, (std::vector<bool>{true, false}));
    EXPECT_EQ(eventNames(), std::vector<std::string>{"UserAuthLogout"});
    EXPECT_EQ(secrets->count(), 0u);
    for (const auto& key : accountDefaultsKeys()) EXPECT_FALSE(foundation::UserDefaults::standard().object(key)) << key;
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_FALSE(service->authorizedUserName());
    EXPECT_FALSE(service->authorizedUserDspParamsId());
    EXPECT_FALSE(service->isPhoneNumberVerified());
    EXPECT_FALSE(kestro::SwaggerClientAPI::token());
    EXPECT_FALSE(service->canRelogin());
    EXPECT_TRUE(loggedInOrder({"Logging out...", "Logging out... Done"}));

    // Signed out already: the same notifications again.
    notifications.clear();
    service->logout();
    EXPECT_EQ(notifications.size(), 2u);
}

TEST_F(ScriptedAccountTest, FacebookTokenIsKeptOnlyAfterTheBackendAcceptedIt) {
    auto service = makeService();
    // Replaces the default script, which would accept any Facebook token.
    transport->setResponder([](const kestro::HttpRequest&) { return ScriptedTransport::status(401); });
    Result refused;
    service->loginWithFacebookToken("FB1", refused.completion());
    ASSERT_TRUE(waitFor([&] { return refused.calls > 0; }));
    EXPECT_FALSE(secret("KetsroClient_FBTokenKey"));
    EXPECT_EQ(eventNames(), std::vector<std::string>{"UserAuthFacebookLoginError"});

    // Stands for an earlier email login. After the Facebook login the password must be gone, so
    // that one kind of credential is left for logging in again.
    secrets->set(kService, "KetsroClient_PasswordKey", std::string("pw"));
    transport->setResponder([](const kestro::HttpRequest&) {
        return ScriptedTransport::ok(ScriptedTransport::loginAnswer("U1", "a@b.c", "T1"));
    });
    Result accepted;
    service->loginWithFacebookToken("FB2", accepted.completion());
    ASSERT_TRUE(waitFor([&] { return accepted.calls > 0; }));
    EXPECT_FALSE(accepted.error);
    EXPECT_EQ(secret("KetsroClient_FBTokenKey"), "FB2");
    EXPECT_FALSE(secret("KetsroClient_PasswordKey")) << "a login without password removes the stored one";
}

// A stored session makes the user count as authorized at once, while the constructor sends a new
// login in the background. Until it is answered the client has no token, so the old one is not
// attached to requests. The name is still missing because the stored data holds just ID and email.
// The finish is announced as didRelogin, not didLogin.
TEST_F(ScriptedAccountTest, RestoredSessionLogsInAgainWithoutBearerUntilItSucceeds) {
    storeSession();
    foundation::UserDefaults::standard().set("KestroClient_DspParamsID", foundation::Value("D9"));
    transport->setHold(true);
    auto service = makeService();
    EXPECT_TRUE(service->isAuthorized());
    EXPECT_FALSE(service->authorizedUserName());
    EXPECT_TRUE(service->isLoginInProgress());
    EXPECT_EQ(service->authorizedUserDspParamsId(), "D9");
    EXPECT_FALSE(kestro::SwaggerClientAPI::token());
    ASSERT_EQ(transport->requestsTo("/auth/login/").size(), 1u);
    transport->releaseOne();
    ASSERT_TRUE(waitFor([&] { return !service->isLoginInProgress(); }));
    EXPECT_EQ(kestro::SwaggerClientAPI::token(), "T1");
    EXPECT_EQ(notificationNames(),
              (std::vector<std::string>{UserServiceNotification::didUpdate, UserServiceNotification::didRelogin}));
    EXPECT_TRUE(logged("Relogging... Done"));
}

// The launch does not wait on the keyring's prompt: the session comes back once the
// user has answered it, and a dismissed prompt leaves the stored session for later.
TEST_F(ScriptedAccountTest, LockedKeyringRestoresTheSessionOnceUnlocked) {
    for (const bool unlocked : {true, false}) {
        SCOPED_TRACE(unlocked ? "unlocked" : "prompt dismissed");
        storeSession();
        secrets->setLocked(true);
        notifications.clear();
        // The transport keeps its requests over both rounds, so the second round compares with the
        // count at its start and not with zero.
        const auto loginsBefore = transport->requestsTo("/auth/login/").size();
        auto service = makeService();
        EXPECT_FALSE(service->isAuthorized());
        EXPECT_FALSE(service->isLoginInProgress());
        // The constructor has asked for the unlock and returned without a session. The test plays
        // the user's answer later through completeUnlock().
        EXPECT_EQ(secrets->pendingUnlocks(), 1u);
        settle();
        EXPECT_EQ(transport->requestsTo("/auth/login/").size(), loginsBefore) << "nothing is read before the unlock";

        secrets->completeUnlock(unlocked);
        if (unlocked) {
            ASSERT_TRUE(waitFor([&] { return service->isAuthorized() && !service->isLoginInProgress(); }));
            EXPECT_EQ(kestro::SwaggerClientAPI::token(), "T1");
            const auto names = notificationNames();
            ASSERT_GE(names.size(), 2u);
            // In the unlocked case the restored session is announced before the new login has
            // finished, hence didRestoreSession ahead of didUpdate.
            EXPECT_EQ(names[0], UserServiceNotification::didRestoreSession) << "a signed-in user for the profile service";
            EXPECT_EQ(names[1], UserServiceNotification::didUpdate);
            EXPECT_TRUE(logged("Relogging... Done"));
        } else {
            ASSERT_TRUE(waitFor([&] { return !notifications.empty(); }));
            EXPECT_EQ(notificationNames(), std::vector<std::string>{UserServiceNotification::didUpdate});
            EXPECT_FALSE(service->isAuthorized());
            EXPECT_TRUE(logged("The keyring stays locked: the previous session is not restored"));
            // Unlocked by hand, so that the check below reads the stored item itself.
            secrets->setLocked(false);
            EXPECT_EQ(secret("KestroClient_TokenKey"), "OLD") << "the stored session stays for a later launch";
        }
        // The service is destroyed and the queue drained before the next round, so that late work
        // of this service cannot touch the session stored for the next one.
        service.reset();
        settle();
        secrets->setLocked(false);
    }
}

// A sign-out while the keyring is locked forgets the session once it is unlocked, so
// the next launch does not sign the user back in; a dismissed prompt keeps it, said so.
TEST_F(ScriptedAccountTest, ASignOutOnALockedKeyringForgetsTheSessionOnceUnlocked) {
    for (const bool unlocked : {true, false}) {
        SCOPED_TRACE(unlocked ? "unlocked" : "prompt dismissed");
        storeSession();
        auto service = makeService();
        // The store is locked only after the start-up login has finished. That login writes to the
        // store, and its writes would otherwise be mixed up with the removals this test is about.
        ASSERT_TRUE(waitFor([&] { return service->isAuthorized() && !service->isLoginInProgress(); }));
        secrets->setLocked(true);
        service->logout();
        // The sign-out takes effect in memory at once; only the removal of the stored items has to
        // wait for the unlock.
        EXPECT_FALSE(service->isAuthorized());
        EXPECT_EQ(secrets->pendingUnlocks(), 1u) << "one prompt for all the items";
        secrets->completeUnlock(unlocked);
        settle();
        secrets->setLocked(false);
        if (unlocked) {
            EXPECT_FALSE(secret("KestroClient_TokenKey"));
            EXPECT_FALSE(secret("KetsroClient_PasswordKey"));
        } else {
            EXPECT_TRUE(secret("KestroClient_TokenKey")) << "nothing could be removed";
            EXPECT_TRUE(logged("keychain item(s) keep their earlier values"));
        }
        service.reset();
        settle();
    }
}

// Without a password or token to log in with, the session cannot be renewed, so the service starts
// signed out and sends nothing. The stored token and user ID are left as they are, unlike after a
// logout.
TEST_F(ScriptedAccountTest, StoredSessionWithoutCredentialIsNotRestoredButKept) {
    storeSession(false);
    auto service = makeService();
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_TRUE(logged("Initializing user service... Warning: no password info is found)"));
    EXPECT_EQ(secret("KestroClient_TokenKey"), "OLD");
    EXPECT_EQ(defaultValue("KestroClient_UserIDKey"), "U1");
    EXPECT_TRUE(transport->requests().empty());
}

TEST_F(ScriptedAccountTest, EmptyStoredTokenCountsAsMissing) {
    storeSession();
    secrets->set(kService, "KestroClient_TokenKey", std::string(""));
    auto service = makeService();
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_TRUE(logged("Initializing user service... Done: no user auth data is found)"));
}

// Secrets found in the plain settings are moved, not copied: after construction each is in the
// secret store and its key is gone from the settings. User ID and email are no secrets and are not
// part of the move. The stored Apple record is moved under its own key, which ends in the user's
// Apple ID.
TEST_F(ScriptedAccountTest, LegacySessionInTheSettingsMovesIntoTheSecretStore) {
    auto& defaults = foundation::UserDefaults::standard();
    defaults.set("KestroClient_TokenKey", foundation::Value("OLD"));
    defaults.set("KestroClient_RefreshTokenKey", foundation::Value("R0"));
    defaults.set("KetsroClient_PasswordKey", foundation::Value("pw"));
    defaults.set("AppleUserInfo_A1", foundation::Value(R"({"identityToken":"i","authCode":"c","userId":"A1"})"));
    defaults.set("KestroClient_UserIDKey", foundation::Value("U1"));
    defaults.set("KestroClient_EmailKey", foundation::Value("a@b.c"));
    // The start-up login is held so that its answer cannot replace "OLD" with "T1" before the
    // moved values are compared.
    transport->setHold(true);
    auto service = makeService();
    EXPECT_TRUE(service->isAuthorized()) << "the legacy session is still restored";
    EXPECT_EQ(secret("KestroClient_TokenKey"), "OLD");
    EXPECT_EQ(secret("KestroClient_RefreshTokenKey"), "R0");
    EXPECT_EQ(secret("KetsroClient_PasswordKey"), "pw");
    EXPECT_TRUE(secret("AppleUserInfo_A1"));
    for (const char* key : {"KestroClient_TokenKey", "KestroClient_RefreshTokenKey", "KetsroClient_PasswordKey",
                            "AppleUserInfo_A1"}) {
        EXPECT_FALSE(defaults.object(key)) << key;
    }
    transport->releaseOne();
}

TEST_F(ScriptedAccountTest, LegacySecretStaysReadableWhileTheSecretStoreRefusesWrites) {
    auto& defaults = foundation::UserDefaults::standard();
    storeSession();
    // Leaves the token in the plain settings alone, so the service has to restore the session from
    // there. Failing writes are switched on after this set-up, because storeSession writes to the
    // same store.
    secrets->remove(kService, "KestroClient_TokenKey");
    defaults.set("KestroClient_TokenKey", foundation::Value("OLD"));
    secrets->setFailWrites(true);
    transport->setHold(true);
    auto service = makeService();
    EXPECT_TRUE(service->isAuthorized());
    // The plain copy may be deleted only once the secret store has taken the value. Deleting it
    // first would lose the session when the write fails.
    EXPECT_EQ(defaults.stringForKey("KestroClient_TokenKey"), "OLD") << "kept until it can be moved";
    secrets->setFailWrites(false);
    transport->releaseOne();
}

TEST_F(ScriptedAccountTest, ReloginWithNothingStoredFailsWithoutSigningOut) {
    auto service = makeService();
    Result result;
    service->relogin(result.completion());
    // Checked without waiting: with no credential there is no request to wait for, and relogin()
    // calls the completion before it returns. The user sees a general message, while the log names
    // the real cause. No logout notification follows, as nobody was signed in.
    ASSERT_EQ(result.calls, 1);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->localizedDescription(), "Try again later");
    EXPECT_TRUE(loggedInOrder({"Relogging...",
                               "Relogging... Failed: this method shouldn't have been called without authorization data",
                               "Relogging... Failed: Try again later", "Relogging... Exit"}));
    EXPECT_TRUE(notifications.empty());
}

// The start-up login and both relogin calls share one request, so one refusal answers them
// together. Each caller gets the error, but the sign-out that follows a refusal must happen once,
// or observers would see the user leave several times.
TEST_F(ScriptedAccountTest, SeveralReloginsRefusedTogetherLogOutOnce) {
    storeSession();
    transport->setHold(true);
    auto service = makeService();  // the start-up re-login is on the wire
    Result a, b;
    service->relogin(a.completion());
    service->relogin(b.completion());
    ASSERT_EQ(transport->requestsTo("/auth/login/").size(), 1u);
    // The login is already on the wire here and still gets this 401, so the transport asks the
    // responder when an answer is released and not when the request is sent.
    transport->setResponder([](const kestro::HttpRequest&) { return ScriptedTransport::status(401); });
    transport->releaseOne();
    // Waits for the second caller and then reads the first one's error as well, so it relies on
    // completions running in the order of the calls.
    ASSERT_TRUE(waitFor([&] { return b.calls > 0; }));
    EXPECT_EQ(*a.error, UserServiceError::invalidCredentials);
    EXPECT_EQ(*b.error, UserServiceError::invalidCredentials);
    int logouts = 0;
    for (const auto& n : notifications) logouts += n.name == UserServiceNotification::didLogout ? 1 : 0;
    EXPECT_EQ(logouts, 1);
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_FALSE(secret("KetsroClient_PasswordKey"));
}

// A 403 on a request that did not come from the service signs the user out too, through a hook in
// the client. The caller still gets its own error with code 403, and by then the service is signed
// out.
TEST_F(ScriptedAccountTest, ForbiddenAnswerSignsOutThroughTheHook) {
    auto service = makeService();
    loginAndWait(*service);
    transport->setResponder([](const kestro::HttpRequest&) { return ScriptedTransport::status(403); });
    std::optional<kestro::Error> error;
    bool done = false;
    kestro::UserAPI::getMe([&](std::shared_ptr<kestro::User>, std::optional<kestro::Error> e) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_EQ(error->code, 403);
}

// Both registrations get the same 409, but only the email one turns it into emailAlreadyInUse; the
// Facebook one passes the backend's text on. The analytics event of the email registration keeps
// "taken" as well, though the user reads a fixed sentence. No login may follow a refused
// registration.
TEST_F(ScriptedAccountTest, RegistrationErrors) {
    transport->setResponder([](const kestro::HttpRequest&) { return ScriptedTransport::status(409, "taken"); });
    auto service = makeService();
    Result byEmail, byFacebook;
    service->registerWithEmail("a@b.c", "pw", "Ann", "Lee", std::nullopt, byEmail.completion());
    service->registerWithFacebookToken("FB", "a@b.c", "Ann", "Lee", std::nullopt, byFacebook.completion());
    ASSERT_TRUE(waitFor([&] { return byEmail.calls > 0 && byFacebook.calls > 0; }));
    EXPECT_EQ(*byEmail.error, UserServiceError::emailAlreadyInUse);
    EXPECT_EQ(byEmail.error->localizedDescription(), "Email is already in use.");
    EXPECT_EQ(*byFacebook.error, UserServiceError::unknown(""));
    EXPECT_EQ(byFacebook.error->localizedDescription(), "taken");
    EXPECT_TRUE(transport->requestsTo("/auth/login/").empty());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "UserAuthEmailRegistrationError");
    EXPECT_EQ(events[0].parameters->at("error"), "taken");
    EXPECT_TRUE(logged("Registering with email... Failed: email is already in use"));
    EXPECT_TRUE(loggedInOrder({"Registering with email...", "Registering with email... Exit",
                               "Registering with email... Failed: email is already in use"}));
}

// The account is created with a 201 and the login after it is refused. Success events are sent for
// the registration and an error event for the login, in that order, so the two steps can be told
// apart.
TEST_F(ScriptedAccountTest, RegistrationWhoseLoginFailsPassesTheLoginError) {
    transport->setResponder([](const kestro::HttpRequest& request) {
        if (ScriptedTransport::pathOf(request) == "/users/") return ScriptedTransport::ok(R"({"id":"U1"})", 201);
        return ScriptedTransport::status(401);
    });
    auto service = makeService();
    Result byEmail, byApple;
    service->registerWithEmail("a@b.c", "pw", "Ann", "Lee", std::nullopt, byEmail.completion());
    ASSERT_TRUE(waitFor([&] { return byEmail.calls > 0; }));
    EXPECT_EQ(*byEmail.error, UserServiceError::invalidCredentials);
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"UserAuthRegistrationSuccess", "UserAuthEmailRegistrationSuccess",
                                                      "UserAuthEmailLoginError"}));
    const auto created = ScriptedTransport::bodyOf(transport->requestsTo("/users/")[0]);
    EXPECT_EQ(created.value("first_name", ""), "Ann");
    // A phone number that was not given is left out of the body, not sent as null.
    EXPECT_FALSE(created.contains("phone"));

    service->registerWithAppleIdentityToken("IT", "AC", "a@b.c", "Ann", "Lee", byApple.completion());
    ASSERT_TRUE(waitFor([&] { return byApple.calls > 0; }));
    // The Apple path wraps the login error: the caller gets unknown with the text "Invalid
    // credentials.", where the email path above passes invalidCredentials itself.
    EXPECT_EQ(*byApple.error, UserServiceError::unknown(""));
    EXPECT_EQ(byApple.error->localizedDescription(), "Invalid credentials.");
    EXPECT_TRUE(logged("Registering with Apple... Logging new user in failed: Invalid credentials."));
}

TEST_F(ScriptedAccountTest, PasswordResetSendsTheAddressUnchanged) {
    auto service = makeService();
    Result ok, failed;
    service->resetPassword("", ok.completion());
    ASSERT_TRUE(waitFor([&] { return ok.calls > 0; }));
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(ScriptedTransport::bodyOf(transport->requestsTo("/password_reset/")[0]).value("email", "?"), "");
    transport->setResponder([](const kestro::HttpRequest&) { return ScriptedTransport::status(500, "down"); });
    service->resetPassword("a@b.c", failed.completion());
    ASSERT_TRUE(waitFor([&] { return failed.calls > 0; }));
    EXPECT_EQ(failed.error->localizedDescription(), "down");
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"UserAuthResetPasswordSuccess", "UserAuthResetPasswordError"}));
}

// A refused deletion must leave the user signed in, since the account still exists. After an
// accepted one the service signs out and empties the secret store, and the completion is called in
// both cases.
TEST_F(ScriptedAccountTest, DeleteAccountCallsItsCompletion) {
    auto service = makeService();
    loginAndWait(*service);
    transport->setResponder([](const kestro::HttpRequest&) { return ScriptedTransport::status(500, "nope"); });
    Result failed, deleted;
    service->deleteAccount(failed.completion());
    ASSERT_TRUE(waitFor([&] { return failed.calls > 0; }));
    EXPECT_EQ(failed.error->localizedDescription(), "nope");
    EXPECT_TRUE(service->isAuthorized());
    transport->setResponder([](const kestro::HttpRequest&) { return ScriptedTransport::ok("{}"); });
    service->deleteAccount(deleted.completion());
    ASSERT_TRUE(waitFor([&] { return deleted.calls > 0; }));
    EXPECT_FALSE(deleted.error);
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_EQ(secrets->count(), 0u);
}

TEST_F(ScriptedAccountTest, ChangeEmailKeepsTheOldAddressWhenRefused) {
    auto service = makeService();
    // Called before any login, this returns with a log line and changes nothing.
    service->changeEmail("new@b.c");
    EXPECT_TRUE(logged("Changing email... Skipped: user is not authorized"));
    loginAndWait(*service);
    transport->setResponder([](const kestro::HttpRequest&) { return ScriptedTransport::status(409, "taken"); });
    service->changeEmail("new@b.c");
    // changeEmail takes no completion, so the log line is the sign that the refusal has been
    // handled.
    ASSERT_TRUE(waitFor([&] { return logged("Changing email... Faied: taken"); }));
    EXPECT_EQ(service->authorizedUser()->email, "new@b.c");
    EXPECT_EQ(service->authorizedUserEmail(), "a@b.c");
}

TEST_F(ScriptedAccountTest, ChangingTheServerSignsOutFirst) {
    auto service = makeService();
    loginAndWait(*service);
    // The service's own way to switch servers. The session is cleared as part of the call, because
    // its token and password belong to the server being left.
    service->changeServerOption(ServerOption::staging);
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_FALSE(kestro::SwaggerClientAPI::token());
    EXPECT_EQ(ServerOption::current(), ServerOption::staging);
    EXPECT_EQ(secrets->count(), 0u);
    EXPECT_EQ(notifications.back().name, UserServiceNotification::didLogout);
}

// Here the setting is changed without going through the service, which still has to sign out
// before setCurrent returns. Otherwise a request sent right afterwards could carry the old
// server's token to the new one.
TEST_F(ScriptedAccountTest, SwitchingTheServerDirectlySignsOutBeforeTheNextRequest) {
    auto service = makeService();
    loginAndWait(*service);
    notifications.clear();
    ServerOption::setCurrent(ServerOption::production);  // same value: nothing happens
    EXPECT_TRUE(service->isAuthorized());
    EXPECT_TRUE(notifications.empty());

    ServerOption::setCurrent(ServerOption::staging);
    // Signed out before setCurrent returned, without pumping the main queue.
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_FALSE(kestro::SwaggerClientAPI::token());
    EXPECT_EQ(notificationNames(),
              (std::vector<std::string>{UserServiceNotification::willLogout, UserServiceNotification::didLogout}));
    EXPECT_EQ(secrets->count(), 0u);
    EXPECT_FALSE(foundation::UserDefaults::standard().object(OnlineUserService::kSessionServerOptionKey));
    EXPECT_FALSE(defaultValue("KestroClient_UserIDKey"));

    Result reset;
    service->resetPassword("a@b.c", reset.completion());
    ASSERT_TRUE(waitFor([&] { return reset.calls > 0; }));
    const auto sent = transport->requestsTo("/password_reset/");
    ASSERT_EQ(sent.size(), 1u);
    // rfind with position 0 tests for a prefix: the result is 0 only if the URL begins with the
    // staging address. Together with the missing Authorization header it shows that the request
    // took the new server and left the old token behind.
    EXPECT_EQ(sent[0].url.rfind("http://staging.invalid/v0/", 0), 0u) << sent[0].url;
    EXPECT_EQ(sent[0].headers.count("Authorization"), 0u);
}

TEST_F(ScriptedAccountTest, SessionOfAnotherServerIsNeverSentThere) {
    auto service = makeService();
    loginAndWait(*service);
    // Destroyed before the switch, so no service is there to react to it and the session stays in
    // the stores for the next launch to find.
    service.reset();
    // Switched behind the service's back (another process, an older build).
    ServerOption::setCurrent(ServerOption::staging);
    const auto before = transport->requests().size();
    auto relaunched = makeService();
    settle();
    EXPECT_EQ(transport->requests().size(), before) << "no login went to the other environment";
    EXPECT_FALSE(relaunched->isAuthorized());
    // The mismatched session is forgotten, not kept for later as with a dismissed keyring prompt,
    // so switching back does not bring it back.
    EXPECT_FALSE(secret("KetsroClient_PasswordKey"));
}

// Before any user is set the name is nullopt. Afterwards the parts present are joined with one
// space between them: "Ann" and "Lee" give "Ann Lee", while a missing first name gives "Lee" with
// no space in front.
TEST_F(ScriptedAccountTest, AuthorizedUserNameJoinsTheNames) {
    struct Case {
        std::optional<std::string> first, last;
        std::string expected;
    };
    const std::vector<Case> cases{{"Ann", "Lee", "Ann Lee"}, {std::nullopt, "Lee", "Lee"}, {"Ann", std::nullopt, "Ann"},
                                  {std::nullopt, std::nullopt, ""}, {"", "Lee", "Lee"}};
    auto service = makeService();
    EXPECT_FALSE(service->authorizedUserName());
    for (const auto& c : cases) {
        kestro::User user;
        user.id = "U1";
        user.firstName = c.first;
        user.lastName = c.last;
        service->updateAuthorizationDataForUser(user);
        EXPECT_EQ(service->authorizedUserName(), c.expected);
    }
}

// The new record replaces the old data as a whole. A field it lacks has its key deleted, so D1 and
// A1, left in the settings by an earlier user, cannot show up as belonging to this one.
TEST_F(ScriptedAccountTest, UpdatingWithARecordWithoutOptionalFieldsRemovesTheirKeys) {
    auto& defaults = foundation::UserDefaults::standard();
    defaults.set("KestroClient_DspParamsID", foundation::Value("D1"));
    defaults.set("KestroClient_UserAppleIDKey", foundation::Value("A1"));
    auto service = makeService();
    kestro::User user;
    user.id = "U1";
    user.email = "a@b.c";
    service->updateAuthorizationDataForUser(user);
    EXPECT_FALSE(defaults.object("KestroClient_DspParamsID"));
    EXPECT_FALSE(defaults.object("KestroClient_UserAppleIDKey"));
    EXPECT_FALSE(service->authorizedUserDspParamsId());
    EXPECT_FALSE(service->isPhoneNumberVerified());
    EXPECT_TRUE(logged("User data: ID - U1, default DSP params ID - nil, phone verified - false, hide number - false, "
                       "facebook ID - nil, Apple ID - nil"));
    EXPECT_EQ(notificationNames(), std::vector<std::string>{UserServiceNotification::didUpdate});
}

// The credentials are written to the store after the service was built, so canRelogin() must look
// them up at each call and not remember what it found at construction. A Facebook token is enough
// without a usable password.
TEST_F(ScriptedAccountTest, CanReloginNeedsANonEmptyCredential) {
    auto service = makeService();
    secrets->set(kService, "KetsroClient_PasswordKey", std::string(""));
    EXPECT_FALSE(service->canRelogin());
    secrets->set(kService, "KetsroClient_FBTokenKey", std::string("FB"));
    EXPECT_TRUE(service->canRelogin());
}

}  // namespace
}  // namespace account_test
