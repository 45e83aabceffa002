/*
 * Pins down which parameter keys each slider group covers and in what order. A group lists its
 * keys once per signal type, with the bands rising inside each part. The tests look at the lists
 * from three sides: kind and length, exact contents for four of the groups, and overlap between
 * groups. Overlap matters because a parameter in two groups would be moved by two sliders.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

#include "app/tuning/realtime_tuning_mapping_parameter.h"
#include "tuning_test_support.h"

using app::RealtimeTuningMappingParameter;
using namespace tuning_test;

namespace {
// Keys are compared as text so that a mismatch prints readable names.
std::vector<std::string> strings(const std::vector<Key>& keys) {
    std::vector<std::string> out;
    for (auto& k : keys) out.push_back(k.description());
    return out;
}
}  // namespace

TEST(RealtimeTuningMappingParameterTest, EachSliderGroupHasItsNameKindAndLength) {
    struct Case {
        RealtimeTuningMappingParameter mapping;
        const char* description;
        Key::Kind kind;
        // Counts the keys over all three signal types: sharpness has 6 bands and so 18 keys,
        // fullness 10 thresholds and so 30.
        std::size_t length;
    } cases[] = {
        {RealtimeTuningMappingParameter::comfort, "Comfort", Key::Kind::inputGain, 3},
        {RealtimeTuningMappingParameter::boost, "Boost", Key::Kind::outputGain, 3},
        {RealtimeTuningMappingParameter::fullness, "Fullness", Key::Kind::compressorThresh, 30},
        {RealtimeTuningMappingParameter::vowels, "Vowels", Key::Kind::frequency, 6},
        {RealtimeTuningMappingParameter::consonants, "Consonants", Key::Kind::frequency, 3},
        {RealtimeTuningMappingParameter::richness, "Richness", Key::Kind::frequency, 3},
        {RealtimeTuningMappingParameter::sharpness, "Sharpness", Key::Kind::frequency, 18},
    };
    auto all = RealtimeTuningMappingParameter::allCases();
    // Ends the test here if the counts differ, before the loop could read past the end of cases.
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.description);
        EXPECT_EQ(all[i], c.mapping);
        EXPECT_EQ(c.mapping.description(), c.description);
        auto keys = c.mapping.keys();
        ASSERT_EQ(keys.size(), c.length);
        // A third of the list per signal type: mono, then left, then right.
        for (std::size_t k = 0; k < keys.size(); ++k) {
            EXPECT_EQ(keys[k].kind(), c.kind);
            // Sharpness has 18 / 3 = 6 keys per signal type, so key 7 gives 7 / 6 = 1, the left
            // part. This needs lengths that are multiples of 3, as all those above are.
            std::size_t third = k / (c.length / 3);
            EXPECT_EQ(*keys[k].signalType(), Signal::allCases()[third]);
        }
    }
}

TEST(RealtimeTuningMappingParameterTest, ListsRunMonoLeftRightWithBandsRising) {
    EXPECT_EQ(strings(RealtimeTuningMappingParameter(RealtimeTuningMappingParameter::vowels).keys()),
              strings({Key::frequency(kMono, Band::f500), Key::frequency(kMono, Band::f750),
                       Key::frequency(kLeft, Band::f500), Key::frequency(kLeft, Band::f750),
                       Key::frequency(kRight, Band::f500), Key::frequency(kRight, Band::f750)}));
    EXPECT_EQ(strings(RealtimeTuningMappingParameter(RealtimeTuningMappingParameter::comfort).keys()),
              strings({Key::inputGain(kMono), Key::inputGain(kLeft), Key::inputGain(kRight)}));
    // The expected list joins the three threshold lists in the order mono, left, right; any other
    // order would fail even with the same keys.
    auto fullness = Key::monoCompressorThresholdKeys();
    for (auto& k : Key::leftCompressorThresholdKeys()) fullness.push_back(k);
    for (auto& k : Key::rightCompressorThresholdKeys()) fullness.push_back(k);
    EXPECT_EQ(strings(RealtimeTuningMappingParameter(RealtimeTuningMappingParameter::fullness).keys()),
              strings(fullness));
    std::vector<Key> sharpness;
    // The signal type is the outer loop, so all six mono bands come before the first left one.
    for (auto signal : Signal::allCases())
        for (auto band : {Band::f1500, Band::f2000, Band::f3000, Band::f4000, Band::f6000, Band::f8000})
            sharpness.push_back(Key::frequency(signal, band));
    EXPECT_EQ(strings(RealtimeTuningMappingParameter(RealtimeTuningMappingParameter::sharpness).keys()),
              strings(sharpness));
}

TEST(RealtimeTuningMappingParameterTest, NoKeyIsInTwoGroupsAndNoneIsALimiterRatioTimeOrScaler) {
    std::set<std::string> seen;
    for (auto mapping : RealtimeTuningMappingParameter::allCases()) {
        for (auto& key : mapping.keys()) {
            // insert returns false in second when the description is already present, which would
            // mean that a key is listed twice.
            EXPECT_TRUE(seen.insert(key.description()).second) << key.description();
            auto kind = key.kind();
            EXPECT_TRUE(kind == Key::Kind::inputGain || kind == Key::Kind::outputGain ||
                        kind == Key::Kind::compressorThresh || kind == Key::Kind::frequency)
                << key.description();
        }
    }
    // This is the sum of the group lengths: 3 + 3 + 30 + 6 + 3 + 3 + 18 = 66.
    EXPECT_EQ(seen.size(), 66u);
    // Every band gain is in exactly one curve group.
    for (auto& k : Key::leftFrequencyKeys()) EXPECT_TRUE(seen.contains(k.description())) << k.description();

    auto all = RealtimeTuningMappingParameter::allCases();
    // A group that compared equal to another would be dropped by the set and leave fewer than 7.
    std::unordered_set<RealtimeTuningMappingParameter> hashed(all.begin(), all.end());
    EXPECT_EQ(hashed.size(), 7u);
}
