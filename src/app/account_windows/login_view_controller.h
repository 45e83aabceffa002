#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/account_windows/account_screen_support.h"
#include "app/common/login_screen.h"
#include "ui/check_box.h"
#include "ui/controls.h"
#include "ui/pop_up_button.h"
#include "ui/progress_indicator.h"
#include "ui/view_controller.h"

namespace app {

// The e-mail and password sign-in screen in the main window: remember-me, the
// forgot-password dialog, the way on to sign-up and the backend environment
// selector, hidden until Ctrl with five right clicks reveals it.
class LoginViewController : public ui::ViewController, public LoginScreen {
public:
    static constexpr const char* kStoryboardIdentifier = "LoginViewController";
    static constexpr double kContentWidth = 420;
    static constexpr double kContentHeight = 400;

    LoginViewController() : LoginViewController(AccountScreenDependencies{}) {}
    explicit LoginViewController(AccountScreenDependencies dependencies);
    const char* className() const override { return "LoginViewController"; }

    void setEmail(std::optional<std::string> value) override { email = std::move(value); }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear() override;
    void rightMouseUp(const ui::Event& event) override;

    // Actions.
    void logIn();
    void actionNext(ui::Control& sender);
    void toggleRememberMe();
    void forgotPassword();
    void createAccount();
    void actionEnvironmentSelected();

    void showEnvironmentSelector(bool show);
    void showError(const std::string& text);

    // Outlets.
    ui::TextField* aurvaneLabel = nullptr;
    ui::TextField* streamingLabel = nullptr;
    ui::TextField* envLabel = nullptr;
    ui::PopUpButton* envSelector = nullptr;
    ui::TextField* emailTextField = nullptr;
    ui::TextField* passwordTextField = nullptr;
    ui::TextField* errorLabel = nullptr;
    // Where a good outcome is told (the reset e-mail was sent); never the error label.
    ui::TextField* noticeLabel = nullptr;
    ui::ProgressIndicator* activityIndicator = nullptr;
    ui::CheckBox* rememberMeCheckbox = nullptr;
    ui::Button* logInButton = nullptr;
    ui::Button* forgotPasswordButton = nullptr;
    ui::Button* createAccountButton = nullptr;

    std::optional<std::string> email;

private:
    std::shared_ptr<LoginViewController> self();

    AccountScreenDependencies deps_;
};

}  // namespace app
