#pragma once
// Measuring what a private sound server plays: a parec recording of a source into a raw
// file (two channels, 48 kHz float) and the level of one frequency in a recording.
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Records `source` (e.g. "Headphones.monitor") into `path` until stopped or destroyed.
class MonitorRecording {
public:
    MonitorRecording(const std::string& source, std::string path) : path_(std::move(path)) {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
            dup2(fd, 1);
            execlp("parec", "parec", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                   "--latency-msec=20", "-d", source.c_str(), nullptr);
            _exit(127);
        }
    }
    ~MonitorRecording() { stop(); }
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    pid_t pid_ = -1;
};

// Amplitude of one frequency over a window (Goertzel), in dBFS of a sine's peak.
inline double toneLevelDb(const std::vector<float>& x, std::size_t from, std::size_t count, double frequency,
                          double rate = 48000) {
    const double w = 2 * M_PI * frequency / rate, coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < from + count && i < x.size(); ++i) {
        const double s = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 20 * std::log10(std::max(2 * std::sqrt(std::max(power, 0.0)) / double(count), 1e-9));
}

}  // namespace test_support
