/*
 * Builds the screen that offers the ways to sign in and carries the web-based ones through to
 * their end. loadView lays out the ways that can run and puts one hidden web view over them, which
 * Facebook and Apple share. Navigation, failure and close events from that view go to Apple's
 * provider while its request is pending and to the Facebook request otherwise. Both logins end in
 * the static finishLogin, which works on copies of the dependencies, so a result still counts
 * after the screen is gone. E-mail log-in and sign-up only hand over to other screens through
 * ShellWindows.
 */
#include "app/account_windows/login_choices_view_controller.h"

#include "app/account/user_service.h"
#include "app/controls/show_alert.h"
#include "app/controls/stylesheet.h"
#include "app/desktop/services.h"
#include "app/common/screen_background.h"
#include "app/common/shell_windows.h"
#include "app/common/user_settings.h"
#include "app/tracking/usage_event_vocabulary.h"
#include "configuration/config.h"
#include "foundation/logging.h"
#include "foundation/user_defaults.h"

namespace app {

using namespace account_ui;

// The helper is chosen from deps_, which is initialised first because it is declared first.
// Swapping the two members in the class would read deps_ before it exists.
LoginChoicesViewController::LoginChoicesViewController(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      appleLoginHelper_(deps_.appleLoginHelper ? deps_.appleLoginHelper : std::make_shared<AppleLoginHelper>()) {
    trackingScreenID = "LoginChoices";
    title = text("LoginChoices.Title", "Sign In");
}

LoginChoicesViewController::~LoginChoicesViewController() {
    // The view may outlive the screen inside its window.
    if (webView) webView->delegate = nullptr;
}

// Needs the screen to be owned by a shared_ptr already, so it cannot be used in the constructor.
// That is why the actions and the presenter are wired in loadView.
std::shared_ptr<LoginChoicesViewController> LoginChoicesViewController::self() {
    return std::static_pointer_cast<LoginChoicesViewController>(shared_from_this());
}

// The argument of value_or is evaluated even when an override is set, so canShowPages() runs on
// every call.
bool LoginChoicesViewController::webPagesAvailable() const {
    return deps_.webPagesAvailable.value_or(ui::WebView::canShowPages());
}

// A provider that is not the web one needs no web view, so for it the helper's answer alone
// decides.
bool LoginChoicesViewController::appleAvailable() const {
    // Apple's web page, like the Facebook dialog, needs a web view that shows pages.
    return appleLoginHelper_->isSignInWithAppleAvailable() && (!appleWebProvider() || webPagesAvailable());
}

// Null when the helper works with another kind of provider. The callers then take the web view to
// belong to Facebook.
std::shared_ptr<AppleWebAuthorizationProvider> LoginChoicesViewController::appleWebProvider() const {
    return std::dynamic_pointer_cast<AppleWebAuthorizationProvider>(appleLoginHelper_->provider());
}

// finishLogin is static and cannot use this, so it makes the same choice between the given alert
// and the app's own itself.
void LoginChoicesViewController::alert(const std::string& title, const std::string& message,
                                       const std::string& button, std::function<void()> completion) const {
    if (deps_.showAlert) deps_.showAlert(title, message, button, std::move(completion));
    else showAlert(title, message, button, std::move(completion));
}

void LoginChoicesViewController::loadView() {
    const auto webApple = appleWebProvider();
    const bool apple = appleAvailable();
    // Each of the two ways that is left out takes 46 off the height, the step between buttons: 400
    // with both, 354 with one, 308 with neither.
    const bool facebook = webPagesAvailable() && !deps_.facebookWebAddress.empty();
    if (webApple) webApple->setPresenter(self());
    // Ways that cannot run here are left out, and the screen closes up around the rest.
    const double w = kContentWidth, h = kContentHeight - 46.0 * ((apple ? 0 : 1) + (facebook ? 0 : 1));
    // Positions run down from the top through y, which drops by 46 only for a way that is present.
    // The lower part thus stays put: the e-mail button lands at y 146 whether the height is 400,
    // 354 or 308.
    const double left = 60, width = w - 2 * left;
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, w, h});
    root->layer().setBackgroundColor(shellScreenBackground());
    setView(root);

    double y = h - 70;
    brandLine(*root, left, y, width);
    y -= 36;
    auto subtitle = label(*root, {left - 20, y, width + 40, 20},
                          text("LoginChoices.Subtitle", "Sign in to keep your hearing profiles with you"),
                          bodyFont(14), secondaryColor());
    subtitle->alignment = ui::TextAlignment::Center;

    auto me = self();
    y -= 56;
    auto container = std::make_shared<ui::View>(ui::Rect{left, y, width, 34});
    root->addSubview(container);
    appleLoginContainer = container.get();
    // Without Apple the container stays in the tree but hidden, y does not move, and appleButton
    // remains null.
    if (apple) {
        auto button = account_ui::button(*container, {0, 0, width, 34},
                                         text("LoginChoices.Apple", "Sign in with Apple"), false);
        // The look of the system's own Sign in with Apple button: black, white title, round.
        button->setButtonColor(ui::Color::white(0));
        button->setActiveButtonColor(ui::Color::white(0.2));
        button->setDefaultBorderColor(ui::Color::white(0.35));
        button->setTextColor(ui::Color::white(1));
        button->setActiveTextColor(ui::Color::white(1));
        button->setCornerRadius(15);
        // The builder has already applied the accent colours once, so the colours set above are
        // applied again, without animation.
        button->animateColor(false);
        account_ui::bindAction(*button, me, &LoginChoicesViewController::signInWithApple);
        appleButton = button.get();
        y -= 46;
    } else {
        container->setHidden(true);
    }
    // Unlike the Apple button this one is made in either case and hidden when unusable, so
    // facebookButton is set once loadView has run. When hidden it shares its frame with the e-mail
    // button.
    auto fb = account_ui::button(*root, {left, y, width, 34}, text("LoginChoices.Facebook", "Continue with Facebook"),
                                 false);
    facebookButton = fb.get();
    account_ui::bindAction(*fb, me, &LoginChoicesViewController::loginWithFacebook);
    if (facebook) y -= 46;
    else fb->setHidden(true);
    auto mail = account_ui::button(*root, {left, y, width, 34}, text("LoginChoices.Email", "Log in with e-mail"), true);
    emailButton = mail.get();
    account_ui::bindAction(*mail, me, &LoginChoicesViewController::logIn);

    activityIndicator = account_ui::spinner(*root, ui::Rect{w / 2 - 8, y - 34, 16, 16});

    y -= 70;
    auto need = label(*root, {left, y, width, 18}, text("LoginChoices.NoAccount", "New to Aurvane Velliq?"),
                      bodyFont(12), secondaryColor());
    need->alignment = ui::TextAlignment::Center;
    y -= 26;
    auto signUp = linkButton(*root, {left, y, width, 22}, text("LoginChoices.SignUp", "Create an account"));
    signUpButton = signUp.get();
    account_ui::bindAction(*signUp, me, &LoginChoicesViewController::createAccount);

    // The page covers the screen while it is in use, below a strip to leave it by; its
    // pages leave nothing behind.
    auto webArea = std::make_shared<ui::View>(ui::Rect{0, 0, w, h});
    webArea->layer().setBackgroundColor(shellScreenBackground());
    webArea->setHidden(true);
    auto page = std::make_shared<ui::WebView>(ui::Rect{0, 0, w, h - 22});
    // The web view holds a bare pointer to this screen, which the destructor takes back.
    page->delegate = this;
    webArea->addSubview(page);
    auto close = linkButton(*webArea, {8, h - 21, 70, 20}, text("LoginChoices.CloseWebPage", "‹ Back"));
    account_ui::bindAction(*close, me, &LoginChoicesViewController::closeWebPage);
    closeWebPageButton = close.get();
    // Added after the other subviews, so that it lies over the buttons once it is unhidden.
    root->addSubview(webArea);
    webViewContainer = webArea.get();
    webView = page.get();
}

void LoginChoicesViewController::signInWithApple() {
    // Nothing, not even the event, where the system has no Sign in with Apple.
    if (!appleAvailable()) return;
    deps_.account.track(LoginChoicesWindowTracking(LoginChoicesWindowTracking::appleButtonClicked));
    auto user = deps_.account.servicesOrShared().user;
    appleLoginHelper_->setUserService(user.get());
    std::weak_ptr<LoginChoicesViewController> weak = self();
    // The two callbacks differ in what they hold. The loading one touches the spinner and needs
    // the living screen, so it goes through a weak pointer. The completion gets copies and
    // finishes the login without the screen.
    auto account = deps_.account;
    auto show = deps_.showAlert;
    appleLoginHelper_->signInWithApple(
        [weak](bool loading) {
            auto screen = weak.lock();
            if (!screen) return;
            if (loading) screen->activityIndicator->startAnimation();
            else screen->activityIndicator->stopAnimation();
        },
        [account, show](std::optional<UserServiceError> error) { finishLogin(Provider::apple, error, account, show); });
}

void LoginChoicesViewController::loginWithFacebook() {
    // The click is tracked even where the dialog cannot run, whereas signInWithApple checks first
    // and tracks afterwards.
    deps_.account.track(LoginChoicesWindowTracking(LoginChoicesWindowTracking::facebookButtonClicked));
    if (!webPagesAvailable() || deps_.facebookWebAddress.empty()) {
        VLOG_WARNING("The Facebook login dialog cannot run in this build");
        return;
    }
    webViewContainer->setHidden(false);
    webView->load(facebookRequest().dialogURL(), kFacebookDialogTimeout);
}

// One request serves both loginWithFacebook and webViewShouldNavigate, so a redirect is judged by
// the same object that made the dialog's address. The app id is settled on the first call, and
// later calls do not look at the configuration again.
const FacebookLoginRequest& LoginChoicesViewController::facebookRequest() {
    if (!facebookRequest_) {
        facebookRequest_.emplace(deps_.facebookWebAddress,
                                 deps_.facebookAppId.empty() ? configuration::Config::facebookAppId()
                                                             : deps_.facebookAppId);
    }
    return *facebookRequest_;
}

// False stops the navigation. The page is hidden before the outcome is handled, so neither an
// alert nor the next screen has to compete with it.
bool LoginChoicesViewController::webViewShouldNavigate(const std::optional<std::string>& url) {
    using Kind = FacebookLoginRequest::Decision::Kind;
    // Apple's page while its request runs; the Facebook dialog otherwise.
    if (auto apple = appleWebProvider(); apple && apple->isPending()) return !url || apple->shouldNavigate(*url);
    const auto decision = facebookRequest().decide(url);
    if (!decision.cancelsNavigation()) return true;
    if (webViewContainer) webViewContainer->setHidden(true);
    // Copied because the answer to the token may come when this screen no longer exists.
    auto account = deps_.account;
    auto show = deps_.showAlert;
    switch (decision.kind) {
    case Kind::login:
        if (auto user = account.servicesOrShared().user) {
            user->loginWithFacebookToken(decision.token, [account, show](std::optional<UserServiceError> error) {
                finishLogin(Provider::facebook, error, account, show);
            });
        }
        break;
    case Kind::failed:
        alert(text("PopUp.FBloginFailed", "Facebook Login Failed"), decision.message, "OK");
        break;
    case Kind::cancelled:
    case Kind::refused:
    case Kind::allow:
        break;
    }
    return false;
}

// For Apple the page is not hidden here, since that belongs to closeAuthorizationPage. The
// Facebook dialog has no pending callback to tell, so it is simply stopped and hidden.
void LoginChoicesViewController::closeWebPage() {
    if (auto apple = appleWebProvider(); apple && apple->isPending()) {
        apple->cancel();  // the sign-in hears it was cancelled
        return;
    }
    VLOG_INFO("Facebook login dialog closed by the user");
    if (webView) webView->stopLoading();
    if (webViewContainer) webViewContainer->setHidden(true);
}

void LoginChoicesViewController::webViewDidFinishLoad(ui::WebView&, const std::string& url) {
    // Where, not what: the address's query and fragment carry the request's state.
    if (auto parts = URLParts::split(url)) VLOG_INFO("Sign-in page shown: " + parts->scheme + "://" + parts->host + parts->path);
}

void LoginChoicesViewController::webViewDidFailLoad(ui::WebView& view, const std::string&, const std::string&) {
    // Only a machine without a connection is told; other failures leave the page as it is.
    if (view.lastLoadFailure() != ui::WebLoadFailure::notConnected) return;
    const std::string offline = "The Internet connection appears to be offline.";
    if (webViewContainer) webViewContainer->setHidden(true);
    // A pending Apple request gets the failure itself instead of an alert from this screen, so
    // that it can end. Only Facebook's failure is shown directly.
    if (auto apple = appleWebProvider(); apple && apple->isPending()) {
        apple->pageUnreachable(offline);
        return;
    }
    VLOG_ERROR("Facebook login dialog could not load: " + offline);
    alert(text("PopUp.FBloginFailed", "Facebook Login Failed"), offline, "OK");
}

// The outlets are null until loadView has run, and a call before that does nothing.
void LoginChoicesViewController::showAuthorizationPage(const std::string& url) {
    if (!webViewContainer || !webView) return;
    webViewContainer->setHidden(false);
    webView->load(url, kFacebookDialogTimeout);
}

void LoginChoicesViewController::closeAuthorizationPage() {
    if (webView) webView->stopLoading();
    if (webViewContainer) webViewContainer->setHidden(true);
}

// Logs nobody in: it opens the e-mail screen with the remembered address, if there is one.
// LoginViewController stores an empty string when its box is off, so a key that is present does
// not yet mean an address.
void LoginChoicesViewController::logIn() {
    deps_.account.track(LoginChoicesWindowTracking(LoginChoicesWindowTracking::emailLoginButtonClicked));
    auto email = deps_.account.defaultsOrStandard().stringForKey(std::string(UserSettings::rememberedEmail.rawValue()));
    // An empty remembered address means none.
    if (email && email->empty()) email.reset();
    if (auto m = deps_.account.mediatorOrShared()) m->showLogin(email);
}

void LoginChoicesViewController::createAccount() {
    deps_.account.track(LoginChoicesWindowTracking(LoginChoicesWindowTracking::signUpButtonClicked));
    if (auto m = deps_.account.mediatorOrShared()) m->showMainWindowContent("SignUpViewController");
}

void LoginChoicesViewController::finishLogin(
    Provider provider, const std::optional<UserServiceError>& error, const AccountScreenDependencies& account,
    const std::function<void(const std::string&, const std::string&, const std::string&, std::function<void()>)>&
        show) {
    // Fetched once for both outcomes. It may be null, in which case a successful login closes
    // nothing.
    auto mediator = account.mediatorOrShared();
    if (!error) {
        if (mediator) mediator->closeMainWindow();
        return;
    }
    const bool facebook = provider == Provider::facebook;
    const std::string title =
        facebook ? text("PopUp.FBloginFailed", "Facebook Login Failed") : std::string("Sign in with Apple Failed");
    // Captures show by reference, which holds because present is used only within this call. The
    // done function is moved on and may run later, so it must not refer to locals.
    auto present = [&show](const std::string& t, const std::string& m, std::function<void()> done) {
        if (show) show(t, m, "OK", std::move(done));
        else showAlert(t, m, "OK", std::move(done));
    };
    // Invalid credentials are read here as an account that is not linked yet, so the user is led
    // to sign-up instead of being shown the error's own text.
    if (error->caseValue() == UserServiceError::Case::invalidCredentials) {
        const std::string message =
            facebook ? text("PopUp.SignUpOrLinkFB", "Sign up or link your Aurvane account with Facebook first.")
                     : std::string("Sign up or link your Aurvane account with Apple first.");
        // Weak, so that an alert left open does not keep the shell windows alive. Sign-up opens
        // only from the alert's completion.
        std::weak_ptr<ShellWindows> weak = mediator;
        present(title, message, [weak] {
            if (auto m = weak.lock()) m->showMainWindowContent("SignUpViewController");
        });
        return;
    }
    // The empty completion leaves the user on the current screen, free to try again.
    present(title, error->localizedDescription(), {});
}

}  // namespace app
