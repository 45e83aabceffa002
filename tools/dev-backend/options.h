#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dev_backend {

struct RejectRule {
  std::string event_type;
  bool retryable = false;
};

struct SeedUser {
  std::string email;
  std::string password;
};

struct Options {
  int port = 8787;
  std::string data_dir;
  std::string deployment_file;
  std::int64_t token_ttl_seconds = 3600;
  std::int64_t refresh_ttl_seconds = 30 * 24 * 3600;
  int pbkdf2_iterations = 600000;
  std::vector<RejectRule> reject_events;
  std::vector<SeedUser> seed_users;
  int ready_fd = -1;
  // Connections served at once, and the time one request may take to arrive.
  int max_connections = 64;
  std::int64_t request_timeout_ms = 10000;
  // Usage events kept for one user (or one signed-out device).
  std::int64_t event_quota = 100000;
  // Not a flag: made afresh for every run and printed at start.
  std::string admin_token;
};

// Parses argv; on failure returns none and fills error. "--help" sets help.
std::optional<Options> parse_options(int argc, char** argv, std::string& error, bool& help);
// "NAME[:retryable]" items separated by commas.
std::vector<RejectRule> parse_reject_rules(const std::string& list);
std::string usage_text();

}  // namespace dev_backend
