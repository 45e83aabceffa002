// The single-instance hand-over under a busy socket, a copy that holds the lock but no
// longer answers, and a runtime folder that is not ours.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/desktop/single_instance.h"
#include "foundation/run_loop.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Connects and sends nothing, which leaves the listener waiting for a request. Returns the
// descriptor, which the caller closes, or -1 on failure.
int connectIdle(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and at most its size minus one is copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Thirty idle connections at 2 seconds each would take 60 seconds one after another, while the
// second launch waits only 10. It can hand over only if they are not served in a row.
TEST(SingleInstanceTest, IdleConnectionsDoNotHoldUpTheNextLaunch) {
    foundation::VirtualClock clock;
    test_support::TempFolder folder;
    const auto socket = folder.path() + "/app.socket";
    int reopened = 0;
    // Each idle connection may wait its full time; one launch's patience is shorter
    // than thirty of them in a row.
    app::SingleInstance::Options options;
    options.requestWaitSeconds = 2.0;
    auto first = app::SingleInstance::acquire(socket, [&] { ++reopened; }, options);
    ASSERT_EQ(first.role, app::SingleInstance::Role::primary);

    std::vector<int> idle;
    // Connected before the second launch, so they are ahead of its request.
    for (int i = 0; i < 30; ++i) idle.push_back(connectIdle(socket));
    for (int fd : idle) ASSERT_GE(fd, 0);

    app::SingleInstance::Options later;
    later.handOverWaitSeconds = 10.0;
    // This thread is inside acquire() while the first copy has to answer, so the answer cannot
    // depend on the main run loop. Only the reopen callback does, which is why the clock is
    // advanced for it afterwards.
    auto second = app::SingleInstance::acquire(socket, [] {}, later);
    EXPECT_EQ(second.role, app::SingleInstance::Role::handedOver);
    EXPECT_TRUE(clock.advanceUntil([&] { return reopened == 1; }, 10.0));
    for (int fd : idle) ::close(fd);
}

TEST(SingleInstanceTest, ALockHeldByACopyThatDoesNotAnswerIsBusyNotASecondCopy) {
    test_support::TempFolder folder;
    const auto socket = folder.path() + "/app.socket";
    const int lock = ::open((socket + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    // A flock lock belongs to the open file, not to the process, so this descriptor shuts out
    // acquire() in the same process just as another copy would. Nobody listens on the socket, so
    // the hand-over goes unanswered until the 0.2 seconds are up.
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    app::SingleInstance::Options options;
    options.handOverWaitSeconds = 0.2;
    auto launch = app::SingleInstance::acquire(socket, [] {}, options);
    EXPECT_EQ(launch.role, app::SingleInstance::Role::busy);
    EXPECT_FALSE(launch.instance);
    EXPECT_FALSE(fs::exists(socket)) << "a busy launch never listens";
    ::close(lock);
}

// Each refused path breaks one rule: open permissions, a link, a plain file or another owner.
TEST(SingleInstanceTest, OnlyAPrivateFolderOfOurOwnHoldsTheSocket) {
    test_support::TempFolder folder;
    const auto made = folder.path() + "/made";
    EXPECT_TRUE(app::SingleInstance::ensurePrivateFolder(made));
    // lstat looks at the path itself, so a link in its place would not pass as the folder.
    struct stat info{};
    ASSERT_EQ(::lstat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(app::SingleInstance::ensurePrivateFolder(made)) << "our own folder is used again";

    const auto open = folder.path() + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // mkdir's mode is cut down by the umask, so the open permissions are set in a step of their
    // own.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    EXPECT_FALSE(app::SingleInstance::ensurePrivateFolder(open));

    // The link leads to the folder accepted above, so only its being a link can be the reason for
    // the refusal.
    const auto link = folder.path() + "/link";
    ASSERT_EQ(::symlink(made.c_str(), link.c_str()), 0);
    EXPECT_FALSE(app::SingleInstance::ensurePrivateFolder(link)) << "a link is never followed";

    const auto file = folder.path() + "/file";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    EXPECT_FALSE(app::SingleInstance::ensurePrivateFolder(file));

    if (::getuid() == 0) {  // only root can hand a folder to someone else
        const auto foreign = folder.path() + "/foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        // The mode is 0700 here as well, so the owner alone decides.
        EXPECT_FALSE(app::SingleInstance::ensurePrivateFolder(foreign));
    }
}
