/*
 * Runs the simulated backend in real time, with IO procs on two devices, while the main thread
 * changes volume and buffer size. The callbacks note what they see in a Probe, and the test reads
 * the probes once enough blocks have passed. It expects IO callbacks off the main thread, volume
 * notifications on it, rising sample times on the capture side, and the loopback's playback value
 * back on its input.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio_hal/audio_system.h"
#include "audio_hal/sim_audio_backend.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"

using namespace hal;

namespace {

// Shared with the IO threads through atomics only.
struct Probe {
    std::atomic<std::uint64_t> blocks{0};
    // Starts below zero so that a first block at sample time 0 counts as an advance.
    std::atomic<double> lastSampleTime{-1};
    std::atomic<bool> sawMainThread{false};
    std::atomic<bool> sawNonMonotonic{false};
    std::atomic<float> lastCaptured{0};
};

// Counts only postRender calls, so blocks is the number of captured cycles. The load and later
// store of lastSampleTime are separate steps, which works because each Probe belongs to one IO
// proc.
OSStatus captureCallback(void* ctx, std::uint32_t* flags, const AudioTimeStamp* ts, std::uint32_t,
                         std::uint32_t frames, AudioBufferList* data) {
    auto* p = static_cast<Probe*>(ctx);
    if (*flags != renderFlags::postRender) return status::noError;
    if (foundation::RunLoop::isMainThread()) p->sawMainThread.store(true);
    // A repeated sample time counts as a failure as well as one that goes back.
    if (ts->sampleTime <= p->lastSampleTime.load(std::memory_order_relaxed)) p->sawNonMonotonic.store(true);
    p->lastSampleTime.store(ts->sampleTime, std::memory_order_relaxed);
    p->lastCaptured.store(static_cast<float*>(data->mBuffers[0].mData)[frames - 1], std::memory_order_relaxed);
    p->blocks.fetch_add(1, std::memory_order_relaxed);
    return status::noError;
}

// Fills every channel with a constant, so the captured value can be checked without knowing which
// block it came from.
OSStatus playbackCallback(void* ctx, std::uint32_t*, const AudioTimeStamp* ts, std::uint32_t, std::uint32_t frames,
                          AudioBufferList* data) {
    auto* p = static_cast<Probe*>(ctx);
    if (foundation::RunLoop::isMainThread()) p->sawMainThread.store(true);
    for (std::uint32_t c = 0; c < data->mNumberBuffers; ++c)
        std::fill_n(static_cast<float*>(data->mBuffers[c].mData), frames, 0.25f);
    p->lastSampleTime.store(ts->sampleTime, std::memory_order_relaxed);
    p->blocks.fetch_add(1, std::memory_order_relaxed);
    return status::noError;
}

TEST(SimThreadedTest, TwoDevicesRunOnTheirOwnThreadsWhileMainChangesProperties) {
    // Must come before any callback runs, since the isMainThread() checks depend on it.
    foundation::RunLoop::adoptCurrentThreadAsMain();
    SimAudioBackend::Options options;
    options.clock = SimClockMode::realTime;
    auto sim = SimAudioBackend::create(options);
    auto system = AudioSystem::create(sim);
    auto driver = *system->deviceForUID("LoopbackDevice");
    auto usb = *system->deviceForUID("USBAudioDevice-1");

    std::atomic<int> volumeNotes{0};
    std::atomic<bool> noteOffMain{false};
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        notification::volumeChanged, [&](const foundation::Notification&) {
            if (!foundation::RunLoop::isMainThread()) noteOffMain.store(true);
            volumeNotes.fetch_add(1);
        });

    // Declared after sim and so destroyed before it: the procs that point here must be stopped and
    // destroyed before the test returns.
    Probe capture, driverOut, usbOut;
    IOProcID in = 0, out = 0, usbProc = 0;
    ASSERT_EQ(driver.createIOProc(IODirection::capture, &captureCallback, &capture, in), status::noError);
    ASSERT_EQ(driver.createIOProc(IODirection::playback, &playbackCallback, &driverOut, out), status::noError);
    ASSERT_EQ(usb.createIOProc(IODirection::playback, &playbackCallback, &usbOut, usbProc), status::noError);
    sim->startIO(in);
    sim->startIO(out);
    sim->startIO(usbProc);

    // Control-plane traffic from main while both IO threads run.
    auto& loop = foundation::RunLoop::main();
    // Takes about 2.5 s. The volume differs on each pass (0, 0.02, up to 0.48), and the loopback's
    // buffer alternates between 512 and 256 frames under running IO.
    for (int i = 0; i < 25; ++i) {
        sim->setVolume("USBAudioDevice-1", 0.02f * static_cast<float>(i));
        driver.setBufferFrameSize(i % 2 ? 256 : 512, scope::output);
        (void)sim->ioStats(usb.id());
        loop.runFor(0.1);
    }
    // A loaded machine may have given the IO threads little of that time: wait
    // (bounded) for the blocks rather than expect a rate.
    EXPECT_TRUE(loop.runUntil(
        [&] { return capture.blocks.load() > 50u && usbOut.blocks.load() > 50u && volumeNotes.load() > 0; }, 60.0));

    sim->stopIO(usbProc);
    // Capture stops before playback, so the last captured block still has the 0.25 signal behind
    // it.
    sim->stopIO(in);
    sim->stopIO(out);
    loop.runFor(0.05);

    EXPECT_GT(capture.blocks.load(), 50u);
    EXPECT_GT(usbOut.blocks.load(), 50u);
    EXPECT_FALSE(capture.sawMainThread.load());
    EXPECT_FALSE(usbOut.sawMainThread.load());
    EXPECT_FALSE(capture.sawNonMonotonic.load());
    EXPECT_FLOAT_EQ(capture.lastCaptured.load(), 0.25f);
    EXPECT_GT(volumeNotes.load(), 0);
    EXPECT_FALSE(noteOffMain.load());
    sim->destroyIOProc(in);
    sim->destroyIOProc(out);
    sim->destroyIOProc(usbProc);
}

}  // namespace
