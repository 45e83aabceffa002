// The whole journey of a new user, in one run of the real app: under Xvfb with a tray
// host, a private sound server with two listening sinks, keyring, session bus, a
// stand-in login manager and the local backend with no accounts. The tray is used with
// real X input; the windows through the app's test-control socket, named by the views'
// identifiers and titles. Each step logs a line and leaves screenshots in the build
// folder.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/dev_backend_process.h"
#include "support/remote_control_client.h"
#include "support/temp_folder.h"
#include "sample_profiles.h"

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::waitFor;

namespace {

// Callers compare the result with whole words such as "Headphones" or "0", so they count on output
// without a trailing newline.
std::string run(const std::string& command) { return test_support::shellOutput(command); }

// Formats a level for the step log, so -23.456 becomes "-23.46 dB".
std::string dB(double level) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", level);
    return text;
}

constexpr const char* kEmail = "journey@example.com";
// Also searched for in the app's output, so it has to be a text that could not turn up there by
// chance.
constexpr const char* kPassword = "journey-secret-7";
constexpr const char* kSavedProfile = "Journey kitchen";
constexpr const char* kTunedSample = "2 - Speech Clarity";

// Levels of the two channels of a sink's monitor, in dB of full scale.
struct Levels {
    // The default stands for no usable reading. It is far below the -60 dB that the tests take as
    // sound, so a failed capture counts as silence and a waiting test simply tries again.
    double left = -200, right = -200;
};

// Holds the processes of the journey and the tools to act on them: commands go through the control
// socket, results are read from the app's output, from the sound server and from the backend. The
// order is session, backend, app, then the control client, as each needs the ones before it.
class UserJourneyTest : public ::testing::Test {
protected:
    void SetUp() override {
        started_ = std::chrono::steady_clock::now();
        // The session comes first, because the app started later needs its display, sound server
        // and buses. A failed ASSERT here skips the test body, but TearDown still runs.
        session = std::make_unique<test_support::DesktopSession>(dir);
        ASSERT_TRUE(session->start()) << session->logindOutput();
        fs::create_directories(VELLIQ_SCREENSHOTS);
        test_support::DevBackendOptions options;
        options.deployment_file = VELLIQ_DEPLOYMENT_JSON;  // the client ids the app was built with
        backend = std::make_unique<test_support::DevBackendProcess>(options);
        writeNoise(dir + "/noise.raw");
    }
    // Takes things down in the reverse order of use: the player and the control client before the
    // app, and the app before the backend and session it talks to. After an early failure some
    // pointers are null, and reset() on those does nothing.
    void TearDown() override {
        noise.reset();
        remote.reset();
        app.reset();
        backend.reset();
        session.reset();
    }

    void step(const std::string& text) {
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[journey %6.1fs] ", at);
        // std::endl flushes, so the log shows the step that was reached even if the test then
        // hangs or is killed.
        std::cout << stamp << text << std::endl;
    }
    void screenshot(const std::string& name) {
        // The result is not looked at, so a screenshot that fails does not fail the journey.
        run(std::string(VELLIQ_SCREENSHOT_TOOL) + " " + VELLIQ_SCREENSHOTS + "/journey-" + name + ".png");
    }

    // Starts the app as scripts/run does (the binary on the local backend), with the
    // test-control socket in the private runtime folder.
    void launch() {
        // XDG_RUNTIME_DIR has to be set by now, since a std::string cannot be built from a null
        // pointer.
        const auto socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/velliq-journey-control";
        // The counter gives each launch its own output file (app-1.out, then app-2.out), so checks
        // after the restart do not match lines of the first run.
        app = std::make_unique<ChildProcess>(
            std::vector<std::string>{VELLIQ_APP_BINARY}, dir + "/app-" + std::to_string(++launches_) + ".out",
            std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + session->systemBus(),
                                     "VELLIQ_BASE_URL=" + backend->base_url(),
                                     "VELLIQ_TEST_CONTROL_SOCKET=" + socket});
        // Waits for the tray icon, then for the app's device to become the default output, then
        // for the control socket. A failed ASSERT returns from this helper only, so callers wrap
        // it in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(waitFor([&] { return app->outputContains("Tray icon shown"); }, 60)) << app->output();
        ASSERT_TRUE(waitFor([] { return run("pactl get-default-sink") == "LoopbackDevice"; }, 30)) << app->output();
        remote = std::make_unique<test_support::RemoteControlClient>(socket);
        ASSERT_TRUE(remote->connect(20)) << app->output();
    }

    std::string ask(const std::string& line) { return remote->ask(line); }
    // Clicks once the named control is there and enabled.
    void clickWhenEnabled(const std::string& name, double seconds = 15) {
        ASSERT_TRUE(remote->waitForReply("find " + name, "| enabled", seconds))
            << name << ": " << ask("find " + name) << "\n" << ask("tree");
        ASSERT_EQ(ask("click " + name), "ok");
    }
    bool windowShown(const std::string& title) {
        // The newline in front and the " |" behind tie the match to a whole title, so "Sign In" is
        // not found inside a longer one.
        return remote->ask("windows").find("\n" + title + " |") != std::string::npos;
    }
    double sliderValue(const std::string& name) {
        const auto reply = ask("value " + name);
        // Cuts "ok " off the reply, so "ok 12.5" gives 12.5. Any other reply gives NAN, which
        // fails every EXPECT_NEAR it reaches instead of passing for a real 0.
        return reply.rfind("ok ", 0) == 0 ? std::atof(reply.c_str() + 3) : NAN;
    }
    // Counts occurrences over the whole output of the current launch. The output keeps growing, so
    // callers note the count before an action and wait for a higher one to recognise a new event.
    int count(const std::string& text) const {
        const auto out = app->output();
        int n = 0;
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    }
    // The wizard step on screen now, from the engine's log.
    std::string wizardStep() const {
        static const std::string marker = "Executing step with ID: ";
        const auto out = app->output();
        for (auto at = out.rfind(".. Step is visual"); at != std::string::npos; at = out.rfind(".. Step is visual", at - 1)) {
            const auto begin = out.rfind(marker, at);
            if (begin != std::string::npos) return out.substr(begin + marker.size(), at - begin - marker.size());
            // At position 0 the loop's at - 1 would wrap around to npos and start the search from
            // the end again.
            if (at == 0) break;
        }
        return {};
    }

    // Steady white noise, the same in both channels, so that levels compare across reads.
    static void writeNoise(const std::string& path) {
        // The fixed seed gives the same noise in every run.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> sample(-0.1f, 0.1f);
        // Two channels at 48000 frames a second for 240 seconds. Playback ends with the file, so
        // the stretch from startNoise() to the last measurement that needs it has to fit into four
        // minutes.
        std::vector<float> frames(2 * 48000 * 240);
        // Samples spread evenly over -0.1 to 0.1 have a mean power of 0.01 / 3, about -24.8 dB,
        // which leaves a wide margin above the -60 dB limit for sound.
        for (std::size_t i = 0; i < frames.size(); i += 2) frames[i] = frames[i + 1] = sample(random);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(frames.data()), std::streamsize(frames.size() * sizeof(float)));
    }
    // Plays the noise to the default output (the app's loopback device while it runs).
    void startNoise() {
        // Format, rate and channels must match what writeNoise() stored, since a raw file has no
        // header to tell them. Assigning a new process drops the previous one.
        noise = std::make_unique<ChildProcess>(std::vector<std::string>{"pacat", "--raw", "--format=float32le",
                                                                        "--rate=48000", "--channels=2",
                                                                        dir + "/noise.raw"},
                                               dir + "/pacat.out");
    }
    // One second of the sink's monitor, less its first 200 ms: the median power of its
    // 10 ms blocks, so that a dropout on a busy machine does not move it.
    Levels measure(const std::string& sink) {
        const auto file = dir + "/monitor.raw";
        // parec records until it is stopped, so timeout ends it after 1.2 seconds. That makes the
        // exit status useless here; what counts is how much ended up in the file.
        std::system(("timeout 1.2 parec -d " + sink +
                     ".monitor --format=float32le --channels=2 --rate=48000 --raw > " + file + " 2>/dev/null")
                        .c_str());
        std::ifstream in(file, std::ios::binary);
        std::vector<float> frames;
        for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) frames.push_back(v);
        // Counted in samples of both channels: 9600 frames are 200 ms and 480 frames are 10 ms at
        // 48 kHz. A full capture of 115200 samples therefore leaves (115200 - 19200) / 960 = 100
        // blocks.
        constexpr std::size_t kSkip = 2 * 9600, kBlock = 2 * 480;
        std::vector<double> left, right;
        // An incomplete block at the end is dropped, as its power would come out too low.
        for (std::size_t at = kSkip; at + kBlock <= frames.size(); at += kBlock) {
            double l = 0, r = 0;
            for (std::size_t i = at; i < at + kBlock; i += 2) {
                l += double(frames[i]) * frames[i];
                r += double(frames[i + 1]) * frames[i + 1];
            }
            // Divides by the 480 frames of the block, which makes the sum of squares a mean power.
            left.push_back(l / (kBlock / 2));
            right.push_back(r / (kBlock / 2));
        }
        Levels levels;
        // Under ten blocks, or 100 ms, there is too little for a median, and the default of -200
        // is returned.
        if (left.size() < 10) return levels;
        auto median = [](std::vector<double>& v) {
            // Puts just the middle value in its place, without sorting the rest; this reorders the
            // vector, which is not used for anything else afterwards.
            std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
            // The values are powers, so the factor is 10 and not 20. The added 1e-20 keeps log10
            // away from zero and makes digital silence -200 dB, the same as the default of Levels.
            return 10 * std::log10(v[v.size() / 2] + 1e-20);
        };
        levels.left = median(left);
        levels.right = median(right);
        return levels;
    }
    // Waits (bounded) for the level to settle after a change: two reads within 0.2 dB.
    Levels settledLevels(const std::string& sink) {
        Levels last = measure(sink);
        for (int i = 0; i < 8; ++i) {
            const Levels now = measure(sink);
            if (std::fabs(now.left - last.left) < 0.2 && std::fabs(now.right - last.right) < 0.2) return now;
            last = now;
        }
        return last;
    }

    // The names of the account's profiles on the backend, through its own REST API.
    std::vector<std::string> backendProfileNames() {
        const auto deployment = nlohmann::json::parse(test_support::readWholeFile(VELLIQ_DEPLOYMENT_JSON));
        const auto& production = deployment["environments"]["production"];
        const auto clientAuth = test_support::DevBackendProcess::base64(
            production["clientAppId"].get<std::string>() + ":" + production["clientAppSecret"].get<std::string>());
        const nlohmann::json credentials = {{"email", kEmail}, {"password", kPassword}};
        // curl reads the credentials from this file, so the password appears neither in the
        // command line nor needs quoting for the shell. The file is removed right after the
        // request.
        std::ofstream(dir + "/login.json") << credentials.dump();
        const auto login = run("curl -fsS -H 'Content-Type: application/json' -H 'X-XR-Client-Auth: " + clientAuth +
                               "' --data @" + dir + "/login.json " + backend->base_url() + "/auth/login/");
        fs::remove(dir + "/login.json");
        // With exceptions turned off, the parser returns a discarded value for bad input. curl -f
        // prints nothing on an HTTP error, so a refused login ends in the empty return below.
        const auto token = nlohmann::json::parse(login, nullptr, false);
        if (!token.is_object() || !token.contains("token")) return {};
        const auto list = nlohmann::json::parse(
            run("curl -fsS -H 'Authorization: Bearer " + token["token"].get<std::string>() + "' " + backend->base_url() +
                "/user/dsp_params/"),
            nullptr, false);
        std::vector<std::string> names;
        if (list.is_array())
            for (const auto& set : list) names.push_back(set.value("name", ""));
        return names;
    }

    // Declared before dir, which takes its path from it, and before the processes, so the folder
    // outlives those that write into it.
    test_support::TempFolder folder_{"velliq-journey"};
    std::string dir = folder_.path();
    std::unique_ptr<test_support::DesktopSession> session;
    std::unique_ptr<test_support::DevBackendProcess> backend;
    std::unique_ptr<ChildProcess> app, noise;
    std::unique_ptr<test_support::RemoteControlClient> remote;

private:
    std::chrono::steady_clock::time_point started_;
    int launches_ = 0;
};

// The shortest way through the wizard its content allows, and then the tips tour it
// opens: for each step shown, what the user does there.
struct WizardMove {
    std::string click;             // the option (or control) to click
    std::string before;            // a command that does what the step waits for first
};
// Keyed by the step id as wizardStep() returns it. Names with spaces or punctuation bring their
// own quotes, because they are pasted into the control command as they stand. A step that is not
// listed fails the test, so a change in the wizard's content has to be followed here.
const std::map<std::string, WizardMove>& shortestWizardPath() {
    static const std::map<std::string, WizardMove> path = {
        {"001", {"OK", ""}},
        {"003", {"Next", ""}},
        {"004", {"Next", ""}},
        {"010", {"Next", "pick ProfileSelector Flat"}},
        // Starting the test audio moves the run on by itself.
        {"011", {"WizardTestAudioButton", ""}},
        {"012", {"Next", "slide VolumeSlider 0.8"}},
        {"013", {"\"Same in both ears\"", ""}},
        {"020", {"No", ""}},
        {"022", {"Next", ""}},
        {"031", {"No", ""}},
        {"032", {"No", ""}},
        {"034", {"\"Clear enough AND Loud enough\"", ""}},
        {"035", {"\"Got it!\"", ""}},
        {"800", {"Next", ""}},
        {"801", {"WizardTestAudioButton", ""}},
        {"802", {"Next", ""}},
        {"803", {"Next", ""}},
        {"804", {"Next", ""}},
        {"805", {"Next", ""}},
        {"806", {"Next", ""}},
        {"807", {"Next", ""}},
        {"808", {"Next", ""}},
        {"809", {"\"Got it!\"", ""}},
    };
    return path;
}

// The numbered parts build on each other: the account, the saved profile, the unplugged sink and
// the levels measured in one part are used in later ones. They cannot be reordered or run alone.
TEST_F(UserJourneyTest, ANewUserSignsUpTunesSavesAndComesBack) {
    // ---------------------------------------------------------------- 1
    step("1. First launch: the tray icon and its hint");
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(remote->waitForReply("find \"Got It\"", "ok", 20)) << app->output();
    screenshot("1-tray-hint");
    ASSERT_EQ(ask("click \"Got It\""), "ok");

    step("1. Tray menu, Sign In: the sign-in window");
    ASSERT_NO_FATAL_FAILURE(session->chooseFromTrayMenu(test_support::TrayMenu::kSignedOutSignIn));
    ASSERT_TRUE(waitFor([&] { return windowShown("Sign In"); }, 20)) << ask("windows");
    screenshot("1-sign-in");

    step("1. Sign up a new account");
    ASSERT_EQ(ask("click \"Create an account\""), "ok");
    ASSERT_TRUE(waitFor([&] { return windowShown("Sign Up"); }, 10)) << ask("windows");
    ASSERT_EQ(ask("type \"First name\" Jo"), "ok");
    ASSERT_EQ(ask("type \"Last name\" Urney"), "ok");
    ASSERT_EQ(ask(std::string("type Email ") + kEmail), "ok");
    ASSERT_EQ(ask(std::string("type Password ") + kPassword), "ok");
    // The reply is "ok" and a space with no value after it, even though the field has just been
    // filled.
    EXPECT_EQ(ask("value Password"), "ok ") << "a secure field reads back nothing";
    screenshot("1-sign-up");
    ASSERT_EQ(ask("click \"Sign Up\""), "ok");

    step("1. The seven sample profiles arrive and the wizard starts by itself");
    ASSERT_TRUE(waitFor([&] { return app->outputContains("Tracking event: TWFlowShownAutomatically"); }, 60))
        << app->output();
    const auto items = ask("items ProfileSelector");
    // The newline in front ties each name to the start of a line in the reply.
    for (const auto& sample : dev_backend::sample_profiles()) EXPECT_NE(items.find("\n" + sample.name), std::string::npos) << items;
    EXPECT_NE(items.find("\nFlat"), std::string::npos) << items;
    ASSERT_TRUE(remote->waitForReply("find OK", "| enabled", 20)) << ask("tree");
    EXPECT_FALSE(windowShown("Sign Up"));
    screenshot("1-wizard-welcome");
    // Checked right after the sign-up, where the password was last used, and once more after
    // quitting.
    EXPECT_FALSE(app->outputContains(kPassword));

    // ---------------------------------------------------------------- 2
    step("2. Walk the wizard to its end");
    std::vector<std::string> walked;
    bool heardTestAudio = false;
    const auto& path = shortestWizardPath();
    // The path has 23 steps; the limit of 40 only ends a wizard that goes round in circles.
    for (int moves = 0; moves < 40; ++moves) {
        std::string id;
        // The log still shows the old step right after a click, so this waits for an id that
        // differs from the last one walked. The lambda leaves the new id in the variable for use
        // below.
        ASSERT_TRUE(waitFor([&] { return !(id = wizardStep()).empty() && (walked.empty() || id != walked.back()); }, 20))
            << "the wizard did not move on from " << (walked.empty() ? "the start" : walked.back()) << "\n"
            << ask("tree");
        auto move = path.find(id);
        // Checked before move is used, since the end iterator must not be dereferenced.
        ASSERT_NE(move, path.end()) << "step " << id << " is off the shortest path";
        walked.push_back(id);
        step("2.   step " + id + ": " + move->second.click);
        if (!move->second.before.empty()) {
            ASSERT_EQ(ask(move->second.before), "ok") << move->second.before;
        }
        if (id == "010") screenshot("2-wizard-select-flat");
        ASSERT_NO_FATAL_FAILURE(clickWhenEnabled(move->second.click));
        if (id == "011") {
            // The test audio plays through the loopback device and reaches the listening
            // sink through the engine.
            heardTestAudio = waitFor([&] { return measure("Headphones").left > -60; }, 10);
            screenshot("2-wizard-test-audio");
        }
        // Nothing follows this step, so another round would wait in vain for a new id.
        if (id == "809") break;
    }
    EXPECT_TRUE(heardTestAudio) << "no test audio at the listening sink";
    ASSERT_EQ(walked.back(), "809");
    // An error reply to "find" is the good outcome here: the control is gone, and with it the
    // wizard window.
    ASSERT_TRUE(remote->waitForReply("find WizardTestAudioButton", "error", 15)) << "the wizard window stays open";
    // Once for the wizard itself and once for the tips tour that follows it.
    EXPECT_EQ(count("TUNING WIZARD COMPLETE PATH"), 2) << app->output();
    // The wizard left the volume at 0.8; the measurements that follow start from full volume.
    ASSERT_EQ(ask("slide VolumeSlider 1"), "ok");
    screenshot("2-wizard-done");

    // ---------------------------------------------------------------- 3
    step("3. Tuning window: a sample profile, the left ear only");
    ASSERT_EQ(ask(std::string("pick ProfileSelector ") + kTunedSample), "ok");
    // The two numbers are fractions of the control's width and height. With three equal segments,
    // 0.16 falls in the middle of the first and 0.84, used further down, in the middle of the
    // third.
    ASSERT_EQ(ask("click EarSelector 0.16 0.5"), "ok");  // "Left", the first of three
    ASSERT_TRUE(remote->waitForReply("find \"Boost Slider for left ear\"", "ok", 5)) << ask("tree");
    startNoise();
    ASSERT_TRUE(waitFor([&] { return measure("Headphones").left > -60; }, 10)) << "no sound at the listening sink";
    // The reference for the whole part: the left channel must move away from it, and the right one
    // must stay at it.
    const Levels before = settledLevels("Headphones");
    EXPECT_NEAR(before.left, before.right, 0.3) << "the sample is the same for both ears";
    const double boost = sliderValue("\"Boost Slider\"");
    // Sharpness lifts the bands from 1.5 to 8 kHz, where most of the noise's power lies.
    const double sharpness = sliderValue("\"Sharpness Slider\"");
    // Both values feed into the slider commands below, so a failed reading has to stop the test
    // here.
    ASSERT_FALSE(std::isnan(boost) || std::isnan(sharpness));

    step("3. Boost down 6 dB on the left ear");
    ASSERT_EQ(ask("slide \"Boost Slider\" " + std::to_string(boost - 6)), "ok");
    EXPECT_NEAR(sliderValue("\"Boost Slider\""), boost - 6, 0.15);
    // Waits for the change to begin before settling. Otherwise two reads of the old level could
    // agree with each other and be taken for the new one.
    EXPECT_TRUE(waitFor([&] { return measure("Headphones").left < before.left - 1; }, 10));
    const Levels quieter = settledLevels("Headphones");
    step("3.   left " + dB(before.left) + " -> " + dB(quieter.left) + ", right " + dB(before.right) + " -> " +
         dB(quieter.right));
    // The slider went down by 6, but a drop of more than 1 dB is enough: the test asks whether the
    // gain reaches the left channel, not how exactly.
    EXPECT_LT(quieter.left, before.left - 1) << "the left channel follows the lower output gain";
    EXPECT_NEAR(quieter.right, before.right, 0.3) << "the right channel is untouched";

    step("3. Sharpness curve moved on the left ear");
    // Moves towards the roomier side, so the slider does not hit its end: from 25 it goes to 35,
    // from 45 also to 35. The direction is kept, because it decides below whether the level must
    // rise or fall.
    const double lift = sharpness <= 30 ? 10 : -10;
    ASSERT_EQ(ask("slide \"Sharpness Slider\" " + std::to_string(sharpness + lift)), "ok");
    EXPECT_NEAR(sliderValue("\"Sharpness Slider\""), sharpness + lift, 0.3);
    // Takes the distance in either direction, since the level can move up or down depending on
    // lift.
    EXPECT_TRUE(waitFor([&] { return std::fabs(measure("Headphones").left - quieter.left) > 0.5; }, 10));
    const Levels tuned = settledLevels("Headphones");
    step("3.   left " + dB(quieter.left) + " -> " + dB(tuned.left) + ", right " + dB(quieter.right) + " -> " +
         dB(tuned.right));
    // Higher band gains are louder, lower ones quieter.
    if (lift > 0) EXPECT_GT(tuned.left, quieter.left + 0.5) << "the left channel follows the band gains";
    else EXPECT_LT(tuned.left, quieter.left - 0.5) << "the left channel follows the band gains";
    // Compared with the first reading and not the last, so small shifts in two steps cannot add up
    // unnoticed.
    EXPECT_NEAR(tuned.right, before.right, 0.3) << "the right channel is untouched";
    screenshot("3-tuned-left-ear");
    // The model: the right ear kept the sample's values.
    ASSERT_EQ(ask("click EarSelector 0.84 0.5"), "ok");
    EXPECT_NEAR(sliderValue("\"Boost Slider\""), boost, 0.15);
    EXPECT_NEAR(sliderValue("\"Sharpness Slider\""), sharpness, 0.3);
    // Going back to the left ear shows that its value was kept too and is not just what the slider
    // last displayed.
    ASSERT_EQ(ask("click EarSelector 0.16 0.5"), "ok");
    EXPECT_NEAR(sliderValue("\"Boost Slider\""), boost - 6, 0.15);

    step("3. Save As a new profile");
    ASSERT_EQ(ask("click ProfileActionsButton"), "ok");
    // The menu opens on the click before; its entry can be pressed once it is there and enabled.
    ASSERT_TRUE(remote->waitForReply("find \"Save As…\"", "| enabled", 10)) << ask("tree");
    ASSERT_EQ(ask("press \"Save As…\""), "ok");
    ASSERT_TRUE(remote->waitForReply("dialog", "ok", 10)) << ask("tree");
    ASSERT_EQ(ask(std::string("dialog-type ") + kSavedProfile), "ok");
    screenshot("3-save-as");
    const auto dialog = ask("dialog");
    step("3.   dialog: " + dialog);
    ASSERT_NE(dialog.find("| OK"), std::string::npos) << dialog;
    ASSERT_EQ(ask("dialog-press OK"), "ok");
    // The selector shows the new name in the app; the backend is asked separately below, because
    // the window alone would not prove that the profile was stored there.
    EXPECT_TRUE(remote->waitForReply("value ProfileSelector", kSavedProfile, 30)) << app->output();
    EXPECT_TRUE(waitFor(
        [&] {
            for (const auto& name : backendProfileNames())
                if (name == kSavedProfile) return true;
            return false;
        },
        30))
        << "the saved profile is not on the backend\n" << backend->log();
    screenshot("3-saved");

    // ---------------------------------------------------------------- 4
    step("4. Processing off and on with the switch");
    ASSERT_EQ(ask("click ProcessingSwitch"), "ok");
    // Switched off, the app has to give the default output back to the real sink, and take it
    // again when switched on.
    EXPECT_TRUE(waitFor([] { return run("pactl get-default-sink") == "Headphones"; }, 15)) << app->output();
    screenshot("4-processing-off");
    ASSERT_EQ(ask("click ProcessingSwitch"), "ok");
    EXPECT_TRUE(waitFor([] { return run("pactl get-default-sink") == "LoopbackDevice"; }, 15)) << app->output();

    step("4. Unplug the listening sink: playback moves to the other one");
    // Noted before unplugging, because the output already holds start lines from earlier in the
    // run.
    const int startsBeforeUnplug = count("Starting passthrough for device: ");
    // The first column of the list is the module's index, which unload-module takes.
    const auto module = run("pactl list short modules | awk '/sink_name=Headphones/ {print $1}'");
    ASSERT_FALSE(module.empty());
    // Only the echoed exit status is expected, so an error message from pactl would also fail the
    // comparison.
    ASSERT_EQ(run("pactl unload-module " + module + "; echo $?"), "0");
    // Needs a start on Speakers and a total above the earlier count, so the lines from before the
    // unplugging are not enough.
    EXPECT_TRUE(waitFor([&] { return count("Starting passthrough for device: Speakers") > 0 &&
                                      count("Starting passthrough for device: ") > startsBeforeUnplug; },
                        20))
        << app->output();
    EXPECT_TRUE(waitFor([] { return run("pactl get-default-sink") == "LoopbackDevice"; }, 15));
    EXPECT_TRUE(waitFor([&] { return measure("Speakers").left > -60; }, 15)) << "no sound at the other sink";
    EXPECT_TRUE(remote->waitForReply("value ListeningDeviceSelector", "Speakers", 10));
    screenshot("4-unplugged");

    step("4. Sleep and wake through the login manager");
    const int startsBeforeSleep = count("Starting passthrough for device: ");
    // true announces that the machine is about to sleep, false that it has woken. The app's
    // reaction to the first is awaited before the second is sent, so the two cannot overlap.
    ASSERT_TRUE(session->sendToLogind("EmitPrepareForSleep", true));
    EXPECT_TRUE(waitFor([&] { return app->outputContains("Stopping audio engines.."); }, 15)) << app->output();
    ASSERT_TRUE(session->sendToLogind("EmitPrepareForSleep", false));
    EXPECT_TRUE(waitFor([&] { return app->outputContains("System did wake from sleep."); }, 15)) << app->output();
    // Again a rise in the count, as a start for Speakers is in the output already.
    EXPECT_TRUE(waitFor([&] { return count("Starting passthrough for device: ") > startsBeforeSleep; }, 20))
        << app->output();
    EXPECT_TRUE(waitFor([] { return run("pactl get-default-sink") == "LoopbackDevice"; }, 20));
    EXPECT_TRUE(waitFor([&] { return measure("Speakers").left > -60; }, 15)) << "no sound after wake";

    // ---------------------------------------------------------------- 5
    step("5. Quit from the tray menu: the sound goes back to the real sink");
    // The player is stopped first, as the loopback device it plays to disappears when the app
    // quits.
    noise.reset();
    ASSERT_NO_FATAL_FAILURE(session->chooseFromTrayMenu(test_support::TrayMenu::kLast, VELLIQ_SCREENSHOTS "/journey-5-tray-menu.png"));
    const auto status = app->wait(30);
    ASSERT_TRUE(status) << app->output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app->output();
    EXPECT_TRUE(app->outputContains("MenuItemQuit"));
    // Headphones was unloaded in part 4, so Speakers is the real sink left to return to.
    EXPECT_EQ(run("pactl get-default-sink"), "Speakers");
    // grep -c prints 0 when nothing matches, so this says the app's device was removed.
    EXPECT_EQ(run("pactl list short sinks | grep -c LoopbackDevice"), "0");
    EXPECT_FALSE(app->outputContains(kPassword));

    step("5. Start again: the session comes back from the keyring with the saved profile");
    // Replaces the ended process and its control client. The session, backend and folder remain,
    // which is what lets the sign-in carry over.
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_TRUE(remote->waitForReply("value ProfileSelector", kSavedProfile, 30)) << ask("value ProfileSelector");
    EXPECT_FALSE(app->outputContains("LoginWindow")) << "no sign-in asked for";
    startNoise();
    ASSERT_TRUE(waitFor([&] { return measure("Speakers").left > -60; }, 15)) << "no sound after the restart";
    const Levels restored = settledLevels("Speakers");
    step("5.   left " + dB(restored.left) + ", right " + dB(restored.right));
    // Compares the difference between the ears, not the levels: the sink is another one than in
    // part 3, and whatever raises or lowers both channels alike cancels out. With a tuned pair of
    // -30 and -25, a restored pair of -33 and -28 would fit as well.
    EXPECT_NEAR(restored.left - restored.right, tuned.left - tuned.right, 0.5)
        << "the saved left-ear tuning is what plays";
    screenshot("5-restarted");
    noise.reset();
    // Ends the second run by signal instead of the menu; this too has to be an orderly exit with
    // code 0.
    const auto second = app->terminate(SIGTERM, 30);
    ASSERT_TRUE(second);
    EXPECT_TRUE(WIFEXITED(*second) && WEXITSTATUS(*second) == 0) << app->output();
    step("done");
}

}  // namespace
