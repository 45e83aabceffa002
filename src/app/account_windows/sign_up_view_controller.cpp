/*
 * Builds the new-account form in code, checks what was typed and hands it to the user service.
 * loadView creates the controls, keeps raw pointers to the ones used later and binds both the
 * button and Return in the password field to signUpAction. That method stops at the first field
 * that fails, otherwise it starts the spinner and sends the registration. The reply comes back
 * through registrationFinished, which stops the spinner and either shows the error on the form or
 * closes the main window and moves on to realtime tuning. The checks and the failed reply share
 * showError, so loadView has to run before any action.
 */
#include "app/account_windows/sign_up_view_controller.h"

#include "app/account/user_service.h"
#include "app/account/validation_helper.h"
#include "app/desktop/services.h"
#include "app/common/screen_background.h"
#include "app/common/shell_windows.h"
#include "app/tracking/usage_event_vocabulary.h"
#include "foundation/logging.h"

namespace app {

using namespace account_ui;

namespace {
// One trailing slash on the website address would make "//" before the path.
std::string withoutTrailingSlash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    // An address made only of slashes comes back empty; the empty() test in the loop keeps back()
    // from being called on an empty string.
    return url;
}
}  // namespace

// Both links are const and fixed here, so another website address needs a new controller.
SignUpViewController::SignUpViewController(AccountScreenDependencies dependencies, std::string websiteURL)
    : privacyPolicyLink(withoutTrailingSlash(websiteURL) + "/privacy-policy"),
      termsOfServiceLink(withoutTrailingSlash(websiteURL) + "/terms-of-service"),
      deps_(std::move(dependencies)) {
    trackingScreenID = "SignUp";
    title = text("SignUp.Title", "Sign Up");
}

// Works only once a shared_ptr owns the controller, which is why the actions are bound in loadView
// and not in the constructor.
std::shared_ptr<SignUpViewController> SignUpViewController::self() {
    return std::static_pointer_cast<SignUpViewController>(shared_from_this());
}

void SignUpViewController::loadView() {
    const double w = kContentWidth, h = kContentHeight, left = 50, fieldWidth = w - 2 * left;
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, w, h});
    root->layer().setBackgroundColor(shellScreenBackground());
    setView(root);

    // y starts at 440 - 70 = 370 and drops row by row to 62 for the policy links. Each step is
    // relative to the row before, so a changed gap moves everything that follows it.
    double y = h - 70;
    auto heading = label(*root, {left, y, fieldWidth, 32}, text("SignUp.Heading", "Create your account"),
                         boldFont(24), textColor());
    heading->alignment = ui::TextAlignment::Center;
    y -= 30;
    auto subtitle = label(*root, {left, y, fieldWidth, 20},
                          text("SignUp.Subtitle", "Your hearing profiles follow you to every computer"), bodyFont(13),
                          secondaryColor());
    subtitle->alignment = ui::TextAlignment::Center;

    y -= 50;
    // With a field width of 320 each half is 155 wide; the second one starts at 50 + 155 + 10 =
    // 215 and ends at 370, level with the full-width fields.
    const double half = (fieldWidth - 10) / 2;
    firstNameTextField =
        field(*root, {left, y, half, 28}, text("SignUp.FirstName", "First name"), false, "First name").get();
    lastNameTextField =
        field(*root, {left + half + 10, y, half, 28}, text("SignUp.LastName", "Last name"), false, "Last name").get();
    y -= 40;
    emailTextField = field(*root, {left, y, fieldWidth, 28}, text("Login.EmailPlaceholder", "E-mail"), false, "Email").get();
    y -= 40;
    passwordTextField =
        field(*root, {left, y, fieldWidth, 28}, text("SignUp.PasswordPlaceholder", "Password (5 characters or more)"),
              true, "Password").get();

    y -= 34;
    errorLabel = account_ui::errorLabel(*root, {left, y, fieldWidth, 18}).get();

    y -= 46;
    auto signUp = button(*root, {left, y, fieldWidth, 34}, text("SignUp.SignUp", "Sign Up"), true);
    signUpButton = signUp.get();
    // The spinner sits inside the button: 16 wide at x = 344 it leaves 10 before the button's
    // right edge at 370, and y + 9 centres it in the height of 34.
    activityIndicator = account_ui::spinner(*root, ui::Rect{w - left - 26, y + 9, 16, 16});

    y -= 44;
    auto agree = label(*root, {left, y, fieldWidth, 18},
                       text("SignUp.Agreement", "By signing up you agree to our"), bodyFont(12), secondaryColor());
    agree->alignment = ui::TextAlignment::Center;
    y -= 24;
    auto privacy = linkButton(*root, {left, y, half, 22}, text("SignUp.PrivacyPolicy", "Privacy Policy"));
    auto terms = linkButton(*root, {left + half + 10, y, half, 22}, text("SignUp.TermsOfService", "Terms of Service"));
    privacyPolicyButton = privacy.get();
    termsOfServiceButton = terms.get();

    auto me = self();
    account_ui::bindAction(*signUp, me, &SignUpViewController::signUpAction);
    account_ui::bindAction(*privacy, me, &SignUpViewController::openPrivacyPolicy);
    account_ui::bindAction(*terms, me, &SignUpViewController::openTermsOfService);
    // Return in the password field signs up, as the default button would.
    account_ui::bindAction(*passwordTextField, me, &SignUpViewController::signUpAction);
}

void SignUpViewController::showError(const std::string& message) {
    VLOG_ERROR("Registering with email... Failed: " + message);
    deps_.track(SignUpWindowTracking::errorShown(message));
    errorLabel->setStringValue(message);
    errorLabel->setHidden(false);
}

void SignUpViewController::signUpAction() {
    VLOG_INFO("Registering with email...");
    deps_.track(SignUpWindowTracking::signUpButtonClicked());
    // Hides the error of the previous try, so that it does not stay on screen while a corrected
    // form is being sent.
    errorLabel->setHidden(true);
    // As typed: a name of one blank is a name.
    const std::string first = firstNameTextField->stringValue();
    const std::string last = lastNameTextField->stringValue();
    const std::string address = emailTextField->stringValue();
    const std::string password = passwordTextField->stringValue();
    // Each failed check returns at once, so one click reports one error, and the format tests run
    // only on text that is not empty.
    if (first.empty()) return showError("First name is empty!");
    if (last.empty()) return showError("Last name is empty!");
    if (address.empty()) return showError(text("Login.EmptyEmail", "Email is empty!"));
    if (!ValidationHelper::isValidEmail(address)) return showError("Email format is not valid!");
    if (password.empty()) return showError(text("Login.EmptyPassword", "Password is empty!"));
    if (!ValidationHelper::isValidPassword(password)) return showError("Password is too short!");

    auto user = deps_.servicesOrShared().user;
    if (!user) return;
    // Started only after every check has passed; registrationFinished stops it on success and on
    // failure alike.
    activityIndicator->startAnimation();
    // The pending request does not keep the screen alive: if it is gone when the reply arrives,
    // the reply is dropped.
    std::weak_ptr<SignUpViewController> weak = self();
    user->registerWithEmail(address, password, first, last, std::nullopt,
                            [weak](std::optional<UserServiceError> error) {
                                if (auto screen = weak.lock()) screen->registrationFinished(error);
                            });
    VLOG_INFO("Registering with email... Exit");
}

void SignUpViewController::registrationFinished(const std::optional<UserServiceError>& error) {
    activityIndicator->stopAnimation();
    if (error) {
        const std::string message = error->localizedDescription();
        VLOG_ERROR("Registering with email... Failed with error: " + message);
        return showError(message);
    }
    VLOG_INFO("Registering with email... Done");
    auto mediator = deps_.mediatorOrShared();
    if (!mediator) return;
    // The callback that called this method still holds a locked shared_ptr, so the controller
    // outlives the closing of its window and deps_ can be used below.
    mediator->closeMainWindow();
    auto user = deps_.servicesOrShared().user;
    // The tuning window opens only for a user who is really signed in, and not a second time when
    // it is already visible.
    if (user && user->isAuthorized() && !mediator->isRealtimeTuningWindowVisible()) {
        mediator->showRealtimeTuningWindow();  // also brings the app to the front
    }
}

void SignUpViewController::openPrivacyPolicy() {
    VLOG_INFO("Opening Privacy Policy link");
    deps_.track(SignUpWindowTracking::privacyPolicyButtonClicked());
    deps_.open(privacyPolicyLink);
}

void SignUpViewController::openTermsOfService() {
    VLOG_INFO("Opening Terms of Service link");
    deps_.track(SignUpWindowTracking::termsOfServiceButtonClicked());
    deps_.open(termsOfServiceLink);
}

}  // namespace app
