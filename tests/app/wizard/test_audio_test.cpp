/*
 * Checks the test sound without a sound server, from loading the clip to hearing it on simulated
 * devices. The renderer is driven by hand with a four-sample clip, so each output value can be
 * predicted. The players are given nowhere to play and must report the reason. The last test
 * launches the controller fixture, applies a sample profile, and only then creates the player;
 * from there a virtual clock moves the audio along while the test reads the peak at the speakers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "support/audio_controller_test_support.h"
#include "app/audio/brenn_processing_controller.h"
#include "app/tuning/realtime_tuning_helper.h"
#include "app/wizard/test_audio.h"
#include "sample_profiles.h"

namespace {

using app::TestAudioClip;

// Null both when the file is not found and when it cannot be loaded, so callers assert on the
// result first.
std::shared_ptr<const TestAudioClip> bundledClip() {
    auto file = TestAudioClip::bundledFile();
    if (!file) return nullptr;
    auto clip = TestAudioClip::load(*file);
    return clip ? std::make_shared<const TestAudioClip>(std::move(*clip)) : nullptr;
}

float peak(const std::vector<float>& x) {
    float p = 0;
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
}

TEST(TestAudioClipTest, TheBundledSoundIsAShortLoopOfSpeechAndMusic) {
    auto clip = bundledClip();
    ASSERT_TRUE(clip) << "sounds/test_audio.flac";
    EXPECT_EQ(clip->channels, 1);
    EXPECT_EQ(clip->sampleRate, 22050);
    EXPECT_GT(clip->duration(), 10.0);
    EXPECT_LT(clip->duration(), 20.0);
    EXPECT_GT(peak(clip->samples), 0.5f);
    EXPECT_LE(peak(clip->samples), 1.0f);
}

TEST(TestAudioClipTest, AnUnreadableFileGivesNoClip) {
    // The process id keeps test runs at the same time from sharing the file.
    auto path = std::filesystem::temp_directory_path() / ("velliq-not-audio-" + std::to_string(::getpid()) + ".flac");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // load() opens it.
    std::ofstream(path) << "this is not a sound file";
    EXPECT_FALSE(TestAudioClip::load(path));
    EXPECT_FALSE(TestAudioClip::load(path.string() + ".missing"));
    std::filesystem::remove(path);
}

TEST(LoopingClipRendererTest, PlaysLoopsRewindsAndIsSilentWhenPaused) {
    auto clip = std::make_shared<TestAudioClip>();
    clip->channels = 1;
    // Four samples at a rate of 4 last one second, so rendering at rate 4 moves one clip sample
    // per frame.
    clip->sampleRate = 4;
    clip->samples = {0.1f, 0.2f, 0.3f, 0.4f};
    app::LoopingClipRenderer renderer(clip);
    std::vector<float> left(6), right(6);
    float* channels[] = {left.data(), right.data()};

    renderer.render(channels, 2, 6, 4);
    EXPECT_EQ(peak(left), 0.f) << "silent until played";

    renderer.setPlaying(true);
    renderer.render(channels, 2, 6, 4);
    EXPECT_EQ(left, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.1f, 0.2f})) << "loops";
    EXPECT_EQ(right, left) << "a mono clip plays on both channels";
    // Six frames over a clip of four end at sample 2, and 2 / 4 = 0.5 seconds: the time wraps with
    // the loop.
    EXPECT_DOUBLE_EQ(renderer.currentTime(), 0.5);

    renderer.setCurrentTime(0);
    EXPECT_DOUBLE_EQ(renderer.currentTime(), 0);
    renderer.render(channels, 2, 2, 4);
    EXPECT_FLOAT_EQ(left[0], 0.1f) << "rewound";

    // The previous render stopped at sample 2. At rate 8 each frame moves half a sample, so the
    // positions are 2 and 2.5, giving 0.3 and the midpoint of 0.3 and 0.4.
    renderer.render(channels, 2, 2, 8);  // twice the clip's rate: halfway samples in between
    EXPECT_FLOAT_EQ(left[0], 0.3f);
    EXPECT_FLOAT_EQ(left[1], 0.35f);

    renderer.setPlaying(false);
    // The buffers still hold sound from the renders before, so a zero peak shows that a paused
    // renderer writes silence and does not just leave them untouched.
    renderer.render(channels, 2, 6, 4);
    EXPECT_EQ(peak(left), 0.f);
}

// A player that cannot start says so: it does not play, and it tells why.
TEST(TestAudioPlayers, APlayThatCannotStartIsNotPlayingAndSaysWhy) {
    auto clip = bundledClip();
    ASSERT_TRUE(clip);
    struct Case {
        const char* name;
        std::shared_ptr<app::TestAudioPlayer> player;
        app::TestAudioFailure failure;
    };
    // One player gets a socket path that does not exist, the other a null audio system.
    const Case cases[] = {
        {"no sound server", std::make_shared<app::PulseTestAudioPlayer>(clip, "unix:/nonexistent/velliq-pulse"),
         app::TestAudioFailure::noSoundServer},
        {"no audio system", std::make_shared<app::HalTestAudioPlayer>(clip, nullptr),
         app::TestAudioFailure::noOutputDevice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.player->failure(), app::TestAudioFailure::none) << "nothing has failed before a play";
        c.player->play();
        EXPECT_FALSE(c.player->isPlaying());
        EXPECT_EQ(c.player->failure(), c.failure);
    }
}

// The test sound on the simulated devices: it plays into the default output, the
// loopback device while processing is on, and reaches the listening device through the
// processing path.
TEST(TestAudioOnTheSimulatedDevices, ReachesTheListeningDeviceProcessed) {
    hal::SimAudioBackend::Options options;
    // The simulated system's own tone is off, so the checks for silence measure only the test
    // audio.
    options.systemToneAmplitude = 0;
    ControllerFixture f(options);
    ASSERT_TRUE(f.launch());
    ASSERT_EQ(f.system->defaultOutputDevice()->uid().value_or(""), "LoopbackDevice");
    std::shared_ptr<app::DspParametersSet> set;
    for (const auto& sample : dev_backend::sample_profiles()) {
        // Only this one sample is turned into a parameter set; if none has the id, set stays null
        // and the assertion after the loop stops the test.
        if (sample.stable_id != "light_speech_clarity_stereo") continue;
        app::DspParametersSet::Parameters parameters;
        for (const auto& [key, value] : sample.parameters.items())
            parameters.insert(app::DspParametersSet::Key(key), value.get<double>());
        set = app::DspParametersSet::make("sample", sample.stable_id, "xr_preset", "fb_comp_stereo", parameters,
                                          app::DspParametersSet::Meta{{"meta_name", sample.name}});
    }
    ASSERT_TRUE(set);
    f.controller->update(set);
    auto processing = f.controller->brennProcessingController();
    ASSERT_TRUE(processing);

    auto player = app::makeTestAudioPlayer();
    ASSERT_TRUE(player);
    ASSERT_TRUE(dynamic_cast<app::HalTestAudioPlayer*>(player.get())) << "the sim plays through the device layer";
    auto speakers = f.device("BuiltInSpeakerDevice").id();
    // Advances the clock in steps of 0.05 seconds and keeps the highest output peak read after a
    // step, so loudest(1.0) takes 20 readings. Nothing here waits in real time.
    auto loudest = [&](double seconds) {
        float most = 0;
        for (int i = 0; i < int(seconds / 0.05); ++i) {
            f.clock.advance(0.05);
            most = std::max(most, f.sim->ioStats(speakers).lastOutputPeak);
        }
        return most;
    };
    EXPECT_LT(loudest(1.0), 1e-4f) << "silence before the test audio";

    player->prepareToPlay();
    player->play();
    ASSERT_TRUE(player->isPlaying());
    EXPECT_EQ(player->failure(), app::TestAudioFailure::none);
    float playing = loudest(3.0);
    EXPECT_GT(playing, 0.01f) << "the test audio reaches the listening device";
    // Read inside the processor itself, because sound at the speakers alone would not show that it
    // had been processed.
    float processed = processing->processingCalculator().audioProcessorLeft().getFeatureFrame().maxOutput;
    EXPECT_GT(processed, 0.001f) << "through the left ear's processor";

    // Louder on the same path when the user raises the boost.
    auto& helper = *processing->realtimeTuningHelper();
    helper.setValue(helper.value(app::RealtimeTuningMappingParameter::boost) + 6,
                    app::RealtimeTuningMappingParameter::boost);
    // Starting again from the beginning makes both measurements cover the same three seconds of
    // the clip, so the difference comes from the boost.
    player->setCurrentTime(0);
    float boosted = loudest(3.0);
    EXPECT_GT(boosted, playing * 1.4f);

    player->pause();
    EXPECT_FALSE(player->isPlaying());
    // Lets sound already in the processing path run out before silence is measured.
    f.clock.advance(1.0);
    EXPECT_LT(loudest(1.0), 1e-4f) << "silence once paused";
}

}  // namespace
