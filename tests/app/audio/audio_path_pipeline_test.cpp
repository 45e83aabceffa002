#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "audio_path_support.h"
#include "foundation/dispatch.h"
#include "foundation/text.h"

namespace {

using app::InputAudio;
using app::OutputAudio;

// Watches what reaches the listening device: one tone-fit window per second of output
// and the blocks that came out silent.
class OutputWatch : public app::CaptureProcessor {
public:
    explicit OutputWatch(double deviceRate) : deviceRate_(deviceRate), window_(kWindow) {}
    void process(float* left, float*, std::uint32_t frames) noexcept override {
        bool settled = frames_ > std::uint64_t(deviceRate_);
        float peak = 0;
        for (std::uint32_t i = 0; i < frames; ++i) {
            peak = std::max(peak, std::fabs(left[i]));
            if (settled && frames_ + i >= nextWindow_ && filled_ < kWindow) window_[filled_++] = left[i];
        }
        if (settled && peak < 0.1f) ++silentBlocks;
        // A 1 kHz tone bends by at most 0.009 a sample at 0.5 amplitude; a skipped frame
        // or a gap bends it many times that.
        for (std::uint32_t i = 0; i < frames; ++i) {
            float bend = std::fabs(left[i] - 2 * last_[1] + last_[0]);
            if (settled && bend > 0.05f) ++jumps;
            last_[0] = last_[1];
            last_[1] = left[i];
        }
        frames_ += frames;
        if (filled_ == kWindow) {
            minCorrelation = std::min(minCorrelation, toneCorrelation(window_.data(), kWindow, 1000.0 / deviceRate_));
            ++windows;
            filled_ = 0;
            nextWindow_ += std::uint64_t(deviceRate_);
        }
    }
    static constexpr std::size_t kWindow = 2048;
    double minCorrelation = 1.0;
    int windows = 0;
    int silentBlocks = 0;
    int jumps = 0;

private:
    float last_[2] = {0, 0};
    double deviceRate_;
    std::vector<float> window_;
    std::size_t filled_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t nextWindow_ = 0;
};

struct PipelineCase {
    const char* deviceUID;
    double deviceRate;
};

class AudioPathPipeline : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(AudioPathPipeline, TenMinutesOfToneStayLockedToTheSafetyOffset) {
    const auto& c = GetParam();
    SimAudioFixture fx(pipelineOptions());
    fx.showDriverAsDefault();
    auto controller = std::make_shared<FakeVolumeController>();
    auto driver = app::CoreAudioDevice(*fx.system->deviceForUID("LoopbackDevice"));
    auto device = app::CoreAudioDevice(*fx.system->deviceForUID(c.deviceUID));
    controller->selected = device;
    ASSERT_DOUBLE_EQ(*device.actualSampleRate(), c.deviceRate);

    auto input = std::make_shared<InputAudio>(driver);
    auto output = std::make_unique<OutputAudio>(device, input, controller, app::OutputAudioOptions{&foundation::mainQueue()});
    OutputWatch watch(c.deviceRate);
    output->setOutputTap(&watch);

    const double buffer = 512;
    fx.clock.advance(1.0);
    auto underrunsAfterFirstSecond = output->underrunCallbacks();
    double worstLateDistance = 0;
    for (int second = 1; second < 600; ++second) {
        fx.clock.advance(1.0);
        float rate = output->varispeed()->rate();
        ASSERT_GE(rate, output->lowestVarispeedRate) << second;
        ASSERT_LE(rate, output->highestVarispeedRate) << second;
        if (second >= 300) {
            auto history = output->safetyOffsetsHistory();
            ASSERT_FALSE(history.empty());
            worstLateDistance = std::max(worstLateDistance, std::fabs(history.back() - output->safetyOffset.load()));
        }
    }
    EXPECT_GT(output->safetyOffset.load(), 0);
    EXPECT_LE(worstLateDistance, 2 * buffer);
    EXPECT_EQ(output->underrunCallbacks(), underrunsAfterFirstSecond);
    EXPECT_EQ(output->renderErrors(), 0u);
    EXPECT_EQ(watch.silentBlocks, 0);
    EXPECT_GE(watch.windows, 590);
    EXPECT_GT(watch.minCorrelation, 0.99);
    output->setOutputTap(nullptr);
    output->stop();
    input->stop();
}

INSTANTIATE_TEST_SUITE_P(Devices, AudioPathPipeline,
                         ::testing::Values(PipelineCase{"USBAudioDevice-1", 48000.3}, PipelineCase{"SlowDevice", 47990.0}),
                         [](const auto& info) { return std::string(info.param.deviceUID == std::string("SlowDevice") ? "Slow" : "Fast"); });

}  // namespace

namespace {

// The device's clock runs off the rate it reports: the loop has to find the ratio itself.
struct DriftCase {
    const char* name;
    double hiddenDrift;
};

class AudioPathUnknownDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(AudioPathUnknownDrift, RateSettlesOnTheTrueRatioAndHoldsTheDistance) {
    auto options = pipelineOptions();
    auto spec = hal::SimDeviceConfig::usbDevice();
    spec.uid = "DriftingDevice";
    spec.clockRatio = 1.0;
    spec.hiddenDrift = GetParam().hiddenDrift;
    options.devices.push_back(spec);
    SimAudioFixture fx(options);
    fx.showDriverAsDefault();
    auto controller = std::make_shared<FakeVolumeController>();
    auto driver = app::CoreAudioDevice(*fx.system->deviceForUID("LoopbackDevice"));
    auto device = app::CoreAudioDevice(*fx.system->deviceForUID("DriftingDevice"));
    controller->selected = device;
    ASSERT_DOUBLE_EQ(*device.actualSampleRate(), 48000.0);  // what it claims

    auto input = std::make_shared<InputAudio>(driver);
    auto output = std::make_unique<OutputAudio>(device, input, controller, app::OutputAudioOptions{&foundation::mainQueue()});
    ASSERT_EQ(output->initialVarispeedRate, 1.0f);
    const double trueRatio = 1.0 / (1.0 + GetParam().hiddenDrift);

    fx.clock.advance(1.0);
    auto underrunsAfterFirstSecond = output->underrunCallbacks();
    fx.clock.advance(9.0);
    double worstPpm = 0;
    std::vector<double> distances;
    for (int step = 0; step < 500; ++step) {  // 10 s to 60 s
        fx.clock.advance(0.1);
        worstPpm = std::max(worstPpm, std::fabs(output->varispeed()->rate() / trueRatio - 1.0) * 1e6);
        distances.push_back(output->safetyOffsetsHistory().back());
    }
    EXPECT_LE(worstPpm, 50.0);
    EXPECT_NEAR(output->measuredRatio.load() / trueRatio - 1.0, 0.0, 5e-6);
    // The distance wanders by the callbacks' phase (one block either way), not by drift.
    auto [lo, hi] = std::minmax_element(distances.begin(), distances.end());
    EXPECT_LE(*hi - *lo, 2 * 512.0 + 1);
    EXPECT_EQ(output->underrunCallbacks(), underrunsAfterFirstSecond);
    EXPECT_EQ(output->renderErrors(), 0u);
    output->stop();
    input->stop();
}

INSTANTIATE_TEST_SUITE_P(Drift, AudioPathUnknownDrift,
                         ::testing::Values(DriftCase{"Faster", 0.001}, DriftCase{"Slower", -0.001}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The loopback feeding a 1 kHz tone to the USB device, with a watch on what is played.
struct EasingRig {
    EasingRig() { output->setOutputTap(&watch); }
    ~EasingRig() {
        output->setOutputTap(nullptr);
        output->stop();
        input->stop();
    }
    SimAudioFixture fx{pipelineOptions()};
    bool shown = (fx.showDriverAsDefault(), true);  // before the devices are looked up
    app::CoreAudioDevice driver{*fx.system->deviceForUID("LoopbackDevice")};
    app::CoreAudioDevice device{*fx.system->deviceForUID("USBAudioDevice-1")};
    std::shared_ptr<FakeVolumeController> controller = [this] {
        auto c = std::make_shared<FakeVolumeController>();
        c->selected = device;
        return c;
    }();
    std::shared_ptr<InputAudio> input = std::make_shared<InputAudio>(driver);
    std::unique_ptr<OutputAudio> output =
        std::make_unique<OutputAudio>(device, input, controller, app::OutputAudioOptions{&foundation::mainQueue()});
    OutputWatch watch{48000.3};
};

// The capture comes in 1,024 frames late once (handed over in one go): the reads run short
// and the target widens; once the capture keeps its time again the room it never needs
// comes off the target through the rate, with no frame skipped or repeated.
TEST(AudioPathEasing, ALateCaptureWidensTheTargetAndTheSpareRoomEasesOffWithoutAJump) {
    EasingRig rig;
    auto& fx = rig.fx;
    auto& output = rig.output;
    auto& watch = rig.watch;

    fx.clock.advance(3.0);
    const double base = output->safetyOffset.load();
    ASSERT_EQ(output->underrunSlack(), 0.0);
    ASSERT_EQ(watch.jumps, 0);
    ASSERT_TRUE(fx.sim->holdCapture("LoopbackDevice", 2));
    fx.clock.advance(1.0);
    const double widened = output->underrunSlack();
    EXPECT_GE(widened, 512.0);
    EXPECT_EQ(output->safetyOffset.load(), base + widened);
    const int jumpsOfTheGap = watch.jumps;
    EXPECT_GT(jumpsOfTheGap, 0);
    auto underruns = output->underrunCallbacks();
    watch.minCorrelation = 1.0;  // from here on the tone must come through whole

    fx.clock.advance(60.0);
    EXPECT_EQ(output->underrunCallbacks(), underruns);
    EXPECT_LT(output->underrunSlack(), widened);
    EXPECT_EQ(output->safetyOffset.load(), base + output->underrunSlack());
    EXPECT_EQ(watch.jumps, jumpsOfTheGap);
    EXPECT_GT(watch.minCorrelation, 0.99);
    // Eased at the glide's pace, the rate never left its bounds.
    EXPECT_LE(output->varispeed()->rate(), output->highestVarispeedRate);
    // What eased off is told once, as easing, not as another short read.
    output->reportRealtimeErrors();
    EXPECT_TRUE(fx.logged("Audio Output had room to spare for 5 s: target distance eases down to " +
                          foundation::text::shortestDouble(output->safetyOffset.load()) + " frames"));
    EXPECT_FALSE(fx.logged("target distance now " + foundation::text::shortestDouble(output->safetyOffset.load())));
}

// The listening device's stream is not asked for two blocks while its server plays off
// what it queued (a playback buffer that gave back room): the distance grows by that
// much, which the correction leaves alone as within its tolerance; it plays off through
// the rate, the target unchanged and nothing skipped.
TEST(AudioPathEasing, DistanceAPausedPlaybackLeavesAboveTheTargetPlaysOffWithoutAJump) {
    EasingRig rig;
    auto& fx = rig.fx;
    auto& output = rig.output;
    auto& watch = rig.watch;
    auto meanDistance = [&] {
        auto history = output->safetyOffsetsHistory();
        return history.empty() ? 0.0 : std::accumulate(history.begin(), history.end(), 0.0) / double(history.size());
    };

    fx.clock.advance(20.0);
    const double target = output->safetyOffset.load();
    const double settled = meanDistance();
    const auto underruns = output->underrunCallbacks();
    ASSERT_TRUE(fx.sim->pausePlayback("USBAudioDevice-1", 2));
    fx.clock.advance(2.0);
    EXPECT_NEAR(meanDistance(), settled + 2 * 512.0, 128.0);

    fx.clock.advance(40.0);
    EXPECT_NEAR(meanDistance(), settled, 256.0);
    EXPECT_EQ(output->safetyOffset.load(), target);
    EXPECT_EQ(output->underrunCallbacks(), underruns);
    EXPECT_EQ(watch.jumps, 0);
    EXPECT_GT(watch.minCorrelation, 0.99);
    EXPECT_TRUE(fx.logged("frames above the target distance play off"));
}

}  // namespace
