#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/account/account_screen_support.h"
#include "app/account/apple_login_helper.h"
#include "app/account/facebook_login_request.h"
#include "app/account/user_service_error.h"
#include "ui/controls.h"
#include "ui/progress_indicator.h"
#include "ui/view_controller.h"
#include "ui/web_view.h"

namespace app {

// The first sign-in screen of the main window: Sign in with Apple (where the system
// has it), Facebook (where the dialog can run), e-mail log-in and sign-up.
class LoginChoicesViewController : public ui::ViewController, public ui::WebViewDelegate {
public:
    static constexpr const char* kStoryboardIdentifier = "MainViewController";
    static constexpr double kContentWidth = 420;
    static constexpr double kContentHeight = 400;
    static constexpr const char* kFacebookWebAddress = "https://www.facebook.com";

    struct Dependencies {
        AccountScreenDependencies account;
        std::shared_ptr<AppleLoginHelper> appleLoginHelper;  // default: one of its own
        std::optional<bool> facebookAvailable;               // default: FacebookLoginDialog
        std::string facebookWebAddress = kFacebookWebAddress;  // the dialog's and the redirect's base
        std::string facebookAppId;                           // default: Config::facebookAppId()
        std::function<void(const std::string& title, const std::string& message, const std::string& button,
                           std::function<void()> completion)>
            showAlert;                                       // app::showAlert
    };

    LoginChoicesViewController() : LoginChoicesViewController(Dependencies{}) {}
    explicit LoginChoicesViewController(Dependencies dependencies);
    ~LoginChoicesViewController() override;
    const char* className() const override { return "MainViewController"; }

    void loadView() override;

    // Actions.
    void signInWithApple();
    void loginWithFacebook();
    void logIn();
    void createAccount();

    // The dialog this screen opens, made on first use and kept for the screen's life.
    const FacebookLoginRequest& facebookRequest();
    // Asked by the dialog's web view before each navigation loads: true loads it. A
    // token from the redirect page with the dialog's state signs in; the dialog closes
    // on a token, a refusal or an error it reports.
    bool webViewShouldNavigate(const std::optional<std::string>& url);
    bool isFacebookDialogShown() const { return webViewContainer && !webViewContainer->isHidden(); }
    static constexpr double kFacebookDialogTimeout = 60;

    // The dialog's web view.
    bool webViewShouldNavigate(ui::WebView&, const std::string& url) override { return webViewShouldNavigate(url); }

    // What a Facebook or Apple login's end does: close the main window, offer sign-up
    // for an account not linked yet, or show the failure. Holds nothing of the screen.
    enum class Provider { facebook, apple };
    static void finishLogin(Provider provider, const std::optional<UserServiceError>& error,
                            const AccountScreenDependencies& account,
                            const std::function<void(const std::string&, const std::string&, const std::string&,
                                                     std::function<void()>)>& showAlert);

    // Outlets.
    ui::View* webViewContainer = nullptr;  // hidden except while the Facebook dialog is in use
    ui::WebView* webView = nullptr;
    ui::View* appleLoginContainer = nullptr;
    ui::ProgressIndicator* activityIndicator = nullptr;
    ui::Button* appleButton = nullptr;     // none where the system has no Sign in with Apple
    ui::Button* facebookButton = nullptr;  // hidden where the dialog cannot run
    ui::Button* emailButton = nullptr;
    ui::Button* signUpButton = nullptr;

    AppleLoginHelper& appleLoginHelper() { return *appleLoginHelper_; }

private:
    std::shared_ptr<LoginChoicesViewController> self();
    void alert(const std::string& title, const std::string& message, const std::string& button,
               std::function<void()> completion = {}) const;

    Dependencies deps_;
    std::shared_ptr<AppleLoginHelper> appleLoginHelper_;
    std::optional<FacebookLoginRequest> facebookRequest_;
};

}  // namespace app
