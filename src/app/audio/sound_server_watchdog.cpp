/*
 * Spawns a helper process tied to the app by a socket pair and sends it newline-terminated text
 * commands. One end of the pair stays in the returned object, the other becomes the helper's
 * descriptor 3. A clean end is "quit", then closing the socket, then waiting for the helper; plain
 * destruction only closes the socket, so the helper sees the stream end without a "quit".
 */
#include "app/audio/sound_server_watchdog.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <vector>

#include "foundation/logging.h"

extern char** environ;

namespace app {

namespace {
constexpr int kHelperFd = 3;
}

std::string SoundServerWatchdog::helperBesideExecutable() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return (self.parent_path() / "velliq-audio-watchdog").string();
}

std::unique_ptr<SoundServerWatchdog> SoundServerWatchdog::start(const std::string& helperPath,
                                                                const std::string& owner, const std::string& server) {
    if (helperPath.empty() || access(helperPath.c_str(), X_OK) != 0) {
        VLOG_WARNING("Audio watchdog not found at " + helperPath +
                     ": if the app is killed, the system output stays on the loopback device");
        return nullptr;
    }
    int fds[2];
    // Close-on-exec: no other child may hold our end open past our death.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        VLOG_WARNING("Audio watchdog not started: no socket pair");
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy at descriptor 3 has no close-on-exec flag, so it survives into the helper.
    posix_spawn_file_actions_adddup2(&actions, fds[1], kHelperFd);
    std::vector<std::string> args{helperPath, "--fd", std::to_string(kHelperFd), "--owner", owner};
    if (!server.empty()) {
        args.push_back("--server");
        args.push_back(server);
    }
    std::vector<char*> argv;
    // These pointers refer into the strings of args, so args must stay alive and unchanged until
    // posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, helperPath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The helper has its own copy by now. If ours stayed open, the far end would still look alive
    // after the helper died and sends would not fail.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        VLOG_WARNING("Audio watchdog not started: " + helperPath);
        return nullptr;
    }
    VLOG_INFO("Audio watchdog started (pid " + std::to_string(pid) + ")");
    return std::unique_ptr<SoundServerWatchdog>(new SoundServerWatchdog(fds[0], pid));
}

SoundServerWatchdog::~SoundServerWatchdog() {
    if (fd_ >= 0) close(fd_);
    // Reaped when it is already done; otherwise it outlives us on purpose.
    if (pid_ > 0) waitpid(pid_, nullptr, WNOHANG);
}

void SoundServerWatchdog::send(const std::string& line) {
    if (fd_ < 0) return;
    std::string text = line + "\n";
    // Without MSG_NOSIGNAL a dead helper would raise SIGPIPE in the app; with MSG_DONTWAIT a full
    // buffer fails instead of blocking.
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(text.size()))
        VLOG_WARNING("Audio watchdog did not take the message: " + line);
}

void SoundServerWatchdog::setListeningDevice(const std::string& uid) {
    // A newline inside the uid would be read as the start of a second command.
    if (uid.empty() || uid == listening_ || uid.find('\n') != std::string::npos) return;
    listening_ = uid;
    send("listen " + uid);
}

void SoundServerWatchdog::quitCleanly() {
    send("quit");
    close(fd_);
    fd_ = -1;
    // It ends at once on "quit".
    if (pid_ > 0 && waitpid(pid_, nullptr, 0) == pid_) pid_ = -1;
}

}  // namespace app
