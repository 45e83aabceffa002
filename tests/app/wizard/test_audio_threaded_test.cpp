#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "app/wizard/test_audio.h"

namespace {

// The renderer's audio side on a thread of its own while the main side plays, pauses
// and rewinds it, as the wizard's button does: only atomics cross between them.
TEST(LoopingClipRendererThreadedTest, MainSideControlsWhileTheAudioSideRenders) {
    auto clip = std::make_shared<app::TestAudioClip>();
    clip->channels = 1;
    clip->sampleRate = 48000;
    clip->samples.resize(4800);
    for (std::size_t i = 0; i < clip->samples.size(); ++i) clip->samples[i] = 0.5f * std::sin(0.01f * float(i));
    app::LoopingClipRenderer renderer(clip);

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> outOfRange{false};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        float* channels[] = {left.data(), right.data()};
        while (!done.load()) {
            renderer.render(channels, 2, 256, 44100);
            for (float v : left)
                if (!(std::fabs(v) <= 0.5f)) outOfRange.store(true);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        renderer.setPlaying(i % 3 != 0);
        if (i % 7 == 0) renderer.setCurrentTime(0);
        double t = renderer.currentTime();
        EXPECT_GE(t, 0);
        EXPECT_LT(t, clip->duration() + 1e-9);
    }
    while (blocks.load() < 100) std::this_thread::yield();
    done.store(true);
    audio.join();
    EXPECT_FALSE(outOfRange.load());
}

}  // namespace
