// The app on a private sound server (tests/support/with-pulse): it takes over the
// default output, plays what the system plays on the listening sink (unprocessed
// until a profile is applied), follows that sink going away, and hands the output back on SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <regex>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/sound_measure.h"

namespace {

constexpr double kRate = 48000;
constexpr double kToneLow = 500, kToneHigh = 3000;
constexpr float kAmplitude = 0.1f;  // -20 dBFS per tone

std::string run(const std::string& command) { return test_support::shellOutput(command); }

// Polls (bounded) instead of sleeping a fixed time: an idle null sink may hold its
// first callback for up to 2 s.
using test_support::waitFor;

std::vector<float> twoTones(double seconds) {
    std::vector<float> frames(static_cast<std::size_t>(seconds * kRate) * 2);
    for (std::size_t i = 0; i < frames.size() / 2; ++i) {
        double t = double(i) / kRate;
        auto v = static_cast<float>(kAmplitude * (std::sin(2 * M_PI * kToneLow * t) + std::sin(2 * M_PI * kToneHigh * t)));
        frames[2 * i] = frames[2 * i + 1] = v;
    }
    return frames;
}

std::vector<float> left(const std::vector<float>& interleaved) {
    std::vector<float> mono(interleaved.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = interleaved[2 * i];
    return mono;
}

std::vector<float> readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

double bandLevelDb(const std::vector<float>& x, std::size_t from, std::size_t count, double frequency) {
    return test_support::recordedToneLevelDb(x, from, count, frequency, kRate);
}

std::optional<std::size_t> onset(const std::vector<float>& x, float threshold = 0.01f) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) return i;
    return std::nullopt;
}

class Recorder {
public:
    Recorder(std::string source, std::string path) : recording_(source, std::move(path)) {}
    void stop() { recording_.stop(); }
    std::vector<float> samples() const { return readRaw(recording_.path()); }
    // Waits until `seconds` of signal (after its onset) are in.
    bool waitForSignal(double seconds, double timeout, float threshold = 0.01f) {
        return waitFor(
            [&] {
                auto s = left(samples());
                auto start = onset(s, threshold);
                return start && s.size() - *start > static_cast<std::size_t>(seconds * kRate);
            },
            timeout);
    }

private:
    test_support::MonitorRecording recording_;
};

using Child = test_support::ChildProcess;

std::string sinkIndex(const std::string& name) {
    return run("pactl list short sinks | awk '$2==\"" + name + "\" {print $1}'");
}

// Whether one of the app's streams (not paplay's) plays on the sink.
bool appPlaysOn(const std::string& sink) {
    auto index = sinkIndex(sink);
    return !index.empty() &&
           run("pactl list sink-inputs | awk '/^Sink Input/ {s=\"\"} /^\tSink: / {s=$2} "
               "/application.name = \"Aurvane Velliq\"/ {print s}'") == index;
}

void writeRaw(const std::string& path, const std::vector<float>& frames) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(frames.size() * sizeof(float)));
}

std::vector<float> tone(double seconds, double frequency, float amplitude) {
    std::vector<float> frames(static_cast<std::size_t>(seconds * kRate) * 2);
    for (std::size_t i = 0; i < frames.size() / 2; ++i)
        frames[2 * i] = frames[2 * i + 1] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * double(i) / kRate));
    return frames;
}

// A fresh home for one run of the app.
std::filesystem::path freshHome(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("velliq-it-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "home");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "home/.local/state").c_str(), 1);
    return dir;
}

// The level of a tone as a sink's monitor carries it: one recording with a second and
// a half of signal, measured over its last second.
double levelOnMonitor(const std::string& sink, const std::filesystem::path& dir, double frequency) {
    static int count = 0;  // a file of its own: the last one may still be read before parec truncates
    Recorder recorder(sink + ".monitor", (dir / ("level-" + std::to_string(++count) + ".raw")).string());
    if (!recorder.waitForSignal(1.5, 20, 1e-5f)) return -200;
    recorder.stop();
    auto recorded = left(recorder.samples());
    const auto window = static_cast<std::size_t>(1.0 * kRate);
    return recorded.size() < window ? -200 : bandLevelDb(recorded, recorded.size() - window, window, frequency);
}

TEST(AppOnSoundServer, TakesOverTheOutputProcessesFollowsTheListeningSinkAndHandsTheOutputBack) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
    auto dir = std::filesystem::temp_directory_path() / ("velliq-it-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "home");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "home/.local/state").c_str(), 1);
    ASSERT_EQ(run("pactl get-default-sink"), "Headphones");

    // The signal, played into whatever the default output is.
    auto signal = twoTones(60);
    auto signalPath = (dir / "signal.raw").string();
    {
        std::ofstream out(signalPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(signal.data()), std::streamsize(signal.size() * sizeof(float)));
    }

    Child app({VELLIQ_APP_BINARY}, (dir / "app.log").string());
    ASSERT_TRUE(waitFor([] { return run("pactl get-default-sink") == "LoopbackDevice"; }, 15))
        << "the app did not make LoopbackDevice the default output";
    // The engine's own streams: capture on the loopback monitor, playback on the listening sink.
    ASSERT_TRUE(waitFor([] { return appPlaysOn("Headphones"); }, 15));

    Recorder headphones("Headphones.monitor", (dir / "headphones.raw").string());
    Child player({"paplay", "--raw", "--format=float32le", "--rate=48000", "--channels=2", signalPath});
    ASSERT_TRUE(headphones.waitForSignal(3.0, 20)) << "no processed signal on the listening sink";
    headphones.stop();

    // No profile has been applied: the signal arrives as it was played, unprocessed.
    auto recorded = left(headphones.samples());
    auto start = *onset(recorded);
    const std::size_t settle = static_cast<std::size_t>(1.0 * kRate), window = static_cast<std::size_t>(1.0 * kRate);
    for (double tone : {kToneLow, kToneHigh}) {
        SCOPED_TRACE(tone);
        double got = bandLevelDb(recorded, start + settle, window, tone);
        double dry = bandLevelDb(left(signal), settle, window, tone);
        EXPECT_NEAR(got, dry, 0.5);
        std::printf("tone %.0f Hz: dry %.1f dBFS, received %.1f dBFS\n", tone, dry, got);
    }

    // The listening sink goes: playback moves to the other one, the app lives on.
    auto headphonesModule =
        run("pactl list short modules | awk '/sink_name=Headphones/ {print $1}'");
    ASSERT_FALSE(headphonesModule.empty());
    Recorder speakers("Speakers.monitor", (dir / "speakers.raw").string());
    run("pactl unload-module " + headphonesModule);
    EXPECT_TRUE(waitFor([] { return appPlaysOn("Speakers"); }, 20))
        << "playback did not move to Speakers";
    EXPECT_TRUE(speakers.waitForSignal(1.0, 20)) << "no signal on Speakers after the move";
    speakers.stop();
    EXPECT_TRUE(app.alive());
    EXPECT_EQ(run("pactl get-default-sink"), "LoopbackDevice");

    // Quit: the system output goes back to the real sink, the loopback device goes.
    auto status = app.terminate(SIGTERM, 20);
    ASSERT_TRUE(status.has_value()) << "the app did not quit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(run("pactl get-default-sink"), "Speakers");
    EXPECT_EQ(sinkIndex("LoopbackDevice"), "");
    player.terminate(SIGTERM, 5);

    std::ifstream log(dir / "app.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Audio backend: sound server"), std::string::npos);
    EXPECT_NE(text.find("Quitting Audio Controller.. Done"), std::string::npos);
    EXPECT_NE(text.find("Applying the selected profile.. Skipped: no profile in the cache"), std::string::npos);
    EXPECT_EQ(text.find("Processing controller is empty, creating new"), std::string::npos);

    // The same lines, with their times, in the rolling log file.
    std::string fileText;
    const auto logs = dir / "home/.local/state/aurvane-velliq/logs";
    if (std::filesystem::is_directory(logs)) {
        for (const auto& entry : std::filesystem::directory_iterator(logs)) {
            if (entry.path().extension() != ".log") continue;
            std::ifstream file(entry.path());
            fileText.append((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        }
    }
    EXPECT_NE(fileText.find("[INFO] [main.cpp:"), std::string::npos) << "no log file in " << logs;
    EXPECT_NE(fileText.find("Quitting Audio Controller.. Done"), std::string::npos);
    EXPECT_NE(fileText.find("Application will terminate"), std::string::npos);
    std::filesystem::remove_all(dir);
}


TEST(AppOnSoundServer, TheVolumeOfLoopbackDeviceActsOnceAndNothingBeyondFullScaleReachesTheSink) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
    auto dir = freshHome("levels");
    // An earlier case may have taken the listening sink away: bring it back as with-pulse has it.
    if (sinkIndex("Headphones").empty())
        run("pactl load-module module-null-sink sink_name=Headphones rate=48000 format=float32le channels=2 "
            "'sink_properties=\"device.description=Headphones device.class=sound device.bus=usb\"'");
    run("pactl set-default-sink Headphones");
    ASSERT_EQ(run("pactl get-default-sink"), "Headphones");
    constexpr double kTone = 1000;
    auto signalPath = (dir / "tone.raw").string();
    writeRaw(signalPath, tone(120, kTone, 0.5f));
    const int volumes[] = {100, 50, 20};

    // What each volume gives on the listening sink directly, without the app.
    std::map<int, double> direct;
    {
        Child player({"paplay", "--raw", "--format=float32le", "--rate=48000", "--channels=2", "-d", "Headphones", signalPath});
        for (int volume : volumes) {
            run("pactl set-sink-volume Headphones " + std::to_string(volume) + "%");
            direct[volume] = levelOnMonitor("Headphones", dir, kTone);
            std::printf("Headphones at %d %%: %.1f dBFS\n", volume, direct[volume]);
        }
        player.terminate(SIGTERM, 5);
        run("pactl set-sink-volume Headphones 100%");
    }
    ASSERT_NEAR(direct[50] - direct[100], 20 * std::log10(0.5 * 0.5 * 0.5), 0.5);

    Child app({VELLIQ_APP_BINARY}, (dir / "app.log").string());
    ASSERT_TRUE(waitFor([] { return run("pactl get-default-sink") == "LoopbackDevice"; }, 15));
    ASSERT_TRUE(waitFor([] { return appPlaysOn("Headphones"); }, 15));
    {
        Child player({"paplay", "--raw", "--format=float32le", "--rate=48000", "--channels=2", signalPath});
        for (int volume : volumes) {
            SCOPED_TRACE(volume);
            run("pactl set-sink-volume LoopbackDevice " + std::to_string(volume) + "%");
            // The app follows the change on its own time: measure until the level settles.
            double got = -200;
            bool settled = waitFor(
                [&] {
                    got = levelOnMonitor("Headphones", dir, kTone);
                    return std::fabs(got - direct[volume]) < 0.5;
                },
                20);
            std::printf("LoopbackDevice at %d %%: %.1f dBFS at Headphones (directly %.1f dBFS)\n", volume, got,
                        direct[volume]);
            EXPECT_TRUE(settled) << "the level at the listening sink is " << got << " dBFS, directly " << direct[volume];
        }
        player.terminate(SIGTERM, 5);
    }

    // A signal beyond full scale: what the app writes to the listening sink stays within it.
    run("pactl set-sink-volume LoopbackDevice 100%");
    auto loudPath = (dir / "loud.raw").string();
    writeRaw(loudPath, tone(30, kTone, 1.5f));
    Recorder headphones("Headphones.monitor", (dir / "loud-headphones.raw").string());
    Child player({"paplay", "--raw", "--format=float32le", "--rate=48000", "--channels=2", loudPath});
    ASSERT_TRUE(headphones.waitForSignal(2.0, 20));
    headphones.stop();
    player.terminate(SIGTERM, 5);
    float peak = 0;
    for (float v : headphones.samples()) peak = std::max(peak, std::fabs(v));
    std::printf("peak at Headphones for a 1.5 tone: %.3f\n", peak);
    EXPECT_GT(peak, 0.9f);
    EXPECT_LE(peak, 1.0f);

    // The listening sink gets the user's volume back with the output.
    run("pactl set-sink-volume LoopbackDevice 50%");
    ASSERT_TRUE(waitFor([&] { return run("grep -c 'Setting volume gain to: 0.5' " + (dir / "app.log").string()) != "0"; }, 10));
    auto status = app.terminate(SIGTERM, 20);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(run("pactl get-default-sink"), "Headphones");
    EXPECT_EQ(run("pactl get-sink-volume Headphones | grep -o '[0-9]*%' | head -n1"), "50%");
    run("pactl set-sink-volume Headphones 100%");

    // Killed while the listening sink plays at unity: it still ends at the user's volume.
    {
        Child killed({VELLIQ_APP_BINARY}, (dir / "killed.log").string());
        ASSERT_TRUE(waitFor([] { return run("pactl get-default-sink") == "LoopbackDevice" && appPlaysOn("Headphones"); }, 20));
        run("pactl set-sink-volume LoopbackDevice 30%");
        ASSERT_TRUE(waitFor(
            [&] { return run("grep -c 'Setting volume gain to: 0.3' " + (dir / "killed.log").string()) != "0"; }, 10));
        EXPECT_EQ(run("pactl get-sink-volume Headphones | grep -o '[0-9]*%' | head -n1"), "100%");
        killed.terminate(SIGKILL, 5);
        EXPECT_TRUE(waitFor([] { return run("pactl get-default-sink") == "Headphones"; }, 10));
        EXPECT_TRUE(waitFor(
            [] { return run("pactl get-sink-volume Headphones | grep -o '[0-9]*%' | head -n1") == "30%"; }, 10))
            << run("pactl get-sink-volume Headphones");
    }
    run("pactl set-sink-volume Headphones 100%");
    std::filesystem::remove_all(dir);
}

// ------------------------------------------------------------------ life cycle

// A private home for the app's settings and logs, removed at the end.
class AppHome {
public:
    explicit AppHome(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / ("velliq-it-" + name + "-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(dir / "home");
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir / "home/.local/state").c_str(), 1);
        auto signal = twoTones(120);
        signalPath = (dir / "signal.raw").string();
        std::ofstream out(signalPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(signal.data()), std::streamsize(signal.size() * sizeof(float)));
    }
    ~AppHome() { std::filesystem::remove_all(dir); }
    std::string log(const std::string& name) const {
        std::ifstream in(dir / name);
        return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::filesystem::path dir;
    std::string signalPath;
};

int loopbackSinks() {
    auto list = run("pactl list short sinks | awk '$2 ~ /^LoopbackDevice/ {print $2}' | wc -l");
    return list.empty() ? -1 : std::stoi(list);
}

// The app is up when its driver is the default output and it plays on `sink`.
bool appServes(const std::string& sink) {
    return run("pactl get-default-sink") == "LoopbackDevice" && appPlaysOn(sink) && loopbackSinks() == 1;
}

// Whether sound played into the default output now reaches `sink` (through the app).
bool soundReaches(const AppHome& home, const std::string& sink, const std::string& name) {
    Recorder recorder(sink + ".monitor", home.path(name + ".raw"));
    Child player({"paplay", "--raw", "--format=float32le", "--rate=48000", "--channels=2", home.signalPath});
    bool heard = recorder.waitForSignal(1.0, 20);
    player.terminate(SIGTERM, 5);
    return heard;
}

pid_t watchdogPid(const AppHome& home, const std::string& logName) {
    std::smatch match;
    auto text = home.log(logName);
    static const std::regex started("Audio watchdog started \\(pid ([0-9]+)\\)");
    return std::regex_search(text, match, started) ? static_cast<pid_t>(std::stol(match[1])) : -1;
}

// The app and its watchdog killed at once (an OOM kill of the session, say), so nothing
// hands the output back.
bool killWithWatchdog(Child& app, const AppHome& home, const std::string& logName) {
    auto watchdog = watchdogPid(home, logName);
    if (watchdog <= 0) return false;
    kill(watchdog, SIGKILL);
    app.terminate(SIGKILL, 5);
    return true;
}

// Gone, or a zombie nobody has reaped yet (an orphan's new parent may be slow to).
bool processGone(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close == std::string::npos || text.compare(close + 1, 3, " Z ") == 0;
}

TEST(AppLifecycle, AKilledAppHandsTheOutputBackAndARunKilledMeanwhileNeverTakesTheNewOnes) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
    AppHome home("killed");
    {
        Child app({VELLIQ_APP_BINARY}, home.path("first.log"));
        ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 20)) << home.log("first.log");
        ASSERT_GT(watchdogPid(home, "first.log"), 0) << "no watchdog started";
        auto killed = std::chrono::steady_clock::now();
        app.terminate(SIGKILL, 5);
        // Designed for well under 2 s; the bound here only keeps a stuck run from hanging.
        EXPECT_TRUE(waitFor([] { return run("pactl get-default-sink") == "Headphones" && loopbackSinks() == 0; }, 10))
            << "default " << run("pactl get-default-sink") << ", loopback sinks " << loopbackSinks();
        std::printf("output handed back %.2f s after the kill\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count());
    }
    {
        // A run killed while the next one starts: its watchdog leaves the new driver and
        // the default the new run set alone.
        Child second({VELLIQ_APP_BINARY}, home.path("second.log"));
        ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 20)) << home.log("second.log");
        second.terminate(SIGKILL, 5);
        Child third({VELLIQ_APP_BINARY}, home.path("third.log"));
        ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 20)) << home.log("third.log");
        auto watchdog = watchdogPid(home, "second.log");
        EXPECT_TRUE(waitFor([&] { return processGone(watchdog); }, 10)) << "the killed run's watchdog lingers";
        EXPECT_TRUE(appServes("Headphones"));
        EXPECT_TRUE(soundReaches(home, "Headphones", "third"));
        // A clean quit: the output back, nothing left, the watchdog gone without acting.
        auto thirdWatchdog = watchdogPid(home, "third.log");
        auto status = third.terminate(SIGTERM, 20);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(run("pactl get-default-sink"), "Headphones");
        EXPECT_EQ(loopbackSinks(), 0);
        EXPECT_TRUE(waitFor([&] { return processGone(thirdWatchdog); }, 5));
    }
}

TEST(AppLifecycle, ARelaunchAfterAKillWithoutWatchdogStartsOnTheStoredDeviceAndRemovesTheLeftover) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
    AppHome home("relaunch");
    {
        Child app({VELLIQ_APP_BINARY}, home.path("first.log"));
        ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 20)) << home.log("first.log");
        // Both gone at once: the driver stays the default.
        ASSERT_TRUE(killWithWatchdog(app, home, "first.log")) << "no watchdog started";
        ASSERT_EQ(run("pactl get-default-sink"), "LoopbackDevice");
    }
    Child app({VELLIQ_APP_BINARY}, home.path("second.log"));
    ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 20)) << home.log("second.log");
    auto text = home.log("second.log");
    EXPECT_NE(text.find("left behind by an earlier run, output handed back to Headphones"), std::string::npos);
    EXPECT_EQ(text.find("Built-in output not found!"), std::string::npos);
    EXPECT_TRUE(soundReaches(home, "Headphones", "second"));
    ASSERT_TRUE(app.terminate(SIGTERM, 20).has_value());
    EXPECT_EQ(run("pactl get-default-sink"), "Headphones");
    EXPECT_EQ(loopbackSinks(), 0);
}

TEST(AppLifecycle, ASoundServerRestartIsFollowedByOneDriverAndSoundAgain) {
    const char* restart = std::getenv("VELLIQ_PULSE_RESTART");
    ASSERT_NE(restart, nullptr) << "run under tests/support/with-pulse";
    AppHome home("restart");
    Child app({VELLIQ_APP_BINARY}, home.path("app.log"));
    ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 20)) << home.log("app.log");
    // Down for a second and a half, the gap that used to exhaust the server.
    run(std::string(restart) + " 1.5");
    ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 40))
        << "default " << run("pactl get-default-sink") << ", loopback sinks " << loopbackSinks();
    EXPECT_TRUE(app.alive());
    EXPECT_TRUE(soundReaches(home, "Headphones", "after"));
    // No late attempts add drivers afterwards.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(loopbackSinks(), 1);
    ASSERT_TRUE(app.terminate(SIGTERM, 20).has_value());
    EXPECT_EQ(loopbackSinks(), 0);
    EXPECT_EQ(run("pactl get-default-sink"), "Headphones");
}

// A second restart of the server while the app restarts its engine after the first: the
// app keeps trying until it owns the output again.
TEST(AppLifecycle, TwoSoundServerRestartsHalfASecondApartEndWithTheAppOwningTheOutput) {
    const char* restart = std::getenv("VELLIQ_PULSE_RESTART");
    ASSERT_NE(restart, nullptr) << "run under tests/support/with-pulse";
    AppHome home("restarts");
    Child app({VELLIQ_APP_BINARY}, home.path("app.log"));
    ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 20)) << home.log("app.log");
    run(std::string(restart) + " 0");
    // The second once the app has begun its engine restart (or after half a second).
    waitFor([&] { return home.log("app.log").find("restarting audio engine..") != std::string::npos; }, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run(std::string(restart) + " 0");
    EXPECT_TRUE(waitFor([] { return appServes("Headphones"); }, 15))
        << "default " << run("pactl get-default-sink") << ", loopback sinks " << loopbackSinks() << "\n"
        << home.log("app.log");
    EXPECT_TRUE(app.alive());
    EXPECT_TRUE(soundReaches(home, "Headphones", "after"));
    ASSERT_TRUE(app.terminate(SIGTERM, 20).has_value());
    EXPECT_EQ(loopbackSinks(), 0);
}

// The user's volume rides on LoopbackDevice while the listening sink plays at unity. A
// server restart brings both back at their defaults, and a run that ends with the server
// (a power loss) leaves the sink at unity: either way the user's volume comes back, on
// the way through the app and on the sink after quitting.
TEST(AppLifecycle, TheUserVolumeOutlivesASoundServerRestartAndARunThatNeverHandedItBack) {
    const char* restart = std::getenv("VELLIQ_PULSE_RESTART");
    ASSERT_NE(restart, nullptr) << "run under tests/support/with-pulse";
    AppHome home("volume");
    constexpr double kTone = 1000;
    auto tonePath = home.path("tone.raw");
    writeRaw(tonePath, tone(120, kTone, 0.5f));
    auto volumeOf = [](const std::string& sink) {
        return run("pactl get-sink-volume " + sink + " | grep -o '[0-9]*%' | head -n1");
    };
    // What 30 % on the sink itself gives, without the app.
    double reference;
    {
        run("pactl set-sink-volume Headphones 30%");
        Child player({"paplay", "--raw", "--format=float32le", "--rate=48000", "--channels=2", "-d", "Headphones", tonePath});
        reference = levelOnMonitor("Headphones", home.dir, kTone);
        player.terminate(SIGTERM, 5);
        run("pactl set-sink-volume Headphones 100%");
    }
    ASSERT_GT(reference, -60);
    // The level at the sink of what the default output plays, once it settles there.
    auto levelThroughDefault = [&](const std::string& what) {
        Child player({"paplay", "--raw", "--format=float32le", "--rate=48000", "--channels=2", tonePath});
        double got = -200;
        bool settled = waitFor(
            [&] {
                got = levelOnMonitor("Headphones", home.dir, kTone);
                return std::fabs(got - reference) < 0.5;
            },
            15);
        player.terminate(SIGTERM, 5);
        std::printf("%s: %.1f dBFS at Headphones (30 %% directly %.1f dBFS)\n", what.c_str(), got, reference);
        return settled;
    };
    // Started with a stored volume for the sink held at unity, quitting leaves 30 % on it.
    auto quitLeavesTheVolume = [&](Child& app, const std::string& log) {
        ASSERT_TRUE(app.terminate(SIGTERM, 20).has_value());
        EXPECT_EQ(run("pactl get-default-sink"), "Headphones");
        EXPECT_EQ(volumeOf("Headphones"), "30%") << home.log(log);
        EXPECT_TRUE(levelThroughDefault("after quitting"));
    };

    {
        Child app({VELLIQ_APP_BINARY}, home.path("restart.log"));
        ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 20)) << home.log("restart.log");
        run("pactl set-sink-volume LoopbackDevice 30%");
        ASSERT_TRUE(waitFor([&] { return home.log("restart.log").find("Setting volume gain to: 0.3") != std::string::npos; }, 10));
        EXPECT_EQ(volumeOf("Headphones"), "100%");
        run(std::string(restart) + " 0.5");
        ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 40)) << home.log("restart.log");
        EXPECT_TRUE(levelThroughDefault("after the restart")) << "LoopbackDevice " << volumeOf("LoopbackDevice")
                                                              << ", Headphones " << volumeOf("Headphones");
        EXPECT_EQ(volumeOf("LoopbackDevice"), "30%");
        quitLeavesTheVolume(app, "restart.log");
    }
    {
        // The app and its watchdog end together with the session: nothing hands back.
        Child app({VELLIQ_APP_BINARY}, home.path("lost.log"));
        ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 20)) << home.log("lost.log");
        ASSERT_EQ(volumeOf("Headphones"), "100%");
        ASSERT_TRUE(killWithWatchdog(app, home, "lost.log")) << "no watchdog started";
        ASSERT_EQ(volumeOf("Headphones"), "100%");
    }
    Child app({VELLIQ_APP_BINARY}, home.path("next.log"));
    ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 20)) << home.log("next.log");
    EXPECT_TRUE(levelThroughDefault("the launch after")) << home.log("next.log");
    quitLeavesTheVolume(app, "next.log");
    run("pactl set-sink-volume Headphones 100%");
}

// Autostart at login may win the race with the sound server: the app waits for it
// (saying so, trying again at short intervals) instead of settling on simulated
// devices, and takes the output over once it answers.
TEST(AppLifecycle, ASoundServerThatStartsAfterTheAppIsTakenOverOnceItAnswers) {
    const char* stop = std::getenv("VELLIQ_PULSE_STOP");
    const char* start = std::getenv("VELLIQ_PULSE_START");
    ASSERT_TRUE(stop && start) << "run under tests/support/with-pulse";
    AppHome home("late");
    run(stop);
    ASSERT_NE(run("pactl info >/dev/null 2>&1 && echo up"), "up");
    Child app({VELLIQ_APP_BINARY}, home.path("app.log"));
    ASSERT_TRUE(waitFor([&] { return home.log("app.log").find("No sound server answers") != std::string::npos; }, 20))
        << home.log("app.log");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_TRUE(app.alive());
    auto before = home.log("app.log");
    EXPECT_EQ(before.find("simulated devices"), std::string::npos) << before;
    EXPECT_NE(before.find("Sound server: next connection attempt in"), std::string::npos) << before;
    // The waits stay short while the server was never seen: it is most likely starting.
    std::smatch match;
    static const std::regex attempt("next connection attempt in ([0-9.]+) s");
    for (auto it = std::sregex_iterator(before.begin(), before.end(), attempt); it != std::sregex_iterator(); ++it)
        EXPECT_LE(std::stod((*it)[1]), 2.0) << (*it)[0];

    ASSERT_EQ(run(std::string(start) + " && echo started"), "started");
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 20))
        << "default " << run("pactl get-default-sink") << "\n" << home.log("app.log");
    std::printf("LoopbackDevice the default %.2f s after the server answered\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    EXPECT_TRUE(soundReaches(home, "Headphones", "late"));
    ASSERT_TRUE(app.terminate(SIGTERM, 20).has_value());
    EXPECT_EQ(run("pactl get-default-sink"), "Headphones");
    EXPECT_EQ(loopbackSinks(), 0);
}

// An idle timer or a settings tool suspends the loopback device now and then: the
// sound comes back through the app within a second of each resume, whether the device
// was away for less or more than the output's jitter room.
TEST(AppLifecycle, ALoopbackDeviceSuspendedAndResumedPassesSoundWithinASecondEachTime) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
    AppHome home("suspend");
    Child app({VELLIQ_APP_BINARY}, home.path("app.log"));
    ASSERT_TRUE(waitFor([] { return appServes("Headphones"); }, 20)) << home.log("app.log");
    Child player({"paplay", "--raw", "--format=float32le", "--rate=48000", "--channels=2", home.signalPath});
    {
        Recorder before("Headphones.monitor", home.path("before.raw"));
        ASSERT_TRUE(before.waitForSignal(0.5, 20)) << "no sound before the first suspend";
    }
    const double holds[] = {0.2, 0.6, 1.5};
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        run("pactl suspend-sink LoopbackDevice 1");
        std::this_thread::sleep_for(std::chrono::duration<double>(holds[cycle % 3]));
        run("pactl suspend-sink LoopbackDevice 0");
        // Started after the resume: its samples count from there on the server's clock.
        Recorder after("Headphones.monitor", home.path("resumed-" + std::to_string(cycle) + ".raw"));
        bool heard = after.waitForSignal(0.25, 20);
        after.stop();
        auto start = onset(left(after.samples()));
        ASSERT_TRUE(heard && start) << "silent after resume";
        EXPECT_LE(*start, static_cast<std::size_t>(1.0 * kRate)) << "sound back only after " << double(*start) / kRate << " s";
    }
    EXPECT_TRUE(app.alive());
    player.terminate(SIGTERM, 5);
    ASSERT_TRUE(app.terminate(SIGTERM, 20).has_value());
}

// The watchdog alone: it acts only on the sink of the owner it was given.
TEST(AudioWatchdog, ReleasesOnlyItsOwnersSinkAndOnlyADefaultThatSinkHolds) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
    struct Case {
        const char* name;
        const char* sinkOwner;
        bool quitWord;
        bool removed;
        const char* defaultAfter;
    } cases[] = {
        {"its own run died", "1:mine", false, true, "Speakers"},
        {"another run's sink", "1:theirs", false, false, "LoopbackDevice"},
        {"clean quit", "1:mine", true, false, "LoopbackDevice"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto module = run(std::string("pactl load-module module-null-sink sink_name=LoopbackDevice "
                                      "'sink_properties=\"device.description=LoopbackDevice aurvane.driver.owner=") +
                          c.sinkOwner + "\"'");
        run("pactl set-default-sink LoopbackDevice");
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            dup2(fds[1], 3);
            execl(VELLIQ_WATCHDOG_BINARY, VELLIQ_WATCHDOG_BINARY, "--fd", "3", "--owner", "1:mine", nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string words = std::string("listen Speakers\n") + (c.quitWord ? "quit\n" : "");
        ASSERT_EQ(write(fds[0], words.data(), words.size()), static_cast<ssize_t>(words.size()));
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(loopbackSinks(), c.removed ? 0 : 1);
        EXPECT_EQ(run("pactl get-default-sink"), c.defaultAfter);
        if (!c.removed) run("pactl unload-module " + module);
        run("pactl set-default-sink Headphones");
    }
}

}  // namespace
