#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <string>

namespace dev_backend {

struct ConnectionLimits {
  // Connections served at once. At the cap, the connection whose request has taken
  // longest makes room for a new one once it has taken `make_room_after` (no real
  // request takes that long here); otherwise the new one is answered 503 at once.
  int max_connections = 64;
  std::chrono::milliseconds make_room_after{1000};
  // Time one request may take to arrive, head and body, however it trickles in.
  std::chrono::milliseconds request_timeout{10000};
  // How long an open connection may wait for its next request.
  std::chrono::milliseconds keep_alive_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
  int keep_alive_max_requests = 100;
  // Bytes one request may send, head and body as framed on the wire.
  std::size_t max_request_bytes = 9u * 1024 * 1024;
};

// The routes of an httplib::Server on connections it accepts itself: each on its
// own thread, up to a limit, with a deadline per request. The library's own
// loop gives every connection a pooled thread for as long as bytes keep
// trickling in, so a few slow clients starved every real request.
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits) : limits_(limits) {}
  ~GuardedServer() override;

  // Listens on host:port (0: a free port); the port, or -1.
  int bind_loopback(const std::string& host, int port);
  // Serves until shut_down; returns once every connection has ended.
  void serve();
  // From any thread, a signal thread included.
  void shut_down();

  // From a handler: the connection closes after this response (a body left
  // unread, say, would otherwise be taken for the next request).
  static void close_after_response();

 private:
  void serve_connection(int fd);
  void refuse(int fd);

  // Outlives the server while a connection thread finishes.
  struct Shared {
    std::mutex mutex;
    std::condition_variable idle;
    std::set<int> open;
    // When each open connection's current request (or wait for one) began.
    std::map<int, std::chrono::steady_clock::time_point> started;
    bool stopping = false;
  };

  // At the cap: cuts the connection whose request has taken longest, if long enough.
  bool make_room(Shared& shared);

  ConnectionLimits limits_;
  int listen_fd_ = -1;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace dev_backend
