#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/apple_login_helper.h"
#include "app/account/user_service.h"
#include "configuration/server_option.h"
#include "foundation/notification_center.h"
#include "kestro_client/models/login_request.h"
#include "kestro_client/models/login_response.h"
#include "kestro_client/models/user.h"

namespace foundation {
class SecretStore;
class UserDefaults;
}  // namespace foundation

namespace app {

// The backend session. One instance lives for the process; it installs the client
// library's re-login and invalid-credentials hooks and restores the previous session
// when constructed, or once the keyring is unlocked when it is locked then (never
// waiting on its prompt). Main thread only, no lock.
//
// Secrets (API token, refresh token, password, Facebook token, cached Apple records)
// are kept in the secret store only; user ID, e-mail, DSP parameter set ID, Apple user
// ID and the session's environment are kept in the user defaults.
class OnlineUserService : public UserService {
public:
    struct Environment {
        std::shared_ptr<foundation::SecretStore> secrets;      // default: SecretStore::shared()
        foundation::UserDefaults* defaults = nullptr;          // default: the standard defaults
        std::shared_ptr<AppleAuthorizationProvider> appleProvider;  // default: the system's
        // Whether the network monitor says the machine is offline; none: never.
        std::function<bool()> isNetworkOffline = {};
    };

    // User default of the environment the stored session was signed in to.
    static constexpr const char* kSessionServerOptionKey = "KestroClient_ServerOptionKey";

    OnlineUserService();
    explicit OnlineUserService(Environment environment);
    ~OnlineUserService() override;
    OnlineUserService(const OnlineUserService&) = delete;
    OnlineUserService& operator=(const OnlineUserService&) = delete;

    // The network monitor, once the process has one: a failed request reads as "No
    // Internet connection." only while it says the machine is offline.
    void setNetworkOfflineProbe(std::function<bool()> probe) { environment_.isNetworkOffline = std::move(probe); }

    // UserService
    bool isAuthorized() const override { return authorizedUserID_.has_value(); }
    std::optional<std::string> authorizedUserID() const override { return authorizedUserID_; }
    std::optional<std::string> authorizedUserName() const override;
    std::optional<std::string> authorizedUserEmail() const override { return authorizedUserEmail_; }
    bool isLoginInProgress() const override { return isLoginInProgress_; }

    void login(const std::string& email, const std::string& password, Completion completion) override;
    void loginWithFacebookToken(const std::string& token, Completion completion) override;
    void loginWithAppleIdentityToken(const std::string& identityToken, Completion completion) override;

    void registerWithEmail(const std::string& email, const std::string& password, const std::string& name,
                           const std::string& surname, const std::optional<std::string>& phone,
                           Completion completion) override;
    void registerWithFacebookToken(const std::string& token, const std::string& email, const std::string& name,
                                   const std::string& surname, const std::optional<std::string>& phone,
                                   Completion completion) override;
    void registerWithAppleIdentityToken(const std::string& identityToken, const std::string& authCode,
                                        const std::string& email, const std::string& name, const std::string& surname,
                                        Completion completion) override;

    void changeEmail(const std::string& email) override;
    void deleteAccount(Completion completion) override;
    void resetPassword(const std::string& email, Completion completion) override;
    void logout() override;

    // Members beyond the interface.
    using LinkCompletion = std::function<void(bool linked, std::optional<UserServiceError>)>;
    void linkWithApple(std::function<void(bool)> loadingHandler, LinkCompletion completionHandler);
    void updateAuthorizedUser(std::function<void(std::optional<kestro::Error>)> completion = nullptr);
    void updateAuthorizedUserDspParametersId(std::function<void(std::optional<std::string>)> completion);
    // Switches the backend environment; a signed-in user is signed out first, so no
    // token or password reaches another environment. ServerOption::setCurrent called
    // directly signs out as well, from its change notification.
    void changeServerOption(configuration::ServerOption option);

    bool canRelogin();
    void relogin(Completion completion = nullptr);
    void updateAuthorizationDataForUser(const kestro::User& user);

    // Session values (read-only views for the other app services and tests).
    const std::shared_ptr<kestro::User>& authorizedUser() const { return authorizedUser_; }
    const std::optional<std::string>& token() const { return token_; }
    const std::optional<std::string>& authorizedUserDspParamsId() const { return authorizedUserDspParamsId_; }
    const std::optional<std::string>& authorizedUserPhone() const { return authorizedUserPhone_; }
    bool isPhoneNumberVerified() const { return isPhoneNumberVerified_; }
    AppleLoginHelper& appleLoginHelper() { return *appleLoginHelper_; }

private:
    struct PendingLogin {
        std::shared_ptr<kestro::LoginRequest> request;
        std::vector<Completion> completions;
    };

    void setToken(std::optional<std::string> token);
    std::optional<std::string> secret(const char* key) const;
    void setSecret(const char* key, const std::optional<std::string>& value);
    std::optional<std::string> cachedPassword() const;
    std::optional<std::string> cachedFBToken() const;
    std::optional<std::string> cachedRefreshToken() const;
    std::optional<std::string> cachedUserAppleID() const;
    void setCachedUserAppleID(const std::optional<std::string>& value);
    void setDefault(const char* key, const std::optional<std::string>& value);
    std::optional<std::string> defaultString(const char* key) const;
    void migrateLegacySecrets();
    // The previous launch's session, from the keyring.
    void restoreSession();
    bool sessionBelongsToOtherServer() const;

    void loginWithRequest(std::shared_ptr<kestro::LoginRequest> request, Completion completion);
    void sendLogin(const std::shared_ptr<kestro::LoginRequest>& request);
    void handleLoginAnswer(std::uint64_t generation, const std::shared_ptr<kestro::LoginRequest>& request,
                           std::shared_ptr<kestro::LoginResponse> response, std::optional<kestro::Error> error);
    void startNextQueuedLogin();
    void handleSuccessfulLogin(const kestro::LoginResponse& response);
    void loginWithAppleRefreshToken(const std::string& email, const std::string& userAppleId,
                                    const std::string& refreshToken, Completion completion);
    void finishRelogin(std::uint64_t generation, std::optional<UserServiceError> error, const Completion& completion);
    void interactiveLogin(const char* phrase, const char* successEvent, const char* failureEvent,
                          std::shared_ptr<kestro::LoginRequest> request, Completion completion);

    Environment environment_;
    std::unique_ptr<AppleLoginHelper> appleLoginHelper_;
    std::optional<std::string> token_;
    std::shared_ptr<kestro::User> authorizedUser_;
    std::optional<std::string> authorizedUserID_;
    std::optional<std::string> authorizedUserEmail_;
    std::optional<std::string> authorizedUserDspParamsId_;
    std::optional<std::string> authorizedUserPhone_;
    bool isPhoneNumberVerified_ = false;
    bool isLoginInProgress_ = false;
    // The login on the wire, with every caller waiting for it, and logins with other
    // credentials waiting for their turn.
    std::optional<PendingLogin> inFlight_;
    std::deque<PendingLogin> queued_;
    // Bumped by every logout: answers of logins started before it are dropped.
    std::uint64_t sessionGeneration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Writes a locked keyring refused, latest value per key (nullopt: remove), made once
    // it is unlocked: a sign-out must not leave the old session behind to be restored.
    std::map<std::string, std::optional<std::string>> lockedWrites_;
    // A switch of ServerOption.current made without changeServerOption signs out too.
    foundation::ObserverToken serverOptionObserver_;
};

// True for a request that never reached the service while the network monitor says
// the computer is offline.
bool isNotConnectedToInternet(const kestro::Error& error, const std::function<bool()>& isNetworkOffline);
// The account error of a failed backend login.
UserServiceError userServiceErrorForLoginFailure(const std::optional<kestro::Error>& error,
                                                 const std::function<bool()>& isNetworkOffline);

}  // namespace app
