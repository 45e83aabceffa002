#pragma once
// Runs velliq-dev-backend as a child process on a free loopback port, with its data,
// deployment file and log in a fresh temp dir that is removed again on destruction.
//
//   test_support::DevBackendProcess backend({.seed_users = {"a@b.c:pw"}});
//   httplib::Client client(backend.host(), backend.port());   // paths under backend.base_path()
//   client.Post("/__admin/expire_tokens/", {{DevBackendProcess::kAdminTokenHeader,
//               backend.admin_token()}}, "{}", "application/json");
//
// The binary comes from the VELLIQ_DEV_BACKEND_BINARY compile definition
// (target_compile_definitions(... VELLIQ_DEV_BACKEND_BINARY="$<TARGET_FILE:velliq-dev-backend>"))
// or, failing that, from the environment variable of the same name.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace test_support {

struct DevBackendOptions {
  // Accounts made at start, each "EMAIL:PASSWORD".
  std::vector<std::string> seed_users;
  // Further command-line flags, e.g. {"--token-ttl", "60"} or {"--reject-events", "X"}.
  std::vector<std::string> extra_args;
  // Empty: a deployment file with kClientAppId/kClientAppSecret is written to the temp dir.
  std::string deployment_file;
  // Cheap hashing keeps tests fast; the service's own default is much higher.
  int pbkdf2_iterations = 1000;
  // How long to wait for the server to report its port.
  int startup_timeout_ms = 30000;
};

class DevBackendProcess {
 public:
  static constexpr const char* kClientAppId = "devClientAppId01";
  static constexpr const char* kClientAppSecret =
      "devClientAppSecret0000000000000000000000000000000000000000000001";
  static constexpr const char* kFlatProfileId = "00000000-0000-4000-8000-00000000f1a7";
  static constexpr const char* kPassthroughId = "00000000-0000-4000-8000-0000000000aa";
  // The test controls under /__admin/ need this run's token in this header.
  static constexpr const char* kAdminTokenHeader = "X-Velliq-Admin-Token";

  explicit DevBackendProcess(DevBackendOptions options = {}, std::string binary = default_binary())
      : options_(std::move(options)), binary_(std::move(binary)) {
    if (binary_.empty()) throw std::runtime_error("velliq-dev-backend binary not configured");
    if (options_.deployment_file.empty()) write_deployment();
    start();
  }

  // Stops the server before its folder goes.
  ~DevBackendProcess() { stop(); }

  DevBackendProcess(const DevBackendProcess&) = delete;
  DevBackendProcess& operator=(const DevBackendProcess&) = delete;

  static std::string default_binary() {
#ifdef VELLIQ_DEV_BACKEND_BINARY
    return VELLIQ_DEV_BACKEND_BINARY;
#else
    const char* env = std::getenv("VELLIQ_DEV_BACKEND_BINARY");
    return env ? env : "";
#endif
  }

  std::string host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  std::string base_path() const { return "/v0"; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v0"; }
  // Made by the server for this run (a new one after restart()).
  const std::string& admin_token() const { return admin_token_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path data_dir() const { return dir_ / "data"; }
  std::filesystem::path log_path() const { return dir_ / "server.log"; }
  std::filesystem::path deployment_path() const {
    return options_.deployment_file.empty() ? dir_ / "deployment.json"
                                            : std::filesystem::path(options_.deployment_file);
  }

  // Everything the server wrote to stdout and stderr so far.
  std::string log() const {
    std::ifstream in(log_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // "X-XR-Client-Auth" value for the generated deployment file.
  static std::string client_auth_header() {
    return base64(std::string(kClientAppId) + ":" + kClientAppSecret);
  }

  // Sends the signal (SIGTERM: clean shutdown) and waits; returns the exit status,
  // or -1 when not running.
  int stop(int signal_number = SIGTERM) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal_number);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Starts the server again on the same data dir (new port).
  void restart() {
    stop();
    start();
  }

  static std::string base64(const std::string& in) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
      const unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                         (static_cast<unsigned char>(in[i + 1]) << 8) |
                         static_cast<unsigned char>(in[i + 2]);
      out += kAlphabet[(n >> 18) & 63];
      out += kAlphabet[(n >> 12) & 63];
      out += kAlphabet[(n >> 6) & 63];
      out += kAlphabet[n & 63];
    }
    if (i < in.size()) {
      unsigned n = static_cast<unsigned char>(in[i]) << 16;
      if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
      out += kAlphabet[(n >> 18) & 63];
      out += kAlphabet[(n >> 12) & 63];
      out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
      out += '=';
    }
    return out;
  }

 private:
  void write_deployment() const {
    std::ofstream out(dir_ / "deployment.json");
    auto env = [](const char* name) {
      return std::string("\"") + name + "\": {\"url\": \"http://127.0.0.1:8787/v0\", " +
             "\"clientAppId\": \"" + kClientAppId + "\", \"clientAppSecret\": \"" +
             kClientAppSecret + "\"}";
    };
    out << "{\"environments\": {" << env("production") << ", " << env("staging") << ", "
        << env("qa") << "}, \"telemetryAppId\": \"00000000-0000-4000-8000-000000000001\", "
        << "\"facebookAppId\": \"000000000000000\", \"flatProfileId\": \"" << kFlatProfileId
        << "\", \"passthroughDspParametersId\": \"" << kPassthroughId << "\"}\n";
  }

  void start() {
    std::vector<std::string> args = {binary_,
                                     "--port",
                                     "0",
                                     "--data",
                                     data_dir().string(),
                                     "--deployment",
                                     deployment_path().string(),
                                     "--pbkdf2-iterations",
                                     std::to_string(options_.pbkdf2_iterations),
                                     "--ready-fd",
                                     "3"};
    for (const auto& seed : options_.seed_users) {
      args.push_back("--seed-user");
      args.push_back(seed);
    }
    args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int log_fd =
        ::open(log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0) throw std::runtime_error("cannot open server log");
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      ::close(log_fd);
      throw std::runtime_error("pipe failed");
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(log_fd);
      ::close(ready[0]);
      ::close(ready[1]);
      throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      ::dup2(log_fd, STDOUT_FILENO);
      ::dup2(log_fd, STDERR_FILENO);
      if (ready[1] == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(ready[1], 3);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    pid_ = pid;
    ::close(log_fd);
    ::close(ready[1]);

    // "PORT\nTOKEN\n", then the server closes its end.
    std::string text;
    char buffer[128];
    for (;;) {
      pollfd pfd{ready[0], POLLIN, 0};
      const int rc = ::poll(&pfd, 1, options_.startup_timeout_ms);
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) break;
      const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    const auto first = text.find('\n');
    const auto second = first == std::string::npos ? first : text.find('\n', first + 1);
    port_ = second == std::string::npos ? 0 : std::atoi(text.c_str());
    admin_token_ = second == std::string::npos ? std::string() : text.substr(first + 1, second - first - 1);
    if (port_ <= 0 || admin_token_.empty()) {
      stop(SIGKILL);
      throw std::runtime_error("velliq-dev-backend did not start:\n" + log());
    }
  }

  DevBackendOptions options_;
  std::string binary_;
  TempFolder folder_{"velliq-dev-backend"};
  std::filesystem::path dir_ = folder_.path();
  pid_t pid_ = -1;
  int port_ = 0;
  std::string admin_token_;
};

}  // namespace test_support
