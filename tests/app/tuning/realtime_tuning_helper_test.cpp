/*
 * Tunes a whole parameter set through a helper that splits it into a left and a right channel, or
 * puts it into one mono channel, and passes what they publish to its observers. A slider or
 * control move takes the mean over both ears, works out one difference and applies it to each, so
 * the offset between the ears survives. Lists arrive during the call, left before right, each as a
 * parameters event followed by didUpdate. An observer added after construction does not see the
 * lists from creation, so counting starts at the next change. Gains live in the channels and are
 * lost when update builds new ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/tuning/realtime_tuning_helper.h"
#include "tuning_test_support.h"

using app::RealtimeTuningHelper;
using app::RealtimeTuningMappingParameter;
using app::RealtimeTuningParameter;
using namespace tuning_test;

namespace {
// Has to equal the value the channel writes to the last bit, since it is compared with EXPECT_EQ.
constexpr double kFastestLimiterAttack = 9.999999747378752e-06;

// The helper holds observers weakly, so the caller must keep the returned pointer for as long as
// it expects events.
std::shared_ptr<ObserverRecorder> observe(RealtimeTuningHelper& helper) {
    auto observer = std::make_shared<ObserverRecorder>();
    helper.addObserver(observer);
    return observer;
}
}  // namespace

TEST(RealtimeTuningHelperTest, BothEarsMoveByTheSameAmountAndReportTheirMean) {
    auto set = stereo({{Key::inputGain(kLeft), -30}, {Key::inputGain(kRight), -20}});
    RealtimeTuningHelper helper(set);
    EXPECT_EQ(helper.value(RealtimeTuningMappingParameter::comfort), -25);
    // The mean is -25, so the target -15 moves each ear by 10 and leaves the 10 between them in
    // place.
    helper.setValue(-15, RealtimeTuningMappingParameter::comfort);
    EXPECT_EQ(valueOf(*set, Key::inputGain(kLeft)), -20);
    EXPECT_EQ(valueOf(*set, Key::inputGain(kRight)), -10);
    EXPECT_EQ(helper.comfort(), -15);

    // One ear alone moves the mean by half as much.
    RealtimeTuningHelper again(stereo({{Key::inputGain(kLeft), -30}, {Key::inputGain(kRight), -20}}));
    // The left ear goes from -30 to -15, a step of 15, while the right stays at -20: (-15 - 20) /
    // 2 = -17.5.
    again.leftChannel()->setValue(-15, RealtimeTuningMappingParameter::comfort);
    EXPECT_EQ(again.value(RealtimeTuningMappingParameter::comfort), -17.5);
}

TEST(RealtimeTuningHelperTest, AnEarAtItsBoundKeepsTheGainButPublishesNothing) {
    auto set = stereo({{Key::outputGain(kLeft), 40}, {Key::outputGain(kRight), 30}});
    RealtimeTuningHelper helper(set);
    auto observer = observe(helper);
    // The mean of 40 and 30 is 35, so both ears get a gain of 5. The left sum of 45 is clamped to
    // the 40 it already holds, so nothing changes on that side.
    helper.setBoost(40);
    EXPECT_EQ(helper.gain(*set->parameters().find(Key::outputGain(kLeft))), 5);
    EXPECT_EQ(helper.gain(*set->parameters().find(Key::outputGain(kRight))), 5);
    EXPECT_EQ(valueOf(*set, Key::outputGain(kLeft)), 40);
    EXPECT_EQ(valueOf(*set, Key::outputGain(kRight)), 35);
    // Only the right ear changed, so only its list went out.
    ASSERT_EQ(observer->lists.size(), 1u);
    EXPECT_EQ(describe(observer->lists[0]), std::vector<std::string>{"rightchannel-output-gain-right: 35.0"});
    // The unclamped sums give (45 + 35) / 2 = 40. Clamped values would give 37.5, and the slider
    // would not stay where it was put.
    EXPECT_EQ(helper.boost(), 40);  // means are taken before clamping
}

TEST(RealtimeTuningHelperTest, ASliderMoveReachesTheObserversInTheSameCall) {
    auto set = stereo({{Key::frequency(kLeft, Band::f1000), 20},
                       {Key::frequency(kRight, Band::f1000), 10},
                       {Key::outputlimiterAttack(kLeft), 0.005},
                       {Key::outputlimiterAttack(kRight), 0.005}});
    RealtimeTuningHelper helper(set);
    auto observer = observe(helper);
    // The mean of 20 and 10 is 15, so each band rises by 2. The rise also tightens the limiter
    // attack of that ear, hence two parameters per list. The events are checked right after the
    // call with no waiting, so delivery has to be synchronous.
    helper.setValue(17, RealtimeTuningMappingParameter::consonants);
    EXPECT_EQ(observer->events,
              (std::vector<std::string>{"parameters 2", "didUpdate", "parameters 2", "didUpdate"}));
    EXPECT_EQ(describe(observer->lists[0]),
              (std::vector<std::string>{"leftchannel-gain-3-left-band-gain: 22.0",
                                        "leftchannel-outputlimiter-left-outputlimiter-attack: " +
                                            app::decimalDescription(kFastestLimiterAttack)}));
    EXPECT_EQ(describe(observer->lists[1])[0], "rightchannel-gain-3-right-band-gain: 12.0");
}

TEST(RealtimeTuningHelperTest, ObserversAreWeakAddedOnceAndTheGoneAreSkipped) {
    RealtimeTuningHelper helper(stereo({{Key::outputGain(kLeft), 0}, {Key::outputGain(kRight), 0}}));
    auto first = std::make_shared<ObserverRecorder>();
    auto second = std::make_shared<ObserverRecorder>();
    helper.addObserver(first);
    // Adding the same observer again has no effect; a second entry would deliver each list to it
    // twice.
    helper.addObserver(first);
    EXPECT_EQ(helper.observers().size(), 1u);
    helper.removeObserver(second);  // never added
    EXPECT_EQ(helper.observers().size(), 1u);
    helper.addObserver(second);
    {
        auto gone = std::make_shared<ObserverRecorder>();
        // This observer dies at the closing brace, since the helper's weak reference does not keep
        // it alive.
        helper.addObserver(gone);
    }
    EXPECT_EQ(helper.observers().size(), 3u);  // the gone one stays listed
    helper.setBoost(3);
    // Both ears change and each brings two events, so one move makes 4. The expired entry in the
    // list must not stop delivery to the live ones.
    EXPECT_EQ(first->events.size(), 4u);
    EXPECT_EQ(second->events.size(), 4u);

    helper.removeObserver(first);
    // The expired observer is still counted next to the second one.
    ASSERT_EQ(helper.observers().size(), 2u);
    EXPECT_EQ(helper.observers()[0].lock(), second);
    helper.setBoost(4);
    EXPECT_EQ(first->events.size(), 4u);
    EXPECT_EQ(second->events.size(), 8u);
}

TEST(RealtimeTuningHelperTest, ASecondStereoSetReachesObserversWholeThenLeftThenRight) {
    RealtimeTuningHelper helper(stereo({{Key::outputGain(kLeft), 0}, {Key::outputGain(kRight), 0}}));
    auto first = observe(helper);
    auto second = observe(helper);
    // The channels take three of these five parameters, two left and one right. The mono and
    // unknown ones belong to neither ear and appear only in the whole list.
    auto next = stereo({{Key::inputGain(kMono), -5},
                        {Key::outputGain(kLeft), 3},
                        {Key::inputGain(kLeft), -12},
                        {Key::outputGain(kRight), 4},
                        {Key::unknown(), 1}});
    // The whole set is announced first, then each new channel publishes its own list. Those lists
    // are complete, in set order, because all values lie within their bounds.
    helper.update(next);
    EXPECT_EQ(helper.parametersSet(), next);
    for (auto* observer : {first.get(), second.get()}) {
        EXPECT_EQ(observer->events, (std::vector<std::string>{"parameters 5", "didUpdate", "parameters 2", "didUpdate",
                                                              "parameters 1", "didUpdate"}));
        ASSERT_EQ(observer->lists.size(), 3u);
        EXPECT_EQ(observer->lists[0], app::allParameters(*next));
        EXPECT_EQ(describe(observer->lists[1]),
                  (std::vector<std::string>{"leftchannel-output-gain-left: 3.0", "leftchannel-input-gain-left: -12.0"}));
        EXPECT_EQ(describe(observer->lists[2]), std::vector<std::string>{"rightchannel-output-gain-right: 4.0"});
    }
    // Each pass tells every observer before didUpdate goes to any.
    first->clear();
    second->clear();
    // An empty list is still delivered as a full pair of events.
    helper.notifyObservers({});
    EXPECT_EQ(first->events, (std::vector<std::string>{"parameters 0", "didUpdate"}));
}

TEST(RealtimeTuningHelperTest, MonoKeysOfAStereoSetAreToldOnceAndNeverTuned) {
    auto set = stereo({{Key::inputGain(kMono), -5}, {Key::inputGain(kLeft), -20}, {Key::inputGain(kRight), -20}});
    RealtimeTuningHelper helper(set);
    auto observer = observe(helper);
    auto mono = set->parameters().find(Key::inputGain(kMono));
    // A slider, a direct adjust and a reset all leave the mono parameter alone, because a stereo
    // set is tuned through its left and right channels only.
    helper.setComfort(-10);
    helper.adjust(*mono, 3);
    helper.reset();
    EXPECT_EQ(mono->value(), -5);
    EXPECT_EQ(helper.gain(*mono), 0);
    // The observer was added after construction and so missed the whole list that contains the
    // mono parameter. No later list may bring it up again.
    for (const auto& list : observer->lists)
        for (const auto& p : list) EXPECT_NE(p, mono);
}

TEST(RealtimeTuningHelperTest, ResetPublishesEveryMovedValueLeftBeforeRight) {
    auto set = stereo({{Key::outputGain(kLeft), 0},
                       {Key::outputGain(kRight), 0},
                       {Key::frequency(kLeft, Band::f250), 10},
                       {Key::frequency(kRight, Band::f250), 5},
                       {Key::inputGain(kLeft), 3},  // clamped to 0 at creation
                       {Key::outputlimiterAttack(kLeft), 0.005}});
    RealtimeTuningHelper helper(set);
    auto observer = observe(helper);
    helper.setBoost(6);
    // The 250 Hz bands have a mean of 7.5, so a target of 20 adds 12.5 to each. With the 1 from
    // the volume control below, the left band ends at 10 + 12.5 + 1 = 23.5.
    helper.setRichness(20);
    helper.setBrennVolume(1);
    EXPECT_EQ(valueOf(*set, Key::frequency(kLeft, Band::f250)), 23.5);
    EXPECT_EQ(valueOf(*set, Key::outputlimiterAttack(kLeft)), kFastestLimiterAttack);
    observer->clear();

    helper.reset();
    // Left has three changed values, among them the attack that the rising band had tightened.
    // Right has no attack parameter, so two. The left input gain sat at 0 throughout and is not
    // published.
    EXPECT_EQ(observer->events, (std::vector<std::string>{"parameters 3", "didUpdate", "parameters 2", "didUpdate"}));
    EXPECT_EQ(describe(observer->lists[0]),
              (std::vector<std::string>{"leftchannel-output-gain-left: 0.0", "leftchannel-gain-0-left-band-gain: 10.0",
                                        "leftchannel-outputlimiter-left-outputlimiter-attack: 0.005"}));
    EXPECT_EQ(describe(observer->lists[1]), (std::vector<std::string>{"rightchannel-output-gain-right: 0.0",
                                                                      "rightchannel-gain-0-right-band-gain: 5.0"}));
    EXPECT_EQ(valueOf(*set, Key::inputGain(kLeft)), 0);  // back to its clamped original
    EXPECT_EQ(helper.brennVolume(), 0);
}

TEST(RealtimeTuningHelperTest, SwitchingLayoutsClearsTheChannelsTheNewSetDoesNotUse) {
    auto monoSet = profile("fb_comp", {{Key::outputGain(kMono), 1}});
    RealtimeTuningHelper helper(monoSet);
    EXPECT_TRUE(helper.monoChannel());
    EXPECT_FALSE(helper.leftChannel());
    // This writes 9 into monoSet through a gain of 8. The test holds on to the set to see whether
    // the reset after the switch still reaches it.
    helper.setBoost(9);

    auto stereoSet = stereo({{Key::outputGain(kLeft), 2}, {Key::outputGain(kRight), 4}});
    helper.update(stereoSet);
    EXPECT_FALSE(helper.monoChannel());
    ASSERT_TRUE(helper.leftChannel() && helper.rightChannel());
    auto observer = observe(helper);
    // The new stereo channels have no gains yet, so there is nothing to publish. A mono channel
    // left over from before would write 1 back into monoSet here.
    helper.reset();  // the mono profile's objects are no longer live
    EXPECT_TRUE(observer->lists.empty());
    EXPECT_EQ(valueOf(*monoSet, Key::outputGain(kMono)), 9);
    // The object keeps its 9, but the gain went away with the mono channel.
    EXPECT_EQ(helper.gain(*monoSet->parameters().find(Key::outputGain(kMono))), 0);

    helper.update(profile("fb_comp", {{Key::outputGain(kMono), 1}}));
    EXPECT_FALSE(helper.leftChannel());
    EXPECT_FALSE(helper.rightChannel());
    EXPECT_TRUE(helper.monoChannel());
    // The slider reads the 1 of the new profile; the 9 from the first one has not carried over.
    EXPECT_EQ(helper.boost(), 1);
}

TEST(RealtimeTuningHelperTest, AMonoSetIsOneChannelOverEveryKey) {
    auto set = profile("fb_comp", {{Key::outputGain(kMono), 1}, {Key::outputGain(kLeft), 2}, {Key::unknown(), 4}});
    RealtimeTuningHelper helper(set);
    // Both boost keys sit in the one channel, so the mean covers them.
    EXPECT_EQ(helper.boost(), 1.5);
    // Moving the mean from 1.5 to 3.5 adds 2 to both output gains, whichever signal type their
    // keys name. The unknown key sits in the same channel but takes no gain.
    helper.setBoost(3.5);
    EXPECT_EQ(valueOf(*set, Key::outputGain(kMono)), 3);
    EXPECT_EQ(valueOf(*set, Key::outputGain(kLeft)), 4);
    EXPECT_EQ(valueOf(*set, Key::unknown()), 4);
    // A left key of a mono set has no left channel to take its gain from.
    EXPECT_EQ(helper.gain(*set->parameters().find(Key::outputGain(kLeft))), 0);
    EXPECT_EQ(helper.gain(*set->parameters().find(Key::outputGain(kMono))), 2);
}

TEST(RealtimeTuningHelperTest, RebuildingOverTheSameSetTakesTheTunedValuesAsOriginals) {
    auto set = stereo({{Key::outputGain(kLeft), 0}, {Key::outputGain(kRight), 0}});
    RealtimeTuningHelper helper(set);
    helper.setBoost(6);
    // New channels are built over the same objects, which still hold 6, so 6 becomes the original.
    // A reset after this can no longer reach 0; to get back there, the reset has to come before
    // the update.
    helper.update(set);
    auto left = set->parameters().find(Key::outputGain(kLeft));
    EXPECT_EQ(helper.gain(*left), 0);
    EXPECT_EQ(left->value(), 6);
    helper.reset();
    EXPECT_EQ(left->value(), 6);
}

TEST(RealtimeTuningHelperTest, AdjustAndApplyMoveOneParameterToAGivenValue) {
    auto set = stereo({{Key::outputGain(kLeft), 2}, {Key::outputGain(kRight), 2}, {Key::frequency(kRight, Band::f500), 10}});
    RealtimeTuningHelper helper(set);
    auto observer = observe(helper);
    auto left = set->parameters().find(Key::outputGain(kLeft));
    // adjust takes a difference and not a target: 2 + 3 = 5.
    helper.adjust(*left, 3);
    EXPECT_EQ(left->value(), 5);
    EXPECT_EQ(helper.gain(*left), 3);

    // Values from another set of the same layout: each channel takes them as current.
    auto other = parametersOf({{Key::outputGain(kRight), -6},
                               {Key::frequency(kRight, Band::f500), 14},
                               {Key::frequency(kLeft, Band::f500), 50},  // the left ear has no such band
                               {Key::unknown(), 9}});
    observer->clear();
    // apply matches by key and moves each match to the given value. Keys with no match in the
    // ear's channel, and the unknown key, are passed over without an event.
    helper.apply(other);
    EXPECT_EQ(valueOf(*set, Key::outputGain(kRight)), -6);
    EXPECT_EQ(valueOf(*set, Key::frequency(kRight, Band::f500)), 14);
    EXPECT_EQ(left->value(), 5);
    // Each applied value brings its own list, so the right ear publishes twice with one parameter
    // instead of once with two.
    EXPECT_EQ(observer->events, (std::vector<std::string>{"parameters 1", "didUpdate", "parameters 1", "didUpdate"}));

    // The gain accounts for the control term, so the target is still met.
    helper.rightChannel()->setValue(2, RealtimeTuningParameter::brennVolume());
    EXPECT_EQ(valueOf(*set, Key::frequency(kRight, Band::f500)), 16);
    // The original 10 plus 2 from the volume control makes 12, so reaching 11 takes a gain of -1.
    helper.apply(parametersOf({{Key::frequency(kRight, Band::f500), 11}}));
    EXPECT_EQ(valueOf(*set, Key::frequency(kRight, Band::f500)), 11);
    EXPECT_EQ(helper.gain(*set->parameters().find(Key::frequency(kRight, Band::f500))), -1);
}

TEST(RealtimeTuningHelperTest, ControlValuesMoveBothEarsByTheSameAmount) {
    auto set = stereo({{Key::frequency(kLeft, Band::f1000), 10}, {Key::frequency(kRight, Band::f1000), 10}});
    RealtimeTuningHelper helper(set);
    helper.leftChannel()->setValue(1, RealtimeTuningParameter::brennTunnel());
    EXPECT_EQ(helper.brennTunnel(), 0.5);
    // The mean is (1 + 0) / 2 = 0.5, so the target 3 adds 2.5 to both ears and gives 3.5 and 2.5.
    // The bands follow, each from its original 10.
    helper.setBrennTunnel(3);
    EXPECT_EQ(helper.leftChannel()->value(RealtimeTuningParameter::brennTunnel()), 3.5);
    EXPECT_EQ(helper.rightChannel()->value(RealtimeTuningParameter::brennTunnel()), 2.5);
    EXPECT_EQ(valueOf(*set, Key::frequency(kLeft, Band::f1000)), 13.5);
    EXPECT_EQ(valueOf(*set, Key::frequency(kRight, Band::f1000)), 12.5);

    RealtimeTuningHelper mono(profile("fb_comp", {{Key::frequency(kMono, Band::f1500), 10}}));
    mono.setValue(2, RealtimeTuningParameter::phoneme(RealtimeTuningParameter::Phoneme::ch));
    EXPECT_EQ(mono.value(RealtimeTuningParameter::phoneme(RealtimeTuningParameter::Phoneme::ch)), 2);
    // Phoneme ch acts on 1500 Hz, which is a sharpness band, and slider means include control
    // terms: 10 + 2 = 12.
    EXPECT_EQ(mono.sharpness(), 12);
}

TEST(RealtimeTuningHelperTest, NonFiniteValuesAreRefusedWithAWarning) {
    LogCapture log;
    auto set = stereo({{Key::outputGain(kLeft), 2}, {Key::outputGain(kRight), 4}});
    RealtimeTuningHelper helper(set);
    auto observer = observe(helper);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A slider, a control, an adjust and an apply each get a non-finite value, and none of them
    // may leave a trace in the parameters, the control values or the events.
    helper.setBoost(nan);
    helper.setValue(inf, RealtimeTuningParameter::overallFrequenciesGain());
    helper.adjust(*set->parameters().find(Key::outputGain(kLeft)), -inf);
    helper.apply(parametersOf({{Key::outputGain(kRight), nan}}));
    EXPECT_EQ(valueOf(*set, Key::outputGain(kLeft)), 2);
    EXPECT_EQ(valueOf(*set, Key::outputGain(kRight)), 4);
    EXPECT_EQ(helper.overallFrequenciesGain(), 0);
    EXPECT_TRUE(observer->events.empty());
    EXPECT_TRUE(log.contains("Value nan for Boost refused: not a finite number"));
    EXPECT_TRUE(log.contains("Value inf for Frequencies Gain refused: not a finite number"));
    // adjust names the single parameter by its full description, while the messages above name the
    // slider and the control.
    EXPECT_TRUE(log.contains("Value -inf for leftchannel-output-gain-left refused: not a finite number"));
}
