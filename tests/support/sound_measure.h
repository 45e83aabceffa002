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

// A tone's amplitude over a window, in dBFS of a sine's peak: all of its power within
// 16 Hz either side (Hann window, whole bins), so the few hertz of shift and wobble the
// engine's rate correction adds keep the level instead of smearing it out of one bin.
inline double bandToneLevelDb(const std::vector<float>& x, std::size_t from, std::size_t count, double frequency,
                              double rate = 48000) {
    count = std::min(count, x.size() > from ? x.size() - from : 0);
    if (count < 2) return -200;
    std::vector<double> windowed(count);
    double windowEnergy = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(count));
        windowed[i] = w * x[from + i];
        windowEnergy += w * w;
    }
    const double binHz = rate / double(count);
    double power = 0;
    for (long k = std::lround((frequency - 16) / binHz); k <= std::lround((frequency + 16) / binHz); ++k) {
        const double wk = 2 * M_PI * double(k) * binHz / rate, coeff = 2 * std::cos(wk);
        double s1 = 0, s2 = 0;
        for (double v : windowed) {
            const double s = v + coeff * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        power += std::max(s1 * s1 + s2 * s2 - coeff * s1 * s2, 0.0);
    }
    return 20 * std::log10(std::max(std::sqrt(4 * power / (double(count) * windowEnergy)), 1e-9));
}

// The tone's level of each quarter second, and of those the upper quartile: a loaded
// machine starving the sound server drops a block now and then, which only ever lowers a
// quarter (two of four were seen lowered by a dropout each on a busy host), while a
// wrong level moves every quarter.
inline double recordedToneLevelDb(const std::vector<float>& x, std::size_t from, std::size_t count, double frequency,
                                  double rate = 48000) {
    const auto piece = static_cast<std::size_t>(rate / 4);
    std::vector<double> levels;
    for (std::size_t at = from; at + piece <= from + count && at + piece <= x.size(); at += piece)
        levels.push_back(bandToneLevelDb(x, at, piece, frequency, rate));
    if (levels.empty()) return -200;
    std::sort(levels.begin(), levels.end());
    return levels[levels.size() * 3 / 4];
}

}  // namespace test_support
