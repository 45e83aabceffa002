/*
 * Runs IO procs on simulated audio devices and checks which cycles they get, with what samples and
 * sample times. Each test registers callbacks on a device, starts them and moves time itself, by
 * pump() for a number of cycles or by advancing the virtual clock, so nothing waits for real time.
 * Playback callbacks fill the buffers, capture callbacks record what arrives, and the tests
 * compare those records or the backend's ioStats(). A callback's context must live until its proc
 * is stopped.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio_hal/audio_system.h"
#include "audio_hal/sim_audio_backend.h"
#include "foundation/run_loop.h"

using namespace hal;

namespace {

// A capture cycle calls back first with preRender, then with postRender. Both add to flags, but
// only postRender adds to the other two vectors, so those hold one entry per cycle and stay
// equally long.
struct Capture {
    std::vector<std::uint32_t> flags;
    std::vector<double> sampleTimes;
    std::vector<float> firstSamples;
    static OSStatus callback(void* ctx, std::uint32_t* flags, const AudioTimeStamp* ts, std::uint32_t,
                             std::uint32_t frames, AudioBufferList* data) {
        auto* self = static_cast<Capture*>(ctx);
        self->flags.push_back(*flags);
        if (*flags == renderFlags::postRender) {
            self->sampleTimes.push_back(ts->sampleTime);
            // Keeps the last frame of the second buffer, so the device must deliver at least two
            // buffers.
            self->firstSamples.push_back(static_cast<float*>(data->mBuffers[1].mData)[frames - 1]);
        }
        return status::noError;
    }
};

struct Ramp {
    float next = 0;
    static OSStatus callback(void* ctx, std::uint32_t*, const AudioTimeStamp*, std::uint32_t, std::uint32_t frames,
                             AudioBufferList* data) {
        auto* self = static_cast<Ramp*>(ctx);
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Steps before writing: the first frame is 1/4096 and the last of a 512-frame block is
            // 512/4096 = 0.125. A power-of-two step keeps these sums exact in float.
            self->next += 1.0f / 4096;
            for (std::uint32_t c = 0; c < data->mNumberBuffers; ++c) static_cast<float*>(data->mBuffers[c].mData)[i] = self->next;
        }
        return status::noError;
    }
};

class SimIOTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the clock is there before the
    // backend, and the backend before the system and the device looked up through it.
    foundation::VirtualClock clock;
    std::shared_ptr<SimAudioBackend> sim = SimAudioBackend::create();
    std::shared_ptr<AudioSystem> system = AudioSystem::create(sim);
    AudioDevice driver = *system->deviceForUID("LoopbackDevice");
};

TEST_F(SimIOTest, WhatTheLoopbackOutputReceivesComesBackOnItsInput) {
    Capture capture;
    Ramp ramp;
    IOProcID in = 0, out = 0;
    ASSERT_EQ(driver.createIOProc(IODirection::capture, &Capture::callback, &capture, in), status::noError);
    ASSERT_EQ(driver.createIOProc(IODirection::playback, &Ramp::callback, &ramp, out), status::noError);
    ASSERT_EQ(sim->startIO(out), status::noError);
    ASSERT_EQ(sim->startIO(in), status::noError);
    EXPECT_TRUE(driver.isRunning());
    sim->pump(driver.id(), 3);
    ASSERT_EQ(capture.sampleTimes, (std::vector<double>{0, 512, 1024}));
    EXPECT_EQ(capture.flags[0], renderFlags::preRender);
    EXPECT_EQ(capture.flags[1], renderFlags::postRender);
    EXPECT_FLOAT_EQ(capture.firstSamples[0], 512.0f / 4096);
    // The third block ends at frame 3 * 512 = 1536, so capture receives the playback of its own
    // cycle, not of the one before.
    EXPECT_FLOAT_EQ(capture.firstSamples[2], 1536.0f / 4096);
    sim->stopIO(in);
    sim->stopIO(out);
    EXPECT_FALSE(driver.isRunning());
    EXPECT_EQ(sim->destroyIOProc(in), status::noError);
    EXPECT_EQ(sim->destroyIOProc(out), status::noError);
}

TEST_F(SimIOTest, TimersPaceEachDeviceByItsOwnClock) {
    Ramp a, b;
    auto usb = *system->deviceForUID("USBAudioDevice-1");
    auto speakers = *system->deviceForUID("BuiltInSpeakerDevice");
    IOProcID pa = 0, pb = 0;
    ASSERT_EQ(usb.createIOProc(IODirection::playback, &Ramp::callback, &a, pa), status::noError);
    ASSERT_EQ(speakers.createIOProc(IODirection::playback, &Ramp::callback, &b, pb), status::noError);
    sim->startIO(pa);
    sim->startIO(pb);
    clock.advance(10.0);
    auto usbStats = sim->ioStats(usb.id());
    auto builtInStats = sim->ioStats(speakers.id());
    // 10 s at 48000 Hz in 512-frame cycles is 937 cycles; the faster clock is never behind.
    EXPECT_GE(usbStats.cycles, builtInStats.cycles);
    EXPECT_NEAR(static_cast<double>(builtInStats.cycles), 937.0, 2.0);
    // sampleTime counts the frames of the finished cycles: 937 of them give 479744.
    EXPECT_EQ(usbStats.sampleTime, usbStats.cycles * 512.0);
    EXPECT_GT(usbStats.lastOutputPeak, 0.0f);
    sim->stopIO(pa);
    sim->stopIO(pb);
}

TEST_F(SimIOTest, IOProcRulesAndSampleTimeAcrossRestarts) {
    Capture capture;
    IOProcID id = 0, second = 0;
    auto usb = *system->deviceForUID("USBAudioDevice-1");
    EXPECT_EQ(usb.createIOProc(IODirection::capture, &Capture::callback, &capture, id), status::unsupportedOperation);
    ASSERT_EQ(driver.createIOProc(IODirection::capture, &Capture::callback, &capture, id), status::noError);
    // A second capture proc on the device is refused even though the first has not been started.
    EXPECT_EQ(driver.createIOProc(IODirection::capture, &Capture::callback, &capture, second),
              status::illegalOperation);
    sim->startIO(id);
    sim->pump(driver.id(), 2);
    // A buffer-size change restarts the IO; the device's sample time goes on.
    ASSERT_TRUE(driver.setBufferFrameSize(256, scope::output));
    sim->pump(driver.id(), 1);
    EXPECT_EQ(capture.sampleTimes, (std::vector<double>{0, 512, 1024}));
    sim->pump(driver.id(), 1);
    // The cycle at 1024 began where two 512-frame cycles ended; only the next one shows the new
    // size, 1024 + 256 = 1280.
    EXPECT_EQ(capture.sampleTimes.back(), 1280);
    // Destroyed without a stopIO first, which must end its IO too.
    sim->destroyIOProc(id);
    EXPECT_FALSE(sim->isIORunning(id));
}

TEST_F(SimIOTest, SystemToneReachesTheDefaultOutputOnly) {
    sim->setSystemTone(1000, 0.5);
    auto speakers = *system->deviceForUID("BuiltInSpeakerDevice");
    auto usb = *system->deviceForUID("USBAudioDevice-1");
    Ramp unused;
    IOProcID a = 0, b = 0;
    // Writes zeros, so a peak in the stats can only come from the tone. It ignores its context, so
    // null will do.
    struct Silence {
        static OSStatus cb(void*, std::uint32_t*, const AudioTimeStamp*, std::uint32_t, std::uint32_t frames,
                           AudioBufferList* data) {
            for (std::uint32_t c = 0; c < data->mNumberBuffers; ++c)
                std::fill_n(static_cast<float*>(data->mBuffers[c].mData), frames, 0.f);
            return status::noError;
        }
    };
    speakers.createIOProc(IODirection::playback, &Silence::cb, nullptr, a);
    usb.createIOProc(IODirection::playback, &Silence::cb, nullptr, b);
    sim->startIO(a);
    sim->startIO(b);
    sim->pump(speakers.id(), 2);
    sim->pump(usb.id(), 2);
    EXPECT_GT(sim->ioStats(speakers.id()).lastOutputPeak, 0.4f);
    EXPECT_EQ(sim->ioStats(usb.id()).lastOutputPeak, 0.0f);
    sim->stopIO(a);
    sim->stopIO(b);
}

TEST_F(SimIOTest, UnpluggingStopsTheDevicesIO) {
    Ramp ramp;
    auto usb = *system->deviceForUID("USBAudioDevice-1");
    IOProcID id = 0;
    usb.createIOProc(IODirection::playback, &Ramp::callback, &ramp, id);
    sim->startIO(id);
    clock.advance(0.1);
    auto before = sim->ioStats(usb.id()).cycles;
    EXPECT_GT(before, 0u);
    sim->unplugDevice("USBAudioDevice-1");
    // Long enough for many more cycles, had the IO gone on.
    clock.advance(0.5);
    EXPECT_FALSE(sim->isIORunning(id));
    EXPECT_EQ(sim->startIO(id), status::badDevice);
}

}  // namespace
