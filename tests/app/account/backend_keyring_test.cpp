// The account service against the local development backend and a private
// gnome-keyring. Registered to run under tests/support/with-keyring only; skipped
// otherwise so it never touches a developer's own keyring.
#include <gtest/gtest.h>

#include <cstdlib>

#include <httplib.h>

#include "account_fixture.h"
#include "app/account/online_user_service.h"
#include "kestro_client/apis/user_api.h"
#include "support/dev_backend_process.h"

namespace account_test {
namespace {

using app::OnlineUserService;
using app::UserServiceError;
using app::UserServiceNotification;
using configuration::ServerOption;

// Every read and removal below goes through this service name. It has to equal the one the account
// service stores under, or lookups find nothing and the clean-up leaves entries behind.
const std::string kService = "Aurvane_UserInfo";

// Gives each test its own backend process and an emptied keyring. Tests create the service
// themselves, after SetUp has pointed the production server at the backend and installed the
// secret store.
class KeyringBackendTest : public AccountTest {
protected:
    void SetUp() override {
        const char* flag = std::getenv("VELLIQ_TEST_KEYRING");
        // The check comes before the base SetUp, so a skipped test sets up nothing. GTEST_SKIP
        // returns from here and the test body does not run, but TearDown still does.
        if (!flag || std::string(flag) != "1") GTEST_SKIP() << "runs under tests/support/with-keyring only";
        AccountTest::SetUp();
        test_support::DevBackendOptions options;
        // Written as address, colon, password. This is the account the login tests use.
        options.seed_users = {"a@b.c:pw"};
        backend = std::make_unique<test_support::DevBackendProcess>(options);
        pointAt(ServerOption::production, backend->base_url());
        foundation::SecretStore::setShared(secrets);
        // Entries left by an interrupted run would otherwise be restored as a session by the first
        // service a test creates.
        clearSecrets();
    }
    void TearDown() override {
        // No backend means SetUp was skipped before the base SetUp ran, so there is nothing to
        // undo.
        if (!backend) return;
        // The service goes first, while the store and the backend it works with still exist; the
        // backend is stopped last.
        service.reset();
        clearSecrets();
        foundation::SecretStore::setShared(nullptr);
        AccountTest::TearDown();
        backend.reset();
    }
    void clearSecrets() {
        for (const auto& key : accountSecretKeys()) secrets->remove(kService, key);
    }
    // Empty means the key is absent. A keyring error is reported as a test failure, so it can't
    // pass for a missing key in the checks that expect none.
    std::optional<std::string> secret(const std::string& key) {
        const auto r = secrets->get(kService, key);
        EXPECT_FALSE(r.isError()) << r.error;
        return r.isFound() ? std::optional(r.text()) : std::nullopt;
    }
    // Login answers later through its completion, so this waits for the first call. An empty
    // result means success, which is why callers write ASSERT_FALSE around it.
    std::optional<UserServiceError> loginAndWait(const std::string& email, const std::string& password) {
        Result result;
        service->login(email, password, result.completion());
        EXPECT_TRUE(waitFor([&] { return result.calls > 0; }));
        return result.error;
    }
    // Makes the backend reject the tokens it has given out while the password stays valid, so a
    // new login can still succeed. It returns void because ASSERT macros need that; a failed one
    // leaves this helper, not the calling test.
    void expireTokens() {
        httplib::Client admin(backend->host(), backend->port());
        auto answer = admin.Post("/__admin/expire_tokens/",
                                 {{test_support::DevBackendProcess::kAdminTokenHeader, backend->admin_token()}}, "{}",
                                 "application/json");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200);
    }
    // Sends a request that needs the bearer token and waits for its answer. Empty means it went
    // through, so EXPECT_FALSE(getMe()) checks for a working session.
    std::optional<kestro::Error> getMe() {
        bool done = false;
        std::optional<kestro::Error> error;
        kestro::UserAPI::getMe([&](std::shared_ptr<kestro::User>, std::optional<kestro::Error> e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return error;
    }

    // The same object is installed as the shared store and read by secret(), so the tests look at
    // the real keyring entries and not at a copy.
    std::shared_ptr<foundation::SecretStore> secrets = std::make_shared<foundation::LibsecretSecretStore>();
    std::unique_ptr<test_support::DevBackendProcess> backend;
    std::unique_ptr<OnlineUserService> service;
};

TEST_F(KeyringBackendTest, EmailLoginStoresCredentialsInTheKeyring) {
    service = std::make_unique<OnlineUserService>();
    ASSERT_FALSE(loginAndWait("a@b.c", "pw"));
    // Keys are compared letter for letter, and the password key does not share the prefix of the
    // two token keys.
    EXPECT_EQ(secret("KetsroClient_PasswordKey"), "pw");
    EXPECT_TRUE(secret("KestroClient_TokenKey"));
    EXPECT_TRUE(secret("KestroClient_RefreshTokenKey"));
    // Fatal on a mismatch, because the second notification is read by index below.
    ASSERT_EQ(notificationNames(),
              (std::vector<std::string>{UserServiceNotification::didUpdate, UserServiceNotification::didLogin}));
    ASSERT_TRUE(service->authorizedUserID());
    EXPECT_EQ(notifications[1].userID, service->authorizedUserID());
    EXPECT_EQ(service->authorizedUserEmail(), "a@b.c");
    EXPECT_FALSE(getMe());
}

TEST_F(KeyringBackendTest, RelaunchRestoresTheSessionAndLogsInAgainOnTheFirst401) {
    service = std::make_unique<OnlineUserService>();
    ASSERT_FALSE(loginAndWait("a@b.c", "pw"));
    const auto firstToken = secret("KestroClient_TokenKey");
    service.reset();
    // Dropping the token held in memory, along with the service, leaves saved data as the only
    // source for the session.
    kestro::SwaggerClientAPI::setToken(std::nullopt);
    notifications.clear();

    service = std::make_unique<OnlineUserService>();  // the relaunch
    // The restored user counts as authorized at once, while the login with the saved password is
    // still running.
    EXPECT_TRUE(service->isAuthorized());
    EXPECT_TRUE(service->isLoginInProgress());
    ASSERT_TRUE(waitFor([&] { return !service->isLoginInProgress(); }));
    EXPECT_EQ(notificationNames(),
              (std::vector<std::string>{UserServiceNotification::didUpdate, UserServiceNotification::didRelogin}));
    // A changed token shows that a real login took place and the saved token was not simply used
    // again.
    EXPECT_NE(secret("KestroClient_TokenKey"), firstToken);

    expireTokens();
    // Cleared so that the log line checked below can only come from the login that follows the
    // expiry.
    sink->clear();
    EXPECT_FALSE(getMe()) << "the 401 re-logged in and the request went again";
    EXPECT_TRUE(logged("Relogging... Done"));
    EXPECT_TRUE(service->isAuthorized());
}

TEST_F(KeyringBackendTest, WrongPasswordIsInvalidCredentials) {
    service = std::make_unique<OnlineUserService>();
    const auto error = loginAndWait("a@b.c", "nope");
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, UserServiceError::invalidCredentials);
    // A rejected password must not be saved, or the next launch would try to log in with it.
    EXPECT_FALSE(secret("KetsroClient_PasswordKey"));
}

// A service that cannot be reached is not the machine being offline: only the network
// monitor's word makes it "No Internet connection."
TEST_F(KeyringBackendTest, ADeadServerIsNamedAsSuchAndOnlyAnOfflineMachineIsNoInternet) {
    backend->stop();
    struct Case {
        const char* what;
        bool offline;
    };
    for (const Case c : {Case{"network up, server gone", false}, Case{"monitor says offline", true}}) {
        OnlineUserService::Environment environment;
        // Replaces the network monitor's answer. The backend is stopped in both cases, so this
        // value alone decides which error comes out.
        environment.isNetworkOffline = [&c] { return c.offline; };
        service = std::make_unique<OnlineUserService>(std::move(environment));
        const auto error = loginAndWait("a@b.c", "pw");
        ASSERT_TRUE(error) << c.what;
        if (c.offline) {
            EXPECT_EQ(*error, UserServiceError::noInternetConnection) << c.what;
        } else {
            // The exact error for an unreachable server is left open; it must differ from the
            // offline one and have a text to show.
            EXPECT_NE(*error, UserServiceError::noInternetConnection) << c.what;
            EXPECT_NE(error->localizedDescription(), "No Internet connection.") << c.what;
            EXPECT_FALSE(error->localizedDescription().empty()) << c.what;
        }
    }
}

TEST_F(KeyringBackendTest, RegistrationWithAKnownAddressAndWithANewOne) {
    service = std::make_unique<OnlineUserService>();
    Result known, fresh;
    service->registerWithEmail("A@b.c", "pw2", "Ann", "Lee", std::nullopt, known.completion());
    ASSERT_TRUE(waitFor([&] { return known.calls > 0; }));
    ASSERT_TRUE(known.error);
    EXPECT_EQ(*known.error, UserServiceError::emailAlreadyInUse);
    EXPECT_FALSE(service->isAuthorized());

    service->registerWithEmail("new@b.c", "secret9", "Ann", "Lee", std::nullopt, fresh.completion());
    ASSERT_TRUE(waitFor([&] { return fresh.calls > 0; }));
    EXPECT_FALSE(fresh.error);
    EXPECT_EQ(service->authorizedUserEmail(), "new@b.c");
    EXPECT_EQ(service->authorizedUserName(), "Ann Lee");
    EXPECT_EQ(secret("KetsroClient_PasswordKey"), "secret9");
}

TEST_F(KeyringBackendTest, LogoutClearsEveryKeyAndNextLaunchRestoresNothing) {
    service = std::make_unique<OnlineUserService>();
    ASSERT_FALSE(loginAndWait("a@b.c", "pw"));
    // Drops the login's notifications, leaving just the two from logout to compare, in their
    // order.
    notifications.clear();
    service->logout();
    EXPECT_EQ(notificationNames(),
              (std::vector<std::string>{UserServiceNotification::willLogout, UserServiceNotification::didLogout}));
    for (const auto& key : accountSecretKeys()) EXPECT_FALSE(secret(key)) << key;
    // Saved defaults are checked as well as the keyring, since a leftover in either could bring
    // part of the session back.
    for (const auto& key : accountDefaultsKeys()) EXPECT_FALSE(foundation::UserDefaults::standard().object(key)) << key;
    EXPECT_TRUE(getMe()) << "no bearer token any more";
    service = std::make_unique<OnlineUserService>();
    EXPECT_FALSE(service->isAuthorized());
}

TEST_F(KeyringBackendTest, DeleteAccountSignsOutAndCompletes) {
    service = std::make_unique<OnlineUserService>();
    ASSERT_FALSE(loginAndWait("a@b.c", "pw"));
    Result result;
    service->deleteAccount(result.completion());
    ASSERT_TRUE(waitFor([&] { return result.calls > 0; }));
    EXPECT_FALSE(result.error);
    EXPECT_FALSE(service->isAuthorized());
    // The same login worked before the deletion. Its refusal now shows that the account is gone
    // from the backend and not merely signed out here.
    const auto again = loginAndWait("a@b.c", "pw");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, UserServiceError::invalidCredentials);
}

}  // namespace
}  // namespace account_test
