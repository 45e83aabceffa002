// What a device that went answers: one rule for every backend, one table run against
// the sim and against the private sound server of tests/support/with-pulse.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_hal/audio_device.h"
#include "audio_hal/pulse_audio_backend.h"
#include "audio_hal/sim_audio_backend.h"
#include "foundation/run_loop.h"
#include "support/child_process.h"

using namespace hal;

namespace {

// The UID is also the sink's name for pactl and the key for translateUIDToDevice. It differs from
// the name, so a backend that mixed the two up would fail a row. Neither string holds a space,
// because both go unquoted into a shell command.
const std::string kUID = "GoneTest";
const std::string kName = "Gone-Test";

// The output matters for load-module: pactl prints the new module's index, which unload-module
// needs later.
std::string run(const std::string& command) { return test_support::shellOutput(command, true); }

// One backend with an output device of our own ("GoneTest") that can be made to go.
class Rig {
public:
    virtual ~Rig() = default;
    virtual std::shared_ptr<AudioBackend> backend() const = 0;
    virtual AudioObjectID addDevice() = 0;  // returns once it translates
    virtual void removeDevice() = 0;        // while the server stays
    virtual void loseServer() = 0;          // returns once the server is back
    // Runs the main queue until `done` holds; false when it never does.
    virtual bool settle(const std::function<bool()>& done) = 0;
};

class SimRig : public Rig {
public:
    std::shared_ptr<AudioBackend> backend() const override { return sim_; }
    AudioObjectID addDevice() override {
        SimDeviceConfig spec;
        spec.uid = kUID;
        spec.name = kName;
        return sim_->plugDevice(spec);
    }
    void removeDevice() override { sim_->unplugDevice(kUID); }
    void loseServer() override {
        // The restart is given 1.0 s of virtual time, so advancing 1.5 s carries it past its end
        // and the server is back on return.
        sim_->restartSoundServer(1.0);
        clock_.advance(1.5);
    }
    // A single pass without waiting: what is due on the virtual clock runs, then `done` is asked
    // once and its answer stands.
    bool settle(const std::function<bool()>& done) override {
        clock_.runPending();
        return done();
    }

private:
    foundation::VirtualClock clock_;
    std::shared_ptr<SimAudioBackend> sim_ = SimAudioBackend::create();
};

class PulseRig : public Rig {
public:
    // The rig lets go of its backend before the sink is unloaded. module_ stays set after
    // removeDevice, so in that case this is a second unload.
    ~PulseRig() override {
        pulse_.reset();
        if (!module_.empty()) run("pactl unload-module " + module_);  // fails quietly once gone
    }
    std::shared_ptr<AudioBackend> backend() const override { return pulse_; }
    AudioObjectID addDevice() override {
        module_ = run("pactl load-module module-null-sink sink_name=" + kUID +
                      " sink_properties=device.description=" + kName);
        // The predicate stores each answer in id, so a timeout leaves kAudioObjectUnknown there.
        // That is why settle's result can be dropped: the test checks the id itself.
        AudioObjectID id = kAudioObjectUnknown;
        settle([&] { return (id = pulse_->translateUIDToDevice(kUID)) != kAudioObjectUnknown; });
        return id;
    }
    void removeDevice() override { run("pactl unload-module " + module_); }
    void loseServer() override {
        // Counted before the restart, because isConnected alone could still be true from the old
        // connection. If the count is 1 here, the wait ends at 2 or more with a connection
        // standing.
        auto attempts = pulse_->connectionAttempts();
        run(std::string(std::getenv("VELLIQ_PULSE_RESTART")) + " 0");
        settle([&] { return pulse_->connectionAttempts() > attempts && pulse_->isConnected(); });
    }
    // The server's events arrive on its thread; bounded generously for a loaded machine.
    bool settle(const std::function<bool()>& done) override {
        // Both clocks have to move: the sleep gives the server's thread real time, and the advance
        // runs what it left for the main queue. Each round adds 10 ms of virtual time for at least
        // 5 ms of real time. The 20 s limit is real time, and `done` is asked before it, so a
        // condition that already holds succeeds at once.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            clock_.advance(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One more turn after `done` holds, for work queued along with the event that satisfied
        // it. With a predicate that is true from the start, this is the only turn the queue gets.
        clock_.advance(0.01);
        return true;
    }

private:
    foundation::VirtualClock clock_;
    std::shared_ptr<PulseAudioBackend> pulse_ = PulseAudioBackend::create();
    std::string module_;
};

enum class Kind { sim, pulse };
enum class End { retired, destroyed };  // the device went; its server went
struct Param {
    Kind kind;
    End end;
};

OSStatus silence(void*, std::uint32_t*, const AudioTimeStamp*, std::uint32_t, std::uint32_t frames,
                 AudioBufferList* data) {
    for (std::uint32_t c = 0; c < data->mNumberBuffers; ++c)
        std::fill_n(static_cast<float*>(data->mBuffers[c].mData), frames, 0.f);
    return status::noError;
}

// Gives the text the table holds: 0u becomes "0", a two-channel format "2ch". Another type becomes
// "(value)", which matches no row, so a wrong type shows as a mismatch.
std::string text(const PropertyValue& value) {
    if (auto* v = std::get_if<std::uint32_t>(&value)) return std::to_string(*v);
    if (auto* v = std::get_if<std::string>(&value)) return *v;
    if (auto* v = std::get_if<StreamFormat>(&value)) return std::to_string(v->channelsPerFrame) + "ch";
    return "(value)";
}

enum class Call { get, has, settable, set, outputChannels, streamFormat };
// One question with its answer for each kind of end. outputChannels and streamFormat ignore
// `address`.
struct Row {
    const char* what;
    Call call;
    PropertyAddress address;
    PropertyValue value;  // what `set` writes
    const char* retired;
    const char* destroyed;
};

// Answers as one text: a value read, "yes"/"no", "ok", or the status as four characters.
std::string answer(const Rig& rig, AudioObjectID id, AudioObjectID stream, const Row& row) {
    auto& backend = *rig.backend();
    switch (row.call) {
        case Call::get: {
            PropertyValue v;
            auto st = backend.getProperty(id, row.address, v);
            return st == status::noError ? text(v) : fourCCString(std::uint32_t(st));
        }
        case Call::has: return backend.hasProperty(id, row.address) ? "yes" : "no";
        case Call::settable: return backend.isPropertySettable(id, row.address) ? "yes" : "no";
        case Call::set: {
            auto st = backend.setProperty(id, row.address, row.value);
            return st == status::noError ? "ok" : fourCCString(std::uint32_t(st));
        }
        case Call::outputChannels: return std::to_string(AudioDevice(id, rig.backend()).channelCount(scope::output));
        // Asks the stream object, not the device. Its id has to be taken while the device is
        // there, since a destroyed device no longer lists its streams.
        case Call::streamFormat: {
            PropertyValue v;
            auto st = backend.getProperty(stream, {selector::physicalFormat}, v);
            return st == status::noError ? text(v) : fourCCString(std::uint32_t(st));
        }
    }
    return "?";
}

const PropertyAddress kVolume{selector::virtualMainVolume, scope::output};
const PropertyAddress kUnknown{fourCC("zzzz")};

// A retired device can still be read: it keeps its name, UID and streams, reports 0 for alive and
// running, and refuses writes. A destroyed one is no object at all. The unknown selector shows the
// order of the checks: reading it from a retired device gives "who?", because the object is still
// found, while writing it gives "!obj", because the device refuses before the property matters.
const Row kRows[] = {
    {"isAlive reads", Call::get, {selector::isAlive}, {}, "0", "!obj"},
    {"isRunning reads", Call::get, {selector::isRunning}, {}, "0", "!obj"},
    {"isRunningSomewhere reads", Call::get, {selector::isRunningSomewhere}, {}, "0", "!obj"},
    {"name reads", Call::get, {selector::name}, {}, "Gone-Test", "!obj"},
    {"UID reads", Call::get, {selector::deviceUID}, {}, "GoneTest", "!obj"},
    {"unknown property reads", Call::get, kUnknown, {}, "who?", "!obj"},
    {"name is there", Call::has, {selector::name}, {}, "yes", "no"},
    {"UID is there", Call::has, {selector::deviceUID}, {}, "yes", "no"},
    {"volume is settable", Call::settable, kVolume, {}, "no", "no"},
    {"volume write", Call::set, kVolume, PropertyValue{0.5f}, "!obj", "!obj"},
    {"rate write", Call::set, {selector::nominalSampleRate}, PropertyValue{48000.0}, "!obj", "!obj"},
    {"write of a read-only property", Call::set, {selector::deviceUID}, PropertyValue{std::string("x")}, "!obj",
     "!obj"},
    {"write of an unknown property", Call::set, kUnknown, PropertyValue{1u}, "!obj", "!obj"},
    {"output channels (its streams)", Call::outputChannels, {}, {}, "2", "0"},
    {"its output stream reads", Call::streamFormat, {}, {}, "2ch", "!obj"},
};

class GoneDeviceTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        if (GetParam().kind == Kind::pulse) {
            // Checked before the rig is built, since loseServer makes a std::string from the
            // second variable, which must not be null. A failed ASSERT in SetUp also keeps the
            // test body from running without a rig.
            ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under tests/support/with-pulse";
            ASSERT_NE(std::getenv("VELLIQ_PULSE_RESTART"), nullptr) << "run under tests/support/with-pulse";
            auto pulse = std::make_unique<PulseRig>();
            ASSERT_NE(pulse->backend(), nullptr);
            rig = std::move(pulse);
        } else {
            rig = std::make_unique<SimRig>();
        }
    }
    std::unique_ptr<Rig> rig;
};

TEST_P(GoneDeviceTest, AnswersAsTheOneRuleSaysAndItsEndIsHeardOnceAndLast) {
    auto& backend = *rig->backend();
    auto id = rig->addDevice();
    ASSERT_NE(id, kAudioObjectUnknown);
    auto streams = AudioDevice(id, rig->backend()).streams(scope::output);
    ASSERT_EQ(streams.size(), 1u);
    // Playing, so the end also stops IO that would otherwise report afterwards.
    IOProcID proc = 0;
    ASSERT_EQ(backend.createIOProc(id, IODirection::playback, &silence, nullptr, proc), status::noError);
    ASSERT_EQ(backend.startIO(proc), status::noError);
    ASSERT_TRUE(rig->settle([&] { return AudioDevice(id, rig->backend()).isRunningSomewhere(); }));

    // One entry per listener call, not per property, since the last check is about the order of
    // calls.
    std::vector<std::vector<PropertyAddress>> heard;
    auto listener = backend.addPropertyListener(id, {kSelectorWildcard, scope::wildcard, kElementWildcard}, nullptr,
                                [&](AudioObjectID, const std::vector<PropertyAddress>& a) { heard.push_back(a); });
    auto announcesEnd = [](const std::vector<PropertyAddress>& call) {
        return std::count(call.begin(), call.end(), PropertyAddress{selector::isAlive}) == 1;
    };
    const bool retired = GetParam().end == End::retired;
    if (retired)
        rig->removeDevice();
    else
        rig->loseServer();
    // The end arrives through the main queue, so the table is asked only after it was heard.
    ASSERT_TRUE(rig->settle([&] { return std::any_of(heard.begin(), heard.end(), announcesEnd); }));
    // What a caller cleaning up does next reaches nobody.
    backend.stopIO(proc);
    backend.destroyIOProc(proc);

    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(answer(*rig, id, streams[0], row), retired ? row.retired : row.destroyed);
    }
    // A last turn of the queue, so that a late or repeated notification, such as one caused by
    // stopIO above, is in `heard` before the counts.
    rig->settle([] { return true; });
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(), announcesEnd), 1);
    ASSERT_FALSE(heard.empty());
    EXPECT_TRUE(announcesEnd(heard.back()));
    EXPECT_FALSE(backend.isIORunning(proc));
    // Compared with the old id and not with kAudioObjectUnknown: a returned server may offer the
    // UID again, but under another id.
    EXPECT_NE(backend.translateUIDToDevice(kUID), id);
    backend.removePropertyListener(listener);
}

INSTANTIATE_TEST_SUITE_P(Backends, GoneDeviceTest,
                         ::testing::Values(Param{Kind::sim, End::retired}, Param{Kind::sim, End::destroyed},
                                           Param{Kind::pulse, End::retired}, Param{Kind::pulse, End::destroyed}),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             // Gives names such as pulse_serverWent; googletest wants them unique
                             // and without spaces or dashes.
                             return std::string(info.param.kind == Kind::sim ? "sim" : "pulse") + "_" +
                                    (info.param.end == End::retired ? "deviceWent" : "serverWent");
                         });

}  // namespace
