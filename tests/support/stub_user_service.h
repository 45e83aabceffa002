/*
 * Answers account queries as for a user who is not signed in and turns the account actions into
 * no-ops. The actions that take a Completion drop it without calling it, so a caller waiting for a
 * result hears nothing unless a subclass overrides that method.
 */
#pragma once
// An account service that is signed out and sends nothing; test stand-ins override
// only what their test scripts.
#include <optional>
#include <string>

#include "app/account/user_service.h"

namespace test_support {

class StubUserService : public app::UserService {
public:
    bool isAuthorized() const override { return false; }
    // The identity getters agree with isAuthorized() being false. A subclass that plays a
    // signed-in user should override them together, or its answers contradict each other.
    std::optional<std::string> authorizedUserID() const override { return std::nullopt; }
    std::optional<std::string> authorizedUserName() const override { return std::nullopt; }
    std::optional<std::string> authorizedUserEmail() const override { return std::nullopt; }
    bool isLoginInProgress() const override { return false; }
    void login(const std::string&, const std::string&, Completion) override {}
    void loginWithFacebookToken(const std::string&, Completion) override {}
    void loginWithAppleIdentityToken(const std::string&, Completion) override {}
    void registerWithEmail(const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::optional<std::string>&, Completion) override {}
    void registerWithFacebookToken(const std::string&, const std::string&, const std::string&, const std::string&,
                                   const std::optional<std::string>&, Completion) override {}
    void registerWithAppleIdentityToken(const std::string&, const std::string&, const std::string&,
                                        const std::string&, const std::string&, Completion) override {}
    void changeEmail(const std::string&) override {}
    void deleteAccount(Completion) override {}
    void resetPassword(const std::string&, Completion) override {}
    // There is no state to clear here, so a subclass that scripts a session has to end it in its
    // own override.
    void logout() override {}
};

}  // namespace test_support
