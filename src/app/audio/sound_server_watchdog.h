#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace app {

// The app's end of velliq-audio-watchdog, the helper that hands the system output
// back when the app dies without doing so itself. The helper holds the other end of
// a socket pair: the kernel closes ours however the app ends, and only a "quit" sent
// before tells it that nothing is left to do.
class SoundServerWatchdog {
public:
    // Starts the helper; none (with a log line) when it cannot be started. `owner` is
    // the owner value of the loopback sink this run loads.
    static std::unique_ptr<SoundServerWatchdog> start(const std::string& helperPath, const std::string& owner,
                                                      const std::string& server);
    // The helper beside the running executable.
    static std::string helperBesideExecutable();
    ~SoundServerWatchdog();
    SoundServerWatchdog(const SoundServerWatchdog&) = delete;
    SoundServerWatchdog& operator=(const SoundServerWatchdog&) = delete;

    // The device the output goes back to.
    void setListeningDevice(const std::string& uid);
    // The app has handed the output back: the helper ends without acting.
    void quitCleanly();
    pid_t pid() const { return pid_; }

private:
    SoundServerWatchdog(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
    void send(const std::string& line);
    int fd_ = -1;
    pid_t pid_ = -1;
    std::string listening_;
};

}  // namespace app
