/*
 * Checks that UserDefaults shares one file between processes. Each test keeps an instance open
 * here and starts a helper program on the same path, then compares exit codes, printed text and
 * values read back. The helper prefixes its output with int or other, so the stored type is tested
 * along with the text.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/user_defaults.h"
#include "support/temp_folder.h"

using foundation::UserDefaults;
using foundation::Value;

namespace {

struct Run {
    int status;
    std::string out;
};

// Runs the helper without a shell so paths and values need no quoting.
Run runHelper(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {-1, {}};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        // execv takes mutable char pointers into these strings, so helper and copy must stay alive
        // until the call.
        std::string helper = DEFAULTS_PROCESS_HELPER;
        argv.push_back(helper.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(helper.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output
        // inherited from the test process.
        _exit(127);
    }
    // Without this close the parent would hold a write end itself and the read loop would never
    // see the end of the data.
    close(pipeFds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    close(pipeFds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, because a child blocked on a full pipe would never
    // exit.
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class DefaultsProcessTest : public ::testing::Test {
protected:
    // Members initialise in declaration order, and dir_ and path_ are built from folder_, so this
    // order must stay.
    test_support::TempFolder folder_{"velliq-defaults-proc"};
    std::string dir_ = folder_.path();
    std::string path_ = dir_ + "/defaults.json";
};

}  // namespace

TEST_F(DefaultsProcessTest, AnotherProcessReadsWhatThisOneWrote) {
    UserDefaults defaults(path_);
    ASSERT_TRUE(defaults.set("kSettings_Name", "first value"));
    ASSERT_TRUE(defaults.set("kSettings_Count", 41));
    auto r = runHelper({path_, "get", "kSettings_Name"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "other:first value");
    r = runHelper({path_, "get", "kSettings_Count"});
    EXPECT_EQ(r.out, "int:41");
    EXPECT_EQ(runHelper({path_, "get", "kSettings_Missing"}).status, 1);
}

TEST_F(DefaultsProcessTest, ThisProcessSeesWhatAnotherOneWroteWithoutReopening) {
    UserDefaults defaults(path_);
    ASSERT_TRUE(defaults.set("mine", 1));
    // Reading the absent key first means a remembered miss would make the later lookup fail.
    EXPECT_FALSE(defaults.object("theirs"));
    ASSERT_EQ(runHelper({path_, "set", "theirs", "from helper"}).status, 0);
    EXPECT_EQ(defaults.stringForKey("theirs"), "from helper");
    ASSERT_EQ(runHelper({path_, "setint", "mine", "7"}).status, 0);
    EXPECT_EQ(defaults.integerForKey("mine"), 7);
    EXPECT_EQ(defaults.object("mine")->type(), Value::Type::Integer);
    // Our next write keeps the other process's key.
    ASSERT_TRUE(defaults.set("again", true));
    EXPECT_EQ(runHelper({path_, "get", "theirs"}).out, "other:from helper");
}
