/*
 * Drives one tuning channel over a small list of parameters and checks what it writes, publishes
 * and logs. The channel takes the given values as originals, adds a gain and the weighted control
 * terms, clamps the sum to the bounds of the parameter's kind and writes it back into the same
 * objects. Slider groups read the mean of the unclamped sums, so a slider can show more than its
 * parameters hold. A recorder receives the list published at creation as soon as it is attached,
 * which is why tests about later changes clear it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/tuning/realtime_tuning_channel.h"
#include "tuning_test_support.h"

using app::RealtimeTuningChannel;
using app::RealtimeTuningMappingParameter;
using app::RealtimeTuningParameter;
using namespace tuning_test;

namespace {
// Serves as the fastest attack and also as the lower bound of the limiter release. The digits are
// written out because EXPECT_EQ compares doubles exactly, and 1e-05 is a different double.
constexpr double kFastestLimiterAttack = 9.999999747378752e-06;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// Each case starts outside one end of its range, for example an output gain of -41 that is
// published as -40. The original stays at -41, because clamping changes only what the parameter
// object holds.
TEST(RealtimeTuningChannelTest, CreationClampsEachKindToItsBoundsAndKeepsTheOriginal) {
    struct Case {
        Key key;
        double given;
        double published;
    } cases[] = {
        {Key::filterbankScaler(kMono), 1.5, 1},
        {Key::inputGain(kMono), 3, 0},
        {Key::outputGain(kMono), -41, -40},
        {Key::outputlimiterThresh(kMono), -61, -60},
        {Key::outputlimiterRatio(kMono), 0.5, 1},
        {Key::outputlimiterRelease(kMono), 0, kFastestLimiterAttack},
        {Key::frequency(kMono, Band::f4000), 101, 100},
        {Key::compressorThresh(kMono, Band::f250), 0.5, 0},
        {Key::compressorRatio(kMono, Band::f500), 101, 100},
        {Key::compressorAttack(kMono, Band::f750), 0, 0.0010000000474974513},
        {Key::compressorRelease(kMono, Band::f750), 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.description());
        auto parameters = parametersOf({{c.key, c.given}});
        RealtimeTuningChannel channel(parameters);
        ChannelRecorder recorder(channel);
        EXPECT_EQ(parameters[0]->value(), c.published);
        EXPECT_EQ(channel.originalValue(c.key), c.given);
        // What the first recompute published is the stream's current list.
        ASSERT_EQ(recorder.lists.size(), 1u);
        EXPECT_EQ(describe(recorder.lists[0]), describe(parameters));
    }
    // The unknown kind has bounds too, with 0 as the floor. Creation does not apply them to
    // unknown keys: a later test keeps one at -5.
    auto [lower, upper] = RealtimeTuningChannel::bounds(Key::Kind::unknown);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 3.4028234663852886e38);
}

// With nothing to clamp, creation still publishes, and it then sends the whole list. When
// something is clamped, only the changed parameters go out, as the attack cases further down show.
TEST(RealtimeTuningChannelTest, InBoundsCreationRepublishesTheWholeList) {
    auto parameters = parametersOf({{Key::inputGain(kMono), -10}, {Key::outputGain(kMono), 5}});
    RealtimeTuningChannel channel(parameters);
    ChannelRecorder recorder(channel);
    ASSERT_EQ(recorder.lists.size(), 1u);
    EXPECT_EQ(recorder.lists[0], parameters);
}

TEST(RealtimeTuningChannelTest, MappingsAverageBeforeClampingAndMoveEveryMatchedGain) {
    // Boost beyond the bound: the gain is kept, the object holds the bound.
    auto boost = parametersOf({{Key::outputGain(kMono), 38}});
    RealtimeTuningChannel loud(boost);
    // Reaching 50 from 38 takes a gain of 12. The sum of 50 is cut to 40 only when it is written
    // to the object.
    loud.setValue(50, RealtimeTuningMappingParameter::boost);
    EXPECT_EQ(loud.gain(Key::outputGain(kMono)), 12);
    EXPECT_EQ(boost[0]->value(), 40);
    // The slider reads the unclamped sum; reading the stored 40 would make it jump back after the
    // move.
    EXPECT_EQ(loud.value(RealtimeTuningMappingParameter::boost), 50);

    // Two matched bands: the mean moves to the target, both by the same amount.
    auto bands = parametersOf({{Key::frequency(kMono, Band::f500), 10}, {Key::frequency(kMono, Band::f750), 20}});
    RealtimeTuningChannel vowels(bands);
    EXPECT_EQ(vowels.value(RealtimeTuningMappingParameter::vowels), 15);
    // The mean of 10 and 20 is 15, so the target 25 gives both bands a gain of 10 and keeps the
    // distance between them.
    vowels.setValue(25, RealtimeTuningMappingParameter::vowels);
    EXPECT_EQ(bands[0]->value(), 20);
    EXPECT_EQ(bands[1]->value(), 30);
    EXPECT_EQ(vowels.value(RealtimeTuningMappingParameter::vowels), 25);
}

TEST(RealtimeTuningChannelTest, ALeftChannelMatchesOnlyItsOwnKeysAndAMissingGroupReadsZero) {
    std::vector<std::pair<Key, double>> values = {{Key::inputGain(kLeft), -20}};
    for (auto& k : Key::leftCompressorThresholdKeys()) values.emplace_back(k, -30);
    values.emplace_back(Key::frequency(kLeft, Band::f500), 10);  // vowels without 750 Hz
    // The order of the values fixes the indices used below: 0 is the input gain, 1 to 10 are the
    // compressor thresholds and 11 is the 500 Hz band.
    auto parameters = parametersOf(values);
    RealtimeTuningChannel channel(parameters);
    ChannelRecorder recorder(channel);
    recorder.clear();

    channel.setValue(-10, RealtimeTuningMappingParameter::comfort);
    EXPECT_EQ(parameters[0]->value(), -10);
    // The thresholds have a mean of -30, so each gets a gain of 10. All ten go out in one list,
    // without the input gain, which has not changed since the move before.
    channel.setValue(-20, RealtimeTuningMappingParameter::fullness);
    for (std::size_t i = 1; i <= 10; ++i) EXPECT_EQ(parameters[i]->value(), -20);
    ASSERT_EQ(recorder.lists.size(), 2u);
    EXPECT_EQ(recorder.lists[1].size(), 10u);
    // The group averages over the bands the channel has.
    EXPECT_EQ(channel.value(RealtimeTuningMappingParameter::vowels), 10);

    // A group the channel holds nothing of: 0, no gain, nothing published.
    recorder.clear();
    EXPECT_EQ(channel.value(RealtimeTuningMappingParameter::sharpness), 0);
    // With no parameter to carry a gain, the target 7 is not kept anywhere and the next read gives
    // 0 again.
    channel.setValue(7, RealtimeTuningMappingParameter::sharpness);
    EXPECT_EQ(channel.value(RealtimeTuningMappingParameter::sharpness), 0);
    EXPECT_TRUE(recorder.lists.empty());
}

TEST(RealtimeTuningChannelTest, ChangesBelowAMillionthAreNeitherWrittenNorPublished) {
    auto band = Key::frequency(kMono, Band::f250);
    // Starting at 0 makes the change equal to the gain exactly. From 10, rounding in the sum could
    // push a change of 1e-6 to either side of the limit.
    auto parameters = parametersOf({{band, 0}});
    RealtimeTuningChannel channel(parameters);
    ChannelRecorder recorder(channel);
    recorder.clear();

    // setGain is followed by an explicit recompute here, whereas setValue writes and publishes
    // within its own call.
    channel.setGain(band, 9e-7);
    channel.recompute();
    EXPECT_EQ(parameters[0]->value(), 0);
    EXPECT_TRUE(recorder.lists.empty());

    // The new gain replaces the earlier 9e-7; adding to it would give 1.9e-6.
    channel.setGain(band, 1e-6);  // exactly a millionth is written
    channel.recompute();
    EXPECT_EQ(parameters[0]->value(), 1e-6);
    ASSERT_EQ(recorder.lists.size(), 1u);
}

TEST(RealtimeTuningChannelTest, RaisingABandTightensTheLimiterAttackOnce) {
    auto band = Key::frequency(kMono, Band::f1000);
    auto attack = Key::outputlimiterAttack(kMono);
    auto parameters = parametersOf({{band, 20}, {attack, 0.005}});
    RealtimeTuningChannel channel(parameters);
    ChannelRecorder recorder(channel);
    recorder.clear();

    // The band gets a gain of 2. Because its value rises, the channel also moves the limiter
    // attack from 0.005 to the fastest setting in the same pass, so one list carries both, in
    // parameter order.
    channel.setValue(22, RealtimeTuningMappingParameter::consonants);
    ASSERT_EQ(recorder.lists.size(), 1u);
    ASSERT_EQ(recorder.lists[0].size(), 2u);
    EXPECT_EQ(recorder.lists[0][0], parameters[0]);
    EXPECT_EQ(recorder.lists[0][1], parameters[1]);
    EXPECT_EQ(parameters[1]->value(), kFastestLimiterAttack);
    // The rule leaves an ordinary gain on the attack, about -0.00499, so the original 0.005 is
    // still known and can be restored.
    EXPECT_EQ(channel.gain(attack), kFastestLimiterAttack - 0.005);

    // Bringing the band back publishes the band only; the attack keeps its setting.
    channel.setValue(20, RealtimeTuningMappingParameter::consonants);
    ASSERT_EQ(recorder.lists.size(), 2u);
    EXPECT_EQ(recorder.lists[1], ParameterList{parameters[0]});
    EXPECT_EQ(parameters[1]->value(), kFastestLimiterAttack);

    // Clearing the tuning re-arms the rule.
    channel.clearTuning();
    // The recompute after clearTuning writes the originals back. With the attack at 0.005 again,
    // the next rise, from 20 to 21, tightens it once more.
    channel.recompute();
    EXPECT_EQ(parameters[1]->value(), 0.005);
    channel.setValue(21, RealtimeTuningMappingParameter::consonants);
    EXPECT_EQ(parameters[1]->value(), kFastestLimiterAttack);
}

// Clamping at creation can set off the attack rule with no slider moved, because the rule looks at
// whether the band's value goes up: -2 to 0 is a rise, 120 to 100 is a fall.
TEST(RealtimeTuningChannelTest, TheAttackRuleAtCreationAndWhenAlreadyFastest) {
    struct Case {
        const char* name;
        double band;
        double attack;
        double attackAfter;
        std::size_t published;
    } cases[] = {
        // Clamped up from below 0 counts as raised.
        {"band below 0", -2, 0.005, kFastestLimiterAttack, 2},
        // Clamped down from above 100 does not.
        {"band above 100", 120, 0.005, 0.005, 1},
        {"already fastest", -2, kFastestLimiterAttack, kFastestLimiterAttack, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parameters = parametersOf({{Key::frequency(kMono, Band::f500), c.band}, {Key::outputlimiterAttack(kMono), c.attack}});
        RealtimeTuningChannel channel(parameters);
        ChannelRecorder recorder(channel);
        EXPECT_EQ(parameters[1]->value(), c.attackAfter);
        ASSERT_EQ(recorder.lists.size(), 1u);
        // The band is clamped in all three cases, so the list holds only what changed. An attack
        // that is already at its fastest has nothing to change and stays out, which leaves 1.
        EXPECT_EQ(recorder.lists[0].size(), c.published);
    }
}

TEST(RealtimeTuningChannelTest, ControlValuesAddWeightedTermsBeforeClamping) {
    std::vector<std::pair<Key, double>> values;
    // Key order sets the indices read below: 0 to 9 are the bands from 250 Hz upwards, 10 to 19
    // the compressor thresholds and 20 the input gain, which none of these controls moves.
    for (auto& k : Key::monoFrequencyKeys()) values.emplace_back(k, 10);
    for (auto& k : Key::monoCompressorThresholdKeys()) values.emplace_back(k, -30);
    values.emplace_back(Key::inputGain(kMono), -10);

    // A control adds its value times a multiplier per parameter. Clarity at 3 adds 3 * 1.0 at 6000
    // Hz and 3 * 1.2 = 3.6 at 8000 Hz. Phoneme p and tunnel both reach 1000 Hz, so their terms add
    // up to 2 there, while 1500 Hz gets only the 1 from p.
    struct Case {
        const char* name;
        std::vector<std::pair<RealtimeTuningParameter, double>> controls;
        std::vector<double> bandGains;   // 250 .. 8000 Hz
        double threshold;                // every compressor threshold
    } cases[] = {
        {"none", {}, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, -30},
        {"volume", {{RealtimeTuningParameter::brennVolume(), 2}}, {12, 12, 12, 12, 12, 12, 12, 12, 12, 12}, -28},
        {"clarity", {{RealtimeTuningParameter::brennClarity(), 3}}, {10, 10, 10, 10, 10, 10, 10, 10, 13, 13.6}, -30},
        {"p and tunnel",
         {{RealtimeTuningParameter::phoneme(RealtimeTuningParameter::Phoneme::p), 1},
          {RealtimeTuningParameter::brennTunnel(), 1}},
         {10, 10, 10, 12, 11, 10, 10, 10, 10, 10},
         -30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The channel writes into these objects, so each case needs new ones to start from 10 and
        // -30 again.
        auto parameters = parametersOf(values);
        RealtimeTuningChannel channel(parameters);
        for (auto& [control, v] : c.controls) {
            channel.setValue(v, control);
            EXPECT_EQ(channel.value(control), v);
        }
        // EXPECT_DOUBLE_EQ leaves room for the rounding in products such as 3 * 1.2.
        for (std::size_t i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(parameters[i]->value(), c.bandGains[i]) << i;
        for (std::size_t i = 10; i < 20; ++i) EXPECT_DOUBLE_EQ(parameters[i]->value(), c.threshold) << i;
        EXPECT_EQ(parameters[20]->value(), -10);
    }
    // An unset control reads 0; a control term only counts while the value is stored.
    auto parameters = parametersOf(values);
    RealtimeTuningChannel channel(parameters);
    EXPECT_EQ(channel.value(RealtimeTuningParameter::brennEcho()), 0);
    channel.setValue(50, RealtimeTuningParameter::overallCompressorsGain());
    EXPECT_EQ(parameters[10]->value(), 0);  // clamped at the threshold's bound
    // Each threshold sums to -30 + 50 = 20. The slider mean includes control terms and is taken
    // before the clamp to 0.
    EXPECT_EQ(channel.value(RealtimeTuningMappingParameter::fullness), 20);
}

TEST(RealtimeTuningChannelTest, UnknownKeysAndNonFiniteOriginalsRideAlongUntouched) {
    // Capturing starts before the channel exists, because the warning about the NaN original is
    // logged during creation.
    LogCapture log;
    // Two parameters share the unknown key, and -5 lies below that kind's lower bound, so clamping
    // or merging unknown keys would show up here.
    auto unknown = DspParametersSet::Parameter::make(Key::unknown(), -5);
    auto other = DspParametersSet::Parameter::make(Key::unknown(), 7);
    auto broken = DspParametersSet::Parameter::make(Key::outputGain(kMono), kNaN);
    auto gain = DspParametersSet::Parameter::make(Key::inputGain(kMono), -10);
    ParameterList parameters{unknown, other, broken, gain};
    RealtimeTuningChannel channel(parameters);
    ChannelRecorder recorder(channel);
    EXPECT_EQ(recorder.lists[0], parameters);  // nothing was clamped
    EXPECT_EQ(unknown->value(), -5);
    EXPECT_EQ(other->value(), 7);
    EXPECT_TRUE(std::isnan(broken->value()));
    EXPECT_FALSE(channel.originalValue(Key::unknown()));
    EXPECT_FALSE(channel.originalValue(Key::outputGain(kMono)));
    EXPECT_TRUE(log.contains("Parameter outputgain left untuned: value nan is not a finite number"));

    channel.setGain(Key::unknown(), 3);
    EXPECT_FALSE(channel.hasGain(Key::unknown()));
    // The only boost parameter is the NaN one, so the group counts as empty and reads 0. Averaging
    // it in would turn the slider value into NaN.
    channel.setValue(5, RealtimeTuningMappingParameter::boost);
    EXPECT_TRUE(std::isnan(broken->value()));
    EXPECT_EQ(channel.value(RealtimeTuningMappingParameter::boost), 0);
    // The finite parameter in the same channel can still be tuned, here by a gain of 6.
    channel.setValue(-4, RealtimeTuningMappingParameter::comfort);
    EXPECT_EQ(gain->value(), -4);
    EXPECT_EQ(unknown->value(), -5);
}

TEST(RealtimeTuningChannelTest, NonFiniteTargetsAreRefusedWithAWarning) {
    LogCapture log;
    auto parameters = parametersOf({{Key::outputGain(kMono), 5}, {Key::frequency(kMono, Band::f250), 10}});
    RealtimeTuningChannel channel(parameters);
    ChannelRecorder recorder(channel);
    recorder.clear();
    // A slider, a control and a direct gain each get all three values. A stored NaN or infinity
    // would spread into later sums and means, so the refusal has to come before anything is kept.
    for (double bad : {kNaN, kInf, -kInf}) {
        channel.setValue(bad, RealtimeTuningMappingParameter::boost);
        channel.setValue(bad, RealtimeTuningParameter::brennEcho());
        channel.setGain(Key::outputGain(kMono), bad);
    }
    EXPECT_EQ(parameters[0]->value(), 5);
    EXPECT_EQ(parameters[1]->value(), 10);
    EXPECT_EQ(channel.value(RealtimeTuningParameter::brennEcho()), 0);
    // A refused gain leaves no entry at all, not even a gain of 0.
    EXPECT_FALSE(channel.hasGain(Key::outputGain(kMono)));
    EXPECT_TRUE(recorder.lists.empty());
    EXPECT_TRUE(log.contains("Value nan for Boost refused: not a finite number"));
    EXPECT_TRUE(log.contains("Value inf for BrennEcho refused: not a finite number"));
    EXPECT_TRUE(log.contains("Gain -inf for outputgain refused: not a finite number"));
}
