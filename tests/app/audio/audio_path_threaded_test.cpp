/*
 * Runs a capture-to-playback path in real time on a simulated audio backend and checks that sound
 * entering the loopback driver reaches the USB device. A processor on the input side counts its
 * calls and a tap on the output side records the peak, both through relaxed atomics that the main
 * thread polls. Gain and processor are changed while audio runs, and both ends are stopped before
 * the final checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "audio_path_support.h"
#include "foundation/run_loop.h"

namespace {

using app::InputAudio;
using app::OutputAudio;

class PeakWatch : public app::CaptureProcessor {
public:
    // Only the left channel is measured. The separate load and store of peak loses nothing as long
    // as one thread at a time calls this.
    void process(float* left, float*, std::uint32_t frames) noexcept override {
        float p = peak.load(std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < frames; ++i) p = std::max(p, std::fabs(left[i]));
        peak.store(p, std::memory_order_relaxed);
        blocks.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<float> peak{0};
    std::atomic<int> blocks{0};
};

class Gain : public app::CaptureProcessor {
public:
    void process(float* left, float* right, std::uint32_t frames) noexcept override {
        for (std::uint32_t i = 0; i < frames; ++i) left[i] *= 1.0f, right[i] *= 1.0f;
        calls.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int> calls{0};
};

// Real IO threads for driver and device, the correction on the utility queue.
TEST(AudioPathThreaded, ToneFlowsFromDriverToDeviceOnRealThreads) {
    auto sim = hal::SimAudioBackend::create(pipelineOptions(hal::SimClockMode::realTime));
    auto system = hal::AudioSystem::create(sim);
    // Set back to null in the last line, after both engines are released, so no later test
    // inherits this system.
    hal::AudioSystem::setShared(system);
    auto& loop = foundation::RunLoop::main();
    auto driver = app::CoreAudioDevice(*system->deviceForUID("LoopbackDevice"));
    driver.setProperty({hal::selector::driverShown}, hal::PropertyValue{true});
    loop.runFor(0.4);
    system->setDefaultOutputDevice(driver);
    loop.runFor(0.05);

    auto controller = std::make_shared<FakeVolumeController>();
    auto device = app::CoreAudioDevice(*system->deviceForUID("USBAudioDevice-1"));
    controller->selected = device;
    auto input = std::make_shared<InputAudio>(driver);
    Gain gain;
    input->setProcessor(&gain);
    auto output = std::make_unique<OutputAudio>(device, input, controller);
    PeakWatch watch;
    output->setOutputTap(&watch);

    // Bounded waits for what the IO threads do: a loaded machine gives them less time.
    EXPECT_TRUE(loop.runUntil([&] { return gain.calls.load() > 0 && watch.peak.load() > 0.1f; }, 60.0));
    loop.runFor(0.2);
    output->volumeState().setGain(0.8);  // main thread while both IO threads run
    Gain other;
    // The first processor stays in scope after the swap, so a block still running in it has a live
    // object.
    input->setProcessor(&other);
    EXPECT_TRUE(loop.runUntil([&] { return other.calls.load() > 0 && !output->safetyOffsetsHistory().empty(); }, 60.0));
    loop.runFor(0.2);

    output->stop();
    input->stop();
    output->reportRealtimeErrors();
    EXPECT_GT(gain.calls.load(), 0);
    EXPECT_GT(other.calls.load(), 0);
    EXPECT_GT(watch.blocks.load(), 0);
    EXPECT_GT(watch.peak.load(), 0.1f);
    EXPECT_NE(output->lastSampleTime.load(), -1.0);
    EXPECT_FALSE(output->safetyOffsetsHistory().empty());
    // The processors and the tap are locals declared after the engines that hold their addresses,
    // so they would be destroyed first. Releasing the engines by hand reverses that order.
    output.reset();
    input.reset();
    loop.runFor(0.2);
    hal::AudioSystem::setShared(nullptr);
}

}  // namespace
