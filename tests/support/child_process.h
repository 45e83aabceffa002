#pragma once
// A child process for end-to-end tests: started with its output in a file, killed when
// the object goes, waited for with bounded polls.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

// Polls (bounded) instead of sleeping a fixed time.
inline bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The command's standard output (with its error output too when asked), trailing
// blanks and newlines removed.
inline std::string shellOutput(const std::string& command, bool withErrors = false) {
    std::string out;
    if (FILE* pipe = popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, pipe)) out += buf;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ChildProcess {
public:
    // `environment` entries are "NAME=value" set in the child; "NAME" alone unsets it.
    ChildProcess(std::vector<std::string> argv, std::string output = "/dev/null",
                 std::vector<std::string> environment = {})
        : output_(std::move(output)) {
        pid_ = fork();
        if (pid_ == 0) {
            for (const auto& entry : environment) {
                const auto equals = entry.find('=');
                if (equals == std::string::npos) ::unsetenv(entry.c_str());
                else ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
            }
            const int fd = ::open(output_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        exitStatus_ = status;
        return false;
    }
    // Sends the signal and waits (bounded) for the exit; the wait status, or none.
    std::optional<int> terminate(int signal, double timeout) {
        if (pid_ <= 0) return exitStatus_;
        kill(pid_, signal);
        if (!waitFor([&] { return !alive(); }, timeout)) return std::nullopt;
        return exitStatus_;
    }
    // Waits (bounded) for the process to end by itself.
    std::optional<int> wait(double timeout) {
        if (!waitFor([&] { return !alive(); }, timeout)) return std::nullopt;
        return exitStatus_;
    }
    bool outputContains(const std::string& text) const { return readWholeFile(output_).find(text) != std::string::npos; }
    std::string output() const { return readWholeFile(output_); }
    pid_t pid() const { return pid_; }

private:
    std::string output_;
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

}  // namespace test_support
