// velliq-dev-backend: local implementation of the backend REST service.
#include "deployment.h"
#include "options.h"
#include "service.h"
#include "store.h"

#include <httplib.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr const char* kHost = "127.0.0.1";

void report_ready(int fd, int port) {
  if (fd < 0) return;
  const std::string text = std::to_string(port) + "\n";
  [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dev_backend;
  std::string error;
  bool help = false;
  const auto options = parse_options(argc, argv, error, help);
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
    Store store((std::filesystem::path(options->data_dir) / "dev-backend.sqlite3").string());
    Service service(store, std::move(deployment), *options);

    for (const auto& seed : options->seed_users) {
      const bool created = service.seed_user(seed.email, seed.password);
      std::cout << (created ? "seeded user " : "user already present: ") << seed.email << std::endl;
    }

    httplib::Server server;
    server.set_payload_max_length(8 * 1024 * 1024);
    service.install(server);

    int port = options->port;
    if (port == 0) {
      port = server.bind_to_any_port(kHost);
      if (port < 0) port = 0;
    } else if (!server.bind_to_port(kHost, port)) {
      port = 0;
    }
    if (port == 0) {
      std::cerr << "velliq-dev-backend: cannot listen on " << kHost << ":" << options->port
                << std::endl;
      return 1;
    }

    std::thread([&server, stop_signals] {
      int signal_number = 0;
      sigwait(&stop_signals, &signal_number);
      server.stop();
    }).detach();

    std::cout << "velliq-dev-backend listening on http://" << kHost << ":" << port
              << "/v0 (data in " << options->data_dir << ")" << std::endl;
    report_ready(options->ready_fd, port);
    server.listen_after_bind();
    std::cout << "velliq-dev-backend stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "velliq-dev-backend: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
