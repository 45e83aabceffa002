/*
 * Keeps one running copy per user with a file lock that decides who is first and a Unix socket
 * that later launches talk to. acquire() either takes the lock, binds the socket and starts a
 * listener thread, or finds the lock held and retries a short request and answer exchange until
 * its time is up. The listener polls the socket, its clients and a stop descriptor, and passes
 * each valid request to the main queue. Destroying the instance stops that thread before its
 * descriptors are closed.
 */
#include "app/desktop/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/dispatch.h"
#include "foundation/logging.h"

namespace app {

namespace {

// Both sides use sizeof minus one, so the terminating zero is neither sent nor compared: 7 bytes
// go out and 3 come back.
constexpr char kReopen[] = "reopen\n";
constexpr char kAnswer[] = "ok\n";

// The path must leave room for its terminating zero. With Linux's 108-byte sun_path, 107
// characters fit and 108 are refused rather than cut short.
bool fillAddress(const std::string& path, sockaddr_un& address) {
    if (path.size() >= sizeof address.sun_path) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The kernel supplies these credentials, not the peer's message. A failed query counts as a
// different user.
bool sameUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

// Asks the running copy to reopen; true once it answered.
bool handOver(const std::string& path) {
    sockaddr_un address{};
    if (!fillAddress(path, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answered = false;
    // MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a SIGPIPE
    // that would end this process.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, kReopen, sizeof kReopen - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kReopen - 1)) {
        pollfd p{fd, POLLIN, 0};
        // At most 7 bytes are read into 8 zeroed ones, so the reply stays terminated for the
        // comparison. The poll before it limits the wait for an answer to five seconds.
        char reply[8] = {};
        // Only a copy of this user's may be the one that answers.
        answered = sameUser(fd) && ::poll(&p, 1, 5000) > 0 && ::recv(fd, reply, sizeof reply - 1, 0) > 0 &&
                   std::strncmp(reply, kAnswer, sizeof kAnswer - 1) == 0;
    }
    ::close(fd);
    return answered;
}

}  // namespace

// The listener thread uses this through a raw pointer, so it must outlive the thread; the
// destructor joins before letting go of it.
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
    // The user id in the name keeps users apart in the shared /tmp. An empty result makes
    // acquire() return `failed`.
    const std::string folder = "/tmp/aurvane-velliq-" + std::to_string(::getuid());
    if (!ensurePrivateFolder(folder)) return {};
    return folder + "/aurvane-velliq.socket";
}

bool SingleInstance::ensurePrivateFolder(const std::string& folder) {
    // An existing entry is no error yet: the checks below decide whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        VLOG_ERROR("Single instance: cannot create " + folder + ": " + std::strerror(errno));
        return false;
    }
    // lstat looks at the entry itself; stat would follow a symbolic link and report on its target,
    // so the link test could never match.
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0) {
        VLOG_ERROR("Single instance: cannot read " + folder + ": " + std::strerror(errno));
        return false;
    }
    // The first matching reason is the one logged. For the mode, 0750 & 077 leaves 050 and is
    // refused, while 0700 leaves 0 and passes.
    std::string why;
    if (S_ISLNK(info.st_mode)) why = "it is a symbolic link";
    else if (!S_ISDIR(info.st_mode)) why = "it is not a folder";
    else if (info.st_uid != ::getuid()) why = "another user owns it";
    else if ((info.st_mode & 077) != 0) why = "other users may open it";
    if (!why.empty()) {
        VLOG_ERROR("Single instance: refusing " + folder + ": " + why);
        return false;
    }
    return true;
}

SingleInstance::Result SingleInstance::acquire(const std::string& socketPath, std::function<void()> onReopen) {
    return acquire(socketPath, std::move(onReopen), Options{});
}

SingleInstance::Result SingleInstance::acquire(const std::string& socketPath, std::function<void()> onReopen,
                                               Options options) {
    Result result;
    if (socketPath.empty()) return result;
    // The lock needs a file of its own because the socket file is removed and made anew by each
    // primary. The lock belongs to the open descriptor, so the kernel frees it even after a crash,
    // and O_CLOEXEC keeps a program started from here from holding it on.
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
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<long>(options.handOverWaitSeconds * 1000));
        // Tries at least once, even with a wait of zero. The deadline is checked between attempts,
        // so an attempt already waiting for its answer can run past it.
        do {
            if (handOver(socketPath)) {
                result.role = Role::handedOver;
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        VLOG_ERROR("Single instance: another copy holds " + lockPath + " but does not answer");
        result.role = Role::busy;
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
    // Writing to this descriptor wakes the listener's poll, which may otherwise sleep without a
    // time limit.
    state->stopFd = eventfd(0, EFD_CLOEXEC);
    state->onReopen = std::move(onReopen);
    const int requestWaitMs = static_cast<int>(options.requestWaitSeconds * 1000);
    state->listener = std::thread([raw = state.get(), requestWaitMs] {
        // Every connection is served side by side: one that never speaks only costs its
        // own slot until its time is up, never the next launch's hand-over.
        struct Client {
            int fd;
            std::chrono::steady_clock::time_point deadline;
        };
        constexpr std::size_t kMaxClients = 64;
        std::vector<Client> clients;
        std::vector<pollfd> fds;
        for (;;) {
            // Rebuilt each round with a fixed layout: 0 is the listening socket, 1 the stop
            // signal, and client i sits at i + 2.
            fds.assign({{raw->listenFd, POLLIN, 0}, {raw->stopFd, POLLIN, 0}});
            const auto now = std::chrono::steady_clock::now();
            // Minus one sleeps until something happens; with clients waiting, the nearest deadline
            // sets the limit.
            int timeout = -1;
            for (const auto& c : clients) {
                fds.push_back({c.fd, POLLIN, 0});
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
                // The cast drops fractions, so one millisecond is added: with 0.4 ms left, poll
                // gets 1 instead of 0 and does not spin until the deadline.
                const int ms = left < 0 ? 0 : static_cast<int>(left) + 1;
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) break;
            const auto after = std::chrono::steady_clock::now();
            std::vector<Client> still;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                const auto& c = clients[i];
                if (fds[i + 2].revents) {
                    char request[16] = {};
                    // One read decides. A hang-up or any other text closes the connection without
                    // an answer.
                    if (::recv(c.fd, request, sizeof request - 1, MSG_DONTWAIT) > 0 &&
                        std::strncmp(request, kReopen, sizeof kReopen - 1) == 0) {
                        // Copied so that the queued block does not depend on State, which may be
                        // gone when the main queue runs it. The answer follows the queueing, not
                        // the reopening, so a busy main thread does not hold up the other launch.
                        auto reopen = raw->onReopen;
                        foundation::mainQueue().async([reopen] {
                            VLOG_INFO("Another launch handed over: reopening");
                            if (reopen) reopen();
                        });
                        ::send(c.fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    }
                    ::close(c.fd);
                } else if (after >= c.deadline) {
                    ::close(c.fd);
                } else {
                    still.push_back(c);
                }
            }
            clients.swap(still);
            // New connections come after the old ones, because `fds` has no entry for them yet.
            // One is accepted per round; poll reports any others again at once.
            if (fds[0].revents) {
                const int client = ::accept4(raw->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (client >= 0 && !sameUser(client)) {
                    ::close(client);
                } else if (client >= 0) {
                    if (clients.size() >= kMaxClients) {  // the oldest idle one makes room
                        ::close(clients.front().fd);
                        // Survivors keep their order and newcomers go to the end, so the front is
                        // the oldest: with 64 waiting, the next connection displaces it.
                        clients.erase(clients.begin());
                    }
                    clients.push_back({client, after + std::chrono::milliseconds(requestWaitMs)});
                }
            }
        }
        for (const auto& c : clients) ::close(c.fd);
    });
    result.role = Role::primary;
    result.instance.reset(new SingleInstance(std::move(state)));
    return result;
}

SingleInstance::SingleInstance(std::shared_ptr<State> state) : state_(std::move(state)) {}

// The order matters: the thread is stopped and joined before its descriptors close, and the socket
// file goes before the lock. Were the lock freed first, a new copy could bind its socket and have
// it deleted here.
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
