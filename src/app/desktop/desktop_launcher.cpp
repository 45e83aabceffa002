/*
 * Starts a program with posix_spawnp, its standard input and output tied to /dev/null, and turns
 * the way it ended into one integer. The asynchronous form wraps the waiting one: a background
 * task blocks in waitpid, then posts the status to the main queue. Opening a URL builds on that,
 * and a separate PATH search tells beforehand whether a program can be run.
 */
#include "app/desktop/desktop_launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "foundation/dispatch.h"
#include "foundation/logging.h"

extern char** environ;

namespace app {

int DesktopLauncher::runAndWait(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings of argv, which must stay alive until the spawn; the list
    // needs its closing null.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helpers may talk on standard output; none of it is ours to read.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait; going round again keeps the child from being left unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) {
        // posix_spawnp reports a missing program as exit 127 from the child.
        return WEXITSTATUS(status);
    }
    // Ended by a signal: there is no exit status, so this gives the same -1 as a failed start.
    return -1;
}

void DesktopLauncher::run(std::vector<std::string> argv, Completion completion) {
    foundation::globalQueue().async([argv = std::move(argv), completion = std::move(completion)] {
        const int status = runAndWait(argv);
        if (completion) foundation::mainQueue().async([completion, status] { completion(status); });
    });
}

bool DesktopLauncher::isAvailable(const std::string& program) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty part of PATH means the current directory, so "/bin::/usr/bin" also tries
        // "./program".
        if (folder.empty()) folder = ".";
        const auto candidate = folder + "/" + program;
        struct stat info {};
        // Directories can carry the execute bit too, hence the test for a regular file.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

void DesktopLauncher::openURL(const std::string& url, Completion completion) {
    run({"xdg-open", url}, [url, completion = std::move(completion)](int status) {
        if (status != 0) VLOG_ERROR("Opening " + url + " failed: xdg-open ended with " + std::to_string(status));
        if (completion) completion(status);
    });
}

}  // namespace app
