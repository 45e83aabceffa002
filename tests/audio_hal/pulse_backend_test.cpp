// Runs against the private sound server of tests/support/with-pulse: null sinks
// "Speakers" (built in) and "Headphones" (USB, the default), float32 at 48 kHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio_hal/audio_system.h"
#include "audio_hal/pulse_audio_backend.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"

using namespace hal;

namespace {

// Address of the boolean that puts the loopback driver on the server: writing true loads its sink,
// writing false unloads it. The tests read it back through the same address.
const PropertyAddress kShown{selector::driverShown};

// Gives back the command's output as text with stderr merged in, so a complaint from pactl lands
// in the result and shows up in a failed comparison. The exit status is dropped, and a pipe that
// cannot be opened gives an empty string. Lines keep their newline, which callers must expect or
// trim.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, pipe)) out += buf;
        // Waits for the shell to end, so a pactl command has finished by the time the caller looks
        // for its effect.
        pclose(pipe);
    }
    return out;
}

// Shared with the IO threads through atomics only.
struct Probe {
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<std::uint64_t> maxFrames{0};
    std::atomic<std::uint64_t> nonContiguous{0};
    // Negative until the first block has been seen, which tells captureProc that there is no
    // earlier block to compare with.
    std::atomic<double> nextSampleTime{-1};
    std::atomic<bool> sawPreRender{false};
    std::atomic<float> peak{0};
    std::atomic<std::uint64_t> zeroCrossings{0};
    std::atomic<std::uint64_t> capturedFrames{0};
    std::atomic<double> skippedFrames{0};  // sample time jumped over, summed
    // These two are plain because the test bodies leave them alone: captureProc keeps the last
    // sample of a block here, so that a sign change on the border between two blocks is counted
    // too, and toneProc keeps its angle below.
    float last = 0;
    double phase = 0;
};

// Measures what arrives without storing it: continuity from the sample times, then peak and sign
// changes from the samples. The sums go into the Probe at the end of the block, so a test polling
// from its own thread sees whole blocks, though not one consistent snapshot of the fields.
OSStatus captureProc(void* ctx, std::uint32_t* flags, const AudioTimeStamp* ts, std::uint32_t, std::uint32_t frames,
                     AudioBufferList* data) {
    auto* p = static_cast<Probe*>(ctx);
    // The announcing call ahead of the audio is noted and left at once, so it neither moves the
    // expected sample time nor counts as a block.
    if (*flags == renderFlags::preRender) {
        p->sawPreRender.store(true);
        return status::noError;
    }
    double expected = p->nextSampleTime.load(std::memory_order_relaxed);
    // Both a jump ahead and a step back count as a break, but only a jump ahead adds to the
    // skipped frames. A block of 256 frames at 1000 sets the expected time to 1256; if the next
    // one is stamped 1512, that is one break and 256 frames skipped.
    if (expected >= 0 && ts->sampleTime != expected) {
        p->nonContiguous.fetch_add(1);
        if (ts->sampleTime > expected)
            p->skippedFrames.store(p->skippedFrames.load(std::memory_order_relaxed) + (ts->sampleTime - expected),
                                   std::memory_order_relaxed);
    }
    p->nextSampleTime.store(ts->sampleTime + frames, std::memory_order_relaxed);
    // Load, compare and store are separate steps, which loses nothing as long as a single thread
    // writes to this Probe. Give each proc a Probe of its own.
    if (frames > p->maxFrames.load()) p->maxFrames.store(frames);
    // Only the first buffer is measured; toneProc writes the same samples into each buffer, so one
    // channel is enough for these tests.
    auto* left = static_cast<float*>(data->mBuffers[0].mData);
    float peak = p->peak.load(std::memory_order_relaxed);
    std::uint64_t crossings = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        peak = std::max(peak, std::fabs(left[i]));
        // Zero counts as positive, so digital silence adds no crossings. A sine changes sign twice
        // a period, hence 2000 a second for the 1 kHz tone.
        if ((p->last < 0) != (left[i] < 0)) ++crossings;
        p->last = left[i];
    }
    p->peak.store(peak, std::memory_order_relaxed);
    p->zeroCrossings.fetch_add(crossings, std::memory_order_relaxed);
    p->capturedFrames.fetch_add(frames, std::memory_order_relaxed);
    p->blocks.fetch_add(1, std::memory_order_relaxed);
    return status::noError;
}

// A 1 kHz sine at half scale on both channels.
OSStatus toneProc(void* ctx, std::uint32_t*, const AudioTimeStamp*, std::uint32_t, std::uint32_t frames,
                  AudioBufferList* data) {
    auto* p = static_cast<Probe*>(ctx);
    for (std::uint32_t i = 0; i < frames; ++i) {
        float v = 0.5f * static_cast<float>(std::sin(p->phase));
        // One step is 2π / 48, about 0.131 rad, so a period takes 48 frames. The step assumes a 48
        // kHz stream; at another rate the pitch and the crossing counts expected by the tests
        // would shift.
        p->phase += 2.0 * M_PI * 1000.0 / 48000.0;
        for (std::uint32_t c = 0; c < data->mNumberBuffers; ++c) static_cast<float*>(data->mBuffers[c].mData)[i] = v;
    }
    // Wrapping keeps the angle small, so precision does not fade over a long run, and carrying the
    // remainder into the next block keeps the sine free of jumps at block borders.
    p->phase = std::fmod(p->phase, 2.0 * M_PI);
    if (frames > p->maxFrames.load()) p->maxFrames.store(frames);
    p->blocks.fetch_add(1, std::memory_order_relaxed);
    return status::noError;
}

// Gives each test a fresh backend and AudioSystem on a server that outlives them. What a test
// changes on the server therefore stays for the next one unless the test or TearDown puts it back.
class PulseBackendTest : public ::testing::Test {
protected:
    // A 1 kHz tone played into the driver and captured from its other side, both running.
    void startToneThroughDriver(AudioDevice& driver, Probe& captured, Probe& played, IOProcID& in, IOProcID& out) {
        // The capture side is created and started first, so it is already listening when the tone
        // begins; its first blocks may be silence. A failed ASSERT leaves only this helper, so
        // callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well. The caller owns both
        // procs and must destroy them before the Probes go out of scope.
        ASSERT_EQ(driver.createIOProc(IODirection::capture, &captureProc, &captured, in), status::noError);
        ASSERT_EQ(driver.createIOProc(IODirection::playback, &toneProc, &played, out), status::noError);
        ASSERT_EQ(backend->startIO(in), status::noError);
        ASSERT_EQ(backend->startIO(out), status::noError);
    }
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
        backend = PulseAudioBackend::create();
        ASSERT_NE(backend, nullptr);
        system = AudioSystem::create(backend);
    }
    // Puts the shared server back to what the other tests count on: no loopback sink and
    // Headphones as the default. It runs even after a fatal failure in SetUp, when there may be no
    // backend, hence the check.
    void TearDown() override {
        if (backend) {
            if (auto id = backend->translateUIDToDevice("LoopbackDevice"))
                backend->setProperty(id, kShown, PropertyValue{false});
            if (auto id = backend->translateUIDToDevice("Headphones")) system->setDefaultOutputDevice({id, backend});
        }
        system.reset();
        backend.reset();
        clock.advance(0.1);
    }
    // The server's events arrive on its thread; wait (bounded) for their effect here.
    bool waitFor(const std::function<bool()>& done, double limit = 20.0) {
        // The limit is real time, while the virtual clock moves 10 ms per round of at least 5 ms,
        // so timers on that clock come due during the wait. The condition is tested first, so one
        // that already holds costs neither a sleep nor a clock step.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            clock.advance(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Works from a hidden driver because its UID resolves before the sink is loaded. The checks
    // are EXPECT rather than ASSERT because gtest's fatal checks can only return from a void
    // function; a failure here is recorded and the test goes on with the id it got.
    AudioObjectID showDriver() {
        auto id = backend->translateUIDToDevice("LoopbackDevice");
        EXPECT_NE(id, kAudioObjectUnknown);
        EXPECT_EQ(backend->setProperty(id, kShown, PropertyValue{true}), status::noError);
        return id;
    }
    std::optional<AudioDevice> named(const std::string& uid) { return system->deviceForUID(uid); }

    // Declared first, so it is built before the backend and system and destroyed after them.
    foundation::VirtualClock clock;
    std::shared_ptr<PulseAudioBackend> backend;
    std::shared_ptr<AudioSystem> system;
};

struct SinkCase {
    const char* uid;
    const char* name;
    std::uint32_t transport;
    bool isDefault;
};

TEST_F(PulseBackendTest, ListsTheSinksAsOutputDevicesWithTheirKindAndDefault) {
    const SinkCase cases[] = {{"Speakers", "Speakers", transport::builtIn, false},
                              {"Headphones", "Headphones", transport::usb, true}};
    // Two, not three: the driver exists as an object but stays out of the lists while hidden. The
    // monitors that the server keeps for its sinks are not offered as inputs either, so the input
    // list is empty.
    EXPECT_EQ(system->allOutputDevices().size(), 2u);
    EXPECT_TRUE(system->allInputDevices().empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        auto d = named(c.uid);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->name(), c.name);
        EXPECT_EQ(d->transportType(), c.transport);
        EXPECT_EQ(d->channelCount(scope::output), 2u);
        EXPECT_EQ(d->channelCount(scope::input), 0u);
        EXPECT_EQ(d->nominalSampleRate(), 48000.0);
        EXPECT_TRUE(d->isAlive());
        EXPECT_EQ(system->isDefaultOutputDevice(*d), c.isDefault);
        EXPECT_TRUE(d->virtualMainVolume(scope::output).has_value());
        EXPECT_EQ(d->isMuted(0, scope::output), false);
    }
    EXPECT_EQ(backend->backendName(), "pulse");
    EXPECT_NE(backend->serverDescription().find("pulseaudio"), std::string::npos);
}

TEST_F(PulseBackendTest, ShowingTheDriverLoadsTheLoopbackSinkAndHidingUnloadsIt) {
    // The UID resolves although nothing is loaded yet. The same id is checked again after showing
    // and after hiding, so holders of an AudioDevice may keep it across both.
    auto id = backend->translateUIDToDevice("LoopbackDevice");
    ASSERT_NE(id, kAudioObjectUnknown);
    AudioDevice driver(id, backend);
    PropertyValue shown;
    ASSERT_EQ(driver.getProperty(kShown, shown), status::noError);
    EXPECT_EQ(shown, PropertyValue{false});
    EXPECT_TRUE(driver.isHidden());
    EXPECT_EQ(system->allDevices().size(), 2u);

    int listChanges = 0;
    // The observer writes to a local by reference, so the token is kept in the same scope as the
    // counter. The later checks use at least, not exactly, because the server may report one
    // change in several steps.
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        notification::deviceListChanged, nullptr, nullptr, [&](const auto&) { ++listChanges; });
    showDriver();
    EXPECT_TRUE(waitFor([&] { return listChanges >= 1; }));
    EXPECT_EQ(backend->translateUIDToDevice("LoopbackDevice"), id);  // the same object, now listed
    EXPECT_FALSE(driver.isHidden());
    EXPECT_EQ(driver.channelCount(scope::input), 2u);
    EXPECT_EQ(driver.channelCount(scope::output), 2u);
    EXPECT_EQ(driver.transportType(), transport::virtualDevice);
    EXPECT_EQ(system->allDevices().size(), 3u);
    // Asks the server itself, so the backend's own view of its devices is not the only witness.
    EXPECT_NE(run("pactl list short sinks").find("LoopbackDevice"), std::string::npos);
    // The desktop's sound settings call it by the app's name; its sink name stays the UID.
    EXPECT_EQ(driver.name(), "Aurvane Velliq");
    // The awk script remembers the latest Name line and prints the Description that follows it,
    // with its label cut off, only when that name is exactly LoopbackDevice. The newline in the
    // expected text comes from print.
    EXPECT_EQ(run("pactl list sinks | awk '/^\tName: /{n=$2} /^\tDescription: / && n==\"LoopbackDevice\" "
                  "{sub(/^\tDescription: /, \"\"); print}'"),
              "Aurvane Velliq\n");

    // The value must be an int32_t: a PropertyValue carries its type, and comparing it with one
    // that holds another type fails even when the numbers are equal.
    ASSERT_EQ(driver.setProperty({selector::driverClientLatency}, PropertyValue{std::int32_t{480}}), status::noError);
    PropertyValue latency;
    driver.getProperty({selector::driverClientLatency}, latency);
    EXPECT_EQ(latency, PropertyValue{std::int32_t{480}});

    // Hiding removes the sink but not the object: it still counts as alive, keeps its name and id,
    // and is only left out of the device list. That differs from a sink that disappears from the
    // server, which reads as not alive.
    ASSERT_EQ(driver.setProperty(kShown, PropertyValue{false}), status::noError);
    EXPECT_TRUE(driver.isHidden());
    EXPECT_TRUE(driver.isAlive());
    EXPECT_EQ(driver.name(), "Aurvane Velliq");
    EXPECT_EQ(backend->translateUIDToDevice("LoopbackDevice"), id);
    EXPECT_EQ(system->allDevices().size(), 2u);
    EXPECT_TRUE(waitFor([&] { return listChanges >= 2; }));
    EXPECT_EQ(run("pactl list short sinks").find("LoopbackDevice"), std::string::npos);
}

TEST_F(PulseBackendTest, SettingTheDefaultOutputReachesTheServerAndOutsideChangesAreNotified) {
    auto speakers = named("Speakers");
    ASSERT_TRUE(speakers);
    int changes = 0;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        notification::defaultOutputDeviceChanged, nullptr, nullptr, [&](const auto&) { ++changes; });
    ASSERT_TRUE(system->setDefaultOutputDevice(*speakers));
    EXPECT_TRUE(system->isDefaultOutputDevice(*speakers));
    EXPECT_NE(run("pactl get-default-sink").find("Speakers"), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return changes >= 1; }));

    // Changed behind the backend's back, so the new default can only come in through the server's
    // events. The counter carries on from the change made above, hence two.
    run("pactl set-default-sink Headphones");
    EXPECT_TRUE(waitFor([&] { return system->defaultOutputDevice() == named("Headphones"); }));
    EXPECT_TRUE(waitFor([&] { return changes >= 2; }));
}

struct OutsideChange {
    const char* command;
    const std::string* notificationName;
    // Judges the device's state after the notification has come, so an observer that reads the
    // device on being told finds the new value.
    std::function<bool(const AudioDevice&)> applied;
};

TEST_F(PulseBackendTest, VolumeAndMuteChangesOfTheServerBecomeDeviceNotifications) {
    auto speakers = named("Speakers");
    ASSERT_TRUE(speakers);
    // The rows run in order on one sink: muting comes before unmuting so that both are real
    // changes, and the sink ends unmuted. A missing volume becomes -1, which is 1.3 away from 0.3
    // and so fails the tolerance of 0.01.
    const OutsideChange changes[] = {
        {"pactl set-sink-volume Speakers 30%", &notification::volumeChanged,
         [](const AudioDevice& d) { return std::fabs(d.virtualMainVolume(scope::output).value_or(-1) - 0.3f) < 0.01f; }},
        {"pactl set-sink-mute Speakers 1", &notification::muteChanged,
         [](const AudioDevice& d) { return d.isMuted(0, scope::output) == true; }},
        {"pactl set-sink-mute Speakers 0", &notification::muteChanged,
         [](const AudioDevice& d) { return d.isMuted(0, scope::output) == false; }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.command);
        int seen = 0;
        auto token = foundation::NotificationCenter::defaultCenter().addObserver(
            *change.notificationName, nullptr, nullptr, [&](const foundation::Notification& n) {
                // The info pointer is null when a notification carries no device, and changes of
                // other devices are passed over, so only those of Speakers count.
                if (auto* d = n.info<AudioDevice>(kDeviceKey); d && *d == *speakers) ++seen;
            });
        run(change.command);
        EXPECT_TRUE(waitFor([&] { return seen >= 1; }));
        EXPECT_TRUE(change.applied(*speakers));
    }
}

TEST_F(PulseBackendTest, OurVolumeAndMuteWritesAreReadBackAtOnce) {
    auto headphones = named("Headphones");
    ASSERT_TRUE(headphones);
    // No wait stands between a write and its read: the backend has to show the new value as soon
    // as the setter returns, without the clock moving.
    ASSERT_TRUE(headphones->setVirtualMainVolume(0.5f, scope::output));
    EXPECT_NEAR(headphones->virtualMainVolume(scope::output).value_or(-1), 0.5f, 1e-4);
    EXPECT_NE(run("pactl get-sink-volume Headphones").find("50%"), std::string::npos);
    ASSERT_TRUE(headphones->setMute(true, 0, scope::output));
    EXPECT_EQ(headphones->isMuted(0, scope::output), true);
    // Unmuted and back at full volume, as the sink is shared with the tests that follow.
    ASSERT_TRUE(headphones->setMute(false, 0, scope::output));
    ASSERT_TRUE(headphones->setVirtualMainVolume(1.0f, scope::output));
    // Wrong types and foreign rates are refused, as the device layer promises.
    EXPECT_EQ(headphones->setProperty({selector::virtualMainVolume, scope::output}, PropertyValue{0.5}),
              status::badPropertyType);
    EXPECT_FALSE(headphones->setNominalSampleRate(44100));
}

TEST_F(PulseBackendTest, ASinkThatGoesReadsAsNotAliveStillNamedAndLeavesTheList) {
    std::vector<AudioDevice> added;
    auto addedToken = foundation::NotificationCenter::defaultCenter().addObserver(
        notification::deviceListChanged, nullptr, nullptr, [&](const foundation::Notification& n) {
            // Notifications of the same name carry added devices, removed devices or both, so the
            // key may be absent. Appending gathers the devices over several notifications, and the
            // later check for exactly one shows that none was announced twice.
            if (auto* a = n.info<std::vector<AudioDevice>>(kAddedDevicesKey)) added.insert(added.end(), a->begin(), a->end());
        });
    run("pactl load-module module-null-sink sink_name=Extra sink_properties=device.description=Extra");
    // Announced (and so followed) before it goes.
    EXPECT_TRUE(waitFor([&] { return !added.empty(); }));
    auto extra = named("Extra");
    ASSERT_TRUE(extra);
    EXPECT_EQ(added, std::vector<AudioDevice>{*extra});
    EXPECT_EQ(extra->transportType(), transport::virtualDevice);
    std::vector<AudioDevice> removed;
    bool aliveChanged = false;
    auto& center = foundation::NotificationCenter::defaultCenter();
    auto listToken = center.addObserver(notification::deviceListChanged, nullptr, nullptr,
                                        [&](const foundation::Notification& n) {
                                            if (auto* r = n.info<std::vector<AudioDevice>>(kRemovedDevicesKey))
                                                removed.insert(removed.end(), r->begin(), r->end());
                                        });
    auto aliveToken = center.addObserver(notification::isAliveChanged, nullptr, nullptr,
                                         [&](const foundation::Notification& n) {
                                             if (auto* d = n.info<AudioDevice>(kDeviceKey); d && *d == *extra) aliveChanged = true;
                                         });
    // The module's number is looked up by its sink_name argument, since unloading the module is
    // what takes the sink away.
    run("pactl unload-module $(pactl list short modules | awk '/sink_name=Extra/ {print $1}')");
    // Waits for both notifications together, so the test does not depend on which of them comes
    // first.
    EXPECT_TRUE(waitFor([&] { return aliveChanged && !removed.empty(); }));
    EXPECT_FALSE(extra->isAlive());
    // Retired, not destroyed: whoever hears of it going can still tell which one it was.
    EXPECT_EQ(extra->uid(), "Extra");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], *extra);
    // The UID no longer leads to the device, although the object held here still answers with it.
    // Code that kept an AudioDevice must ask isAlive rather than rely on a readable UID.
    EXPECT_FALSE(named("Extra").has_value());
}

TEST_F(PulseBackendTest, PlaybackIntoTheDriverComesBackOnItsCaptureSideInSlicesOfAtMost4096Frames) {
    auto id = showDriver();
    AudioDevice driver(id, backend);
    ASSERT_TRUE(driver.setBufferFrameSize(256, scope::output));
    Probe captured, played;
    IOProcID in = 0, out = 0;
    ASSERT_NO_FATAL_FAILURE(startToneThroughDriver(driver, captured, played, in, out));
    EXPECT_TRUE(driver.isRunning());
    // Round-robin like the server's own IO threads: as root the scheduler grants it (a
    // desktop user gets it from RealtimeKit). One IO thread carries both streams, so a
    // captured packet and the playback it makes room for share a wake-up.
    if (geteuid() == 0) {
        EXPECT_EQ(backend->ioStats(in).threadPriority, IOThreadPriority::Level::realtime);
        EXPECT_EQ(backend->ioStats(out).threadPriority, IOThreadPriority::Level::realtime);
        // Linux lists one entry per thread here, named by its thread id. The reset-on-fork flag
        // comes back mixed into the policy and is masked off before comparing. With two streams
        // running, a count of one shows that they share a thread.
        int roundRobin = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            roundRobin += (sched_getscheduler(std::stoi(task.path().filename())) & ~SCHED_RESET_ON_FORK) == SCHED_RR;
        EXPECT_EQ(roundRobin, 1);
    }
    // The first second of a 1 kHz tone: about 2000 zero crossings.
    EXPECT_TRUE(waitFor([&] { return captured.peak.load() > 0.4f && captured.capturedFrames.load() > 96000; }, 10.0));
    EXPECT_TRUE(captured.sawPreRender.load());
    EXPECT_EQ(captured.nonContiguous.load(), 0u);
    EXPECT_LE(captured.maxFrames.load(), 4096u);
    EXPECT_LE(played.maxFrames.load(), 4096u);
    EXPECT_NEAR(captured.peak.load(), 0.5f, 0.01f);
    // Time is taken from the frames captured, so a slow machine does not distort the rate. Silence
    // before the tone pulls it down: over 2 s the tolerance of 200 a second allows 400 missing
    // crossings, about 0.2 s of silence.
    double seconds = captured.capturedFrames.load() / 48000.0;
    EXPECT_NEAR(captured.zeroCrossings.load() / seconds, 2000.0, 200.0);
    EXPECT_TRUE(backend->isIORunning(in));
    EXPECT_EQ(backend->destroyIOProc(out), status::noError);
    EXPECT_EQ(backend->destroyIOProc(in), status::noError);
    EXPECT_FALSE(driver.isRunning());
    // A destroyed id is refused as an illegal operation, unlike an id whose device has gone but
    // which has not been destroyed, which gives badDevice.
    EXPECT_EQ(backend->startIO(in), status::illegalOperation);
}

// While its device is suspended a stream counts no time; on resume it skips the time
// away, so a capture and a playback on different devices stay in step.
TEST_F(PulseBackendTest, AStreamOfASuspendedDeviceSkipsTheTimeAwayOnResume) {
    auto id = showDriver();
    AudioDevice driver(id, backend);
    Probe captured, played;
    IOProcID in = 0, out = 0;
    ASSERT_NO_FATAL_FAILURE(startToneThroughDriver(driver, captured, played, in, out));
    ASSERT_TRUE(waitFor([&] { return captured.capturedFrames.load() > 24000; }, 10.0));
    // Checked before the suspend, so whatever is skipped later comes from the suspend and not from
    // the start of the stream.
    ASSERT_EQ(captured.skippedFrames.load(), 0.0);
    run("pactl suspend-sink LoopbackDevice 1");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run("pactl suspend-sink LoopbackDevice 0");
    // Taken after the resume command, so reaching 24000 frames beyond it means half a second of
    // fresh audio and not blocks counted before the pause.
    auto resumedAt = captured.capturedFrames.load();
    EXPECT_TRUE(waitFor([&] { return captured.capturedFrames.load() > resumedAt + 24000; }, 10.0)) << "no capture after the resume";
    // At least half the second away: the server tells of both changes late, by similar amounts.
    EXPECT_GE(captured.skippedFrames.load(), 0.5 * 48000);
    EXPECT_TRUE(backend->isIORunning(in));
    EXPECT_TRUE(backend->isIORunning(out));
    EXPECT_EQ(backend->destroyIOProc(out), status::noError);
    EXPECT_EQ(backend->destroyIOProc(in), status::noError);
}

// Silence, except that while `stall` is set every callback holds the IO thread for
// 30 ms, far longer than the few ms the server has queued: the stream runs dry.
struct Staller {
    std::atomic<bool> stall{false};
    std::atomic<std::uint64_t> blocks{0};
};
OSStatus stallingProc(void* ctx, std::uint32_t*, const AudioTimeStamp*, std::uint32_t, std::uint32_t frames,
                      AudioBufferList* data) {
    auto* p = static_cast<Staller*>(ctx);
    for (std::uint32_t c = 0; c < data->mNumberBuffers; ++c)
        std::fill_n(static_cast<float*>(data->mBuffers[c].mData), frames, 0.f);
    // Sleeping on the IO thread holds up the next block. At 48 kHz a chunk of 128 frames lasts
    // about 2.7 ms, so even the largest buffer of eight chunks holds only about 21 ms and runs dry
    // within the 30 ms.
    if (p->stall.load()) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    p->blocks.fetch_add(1, std::memory_order_relaxed);
    return status::noError;
}

TEST(PulseBackendPlaybackBuffer, StartsAtThreeChunksGrowsAfterRunningDryUpToEightAndGivesBackWhenQuiet) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
    PulseAudioBackend::Options options;
    // Both times are cut down to keep the test short: dry runs are looked for every 50 ms, and
    // half a second of quiet is enough to give back a chunk.
    options.underflowCheckInterval = 0.05;
    options.playbackShrinkQuiet = 0.5;
    auto backend = PulseAudioBackend::create(options);
    ASSERT_NE(backend, nullptr);
    AudioObjectID headphones = backend->translateUIDToDevice("Headphones");
    ASSERT_NE(headphones, kAudioObjectUnknown);
    Staller staller;
    IOProcID out = 0;
    ASSERT_EQ(backend->createIOProc(headphones, IODirection::playback, &stallingProc, &staller, out), status::noError);
    ASSERT_EQ(backend->startIO(out), status::noError);
    auto stats = [&] { return backend->ioStats(out); };
    auto waitUntil = [](const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    ASSERT_TRUE(waitUntil([&] { return stats().playbackGrantedFrames > 0 && staller.blocks.load() > 20; }));
    // A loaded machine can run the stream dry on its own before the stall: only a stream
    // that has not run dry yet must still be at three chunks.
    auto first = stats();
    if (stats().underflows == 0)
        EXPECT_EQ(first.playbackBufferFrames, 3u * 128u);
    else
        EXPECT_GE(first.playbackBufferFrames, 3u * 128u);
    std::uint64_t granted = stats().playbackGrantedFrames;

    staller.stall = true;
    EXPECT_TRUE(waitUntil([&] { return stats().playbackBufferFrames == 8u * 128u; }))
        << "asked for " << stats().playbackBufferFrames << " frames";
    // What is asked for and what the server grants are separate figures, and the grant may follow
    // later, so each gets its own wait.
    EXPECT_TRUE(waitUntil([&] { return stats().playbackGrantedFrames > granted; }));
    // Bounded: more gaps never ask for more than eight chunks.
    std::uint64_t dry = stats().underflows;
    // The stall goes on at the largest size, so more dry runs keep coming. Four more are awaited
    // before the size is checked, to give an overshoot the chance to show.
    EXPECT_TRUE(waitUntil([&] { return stats().underflows > dry + 3; }));
    staller.stall = false;
    EXPECT_EQ(stats().playbackBufferFrames, 8u * 128u);

    // Quiet again: the room goes back a chunk at a time, and the server grants less.
    std::uint64_t grantedAtMost = stats().playbackGrantedFrames;
    EXPECT_TRUE(waitUntil([&] { return stats().playbackBufferFrames < 8u * 128u; }));
    EXPECT_TRUE(waitUntil([&] { return stats().playbackGrantedFrames < grantedAtMost; }));
    EXPECT_GE(stats().playbackBufferFrames, 3u * 128u);
    EXPECT_FALSE(stats().failed);
    EXPECT_EQ(backend->destroyIOProc(out), status::noError);
}

TEST_F(PulseBackendTest, OurStreamsStayOnTheirDeviceWhenTheDefaultMovesAndEndWithIt) {
    auto headphones = named("Headphones");
    auto speakers = named("Speakers");
    ASSERT_TRUE(headphones && speakers);
    Probe played;
    IOProcID out = 0;
    ASSERT_EQ(headphones->createIOProc(IODirection::playback, &toneProc, &played, out), status::noError);
    ASSERT_EQ(backend->startIO(out), status::noError);
    EXPECT_TRUE(waitFor([&] { return played.blocks.load() > 10; }));
    ASSERT_TRUE(system->setDefaultOutputDevice(*speakers));
    // Matches the whole second column, so a sink whose name merely contains this one is not
    // picked. The index keeps its newline, as does the sink-input listing it is compared with;
    // equality thus also means that there is just one playback stream on the server.
    auto sinkIndex = [](const std::string& name) {
        return run("pactl list short sinks | awk '$2==\"" + name + "\" {print $1}'");
    };
    auto inputs = run("pactl list short sink-inputs | awk '{print $2}'");
    EXPECT_EQ(inputs, sinkIndex("Headphones"));
    // A capture on a plain sink is not offered: only the driver has an input side.
    Probe unused;
    IOProcID bad = 0;
    EXPECT_EQ(speakers->createIOProc(IODirection::capture, &captureProc, &unused, bad), status::unsupportedOperation);

    // The stream's device goes: the stream ends, the proc reads as not running.
    run("pactl load-module module-null-sink sink_name=Gone");
    EXPECT_TRUE(waitFor([&] { return named("Gone").has_value(); }));
    auto gone = named("Gone");
    Probe onGone;
    IOProcID goneOut = 0;
    ASSERT_EQ(gone->createIOProc(IODirection::playback, &toneProc, &onGone, goneOut), status::noError);
    ASSERT_EQ(backend->startIO(goneOut), status::noError);
    run("pactl unload-module $(pactl list short modules | awk '/sink_name=Gone/ {print $1}')");
    // Nobody stops this stream: the loss of its device must end it. The id stays valid until
    // destroyed, so starting it again reports the device as bad and destroying it still succeeds,
    // while the stream on Headphones plays on.
    EXPECT_TRUE(waitFor([&] { return !backend->isIORunning(goneOut); }));
    EXPECT_EQ(backend->startIO(goneOut), status::badDevice);
    EXPECT_EQ(backend->destroyIOProc(goneOut), status::noError);
    EXPECT_TRUE(backend->isIORunning(out));
    EXPECT_EQ(backend->destroyIOProc(out), status::noError);
}

// Counts by text search, so variants such as LoopbackDevice.2 are included, which the stale driver
// test relies on. The 22 characters compared are the length of the monitor's name, which is passed
// over so a sink is not counted twice.
int loopbackSinks() {
    auto list = run("pactl list short sinks");
    int n = 0;
    for (std::size_t at = list.find("LoopbackDevice"); at != std::string::npos; at = list.find("LoopbackDevice", at + 1))
        if (list.compare(at, 22, "LoopbackDevice.monitor") != 0) ++n;
    return n;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Attempts the backoff allows within `seconds`: waits of 0.5 s doubling up to 8 s.
int attemptsAllowed(double seconds) {
    int attempts = 1;
    // The wait doubles before it is added, and the first attempt is counted up front. For 4 s the
    // retries fall at 0.5, 1.5 and 3.5 s, which makes four attempts; the next would come at 7.5 s.
    for (double at = 0.5, wait = 0.5; at <= seconds; wait = std::min(wait * 2, 8.0), at += wait) ++attempts;
    return attempts;
}

TEST_F(PulseBackendTest, AServerRestartIsRetriedOneAttemptAtATimeAndBringsBackOneDriver) {
    const char* restart = std::getenv("VELLIQ_PULSE_RESTART");
    ASSERT_NE(restart, nullptr) << "run under tests/support/with-pulse";
    showDriver();
    ASSERT_TRUE(waitFor([&] { return loopbackSinks() == 1; }));
    auto attemptsBefore = backend->connectionAttempts();
    auto began = std::chrono::steady_clock::now();
    // Down for a second and a half: long enough for doubling retries to exhaust the server.
    run(std::string(restart) + " 1.5");
    ASSERT_TRUE(waitFor(
        [&] {
            // Looked up anew on each round because an id from before the restart need not hold
            // afterwards. Being connected is not enough: the driver must also be back on the
            // server, which is what not hidden stands for.
            auto id = backend->translateUIDToDevice("LoopbackDevice");
            return backend->isConnected() && id != kAudioObjectUnknown && !AudioDevice(id, backend).isHidden();
        },
        30))
        << "no reconnect after the restart";
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    auto attempts = backend->connectionAttempts() - attemptsBefore;
    EXPECT_GE(attempts, 1u);
    // The bound grows with the time that really passed, so a slow restart does not fail the test,
    // while retries that run side by side would exceed it.
    EXPECT_LE(attempts, static_cast<std::uint64_t>(attemptsAllowed(seconds))) << seconds << " s";
    // Give stray attempts time to show up, then count what the server holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(loopbackSinks(), 1);
    auto driver = backend->translateUIDToDevice("LoopbackDevice");
    ASSERT_EQ(backend->setProperty(driver, kShown, PropertyValue{false}), status::noError);
    EXPECT_TRUE(waitFor([&] { return loopbackSinks() == 0; }));
}

TEST(PulseBackendReconnect, ALostConnectionToAServerThatKeptTheDriverDoesNotLoadASecondOne) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
    foundation::VirtualClock clock;
    // A second socket of the same server: taking it away drops our connection while the
    // server, and the driver on it, stay.
    auto socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/second-" + std::to_string(getpid());
    auto openSocket = [&] {
        // On success pactl prints the number of the new module; trimmed, it is what the unload
        // commands below need.
        return trimmed(run("pactl load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket));
    };
    auto module = openSocket();
    ASSERT_FALSE(module.empty());
    PulseAudioBackend::Options options;
    options.server = "unix:" + socket;
    auto backend = PulseAudioBackend::create(options);
    ASSERT_NE(backend, nullptr);
    auto driver = backend->translateUIDToDevice("LoopbackDevice");
    ASSERT_EQ(backend->setProperty(driver, kShown, PropertyValue{true}), status::noError);
    ASSERT_EQ(loopbackSinks(), 1);
    auto wait = [&](const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            clock.advance(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };
    auto attempts = backend->connectionAttempts();
    // The pactl commands go through the server's main socket, so they still work while the
    // backend's own connection is cut.
    run("pactl unload-module " + module);
    // The loss must be seen before the socket is opened again. Otherwise the connected state
    // checked next could still be that of the old connection.
    ASSERT_TRUE(wait([&] { return !backend->isConnected(); }));
    module = openSocket();
    ASSERT_TRUE(wait([&] { return backend->connectionAttempts() > attempts && backend->isConnected(); }));
    // The new connection lists the server's sinks again before it knows the driver.
    ASSERT_TRUE(wait([&] {
        driver = backend->translateUIDToDevice("LoopbackDevice");
        return driver != kAudioObjectUnknown && !AudioDevice(driver, backend).isHidden();
    })) << run("pactl list short sinks");
    // A stray second load would show within this; the count is what matters.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(loopbackSinks(), 1) << run("pactl list short sinks");
    // Still ours: hiding it unloads it.
    ASSERT_EQ(backend->setProperty(driver, kShown, PropertyValue{false}), status::noError);
    EXPECT_TRUE(wait([&] { return loopbackSinks() == 0; }));
    backend.reset();
    run("pactl unload-module " + module);
}

TEST(PulseBackendStaleDriver, SinksOfGoneRunsAreRemovedAtCreationAndTheOutputHandedBack) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
    // A child that exits at once and is reaped gives a process id that no longer belongs to a
    // running process. It leaves with _exit so that it runs none of the parent's exit handlers or
    // buffered output.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    // The single quotes hold the argument together for the shell, and the double quotes inside
    // reach the server, where they keep the space between two properties from ending the value. An
    // empty owner leaves the property out altogether.
    auto load = [](const std::string& name, const std::string& owner) {
        std::string props = "device.description=" + name;
        if (!owner.empty()) props += " aurvane.driver.owner=" + owner;
        return trimmed(run("pactl load-module module-null-sink sink_name=" + name + " 'sink_properties=\"" + props +
                           "\"'"));
    };
    load("LoopbackDevice", std::to_string(gone) + ":dead");  // a killed run, still the default
    load("LoopbackDevice.2", "");                            // an older run that did not say
    // Owned by this very process, which is running, so creation must leave it alone; the other two
    // have a dead owner or none and must go.
    auto live = load("LoopbackDevice.7", std::to_string(getpid()) + ":alive");  // a run that still plays
    run("pactl set-default-sink LoopbackDevice");
    ASSERT_EQ(loopbackSinks(), 3);

    PulseAudioBackend::Options options;
    options.fallbackSink = "Speakers";
    auto backend = PulseAudioBackend::create(options);
    ASSERT_NE(backend, nullptr);
    // The default was one of the removed sinks, so the output is handed to the fallback named in
    // the options and not left to the server's choice.
    EXPECT_EQ(trimmed(run("pactl get-default-sink")), "Speakers");
    auto sinks = run("pactl list short sinks");
    EXPECT_EQ(loopbackSinks(), 1) << sinks;
    EXPECT_NE(sinks.find("LoopbackDevice.7"), std::string::npos);
    // Its own driver carries its owner, so a watchdog or a later run can tell it apart.
    auto id = backend->translateUIDToDevice("LoopbackDevice");
    ASSERT_EQ(backend->setProperty(id, kShown, PropertyValue{true}), status::noError);
    EXPECT_NE(run("pactl list sinks").find("aurvane.driver.owner = \"" + backend->driverOwner() + "\""),
              std::string::npos);
    // Creation spares the live sink, so the test unloads it by its module number and makes
    // Headphones the default again for the tests that follow.
    backend->setProperty(id, kShown, PropertyValue{false});
    run("pactl unload-module " + live);
    run("pactl set-default-sink Headphones");
    EXPECT_EQ(loopbackSinks(), 0);
}

// A server that is not up when the backend is made (the login race): told to wait, the
// backend comes without devices, keeps trying and lists the sinks once a socket answers.
TEST(PulseBackendUnreachable, AWaitingBackendConnectsToAServerThatAppearsLater) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
    auto socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/late-" + std::to_string(getpid());
    foundation::VirtualClock clock;
    auto waitFor = [&](const std::function<bool()>& done, double limit = 20.0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            clock.advance(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };
    PulseAudioBackend::Options options;
    options.server = "unix:" + socket;
    // Makes create return a backend although nobody listens on the socket yet. The short intervals
    // let several attempts fit into the wait.
    options.waitForServer = true;
    options.connectTimeout = 1.0;
    options.reconnectInterval = 0.1;
    options.serverWaitMaxInterval = 0.4;
    options.releaseStaleDrivers = false;
    auto backend = PulseAudioBackend::create(options);
    ASSERT_NE(backend, nullptr);
    EXPECT_FALSE(backend->isConnected());
    // Until a connection has been made even the driver's UID is unknown, whereas on a connected
    // backend it resolves while the driver is hidden. The device list can be read all the same and
    // comes back empty, not as an error.
    EXPECT_EQ(backend->translateUIDToDevice("LoopbackDevice"), kAudioObjectUnknown);
    PropertyValue devices;
    ASSERT_EQ(backend->getProperty(kAudioObjectSystemObject, {selector::devices}, devices), status::noError);
    EXPECT_TRUE(std::get<std::vector<std::uint32_t>>(devices).empty());
    // It keeps trying while nothing answers.
    auto attempts = backend->connectionAttempts();
    // Two further attempts, not one, show that the retries go on after another failure.
    ASSERT_TRUE(waitFor([&] { return backend->connectionAttempts() >= attempts + 2; }, 20));
    EXPECT_FALSE(backend->isConnected());

    auto module = trimmed(run("pactl load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket));
    ASSERT_FALSE(module.empty());
    ASSERT_TRUE(waitFor([&] { return backend->isConnected(); }, 20)) << "never connected to the late server";
    EXPECT_NE(backend->translateUIDToDevice("Headphones"), kAudioObjectUnknown);
    auto driver = backend->translateUIDToDevice("LoopbackDevice");
    ASSERT_NE(driver, kAudioObjectUnknown);
    ASSERT_EQ(backend->setProperty(driver, kShown, PropertyValue{true}), status::noError);
    // Checked without a wait, as the sink has to be there when the write returns. The unloading
    // below is given time instead.
    EXPECT_EQ(loopbackSinks(), 1);
    ASSERT_EQ(backend->setProperty(driver, kShown, PropertyValue{false}), status::noError);
    EXPECT_TRUE(waitFor([&] { return loopbackSinks() == 0; }));
    backend.reset();
    run("pactl unload-module " + module);
}

// Unlike the waiting backend above, this one sets no waitForServer, so an unanswered connection
// makes create return null and callers must check for it.
TEST(PulseBackendUnreachable, CreateGivesNoneWhenNoServerAnswers) {
    PulseAudioBackend::Options options;
    options.server = "unix:/nonexistent/velliq/native";
    options.connectTimeout = 1.0;
    EXPECT_EQ(PulseAudioBackend::create(options), nullptr);
}

}  // namespace
