#pragma once
// The test's end of the app's test-control socket (ui/testing/remote_control.h): one
// command line out, the reply lines back, every read bounded in time.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "support/child_process.h"

namespace test_support {

class RemoteControlClient {
public:
    explicit RemoteControlClient(std::string path) : path_(std::move(path)) {}
    ~RemoteControlClient() { disconnect(); }
    RemoteControlClient(const RemoteControlClient&) = delete;
    RemoteControlClient& operator=(const RemoteControlClient&) = delete;

    // Waits (bounded) until the app listens.
    bool connect(double seconds) {
        return waitFor([&] { return tryConnect(); }, seconds);
    }
    // The reply without its ending line; "error timeout" or "error closed" when none came.
    std::string ask(const std::string& line, double seconds = 10) {
        if (fd_ < 0 && !tryConnect()) return "error closed";
        const std::string out = line + "\n";
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
            disconnect();
            return "error closed";
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::string reply;
        while (reply.size() < 3 || reply.compare(reply.size() - 3, 3, "\n.\n") != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                disconnect();  // a late reply must not answer the next question
                return "error timeout";
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                disconnect();
                return "error closed";
            }
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        reply.resize(reply.size() - 3);
        return reply;
    }
    bool ok(const std::string& line) { return ask(line).rfind("ok", 0) == 0; }
    // Polls the command (bounded) until its reply contains `text`.
    bool waitForReply(const std::string& line, const std::string& text, double seconds) {
        return waitFor([&] { return ask(line).find(text) != std::string::npos; }, seconds);
    }
    void disconnect() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool tryConnect() {
        disconnect();
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
        disconnect();
        return false;
    }

    std::string path_;
    int fd_ = -1;
};

}  // namespace test_support
