#pragma once
// What the full-app desktop tests share: a private system bus with the stand-in login
// manager (fake-logind), and the tray icon used with real X input (xdotool). Runs under
// tests/support/with-xvfb-tray; the binaries come from the VELLIQ_FAKE_LOGIND and
// VELLIQ_SCREENSHOT_TOOL compile definitions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace test_support {

// Entries of the tray menu, counted by the keyboard from the top (separators skipped).
namespace TrayMenu {
inline constexpr int kAdjustSound = 1;
inline constexpr int kHelp = 7;
inline constexpr int kContactSupport = 8;
inline constexpr int kOpenAtLogin = 10;
inline constexpr int kSignedOutSignIn = 11;
inline constexpr int kSignedOutQuit = 12;
// The bottom entry (Quit), whatever is above it.
inline constexpr int kLast = -1;
}  // namespace TrayMenu

class DesktopSession {
public:
    explicit DesktopSession(std::string dir) : dir_(std::move(dir)) {}
    ~DesktopSession() {
        logind_.reset();
        bus_.reset();
    }

    // The private system bus and the login manager on it; false when either did not come up.
    bool start() {
        const auto socket = dir_ + "/system_bus_socket";
        systemBus_ = "unix:path=" + socket;
        bus_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + systemBus_},
            dir_ + "/bus.out");
        if (!waitFor([&] { return std::filesystem::exists(socket); }, 20)) return false;
        logind_ = std::make_unique<ChildProcess>(std::vector<std::string>{VELLIQ_FAKE_LOGIND}, dir_ + "/logind.out",
                                                 std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + systemBus_});
        return waitFor([&] { return logind_->outputContains("fake-logind ready"); }, 20);
    }
    const std::string& systemBus() const { return systemBus_; }
    std::string logindOutput() const { return logind_ ? logind_->output() : std::string(); }

    // Calls the login manager's control interface, e.g. ("EmitPrepareForSleep", true).
    bool sendToLogind(const std::string& method, bool value) const {
        return std::system(("dbus-send --bus=" + systemBus_ +
                            " --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 "
                            "org.velliq.FakeLogind." +
                            method + " boolean:" + (value ? "true" : "false") + " >/dev/null")
                               .c_str()) == 0;
    }

    // The tray icon's window: the app's one window of the icon's size.
    static std::string iconWindow() {
        std::istringstream all(shellOutput("xdotool search --class aurvane"));
        for (std::string id; std::getline(all, id);)
            if (shellOutput("xdotool getwindowgeometry " + id).find("Geometry: 22x22") != std::string::npos) return id;
        return {};
    }

    // Opens the tray menu with a click on the icon and picks an entry by keyboard
    // (TrayMenu); a screenshot of the open menu goes to `screenshot` when given.
    static void chooseFromTrayMenu(int entry, const std::string& screenshot = {}) {
        // The tray host may still be sizing the icon it embedded.
        std::string icon;
        ASSERT_TRUE(waitFor([&] { return !(icon = iconWindow()).empty(); }, 15)) << "no tray icon window";
        const auto visible = [] { return shellOutput("xdotool search --onlyvisible --class aurvane | sort"); };
        const auto before = visible();
        ASSERT_EQ(shellOutput("xdotool mousemove --window " + icon + " 11 11 click 1; echo $?"), "0");
        // The menu is a new window of the app.
        std::string menu;
        ASSERT_TRUE(waitFor(
            [&] {
                std::istringstream now(visible());
                for (std::string id; std::getline(now, id);)
                    if (before.find(id) == std::string::npos) menu = id;
                return !menu.empty();
            },
            10));
        if (!screenshot.empty()) shellOutput(std::string(VELLIQ_SCREENSHOT_TOOL) + " " + screenshot);
        // Another window of the app may hold the keyboard (the help window): the keys go to the menu.
        shellOutput("xdotool windowfocus --sync " + menu);
        std::string keys;
        if (entry == TrayMenu::kLast) keys = " Up";
        for (int i = 0; i < entry; ++i) keys += " Down";
        shellOutput("xdotool key --delay 60" + keys + " Return");
    }

private:
    std::string dir_;
    std::string systemBus_;
    std::unique_ptr<ChildProcess> bus_, logind_;
};

}  // namespace test_support
