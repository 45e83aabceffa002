/*
 * Runs the e-mail log-in: it checks the typed address and password, sends them to the user
 * service, and on success stores the address to remember and closes the main window. Errors and
 * good news appear in two labels that share one place, so whichever is shown requires the other to
 * be hidden. Answers from the service come back through weak pointers and are dropped once the
 * screen is gone. A server environment selector, normally hidden, takes the place of the brand
 * line when needed. The outlets are set in loadView, which has to run before the other methods use
 * them.
 */
#include "app/account_windows/login_view_controller.h"

#include <tuple>

#include "app/account/user_service.h"
#include "app/account/validation_helper.h"
#include "app/controls/stylesheet.h"
#include "app/desktop/services.h"
#include "app/common/screen_background.h"
#include "app/common/shell_windows.h"
#include "app/common/user_settings.h"
#include "app/tracking/usage_event_vocabulary.h"
#include "configuration/server_option.h"
#include "foundation/user_defaults.h"
#include "ui/alert.h"
#include "ui/window.h"

namespace app {

using namespace account_ui;
using configuration::ServerOption;

LoginViewController::LoginViewController(AccountScreenDependencies dependencies) : deps_(std::move(dependencies)) {
    trackingScreenID = "Login";
    title = text("Login.Title", "Log In");
}

std::shared_ptr<LoginViewController> LoginViewController::self() {
    return std::static_pointer_cast<LoginViewController>(shared_from_this());
}

void LoginViewController::loadView() {
    const double w = kContentWidth, h = kContentHeight, left = 50, fieldWidth = w - 2 * left;
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, w, h});
    root->layer().setBackgroundColor(shellScreenBackground());
    setView(root);

    // Brand line, or the environment selector in its place.
    double y = h - 70;
    // The brand words and the environment controls occupy the same row, and
    // showEnvironmentSelector swaps them. The controls below therefore start hidden.
    std::tie(aurvaneLabel, streamingLabel) = brandLine(*root, left, y, fieldWidth);
    envLabel = label(*root, {left, y + 6, 110, 20}, text("Login.Environment", "Environment:"), bodyFont(),
                     secondaryColor()).get();
    envLabel->setHidden(true);
    auto selector = std::make_shared<ui::PopUpButton>(ui::Rect{left + 116, y + 2, fieldWidth - 116, 26});
    selector->setHidden(true);
    root->addSubview(selector);
    envSelector = selector.get();
    y -= 40;
    auto subtitle = label(*root, {left, y, fieldWidth, 20}, text("Login.Subtitle", "Log in with your e-mail address"),
                          bodyFont(14), secondaryColor());
    subtitle->alignment = ui::TextAlignment::Center;

    y -= 50;
    auto mail = field(*root, {left, y, fieldWidth, 28}, text("Login.EmailPlaceholder", "E-mail"), false, "Email");
    emailTextField = mail.get();
    y -= 40;
    auto password =
        field(*root, {left, y, fieldWidth, 28}, text("Login.PasswordPlaceholder", "Password"), true, "Password");
    passwordTextField = password.get();

    y -= 34;
    auto remember = std::make_shared<ui::CheckBox>(ui::Rect{left - 2, y, 20, 18}, "");
    remember->tintColor = Stylesheet::sliderTitleColor();
    remember->accessibilityLabel = text("Login.RememberMe", "Remember me");
    root->addSubview(remember);
    rememberMeCheckbox = remember.get();
    label(*root, {left + 22, y, 140, 18}, text("Login.RememberMe", "Remember me"), bodyFont(12), textColor());
    auto forgot = linkButton(*root, {w - left - 150, y - 2, 150, 22}, text("Login.ForgotPassword", "Forgot password?"));
    forgotPasswordButton = forgot.get();

    y -= 34;
    // Both labels get the same frame. Code that shows one must first hide the other, or the texts
    // overlap.
    errorLabel = account_ui::errorLabel(*root, {left, y, fieldWidth, 18}).get();
    noticeLabel = account_ui::noticeLabel(*root, {left, y, fieldWidth, 18}).get();

    y -= 46;
    auto login = button(*root, {left, y, fieldWidth, 34}, text("Login.LogIn", "Log In"), true);
    logInButton = login.get();
    // Sits inside the right end of the log-in button: 9 above its lower edge centres a height of
    // 16 in 34.
    activityIndicator = account_ui::spinner(*root, ui::Rect{w - left - 26, y + 9, 16, 16});

    y -= 50;
    auto create =
        linkButton(*root, {left, y, fieldWidth, 22}, text("Login.NeedAccount", "Need an account? Sign up"));
    createAccountButton = create.get();

    auto me = self();
    account_ui::bindAction(*login, me, &LoginViewController::logIn);
    account_ui::bindAction(*remember, me, &LoginViewController::toggleRememberMe);
    account_ui::bindAction(*forgot, me, &LoginViewController::forgotPassword);
    account_ui::bindAction(*create, me, &LoginViewController::createAccount);
    account_ui::bindAction(*selector, me, &LoginViewController::actionEnvironmentSelected);
    // The two fields share a handler that must know which one sent the action. bindAction passes
    // no sender, so they are bound by hand, again weakly.
    std::weak_ptr<LoginViewController> weak = me;
    for (ui::TextField* f : {emailTextField, passwordTextField}) {
        f->setTarget(weak);
        f->setAction([weak](ui::Control& sender) {
            if (auto s = weak.lock()) s->actionNext(sender);
        });
    }
}

void LoginViewController::viewDidLoad() {
    // The items keep the order of enumerate(), and actionEnvironmentSelected turns an item's index
    // straight into a raw value. Sorting or inserting items would select the wrong server.
    for (const auto& option : ServerOption::enumerate()) envSelector->addItem(option.name());
    const auto current = ServerOption::current();
    envSelector->selectItemWithTitle(current.name());
    // Any environment but production is shown from the start, so it is plain which server the
    // log-in goes to.
    if (current.value() != ServerOption::production) showEnvironmentSelector(true);
}

// With an address given beforehand only the password is left to type, so the focus goes there.
// Without one the field and the focus are left alone.
void LoginViewController::viewDidAppear() {
    ViewController::viewDidAppear();
    if (!email) return;
    emailTextField->setStringValue(*email);
    if (auto* w = window()) w->makeFirstResponder(passwordTextField);
}

void LoginViewController::rightMouseUp(const ui::Event& event) {
    // Ctrl plays the Command key's part; only the fifth click of a series toggles.
    if (!(event.modifierFlags & ui::ModifierCommand) || event.clickCount != 5) return;
    // The present hidden state is passed as the wanted visibility: hidden gives true and shows the
    // selector, visible gives false and hides it.
    showEnvironmentSelector(envSelector->isHidden());
}

void LoginViewController::showEnvironmentSelector(bool show) {
    aurvaneLabel->animator().setHidden(show);
    streamingLabel->animator().setHidden(show);
    envLabel->animator().setHidden(!show);
    envSelector->animator().setHidden(!show);
}

// Each message shown this way is also tracked with its text.
void LoginViewController::showError(const std::string& message) {
    deps_.track(LoginWindowTracking::errorShown(message));
    noticeLabel->setHidden(true);
    errorLabel->setStringValue(message);
    errorLabel->setHidden(false);
}

// The checks run in order and the first failure ends the attempt, so one message appears at a
// time. Emptiness is tested before format to give the clearer message. A password of four
// characters stops here, one of five goes on to the service.
void LoginViewController::logIn() {
    deps_.track(LoginWindowTracking::logInButtonClicked());
    errorLabel->setHidden(true);
    noticeLabel->setHidden(true);
    const std::string address = emailTextField->stringValue();
    if (address.empty()) return showError(text("Login.EmptyEmail", "Email is empty!"));
    if (!ValidationHelper::isValidEmail(address)) return showError("Email format is not valid!");
    const std::string password = passwordTextField->stringValue();
    if (password.empty()) return showError(text("Login.EmptyPassword", "Password is empty!"));
    if (!ValidationHelper::isValidPassword(password)) return showError("Password is too short!");
    const bool remember = rememberMeCheckbox->isOn();

    // Checked before the spinner starts, since without a service no answer would come to stop it.
    auto user = deps_.servicesOrShared().user;
    if (!user) return;
    activityIndicator->startAnimation();
    std::weak_ptr<LoginViewController> weak = self();
    // The address and the box's state are captured as they were at the click, so edits made while
    // the request runs do not change what is remembered.
    user->login(address, password, [weak, address, remember](std::optional<UserServiceError> error) {
        auto screen = weak.lock();
        if (!screen) return;
        // Stopped before the error is looked at, so both outcomes end the busy state.
        screen->activityIndicator->stopAnimation();
        if (error) return screen->showError(error->localizedDescription());
        // The key keeps a value, an empty one, when the box was off.
        screen->deps_.defaultsOrStandard().set(std::string(UserSettings::rememberedEmail.rawValue()),
                                                foundation::Value(remember ? address : std::string()));
        if (auto m = screen->deps_.mediatorOrShared()) m->closeMainWindow();
    });
}

// Moves from the e-mail field to the password field. An action from any other sender submits the
// form.
void LoginViewController::actionNext(ui::Control& sender) {
    if (&sender == emailTextField) {
        if (auto* w = window()) w->makeFirstResponder(passwordTextField);
        return;
    }
    logIn();
}

// Only tracks the click. The choice takes effect in logIn, which reads the box itself.
void LoginViewController::toggleRememberMe() {
    deps_.track(LoginWindowTracking::rememberMeCheckboxToggled(rememberMeCheckbox->isOn()));
}

void LoginViewController::forgotPassword() {
    deps_.track(LoginWindowTracking::forgotPasswordButtonClicked());
    errorLabel->setHidden(true);
    noticeLabel->setHidden(true);
    auto alert = ui::Alert::make();
    alert->messageText = text("Login.ResetPassword", "Reset Password");
    alert->informativeText =
        text("ResetPassword.TypeInEmail", "Type in your email and we will send you a link to reset your password");
    alert->addButton(text("ResetPassword.Send", "Send"));
    alert->addButton(text("PopUp.Cancel", "Cancel"));
    // Starts with whatever is in the e-mail field, so an address already typed need not be
    // repeated.
    auto input = std::make_shared<ui::TextField>(ui::Rect{0, 0, 200, 24}, emailTextField->stringValue());
    input->accessibilityLabel = "Email";
    alert->accessoryView = input;
    alert->window().setInitialFirstResponder(input.get());
    // Leaving the dialog without Send keeps both fields as they were; only the old messages are
    // gone.
    if (alert->runModal() != ui::AlertFirstButtonReturn) return;

    const std::string address = input->stringValue();
    // The address used for the reset replaces the one on the screen and the old password is
    // cleared, ready for the new one.
    emailTextField->setStringValue(address);
    passwordTextField->setStringValue("");
    if (auto* w = window()) w->makeFirstResponder(passwordTextField);
    auto user = deps_.servicesOrShared().user;
    if (!user) return;
    activityIndicator->startAnimation();
    std::weak_ptr<LoginViewController> weak = self();
    // Not validated here: the backend answers a malformed address with a failure.
    user->resetPassword(address, [weak](std::optional<UserServiceError> error) {
        auto screen = weak.lock();
        if (!screen) return;
        screen->activityIndicator->stopAnimation();
        // The label is set directly and not through showError, so a failed reset is not tracked as
        // an error shown. Both labels were hidden above, so only this one appears.
        auto* label = error ? screen->errorLabel : screen->noticeLabel;
        label->setStringValue(error ? text("Login.PassResetFailed", "Password reset failed")
                                    : text("Login.PassResetSuccess", "Check your inbox"));
        label->setHidden(false);
    });
}

void LoginViewController::createAccount() {
    deps_.track(LoginWindowTracking::needAccountButtonClicked());
    if (auto m = deps_.mediatorOrShared()) m->showMainWindowContent("SignUpViewController");
}

void LoginViewController::actionEnvironmentSelected() {
    const long index = envSelector->indexOfSelectedItem();
    // No selection gives a negative index. It must be caught before the cast, which would turn -1
    // into the largest unsigned value.
    if (index < 0) return;
    auto option = ServerOption::fromRawValue(static_cast<std::uint64_t>(index));
    // The account service signs out on the change before the next request goes out.
    if (option) ServerOption::setCurrent(*option);
}

}  // namespace app
