// The e-mail log-in and sign-up screens and their input rules, on the model with the
// virtual clock; the account service is a stand-in whose answers the test gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/account_windows/account_screen_support.h"
#include "app/account_windows/account_screens.h"
#include "app/account_windows/login_choices_view_controller.h"
#include "app/account_windows/login_view_controller.h"
#include "app/account_windows/sign_up_view_controller.h"
#include "app/account/user_service.h"
#include "app/account/validation_helper.h"
#include "app/controls/stylesheet.h"
#include "app/shell/transitions_mediator.h"
#include "app/common/user_settings.h"
#include "configuration/server_option.h"
#include "support/log_capture.h"
#include "support/scripted_apple_provider.h"
#include "support/services_fixture.h"
#include "ui/testing/driver.h"
#include "support/stub_user_service.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using app::ValidationHelper;

// ------------------------------------------------------------------ input rules

TEST(ValidationHelperTest, EmailMatrix) {
    // Each row is a whole address and the verdict expected for it, with no trimming before the
    // check.
    struct Case {
        const char* address;
        bool valid;
    };
    // The rows sit on both sides of each limit: a last label of 2 or 20 letters passes, 1 or 21
    // fails. The newline row guards against a pattern that accepts text when just one of its lines
    // matches. One literal is split after \xBC because the following "c" is a hex digit and would
    // otherwise be read as part of the escape.
    const Case cases[] = {
        {"anna@example.com", true},
        {"anna.berg@example.com", true},
        {"anna+velliq@example.com", true},
        {"a_b%c-d@mail.example.co.uk", true},
        {"ANNA@EXAMPLE.ORG", true},
        {"anna@example.co", true},                        // two letters
        {"anna@example.abcdefghijklmnopqrst", true},      // twenty letters
        {"anna@example.abcdefghijklmnopqrstu", false},    // twenty-one
        {"anna@example.c", false},                        // one letter
        {"anna@example.c0m", false},                      // digit in the last label
        {"annaexample.com", false},                       // no @
        {"anna@examplecom", false},                       // no dot before the last label
        {"@example.com", false},
        {"anna@.com", false},
        {" anna@example.com", false},                     // blank before
        {"anna@example.com ", false},                     // blank after
        {"an na@example.com", false},
        {"o'neil@example.com", false},                    // apostrophe
        {"j\xC3\xBCrgen@example.com", false},              // non-ASCII letter
        {"anna@b\xC3\xBC" "cher.de", false},
        {"anna@example.com\nx@example.com", false},       // one address, whole text
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(ValidationHelper::isValidEmail(c.address), c.valid);
    }
}

TEST(ValidationHelperTest, PasswordsCountUserPerceivedCharacters) {
    // The expected count drives two checks: the count itself, and the password verdict derived
    // from it.
    struct Case {
        const char* name;
        std::string text;
        std::size_t characters;
    };
    // The rows separate bytes, code points and characters. "cafe" plus a combining accent is 6
    // bytes and 5 code points but 4 characters, so it is too short. The family emoji is three
    // people joined by two joiners, 18 bytes in all, and adds one character to "abc". The split
    // literal keeps the "a" out of the hex escape before it.
    const Case cases[] = {
        {"five ASCII", "abcde", 5},
        {"four ASCII", "abcd", 4},
        {"blanks count, nothing trimmed", "  a  ", 5},
        {"precomposed e acute", "caf\xC3\xA9!", 5},
        {"e plus combining acute is one", "cafe\xCC\x81", 4},
        {"family emoji is one", "abc\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 4},
        {"flag is one", "abc\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 4},
        {"five bytes, two characters", "\xC3\xA4\xC3\xB6" "a", 3},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ValidationHelper::characterCount(c.text), c.characters);
        // Five characters is the lowest accepted length, so the verdict follows from the count and
        // needs no column of its own.
        EXPECT_EQ(ValidationHelper::isValidPassword(c.text), c.characters >= 5);
    }
}

// ------------------------------------------------------------------ fixtures

using shell_test::ParameterBackEnd;

// An account service whose requests wait for the test to answer them.
class FakeUser : public test_support::StubUserService {
public:
    // Answering a request does not change this value. A test that needs a signed-in user sets the
    // field before it calls answer().
    bool isAuthorized() const override { return authorized; }
    void login(const std::string& email, const std::string& password, Completion completion) override {
        calls.push_back("login " + email + " " + password);
        // The completion is parked instead of run, which lets a test look at the screen while the
        // request is still open. There is one slot for all request kinds, so a second request made
        // before the answer replaces the first.
        pending = std::move(completion);
    }
    void loginWithFacebookToken(const std::string& token, Completion completion) override {
        calls.push_back("facebook " + token);
        pending = std::move(completion);
    }
    void registerWithEmail(const std::string& email, const std::string& password, const std::string& name,
                           const std::string& surname, const std::optional<std::string>& phone,
                           Completion completion) override {
        // The brackets make blanks around a name visible in the recorded text, and a missing phone
        // number is spelled out so it differs from an empty one.
        calls.push_back("register " + email + " " + password + " [" + name + "] [" + surname + "] " +
                        (phone ? *phone : "no phone"));
        pending = std::move(completion);
    }
    void resetPassword(const std::string& address, Completion completion) override {
        calls.push_back("reset " + address);
        pending = std::move(completion);
    }
    void logout() override { calls.push_back("logout"); }
    void answer(std::optional<app::UserServiceError> error = std::nullopt) {
        // A failed assertion leaves this helper only; the calling test goes on.
        ASSERT_TRUE(pending);
        // The completion is moved out and the slot emptied before it runs. A completion that
        // starts another request can then park it here without having it wiped afterwards. A call
        // without an argument means success.
        auto done = std::move(pending);
        pending = nullptr;
        done(error);
    }
    bool authorized = false;
    std::vector<std::string> calls;
    Completion pending;
};

// Runs the real screens and coordinator over a fake account service. Screens come from the
// storyboard through factories that hand them this fixture's dependencies, and what leaves the
// screens is collected in plain lists: requests in the fake user, tracking events in the back end,
// opened links and activations in `calls`, alerts in `alerts`.
class AccountWindowsTest : public shell_test::ServicesTest {
public:
    void SetUp() override {
        ServicesTest::SetUp();
        makeServicesWith(user, backEnd);
        auto& storyboard = ui::Storyboard::named(app::kMainStoryboard);
        // The storyboard is shared by name, so it is emptied first. The standard screens are
        // registered next, and the fixture's own factories after them, so that the ones using the
        // test's dependencies are in force.
        storyboard.removeAll();
        app::registerAccountScreens();
        // The screens the coordinator makes get the test's services and coordinator.
        storyboard.registerController("LoginViewController", [this] {
            auto screen = std::make_shared<app::LoginViewController>(deps());
            // Held weakly, so the fixture does not keep the screen alive. Tests that replace the
            // screen while a request is open depend on it really going away.
            login = screen;
            return screen;
        });
        storyboard.registerController("MainViewController", [this] {
            app::LoginChoicesViewController::Dependencies d;
            d.account = deps();
            d.showAlert = recordAlert();
            return std::make_shared<app::LoginChoicesViewController>(d);
        });
        storyboard.registerController("SignUpViewController",
                                      [this] { return std::make_shared<app::SignUpViewController>(deps()); });
        app::registerMainStoryboard();
        // The chosen server is global state. It is set to production here and again in TearDown,
        // so a test that picks QA or staging does not affect the next one.
        configuration::ServerOption::setCurrent(configuration::ServerOption::production);

        app::TransitionsMediator::Dependencies d;
        d.services = [this]() -> app::Services& { return *services; };
        d.activate = [this] { calls.push_back("activate"); };
        d.openURL = [this](const std::string& url) { calls.push_back("open " + url); };
        mediator = app::TransitionsMediator::create(d);
    }
    void TearDown() override {
        // The coordinator is released first, while the storyboard and the services it reaches are
        // still in place.
        mediator.reset();
        ui::Storyboard::named(app::kMainStoryboard).removeAll();
        configuration::ServerOption::setCurrent(configuration::ServerOption::production);
        // The remembered address lives in the standard defaults, which outlast the fixture, so it
        // has to be removed by hand.
        foundation::UserDefaults::standard().removeObject(std::string(app::UserSettings::rememberedEmail.rawValue()));
        ServicesTest::TearDown();
    }
    app::AccountScreenDependencies deps() {
        app::AccountScreenDependencies d;
        d.services = [this]() -> app::Services& { return *services; };
        // The coordinator is looked up at the time of the call. Dependencies made before it
        // exists, or kept after it is reset, therefore see its current value.
        d.mediator = [this] { return mediator; };
        d.openURL = [this](const std::string& url) { calls.push_back("open " + url); };
        return d;
    }
    // Records one-button alerts; their follow-ups wait in `pressOK`.
    std::function<void(const std::string&, const std::string&, const std::string&, std::function<void()>)>
    recordAlert() {
        return [this](const std::string& title, const std::string& message, const std::string& button,
                      std::function<void()> completion) {
            alerts.push_back(title + " | " + message + " | " + button);
            // Each alert overwrites the follow-up of the one before, and an alert without one
            // leaves `pressOK` empty. A test can tell from that whether the OK button leads
            // anywhere.
            pressOK = std::move(completion);
        };
    }
    std::shared_ptr<app::LoginChoicesViewController> showChoices() {
        mediator->showMainWindow("MainViewController");
        // The cast confirms that the coordinator really put this kind of screen into the window.
        // The check below it does not stop the test, since a function that returns a value cannot
        // use the ASSERT forms.
        auto screen = std::dynamic_pointer_cast<app::LoginChoicesViewController>(
            mainWindow().contentViewControllerRef());
        EXPECT_TRUE(screen);
        // Showing the screen may track events or activate the application. Clearing both lists
        // leaves the test with what its own actions cause.
        clearEvents();
        calls.clear();
        return screen;
    }
    // The choices where Sign in with Apple runs through `provider` and web pages can show.
    std::shared_ptr<app::LoginChoicesViewController> choicesWithApple(
        std::shared_ptr<app::AppleAuthorizationProvider> provider) {
        app::AppleLoginHelper::Environment environment;
        environment.provider = std::move(provider);
        app::LoginChoicesViewController::Dependencies d;
        d.account = deps();
        d.appleLoginHelper = std::make_shared<app::AppleLoginHelper>(environment);
        d.showAlert = recordAlert();
        // Set by hand so that the web pages are on offer whether or not the test machine has a web
        // engine.
        d.webPagesAvailable = true;
        auto screen = std::make_shared<app::LoginChoicesViewController>(d);
        // This screen is not placed in a window, so its view is requested here to have the buttons
        // ready before a test presses them.
        screen->view();
        return screen;
    }
    // The choices with the Facebook dialog on the local backend's address.
    std::shared_ptr<app::LoginChoicesViewController> choicesWithFacebook() {
        app::LoginChoicesViewController::Dependencies d;
        d.account = deps();
        d.showAlert = recordAlert();
        d.webPagesAvailable = true;
        d.facebookWebAddress = "http://127.0.0.1:8080";
        d.facebookAppId = "42";
        auto screen = std::make_shared<app::LoginChoicesViewController>(d);
        screen->view();
        return screen;
    }
    std::vector<std::string> events() {
        // The list is read under the back end's own lock and returned as a copy, so matchers can
        // work on it after the lock is released.
        std::lock_guard lock(backEnd->mutex);
        return backEnd->events;
    }
    void clearEvents() {
        std::lock_guard lock(backEnd->mutex);
        backEnd->events.clear();
    }
    ui::Window& mainWindow() { return *mediator->mainWindowController()->window(); }
    // The log-in screen as the coordinator shows it.
    std::shared_ptr<app::LoginViewController> showLogin(std::optional<std::string> email = std::nullopt) {
        // Unlike the helpers for the other two screens, this one clears the tracking events but
        // leaves `calls` alone.
        mediator->showLogin(email);
        auto screen = login.lock();
        EXPECT_TRUE(screen);
        EXPECT_TRUE(mainWindow().isVisible());
        clearEvents();
        return screen;
    }
    std::shared_ptr<app::SignUpViewController> showSignUp() {
        mediator->showMainWindow("SignUpViewController");
        auto screen = std::dynamic_pointer_cast<app::SignUpViewController>(
            mainWindow().contentViewControllerRef());
        EXPECT_TRUE(screen);
        clearEvents();
        calls.clear();
        return screen;
    }
    std::string remembered() {
        return foundation::UserDefaults::standard()
            .stringForKey(std::string(app::UserSettings::rememberedEmail.rawValue()))
            .value_or("<none>");
    }

    ui::testing::Driver driver;
    std::shared_ptr<FakeUser> user = std::make_shared<FakeUser>();
    std::shared_ptr<ParameterBackEnd> backEnd = std::make_shared<ParameterBackEnd>();
    std::shared_ptr<app::TransitionsMediator> mediator;
    std::weak_ptr<app::LoginViewController> login;
    std::vector<std::string> calls;
    std::vector<std::string> alerts;
    std::function<void()> pressOK;
};

// ------------------------------------------------------------------ e-mail log-in

TEST_F(AccountWindowsTest, LoginChecksItsFieldsInOrderAndStopsAtTheFirstFault) {
    struct Case {
        const char* email;
        const char* password;
        const char* error;
    };
    // Several rows have two faults at once to fix the order: the e-mail is checked for being
    // empty, then for its form, and only then is the password looked at. "anna" with no password
    // therefore reports the format and not the missing password.
    const Case cases[] = {
        {"", "", "Email is empty!"},
        {"", "secret", "Email is empty!"},
        {"anna", "", "Email format is not valid!"},
        {" anna@example.com", "secret", "Email format is not valid!"},
        {"anna@example.com", "", "Password is empty!"},
        {"anna@example.com", "abcd", "Password is too short!"},
        {"anna@example.com", "cafe\xCC\x81", "Password is too short!"},  // five code points, four characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.email) + " / " + c.password);
        // Showing the screen again in each pass also clears the events, so the exact two-entry
        // list below holds for every row.
        auto screen = showLogin();
        screen->emailTextField->setStringValue(c.email);
        screen->passwordTextField->setStringValue(c.password);
        screen->logInButton->performClick();
        EXPECT_FALSE(screen->errorLabel->isHidden());
        EXPECT_EQ(screen->errorLabel->stringValue(), c.error);
        // The click is tracked before the fields are checked, so a rejected attempt still leaves
        // both entries, in this order.
        EXPECT_THAT(events(), ElementsAre("LoginWindowLogInButtonClicked",
                                          std::string("LoginWindowErrorShown error=") + c.error));
        EXPECT_THAT(user->calls, IsEmpty());
        EXPECT_FALSE(screen->activityIndicator->isAnimating());
        // The fields keep what was typed.
        EXPECT_EQ(screen->emailTextField->stringValue(), c.email);
        EXPECT_EQ(screen->passwordTextField->stringValue(), c.password);
    }
}

TEST_F(AccountWindowsTest, ASuccessfulLoginRemembersTheEmailOnlyWithTheBoxOnAndClosesTheWindow) {
    struct Case {
        bool remember;
        const char* stored;
    };
    // With the box off a successful log-in writes an empty string instead of leaving the key
    // untouched, which also replaces an address remembered earlier.
    for (auto c : {Case{true, "anna@example.com"}, Case{false, ""}}) {
        SCOPED_TRACE(c.remember);
        auto screen = showLogin();
        driver.typeInto(*screen->emailTextField, "anna@example.com");
        driver.typeInto(*screen->passwordTextField, "abcde");
        screen->rememberMeCheckbox->setState(c.remember ? ui::ControlState::On : ui::ControlState::Off);
        screen->logInButton->performClick();
        EXPECT_THAT(user->calls, ElementsAre("login anna@example.com abcde"));
        EXPECT_TRUE(screen->activityIndicator->isAnimating());
        // Nothing is stored while the request is open. The address is written only once the
        // service has accepted it.
        EXPECT_EQ(remembered(), "<none>");
        user->answer();
        EXPECT_FALSE(screen->activityIndicator->isAnimating());
        EXPECT_EQ(remembered(), c.stored);
        EXPECT_FALSE(mainWindow().isVisible());
        user->calls.clear();
        foundation::UserDefaults::standard().removeObject(std::string(app::UserSettings::rememberedEmail.rawValue()));
    }
}

TEST_F(AccountWindowsTest, AFailedLoginShowsTheServicesTextAndKeepsTheFields) {
    auto screen = showLogin();
    screen->emailTextField->setStringValue("anna@example.com");
    screen->passwordTextField->setStringValue("wrong-password");
    screen->rememberMeCheckbox->setState(ui::ControlState::On);
    screen->logInButton->performClick();
    // The box was on, yet nothing is remembered below: a refused log-in must not store the
    // address.
    user->answer(app::UserServiceError::invalidCredentials);
    EXPECT_EQ(screen->errorLabel->stringValue(), "Invalid credentials.");
    EXPECT_FALSE(screen->errorLabel->isHidden());
    EXPECT_FALSE(screen->activityIndicator->isAnimating());
    EXPECT_EQ(events().back(), "LoginWindowErrorShown error=Invalid credentials.");
    EXPECT_EQ(screen->passwordTextField->stringValue(), "wrong-password");
    EXPECT_EQ(remembered(), "<none>");
    EXPECT_TRUE(mainWindow().isVisible());
    // The next try hides the old line first.
    screen->logInButton->performClick();
    // The second request is still unanswered at this point, so the label was hidden by the click
    // itself and not by a result.
    EXPECT_TRUE(screen->errorLabel->isHidden());
}

TEST_F(AccountWindowsTest, ALoginResultAfterTheScreenWasReplacedChangesNothing) {
    auto screen = showLogin();
    screen->emailTextField->setStringValue("anna@example.com");
    screen->passwordTextField->setStringValue("abcde");
    screen->rememberMeCheckbox->setState(ui::ControlState::On);
    screen->logInButton->performClick();
    // Puts another screen into the same window while the log-in is still waiting for its answer.
    mediator->showMainWindow("SignUpViewController");
    std::weak_ptr<app::LoginViewController> weak = screen;
    screen.reset();
    // Once the test drops its own pointer the screen must be gone. This proves that the parked
    // completion does not own it. If it did, the late answer would still reach a live screen and
    // the checks below would test something else.
    ASSERT_TRUE(weak.expired());
    user->answer();
    EXPECT_EQ(remembered(), "<none>");
    // The window now belongs to the sign-up screen, so a late success must not close it.
    EXPECT_TRUE(mainWindow().isVisible());
}

TEST_F(AccountWindowsTest, TheGivenEmailIsFilledInAndThePasswordTakesTheKeyboard) {
    auto screen = showLogin("anna@example.com");
    EXPECT_EQ(screen->emailTextField->stringValue(), "anna@example.com");
    // With the address already filled in, the password is the next thing to type. Without one, as
    // the second half shows, the password field does not get the keyboard.
    EXPECT_EQ(mainWindow().firstResponder(), screen->passwordTextField);

    auto plain = showLogin(std::nullopt);
    EXPECT_EQ(plain->emailTextField->stringValue(), "");
    EXPECT_NE(mainWindow().firstResponder(), plain->passwordTextField);
}

TEST_F(AccountWindowsTest, ReturnInTheEmailFieldMovesOnAndInThePasswordFieldLogsIn) {
    auto screen = showLogin();
    driver.typeInto(*screen->emailTextField, "anna@example.com");
    driver.key(mainWindow(), ui::KeyCode::Return, "\r");
    EXPECT_EQ(mainWindow().firstResponder(), screen->passwordTextField);
    EXPECT_THAT(user->calls, IsEmpty());
    // This text goes to whichever field has the keyboard, not to a named one. The log-in call
    // below can carry the password only if Return really moved the focus.
    driver.type(mainWindow(), "abcde");
    driver.key(mainWindow(), ui::KeyCode::Return, "\r");
    EXPECT_THAT(user->calls, ElementsAre("login anna@example.com abcde"));
}

TEST_F(AccountWindowsTest, RememberMeOnlyReportsItsState) {
    auto screen = showLogin();
    screen->rememberMeCheckbox->performClick();
    screen->rememberMeCheckbox->performClick();
    // Two clicks give one event per state. The empty store checked afterwards shows that the box
    // alone writes nothing, even when switched on.
    EXPECT_THAT(events(), ElementsAre("LoginWindowRememberMeCheckboxToggled value=On",
                                      "LoginWindowRememberMeCheckboxToggled value=Off"));
    EXPECT_EQ(remembered(), "<none>");
}

TEST_F(AccountWindowsTest, ForgotPasswordAnswers) {
    struct Case {
        const char* name;
        ui::ModalResponse button;
        std::optional<app::UserServiceError> error;
        const char* shown;  // null: nothing sent, label stays hidden
    };
    // The rows cover cancelling, a sent e-mail and a refused one. The button column is what the
    // scripted alert returns.
    const Case cases[] = {
        {"cancel", ui::AlertSecondButtonReturn, std::nullopt, nullptr},
        {"sent", ui::AlertFirstButtonReturn, std::nullopt, "Check your inbox"},
        {"failed", ui::AlertFirstButtonReturn, app::UserServiceError::unknown("bad address"), "Password reset failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = showLogin();
        user->calls.clear();
        screen->emailTextField->setStringValue("anna@example");
        screen->passwordTextField->setStringValue("typed");
        std::string offered;
        // The answer has to be set up before the click, because the alert is already over when
        // performClick() returns.
        driver.answerNextAlert([&](ui::Alert& alert) {
            EXPECT_EQ(alert.messageText, "Reset Password");
            EXPECT_EQ(alert.informativeText,
                      "Type in your email and we will send you a link to reset your password");
            EXPECT_EQ(alert.buttons().at(0)->title(), "Send");
            EXPECT_EQ(alert.buttons().at(1)->title(), "Cancel");
            auto* field = dynamic_cast<ui::TextField*>(alert.accessoryView.get());
            EXPECT_NE(field, nullptr);
            // A lambda that returns a value cannot use ASSERT, so a missing field is reported
            // above and the alert is then cancelled to avoid using a null pointer.
            if (!field) return ui::AlertSecondButtonReturn;
            EXPECT_EQ(field->frame().size, (ui::Size{200, 24}));
            EXPECT_EQ(field->accessibilityLabel, "Email");
            EXPECT_EQ(alert.window().initialFirstResponder(), field);
            offered = field->stringValue();
            // The address is changed in the cancel row too. That row then expects the old
            // "anna@example" on the screen, which shows that cancelling throws the edit away.
            field->setStringValue("anna@example.com");
            return c.button;
        });
        screen->forgotPasswordButton->performClick();
        // The alert starts with the text typed on the screen, even though "anna@example" would not
        // pass the log-in check.
        EXPECT_EQ(offered, "anna@example");
        if (!c.shown) {
            EXPECT_THAT(user->calls, IsEmpty());
            EXPECT_EQ(screen->emailTextField->stringValue(), "anna@example");
            EXPECT_EQ(screen->passwordTextField->stringValue(), "typed");
            EXPECT_FALSE(screen->activityIndicator->isAnimating());
            EXPECT_TRUE(screen->errorLabel->isHidden());
            continue;
        }
        EXPECT_THAT(user->calls, ElementsAre("reset anna@example.com"));
        // Sending copies the corrected address back to the screen, empties the password and moves
        // the keyboard there, all before the service has answered.
        EXPECT_EQ(screen->emailTextField->stringValue(), "anna@example.com");
        EXPECT_EQ(screen->passwordTextField->stringValue(), "");
        EXPECT_EQ(mainWindow().firstResponder(), screen->passwordTextField);
        EXPECT_TRUE(screen->activityIndicator->isAnimating());
        user->answer(c.error);
        EXPECT_FALSE(screen->activityIndicator->isAnimating());
        // A sent e-mail is good news: told beside the fields, never in the error label.
        auto* shownIn = c.error ? screen->errorLabel : screen->noticeLabel;
        // The other label is checked as well, so a result that appeared in both places would fail.
        auto* quiet = c.error ? screen->noticeLabel : screen->errorLabel;
        EXPECT_FALSE(shownIn->isHidden());
        EXPECT_TRUE(quiet->isHidden());
        EXPECT_EQ(shownIn->stringValue(), c.shown);
        EXPECT_EQ(shownIn->textColor, c.error ? app::Stylesheet::errorColor() : app::account_ui::textColor());
        // The reset result is not an error the screen reports.
        EXPECT_THAT(events(), ElementsAre("LoginWindowForgotPasswordButtonClicked"));
    }
}

TEST_F(AccountWindowsTest, CtrlWithFiveRightClicksTogglesTheEnvironmentSelector) {
    auto screen = showLogin();
    ASSERT_TRUE(screen->envSelector->isHidden());
    EXPECT_THAT(screen->envSelector->itemTitles(), ElementsAre("Production", "Staging", "QA"));
    EXPECT_EQ(screen->envSelector->titleOfSelectedItem(), "Production");
    // Feeds a right-button release straight to the screen with a chosen modifier and click count,
    // so no real click timing is involved.
    auto release = [&](unsigned modifiers, int clicks) {
        ui::Event e;
        e.type = ui::EventType::RightMouseUp;
        e.modifierFlags = modifiers;
        e.clickCount = clicks;
        screen->rightMouseUp(e);
    };
    struct Case {
        const char* name;
        unsigned modifiers;
        int clicks;
        bool shownAfter;
    };
    // The rows run in order on one screen, so each starts from the state the last one left. The
    // first three change nothing, the fifth click with Ctrl shows the selector, the sixth leaves
    // it shown, and a new series reaching five hides it again. The toggle reacts to a count of
    // exactly 5; if it took 5 or more, the sixth click would undo the fifth. Shift held together
    // with Ctrl does not prevent it.
    const Case cases[] = {
        {"four clicks", ui::ModifierCommand, 4, false},
        {"no Ctrl", 0, 5, false},
        {"Shift", ui::ModifierShift, 5, false},
        {"Ctrl, fifth click", ui::ModifierCommand, 5, true},
        {"sixth click of the series", ui::ModifierCommand, 6, true},
        {"another series conceals", ui::ModifierCommand | ui::ModifierShift, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        release(c.modifiers, c.clicks);
        EXPECT_EQ(!screen->envSelector->isHidden(), c.shownAfter);
        EXPECT_EQ(!screen->envLabel->isHidden(), c.shownAfter);
        // The brand labels and the selector take turns: one pair is hidden whenever the other is
        // shown.
        EXPECT_EQ(screen->aurvaneLabel->isHidden(), c.shownAfter);
        EXPECT_EQ(screen->streamingLabel->isHidden(), c.shownAfter);
    }
}

TEST_F(AccountWindowsTest, AStoredEnvironmentOtherThanProductionShowsTheSelector) {
    // The server is chosen before the screen is made, so that the selector is already in place
    // when the screen first appears.
    configuration::ServerOption::setCurrent(configuration::ServerOption::qa);
    auto screen = showLogin();
    EXPECT_FALSE(screen->envSelector->isHidden());
    EXPECT_TRUE(screen->aurvaneLabel->isHidden());
    EXPECT_EQ(screen->envSelector->titleOfSelectedItem(), "QA");
}

TEST_F(AccountWindowsTest, PickingAnEnvironmentStoresItAtOnce) {
    auto screen = showLogin();
    std::vector<std::string> changes;
    // The token is kept for the whole test, because the observer is tied to it.
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        configuration::ServerOption::kDidChangeNotification,
        [&](const foundation::Notification&) { changes.push_back("changed"); });
    // Item 1 is Staging, as the titles are ordered Production, Staging, QA.
    screen->envSelector->chooseItem(1);
    EXPECT_EQ(configuration::ServerOption::current(), configuration::ServerOption::staging);
    // The change is announced; the account service signs out on it.
    EXPECT_THAT(changes, ElementsAre("changed"));
    // Choosing the current server again must announce nothing. A repeated announcement would sign
    // the user out for no reason.
    screen->envSelector->chooseItem(1);
    EXPECT_THAT(changes, ElementsAre("changed"));
}

TEST_F(AccountWindowsTest, NeedAnAccountOpensSignUp) {
    auto screen = showLogin();
    screen->createAccountButton->performClick();
    // Looks at the first event alone, which leaves room for events that opening the next screen
    // may add.
    EXPECT_EQ(events().front(), "LoginWindowNeedAccountButtonClicked");
    EXPECT_STREQ(mainWindow().contentViewControllerRef()->className(), "SignUpViewController");
    EXPECT_EQ(mainWindow().title(), "Sign Up");
}

// ------------------------------------------------------------------ sign-up

TEST_F(AccountWindowsTest, SignUpChecksItsFieldsInOrder) {
    struct Case {
        const char *first, *last, *email, *password, *error;
    };
    // The order is first name, last name, e-mail, password, and the later fields of a row may be
    // wrong as well. The last row has names made of a blank, which pass, so the check goes on to a
    // password of 5 bytes but 3 characters.
    const Case cases[] = {
        {"", "", "", "", "First name is empty!"},
        {"Anna", "", "", "", "Last name is empty!"},
        {"Anna", "Berg", "", "abcde", "Email is empty!"},
        {"Anna", "Berg", "anna@example", "abcde", "Email format is not valid!"},
        {"Anna", "Berg", "anna@example.com", "", "Password is empty!"},
        {"Anna", "Berg", "anna@example.com", "abcd", "Password is too short!"},
        {" ", " ", "anna@example.com", "\xC3\xA4\xC3\xB6" "a", "Password is too short!"},  // blanks are names
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto screen = showSignUp();
        test_support::LogCapture log;
        screen->firstNameTextField->setStringValue(c.first);
        screen->lastNameTextField->setStringValue(c.last);
        screen->emailTextField->setStringValue(c.email);
        screen->passwordTextField->setStringValue(c.password);
        screen->signUpButton->performClick();
        EXPECT_EQ(screen->errorLabel->stringValue(), c.error);
        EXPECT_FALSE(screen->errorLabel->isHidden());
        EXPECT_THAT(events(), ElementsAre("SignUpWindowSignUpButtonClicked",
                                          std::string("SignUpWindowErrorShown error=") + c.error));
        // The same message appears in three places: the label, the tracked event and the log.
        EXPECT_TRUE(log.contains(std::string("Registering with email... Failed: ") + c.error));
        EXPECT_THAT(user->calls, IsEmpty());
    }
}

TEST_F(AccountWindowsTest, ASuccessfulSignUpClosesTheWindowAndShowsTheTuningWindowOnce) {
    struct Case {
        const char* name;
        bool tuningAlreadyVisible;
        bool authorized;
        bool showsTuning;
    };
    // The tuning window opens only for a user who is signed in and does not have it open yet. The
    // last row has the service report success while the user still counts as signed out; the main
    // window closes anyway.
    const Case cases[] = {
        {"signed in, tuning hidden", false, true, true},
        {"tuning already visible", true, true, false},
        {"not signed in after all", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Closed at the start of each pass, because the first row leaves it open.
        mediator->realtimeTuningWindowController()->close();
        if (c.tuningAlreadyVisible) mediator->showRealtimeTuningWindow();
        auto screen = showSignUp();
        // Showing the tuning window during the preparation may itself activate the application.
        // Clearing here keeps that out of the count at the end.
        calls.clear();
        user->calls.clear();
        test_support::LogCapture log;
        screen->firstNameTextField->setStringValue(" Anna");
        screen->lastNameTextField->setStringValue("Berg");
        screen->emailTextField->setStringValue("anna+velliq@example.com");
        screen->passwordTextField->setStringValue("abcde");
        screen->signUpButton->performClick();
        // The leading blank of " Anna" reaches the service unchanged, and the form sends no phone
        // number.
        EXPECT_THAT(user->calls, ElementsAre("register anna+velliq@example.com abcde [ Anna] [Berg] no phone"));
        EXPECT_TRUE(screen->activityIndicator->isAnimating());
        // The exit is logged while the request is still open: the method returns at once and the
        // rest happens in the completion.
        EXPECT_TRUE(log.contains("Registering with email... Exit"));
        // Set before the answer, because the completion decides about the tuning window from this
        // value.
        user->authorized = c.authorized;
        user->answer();
        EXPECT_FALSE(screen->activityIndicator->isAnimating());
        EXPECT_TRUE(log.contains("Registering with email... Done"));
        EXPECT_FALSE(mainWindow().isVisible());
        // The window is visible afterwards either because this sign-up opened it or because it was
        // open before. The next line tells the two apart: one activation in the first case, none
        // in the second.
        EXPECT_EQ(mediator->isRealtimeTuningWindowVisible(), c.showsTuning || c.tuningAlreadyVisible);
        EXPECT_EQ(calls.size(), c.showsTuning ? 1u : 0u);  // activated over other applications
        EXPECT_TRUE(screen->errorLabel->isHidden());
    }
}

TEST_F(AccountWindowsTest, AFailedSignUpShowsTheServicesText) {
    auto screen = showSignUp();
    test_support::LogCapture log;
    screen->firstNameTextField->setStringValue("Anna");
    screen->lastNameTextField->setStringValue("Berg");
    screen->emailTextField->setStringValue("anna@example.com");
    screen->passwordTextField->setStringValue("abcde");
    screen->signUpButton->performClick();
    user->answer(app::UserServiceError::emailAlreadyInUse);
    EXPECT_FALSE(screen->activityIndicator->isAnimating());
    EXPECT_EQ(screen->errorLabel->stringValue(), "Email is already in use.");
    EXPECT_TRUE(log.contains("Registering with email... Failed with error: Email is already in use."));
    // A refusal by the service is logged twice. The line above has the service's error, and this
    // one has the form that field errors use too, since both kinds end in the same error line.
    EXPECT_TRUE(log.contains("Registering with email... Failed: Email is already in use."));
    EXPECT_EQ(events().back(), "SignUpWindowErrorShown error=Email is already in use.");
    EXPECT_TRUE(mainWindow().isVisible());
    EXPECT_EQ(screen->firstNameTextField->stringValue(), "Anna");
}

TEST_F(AccountWindowsTest, ASignUpResultAfterTheScreenWasReplacedChangesNothing) {
    auto screen = showSignUp();
    screen->firstNameTextField->setStringValue("Anna");
    screen->lastNameTextField->setStringValue("Berg");
    screen->emailTextField->setStringValue("anna@example.com");
    screen->passwordTextField->setStringValue("abcde");
    screen->signUpButton->performClick();
    // The log-in screen takes over the window before the test drops its pointer, so the sign-up
    // screen has no place left on display when the answer comes.
    showLogin();
    screen.reset();
    // The user counts as signed in, so nothing about the account would stop the tuning window.
    // That it stays closed is due to the missing screen.
    user->authorized = true;
    user->answer();
    EXPECT_TRUE(mainWindow().isVisible());
    EXPECT_FALSE(mediator->isRealtimeTuningWindowVisible());
}

TEST_F(AccountWindowsTest, ThePolicyLinksOpenInTheBrowser) {
    auto screen = showSignUp();
    test_support::LogCapture log;
    screen->privacyPolicyButton->performClick();
    screen->termsOfServiceButton->performClick();
    EXPECT_THAT(calls, ElementsAre("open https://www.aurvane-velliq.example/privacy-policy",
                                   "open https://www.aurvane-velliq.example/terms-of-service"));
    EXPECT_THAT(events(), ElementsAre("SignUpWindowPrivacyPolicyButtonClicked", "SignUpWindowTermsOfServiceButtonClicked"));
    EXPECT_TRUE(log.contains("Opening Privacy Policy link"));
    EXPECT_TRUE(log.contains("Opening Terms of Service link"));
    // A website address with a trailing slash still makes one slash.
    app::SignUpViewController other({}, "https://example.org/");
    // The plain path is "/privacy-policy", so joining it to an address that already ends in a
    // slash would give two. Reading the link needs no services, which is why empty dependencies
    // are enough here.
    EXPECT_EQ(other.privacyPolicyLink, "https://example.org/privacy-policy");
}

// ------------------------------------------------------------------ choices

TEST_F(AccountWindowsTest, WithoutSignInWithAppleTheChoicesLeaveItOutAndTrackNothingForIt) {
    auto screen = showChoices();
    EXPECT_EQ(screen->appleButton, nullptr);
    EXPECT_TRUE(screen->appleLoginContainer->isHidden());
    // Called directly, as there is no button to press. Even then it must not track a click or
    // start the spinner.
    screen->signInWithApple();
    EXPECT_THAT(events(), IsEmpty());
    EXPECT_FALSE(screen->activityIndicator->isAnimating());
    EXPECT_FALSE(screen->emailButton->isHidden());
}

TEST_F(AccountWindowsTest, WithSignInWithAppleItsButtonRunsTheHelper) {
    auto provider = std::make_shared<account_test::ScriptedAppleProvider>();
    auto screen = choicesWithApple(provider);
    ASSERT_NE(screen->appleButton, nullptr);
    EXPECT_FALSE(screen->appleLoginContainer->isHidden());
    EXPECT_FALSE(screen->facebookButton->isHidden());
    // The user closes the system's sheet: no spinner, the cancellation is shown.
    screen->appleButton->performClick();
    // The outcome arrives through the virtual clock, so the alert is there only after the pending
    // work has run.
    clock.runPending();
    EXPECT_EQ(provider->requests, 1);
    EXPECT_THAT(events(), ElementsAre("LoginChoicesWindowAppleButtonClicked"));
    EXPECT_FALSE(screen->activityIndicator->isAnimating());
    ASSERT_EQ(alerts.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the title and
    // leaves the rest of the message open.
    EXPECT_EQ(alerts[0].rfind("Sign in with Apple Failed | ", 0), 0u);
}

TEST_F(AccountWindowsTest, TheFacebookDialogSignsInOnlyWithItsOwnRedirect) {
    struct Case {
        // The suffix goes behind the redirect address. `loads` says whether the web view may open
        // the result as an ordinary page.
        const char* name;
        std::string suffix;  // after the redirect address; "<state>" is the dialog's
        bool loads;
        const char* login;   // null: none
        const char* alert;   // null: none
    };
    // A token counts only with the state of this very dialog; with another one the dialog closes
    // without a request or an alert. A user's refusal is just as quiet, while another error shows
    // its description. An error without a description is not taken as an answer at all and loads
    // like a page.
    const Case cases[] = {
        {"token", "#access_token=TOKEN1&state=<state>", false, "facebook TOKEN1", nullptr},
        {"forged state", "#access_token=TOKEN1&state=other", false, nullptr, nullptr},
        {"cancelled", "?error=access_denied&error_reason=user_denied&error_description=Denied", false, nullptr, nullptr},
        {"failed", "?error=x&error_reason=y&error_description=Broken", false, nullptr,
         "Facebook Login Failed | Broken | OK"},
        {"error without description", "?error=x", true, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = choicesWithFacebook();
        user->calls.clear();
        alerts.clear();
        clearEvents();
        screen->facebookButton->performClick();
        EXPECT_THAT(events(), ElementsAre("LoginChoicesWindowFacebookButtonClicked"));
        EXPECT_TRUE(screen->isFacebookDialogShown());
        const auto& request = screen->facebookRequest();
        EXPECT_EQ(screen->webView->requestedURL(), request.dialogURL());
        EXPECT_EQ(screen->webView->requestedTimeout(), 60);
        EXPECT_TRUE(screen->webViewShouldNavigate(request.dialogURL()));
        std::string suffix = c.suffix;
        // The state belongs to the request that was just made, so it cannot stand in the table.
        // The 7 is the length of the "<state>" placeholder.
        if (auto at = suffix.find("<state>"); at != std::string::npos) suffix.replace(at, 7, request.state());
        // As the web view asks it.
        EXPECT_EQ(screen->webView->shouldNavigate(request.redirectURL() + suffix), c.loads);
        // An address taken as the dialog's answer is not loaded and closes the dialog; any other
        // loads and leaves it open. One column therefore serves both checks.
        EXPECT_EQ(screen->isFacebookDialogShown(), c.loads);
        if (c.login) EXPECT_THAT(user->calls, ElementsAre(c.login));
        else EXPECT_THAT(user->calls, IsEmpty());
        if (c.alert) EXPECT_THAT(alerts, ElementsAre(c.alert));
        else EXPECT_THAT(alerts, IsEmpty());
        if (c.login) {
            // The screen under test is not in the main window. Another one is shown first, so that
            // there is an open window for the successful log-in to close.
            showChoices();
            user->answer();
            EXPECT_FALSE(mainWindow().isVisible());
        }
    }
}

TEST_F(AccountWindowsTest, ADialogThatCannotLoadOfflineClosesWithAnAlertAndOtherFailuresLeaveIt) {
    const std::string offline = "The Internet connection appears to be offline.";
    struct Case {
        const char* name;
        ui::WebLoadFailure failure;
        bool stillShown;
    };
    // Only a missing connection ends the dialog. After a refusal or a timeout it stays open
    // without an alert, and the user can leave it with the back button.
    const Case cases[] = {
        {"no connection", ui::WebLoadFailure::notConnected, false},
        {"server refused", ui::WebLoadFailure::other, true},
        {"timed out", ui::WebLoadFailure::timedOut, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = choicesWithFacebook();
        alerts.clear();
        screen->facebookButton->performClick();
        ASSERT_TRUE(screen->isFacebookDialogShown());
        // Reports the failure as the web view would, so no page is requested from the address.
        screen->webView->didFailLoad(screen->webView->requestedURL(), "the page did not load", c.failure);
        EXPECT_EQ(screen->isFacebookDialogShown(), c.stillShown);
        if (c.stillShown) EXPECT_THAT(alerts, IsEmpty());
        else EXPECT_THAT(alerts, ElementsAre("Facebook Login Failed | " + offline + " | OK"));
        EXPECT_THAT(user->calls, IsEmpty());
    }

    // Apple's page offline: its sign-in fails with the same words.
    auto provider = std::make_shared<app::AppleWebAuthorizationProvider>(app::AppleWebAuthorizationRequest::Settings{
        "http://127.0.0.1:8080/auth/authorize", "app.client", "http://127.0.0.1:8080/auth/apple/redirect"});
    auto screen = choicesWithApple(provider);
    alerts.clear();
    screen->appleButton->performClick();
    ASSERT_TRUE(provider->isPending());
    screen->webView->didFailLoad(screen->webView->requestedURL(), "the page did not load", ui::WebLoadFailure::notConnected);
    // The Apple helper reports through the clock, so its alert comes one step later than the one
    // for the Facebook dialog above.
    clock.runPending();
    EXPECT_FALSE(provider->isPending());
    EXPECT_FALSE(screen->isFacebookDialogShown());
    EXPECT_THAT(alerts, ElementsAre("Sign in with Apple Failed | " + offline + " | OK"));
}

TEST_F(AccountWindowsTest, AppleWebPageRunsInTheChoicesWebViewAndBackCancelsIt) {
    auto provider = std::make_shared<app::AppleWebAuthorizationProvider>(app::AppleWebAuthorizationRequest::Settings{
        "http://127.0.0.1:8080/auth/authorize", "app.client", "http://127.0.0.1:8080/auth/apple/redirect"});
    auto screen = choicesWithApple(provider);
    ASSERT_NE(screen->appleButton, nullptr);

    screen->appleButton->performClick();
    ASSERT_TRUE(provider->isPending());
    EXPECT_TRUE(screen->isFacebookDialogShown()) << "the page shows in the screen's web view";
    // The page comes from the provider's own request, which shows that the provider and the
    // screen's web view are connected.
    EXPECT_EQ(screen->webView->requestedURL(), provider->pendingRequest()->authorizeURL());
    EXPECT_EQ(screen->webView->requestedTimeout(), 60);
    // Its navigations are the Apple request's: a Facebook token there is just a page.
    EXPECT_TRUE(screen->webView->shouldNavigate("http://127.0.0.1:8080/connect/login_success.html#access_token=T"));
    EXPECT_THAT(user->calls, IsEmpty());
    ASSERT_TRUE(provider->isPending()) << "a Facebook-looking page is not an Apple answer";

    // Back: the sign-in ends as cancelled by the user, and says so.
    screen->closeWebPageButton->performClick();
    clock.runPending();
    EXPECT_FALSE(provider->isPending());
    EXPECT_FALSE(screen->isFacebookDialogShown());
    EXPECT_THAT(alerts, ElementsAre("Sign in with Apple Failed | Cancelled by user. | OK"));

    // Back from the Facebook dialog closes it and shows nothing.
    alerts.clear();
    screen->facebookButton->performClick();
    ASSERT_TRUE(screen->isFacebookDialogShown());
    screen->closeWebPageButton->performClick();
    EXPECT_FALSE(screen->isFacebookDialogShown());
    EXPECT_THAT(alerts, IsEmpty());
    EXPECT_THAT(user->calls, IsEmpty());
}

TEST_F(AccountWindowsTest, EmailLoginFromTheChoicesTakesTheRememberedAddressOnlyWhenThereIsOne) {
    struct Case {
        std::optional<std::string> stored;
        const char* shown;
    };
    // A stored empty string counts as no address. That matters because a log-in with the box off
    // stores exactly that.
    for (const auto& c : {Case{std::nullopt, ""}, Case{"", ""}, Case{"anna@example.com", "anna@example.com"}}) {
        SCOPED_TRACE(c.stored.value_or("<none>"));
        auto& defaults = foundation::UserDefaults::standard();
        const std::string key(app::UserSettings::rememberedEmail.rawValue());
        if (c.stored) defaults.set(key, foundation::Value(*c.stored));
        else defaults.removeObject(key);
        auto screen = showChoices();
        screen->emailButton->performClick();
        EXPECT_THAT(events(), ElementsAre("LoginChoicesWindowEmailLoginButtonClicked"));
        auto shown = login.lock();
        ASSERT_TRUE(shown);
        // The screen must get no address at all, not an empty one, since a given address moves the
        // keyboard to the password field.
        EXPECT_EQ(shown->email.has_value(), std::string(c.shown) != "");
        EXPECT_EQ(shown->emailTextField->stringValue(), c.shown);
    }
}

TEST_F(AccountWindowsTest, SignUpFromTheChoices) {
    auto screen = showChoices();
    screen->signUpButton->performClick();
    EXPECT_THAT(events(), ElementsAre("LoginChoicesWindowSignUpButtonClicked"));
    EXPECT_STREQ(mainWindow().contentViewControllerRef()->className(), "SignUpViewController");
}

TEST_F(AccountWindowsTest, TheEndOfAFacebookOrAppleLogin) {
    using Provider = app::LoginChoicesViewController::Provider;
    struct Case {
        const char* name;
        Provider provider;
        std::optional<app::UserServiceError> error;
        const char* alert;  // null: none, the main window closes
        bool offersSignUp;
    };
    // Rejected credentials after a Facebook or Apple sign-in mean that the account is not linked,
    // so the general text is replaced by advice that names the provider, and OK leads to sign-up.
    // Other errors keep their own text and lead nowhere.
    const Case cases[] = {
        {"facebook ok", Provider::facebook, std::nullopt, nullptr, false},
        {"apple ok", Provider::apple, std::nullopt, nullptr, false},
        {"facebook not linked", Provider::facebook, app::UserServiceError::invalidCredentials,
         "Facebook Login Failed | Sign up or link your Aurvane account with Facebook first. | OK", true},
        {"apple not linked", Provider::apple, app::UserServiceError::invalidCredentials,
         "Sign in with Apple Failed | Sign up or link your Aurvane account with Apple first. | OK", true},
        {"facebook other", Provider::facebook, app::UserServiceError::unknown("Server on fire"),
         "Facebook Login Failed | Server on fire | OK", false},
        {"apple cancelled", Provider::apple, app::UserServiceError::userCancelled,
         "Sign in with Apple Failed | Cancelled by user. | OK", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opens the main window for each row, since a successful row closes it.
        showChoices();
        alerts.clear();
        // Emptied first, so a follow-up left by the row before cannot be taken for one from this
        // row.
        pressOK = nullptr;
        // The function belongs to the class and gets what it needs as arguments, so the end of a
        // log-in can be tested without running a dialog.
        app::LoginChoicesViewController::finishLogin(c.provider, c.error, deps(), recordAlert());
        if (!c.alert) {
            EXPECT_THAT(alerts, IsEmpty());
            EXPECT_FALSE(mainWindow().isVisible());
            continue;
        }
        EXPECT_THAT(alerts, ElementsAre(c.alert));
        EXPECT_TRUE(mainWindow().isVisible());
        // The follow-up must be present in the not-linked rows and absent in the rest. Pressing it
        // then has to lead to the sign-up screen.
        EXPECT_EQ(static_cast<bool>(pressOK), c.offersSignUp);
        if (pressOK) {
            pressOK();
            EXPECT_STREQ(mainWindow().contentViewControllerRef()->className(), "SignUpViewController");
        }
    }
}

}  // namespace
