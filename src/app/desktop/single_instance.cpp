#include "app/desktop/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/dispatch.h"
#include "foundation/logging.h"

namespace app {

namespace {

constexpr char kReopen[] = "reopen\n";
constexpr char kAnswer[] = "ok\n";

bool fillAddress(const std::string& path, sockaddr_un& address) {
    if (path.size() >= sizeof address.sun_path) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Asks the running copy to reopen; true once it answered.
bool handOver(const std::string& path) {
    sockaddr_un address{};
    if (!fillAddress(path, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, kReopen, sizeof kReopen - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kReopen - 1)) {
        pollfd p{fd, POLLIN, 0};
        char reply[8] = {};
        answered = ::poll(&p, 1, 5000) > 0 && ::recv(fd, reply, sizeof reply - 1, 0) > 0 &&
                   std::strncmp(reply, kAnswer, sizeof kAnswer - 1) == 0;
    }
    ::close(fd);
    return answered;
}

bool sameUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

}  // namespace

struct SingleInstance::State {
    std::string path;
    int lockFd = -1;
    int listenFd = -1;
    int stopFd = -1;
    std::function<void()> onReopen;
    std::thread listener;
};

std::string SingleInstance::defaultSocketPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/aurvane-velliq.socket";
    const std::string folder = "/tmp/aurvane-velliq-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    return folder + "/aurvane-velliq.socket";
}

SingleInstance::Result SingleInstance::acquire(const std::string& socketPath, std::function<void()> onReopen) {
    Result result;
    const auto lockPath = socketPath + ".lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        VLOG_ERROR("Single instance: cannot open " + lockPath + ": " + std::strerror(errno));
        return result;
    }
    // Whoever holds the lock is the running copy; a launch racing it waits for its
    // socket to answer.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (handOver(socketPath)) {
                result.role = Role::handedOver;
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        VLOG_ERROR("Single instance: another copy holds " + lockPath + " but does not answer");
        return result;
    }

    ::unlink(socketPath.c_str());  // left by a copy that is gone: the lock was free
    sockaddr_un address{};
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!fillAddress(socketPath, address) || listenFd < 0 ||
        ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd, 8) != 0) {
        VLOG_ERROR("Single instance: cannot listen on " + socketPath + ": " + std::strerror(errno));
        if (listenFd >= 0) ::close(listenFd);
        ::close(lockFd);
        return result;
    }
    ::chmod(socketPath.c_str(), 0600);

    auto state = std::make_shared<State>();
    state->path = socketPath;
    state->lockFd = lockFd;
    state->listenFd = listenFd;
    state->stopFd = eventfd(0, EFD_CLOEXEC);
    state->onReopen = std::move(onReopen);
    state->listener = std::thread([raw = state.get()] {
        for (;;) {
            pollfd fds[2] = {{raw->listenFd, POLLIN, 0}, {raw->stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            const int client = ::accept4(raw->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            pollfd p{client, POLLIN, 0};
            char request[16] = {};
            if (sameUser(client) && ::poll(&p, 1, 2000) > 0 && ::recv(client, request, sizeof request - 1, 0) > 0 &&
                std::strncmp(request, kReopen, sizeof kReopen - 1) == 0) {
                auto reopen = raw->onReopen;
                foundation::mainQueue().async([reopen] {
                    VLOG_INFO("Another launch handed over: reopening");
                    if (reopen) reopen();
                });
                ::send(client, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
            }
            ::close(client);
        }
    });
    result.role = Role::primary;
    result.instance.reset(new SingleInstance(std::move(state)));
    return result;
}

SingleInstance::SingleInstance(std::shared_ptr<State> state) : state_(std::move(state)) {}

SingleInstance::~SingleInstance() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(state_->stopFd, &one, sizeof one);
    if (state_->listener.joinable()) state_->listener.join();
    ::unlink(state_->path.c_str());
    ::close(state_->listenFd);
    ::close(state_->stopFd);
    ::close(state_->lockFd);
}

}  // namespace app
