#pragma once

#include "crypto.h"
#include "deployment.h"
#include "options.h"
#include "store.h"
#include "web_sign_in.h"

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace dev_backend {

// The REST routes under "/v0" and the loopback-only test controls under "/__admin".
class Service {
 public:
  // Largest request body, however it is sent (with a length, in chunks, compressed).
  static constexpr std::size_t kMaximumBodyBytes = 8u * 1024 * 1024;
  // Usage events one request may carry, and the size of one.
  static constexpr std::size_t kMaxEventsPerRequest = 1000;
  static constexpr std::size_t kMaxEventBytes = 16u * 1024;
  // Header carrying the run's admin token (Options::admin_token) to /__admin/.
  static constexpr const char* kAdminTokenHeader = "X-Velliq-Admin-Token";

  Service(Store& store, Deployment deployment, const Options& options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void install(httplib::Server& server);
  // The port the server listens on; until it is set every request is refused, since
  // only requests naming this server's own address are served.
  void set_listening_port(int port);
  // True when a new account was made; false when the e-mail already exists.
  bool seed_user(const std::string& email, const std::string& password);

  // Wall clock plus the offset that "/__admin/clock" adds.
  std::int64_t now_ms() const;

 private:
  struct Routes;
  friend struct Routes;

  bool create_account(UserRecord& user, const std::string& password);

  Store& store_;
  Deployment deployment_;
  std::int64_t token_ttl_ms_;
  std::int64_t refresh_ttl_ms_;
  int iterations_;
  std::int64_t event_quota_;
  PasswordHash dummy_hash_;  // verified against for unknown e-mails, so timing reveals nothing
  std::string admin_token_;
  std::atomic<std::int64_t> clock_offset_ms_{0};
  std::mutex rules_mutex_;
  std::vector<RejectRule> reject_rules_;
  // What the update feed announces; the running app's own version until a test says otherwise.
  WebSignIn web_sign_in_;
  std::mutex feed_mutex_;
  std::string feed_version_;
  std::string feed_url_ = "https://aurvane-velliq.example/download";
  std::unique_ptr<Routes> routes_;
  std::atomic<int> port_{-1};
};

}  // namespace dev_backend
