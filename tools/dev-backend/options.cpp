/*
 * Turns the command line into an Options value, or into an error message for the caller to print.
 * Every flag except help takes the next argument as its value, and parsing stops at the first
 * problem. Numbers pass through one strict parser and a range check before they are narrowed and
 * stored. The reject list has its own small parser, and the default deployment path is chosen
 * before any flag is read, so a flag can replace it.
 */
#include "options.h"

#include <charconv>
#include <filesystem>
#include <string_view>

namespace dev_backend {
namespace {

// Lower bound keeps tests fast while forbidding a hash that is cheap to brute-force.
constexpr int kMinIterations = 1000;

// The whole text must be a number: "80x", "+5", " 5" and an empty string fail, as does a value too
// large for 64 bits. Callers check the range only after this succeeds.
bool to_int64(std::string_view text, std::int64_t& out) {
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Same choice as the app's build: the configured file, else the local one, else the example.
std::string default_deployment_file() {
  const std::string configured = VELLIQ_DEV_BACKEND_DEPLOYMENT_FILE;
  if (!configured.empty()) return configured;
  const std::string source = VELLIQ_DEV_BACKEND_SOURCE_DIR;
  if (std::filesystem::exists(source + "/deployment.local.json")) {
    return source + "/deployment.local.json";
  }
  // Returned without an existence check; if the file is absent, load_deployment reports it.
  return source + "/deployment.example.json";
}

}  // namespace

std::string usage_text() {
  return "usage: velliq-dev-backend --data DIR [--port N] [--deployment FILE]\n"
         "         [--token-ttl SECONDS] [--refresh-ttl SECONDS] [--seed-user EMAIL:PASSWORD]...\n"
         "         [--reject-events NAME[:retryable][,NAME...]] [--pbkdf2-iterations N]\n"
         "         [--ready-fd FD] [--max-connections N] [--request-timeout-ms MS]\n"
         "         [--event-quota N]\n";
}

// Empty items are dropped: "a,,b:retryable" gives a rule for "a" and a retryable one for "b".
std::vector<RejectRule> parse_reject_rules(const std::string& list) {
  std::vector<RejectRule> rules;
  std::size_t start = 0;
  // Equality is allowed because a trailing comma puts start at the end; substr then gives an empty
  // item and the loop ends.
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) {
      RejectRule rule;
      constexpr std::string_view kSuffix = ":retryable";
      // Strictly longer, so a bare ":retryable" stays an event name instead of becoming a rule
      // with an empty one.
      if (item.size() > kSuffix.size() &&
          item.compare(item.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
        rule.retryable = true;
        item.resize(item.size() - kSuffix.size());
      }
      rule.event_type = item;
      rules.push_back(rule);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return rules;
}

std::optional<Options> parse_options(int argc, char** argv, std::string& error, bool& help) {
  Options options;
  options.deployment_file = default_deployment_file();
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Leaves error untouched, so the caller must look at help first. An earlier bad flag wins:
      // "--port x --help" reports the port.
      help = true;
      return std::nullopt;
    }
    // Runs before the flag is recognised, so an unknown flag in last place is reported as missing
    // its value.
    if (i + 1 >= argc) {
      error = "missing value for " + std::string(arg);
      return std::nullopt;
    }
    // Takes the next argument whatever it looks like: in "--data --help" the directory is
    // "--help".
    const std::string value = argv[++i];
    std::int64_t number = 0;
    if (arg == "--port") {
      // Port 0 is allowed and asks for a free port when the server binds.
      if (!to_int64(value, number) || number < 0 || number > 65535) {
        error = "--port needs a number from 0 to 65535";
        return std::nullopt;
      }
      options.port = static_cast<int>(number);
    } else if (arg == "--data") {
      options.data_dir = value;
    } else if (arg == "--deployment") {
      options.deployment_file = value;
    } else if (arg == "--token-ttl" || arg == "--refresh-ttl") {
      if (!to_int64(value, number) || number < 0) {
        error = std::string(arg) + " needs a non-negative number of seconds";
        return std::nullopt;
      }
      (arg == "--token-ttl" ? options.token_ttl_seconds : options.refresh_ttl_seconds) = number;
    } else if (arg == "--pbkdf2-iterations") {
      // The upper bound also keeps the value within int for the cast below.
      if (!to_int64(value, number) || number < kMinIterations || number > 10'000'000) {
        error = "--pbkdf2-iterations needs a number from 1000 to 10000000";
        return std::nullopt;
      }
      options.pbkdf2_iterations = static_cast<int>(number);
    } else if (arg == "--seed-user") {
      // Splits at the first colon, so a password may contain more of them: "a@b:x:y" gives "a@b"
      // and "x:y".
      const auto colon = value.find(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) {
        error = "--seed-user needs EMAIL:PASSWORD";
        return std::nullopt;
      }
      options.seed_users.push_back({value.substr(0, colon), value.substr(colon + 1)});
    } else if (arg == "--reject-events") {
      const auto rules = parse_reject_rules(value);
      // Repeated flags add to the list, as with --seed-user; for the single-valued flags the last
      // one wins.
      options.reject_events.insert(options.reject_events.end(), rules.begin(), rules.end());
    } else if (arg == "--ready-fd") {
      // Negative numbers are refused, so the default of -1, which turns the ready report off,
      // cannot be set from here.
      if (!to_int64(value, number) || number < 0 || number > 65535) {
        error = "--ready-fd needs a file descriptor number";
        return std::nullopt;
      }
      options.ready_fd = static_cast<int>(number);
    } else if (arg == "--max-connections") {
      if (!to_int64(value, number) || number < 1 || number > 4096) {
        error = "--max-connections needs a number from 1 to 4096";
        return std::nullopt;
      }
      options.max_connections = static_cast<int>(number);
    } else if (arg == "--request-timeout-ms") {
      if (!to_int64(value, number) || number < 10 || number > 600000) {
        error = "--request-timeout-ms needs a number of milliseconds from 10 to 600000";
        return std::nullopt;
      }
      options.request_timeout_ms = number;
    } else if (arg == "--event-quota") {
      if (!to_int64(value, number) || number < 1 || number > 100000000) {
        error = "--event-quota needs a number of events from 1 to 100000000";
        return std::nullopt;
      }
      options.event_quota = number;
    } else {
      error = "unknown option " + std::string(arg);
      return std::nullopt;
    }
  }
  // Catches an empty value given to --data as well as a missing flag.
  if (options.data_dir.empty()) {
    error = "--data DIR is required";
    return std::nullopt;
  }
  return options;
}

}  // namespace dev_backend
