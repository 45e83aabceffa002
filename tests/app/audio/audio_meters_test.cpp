/*
 * Drives the feature poller, the meter model and the cycle model on a virtual clock, with scripted
 * frames or a simulated audio backend behind them. A frame source feeds the poller, whose two
 * callbacks report audibility and one frame merged from both ears, and the meter model turns such
 * a frame into texts and indicator values. The cycle model instead reads the controller, and
 * measures only between its appearing and disappearing. Order matters throughout: callbacks are
 * set before time advances, and a model ignores updates until its view has loaded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "app/audio/audio_feature_service.h"
#include "app/audio/cycle_view_model.h"
#include "app/audio/meter_view_model.h"
#include "support/audio_controller_test_support.h"

using app::AudioFeatureService;
using app::CycleViewModel;
using app::EarFeatureFrames;
using app::MeterViewModel;
using dsp::AudioFeatureFrame;

namespace {

// The last two arguments are empty, so no band carries a value. It serves cases that only need
// some profile to be applied.
std::shared_ptr<app::DspParametersSet> plainProfile() {
    return app::DspParametersSet::make("profile-1", "stable", "xr_manual", "fb_comp", {}, {});
}

// A poller on scripted frames, recording what it hands on.
struct PollerFixture {
    // Declared before the service because members are built in order and destroyed in reverse: the
    // service is created with the clock in place and goes first.
    foundation::VirtualClock clock;
    // Empty means no profile yet. The source function reads this member at each poll, so a case
    // can set it after the service exists.
    std::optional<EarFeatureFrames> frames;
    std::vector<bool> usage;
    std::vector<bool> audible;
    std::vector<AudioFeatureFrame> features;
    // Both functions capture this, so a fixture must stay where it was built; a copy or move would
    // leave them writing to the old object.
    std::shared_ptr<AudioFeatureService> service = AudioFeatureService::create(
        {[this] { return frames; }, [this](bool a) { usage.push_back(a); }});

    PollerFixture() {
        service->audibleStateChangedCallback = [this](bool a) { audible.push_back(a); };
        service->audioFeaturesChangedCallback = [this](const AudioFeatureFrame& f) { features.push_back(f); };
    }
};

}  // namespace

// ------------------------------------------------------------- poller

TEST(AudioFeatureServiceTest, BeforeTheFirstProfileOnlyTheAudibilityListenerHearsNotAudible) {
    PollerFixture f;
    f.clock.advance(0.49);
    EXPECT_TRUE(f.audible.empty());  // the first poll comes one interval after creation
    // This brings the clock to 1.0 s, so the polls at 0.5 s and 1.0 s both fall in this step and
    // two entries appear.
    f.clock.advance(0.51);
    EXPECT_EQ(f.audible, (std::vector<bool>{false, false}));
    // Without frames the usage function is not called at all, not even with false. Silent frames
    // do report false to it, as the next case shows.
    EXPECT_TRUE(f.usage.empty());
    EXPECT_TRUE(f.features.empty());
}

// Minus 60 dB is an amplitude of 10^(-60/20) = 0.001, and that value itself counts as audible. The
// ears are compared, not summed: 0.000999 in both stays inaudible.
TEST(AudioFeatureServiceTest, AudibilityFollowsTheLouderEarAtMinusSixtyDecibels) {
    struct Case {
        float left, right;
        bool audible;
    };
    for (auto c : std::vector<Case>{{0.001f, 0, true}, {0.000999f, 0, false}, {0, 0.001f, true},
                                    {0.000999f, 0.000999f, false}, {0, 0, false}, {0.5f, 0.2f, true}}) {
        PollerFixture f;
        // Only the second field, maxOutput, is filled in, so the verdict rests on what leaves the
        // processing.
        f.frames = EarFeatureFrames{{0, c.left, 0, 0}, {0, c.right, 0, 0}};
        // Polling by hand leaves the clock alone, so each list must hold exactly one entry.
        f.service->pollFeatureFrame();
        SCOPED_TRACE(std::to_string(c.left) + " / " + std::to_string(c.right));
        EXPECT_EQ(f.usage, std::vector<bool>{c.audible});
        EXPECT_EQ(f.audible, std::vector<bool>{c.audible});
    }
}

TEST(AudioFeatureServiceTest, EveryPollHandsOnTheFieldByFieldLargerFrameEvenWhenUnchanged) {
    PollerFixture f;
    f.frames = EarFeatureFrames{{0.2f, 0.1f, 0.9f, 1.0f}, {0.1f, 0.3f, 0.4f, 0.6309574f}};
    // Polls fall at 0.5, 1.0 and 1.5 s on identical frames, so three entries show that repeats are
    // not filtered out.
    f.clock.advance(1.5);
    ASSERT_EQ(f.features.size(), 3u);
    EXPECT_EQ(f.audible, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(f.usage.size(), 3u);
    const auto& c = f.features.back();
    // The input comes from the first ear (0.2 over 0.1) and the output from the second (0.3 over
    // 0.1), so neither ear's frame is taken whole.
    EXPECT_FLOAT_EQ(c.maxInput, 0.2f);
    EXPECT_FLOAT_EQ(c.maxOutput, 0.3f);
    EXPECT_FLOAT_EQ(c.maxHeadroom, 0.9f);
    EXPECT_FLOAT_EQ(c.clipThreshold, 1.0f);
}

TEST(AudioFeatureServiceTest, NoPollWhileTheRunLoopTracksAMenu) {
    PollerFixture f;
    // The main run loop is shared by the whole process, so the mode has to go back to Default
    // before the case ends, or later cases would get no polls.
    foundation::RunLoop::main().setMode(foundation::RunLoopMode::EventTracking);
    f.clock.advance(1.2);
    EXPECT_TRUE(f.audible.empty());
    foundation::RunLoop::main().setMode(foundation::RunLoopMode::Default);
    // Only the return of polling is checked; whether the skipped polls are made up is left open.
    f.clock.advance(0.5);
    EXPECT_FALSE(f.audible.empty());
}

TEST(AudioFeatureServiceTest, ReadsTheAppliedProfilesProcessorsOfTheController) {
    hal::SimAudioBackend::Options options;
    options.systemToneAmplitude = 0.2;
    ControllerFixture f(options);
    std::vector<bool> usage, audible;
    std::vector<AudioFeatureFrame> features;
    auto service = AudioFeatureService::create(f.controller, [&](bool a) { usage.push_back(a); });
    // Set before the launch so that polls made while it runs are recorded too.
    service->audibleStateChangedCallback = [&](bool a) { audible.push_back(a); };
    service->audioFeaturesChangedCallback = [&](const AudioFeatureFrame& fr) { features.push_back(fr); };
    ASSERT_TRUE(f.launch());
    ASSERT_FALSE(audible.empty());
    EXPECT_FALSE(audible.back());
    // Launched without a profile there are no processors to read, so the controller's source
    // behaves like the empty frames of the fixture.
    EXPECT_TRUE(usage.empty());
    f.controller->update(plainProfile());
    f.clock.advance(2.0);
    ASSERT_FALSE(features.empty());
    EXPECT_TRUE(audible.back());
    EXPECT_TRUE(usage.back());
    // The limits are loose: 0.1 is half the simulated tone's amplitude, and 0.001 is the
    // audibility limit.
    EXPECT_GT(features.back().maxInput, 0.1f);
    EXPECT_GT(features.back().maxOutput, 0.001f);
}

// ------------------------------------------------------------- meters

TEST(MeterViewModelTest, MeterScaleInterpolatesBetweenItsBreakpoints) {
    struct Case {
        float level;
        double position;
        double tolerance;
    };
    // Between breakpoints the position is linear in amplitude, not in decibels: 0.0056234 lies 51%
    // of the way from 0.001 to 0.01, giving 0.05 + 0.51 * 0.10, about 0.102. Below 0.001 the scale
    // drops straight to 0, and NaN lands there too.
    for (auto c : std::vector<Case>{{0, 0, 0},
                                    {0.000999f, 0, 0},
                                    {0.001f, 0.05, 1e-6},
                                    {0.0056234f, 0.102, 0.001},
                                    {0.01f, 0.15, 1e-6},
                                    {0.031623f, 0.3, 1e-5},
                                    {0.056234f, 0.372, 0.001},
                                    {0.1f, 0.5, 1e-6},
                                    {1.0f, 1.0, 0},
                                    {1.2f, 1.0, 0},
                                    {std::nanf(""), 0, 0}}) {
        SCOPED_TRACE(c.level);
        EXPECT_NEAR(MeterViewModel::meterLevelPosition(c.level), c.position, c.tolerance);
    }
    double last = -1;
    // The sweep starts below the lowest breakpoint and ends above full scale, so the jump at -60
    // dB and the clamp at the top are both covered.
    for (float db = -70; db <= 5; db += 0.5f) {
        double p = MeterViewModel::meterLevelPosition(std::pow(10.0f, db / 20));
        EXPECT_GE(p, last) << db;
        last = p;
    }
}

TEST(MeterViewModelTest, DecibelTextsAreShortestFloatsWithAPoint) {
    EXPECT_EQ(MeterViewModel::decibelText(0.5f), "-6.0206");
    EXPECT_EQ(MeterViewModel::decibelText(1.0f), "0.0");
    EXPECT_EQ(MeterViewModel::decibelText(0.1f), "-20.0");
    EXPECT_EQ(MeterViewModel::decibelText(0.0f), "-inf");
    // This float lies just above the amplitude of -4 dB, so its text must not be rounded to
    // "-4.0". Only the leading digits are compared, leaving the last ones free.
    auto clip = MeterViewModel::decibelText(0.6309574f);
    EXPECT_NE(clip, "-4.0");
    EXPECT_EQ(clip.rfind("-3.99999", 0), 0u) << clip;
}

TEST(MeterViewModelTest, UpdateWritesTheFiveTextsWithGainEdgeCases) {
    struct Case {
        float input, output;
        const char* inputText;
        const char* gain;
    };
    foundation::VirtualClock clock;
    auto model = MeterViewModel::create(AudioFeatureService::create({}));
    model->viewDidLoad();
    // Gain is output over input in decibels: 0.5 / 0 gives inf, 0 / 0 gives nan, 0 / 0.5 gives
    // -inf and equal levels give 0.0.
    for (auto c : std::vector<Case>{{0, 0.5f, "-inf", "inf"}, {0, 0, "-inf", "nan"}, {0.5f, 0, "-6.0206", "-inf"},
                                    {0.5f, 0.5f, "-6.0206", "0.0"}}) {
        model->update({c.input, c.output, 1.0f, 0.6309574f});
        EXPECT_EQ(model->inputLevelText(), c.inputText);
        EXPECT_EQ(model->gainText(), c.gain) << c.input << " -> " << c.output;
    }
    // The remaining texts still show the loop's last update, with output 0.5 and headroom 1.0.
    EXPECT_EQ(model->outputLevelText(), "-6.0206");
    EXPECT_EQ(model->headroomText(), "0.0");
    EXPECT_NE(model->clipThresholdText(), "-4.0");
}

TEST(MeterViewModelTest, LevelsAboveFullScaleFillTheIndicatorWithTheErrorColour) {
    foundation::VirtualClock clock;
    auto model = MeterViewModel::create(AudioFeatureService::create({}));
    model->viewDidLoad();
    // An input of 1.2 is clamped to 1.0 but keeps the error colour, while an output of exactly 1.0
    // is still normal: the limit itself is not an error.
    model->update({1.2f, 1.0f, 0, 0});
    EXPECT_EQ(model->inputLevelIndicator().value, 1.0);
    EXPECT_EQ(model->inputLevelIndicator().fillColor, MeterViewModel::errorColor());
    EXPECT_TRUE(model->inputLevelIndicator().animated);
    EXPECT_EQ(model->outputLevelIndicator().value, 1.0);
    EXPECT_EQ(model->outputLevelIndicator().fillColor, MeterViewModel::normalColor());
    EXPECT_NE(MeterViewModel::errorColor(), MeterViewModel::normalColor());
}

TEST(MeterViewModelTest, FollowsThePollerOnceLoadedAndItsListenerOutlivesIt) {
    PollerFixture f;
    f.frames = EarFeatureFrames{{0.5f, 0.1f, 0, 1}, {0.25f, 0.05f, 0, 1}};
    auto model = MeterViewModel::create(f.service);
    int redraws = 0;
    model->displayChanged = [&] { ++redraws; };
    model->update({0.5f, 0.5f, 0, 1});  // view not loaded yet
    EXPECT_EQ(redraws, 0);
    EXPECT_TRUE(model->inputLevelText().empty());
    model->viewDidLoad();
    f.clock.advance(0.5);
    // One frame causes one redraw, although several texts and indicators change with it.
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(model->inputLevelText(), "-6.0206");
    EXPECT_EQ(model->outputLevelText(), "-20.0");
    // The service keeps its callback after the model is released, so that callback must neither
    // keep the model alive nor reach into it.
    model.reset();
    ASSERT_TRUE(f.service->audioFeaturesChangedCallback);
    f.clock.advance(0.5);  // the orphaned listener does nothing
    EXPECT_EQ(redraws, 1);
}

// ------------------------------------------------------------- cycle window

TEST(CycleViewModelTest, CycleTextIsInWholeMillisecondsTowardZero) {
    struct Case {
        app::CycleDurationSample sample;
        const char* text;
    };
    // Samples are in seconds, ordered average, minimum, maximum. The fraction is cut, so 0.0098
    // reads 9 and not 10, and a missing value reads 0 without affecting the other two.
    for (const auto& c : std::vector<Case>{{{}, "0 ms (min: 0, max: 0)"},
                                           {{0.00423, 0.0019, 0.0098}, "4 ms (min: 1, max: 9)"},
                                           {{0.0009, 0.0009, 0.0009}, "0 ms (min: 0, max: 0)"},
                                           {{std::nullopt, 0.002, 0.0031}, "0 ms (min: 2, max: 3)"}}) {
        EXPECT_EQ(CycleViewModel::cycleDurationText(c.sample), c.text);
    }
}

TEST(CycleViewModelTest, WithoutAPlaybackEngineTheDeviceTextsReadZero) {
    ControllerFixture f;
    // Shown but not the default output: the engine has no reason to start.
    f.device("LoopbackDevice").setProperty({hal::selector::driverShown}, hal::PropertyValue{true});
    f.clock.advance(0.5);
    // A precondition: with an engine running, the device texts would have real values to show.
    ASSERT_FALSE(f.controller->outputAudio());
    auto model = CycleViewModel::create({f.controller, nullptr});
    model->viewWillAppear();
    // The driver is read even without an engine; only the listening device's texts fall back to
    // zero.
    EXPECT_EQ(model->driverSampleRateText(), "48000 Hz");
    EXPECT_EQ(model->driverBufferSizeText(), "512 frames");
    EXPECT_EQ(model->deviceSampleRateText(), "0 Hz");
    EXPECT_EQ(model->deviceBufferSizeText(), "0 frames");
    EXPECT_TRUE(model->isDriverBufferSizeSelectorHidden());
    EXPECT_TRUE(model->isDeviceBufferSizeSelectorHidden());
    model->viewDidDisappear();
}

TEST(CycleViewModelTest, VisibleScreenMeasuresAndShowsEachSecondsStatistics) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    auto model = CycleViewModel::create({f.controller, nullptr});
    model->viewWillAppear();
    EXPECT_TRUE(f.controller->shouldMeasureCycleDuration());
    EXPECT_EQ(model->deviceSampleRateText(), "48000 Hz");
    EXPECT_EQ(model->deviceBufferSizeText(), "512 frames");
    EXPECT_EQ(model->subscriptionCount(), 1u);
    // Just past one second, so the first set of statistics has been delivered.
    f.clock.advance(1.05);
    EXPECT_EQ(model->cycleDurationText(), "0 ms (min: 0, max: 0)");  // no profile: nothing processed
    f.controller->update(plainProfile());
    f.clock.advance(2.0);
    EXPECT_NE(model->cycleDurationText().find(" ms (min: "), std::string::npos);
    EXPECT_FALSE(f.controller->processorsCycleTimes().empty());

    // Disappearing ends the measuring, drops the stream and clears the device callback, but the
    // driver callback stays set.
    model->viewDidDisappear();
    EXPECT_FALSE(f.controller->shouldMeasureCycleDuration());
    EXPECT_FALSE(f.controller->averageCycleDurationStream());
    EXPECT_FALSE(f.controller->deviceStateChangedCallback);
    EXPECT_TRUE(f.controller->driverStateChangedCallback);

    model->viewWillAppear();
    EXPECT_TRUE(f.controller->averageCycleDurationStream());
    // The count adds up over appearances and does not fall on disappearing, so it shows that the
    // second appearance subscribed anew.
    EXPECT_EQ(model->subscriptionCount(), 2u);
    model->viewDidDisappear();
}

TEST(CycleViewModelTest, DriverAndDeviceChangesRefreshTheirTexts) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    auto model = CycleViewModel::create({f.controller, nullptr});
    model->viewWillAppear();
    ASSERT_TRUE(f.device("LoopbackDevice").setBufferFrameSize(256, hal::scope::output));
    ASSERT_TRUE(f.device("BuiltInSpeakerDevice").setBufferFrameSize(1024, hal::scope::output));
    // Both sizes have changed by now, yet only the driver's text is refreshed; the device's stays
    // at 512 until its own notification.
    f.controller->driverStateChanged();
    EXPECT_EQ(model->driverBufferSizeText(), "256 frames");
    EXPECT_EQ(model->deviceBufferSizeText(), "512 frames");
    f.controller->deviceStateChanged();
    EXPECT_EQ(model->deviceBufferSizeText(), "1024 frames");
    model->viewDidDisappear();
    model.reset();
    f.controller->driverStateChanged();  // the screen is gone: its callback does nothing
}

TEST(CycleViewModelTest, BufferSizeActionsWriteTheOfferedSizeOrStop) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    std::vector<std::string> alerts;
    auto model = CycleViewModel::create(
        {f.controller, [&](const std::string& t, const std::string& m, const std::string& b) {
             alerts.push_back(t + "|" + m + "|" + b);
         }});
    auto driver = f.device("LoopbackDevice");
    // The driver offers 32 ... 4096 in powers of two.
    for (auto bad : std::vector<app::PopUpSelection>{{std::nullopt, 2}, {"", 2}, {"64", -1}, {"8192", 8}}) {
        // Eight sizes give indexes 0 to 7. The rejected selections are a missing title, an empty
        // one, an offered size with index -1, and a size not on offer with an index past the end.
        model->driverBufferSizeDidChange(bad);
        EXPECT_EQ(driver.hal::AudioDevice::bufferFrameSize(hal::scope::output), 512u);
    }
    // Index 3 is 32 * 2^3 = 256, so title and index agree, and the size is written to both the
    // output and the input side.
    model->driverBufferSizeDidChange({"256", 3});
    EXPECT_EQ(driver.hal::AudioDevice::bufferFrameSize(hal::scope::output), 256u);
    EXPECT_EQ(driver.hal::AudioDevice::bufferFrameSize(hal::scope::input), 256u);
    model->deviceBufferSizeDidChange({"1024", 5});
    EXPECT_EQ(f.device("BuiltInSpeakerDevice").hal::AudioDevice::bufferFrameSize(hal::scope::input), 1024u);
    EXPECT_TRUE(alerts.empty());
}
