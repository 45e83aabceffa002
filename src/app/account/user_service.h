#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/account/user_service_error.h"

namespace app {

// Names of the session notifications on the default notification center; posted with
// no object. Login and re-login carry "UserID" (std::string) when the stored record
// has an ID.
struct UserServiceNotification {
    static constexpr const char* didLogin = "KestroClient_UserDidLoginNotification";
    static constexpr const char* didRelogin = "KestroClient_UserDidReloginNotification";
    static constexpr const char* willLogout = "KestroClient_UserWillLogoutNotification";
    static constexpr const char* didLogout = "KestroClient_UserDidLogoutNotification";
    static constexpr const char* didUpdate = "KestroClient_UserDidUpdateNotification";
    // The stored session came back after the launch, once a locked keyring was unlocked.
    static constexpr const char* didRestoreSession = "KestroClient_UserDidRestoreSessionNotification";
    static constexpr const char* userIDKey = "UserID";
};

// The signed-in session with the backend. Main thread only; every completion is
// called once, on the main thread, with no error on success.
class UserService {
public:
    using Completion = std::function<void(std::optional<UserServiceError>)>;

    virtual ~UserService() = default;

    virtual bool isAuthorized() const = 0;
    virtual std::optional<std::string> authorizedUserID() const = 0;
    virtual std::optional<std::string> authorizedUserName() const = 0;
    virtual std::optional<std::string> authorizedUserEmail() const = 0;
    virtual bool isLoginInProgress() const = 0;

    virtual void login(const std::string& email, const std::string& password, Completion completion) = 0;
    virtual void loginWithFacebookToken(const std::string& token, Completion completion) = 0;
    virtual void loginWithAppleIdentityToken(const std::string& identityToken, Completion completion) = 0;

    virtual void registerWithEmail(const std::string& email, const std::string& password, const std::string& name,
                                   const std::string& surname, const std::optional<std::string>& phone,
                                   Completion completion) = 0;
    virtual void registerWithFacebookToken(const std::string& token, const std::string& email,
                                           const std::string& name, const std::string& surname,
                                           const std::optional<std::string>& phone, Completion completion) = 0;
    virtual void registerWithAppleIdentityToken(const std::string& identityToken, const std::string& authCode,
                                                const std::string& email, const std::string& name,
                                                const std::string& surname, Completion completion) = 0;

    virtual void changeEmail(const std::string& email) = 0;
    virtual void deleteAccount(Completion completion) = 0;
    virtual void resetPassword(const std::string& email, Completion completion) = 0;
    virtual void logout() = 0;
};

}  // namespace app
