// The desktop app as a user meets it: under Xvfb with a tray host, a private sound
// server, keyring and session bus, and a stand-in login manager on a private system
// bus. The test clicks the real tray icon and picks menu items with real X input
// (xdotool), and leaves screenshots in the build folder.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/dev_backend_process.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::waitFor;

namespace {

std::string run(const std::string& command) { return test_support::shellOutput(command); }

// The visible entries of the tray menu while signed out, in order (separators are
// skipped by the keyboard).
using test_support::DesktopSession;
enum MenuEntry {
    kHelp = test_support::TrayMenu::kHelp,
    kContactSupport = test_support::TrayMenu::kContactSupport,
    kOpenAtLogin = test_support::TrayMenu::kOpenAtLogin,
    kSignIn = test_support::TrayMenu::kSignedOutSignIn,
    kQuit = test_support::TrayMenu::kSignedOutQuit,
};

class TrayAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir + "/bin");
        // Stand-ins for the desktop helpers: they record how they were called.
        for (const char* helper : {"xdg-email", "xdg-open"}) {
            const auto path = dir + "/bin/" + helper;
            std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << dir << "/" << helper << ".calls'\nexit 0\n";
            fs::permissions(path, fs::perms::owner_all);
        }
        // A private system bus with the stand-in login manager.
        session = std::make_unique<DesktopSession>(dir);
        ASSERT_TRUE(session->start()) << session->logindOutput();
        fs::create_directories(VELLIQ_SCREENSHOTS);
    }
    void TearDown() override {
        app.reset();
        session.reset();
    }

    void launch(bool firstRun = false, const std::string& baseURL = "http://127.0.0.1:9/v0",
                std::vector<std::string> environment = {}) {
        if (!firstRun) markHintSeen();
        const std::string path = dir + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
        environment.insert(environment.end(),
                           {"PATH=" + path, "DBUS_SYSTEM_BUS_ADDRESS=" + session->systemBus(), "VELLIQ_BASE_URL=" + baseURL});
        app = std::make_unique<ChildProcess>(std::vector<std::string>{VELLIQ_APP_BINARY}, dir + "/app.out",
                                             std::move(environment));
        ASSERT_TRUE(waitFor([&] { return app->outputContains("Tray icon shown"); }, 60)) << app->output();
        ASSERT_TRUE(waitFor([] { return run("pactl get-default-sink") == "LoopbackDevice"; }, 30)) << app->output();
    }
    // Later runs: the first-run hint was seen, so the icon carries its menu at once.
    void markHintSeen() {
        const auto folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/aurvane-velliq";
        fs::create_directories(folder);
        const auto file = folder + "/defaults.json";
        auto text = fs::exists(file) ? test_support::readWholeFile(file) : std::string("{}");
        if (text.find("\"menu-bar-hint\"") != std::string::npos) return;
        const auto brace = text.find('{');
        text.insert(brace + 1, text.find(':') == std::string::npos ? "\"menu-bar-hint\": true" : "\"menu-bar-hint\": true, ");
        std::ofstream(file) << text;
    }
    // The app's windows that are on screen now, apart from the tray icon.
    std::vector<std::string> shownWindows() {
        const auto icon = DesktopSession::iconWindow();
        std::vector<std::string> ids;
        std::istringstream now(run("xdotool search --onlyvisible --class aurvane"));
        for (std::string id; std::getline(now, id);)
            if (id != icon) ids.push_back(id);
        return ids;
    }
    // Opens the tray menu with a click on the icon and picks the nth entry by keyboard.
    void choose(int entry, const std::string& screenshot = {}) {
        DesktopSession::chooseFromTrayMenu(entry, screenshot.empty() ? screenshot : std::string(VELLIQ_SCREENSHOTS) + "/" + screenshot);
    }
    int count(const std::string& text) const {
        const auto out = app->output();
        int n = 0;
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    }
    bool sendToLogind(const std::string& method, bool value) { return session->sendToLogind(method, value); }

    // A local backend with the client ids the app was built with.
    static std::unique_ptr<test_support::DevBackendProcess> newBackend(std::vector<std::string> users = {}) {
        test_support::DevBackendOptions options;
        options.seed_users = std::move(users);
        options.deployment_file = VELLIQ_DEPLOYMENT_JSON;
        return std::make_unique<test_support::DevBackendProcess>(options);
    }
    // The app signed out against a local backend whose test pages stand in for the
    // Facebook dialog and Sign in with Apple's page.
    void launchAgainst(test_support::DevBackendProcess& backend) {
        const auto origin = "http://127.0.0.1:" + std::to_string(backend.port());
        launch(false, backend.base_url(),
               {"VELLIQ_FACEBOOK_WEB_URL=" + origin, "VELLIQ_APPLE_AUTHORIZE_URL=" + origin + "/auth/authorize",
                "VELLIQ_APPLE_REDIRECT_URL=" + origin + "/auth/apple/redirect"});
        // The tuning window is up from the start; the main window is the new one.
        ASSERT_TRUE(waitFor([&] { return !shownWindows().empty(); }, 20)) << app->output();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Tray menu, Sign In: the choices in the main window, which holds the keyboard.
    std::string openSignInChoices() {
        othersAtOpen = shownWindows();
        choose(kSignIn);
        std::string window;
        EXPECT_TRUE(waitFor([&] { return !(window = signInWindow()).empty(); }, 10)) << app->output();
        if (!window.empty()) run("xdotool windowfocus --sync " + window);
        return window;
    }
    // The main window as it is now: showing a web page makes Qt give it a new X window.
    std::string signInWindow() {
        for (const auto& id : shownWindows())
            if (std::find(othersAtOpen.begin(), othersAtOpen.end(), id) == othersAtOpen.end()) return id;
        return {};
    }
    // A sign-in screen is up in the main window (a new account goes on to the tuning
    // wizard in the same window).
    bool isShown(const std::string&) {
        for (const auto& id : shownWindows()) {
            const auto name = run("xdotool getwindowname " + id);
            if (name == "Sign In" || name == "Log In" || name == "Sign Up") return true;
        }
        return false;
    }
    // Clicks at a point of the main window's screen, in the screen's own top-down
    // coordinates (the window's menu bar sits above the screen).
    void clickIn(const std::string& window, int x, int y) {
        constexpr int kMenuBarHeight = 19;
        const auto now = signInWindow();
        run("xdotool mousemove --window " + (now.empty() ? window : now) + " " + std::to_string(x) + " " +
            std::to_string(y + kMenuBarHeight) + " click 1");
    }
    std::vector<std::string> othersAtOpen;
    // Waits for the nth showing of a sign-in page (counted from the start of the run).
    bool pageShown(const std::string& page, int nth) {
        return waitFor([&] { return count("Sign-in page shown: " + page) >= nth; }, 30);
    }
    void screenshot(const std::string& name) {
        run(std::string(VELLIQ_SCREENSHOT_TOOL) + " " + VELLIQ_SCREENSHOTS + "/" + name);
    }
    // The session it leaves behind would change the next test's tray menu.
    void quitAndForgetTheSession() {
        const auto status = app->terminate(SIGTERM, 30);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app->output();
        fs::remove(std::string(std::getenv("XDG_CONFIG_HOME")) + "/aurvane-velliq/defaults.json");
    }

    test_support::TempFolder folder_{"velliq-tray"};
    std::string dir = folder_.path();
    std::unique_ptr<DesktopSession> session;
    std::unique_ptr<ChildProcess> app;
};

// Where the choices screen's controls are, in its own top-down coordinates.
namespace choices {
constexpr int kAppleX = 210, kAppleY = 145;
constexpr int kFacebookX = 210, kFacebookY = 191;
constexpr int kEmailX = 210, kEmailY = 237;
constexpr int kSignUpX = 210, kSignUpY = 339;
// The test pages' two buttons, below the 22-point strip above the page.
constexpr int kContinueX = 210, kContinueY = 22 + 132;
constexpr int kCancelX = 210, kCancelY = 22 + 192;
}  // namespace choices


// Types into the window that holds the keyboard, then presses Return.
void typeAndReturn(const std::string& text) {
    run("xdotool type --delay 30 '" + text + "'");
    run("xdotool key Return");
}

TEST_F(TrayAppTest, TheFirstRunShowsTheTrayHintBelowTheIcon) {
    launch(/*firstRun=*/true);
    ASSERT_TRUE(waitFor([&] { return !shownWindows().empty(); }, 10)) << app->output();
    const auto hint = shownWindows().front();
    run(std::string(VELLIQ_SCREENSHOT_TOOL) + " " + VELLIQ_SCREENSHOTS + "/tray-first-run-hint.png");
    // Under the icon, on the screen.
    const auto position = run("xdotool getwindowgeometry " + hint + " | sed -n 's/.*Position: \\([0-9-]*\\),\\([0-9-]*\\).*/\\1 \\2/p'");
    std::istringstream xy(position);
    int x = -1, y = -1;
    xy >> x >> y;
    EXPECT_GE(x, 0) << position;
    EXPECT_GE(y, 20) << position;
    // On the hint's own teal, not the plain popover grey: its left margin, halfway down.
    const auto size = run("xdotool getwindowgeometry " + hint + " | sed -n 's/.*Geometry: \\([0-9]*\\)x\\([0-9]*\\).*/\\1 \\2/p'");
    std::istringstream wh(size);
    int width = 0, height = 0;
    wh >> width >> height;
    ASSERT_GT(height, 0) << size;
    const auto shot = std::string(VELLIQ_SCREENSHOTS) + "/tray-first-run-hint.png";
    EXPECT_EQ(run(std::string(VELLIQ_SCREENSHOT_TOOL) + " --pixel " + std::to_string(x + 6) + " " +
                  std::to_string(y + height / 2) + " " + shot),
              "#62c1cd");
    const auto status = app->terminate(SIGTERM, 30);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app->output();
}

TEST_F(TrayAppTest, TheTrayMenuRunsItsCommandsAndQuitHandsTheSoundBack) {
    launch();

    choose(kHelp, "tray-menu.png");
    EXPECT_TRUE(waitFor([&] { return app->outputContains("MenuItemOpenHelp"); }, 10)) << app->output();

    choose(kContactSupport);
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir + "/xdg-email.calls"); }, 20)) << app->output();
    const auto email = test_support::readWholeFile(dir + "/xdg-email.calls");
    EXPECT_NE(email.find("--subject\nFeedback\n"), std::string::npos) << email;
    EXPECT_NE(email.find("--attach\n"), std::string::npos) << "the logs go with it";

    const auto autostart = std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/aurvane-velliq.desktop";
    choose(kOpenAtLogin);
    EXPECT_TRUE(waitFor([&] { return fs::exists(autostart); }, 10)) << app->output();
    choose(kOpenAtLogin);
    EXPECT_TRUE(waitFor([&] { return !fs::exists(autostart); }, 10)) << app->output();

    choose(kQuit);
    const auto status = app->wait(30);
    ASSERT_TRUE(status) << app->output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app->output();
    EXPECT_NE(app->output().find("MenuItemQuit"), std::string::npos);
    EXPECT_EQ(run("pactl get-default-sink"), "Headphones");
    EXPECT_EQ(run("pactl list short sinks | grep -c LoopbackDevice"), "0");
}

TEST_F(TrayAppTest, SleepAndWakeFromTheLoginManagerStopAndRestartTheEngine) {
    launch();
    ASSERT_TRUE(waitFor([&] { return app->outputContains("Holding a sleep delay lock"); }, 20)) << app->output();
    const int startsBefore = count("Starting passthrough for device: ");

    ASSERT_TRUE(sendToLogind("EmitPrepareForSleep", true));
    EXPECT_TRUE(waitFor([&] { return app->outputContains("System is going to sleep.."); }, 10)) << app->output();
    EXPECT_TRUE(waitFor([&] { return app->outputContains("Stopping audio engines.."); }, 10)) << app->output();
    EXPECT_TRUE(waitFor([&] { return app->outputContains("Released the sleep delay lock"); }, 10));

    ASSERT_TRUE(sendToLogind("EmitPrepareForSleep", false));
    EXPECT_TRUE(waitFor([&] { return app->outputContains("System did wake from sleep."); }, 10)) << app->output();
    // The restart follows two seconds after wake.
    EXPECT_TRUE(waitFor([&] { return count("Starting passthrough for device: ") > startsBefore; }, 20)) << app->output();
    EXPECT_TRUE(waitFor([] { return run("pactl get-default-sink") == "LoopbackDevice"; }, 20));

    const auto status = app->terminate(SIGTERM, 30);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app->output();
}

TEST_F(TrayAppTest, ASecondLaunchReopensTheFirst) {
    launch();
    ChildProcess second({VELLIQ_APP_BINARY}, dir + "/second.out", {"VELLIQ_BASE_URL=http://127.0.0.1:9/v0"});
    const auto status = second.wait(30);
    ASSERT_TRUE(status) << second.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(waitFor([&] { return app->outputContains("AppShouldHandleReopen"); }, 10)) << app->output();
    EXPECT_TRUE(app->alive());
}

// Locks the keyring with-keyring made; locking needs no prompt.
void lockTheKeyring() {
    run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets"
        " --method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"");
}

// The keyring's own prompt window, once it is up.
std::string keyringPrompt() {
    const auto ids = run("xdotool search --onlyvisible --class gcr-prompter");
    return ids.substr(0, ids.find('\n'));
}

// A launch whose keyring is locked: the tray, the engine and the app's loop are there while
// the keyring's prompt waits; the profile cache opens once the password is typed, or
// on a key of this launch's own when the prompt is cancelled.
TEST_F(TrayAppTest, ALockedKeyringPromptsWhileTheTrayAndTheEngineRun) {
    launch();  // makes the cache key in the keyring
    auto status = app->terminate(SIGTERM, 30);
    ASSERT_TRUE(status);
    lockTheKeyring();

    struct Case {
        const char* answer;  // xdotool input for the prompt
        const char* logLine;
        bool storedFile;     // the cache opens the file under the stored key
    };
    const Case cases[] = {
        {"key Escape", "The keyring stays locked: choosing a key for this launch", false},
        {"type --delay 30 pw && xdotool key Return", "The keyring was unlocked: reading the cache key", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        launch();
        ASSERT_TRUE(waitFor([&] { return app->outputContains("The keyring is locked: the profile cache opens once it is unlocked"); },
                            10))
            << app->output();
        std::string prompt;
        ASSERT_TRUE(waitFor([&] { return !(prompt = keyringPrompt()).empty(); }, 30)) << app->output();
        if (c.storedFile) screenshot("keyring-prompt-at-launch.png");
        // The prompt holds the pointer, so the tray menu cannot be clicked; the app's
        // loop answers a second launch meanwhile.
        ChildProcess second({VELLIQ_APP_BINARY}, dir + "/second.out", {"VELLIQ_BASE_URL=http://127.0.0.1:9/v0"});
        ASSERT_TRUE(second.wait(30)) << second.output();
        EXPECT_TRUE(waitFor([&] { return app->outputContains("AppShouldHandleReopen"); }, 10)) << app->output();
        EXPECT_EQ(run("pactl get-default-sink"), "LoopbackDevice");
        EXPECT_FALSE(app->outputContains("The cache key arrived"));

        run("xdotool windowfocus --sync " + prompt + "; xdotool " + c.answer);
        EXPECT_TRUE(waitFor([&] { return app->outputContains("The cache key arrived: opening the cache"); }, 30))
            << app->output();
        EXPECT_TRUE(app->outputContains(c.logLine)) << app->output();
        EXPECT_EQ(app->outputContains("this launch runs without the cache file it cannot decrypt"), !c.storedFile);

        status = app->terminate(SIGTERM, 30);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app->output();
    }
}

// The sign-in tests run last: each forgets the session it leaves, which would change the tray menu.
TEST_F(TrayAppTest, AnEmailAndPasswordTypedIntoTheLoginWindowSignIn) {
    auto backend = newBackend({"anna@example.com:secret-pw"});
    launchAgainst(*backend);

    // Log in with e-mail: the log-in window.
    const auto window = openSignInChoices();
    ASSERT_FALSE(window.empty());
    const auto mainWindowShown = [&] { return isShown(window); };
    screenshot("sign-in-choices-window.png");
    clickIn(window, choices::kEmailX, choices::kEmailY);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run(std::string(VELLIQ_SCREENSHOT_TOOL) + " " + VELLIQ_SCREENSHOTS + "/sign-in-login-window.png");

    // A wrong password keeps the window open.
    clickIn(window, 210, 146);
    typeAndReturn("anna@example.com");
    typeAndReturn("wrong-pw");
    EXPECT_TRUE(waitFor([&] { return app->outputContains("LoginWindowErrorShown, Parameters: [\"error\": \"Invalid credentials.\"]"); }, 20))
        << app->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the error line is painted
    EXPECT_EQ(count("Tracking event: LoginWindowLogInButtonClicked"), 1) << app->output();
    run(std::string(VELLIQ_SCREENSHOT_TOOL) + " " + VELLIQ_SCREENSHOTS + "/sign-in-wrong-password.png");
    EXPECT_TRUE(mainWindowShown()) << app->output();

    // The right one signs in and closes it.
    clickIn(window, 210, 186);
    run("xdotool key ctrl+a BackSpace");
    typeAndReturn("secret-pw");
    EXPECT_TRUE(waitFor([&] { return !mainWindowShown(); }, 20)) << app->output();
    EXPECT_TRUE(app->outputContains("Updating authorization data for user... Done")) << app->output();
    // Nothing typed into the password field reaches the log.
    EXPECT_FALSE(app->outputContains("secret-pw"));
    EXPECT_FALSE(app->outputContains("wrong-pw"));
    quitAndForgetTheSession();
}

TEST_F(TrayAppTest, TheSignUpWindowCreatesAnAccount) {
    auto backendOwner = newBackend();
    auto& backend = *backendOwner;
    launchAgainst(backend);
    const auto window = openSignInChoices();
    ASSERT_FALSE(window.empty());
    clickIn(window, choices::kSignUpX, choices::kSignUpY);
    ASSERT_TRUE(waitFor([&] { return app->outputContains("LoginChoicesWindowSignUpButtonClicked"); }, 10))
        << app->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Each field takes the click that a user gives it.
    const struct {
        int x, y;
        const char* text;
    } fields[] = {{127, 136, "Ben"}, {292, 136, "Okafor"}, {210, 176, "ben@example.com"}, {210, 216, "ben-secret-pw"}};
    for (const auto& f : fields) {
        clickIn(window, f.x, f.y);
        run(std::string("xdotool type --delay 30 '") + f.text + "'");
    }
    screenshot("sign-up-window.png");
    run("xdotool key Return");  // in the password field: sign up
    EXPECT_TRUE(waitFor([&] { return app->outputContains("Registering with email... Done"); }, 20)) << app->output();
    EXPECT_TRUE(waitFor([&] { return !isShown(window); }, 20)) << app->output();
    EXPECT_NE(backend.log().find("POST /v0/users/ 201"), std::string::npos) << backend.log();
    EXPECT_TRUE(waitFor([&] { return app->outputContains("Updating authorization data for user... Done"); }, 20));
    EXPECT_FALSE(app->outputContains("ben-secret-pw"));
    quitAndForgetTheSession();
}

TEST_F(TrayAppTest, TheFacebookDialogSignsInOnlyWithItsOwnRedirect) {
    auto backendOwner = newBackend();
    auto& backend = *backendOwner;
    launchAgainst(backend);
    const auto redirectTo = [&](const std::string& where) {
        return run("curl -s -o /dev/null -w '%{http_code}' -X PUT -H 'Content-Type: application/json' -H '" +
                   std::string(test_support::DevBackendProcess::kAdminTokenHeader) + ": " + backend.admin_token() +
                   "' -d '{\"redirect\": \"" + where + "\"}' http://127.0.0.1:" + std::to_string(backend.port()) +
                   "/__admin/facebook_dialog/");
    };
    const auto window = openSignInChoices();
    ASSERT_FALSE(window.empty());
    int dialogs = 0;
    const auto openDialog = [&] {
        clickIn(window, choices::kFacebookX, choices::kFacebookY);
        return pageShown("http://127.0.0.1:" + std::to_string(backend.port()) + "/v2.12/dialog/oauth", ++dialogs);
    };

    // Cancel closes the dialog and shows nothing.
    ASSERT_TRUE(openDialog()) << app->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // painted before the picture
    screenshot("sign-in-facebook-dialog.png");
    clickIn(window, choices::kCancelX, choices::kCancelY);
    EXPECT_TRUE(waitFor([&] { return app->outputContains("Facebook login cancelled by the user"); }, 20))
        << app->output();
    EXPECT_FALSE(app->outputContains("Facebook login failed"));
    EXPECT_TRUE(isShown(window));

    // A token on another page, or with a state the app did not send, signs nobody in.
    for (const char* where : {"elsewhere", "forged_state"}) {
        SCOPED_TRACE(where);
        ASSERT_EQ(redirectTo(where), "200");
        const int refusals = count("Facebook login refused");
        ASSERT_TRUE(openDialog()) << app->output();
        clickIn(window, choices::kContinueX, choices::kContinueY);
        EXPECT_TRUE(waitFor([&] { return count("Facebook login refused") > refusals; }, 20)) << app->output();
        EXPECT_FALSE(app->outputContains("Logging in with Facebook"));
        EXPECT_TRUE(isShown(window));
    }

    // Continue on the real redirect signs in and closes the window.
    ASSERT_EQ(redirectTo("redirect_page"), "200");
    ASSERT_TRUE(openDialog()) << app->output();
    clickIn(window, choices::kContinueX, choices::kContinueY);
    EXPECT_TRUE(waitFor([&] { return app->outputContains("Logging in with Facebook... Done"); }, 20)) << app->output();
    EXPECT_TRUE(waitFor([&] { return !isShown(window); }, 20)) << app->output();
    screenshot("sign-in-facebook-done.png");
    EXPECT_FALSE(app->outputContains("access_token=EAA")) << "the token stays out of the log";
    quitAndForgetTheSession();
}

TEST_F(TrayAppTest, TheAppleButtonSignsInThroughTheAuthorizePage) {
    auto backendOwner = newBackend();
    auto& backend = *backendOwner;
    launchAgainst(backend);
    const auto window = openSignInChoices();
    ASSERT_FALSE(window.empty());
    clickIn(window, choices::kAppleX, choices::kAppleY);
    ASSERT_TRUE(pageShown("http://127.0.0.1:" + std::to_string(backend.port()) + "/auth/authorize", 1))
        << app->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screenshot("sign-in-apple-page.png");
    // A new Apple user: the backend does not know it, so the app signs it up with the
    // name the page handed out, then logs in.
    clickIn(window, choices::kContinueX, choices::kContinueY);
    EXPECT_TRUE(waitFor([&] { return app->outputContains("Signing in with Apple... Done"); }, 30)) << app->output();
    EXPECT_TRUE(app->outputContains("Signing in with Apple... Registration finished successfully"));
    EXPECT_TRUE(waitFor([&] { return !isShown(window); }, 20)) << app->output();
    EXPECT_NE(backend.log().find("POST /v0/users/ 201"), std::string::npos) << backend.log();
    // The page asked for the name and e-mail, so the account carries them.
    EXPECT_TRUE(app->outputContains("Full user info was provided by the system")) << app->output();
    quitAndForgetTheSession();

    // The same user again: the page hands out no name this time, and the account the
    // first sign-in made logs in.
    launchAgainst(backend);
    const auto again = openSignInChoices();
    ASSERT_FALSE(again.empty());
    clickIn(again, choices::kAppleX, choices::kAppleY);
    ASSERT_TRUE(pageShown("http://127.0.0.1:" + std::to_string(backend.port()) + "/auth/authorize", 1))
        << app->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clickIn(again, choices::kContinueX, choices::kContinueY);
    EXPECT_TRUE(waitFor([&] { return app->outputContains("Signing in with Apple... Done"); }, 30)) << app->output();
    EXPECT_FALSE(app->outputContains("Signing in with Apple... Registration finished successfully"));
    EXPECT_TRUE(waitFor([&] { return !isShown(again); }, 20)) << app->output();
    const auto log = backend.log();
    std::size_t signUps = 0;
    for (auto at = log.find("POST /v0/users/ 201"); at != std::string::npos; at = log.find("POST /v0/users/ 201", at + 1))
        ++signUps;
    EXPECT_EQ(signUps, 1u) << log;
    quitAndForgetTheSession();
}


}  // namespace
