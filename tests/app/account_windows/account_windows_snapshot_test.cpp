// The sign-in screens rendered through Qt offscreen at twice the scale.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/account_windows/login_choices_view_controller.h"
#include "app/account_windows/login_view_controller.h"
#include "app/account_windows/sign_up_view_controller.h"
#include "app/shell/transitions_mediator.h"
#include "support/scripted_apple_provider.h"
#include "support/services_fixture.h"
#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"

namespace {

class AccountSnapshotTest : public shell_test::ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        ui::qt::install(ui::testing::Driver::application());
        services = std::make_unique<app::Services>();
    }
    app::AccountScreenDependencies deps() {
        app::AccountScreenDependencies d;
        d.services = [this]() -> app::Services& { return *services; };
        d.mediator = [] { return std::shared_ptr<app::TransitionsMediator>(); };
        d.openURL = [](const std::string&) {};
        return d;
    }
    std::filesystem::path png(const std::string& name) {
        auto folder = ui::testing::Driver::snapshotFolder();
        std::filesystem::create_directories(folder);
        return folder / name;
    }
    std::shared_ptr<ui::Window> windowFor(const std::shared_ptr<ui::ViewController>& screen, ui::Size size) {
        auto window = ui::Window::make({0, 0, size.width, size.height});
        window->setContentViewController(screen);
        window->makeKeyAndOrderFront();
        return window;
    }
};

TEST_F(AccountSnapshotTest, LoginWindow) {
    auto screen = std::make_shared<app::LoginViewController>(deps());
    auto window = windowFor(screen, {app::LoginViewController::kContentWidth, app::LoginViewController::kContentHeight});
    EXPECT_TRUE(ui::testing::Driver::snapshot(*window, png("login.png")));
    // With a typed address, a password and an error line.
    screen->emailTextField->setStringValue("anna@example.com");
    screen->passwordTextField->setStringValue("secret-password");
    screen->rememberMeCheckbox->setState(ui::ControlState::On);
    screen->showError("Invalid credentials.");
    EXPECT_TRUE(ui::testing::Driver::snapshot(*window, png("login-error.png")));
    // The environment selector in place of the brand line.
    screen->showEnvironmentSelector(true);
    EXPECT_TRUE(ui::testing::Driver::snapshot(*window, png("login-environment.png")));
}

TEST_F(AccountSnapshotTest, SignInChoicesWindow) {
    app::LoginChoicesViewController::Dependencies d;
    d.account = deps();
    d.webPagesAvailable = false;  // no Facebook dialog, no Apple page
    auto screen = std::make_shared<app::LoginChoicesViewController>(d);
    // The window takes the screen's own size, which shrinks by the ways left out.
    auto window = windowFor(screen, screen->view().frame().size);
    EXPECT_TRUE(ui::testing::Driver::snapshot(*window, png("sign-in-choices.png")));

    // Where the system has Sign in with Apple and the dialog can run: all four ways.
    app::AppleLoginHelper::Environment environment;
    environment.provider = std::make_shared<account_test::ScriptedAppleProvider>();
    d.appleLoginHelper = std::make_shared<app::AppleLoginHelper>(environment);
    d.webPagesAvailable = true;
    auto full = std::make_shared<app::LoginChoicesViewController>(d);
    auto fullWindow = windowFor(full, full->view().frame().size);
    EXPECT_TRUE(ui::testing::Driver::snapshot(*fullWindow, png("sign-in-choices-all-ways.png")));

    // A web sign-in page covers the screen below the strip that leads back (the page
    // itself is the web engine's, not drawn here).
    full->webView->removeFromSuperview();  // no web engine in an offscreen test
    full->webViewContainer->setHidden(false);
    EXPECT_TRUE(ui::testing::Driver::snapshot(*fullWindow, png("sign-in-web-page.png")));
}

TEST_F(AccountSnapshotTest, SignUpWindow) {
    auto screen = std::make_shared<app::SignUpViewController>(deps());
    auto window = windowFor(screen, {app::SignUpViewController::kContentWidth, app::SignUpViewController::kContentHeight});
    EXPECT_TRUE(ui::testing::Driver::snapshot(*window, png("sign-up.png")));
    screen->firstNameTextField->setStringValue("Anna");
    screen->showError("Last name is empty!");
    EXPECT_TRUE(ui::testing::Driver::snapshot(*window, png("sign-up-error.png")));
}

}  // namespace
