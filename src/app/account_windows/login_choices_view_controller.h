#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/account_windows/account_screen_support.h"
#include "app/account/apple_login_helper.h"
#include "app/account/apple_web_authorization.h"
#include "app/account/facebook_login_request.h"
#include "app/account/user_service_error.h"
#include "configuration/config.h"
#include "ui/controls.h"
#include "ui/progress_indicator.h"
#include "ui/view_controller.h"
#include "ui/web_view.h"

namespace app {

// The first sign-in screen of the main window: Sign in with Apple (where the system
// has it), Facebook (where the dialog can run), e-mail log-in and sign-up. The web
// sign-in pages (the Facebook dialog, Apple's authorize page) show in its web view.
class LoginChoicesViewController : public ui::ViewController,
                                   public ui::WebViewDelegate,
                                   public AppleAuthorizationPagePresenter {
public:
    static constexpr const char* kStoryboardIdentifier = "MainViewController";
    static constexpr double kContentWidth = 420;
    static constexpr double kContentHeight = 400;

    struct Dependencies {
        AccountScreenDependencies account;
        std::shared_ptr<AppleLoginHelper> appleLoginHelper;  // default: one of its own
        std::optional<bool> webPagesAvailable;               // default: ui::WebView::canShowPages()
        std::string facebookWebAddress = configuration::Config::facebookWebURL();  // the dialog's and the redirect's base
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

    // The user leaves the web page shown (the Facebook dialog or Apple's page).
    void closeWebPage();

    // The dialog's web view.
    bool webViewShouldNavigate(ui::WebView&, const std::string& url) override { return webViewShouldNavigate(url); }
    void webViewDidFinishLoad(ui::WebView&, const std::string& url) override;
    void webViewDidFailLoad(ui::WebView&, const std::string& url, const std::string& error) override;

    // Apple's authorize page.
    void showAuthorizationPage(const std::string& url) override;
    void closeAuthorizationPage() override;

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
    ui::Button* closeWebPageButton = nullptr;  // above the web page

    AppleLoginHelper& appleLoginHelper() { return *appleLoginHelper_; }

private:
    std::shared_ptr<LoginChoicesViewController> self();
    bool webPagesAvailable() const;
    bool appleAvailable() const;
    // The helper's provider when it is the web one.
    std::shared_ptr<AppleWebAuthorizationProvider> appleWebProvider() const;
    void alert(const std::string& title, const std::string& message, const std::string& button,
               std::function<void()> completion = {}) const;

    Dependencies deps_;
    std::shared_ptr<AppleLoginHelper> appleLoginHelper_;
    std::optional<FacebookLoginRequest> facebookRequest_;
};

}  // namespace app
