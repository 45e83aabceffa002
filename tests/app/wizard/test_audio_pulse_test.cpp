/*
 * Plays the bundled clip through PulseTestAudioPlayer on a real sound server and judges the result
 * by recording the monitor of the Headphones sink. One test plays straight into the default sink
 * and compares the received level with the clip's own. The other starts the app as a child
 * process, waits until it has taken over the default output and plays on Headphones, and only then
 * starts the clip. pactl tells which sink a named stream is on, and peak and rms turn the
 * recordings into numbers to compare.
 */
#include <gtest/gtest.h>

#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/wizard/test_audio.h"
#include "support/child_process.h"

// The test sound on a private sound server (tests/support/with-pulse): its stream goes
// to whatever the default output is, and with the app running that is the loopback
// device, from which the app plays it processed on the listening sink.
namespace {

using app::PulseTestAudioPlayer;
using app::TestAudioClip;

// Recordings are mono at this rate, so seconds times kRate is also the number of samples.
constexpr int kRate = 48000;

using test_support::shellOutput;
using test_support::waitFor;

// The first command remembers the sink index of each stream and prints it when the application
// name matches; the second turns that index into a sink name. The quotes in the pattern make it
// match the whole name, so the app's stream is not confused with the test stream, whose name
// starts the same way. No such stream gives an empty string.
std::string sinkOf(const std::string& applicationName) {
    auto index = shellOutput("pactl list sink-inputs | awk '/^Sink Input/ {s=\"\"} /^\\tSink: / {s=$2} "
                       "/application.name = \"" + applicationName + "\"/ {print s}'");
    if (index.empty()) return {};
    return shellOutput("pactl list short sinks | awk '$1==\"" + index + "\" {print $2}'");
}

// Mono samples from a sink's monitor; reading paces itself by the server's clock.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::string& sink) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
        // A field of -1 leaves the choice to the server. Only the fragment size is set: 48000 / 50
        // * 4 = 3840 bytes, so recorded audio arrives in pieces of about 20 ms.
        pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(kRate / 50 * sizeof(float))};
        int error = 0;
        simple_ = pa_simple_new(nullptr, "wizard test recorder", PA_STREAM_RECORD, (sink + ".monitor").c_str(),
                                "monitor", &spec, nullptr, &attr, &error);
    }
    ~MonitorRecorder() {
        if (simple_) pa_simple_free(simple_);
    }
    // A failed connection leaves the pointer null, so check this before the first read().
    bool ok() const { return simple_ != nullptr; }
    // Blocks until the whole length has arrived: read(0.5) returns 24000 samples. Each read
    // carries on where the last one stopped, which is why the tests read and discard a stretch to
    // get past sound already on its way. A failed read returns an empty vector.
    std::vector<float> read(double seconds) {
        std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
        int error = 0;
        if (pa_simple_read(simple_, out.data(), out.size() * sizeof(float), &error) < 0) out.clear();
        return out;
    }

private:
    pa_simple* simple_ = nullptr;
};

// Gives 0 instead of dividing by zero when from is at or past the end.
double rms(const std::vector<float>& x, std::size_t from = 0) {
    double sum = 0;
    for (std::size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
    return x.size() > from ? std::sqrt(sum / double(x.size() - from)) : 0;
}

float peak(const std::vector<float>& x) {
    float p = 0;
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
}

std::shared_ptr<const TestAudioClip> bundledClip() {
    auto file = TestAudioClip::bundledFile();
    if (!file) return nullptr;
    auto clip = TestAudioClip::load(*file);
    return clip ? std::make_shared<const TestAudioClip>(std::move(*clip)) : nullptr;
}

class TestAudioOnSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests use clip without
        // checking it again.
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
        clip = bundledClip();
        ASSERT_TRUE(clip);
    }
    std::shared_ptr<const TestAudioClip> clip;
};

TEST_F(TestAudioOnSoundServer, PlaysIntoTheDefaultOutputAndPausesToSilence) {
    ASSERT_EQ(shellOutput("pactl get-default-sink"), "Headphones");
    // Opened before the player, so the recording covers the silence ahead of the first sound.
    MonitorRecorder headphones("Headphones");
    ASSERT_TRUE(headphones.ok());

    PulseTestAudioPlayer player(clip);
    player.prepareToPlay();
    ASSERT_TRUE(player.isConnected());
    EXPECT_EQ(sinkOf("Aurvane Velliq test audio"), "Headphones") << "the stream names no device";
    EXPECT_LT(peak(headphones.read(0.5)), 1e-4f) << "prepared, not yet playing";

    player.play();
    auto heard = headphones.read(4.0);
    // Skips the delay before the sound arrives, taking the first sample of at least 0.01 as its
    // beginning.
    std::size_t start = 0;
    while (start < heard.size() && std::fabs(heard[start]) < 0.01f) ++start;
    ASSERT_LT(start, heard.size()) << "nothing reached the default output";
    // What arrives is the clip itself at its own level (the server only resamples it).
    std::vector<float> expected(clip->samples.begin(),
                                clip->samples.begin() + std::min<std::size_t>(clip->frames(), std::size_t(clip->sampleRate * 3)));
    // Both sides cover three seconds at their own rate, here 144000 samples. The recording holds
    // 192000, so the range is cut short only if the sound began more than a second in.
    std::vector<float> received(heard.begin() + long(start),
                                heard.begin() + long(std::min(heard.size(), start + std::size_t(kRate * 3))));
    // The level difference in decibels; 1.5 either way allows a ratio of about 0.84 to 1.19.
    EXPECT_NEAR(20 * std::log10(rms(received) / rms(expected)), 0.0, 1.5);

    player.pause();
    EXPECT_FALSE(player.isPlaying());
    headphones.read(0.5);  // what was on its way already
    EXPECT_LT(peak(headphones.read(1.0)), 1e-4f) << "paused";

    player.setCurrentTime(0);
    player.play();
    EXPECT_GT(peak(headphones.read(2.0)), 0.05f) << "plays again";
    player.stop();
}

// The whole way: the app makes the loopback device the default output, the test sound
// plays into it, and the app plays it processed on the listening sink.
TEST_F(TestAudioOnSoundServer, WithTheAppRunningItIsHeardProcessedOnTheListeningSink) {
    auto dir = std::filesystem::temp_directory_path() / ("velliq-wizard-audio-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "home");
    pid_t appPid = fork();
    if (appPid == 0) {
        // The app gets home and XDG folders inside the temporary directory, so it does not work on
        // the user's own settings.
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir / "home/.local/state").c_str(), 1);
        auto log = (dir / "app.log").string();
        if (FILE* f = freopen(log.c_str(), "w", stdout)) (void)f;
        dup2(1, 2);
        execl(VELLIQ_APP_BINARY, VELLIQ_APP_BINARY, nullptr);
        // Reached only if execl fails. _exit ends the child without running the exit handlers it
        // inherited from the test process.
        _exit(127);
    }
    ASSERT_GT(appPid, 0);
    // Stops the app on every way out of the test, a failed ASSERT included. It asks with SIGTERM,
    // polls for up to 200 * 50 ms = 10 seconds, then kills and reaps. Being declared before the
    // recorder and the player, it is destroyed after them.
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } stopApp{appPid};

    ASSERT_TRUE(waitFor([] { return shellOutput("pactl get-default-sink") == "LoopbackDevice"; }, 20))
        << "the app did not take over the output";
    ASSERT_TRUE(waitFor([] { return sinkOf("Aurvane Velliq") == "Headphones"; }, 20))
        << "the app does not play on the listening sink";

    MonitorRecorder headphones("Headphones");
    ASSERT_TRUE(headphones.ok());
    EXPECT_LT(peak(headphones.read(1.0)), 1e-3f) << "nothing plays yet";

    PulseTestAudioPlayer player(clip);
    player.play();
    ASSERT_TRUE(player.isConnected());
    EXPECT_EQ(sinkOf("Aurvane Velliq test audio"), "LoopbackDevice");
    auto heard = headphones.read(4.0);
    // Processing changes the level, so this asks only for audible sound and does not compare with
    // the clip.
    EXPECT_GT(peak(heard), 0.01f) << "the processed test audio did not reach the listening sink";
    EXPECT_GT(rms(heard), 1e-3);

    player.pause();
    // Gives the sound still passing through the loopback device and the app time to run out.
    headphones.read(1.0);
    EXPECT_LT(peak(headphones.read(1.0)), 1e-3f) << "silence once paused";
    player.stop();
    std::filesystem::remove_all(dir);
}

}  // namespace
