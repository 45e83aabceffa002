#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/account/apple_authorization_provider.h"
#include "app/account/apple_user_info.h"
#include "app/account/user_service.h"
#include "app/account/user_service_error.h"

namespace foundation {
class SecretStore;
class UserDefaults;
}  // namespace foundation

namespace app {

// Runs Sign in with Apple and, for the sign-in screen, the whole Apple sign-in: the
// credential, the backend login and, for a user the backend does not know, the
// registration. Main thread only; one pending credential request at a time.
class AppleLoginHelper {
public:
    using TokenCompletion = std::function<void(std::optional<AppleUserInfo>, std::optional<UserServiceError>)>;
    using LoadingHandler = std::function<void(bool)>;

    struct Environment {
        std::shared_ptr<AppleAuthorizationProvider> provider;  // default: the system's
        std::shared_ptr<foundation::SecretStore> secrets;      // default: SecretStore::shared()
        foundation::UserDefaults* defaults = nullptr;          // default: the standard defaults
        UserService* userService = nullptr;                    // for signInWithApple; not owned
    };

    // Keychain account of a cached record: this prefix and the Apple user id.
    static constexpr const char* kCachedRecordPrefix = "AppleUserInfo_";

    AppleLoginHelper();
    explicit AppleLoginHelper(Environment environment);
    ~AppleLoginHelper();
    AppleLoginHelper(const AppleLoginHelper&) = delete;
    AppleLoginHelper& operator=(const AppleLoginHelper&) = delete;

    bool isSignInWithAppleAvailable() const;
    const std::shared_ptr<AppleAuthorizationProvider>& provider() const { return environment_.provider; }
    void setUserService(UserService* service) { environment_.userService = service; }

    // Starts the system's request; the completion gets a user info or an error, once.
    void getAppleToken(TokenCompletion completion);
    // Loading handler: true when the backend part begins, false when it ends (never
    // when no credential was obtained), always before the completion.
    void signInWithApple(LoadingHandler loadingHandler, UserService::Completion completion);

    // The system's answers (main thread).
    void didCompleteWithAuthorization(const AppleAuthorization& authorization);
    void didCompleteWithError(const AppleAuthorizationFailure& failure);

    // The cached records in the keychain; a legacy record in the user defaults is moved
    // into the keychain when read.
    std::optional<AppleUserInfo> cachedUserInfo(const std::string& userId);
    void cacheUserInfo(const AppleUserInfo& info);
    void removeCachedUserInfo(const std::string& userId);

    // Moves every record an earlier version kept in the user defaults into the keychain.
    static void migrateLegacyRecords(foundation::SecretStore& secrets, foundation::UserDefaults& defaults);

private:
    void finishCredentialRequest(std::optional<AppleUserInfo> info, std::optional<UserServiceError> error);
    void afterToken(std::optional<AppleUserInfo> info, std::optional<UserServiceError> error,
                    const std::shared_ptr<LoadingHandler>& loading, const std::shared_ptr<UserService::Completion>& done);
    void afterLogin(const AppleUserInfo& info, std::optional<UserServiceError> error,
                    const std::shared_ptr<LoadingHandler>& loading, const std::shared_ptr<UserService::Completion>& done);
    static void finishSignIn(std::optional<UserServiceError> error, const std::shared_ptr<UserService::Completion>& done);

    Environment environment_;
    TokenCompletion tokenCompletionHandler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
