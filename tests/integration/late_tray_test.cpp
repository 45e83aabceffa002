// The desktop app started before any tray host, as it is when it opens at login: the
// tuning window carries the main menu with the session commands, and a tray host that
// starts later gets the icon with its menu. Under Xvfb without trayer at first; the
// test starts trayer itself.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/dev_backend_process.h"
#include "support/remote_control_client.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::waitFor;

namespace {

constexpr const char* kEmail = "late.tray@example.com";
constexpr const char* kPassword = "late-tray-pw";

std::string run(const std::string& command) { return test_support::shellOutput(command); }

class LateTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = std::make_unique<test_support::DesktopSession>(dir);
        ASSERT_TRUE(session->start()) << session->logindOutput();
        fs::create_directories(VELLIQ_SCREENSHOTS);
        test_support::DevBackendOptions options;
        options.deployment_file = VELLIQ_DEPLOYMENT_JSON;
        options.seed_users = {std::string(kEmail) + ":" + kPassword};
        backend = std::make_unique<test_support::DevBackendProcess>(options);
        // Not the first run: the icon carries its menu as soon as it is there.
        const auto folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/aurvane-velliq";
        fs::create_directories(folder);
        std::ofstream(folder + "/defaults.json") << "{\"menu-bar-hint\": true}";
    }
    void TearDown() override {
        remote.reset();
        app.reset();
        tray.reset();
        backend.reset();
        session.reset();
        fs::remove(std::string(std::getenv("XDG_CONFIG_HOME")) + "/aurvane-velliq/defaults.json");
    }

    // The app's windows on screen, apart from a tray icon.
    std::vector<std::string> shownWindows() {
        const auto icon = test_support::DesktopSession::iconWindow();
        std::vector<std::string> ids;
        std::istringstream now(run("xdotool search --onlyvisible --class aurvane"));
        for (std::string id; std::getline(now, id);)
            if (id != icon) ids.push_back(id);
        return ids;
    }
    std::string windowNamed(const std::string& title) {
        for (const auto& id : shownWindows())
            if (run("xdotool getwindowname " + id) == title) return id;
        return {};
    }
    // Opens the first menu of the window's menu bar with a click on its title and
    // picks the entry `fromBottom` places up from its last one, by keyboard.
    void chooseFromMenuBar(const std::string& window, int fromBottom) {
        run("xdotool windowfocus --sync " + window);
        run("xdotool mousemove --window " + window + " 30 9 click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        std::string keys;
        for (int i = 0; i <= fromBottom; ++i) keys += " Up";
        run("xdotool key --delay 80" + keys + " Return");
    }
    void screenshot(const std::string& name) {
        run(std::string(VELLIQ_SCREENSHOT_TOOL) + " " + VELLIQ_SCREENSHOTS + "/" + name);
    }
    std::string ask(const std::string& line) { return remote->ask(line); }
    bool windowShown(const std::string& title) { return ask("windows").find("\n" + title + " |") != std::string::npos; }

    test_support::TempFolder folder_{"velliq-late-tray"};
    std::string dir = folder_.path();
    std::unique_ptr<test_support::DesktopSession> session;
    std::unique_ptr<test_support::DevBackendProcess> backend;
    std::unique_ptr<ChildProcess> app, tray;
    std::unique_ptr<test_support::RemoteControlClient> remote;
};

// The app menu's entries counted from the bottom: Quit, then Sign In or Sign Out.
constexpr int kSessionEntry = 1;

TEST_F(LateTrayTest, WithoutATrayTheWindowsCarryTheMenuAndALaterTrayGetsTheIcon) {
    const auto socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/velliq-late-tray-control";
    app = std::make_unique<ChildProcess>(
        std::vector<std::string>{VELLIQ_APP_BINARY}, dir + "/app.out",
        std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + session->systemBus(),
                                 "VELLIQ_BASE_URL=" + backend->base_url(), "VELLIQ_TEST_CONTROL_SOCKET=" + socket});
    ASSERT_TRUE(waitFor([&] { return app->outputContains("No tray on this desktop"); }, 60)) << app->output();
    remote = std::make_unique<test_support::RemoteControlClient>(socket);
    ASSERT_TRUE(remote->connect(20)) << app->output();
    // The tuning window opens at launch, with the menu bar.
    std::string tuning;
    ASSERT_TRUE(waitFor([&] { return !(tuning = windowNamed("Aurvane Velliq")).empty(); }, 30))
        << ask("windows") << app->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screenshot("late-tray-no-tray.png");

    // Sign In from the tuning window's menu bar.
    chooseFromMenuBar(tuning, kSessionEntry);
    ASSERT_TRUE(waitFor([&] { return app->outputContains("MenuItemLogIn, Parameters: [\"source\": \"Main Menu\"]"); }, 10))
        << app->output();
    ASSERT_TRUE(waitFor([&] { return windowShown("Sign In"); }, 20)) << ask("windows");
    ASSERT_EQ(ask("click \"Log in with e-mail\""), "ok");
    ASSERT_TRUE(waitFor([&] { return windowShown("Log In"); }, 10)) << ask("windows");
    ASSERT_EQ(ask(std::string("type Email ") + kEmail), "ok");
    ASSERT_EQ(ask(std::string("type Password ") + kPassword), "ok");
    ASSERT_EQ(ask("click \"Log In\""), "ok");
    ASSERT_TRUE(waitFor([&] { return app->outputContains("Updating authorization data for user... Done"); }, 30))
        << app->output();

    // Signed in, the same menu offers Sign Out, and it signs out.
    ASSERT_TRUE(waitFor([&] { return !(tuning = windowNamed("Aurvane Velliq")).empty(); }, 20)) << ask("windows");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    chooseFromMenuBar(tuning, kSessionEntry);
    EXPECT_TRUE(waitFor([&] { return app->outputContains("MenuItemLogOut, Parameters: [\"source\": \"Main Menu\"]"); }, 10))
        << app->output();
    EXPECT_TRUE(waitFor([&] { return app->outputContains("Logging out..."); }, 10)) << app->output();

    // A tray host five seconds later: the icon appears and its menu works.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(test_support::DesktopSession::iconWindow(), "") << "no icon without a tray";
    tray = std::make_unique<ChildProcess>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                                 "--heighttype", "pixel", "--height", "24", "--SetDockType", "true", "--transparent",
                                 "false"},
        dir + "/trayer.out");
    ASSERT_TRUE(waitFor([&] { return app->outputContains("Tray icon shown"); }, 20)) << app->output();
    ASSERT_NO_FATAL_FAILURE(session->chooseFromTrayMenu(test_support::TrayMenu::kHelp));
    EXPECT_TRUE(waitFor([&] { return app->outputContains("MenuItemOpenHelp, Parameters: [\"source\": \"Icon Menu\"]"); }, 10))
        << app->output();
    screenshot("late-tray-icon.png");

    // The tray goes again: the icon goes with it, the app stays.
    tray.reset();
    EXPECT_TRUE(waitFor([&] { return app->outputContains("The tray went away"); }, 20)) << app->output();
    EXPECT_TRUE(app->alive());

    const auto status = app->terminate(SIGTERM, 30);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app->output();
}

}  // namespace
