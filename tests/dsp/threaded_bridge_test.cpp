/*
 * Runs one AudioProcessorBridge from two threads at once: an audio thread filters sine blocks in
 * place while the test thread tunes, switches and polls. The test takes no lock of its own, so any
 * synchronisation has to come from the bridge.
 */
#include "dsp/audio_processor_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace dsp {
namespace {

// The control side tunes, switches and polls while the audio side processes.
TEST(AudioProcessorBridgeThreads, ControlWritesWhileBlocksAreProcessed)
{
    AudioProcessorBridge bridge(48000);
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};

    std::thread audio([&] {
        std::vector<float> block(512);
        float phase = 0;
        while (!done.load()) {
            for (float& x : block) {
                x = 0.4f * std::sin(phase);
                phase += 0.13f;
            }
            bridge.processData(block.data(), 512);
            for (float x : block) ASSERT_TRUE(std::isfinite(x));
            blocks.fetch_add(1);
        }
    });

    const char* paths[] = {"/fbcomp/outputgain", "/fbcomp/compressors/compressor4/thresh4",
                           "/fbcomp/compressors/compressor1/ratio1", "/fbcomp/gain/filterbank/freq3",
                           "/fbcomp/outputlimiter/thresh"};
    int i = 0;
    // Both conditions must be met, so the two sides overlap for at least 200 blocks and 2000
    // control steps whichever is faster.
    while (blocks.load() < 200 || i < 2000) {
        bridge.tuneParameter(paths[i % 5], double(-(i % 20)));
        if (i % 50 == 0) bridge.setProcessingEnabled(i % 100 != 0);
        if (i % 70 == 0) bridge.setHardClippingApplied(i % 140 == 0);
        const AudioFeatureFrame f = bridge.getFeatureFrame();
        // 0 is the value before the first publication, and the other two are the soft and hard
        // levels.
        EXPECT_TRUE(f.clipThreshold == 0.0f || f.clipThreshold == 1.0f || f.clipThreshold == 0.6309574f);
        (void)bridge.parameterWithKey(paths[(i + 1) % 5]);
        ++i;
    }
    done.store(true);
    audio.join();
    EXPECT_GE(blocks.load(), 200);
}

}  // namespace
}  // namespace dsp
