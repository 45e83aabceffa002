// velliq-audio-watchdog: started by the app with one end of a socket pair. The app
// tells it the listening device ("listen <uid>") and, when it has handed the output
// back itself, "quit". When the socket closes without "quit" (the app was killed or
// crashed), it makes the listening device the default output again and unloads the
// loopback sink the app loaded, found by the owner value the sink carries; sinks of
// any other run, and a default output another run set, are left alone.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio_hal/pulse_driver_release.h"

namespace {

constexpr double kServerTimeout = 1.5;  // the hand-back is due within 2 s of the app's end

void usage() {
    std::fprintf(stderr, "usage: velliq-audio-watchdog --fd N --owner OWNER [--server SERVER]\n");
}

void say(const std::string& text) { std::fprintf(stderr, "velliq-audio-watchdog: %s\n", text.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    int fd = -1;
    std::string owner, server;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--fd") fd = std::atoi(argv[i + 1]);
        else if (option == "--owner") owner = argv[i + 1];
        else if (option == "--server") server = argv[i + 1];
    }
    if (fd < 0 || owner.empty()) {
        usage();
        return 2;
    }
    // Hold nothing of the app's but the socket and the standard streams.
    if (fd > 3) close_range(3, static_cast<unsigned>(fd - 1), 0);
    close_range(static_cast<unsigned>(fd + 1), ~0u, 0);
    // Outlive the app's terminal and session signals: only the socket says when to act.
    setsid();
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) signal(s, SIG_IGN);

    std::string listening, pending;
    bool quit = false;
    char buffer[512];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "quit") quit = true;
            else if (line.starts_with("listen ")) listening = line.substr(7);
        }
        if (pending.size() > 4096) pending.clear();  // no line is that long
    }
    close(fd);
    if (quit) return 0;

    auto result = hal::pulse::releaseDriverSinks(
        server, "Aurvane Velliq watchdog",
        [&](const hal::pulse::DriverSink& sink) { return sink.owner == owner; }, listening, kServerTimeout);
    if (!result.reached) {
        say("the app ended without handing the output back, and the sound server does not answer");
        return 1;
    }
    if (result.released > 0)
        say("the app ended without handing the output back: loopback device removed" +
            (result.defaultMoved ? ", output back on " + listening : std::string()));
    return 0;
}
