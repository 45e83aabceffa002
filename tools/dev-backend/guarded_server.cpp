/*
 * Accepts TCP connections itself and gives each a detached thread, which runs httplib's request
 * handling over a stream with a deadline and a byte allowance. A mutex-guarded record, shared with
 * those threads, holds the open sockets and the time each one's current request began. The accept
 * loop uses it to enforce the connection cap, and shutdown uses it to cut every connection.
 * Binding must succeed before serving starts, and serving returns only once the last connection
 * has left the record.
 */
#include "guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace dev_backend {
namespace {

using Clock = std::chrono::steady_clock;

// A handler runs on its connection's own thread, so a per-thread flag reaches the right connection
// without a lock.
thread_local bool t_close_after_response = false;

// A deadline already passed gives 0, which makes poll check once and return; a negative value
// would make it wait without limit.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
}

// Waits for `events` on fd until the deadline; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  // The time left is worked out again on each pass, so repeated signals cannot stretch the wait.
  for (;;) {
    pollfd pfd{fd, events, 0};
    const int rc = ::poll(&pfd, 1, remaining_ms(deadline));
    // A hang-up or socket error counts as ready: the recv or send that follows then reports it.
    if (rc > 0) return (pfd.revents & (events | POLLHUP | POLLERR)) != 0;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// For any other address family ip becomes empty and port keeps its old value.
void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

// A connection's socket whose reads end at the request's deadline and after its
// byte allowance, whatever the client's pace.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, const ConnectionLimits& limits) : fd_(fd), limits_(limits) {}

  void start_request() {
    deadline_ = Clock::now() + limits_.request_timeout;
    bytes_read_ = 0;
  }

  bool is_readable() const override { return wait_for(fd_, POLLIN, deadline_); }
  bool is_writable() const override {
    return wait_for(fd_, POLLOUT, Clock::now() + limits_.write_timeout);
  }

  ssize_t read(char* ptr, size_t size) override {
    // Once the allowance is used up the read fails, which ends the request instead of waiting for
    // more.
    if (bytes_read_ >= limits_.max_request_bytes) return -1;
    // With 100 bytes of allowance left, a call asking for 4096 reads at most 100.
    size = std::min(size, limits_.max_request_bytes - bytes_read_);
    for (;;) {
      // The deadline belongs to the request, not to this call, so a client sending one byte at a
      // time gains no extra time.
      if (!wait_for(fd_, POLLIN, deadline_)) return -1;
      const ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) bytes_read_ += static_cast<std::size_t>(n);
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    // Each write gets a fresh deadline, so a response may still go out after the request's own
    // deadline has passed.
    const auto deadline = Clock::now() + limits_.write_timeout;
    for (;;) {
      if (!wait_for(fd_, POLLOUT, deadline)) return -1;
      // May send only part of the data; the count goes back to the caller. MSG_NOSIGNAL turns a
      // closed peer into an error return instead of SIGPIPE.
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
  }

  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  // Refers to the server's own limits, which must outlive the stream.
  const ConnectionLimits& limits_;
  Clock::time_point deadline_ = Clock::now();
  std::size_t bytes_read_ = 0;
};

}  // namespace

GuardedServer::~GuardedServer() {
  shut_down();
  // The descriptor is closed only here, not in shut_down, so its number cannot be reused while
  // serve is still accepting on it.
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void GuardedServer::close_after_response() { t_close_after_response = true; }

int GuardedServer::bind_loopback(const std::string& host, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Takes a dotted IPv4 address only; a name such as "localhost" gives -1.
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return -1;
  }
  // Reads the address back because port 0 lets the kernel choose, and the caller needs the real
  // number.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  listen_fd_ = fd;
  return ntohs(addr.sin_port);
}

void GuardedServer::serve() {
  auto shared = shared_;
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors for now: let connections end rather than spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      break;  // shut_down closed the socket
    }
    {
      // Checking stopping and adding the socket under one lock leaves no gap: either shut_down
      // finds the socket in open and cuts it, or it is closed here.
      std::lock_guard lock(shared->mutex);
      if (shared->stopping) {
        ::close(fd);
        break;
      }
      if (static_cast<int>(shared->open.size()) >= limits_.max_connections && !make_room(*shared)) {
        refuse(fd);
        continue;
      }
      shared->open.insert(fd);
      shared->started[fd] = Clock::now();
    }
    const int nodelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    std::thread([this, shared, fd] {
      serve_connection(fd);
      // Only the shared state from here on: serve() may return and the server go.
      {
        std::lock_guard lock(shared->mutex);
        // Must come before the close: once closed, the number can be handed to a new connection,
        // whose entries this thread would then erase.
        shared->open.erase(fd);
        shared->started.erase(fd);
        if (shared->open.empty()) shared->idle.notify_all();
      }
      ::close(fd);
    }).detach();
  }
  // Connection threads use this object while they serve, so serve has to stay until open is empty.
  std::unique_lock lock(shared->mutex);
  shared->idle.wait(lock, [&] { return shared->open.empty(); });
}

void GuardedServer::shut_down() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping) return;
  shared_->stopping = true;
  // Wakes accept and every read: connections end at their next step.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  // Threads leave open under this lock before they close, so each number here still belongs to its
  // connection.
  for (const int fd : shared_->open) ::shutdown(fd, SHUT_RDWR);
}

// The caller must hold the mutex. With make_room_after at 1000 ms, a longest request of 1400 ms is
// cut and the newcomer admitted; at 300 ms nothing is cut and the newcomer is refused.
bool GuardedServer::make_room(Shared& shared) {
  // Connections still counted in `open` but already cut are not in `started`; a slow
  // crowd can therefore push `open` past the cap only by the ones on their way out.
  auto oldest = shared.started.end();
  for (auto it = shared.started.begin(); it != shared.started.end(); ++it) {
    if (oldest == shared.started.end() || it->second < oldest->second) oldest = it;
  }
  if (oldest == shared.started.end() || Clock::now() - oldest->second < limits_.make_room_after) return false;
  ::shutdown(oldest->first, SHUT_RDWR);  // its thread ends at its next read
  // Removing the entry keeps the same connection from being picked twice and tells its thread to
  // stop before another request.
  shared.started.erase(oldest);
  return true;
}

void GuardedServer::refuse(int fd) {
  static const std::string kBody = "{\"message\":\"Too many connections\"}";
  static const std::string kAnswer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(kBody.size()) + "\r\nConnection: close\r\n\r\n" + kBody;
  // Never blocks the accept loop: what does not fit in the socket buffer is lost.
  [[maybe_unused]] const auto sent = ::send(fd, kAnswer.data(), kAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::close(fd);
}

void GuardedServer::serve_connection(int fd) {
  DeadlineStream stream(fd, limits_);
  for (int served = 0; served < limits_.keep_alive_max_requests; ++served) {
    // Waiting for the next request counts towards its deadline too.
    stream.start_request();
    {
      std::lock_guard lock(shared_->mutex);
      // Only an existing entry is refreshed; inserting one here would bring back a connection that
      // make_room has cut.
      if (auto it = shared_->started.find(fd); it != shared_->started.end()) it->second = Clock::now();
      else break;  // cut to make room
    }
    // The shorter limit applies: 5 s with the defaults of 5 s and 10 s. It covers the wait for the
    // first request too.
    const auto idle_until = Clock::now() + std::min(limits_.keep_alive_timeout, limits_.request_timeout);
    if (!wait_for(fd, POLLIN, idle_until)) break;
    // The flag outlives a request on this thread, so it is cleared before each one.
    t_close_after_response = false;
    bool connection_closed = false;
    // With a limit of 100 this is true when served is 99, and httplib then announces the close in
    // that response.
    const bool last = served + 1 == limits_.keep_alive_max_requests;
    const bool ok = process_request(stream, last, connection_closed, [&stream](httplib::Request& req) {
      stream.get_remote_ip_and_port(req.remote_addr, req.remote_port);
    });
    if (!ok || connection_closed || t_close_after_response) break;
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) break;
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace dev_backend
