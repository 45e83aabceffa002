/*
 * Exercises the capture and playback halves of the audio path, partly by calling their render
 * callbacks with hand-made buffers and time stamps, partly by advancing a simulated clock. A
 * captured block passes through the processor into a ring at its sample time; playback reads that
 * ring at its own time plus the sample offset less the safety offset. A last sample time of -1 on
 * either side means no block has been taken yet. Tests that feed blocks by hand first stop the
 * engine or leave the clock standing, so no simulated block mixes with theirs. The rate correction
 * and the clock ratio estimator are also tested alone, on plain numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <map>

#include "app/audio/audio_pipeline.h"
#include "app/audio/brenn_loop.h"
#include "audio_path_support.h"
#include "ring_test_access.h"
#include "foundation/dispatch.h"
#include "foundation/notification_center.h"

namespace {

using app::CircularBufferError;
using app::InputAudio;
using app::OutputAudio;
using app::RateCorrection;

// Wraps two vectors as a stereo list with one channel per buffer and sizes in bytes. The list
// holds pointers into the vectors, so they must outlive it and must not be resized while it is in
// use.
hal::AudioBufferList makeList(std::vector<float>& l, std::vector<float>& r) {
    hal::AudioBufferList list;
    list.mNumberBuffers = 2;
    list.mBuffers[0] = {1, std::uint32_t(l.size() * sizeof(float)), l.data()};
    list.mBuffers[1] = {1, std::uint32_t(r.size() * sizeof(float)), r.data()};
    return list;
}

// Notes the length of each slice and scales the channels by different factors, so stored samples
// show both that processing came before storage and that left and right were not swapped.
class RecordingProcessor : public app::CaptureProcessor {
public:
    void process(float* left, float* right, std::uint32_t frames) noexcept override {
        slices.push_back(frames);
        for (std::uint32_t i = 0; i < frames; ++i) left[i] *= 2, right[i] *= 3;
    }
    std::vector<std::uint32_t> slices;
};

// Each test gets its own simulated system, with the loopback driver shown before a device is
// looked up. driver() and usb() dereference the lookup at once, so the device must be present when
// they are called.
class AudioPathTest : public ::testing::Test {
protected:
    AudioPathTest() : fx(pipelineOptions()) { fx.showDriverAsDefault(); }
    app::CoreAudioDevice driver() { return app::CoreAudioDevice(*fx.system->deviceForUID("LoopbackDevice")); }
    app::CoreAudioDevice usb() { return app::CoreAudioDevice(*fx.system->deviceForUID("USBAudioDevice-1")); }
    // The capture is taken by value, so a test that passes its pointer keeps a share of the same
    // object and can go on feeding or inspecting it.
    std::unique_ptr<OutputAudio> makeOutput(std::shared_ptr<InputAudio> input, const app::CoreAudioDevice& device) {
        return std::make_unique<OutputAudio>(device, std::move(input), controller,
                                             app::OutputAudioOptions{&foundation::mainQueue()});
    }
    SimAudioFixture fx;
    std::shared_ptr<FakeVolumeController> controller = std::make_shared<FakeVolumeController>();
};

// ---- capture side

TEST_F(AudioPathTest, RingHoldsTwoThousandDriverBuffers) {
    auto input = std::make_shared<InputAudio>(driver());
    // 512 * 2048 is 1,048,576 frames, close to 22 seconds at 48 kHz.
    EXPECT_EQ(input->buffer.capacity(), 512 * 2048);
    EXPECT_EQ(input->buffer.channelCount(), 2);
    EXPECT_TRUE(input->isRunning());
    EXPECT_TRUE(fx.logged("Initializing Audio Input device.. Done"));
    EXPECT_TRUE(fx.logged("Set Audio Input engine format to: 2 ch, 48000 Hz"));
}

TEST_F(AudioPathTest, OnlyAPlainPostRenderNotificationProcessesAndStores) {
    auto input = std::make_shared<InputAudio>(driver());
    input->stop();  // drive the notification by hand
    RecordingProcessor processor;
    input->setProcessor(&processor);
    std::vector<float> l(256, 1.f), r(256, 1.f);
    auto list = makeList(l, r);
    hal::AudioTimeStamp ts{1000, 0, 1};
    // The post-render bit alone is not enough: two of these carry it together with a silence or an
    // error flag, and they have to be ignored just like the pre-render pass.
    for (std::uint32_t flags : {hal::renderFlags::preRender, hal::renderFlags::postRender | hal::renderFlags::outputIsSilence,
                                hal::renderFlags::postRender | hal::renderFlags::postRenderError}) {
        InputAudio::renderCallback(input.get(), &flags, &ts, 0, 256, &list);
    }
    EXPECT_TRUE(processor.slices.empty());
    EXPECT_EQ(input->lastSampleTime.load(), -1.0);

    std::uint32_t flags = hal::renderFlags::postRender;
    InputAudio::renderCallback(input.get(), &flags, &ts, 0, 256, &list);
    EXPECT_EQ(processor.slices, std::vector<std::uint32_t>{256});
    EXPECT_EQ(input->lastSampleTime.load(), 1000.0);
    // The left 1 was doubled and the right 1 tripled before storage. The block starts at its time
    // stamp, so its 256 frames occupy positions 1000 to 1255.
    EXPECT_EQ(input->buffer.sample(0, 1000), 2.f);
    EXPECT_EQ(input->buffer.sample(1, 1255), 3.f);
}

TEST_F(AudioPathTest, LongBlocksReachTheProcessorInSlicesAndRefusedBlocksKeepTheTime) {
    auto input = std::make_shared<InputAudio>(driver());
    input->stop();
    RecordingProcessor processor;
    input->setProcessor(&processor);
    std::vector<float> l(9000, 1.f), r(9000, 1.f);
    auto list = makeList(l, r);
    hal::AudioTimeStamp ts{0, 0, 1};
    std::uint32_t flags = hal::renderFlags::postRender;
    InputAudio::renderCallback(input.get(), &flags, &ts, 0, 9000, &list);
    // 9000 splits as 4096 + 4096 + 808. The slicing concerns the processor alone: the time kept is
    // the start of the whole block, 0, not the 8192 where the last slice begins.
    EXPECT_EQ(processor.slices, (std::vector<std::uint32_t>{4096, 4096, 808}));
    EXPECT_EQ(input->lastSampleTime.load(), 0.0);

    // A non-finite time stamp is not stored; neither is a block the ring refuses.
    ts.sampleTime = NAN;
    InputAudio::renderCallback(input.get(), &flags, &ts, 0, 100, &list);
    // The time still belongs to the block before. A NaN stored here would carry over into the
    // distance that the rate correction computes from it.
    EXPECT_EQ(input->lastSampleTime.load(), 0.0);
    EXPECT_EQ(input->invalidTimeStamps(), 1u);
    input->reportRealtimeErrors();
    EXPECT_TRUE(fx.logged("Audio Input dropped blocks with an invalid sample time: 1"));
}

TEST_F(AudioPathTest, NonFiniteSamplesAreSilencedAndReported) {
    auto input = std::make_shared<InputAudio>(driver());
    input->stop();
    std::vector<float> l(8, 1.f), r(8, 1.f);
    l[3] = NAN;
    r[5] = INFINITY;
    auto list = makeList(l, r);
    hal::AudioTimeStamp ts{0, 0, 1};
    std::uint32_t flags = hal::renderFlags::postRender;
    InputAudio::renderCallback(input.get(), &flags, &ts, 0, 8, &list);
    EXPECT_EQ(input->buffer.sample(0, 3), 0.f);
    EXPECT_EQ(input->buffer.sample(1, 5), 0.f);
    EXPECT_EQ(input->buffer.sample(0, 4), 1.f);
    input->reportRealtimeErrors();
    // The count runs over both channels: one NaN on the left and one infinity on the right make 2.
    EXPECT_TRUE(fx.logged("Audio Input replaced non-finite samples with silence: 2"));
}

// Blocks are checked four samples at a time with the rest one by one: a bad sample is
// found in any lane and in the rest, and a block without one keeps every sample's bits.
TEST_F(AudioPathTest, NonFiniteSamplesAreFoundWhereverTheyFallInTheBlock) {
    // Eleven frames are two groups of four and three left over: 0 and 3 are the outer lanes of the
    // first group, 8 and 10 the ends of the rest. Three frames have no full group, and four have
    // no rest.
    const struct {
        std::uint32_t frames;
        int bad;  // index of the bad left sample; -1: none
        float value;
    } cases[] = {{11, 0, NAN}, {11, 3, INFINITY}, {11, 8, -INFINITY}, {11, 10, NAN}, {3, 2, NAN},
                 {4, 3, INFINITY}, {11, -1, 0.f}};
    for (const auto& c : cases) {
        // A new capture for each case starts the counter at zero and leaves no samples of an
        // earlier case in the ring.
        auto input = std::make_shared<InputAudio>(driver());
        input->stop();
        std::vector<float> l(c.frames), r(c.frames);
        for (std::uint32_t i = 0; i < c.frames; ++i) l[i] = r[i] = i % 2 ? -0.f : 0.25f * float(i + 1);
        if (c.bad >= 0) l[std::size_t(c.bad)] = c.value;
        auto list = makeList(l, r);
        hal::AudioTimeStamp ts{0, 0, 1};
        std::uint32_t flags = hal::renderFlags::postRender;
        InputAudio::renderCallback(input.get(), &flags, &ts, 0, c.frames, &list);
        for (std::uint32_t i = 0; i < c.frames; ++i) {
            float want = int(i) == c.bad ? 0.f : (i % 2 ? -0.f : 0.25f * float(i + 1));
            // -0 and 0 compare equal, so the sign bit needs its own check: it shows that the odd
            // samples, all -0, were passed on untouched. It also requires a replaced sample to be
            // +0, even where the bad value was -INFINITY.
            EXPECT_EQ(std::signbit(input->buffer.sample(0, std::int64_t(i))), std::signbit(want))
                << c.frames << " frames, bad at " << c.bad << ", sample " << i;
            EXPECT_EQ(input->buffer.sample(0, std::int64_t(i)), want) << c.frames << " frames, sample " << i;
        }
        EXPECT_EQ(input->nonFiniteSamples(), c.bad >= 0 ? 1u : 0u) << c.frames << " frames, bad at " << c.bad;
    }
}

TEST_F(AudioPathTest, CaptureThatCannotBindToTheDriverFailsAndNeverUsesTheMicrophone) {
    auto mic = app::CoreAudioDevice(*fx.system->deviceForUID("BuiltInMicrophoneDevice"));
    // The cycle count is the evidence here: if it stands still while the clock advances, no IO ran
    // on the microphone, not even as a fallback.
    auto micBefore = fx.sim->ioStats(mic.id()).cycles;
    auto input = std::make_shared<InputAudio>(mic);  // not the loopback driver
    fx.clock.advance(0.5);
    EXPECT_FALSE(input->isRunning());
    EXPECT_FALSE(input->isBound());
    EXPECT_EQ(fx.sim->ioStats(mic.id()).cycles, micBefore);
    EXPECT_EQ(input->lastSampleTime.load(), -1.0);
    EXPECT_TRUE(fx.logged("Failed to bind Audio Input engine to the loopback driver: Built-in Microphone"));
    EXPECT_TRUE(fx.logged("Audio Input engine failed to start: "));

    // A driver that vanished is no better.
    auto gone = driver();
    // The device object was taken while the driver was still present, so the capture below is
    // built from a handle whose device has gone.
    fx.sim->unplugDevice("LoopbackDevice");
    fx.clock.advance(0.5);
    auto input2 = std::make_shared<InputAudio>(gone);
    EXPECT_FALSE(input2->isRunning());
    fx.clock.advance(0.5);
    EXPECT_EQ(fx.sim->ioStats(mic.id()).cycles, micBefore);

    // The playback side of a failed capture plays silence.
    auto output = makeOutput(input, usb());
    fx.clock.advance(0.5);
    // Playback did run its callbacks for half a second, yet with no captured block to align to it
    // has no time of its own either.
    EXPECT_EQ(output->lastSampleTime.load(), -1.0);
    EXPECT_EQ(fx.sim->ioStats(usb().id()).lastOutputPeak, 0.f);
}

// A sound server may deliver the first block on the IO thread before the engine's
// constructor has returned: this one delivers it inside startIO.
class EagerCaptureBackend : public hal::AudioBackend {
public:
    explicit EagerCaptureBackend(std::shared_ptr<hal::AudioBackend> inner) : inner_(std::move(inner)) {}
    std::string backendName() const override { return inner_->backendName(); }
    bool hasProperty(hal::AudioObjectID o, const hal::PropertyAddress& a) const override { return inner_->hasProperty(o, a); }
    bool isPropertySettable(hal::AudioObjectID o, const hal::PropertyAddress& a) const override {
        return inner_->isPropertySettable(o, a);
    }
    hal::OSStatus getProperty(hal::AudioObjectID o, const hal::PropertyAddress& a, hal::PropertyValue& v) const override {
        return inner_->getProperty(o, a, v);
    }
    hal::OSStatus setProperty(hal::AudioObjectID o, const hal::PropertyAddress& a, const hal::PropertyValue& v) override {
        return inner_->setProperty(o, a, v);
    }
    hal::AudioObjectID translateUIDToDevice(const std::string& uid) const override { return inner_->translateUIDToDevice(uid); }
    hal::PropertyListenerID addPropertyListener(hal::AudioObjectID o, const hal::PropertyAddress& a,
                                                foundation::DispatchQueue* q, hal::PropertyListener l) override {
        return inner_->addPropertyListener(o, a, q, std::move(l));
    }
    void removePropertyListener(hal::PropertyListenerID id) override { inner_->removePropertyListener(id); }
    hal::OSStatus createIOProc(hal::AudioObjectID device, hal::IODirection direction, hal::RenderCallback callback,
                               void* context, hal::IOProcID& outID) override {
        auto status = inner_->createIOProc(device, direction, callback, context, outID);
        // Capture callbacks are kept with their context so that startIO can call them itself.
        // Playback procs are left out, as are procs the inner backend refused to create.
        if (status == hal::status::noError && direction == hal::IODirection::capture) captures_[outID] = {callback, context};
        return status;
    }
    hal::OSStatus destroyIOProc(hal::IOProcID id) override {
        // The callback is forgotten together with its proc, so a later start under the same ID
        // cannot call into a context that may have been freed.
        captures_.erase(id);
        return inner_->destroyIOProc(id);
    }
    hal::OSStatus startIO(hal::IOProcID id) override {
        auto status = inner_->startIO(id);
        // The block is delivered only after the inner start has succeeded, and on the calling
        // thread: the pre-render and post-render passes are both over before startIO returns.
        // Whatever the callback relies on must therefore be in place before the engine is started.
        if (auto it = captures_.find(id); status == hal::status::noError && it != captures_.end()) {
            std::vector<float> l(64, 0.25f), r(64, 0.25f);
            auto list = makeList(l, r);
            hal::AudioTimeStamp ts{0, 0, 1};
            for (std::uint32_t flags : {hal::renderFlags::preRender, hal::renderFlags::postRender})
                it->second.first(it->second.second, &flags, &ts, 0, 64, &list);
        }
        return status;
    }
    hal::OSStatus stopIO(hal::IOProcID id) override { return inner_->stopIO(id); }
    bool isIORunning(hal::IOProcID id) const override { return inner_->isIORunning(id); }

private:
    std::shared_ptr<hal::AudioBackend> inner_;
    std::map<hal::IOProcID, std::pair<hal::RenderCallback, void*>> captures_;
};

TEST_F(AudioPathTest, TheProcessorIsInPlaceBeforeTheFirstCapturedBlock) {
    auto system = hal::AudioSystem::create(std::make_shared<EagerCaptureBackend>(fx.sim));
    hal::AudioSystem::setShared(system);
    auto eagerDriver = app::CoreAudioDevice(*system->deviceForUID("LoopbackDevice"));
    RecordingProcessor processor;
    app::DefaultAudioPipelineFactory factory;
    auto capture = factory.makeCapture(eagerDriver, processor);
    ASSERT_TRUE(capture->isRunning());
    // The virtual clock is not advanced, so this one slice of 64 is the block delivered inside
    // startIO. A processor attached after the capture had started would have recorded nothing.
    EXPECT_EQ(processor.slices, std::vector<std::uint32_t>{64});
    EXPECT_EQ(capture->lastSampleTime(), 0.0);
    capture->stop();
    system->stopNotifications();
}

// ---- playback side

TEST_F(AudioPathTest, InitialRateIsTheClockRatioWithBounds) {
    auto input = std::make_shared<InputAudio>(driver());
    auto output = makeOutput(input, usb());
    // The rate is input frames used per frame played. The driver gives 48,000 a second and the
    // device takes 48,000.3, so the resampler has to run a little below 1.
    EXPECT_EQ(output->initialVarispeedRate, static_cast<float>(48000.0 / 48000.3));
    EXPECT_EQ(output->initialVarispeedRate, 0.99999375f);
    // The bounds lie 0.2 percent either side of the initial rate, not of 1: 0.99999375 * 0.998 is
    // about 0.997994, and 0.99999375 * 1.002 about 1.001994.
    EXPECT_NEAR(output->lowestVarispeedRate, 0.997994, 1e-6);
    EXPECT_NEAR(output->highestVarispeedRate, 1.001994, 1e-6);
    EXPECT_EQ(output->lowestVarispeedRate, output->initialVarispeedRate * 0.998f);
    EXPECT_TRUE(fx.logged("Varispeed Rate: "));
    EXPECT_TRUE(fx.logged("Creating Audio Output for Device: USB Audio DAC.. Current volume: 0.6"));
}

TEST_F(AudioPathTest, BeforeCaptureEveryCallbackIsSilenceAndTimeStaysUnset) {
    auto input = std::make_shared<InputAudio>(driver());
    input->stop();  // nothing captured
    auto output = makeOutput(input, usb());
    // Filled with 9 so that a zero afterwards proves the callback wrote silence and did not just
    // return. Other playback tests below use the same filling.
    std::vector<float> l(512, 9.f), r(512, 9.f);
    auto list = makeList(l, r);
    hal::AudioTimeStamp ts{1000, 0, 1};
    OutputAudio::callback(output.get(), nullptr, &ts, 0, 512, &list);
    EXPECT_EQ(l[10], 0.f);
    EXPECT_EQ(output->lastSampleTime.load(), -1.0);
    // The same must hold when the device's own cycles make the calls, not just for the single call
    // by hand above.
    fx.clock.advance(1.0);
    EXPECT_EQ(output->lastSampleTime.load(), -1.0);
    EXPECT_EQ(fx.sim->ioStats(usb().id()).lastOutputPeak, 0.f);
}

TEST_F(AudioPathTest, FirstCallbackAlignsAndTheNextReadsBehindByTheSafetyOffset) {
    // the device's 512-frame block + two 32-frame resampler pulls = 576; the safety
    // offsets (driver input 32, device output 64) lie outside the two callbacks
    auto input = std::make_shared<InputAudio>(driver());
    // Both engines are stopped once built, so the offsets and the ring contents below come from
    // the values stored by hand and not from simulated cycles.
    auto output = makeOutput(input, usb());
    output->stop();
    input->stop();
    input = output->inputAudio();
    // Pretend the capture engine still runs so the callback proceeds: store by hand.
    std::vector<float> ramp(4096), ramp2(4096);
    // Each sample holds its own ring position, so a value that is played tells directly which
    // frame was read. A float represents integers of this size exactly.
    for (int i = 0; i < 4096; ++i) ramp[i] = float(48000 + i), ramp2[i] = ramp[i];
    auto src = makeList(ramp, ramp2);
    // The end is exclusive: 4096 frames from 48000 reach up to 52096, which covers the 512 frames
    // read below from 49936 on.
    input->buffer.store(&src, 48000, 52096);
    input->lastSampleTime.store(50000);

    // The callback checks the engine; restart the capture proc but never run a cycle.
    input->setupRenderCallback();
    input->start();
    std::vector<float> l(512, 9.f), r(512, 9.f);
    auto list = makeList(l, r);
    hal::AudioTimeStamp ts{1000, 0, 1};
    // The first call aligns the clocks and plays silence. The newest capture time less the device
    // time gives the sample offset, 50000 - 1000 = 49000; reading at the safety distance starts
    // with the call after it.
    OutputAudio::callback(output.get(), nullptr, &ts, 0, 512, &list);
    EXPECT_EQ(output->safetyOffset.load(), 576.0);
    EXPECT_EQ(output->sampleOffset.load(), 49000.0);
    EXPECT_EQ(l[0], 0.f);
    ts.sampleTime = 1512;
    OutputAudio::callback(output.get(), nullptr, &ts, 0, 512, &list);
    EXPECT_EQ(l[0], 49936.f);  // 1512 + 49000 - 576
    EXPECT_EQ(r[511], 49936.f + 511);
    output->reportRealtimeErrors();
    EXPECT_TRUE(fx.logged("Sample Offset: 49000"));
    EXPECT_TRUE(fx.logged("Safety Offset: 576"));
}

TEST(RateCorrectionStep, MatchesTheWorkedExample) {
    std::vector<double> history{1200};
    double integral = 0, prev = 0.02;
    float rate = 0;
    // The new distance joins the history, so the mean is (1200 + 1300) / 2 = 1250 and the error
    // (1250 - 1200) / 1250 = 0.04. The division is by the mean, not by the target, which would
    // give 0.0417.
    ASSERT_EQ(RateCorrection::step(1300, 1200, history, integral, prev, 1.0f, 0.998f, 1.002f, rate),
              RateCorrection::Outcome::applied);
    EXPECT_NEAR(prev, 0.04, 1e-12);
    // The integral grows by the error times a step of 0.1: 0.04 * 0.1 = 0.004.
    EXPECT_NEAR(integral, 0.004, 1e-12);
    // The correction is added to the base rate passed in and the sum is rounded to float once,
    // which is why an exact comparison works.
    EXPECT_EQ(rate, static_cast<float>(1.0 + 0.000024));
}

TEST(RateCorrectionStep, HistoryKeepsTenAndRateIsClamped) {
    std::vector<double> history;
    double integral = 0, prev = 0;
    float rate = 0;
    // Twelve distances go in and ten remain, so the mean follows recent values and the vector
    // stays bounded.
    for (int i = 0; i < 12; ++i) RateCorrection::step(5000, 1000, history, integral, prev, 1.0f, 0.998f, 1.002f, rate);
    EXPECT_EQ(history.size(), 10u);
    float high = 1.002f;
    // Since the error is divided by the mean, a distance far above the target gives an error close
    // to 1, however large it is. From a base of 1.0019 that is enough to go past the upper bound.
    RateCorrection::step(1e9, 1000, history, integral, prev, 1.0019f, 0.998f, high, rate);
    EXPECT_EQ(rate, high);
    // With a mean of 1 against a target of 1000 the error is (1 - 1000) / 1 = -999, which drives
    // the rate down to the lower bound.
    history.assign(10, 1.0);
    RateCorrection::step(1.0, 1000, history, integral, prev, 0.9981f, 0.998f, high, rate);
    EXPECT_EQ(rate, 0.998f);
}

TEST(RateCorrectionStep, SkipsWithoutADefinedError) {
    struct Case {
        std::vector<double> history;
        double distance, safety;
    };
    // In order: a mean of 0, a negative mean of (-500 + 100) / 2 = -200, a NaN and an infinite
    // distance, a NaN target, and three values of 1e308 whose sum overflows to infinity.
    for (const auto& c : std::vector<Case>{{{}, 0, 1200},
                                           {{-500}, 100, 1200},
                                           {{}, NAN, 1200},
                                           {{}, INFINITY, 1200},
                                           {{1, 1}, 1, NAN},
                                           {{1e308, 1e308}, 1e308, 1200}}) {
        auto history = c.history;
        double integral = 0.5, prev = 0.25;
        // 7 lies far outside the bounds, so finding it unchanged proves that a skipped step does
        // not write a rate at all.
        float rate = 7;
        EXPECT_EQ(RateCorrection::step(c.distance, c.safety, history, integral, prev, 1.0f, 0.998f, 1.002f, rate),
                  RateCorrection::Outcome::skipped)
            << c.distance;
        EXPECT_EQ(rate, 7.f);
        // A skipped step must also leave the controller's memory alone, or a single bad distance
        // would go on influencing the corrections after it.
        EXPECT_EQ(integral, 0.5);
        EXPECT_EQ(prev, 0.25);
    }
}

TEST(ClockRatioEstimator, FindsTheRatioFromTimeStampsAndStartsOverWhenAClockResets) {
    using S = app::TimedPosition::Sample;
    app::ClockRatioEstimator e;
    // driver 48,048 frames per host second, device 48,000: ratio 1.001
    auto at = [](double seconds, double inBase = 0) {
        // The driver's stamps are shifted by a constant 7 ns against the device's. Such a shift
        // must drop out, because the estimate depends on how far each clock has moved, not on
        // where it stands.
        auto ns = std::uint64_t(seconds * 1e9);
        return std::pair{S{inBase + 48048.0 * seconds, ns + 7}, S{48000.0 * seconds, ns}};
    };
    std::optional<app::ClockRatioEstimator::Estimate> last;
    for (int step = 0; step <= 4; ++step) {
        auto [in, out] = at(0.1 * step);
        last = e.add(in, out);
        EXPECT_FALSE(last) << step;  // under half a second
    }
    auto [in, out] = at(0.5);
    last = e.add(in, out);
    ASSERT_TRUE(last);
    // In half a second the driver moved 24,024 frames and the device 24,000, and 24,024 / 24,000
    // is 1.001.
    EXPECT_NEAR(last->ratio, 1.001, 1e-9);
    EXPECT_NEAR(last->inputRate, 48048.0, 1e-3);
    EXPECT_FALSE(e.add(in, out));  // no new block on either side: ignored
    EXPECT_TRUE(e.tracking());
    auto [in2, out2] = at(0.6, -1e6);  // the driver's clock went back
    // The driver's position falls from 24,024 to about -971,171. Measuring across that jump would
    // give a negative rate, so the samples gathered so far are dropped and no estimate is
    // returned.
    EXPECT_FALSE(e.add(in2, out2));
    EXPECT_FALSE(e.tracking());
}

// A sound server hands the capture over in chunks of varying size, each stamped at its
// start. Both clocks run at exactly 48 kHz here, so the ratio has to come out as 1
// whatever sizes the newest blocks had when the timer read them.
TEST_F(AudioPathTest, CaptureBlocksOfVaryingSizeStillGiveTheTrueRatio) {
    auto input = std::make_shared<InputAudio>(driver());
    input->stop();
    std::vector<float> l(1024, 0.f), r(1024, 0.f);
    auto list = makeList(l, r);
    // Stamps are derived from the frame count at exactly 48 kHz, so an estimate that differs from
    // 1 can only stem from how the blocks are evaluated.
    auto nanos = [](double frames) { return std::uint64_t(frames / 48000.0 * 1e9); };
    app::ClockRatioEstimator estimator;
    const std::uint32_t sizes[] = {511, 1024, 135, 366, 512, 17, 1000};
    double captured = 0, played = 0;
    std::optional<app::ClockRatioEstimator::Estimate> last;
    for (int step = 0; step < 40; ++step) {  // one timer step: a few blocks each side
        for (int b = 0; b < 3; ++b) {
            // Three blocks a step through a table of seven shifts the position each time, so every
            // size in the table takes its turn as the newest block when the clock is read.
            std::uint32_t n = sizes[(step * 3 + b) % std::size(sizes)];
            hal::AudioTimeStamp ts{captured, nanos(captured), 1};
            std::uint32_t flags = hal::renderFlags::postRender;
            InputAudio::renderCallback(input.get(), &flags, &ts, 0, n, &list);
            captured += n;
        }
        auto in = input->clock.read();
        ASSERT_TRUE(in);
        // A block is stamped at its start, so the end has to include its length: after the first
        // step's 511, 1024 and 135 frames it is 1670.
        EXPECT_EQ(in->end(), captured);
        // Playback moves 4800 frames, or 0.1 s, a step, while three captured blocks average some
        // 1530. The two sides thus cover different spans of host time, and the ratio is right only
        // if each side is measured against its own stamps. The 5 ms added to the playback stamps
        // is constant and must cancel out.
        played += 4800;
        if (auto e = estimator.add(*in, app::TimedPosition::Sample{played, nanos(played) + 5'000'000, 512})) last = e;
    }
    ASSERT_TRUE(last);
    EXPECT_NEAR(last->ratio, 1.0, 1e-6);
    EXPECT_NEAR(last->inputRate, 48000.0, 0.05);
}

// A read that finds the capture short plays silence for what is missing; the target then
// keeps that much more room (whole resampler pulls), up to four device blocks, and a
// new alignment keeps it.
TEST_F(AudioPathTest, ShortReadsWidenTheTargetDistanceWithinABound) {
    auto input = std::make_shared<InputAudio>(driver());  // running, fed by hand: the clock stands
    auto output = makeOutput(input, usb());
    output->stop();
    std::vector<float> l(1024, 0.5f), r(1024, 0.5f);
    auto inList = makeList(l, r);
    hal::AudioTimeStamp inTs{0, 0, 1};
    std::uint32_t flags = hal::renderFlags::postRender;
    InputAudio::renderCallback(input.get(), &flags, &inTs, 0, 1024, &inList);  // frames 0..1024

    std::vector<float> ol(32), orr(32);
    auto outList = makeList(ol, orr);
    // One 512-frame device block plus two 32-frame resampler pulls, 576 in all: the target
    // distance before any short read.
    const double base = 512 + 2 * 32;
    // A time other than -1 makes the output count as aligned already, so the first pull below
    // reads the ring at once. With a sample offset of 0, device time and capture time are the
    // same.
    output->lastSampleTime.store(0);
    output->sampleOffset.store(0);
    output->safetyOffset.store(base);
    auto readAt = [&](double from) {  // one pull of 32 input frames starting at `from`
        // The callback subtracts the safety offset, so it is added here first. It is loaded anew
        // for each pull, which keeps the read at `from` even after the target has widened.
        hal::AudioTimeStamp ts{from + output->safetyOffset.load(), 0, 1};
        OutputAudio::callback(output.get(), nullptr, &ts, 0, 32, &outList);
    };
    readAt(900);  // all there
    EXPECT_EQ(output->underrunCallbacks(), 0u);
    EXPECT_EQ(output->safetyOffset.load(), base);
    readAt(1000);  // 8 frames short
    // The pull covers 1000 to 1032 and the capture ends at 1024. The 8 missing frames are counted
    // exactly, but the extra room is rounded up to one whole pull of 32.
    EXPECT_EQ(output->underrunFrames(), 8u);
    EXPECT_EQ(output->underrunSlack(), 32.0);
    EXPECT_EQ(output->safetyOffset.load(), base + 32);
    // What the ring did have is still played; silence fills only the missing tail.
    EXPECT_EQ(ol[0], 0.5f);
    EXPECT_EQ(ol[31], 0.f);
    for (int i = 0; i < 200; ++i) readAt(1100);  // nothing there at all, over and over
    // Growing by 32 a pull, the extra room would come to 6432 after these 200 reads; the limit of
    // four device blocks holds it at 2048.
    EXPECT_EQ(output->underrunSlack(), 4.0 * 512);
    EXPECT_EQ(output->safetyOffset.load(), base + 4 * 512);
    output->reportRealtimeErrors();
    // The total is 8 + 200 * 32 = 6408 missing frames, which keep counting after the room has
    // reached its limit. The target is 576 + 2048 = 2624.
    EXPECT_TRUE(fx.logged("Audio Output ran short of captured audio (6408 frames so far): target distance now 2624 frames"));
    output->computeOffset();
    EXPECT_EQ(output->safetyOffset.load(), base + 4 * 512);
    input->stop();
}

TEST_F(AudioPathTest, CorrectionStepReadsTheDistanceAndSkipsAZeroAverage) {
    auto input = std::make_shared<InputAudio>(driver());
    auto output = makeOutput(input, usb());
    output->stop();
    input->stop();
    output->lastSampleTime.store(1000);
    output->sampleOffset.store(49000);
    output->safetyOffset.store(1200);
    // The distance is the newest capture time less the playback read position: 50000 - (1000 +
    // 49000 - 1200) = 1200.
    input->lastSampleTime.store(50000);  // distance 1200
    float before = output->varispeed()->rate();
    output->computeVarispeedRate();
    // The distance equals the target, so the error is 0 and the rate stays where it was.
    EXPECT_EQ(output->varispeed()->rate(), static_cast<float>(double(before) + 0.0));
    input->lastSampleTime.store(48800);  // distance 0: average 600, still applied
    output->computeVarispeedRate();
    EXPECT_EQ(output->safetyOffsetsHistory(), (std::vector<double>{1200, 0}));
    // The mean of 600 against a target of 1200 gives an error of -1: playback is reading too close
    // to the capture, so the rate drops to let the distance grow.
    EXPECT_LT(output->varispeed()->rate(), before);
    EXPECT_GE(output->varispeed()->rate(), output->lowestVarispeedRate);

    // A second output begins with an empty history. The distance of 0 that was averaged with 1200
    // above is now the entire mean, and there is nothing to divide by.
    auto output2 = makeOutput(input, usb());
    output2->stop();
    output2->lastSampleTime.store(1000);
    output2->sampleOffset.store(49000);
    output2->safetyOffset.store(1200);
    input->lastSampleTime.store(48800);  // distance 0 alone: no defined error
    float rate2 = output2->varispeed()->rate();
    output2->computeVarispeedRate();
    EXPECT_EQ(output2->varispeed()->rate(), rate2);
    EXPECT_EQ(output2->skippedCorrections(), 1u);
    EXPECT_TRUE(fx.logged("Varispeed correction skipped: distance 0"));
}

TEST_F(AudioPathTest, FetchErrorResetsRateAndIntegralButKeepsHistoryAndPrevError) {
    auto input = std::make_shared<InputAudio>(driver());
    auto output = makeOutput(input, usb());
    fx.clock.advance(1.0);  // aligned and playing
    ASSERT_NE(output->lastSampleTime.load(), -1.0);
    output->stop();
    // Rate, integral and previous error get values that differ from their reset state, so the
    // checks below can tell what the error path clears from what it leaves.
    output->varispeed()->setRate(output->highestVarispeedRate);
    output->integral.store(3.0);
    output->prevError.store(0.01);
    auto history = output->safetyOffsetsHistory();
    ASSERT_FALSE(history.empty());

    // With its bounds broken the ring refuses the fetch. This goes through the error path, not
    // through the short-read path that widens the target.
    app::CircularBufferTestAccess::breakBounds(input->buffer);
    std::vector<float> l(512, 9.f), r(512, 9.f);
    auto list = makeList(l, r);
    // The stamp is one block after the last one played, as the device would send it, so the
    // failing fetch is the only irregularity in this call.
    hal::AudioTimeStamp ts{output->lastSampleTime.load() + 512, 0, 1};
    OutputAudio::callback(output.get(), nullptr, &ts, 0, 512, &list);
    EXPECT_EQ(l[0], 0.f);
    EXPECT_EQ(output->varispeed()->rate(), output->initialVarispeedRate);
    // The integral belongs to the rate that was just given up; if it were kept, the next
    // correction would push the fresh rate away again at once.
    EXPECT_EQ(output->integral.load(), 0.0);
    EXPECT_EQ(output->prevError.load(), 0.01);
    EXPECT_EQ(output->safetyOffsetsHistory(), history);
    EXPECT_EQ(output->renderErrors(), 1u);
    output->reportRealtimeErrors();
    EXPECT_TRUE(fx.logged("Render Callback Error: cpuOverload"));
}

// The playback engine counts blocks the varispeed could not fill; the output reports
// them with its other counters, once each.
TEST_F(AudioPathTest, BlocksTheVarispeedCouldNotRenderAreReported) {
    auto input = std::make_shared<InputAudio>(driver());
    auto output = makeOutput(input, usb());
    fx.clock.advance(0.5);
    // Reporting once up front clears anything pending from start-up, so the events seen later come
    // from the failing callback alone.
    output->reportRealtimeErrors();
    ASSERT_EQ(output->engine()->renderFailures(), 0u);
    ASSERT_FALSE(output->hasUnreportedEvents());
    // From here on each pull by the varispeed fails, so the engine has no input to render from and
    // has to count the block as a failure.
    output->engine()->setInputCallback(
        [](void*, std::uint32_t*, const hal::AudioTimeStamp*, std::uint32_t, std::uint32_t, hal::AudioBufferList*) {
            return hal::OSStatus(-1);
        },
        nullptr);
    fx.clock.advance(0.05);
    // The clock stands still between this read and the report, so the logged number has to match
    // it exactly.
    auto failures = output->engine()->renderFailures();
    EXPECT_GT(failures, 0u);
    EXPECT_TRUE(output->hasUnreportedEvents());
    output->reportRealtimeErrors();
    EXPECT_TRUE(fx.logged("Audio Output played silence where the varispeed could not render: " +
                          std::to_string(failures) + " blocks"));
    EXPECT_FALSE(output->hasUnreportedEvents());
    output->stop();
    input->stop();
}

TEST_F(AudioPathTest, DeviceWithoutVolumeStartsAtHalfGain) {
    auto spec = hal::SimDeviceConfig::usbDevice();
    spec.uid = "NoVolume";
    spec.name = "Plain DAC";
    spec.hasVolume = false;
    fx.sim->plugDevice(spec);
    fx.clock.advance(0.1);
    auto input = std::make_shared<InputAudio>(driver());
    auto output = makeOutput(input, app::CoreAudioDevice(*fx.system->deviceForUID("NoVolume")));
    // Without a volume control there is no level to take over from the device, so the gain starts
    // at half rather than at full.
    EXPECT_EQ(output->volumeState().gain(), 0.5);
    EXPECT_TRUE(fx.logged("Creating Audio Output for Device: Plain DAC.. No master volume found! Setting to 50%.."));
}

TEST_F(AudioPathTest, NothingBeyondFullScaleReachesTheDevice) {
    auto device = usb();
    controller->selected = device;
    auto input = std::make_shared<InputAudio>(driver());
    auto output = makeOutput(input, device);
    // The boost's mixer volume of 6 on the system's tone of 0.5.
    output->volumeState().setGain(2.0);
    ASSERT_EQ(output->volumeState().mixer()->outputVolume(), 6.0f);
    fx.clock.advance(1.0);
    // A tone of 0.5 times 6 would peak at 3. The lower bound shows that the boost did reach the
    // device, so the upper bound is not met merely because the output was quiet.
    float peak = fx.sim->ioStats(device.id()).lastOutputPeak;
    EXPECT_GT(peak, 0.99f);
    EXPECT_LE(peak, 1.0f);
    output->stop();
    input->stop();
}

TEST_F(AudioPathTest, StopAndDestructionLogTheirLines) {
    auto input = std::make_shared<InputAudio>(driver());
    auto output = makeOutput(input, usb());
    fx.clock.advance(0.3);
    output->stop();
    input->stop();
    EXPECT_FALSE(output->isRunning());
    // The output holds its own share of the capture, so the capture is destroyed, and logs its
    // last line, only once both pointers have been released.
    output.reset();
    input.reset();
    fx.clock.advance(0.3);  // a pending correction step finds nothing
    for (const char* line : {"Stopping Audio Output engine.. Done", "Stopping Audio Input engine.. Done",
                             "Deinitializing Audio Output engine.. Done", "Deinitializing Audio Input device.. Done"})
        EXPECT_TRUE(fx.logged(line)) << line;
}

}  // namespace
