/*
 * Checks tuning end to end: a sample or hand-made profile is given to the controller of a
 * simulated audio setup, a slider value is set through the tuning helper, and the result is read
 * back from the shared parameter set, from both ears' processors and, in the tone cases, from the
 * sound itself. The tone cases play one steady frequency and compare the levels before and after
 * the move. The remaining test swaps the profile while the engine runs and checks that helper and
 * processors carry on. Time is the fixture's clock, so levels change only as a test advances it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/audio_controller_test_support.h"
#include "app/audio/brenn_processing_controller.h"
#include "app/tuning/realtime_tuning_helper.h"
#include "sample_profiles.h"

using app::DspParametersSet;
using app::RealtimeTuningMappingParameter;
using Key = DspParametersSet::Key;
using Signal = Key::SignalType;

namespace {

const Signal kLeft = Signal::stereo(Key::Channel::left);
const Signal kRight = Signal::stereo(Key::Channel::right);

// One of the backend's sample profiles, as the profile store hands it to the engine.
std::shared_ptr<DspParametersSet> sampleProfile(const std::string& stableId) {
    // Searches the samples in order and takes the first with this id; the caller gets null when
    // there is none and must check for it.
    for (const auto& sample : dev_backend::sample_profiles()) {
        if (sample.stable_id != stableId) continue;
        DspParametersSet::Parameters parameters;
        for (const auto& [key, value] : sample.parameters.items()) parameters.insert(Key(key), value.get<double>());
        DspParametersSet::Meta meta{{"meta_name", sample.name}};
        return DspParametersSet::make("sample-" + stableId, stableId, "xr_preset", "fb_comp_stereo", parameters,
                                      std::move(meta));
    }
    return nullptr;
}

// The mean of the listening device's per-cycle output peaks over two seconds, and the
// larger output of each ear's processor at the end.
struct Levels {
    double device = 0;
    float left = 0;
    float right = 0;
};

// Moves the fixture's clock on by three seconds in all, one to settle and 40 * 0.05 = 2 to sample,
// so each call leaves the simulation later than it found it.
Levels measure(ControllerFixture& f, app::ProcessingCalculator& calculator) {
    auto id = f.device("BuiltInSpeakerDevice").id();
    f.clock.advance(1.0);  // past the processors' crossfade and level windows
    double sum = 0;
    const int steps = 40;
    for (int i = 0; i < steps; ++i) {
        f.clock.advance(0.05);
        // Reads the latest cycle's peak once per 50 ms step; the mean of the 40 readings evens out
        // differences between single cycles.
        sum += f.sim->ioStats(id).lastOutputPeak;
    }
    return {sum / steps, calculator.audioProcessorLeft().getFeatureFrame().maxOutput,
            calculator.audioProcessorRight().getFeatureFrame().maxOutput};
}

// The path must name a parameter the processor has, since the result of the lookup is dereferenced
// directly.
double dspValue(dsp::AudioProcessorBridge& processor, const std::string& path) {
    return processor.parameterWithKey(path)->value;
}

// One slider move under one tone. The two keys say where the new value must appear in the profile
// for each ear, and the path names the same parameter inside a processor.
struct ToneCase {
    const char* name;
    double toneFrequency;
    RealtimeTuningMappingParameter mapping;
    Key leftKey;
    Key rightKey;
    const char* path;
    double louderBy;  // least ratio of the levels after and before; 0: about the same
};

class TuningOnTheEngine : public ::testing::TestWithParam<ToneCase> {};

}  // namespace

TEST_P(TuningOnTheEngine, ASliderMoveIsHeardAtOnceInTheBandsItRaises) {
    const auto& c = GetParam();
    hal::SimAudioBackend::Options options;
    // The tone is fixed before launch, so the only thing that changes between the two measurements
    // is the slider.
    options.systemToneFrequency = c.toneFrequency;
    options.systemToneAmplitude = 0.05;
    ControllerFixture f(options);
    ASSERT_TRUE(f.launch());
    auto set = sampleProfile("light_speech_clarity_stereo");
    ASSERT_TRUE(set);
    f.controller->update(set);
    auto processing = f.controller->brennProcessingController();
    ASSERT_TRUE(processing);
    auto& helper = *processing->realtimeTuningHelper();
    auto& left = processing->processingCalculator().audioProcessorLeft();
    auto& right = processing->processingCalculator().audioProcessorRight();
    // The helper must hold this very object, not a copy: the test later reads the tuned values
    // through its own pointer.
    ASSERT_EQ(helper.parametersSet(), set);

    const auto before = measure(f, processing->processingCalculator());
    // Without an audible level beforehand the ratios below would mean nothing, or divide by zero.
    ASSERT_GT(before.device, 0.001);
    ASSERT_GT(before.left, 0.001f);
    ASSERT_GT(before.right, 0.001f);

    // The move is relative to what the profile gives the slider, so the sample's own tuning need
    // not be neutral.
    const double was = helper.value(c.mapping);
    helper.setValue(was + 6, c.mapping);
    // Within the same call: the shared parameter objects, hence what Save stores, and
    // both ears' processors hold the new per-band values.
    const double leftValue = set->parameters().find(c.leftKey)->value();
    const double rightValue = set->parameters().find(c.rightKey)->value();
    EXPECT_GT(leftValue, 0.0);
    // The clock has not moved since setValue, so a value that reached the processors only on a
    // later cycle would fail here.
    EXPECT_NEAR(dspValue(left, c.path), leftValue, 1e-4);
    EXPECT_NEAR(dspValue(right, c.path), rightValue, 1e-4);
    EXPECT_DOUBLE_EQ(helper.value(c.mapping), was + 6);

    const auto after = measure(f, processing->processingCalculator());
    const double ratios[] = {after.device / before.device, double(after.left / before.left),
                             double(after.right / before.right)};
    const char* where[] = {"device", "left", "right"};
    for (int i = 0; i < 3; ++i) {
        // A zero bound means the tone lies outside the raised bands: its level may then differ by
        // at most a tenth, a ratio between 0.9 and 1.1.
        if (c.louderBy > 0)
            EXPECT_GT(ratios[i], c.louderBy) << where[i];
        else
            EXPECT_NEAR(ratios[i], 1.0, 0.1) << where[i];
    }
}

// The 250 Hz case still looks up the 4000 Hz band, because that parameter must rise even though
// the tone stays as loud. Each case's name becomes part of the test name, so it must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    SampleProfile, TuningOnTheEngine,
    ::testing::Values(
        // Boost is the output gain: every band.
        ToneCase{"BoostAt1000Hz", 1000, RealtimeTuningMappingParameter::boost,
                 Key::outputGain(kLeft), Key::outputGain(kRight), "/fbcomp/outputgain", 1.6},
        // Sharpness lifts 1500 Hz and up: a 4 kHz tone rises, a 250 Hz one does not.
        ToneCase{"SharpnessAt4000Hz", 4000, RealtimeTuningMappingParameter::sharpness,
                 Key::frequency(kLeft, Key::Frequency::f4000), Key::frequency(kRight, Key::Frequency::f4000),
                 "/fbcomp/gain/filterbank/freq8", 1.3},
        ToneCase{"SharpnessAt250Hz", 250, RealtimeTuningMappingParameter::sharpness,
                 Key::frequency(kLeft, Key::Frequency::f4000), Key::frequency(kRight, Key::Frequency::f4000),
                 "/fbcomp/gain/filterbank/freq8", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers a change of profile on a running engine, from stereo to mono. The references to both
// processors are taken before the change and used after it, so they have to stay valid across the
// update.
TEST(TuningOnTheEngineTest, LaterProfilesGoToTheSameTuningModelAndBothProcessors) {
    ControllerFixture f;
    ASSERT_TRUE(f.launch());
    auto first = sampleProfile("speech_clarity_stereo");
    f.controller->update(first);
    auto processing = f.controller->brennProcessingController();
    ASSERT_TRUE(processing);
    auto helper = processing->realtimeTuningHelper();
    auto& left = processing->processingCalculator().audioProcessorLeft();
    auto& right = processing->processingCalculator().audioProcessorRight();
    // Comfort drives the input gain: -2 on the slider arrives as -2 in the left processor and in
    // the profile.
    helper->setValue(-2, RealtimeTuningMappingParameter::comfort);
    EXPECT_NEAR(dspValue(left, "/fbcomp/gain/filterbank/inputgain"), -2, 1e-4);
    EXPECT_EQ(first->parameters().find(Key::inputGain(kLeft))->value(), -2);

    // A mono profile: one channel, its values on both ears, no stale ear channel left.
    DspParametersSet::Parameters parameters;
    parameters.insert(Key::outputGain(Signal::mono()), -3);
    auto mono = DspParametersSet::make("mono-1", "", "xr_manual", "fb_comp", parameters, {});
    f.controller->update(mono);
    EXPECT_EQ(f.controller->brennProcessingController(), processing);
    EXPECT_EQ(processing->realtimeTuningHelper(), helper);
    EXPECT_FALSE(helper->leftChannel());
    EXPECT_TRUE(helper->monoChannel());
    // The profile starts at -3, so finding 4 in both processors shows that the move on the single
    // mono channel reached each ear.
    helper->setValue(4, RealtimeTuningMappingParameter::boost);
    EXPECT_NEAR(dspValue(left, "/fbcomp/outputgain"), 4, 1e-4);
    EXPECT_NEAR(dspValue(right, "/fbcomp/outputgain"), 4, 1e-4);
    // The first profile keeps what was tuned on it.
    EXPECT_EQ(first->parameters().find(Key::inputGain(kLeft))->value(), -2);
}
