// The app as a process on the simulated devices (no sound server): a crash leaves a
// report that the next launch finds and keeps beside the logs.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::waitFor;

namespace {

class AppLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"config", "data", "state", "runtime"}) fs::create_directories(home + "/" + sub);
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
    std::unique_ptr<ChildProcess> launch(const std::string& name) {
        auto app = std::make_unique<ChildProcess>(std::vector<std::string>{VELLIQ_APP_BINARY}, home + "/" + name + ".out",
                                                  environment());
        EXPECT_TRUE(waitFor([&] { return app->outputContains("Application did finish launching"); }, 60))
            << app->output();
        return app;
    }
    std::string crashes() const { return home + "/state/aurvane-velliq/crashes"; }

    test_support::TempFolder folder_{"velliq-app"};
    std::string home = folder_.path();
};

TEST_F(AppLifecycleTest, ACrashIsReportedAndFoundByTheNextLaunch) {
    auto first = launch("first");
    const auto pid = first->pid();
    const auto status = first->terminate(SIGSEGV, 20);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGSEGV);
    const auto left = crashes() + "/running-" + std::to_string(pid) + ".report";
    ASSERT_TRUE(fs::exists(left));
    EXPECT_NE(test_support::readWholeFile(left).find("Signal: 11 (SIGSEGV)"), std::string::npos);

    auto second = launch("second");
    EXPECT_TRUE(second->outputContains("Application recovers from a crash")) << second->output();
    std::vector<fs::path> kept;
    for (const auto& item : fs::directory_iterator(crashes()))
        if (item.is_directory()) kept.push_back(item.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(fs::exists(kept[0] / "report.txt"));
    // The logs of the run that crashed, beside the report.
    EXPECT_NE(test_support::readWholeFile((kept[0] / "log.txt").string()).find("Application did finish launching"),
              std::string::npos);

    // A clean quit leaves nothing for the run after it.
    const auto quit = second->terminate(SIGTERM, 30);
    ASSERT_TRUE(quit);
    EXPECT_TRUE(WIFEXITED(*quit) && WEXITSTATUS(*quit) == 0) << second->output();
    auto third = launch("third");
    EXPECT_FALSE(third->outputContains("Application recovers from a crash"));
}

TEST_F(AppLifecycleTest, ASecondLaunchHandsOverToTheFirstAndEnds) {
    auto first = launch("first");
    ChildProcess second({VELLIQ_APP_BINARY}, home + "/second.out", environment());
    const auto status = second.wait(30);
    ASSERT_TRUE(status) << second.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(second.outputContains("already running")) << second.output();
    EXPECT_TRUE(waitFor([&] { return first->outputContains("Another launch handed over: reopening"); }, 10))
        << first->output();
    EXPECT_TRUE(first->alive());
    EXPECT_FALSE(second.outputContains("Application did finish launching"));
}

}  // namespace
