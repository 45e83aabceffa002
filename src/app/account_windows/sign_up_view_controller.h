#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/account_windows/account_screen_support.h"
#include "app/account/user_service_error.h"
#include "ui/controls.h"
#include "ui/progress_indicator.h"
#include "ui/view_controller.h"

namespace app {

// The new-account screen in the main window: first and last name, e-mail and
// password, checked in that order, then registered (which signs the user in); the
// privacy policy and the terms of service open in the user's browser.
class SignUpViewController : public ui::ViewController {
public:
    static constexpr const char* kStoryboardIdentifier = "SignUpViewController";
    // The product website the two policy pages hang from.
    static constexpr const char* kWebsiteURL = "https://www.aurvane-velliq.example";
    static constexpr double kContentWidth = 420;
    static constexpr double kContentHeight = 440;

    SignUpViewController() : SignUpViewController(AccountScreenDependencies{}) {}
    explicit SignUpViewController(AccountScreenDependencies dependencies, std::string websiteURL = kWebsiteURL);
    const char* className() const override { return "SignUpViewController"; }

    void loadView() override;

    // Actions.
    void signUpAction();
    void openPrivacyPolicy();
    void openTermsOfService();

    void showError(const std::string& text);

    // Outlets.
    ui::TextField* firstNameTextField = nullptr;
    ui::TextField* lastNameTextField = nullptr;
    ui::TextField* emailTextField = nullptr;
    ui::TextField* passwordTextField = nullptr;
    ui::TextField* errorLabel = nullptr;
    ui::ProgressIndicator* activityIndicator = nullptr;
    ui::Button* signUpButton = nullptr;
    ui::Button* privacyPolicyButton = nullptr;
    ui::Button* termsOfServiceButton = nullptr;

    const std::string privacyPolicyLink;
    const std::string termsOfServiceLink;

private:
    std::shared_ptr<SignUpViewController> self();
    void registrationFinished(const std::optional<UserServiceError>& error);

    AccountScreenDependencies deps_;
};

}  // namespace app
