// velliq-dev-backend: local implementation of the backend REST service.
#include "crypto.h"
#include "deployment.h"
#include "guarded_server.h"
#include "options.h"
#include "service.h"
#include "store.h"

#include <httplib.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr const char* kHost = "127.0.0.1";

// The port, then the admin token, a line each.
void report_ready(int fd, int port, const std::string& admin_token) {
  if (fd < 0) return;
  const std::string text = std::to_string(port) + "\n" + admin_token + "\n";
  [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dev_backend;
  std::string error;
  bool help = false;
  auto options = parse_options(argc, argv, error, help);
  if (!options) {
    if (help) {
      std::cout << usage_text();
      return 0;
    }
    std::cerr << "velliq-dev-backend: " << error << "\n" << usage_text();
    return 2;
  }

  // Stop cleanly on SIGINT/SIGTERM; server threads inherit the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    // The database holds password hashes: a new data dir is for its owner only.
    if (std::filesystem::create_directories(options->data_dir)) {
      std::filesystem::permissions(options->data_dir, std::filesystem::perms::owner_all);
    }
    Deployment deployment = load_deployment(options->deployment_file);
    // Only whoever can read this run's output may use the test controls: a web
    // page the user visits can reach 127.0.0.1 but cannot know the token.
    options->admin_token = random_token();
    Store store((std::filesystem::path(options->data_dir) / "dev-backend.sqlite3").string());
    Service service(store, std::move(deployment), *options);

    for (const auto& seed : options->seed_users) {
      const bool created = service.seed_user(seed.email, seed.password);
      std::cout << (created ? "seeded user " : "user already present: ") << seed.email << std::endl;
    }

    ConnectionLimits limits;
    limits.max_connections = options->max_connections;
    limits.request_timeout = std::chrono::milliseconds(options->request_timeout_ms);
    GuardedServer server(limits);
    server.set_payload_max_length(Service::kMaximumBodyBytes);
    service.install(server);

    const int port = server.bind_loopback(kHost, options->port);
    if (port <= 0) {
      std::cerr << "velliq-dev-backend: cannot listen on " << kHost << ":" << options->port
                << std::endl;
      return 1;
    }
    service.set_listening_port(port);

    std::thread([&server, stop_signals] {
      int signal_number = 0;
      sigwait(&stop_signals, &signal_number);
      server.shut_down();
    }).detach();

    std::cout << "velliq-dev-backend listening on http://" << kHost << ":" << port
              << "/v0 (data in " << options->data_dir << ")" << std::endl;
    std::cout << "velliq-dev-backend admin token: " << options->admin_token
              << " (send it as \"" << Service::kAdminTokenHeader << "\" to /__admin/)" << std::endl;
    report_ready(options->ready_fd, port, options->admin_token);
    server.serve();
    std::cout << "velliq-dev-backend stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "velliq-dev-backend: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
