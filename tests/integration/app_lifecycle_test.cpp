// The app as a process on the simulated devices (no sound server): a crash leaves a
// report that the next launch finds and keeps beside the logs.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::waitFor;

namespace {

// Runs the real app binary with a home folder of its own. Launches within one test share that
// home, which is how a later run can find the report of an earlier one; between tests nothing is
// shared.
class AppLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"config", "data", "state", "runtime"}) fs::create_directories(home + "/" + sub);
        // The runtime folder is for its owner alone (mode 0700), as the XDG base directory rules
        // demand.
        fs::permissions(home + "/runtime", fs::perms::owner_all);
    }

    std::vector<std::string> environment() const {
        return {"HOME=" + home,
                "XDG_CONFIG_HOME=" + home + "/config",
                "XDG_DATA_HOME=" + home + "/data",
                "XDG_STATE_HOME=" + home + "/state",
                "XDG_RUNTIME_DIR=" + home + "/runtime",
                // The simulated devices, and no sound server to stumble on.
                "VELLIQ_SIMULATED_AUDIO=1",
                "PULSE_SERVER=unix:" + home + "/runtime/no-server",
                "DBUS_SESSION_BUS_ADDRESS",
                "DISPLAY",
                "WAYLAND_DISPLAY",
                // Nothing answers there: the app runs offline.
                "VELLIQ_BASE_URL=http://127.0.0.1:9/v0"};
    }
    // Starts the app and waits up to 60 seconds for its launch message. The check is an EXPECT, so
    // a process is returned even if the message never came and the caller goes on with it. The
    // name picks the output file, so each run in a test needs a different one.
    std::unique_ptr<ChildProcess> launch(const std::string& name) {
        auto app = std::make_unique<ChildProcess>(std::vector<std::string>{VELLIQ_APP_BINARY}, home + "/" + name + ".out",
                                                  environment());
        EXPECT_TRUE(waitFor([&] { return app->outputContains("Application did finish launching"); }, 60))
            << app->output();
        return app;
    }
    std::string crashes() const { return home + "/state/aurvane-velliq/crashes"; }

    // Must stay above home, which is initialised from it.
    test_support::TempFolder folder_{"velliq-app"};
    std::string home = folder_.path();
};

TEST_F(AppLifecycleTest, ACrashIsReportedAndFoundByTheNextLaunch) {
    auto first = launch("first");
    // Taken while the process is alive, because the report's file name is built from it.
    const auto pid = first->pid();
    const auto status = first->terminate(SIGSEGV, 20);
    ASSERT_TRUE(status);
    // The app must still die of the signal after writing its report; an ordinary exit would hide
    // the crash from whoever waits for the process.
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGSEGV);
    const auto left = crashes() + "/running-" + std::to_string(pid) + ".report";
    ASSERT_TRUE(fs::exists(left));
    EXPECT_NE(test_support::readWholeFile(left).find("Signal: 11 (SIGSEGV)"), std::string::npos);

    auto second = launch("second");
    EXPECT_TRUE(second->outputContains("Application recovers from a crash")) << second->output();
    std::vector<fs::path> kept;
    // The recovered report lies in a folder of its own, so plain files such as a running report of
    // the second process are passed over.
    for (const auto& item : fs::directory_iterator(crashes()))
        if (item.is_directory()) kept.push_back(item.path());
    // Fatal, because kept[0] is used below.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(fs::exists(kept[0] / "report.txt"));
    // The logs of the run that crashed, beside the report.
    EXPECT_NE(test_support::readWholeFile((kept[0] / "log.txt").string()).find("Application did finish launching"),
              std::string::npos);

    // A clean quit leaves nothing for the run after it.
    const auto quit = second->terminate(SIGTERM, 30);
    ASSERT_TRUE(quit);
    EXPECT_TRUE(WIFEXITED(*quit) && WEXITSTATUS(*quit) == 0) << second->output();
    // The second run ended with exit code 0, so the third must not announce a recovery, although
    // the kept report of the first crash is still on disk.
    auto third = launch("third");
    EXPECT_FALSE(third->outputContains("Application recovers from a crash"));
}

// A sound server that takes the connection and never answers holds the app in its
// audio set-up, well before the delegate runs.
class SilentSoundServer {
public:
    explicit SilentSoundServer(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field, and the address was zeroed above, so the
        // path is always terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // The chain stops at the first failure. Once it is true, clients can connect, even before
        // accept() is called, since the kernel queues them.
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 4) == 0;
    }
    ~SilentSoundServer() {
        if (client_ >= 0) ::close(client_);
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool bound() const { return bound_; }
    // Waits (bounded) for the app to connect.
    bool accept(int seconds) {
        pollfd ready{fd_, POLLIN, 0};
        // Zero is the timeout and a negative value an error; both count as no connection.
        if (::poll(&ready, 1, seconds * 1000) <= 0) return false;
        // The connection is kept open until the destructor: closing it would tell the app that the
        // server is gone and let its audio set-up go on.
        client_ = ::accept(fd_, nullptr, nullptr);
        return client_ >= 0;
    }

private:
    std::string path_;
    int fd_ = -1;
    int client_ = -1;
    bool bound_ = false;
};

TEST_F(AppLifecycleTest, ACrashDuringStartUpLeavesAReport) {
    const auto socket = home + "/runtime/silent-server";
    SilentSoundServer server(socket);
    ASSERT_TRUE(server.bound());
    auto env = environment();
    // The real backend, held up by a server that never answers.
    std::erase(env, std::string("VELLIQ_SIMULATED_AUDIO=1"));
    // This entry comes after the PULSE_SERVER that environment() already holds. The accept below
    // succeeds only if the app uses this one.
    env.push_back("PULSE_SERVER=unix:" + socket);
    // Started directly, since launch() waits for a message that must not appear in this test.
    auto first = std::make_unique<ChildProcess>(std::vector<std::string>{VELLIQ_APP_BINARY}, home + "/early.out", env);
    // A connection shows that the app has reached its audio set-up, so the signal below strikes at
    // that point and not at some random moment.
    ASSERT_TRUE(server.accept(60)) << first->output();
    const auto pid = first->pid();
    const auto status = first->terminate(SIGSEGV, 20);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFSIGNALED(*status));
    // Still waiting for the sound server when it crashed.
    ASSERT_FALSE(first->outputContains("Audio backend:")) << first->output();
    EXPECT_FALSE(first->outputContains("Application did finish launching"));
    const auto left = crashes() + "/running-" + std::to_string(pid) + ".report";
    ASSERT_TRUE(fs::exists(left));
    EXPECT_NE(test_support::readWholeFile(left).find("Signal: 11 (SIGSEGV)"), std::string::npos);

    // launch() uses the unchanged environment with simulated audio again, so this run gets past
    // the point where the first was held.
    auto second = launch("second");
    EXPECT_TRUE(second->outputContains("Application recovers from a crash")) << second->output();
}

TEST_F(AppLifecycleTest, ASecondLaunchHandsOverToTheFirstAndEnds) {
    auto first = launch("first");
    // Not started through launch(), because this process is expected to end without ever finishing
    // its own launch.
    ChildProcess second({VELLIQ_APP_BINARY}, home + "/second.out", environment());
    const auto status = second.wait(30);
    ASSERT_TRUE(status) << second.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(second.outputContains("already running")) << second.output();
    // Polled, because the second process may end before the first has logged the request.
    EXPECT_TRUE(waitFor([&] { return first->outputContains("Another launch handed over: reopening"); }, 10))
        << first->output();
    EXPECT_TRUE(first->alive());
    EXPECT_FALSE(second.outputContains("Application did finish launching"));
}

}  // namespace
