// The test-control socket: where it may listen, who may talk to it, and the commands
// on a real window.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scoped_environment.h"
#include "support/temp_folder.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/pop_up_button.h"
#include "ui/testing/driver.h"
#include "ui/testing/remote_control.h"
#include "ui/window.h"

namespace fs = std::filesystem;
using ui::testing::RemoteControl;

namespace {

// Gives a test a fresh private runtime folder with XDG_RUNTIME_DIR pointing at it, so sockets of
// different tests cannot meet. A control made by startAt is a local of the test body and is gone
// before TearDown removes the folder.
class RemoteControlTest : public ::testing::Test {
protected:
    // The order matters: the application has to exist before a test makes windows, and the folder
    // has to exist before its permissions and the variable can be set.
    void SetUp() override {
        ui::testing::Driver::application();
        runtimeFolder_.emplace("velliq-remote");
        runtime = runtimeFolder_->path();
        // Mode 0700. The control refuses a runtime folder that the group can read, so without this
        // a start could fail for a reason the test is not about.
        fs::permissions(runtime, fs::perms::owner_all);
        runtimeVariable_.emplace("XDG_RUNTIME_DIR", runtime);
    }
    // Undoes SetUp roughly in reverse: the variable that names the folder goes before the folder
    // itself. The window is closed while the shared application still holds its state.
    void TearDown() override {
        ::unsetenv(RemoteControl::kEnvironmentVariable);
        runtimeVariable_.reset();
        // Null in the tests that did not call showWindow.
        if (window) window->close();
        ui::Application::shared().reset();
        runtimeFolder_.reset();
    }
    // Points the variable at `path`, replacing an earlier value, and starts from it. The result is
    // null when the start is refused. The variable stays set until TearDown or an explicit
    // unsetenv.
    std::unique_ptr<RemoteControl> startAt(const std::string& path) {
        ::setenv(RemoteControl::kEnvironmentVariable, path.c_str(), 1);
        return RemoteControl::startFromEnvironment();
    }
    // One line over the socket, the event loop pumped until the reply is complete.
    std::string askOverSocket(const std::string& path, const std::string& line) {
        // Non-blocking, because the control answers from this same thread: a read that waited
        // would stop the event loop that has to produce the reply.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte is held back, so the path stays terminated. A path
        // longer than the field would be cut short.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            // A text no command answers with, so a comparison with the expected reply fails and
            // shows the cause.
            return "no connection";
        }
        const std::string out = line + "\n";
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        std::string reply;
        // A reply ends with a line holding a single dot. An idle round sleeps 1 ms, so silence is
        // given up after about two seconds at the earliest, and what has arrived by then is
        // returned.
        for (int i = 0; i < 2000 && reply.find("\n.\n") == std::string::npos; ++i) {
            QApplication::processEvents();
            char buffer[512];
            // Nothing to read yet gives -1 and a closed peer gives 0; both take the sleeping
            // branch.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) reply.append(buffer, std::size_t(n));
            else ::usleep(1000);
        }
        ::close(fd);
        // The closing dot line is still in the text, so exact comparisons must end in "\n.\n".
        return reply;
    }
    // A window with one control of each kind the commands know.
    void showWindow() {
        window = ui::Window::make({100, 100, 300, 200});
        window->setTitle("Controls");
        auto& root = window->contentView();
        // Has no identifier: the commands find it by its title, the text field by its identifier
        // and the secure field by its accessibility label.
        button = std::make_shared<ui::Button>(ui::Rect{10, 10, 80, 24}, "Press Me");
        button->setAction([this](ui::Control&) { ++presses; });
        field = std::make_shared<ui::TextField>(ui::Rect{10, 40, 120, 24});
        field->identifier = "Name";
        secret = std::make_shared<ui::SecureTextField>(ui::Rect{10, 70, 120, 24});
        secret->accessibilityLabel = "Password";
        slider = std::make_shared<ui::Slider>(ui::Rect{150, 10, 24, 160});
        slider->identifier = "Level";
        slider->setMinValue(-12);
        slider->setMaxValue(12);
        slider->setDoubleValue(0);
        popUp = std::make_shared<ui::PopUpButton>(ui::Rect{10, 100, 120, 24});
        popUp->identifier = "Choice";
        // The second item has a space in it, to show that `pick` takes the rest of the line as the
        // item's name.
        popUp->addItems({"One", "Two words"});
        popUp->setAction([this](ui::Control&) { ++picks; });
        for (const std::shared_ptr<ui::View>& v : std::vector<std::shared_ptr<ui::View>>{button, field, secret, slider, popUp})
            root.addSubview(v);
        window->makeKeyAndOrderFront();
    }

    std::string runtime;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::Button> button;
    std::shared_ptr<ui::TextField> field, secret;
    std::shared_ptr<ui::Slider> slider;
    std::shared_ptr<ui::PopUpButton> popUp;
    // Counted by the actions of the button and the pop-up, so a test can tell a command that
    // reached the control from one that merely answered ok.
    int presses = 0, picks = 0;

private:
    // Optional, so that SetUp chooses when they are made and TearDown in which order they go.
    std::optional<test_support::TempFolder> runtimeFolder_;
    std::optional<test_support::ScopedEnvironment> runtimeVariable_;
};

TEST_F(RemoteControlTest, ListensOnlyWhenAskedAndOnlyInThePrivateRuntimeFolder) {
    ::unsetenv(RemoteControl::kEnvironmentVariable);
    EXPECT_FALSE(RemoteControl::startFromEnvironment()) << "off unless asked";

    // The process id keeps test runs at the same time from sharing the name.
    const auto outside = (fs::temp_directory_path() / ("velliq-remote-outside-" + std::to_string(::getpid()))).string();
    EXPECT_FALSE(startAt(outside));
    // The refusal has to come before anything is bound, or a socket file would be left here.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(startAt(runtime + "/sub/control")) << "not directly in the folder";
    // Begins with the runtime folder's path yet resolves to its parent, so comparing the start of
    // the string would not be enough to refuse it.
    EXPECT_FALSE(startAt(runtime + "/../control"));

    // Mode 0750: the owner is unchanged and the group may list and enter.
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_FALSE(startAt(runtime + "/control")) << "a runtime folder others can read";
    EXPECT_FALSE(fs::exists(runtime + "/control"));
    fs::permissions(runtime, fs::perms::owner_all);

    const auto path = runtime + "/control";
    auto control = startAt(path);
    ASSERT_TRUE(control);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The socket file itself is closed to group and others, in addition to the folder around it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(askOverSocket(path, "find Nothing"), "error no view Nothing\n.\n");
    control.reset();
    EXPECT_FALSE(fs::exists(path)) << "removed with the control";
}

TEST_F(RemoteControlTest, NeverReplacesAFileAndOnlyAStaleSocketOfOurs) {
    const auto path = runtime + "/control";
    {
        std::ofstream file(path);
        file << "precious";
    }
    EXPECT_FALSE(startAt(path)) << "the variable must not name, and so delete, an existing file";
    std::ifstream kept(path);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "precious");
    // The name must be free again, since bind fails on a path that exists.
    fs::remove(path);

    // A socket left by a killed run: nobody listens on it any more.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Binding creates the socket file and closing the descriptor does not remove it, so the
        // path outlives its listener.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    auto control = startAt(path);
    ASSERT_TRUE(control);
    // `control` is still alive here. The next line asks through it, to show that the refused start
    // left the first socket working.
    EXPECT_FALSE(startAt(path)) << "a socket somebody listens on is not taken over";
    EXPECT_EQ(askOverSocket(path, "find Nothing"), "error no view Nothing\n.\n");
}

// A peer that sends commands and never reads its replies must not freeze the window.
TEST_F(RemoteControlTest, APeerThatNeverReadsDoesNotBlockTheMainThread) {
    const auto path = runtime + "/control";
    auto control = startAt(path);
    ASSERT_TRUE(control);
    // Non-blocking on this side too: once the buffers fill, a waiting send would freeze the thread
    // that also has to run the control.
    const int greedy = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(greedy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Far more reply than a socket buffer holds.
    std::string line = "find Nothing\n";
    std::size_t queued = 0;
    // Each round lets the control work, then sends up to 50 commands. The round limit ends the
    // loop if the control stops taking them.
    for (int round = 0; round < 4000 && queued < 40000; ++round) {
        QApplication::processEvents();
        for (int i = 0; i < 50; ++i) {
            // A full buffer gives -1 and ends the burst; the next round pumps events before trying
            // again.
            if (::send(greedy, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) break;
            ++queued;
        }
    }
    // A command is 13 bytes and its reply 24, so 20,000 commands are 260,000 bytes in and call for
    // 480,000 bytes of answers nobody reads.
    EXPECT_GT(queued, 20000u);
    // Another peer is still served: the main thread never waited on the first one.
    EXPECT_EQ(askOverSocket(path, "find Nothing"), "error no view Nothing\n.\n");
    ::close(greedy);
}

TEST_F(RemoteControlTest, CommandsFindClickTypeSlidePickAndRead) {
    showWindow();
    const auto path = runtime + "/control";
    auto control = startAt(path);
    ASSERT_TRUE(control);

    struct Case {
        const char* command;
        const char* reply;  // its start
    };
    // Run in order on one window, and later rows read what earlier ones did: `value Name` needs
    // the typing before it, and `value Level` the slide.
    const Case cases[] = {
        {"find \"Press Me\"", "ok Button | 10 10 80 24 | Controls | enabled"},
        {"find Press Me", "ok Button"},  // the whole rest names the view
        {"click \"Press Me\"", "ok"},
        {"type Name Ada Lovelace", "ok"},
        {"value Name", "ok Ada Lovelace"},
        {"type Password s3cret", "ok"},
        {"value Password", "ok "},
        {"slide Level 6", "ok"},
        {"value Level", "ok 6"},
        {"items Choice", "ok\nOne\nTwo words"},
        {"pick Choice Two words", "ok"},
        {"value Choice", "ok Two words"},
        {"pick Choice Three", "error no item Three"},
        {"slide Name 3", "error not a slider"},
        {"type Level x", "error not a text field"},
        {"find \"Press Me#2\"", "error no view Press Me#2"},
        {"key Name f5", "error unknown key f5"},
        {"dance", "error"},
        {"dialog", "error no dialog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // rfind from position 0 finds the text only at the very start, so this is a "starts with"
        // test. The message runs the command a second time, but only after a mismatch; a failed
        // click row can therefore also disturb the counts below.
        EXPECT_EQ(RemoteControl::execute(c.command).rfind(c.reply, 0), 0u) << RemoteControl::execute(c.command);
    }
    EXPECT_EQ(presses, 1);
    // The pick of "Three" is refused and sends no action, so only "Two words" counts.
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(secret->stringValue(), "s3cret");
    // The range of 24 lies over at most 160 points of height, at least 0.15 a point, so the
    // tolerance takes in a step of about one point.
    EXPECT_NEAR(slider->doubleValue(), 6, 0.2);
    // The tree names what a test can ask for and never shows a field's text.
    const auto tree = askOverSocket(path, "tree");
    EXPECT_NE(tree.find("window \"Controls\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("id=\"Level\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("title=\"Press Me\""), std::string::npos) << tree;
    EXPECT_EQ(tree.find("s3cret"), std::string::npos) << tree;

    // A press is answered at once and clicks on the next turn.
    EXPECT_EQ(askOverSocket(path, "press Press Me"), "ok\n.\n");
    // The click comes after the reply, so `presses` may still be 1 here. The loop is bounded, so a
    // lost click fails the check below instead of hanging.
    for (int i = 0; i < 50 && presses < 2; ++i) QApplication::processEvents();
    EXPECT_EQ(presses, 2);
}

}  // namespace
