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

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::waitFor;

namespace {

std::string run(const std::string& command) { return test_support::shellOutput(command); }

using test_support::DesktopSession;
namespace TrayMenu = test_support::TrayMenu;

class TrayAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velliq-tray-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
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
        fs::remove_all(dir);
    }

    void launch(bool firstRun = false, const std::string& baseURL = "http://127.0.0.1:9/v0") {
        if (!firstRun) markHintSeen();
        const std::string path = dir + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
        app = std::make_unique<ChildProcess>(std::vector<std::string>{VELLIQ_APP_BINARY}, dir + "/app.out",
                                             std::vector<std::string>{"PATH=" + path,
                                                                      "DBUS_SYSTEM_BUS_ADDRESS=" + session->systemBus(),
                                                                      "VELLIQ_BASE_URL=" + baseURL});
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

    std::string dir;
    std::unique_ptr<DesktopSession> session;
    std::unique_ptr<ChildProcess> app;
};

// Clicks at a point of a main-window screen, in the screen's own top-down coordinates
// (the window's menu bar sits above the screen).
void clickIn(const std::string& window, int x, int y) {
    constexpr int kMenuBarHeight = 19;
    run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y + kMenuBarHeight) +
        " click 1");
}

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
    const auto status = app->terminate(SIGTERM, 30);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app->output();
}

TEST_F(TrayAppTest, TheTrayMenuRunsItsCommandsAndQuitHandsTheSoundBack) {
    launch();

    choose(TrayMenu::kHelp, "tray-menu.png");
    EXPECT_TRUE(waitFor([&] { return app->outputContains("MenuItemOpenHelp"); }, 10)) << app->output();

    choose(TrayMenu::kContactSupport);
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir + "/xdg-email.calls"); }, 20)) << app->output();
    const auto email = test_support::readWholeFile(dir + "/xdg-email.calls");
    EXPECT_NE(email.find("--subject\nFeedback\n"), std::string::npos) << email;
    EXPECT_NE(email.find("--attach\n"), std::string::npos) << "the logs go with it";

    const auto autostart = std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/aurvane-velliq.desktop";
    choose(TrayMenu::kOpenAtLogin);
    EXPECT_TRUE(waitFor([&] { return fs::exists(autostart); }, 10)) << app->output();
    choose(TrayMenu::kOpenAtLogin);
    EXPECT_TRUE(waitFor([&] { return !fs::exists(autostart); }, 10)) << app->output();

    choose(TrayMenu::kSignedOutQuit);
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

// Runs last: it leaves a signed-in session behind, which changes the tray menu.
TEST_F(TrayAppTest, AnEmailAndPasswordTypedIntoTheLoginWindowSignIn) {
    test_support::DevBackendOptions options;
    options.seed_users = {"anna@example.com:secret-pw"};
    options.deployment_file = VELLIQ_DEPLOYMENT_JSON;  // the client ids the app was built with
    test_support::DevBackendProcess backend(options);
    launch(false, backend.base_url());

    // Tray menu, Sign In: the choices; Log in with e-mail: the log-in window.
    // The tuning window is up from the start; the main window is the new one.
    ASSERT_TRUE(waitFor([&] { return !shownWindows().empty(); }, 20)) << app->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto before = shownWindows();
    const auto isNew = [&](const std::string& id) { return std::find(before.begin(), before.end(), id) == before.end(); };
    choose(TrayMenu::kSignedOutSignIn);
    std::string window;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& id : shownWindows())
                if (isNew(id)) window = id;
            return !window.empty();
        },
        10))
        << app->output();
    const auto mainWindowShown = [&] {
        for (const auto& id : shownWindows())
            if (id == window) return true;
        return false;
    };
    run("xdotool windowfocus --sync " + window);
    clickIn(window, 210, 145);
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

    const auto status = app->terminate(SIGTERM, 30);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app->output();
    // The next tests start signed out, from fresh settings.
    fs::remove(std::string(std::getenv("XDG_CONFIG_HOME")) + "/aurvane-velliq/defaults.json");
}


}  // namespace
