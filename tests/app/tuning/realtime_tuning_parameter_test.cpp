/*
 * Fixes the catalogue of controls: their order, names and phoneme spellings, how they compare, and
 * which parameters each one acts on. A control counts as the same key as another when their
 * descriptions match, so the descriptions have to stay distinct. The calculation data pairs
 * parameter keys with multipliers; a channel adds the control's value times the multiplier to each
 * of those parameters.
 */
#include <gtest/gtest.h>

#include <set>
#include <unordered_map>

#include "app/tuning/realtime_tuning_parameter.h"
#include "tuning_test_support.h"

using app::RealtimeTuningParameter;
using Phoneme = RealtimeTuningParameter::Phoneme;
using namespace tuning_test;

TEST(RealtimeTuningParameterTest, ThirteenControlsInOrderWithDistinctDescriptions) {
    const char* expected[] = {"BrennVolume",      "BrennNaturalism", "BrennClarity", "BrennEcho", "BrennTunnel",
                              "Frequencies Gain", "Compressors Gain", "Phoneme P",   "Phoneme CH", "Phoneme SH",
                              "Phoneme K",        "Phoneme F",        "Phoneme S"};
    auto all = RealtimeTuningParameter::allCases();
    ASSERT_EQ(all.size(), 13u);
    std::set<std::string> descriptions;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].description(), expected[i]);
        descriptions.insert(all[i].description());
    }
    // Two controls with the same description would share one entry in a map and overwrite each
    // other's value.
    EXPECT_EQ(descriptions.size(), 13u);
    // The phonemes come after the seven other controls, so index 7 is the first of them, while
    // index 0 has no phoneme value.
    EXPECT_EQ(all[7].phonemeValue(), Phoneme::p);
    EXPECT_FALSE(all[0].phonemeValue());
}

TEST(RealtimeTuningParameterTest, PhonemesReadExactlyTheirRawValues) {
    // The raw values are lower case, unlike the text from description, which gives CH for ch.
    const char* raw[] = {"p", "ch", "sh", "k", "f", "s"};
    auto all = RealtimeTuningParameter::allPhonemes();
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(RealtimeTuningParameter::rawValue(all[i]), raw[i]);
        EXPECT_EQ(RealtimeTuningParameter::makePhoneme(raw[i]), all[i]);
    }
    EXPECT_EQ(RealtimeTuningParameter::description(Phoneme::ch), "CH");
    // Matching is exact: P fails on case and "ch " on its trailing space. Empty and unknown text
    // is rejected as well and does not fall back to some default phoneme.
    for (const char* bad : {"P", "", "x", "ch ", "th"}) EXPECT_FALSE(RealtimeTuningParameter::makePhoneme(bad)) << bad;
}

TEST(RealtimeTuningParameterTest, ControlsCompareAndHashByDescription) {
    EXPECT_EQ(RealtimeTuningParameter::phoneme(Phoneme::s), RealtimeTuningParameter::phoneme(Phoneme::s));
    EXPECT_FALSE(RealtimeTuningParameter::phoneme(Phoneme::s) == RealtimeTuningParameter::phoneme(Phoneme::sh));
    EXPECT_FALSE(RealtimeTuningParameter::brennEcho() == RealtimeTuningParameter::brennNaturalism());
    std::unordered_map<RealtimeTuningParameter, int> map;
    for (auto& c : RealtimeTuningParameter::allCases()) map[c] = 1;
    // A newly made control has to find the entry of its equal, so the value turns to 2 and the map
    // stays at 13.
    map[RealtimeTuningParameter::brennTunnel()] = 2;
    EXPECT_EQ(map.size(), 13u);
    EXPECT_EQ(map.at(RealtimeTuningParameter::brennTunnel()), 2);
}

TEST(RealtimeTuningParameterTest, CalculationDataMatchesTheControlTable) {
    using Kind = Key::Kind;
    const auto bands = app::allFrequencies();
    const std::vector<Band> allBands(bands.begin(), bands.end());
    // Short form of the expected data: one kind with its bands, which the loop below repeats for
    // each signal type.
    struct Group {
        Kind kind;
        std::vector<Band> bands;
        std::vector<double> multipliers;  // per band; empty: all 1
    };
    // Clarity lists its four lower bands with multiplier 0, so they belong to its data although
    // the control does not move them. Echo and naturalism have the same data and still are
    // separate controls.
    struct Case {
        RealtimeTuningParameter control;
        std::vector<Group> groups;
    } cases[] = {
        {RealtimeTuningParameter::phoneme(Phoneme::p), {{Kind::frequency, {Band::f1000, Band::f1500}, {}}}},
        {RealtimeTuningParameter::phoneme(Phoneme::ch), {{Kind::frequency, {Band::f1500}, {}}}},
        {RealtimeTuningParameter::phoneme(Phoneme::sh), {{Kind::frequency, {Band::f2000, Band::f3000}, {}}}},
        {RealtimeTuningParameter::phoneme(Phoneme::k), {{Kind::frequency, {Band::f3000}, {}}}},
        {RealtimeTuningParameter::phoneme(Phoneme::f), {{Kind::frequency, {Band::f4000}, {}}}},
        {RealtimeTuningParameter::phoneme(Phoneme::s), {{Kind::frequency, {Band::f4000, Band::f6000}, {}}}},
        {RealtimeTuningParameter::brennVolume(),
         {{Kind::frequency, allBands, {}}, {Kind::compressorThresh, allBands, {}}}},
        {RealtimeTuningParameter::brennNaturalism(), {{Kind::frequency, {Band::f250}, {}}}},
        {RealtimeTuningParameter::brennClarity(),
         {{Kind::frequency,
           {Band::f1500, Band::f2000, Band::f3000, Band::f4000, Band::f6000, Band::f8000},
           {0, 0, 0, 0, 1.0, 1.2}}}},
        {RealtimeTuningParameter::brennEcho(), {{Kind::frequency, {Band::f250}, {}}}},
        {RealtimeTuningParameter::brennTunnel(), {{Kind::frequency, {Band::f1000}, {}}}},
        {RealtimeTuningParameter::overallFrequenciesGain(), {{Kind::frequency, allBands, {}}}},
        {RealtimeTuningParameter::overallCompressorsGain(), {{Kind::compressorThresh, allBands, {}}}},
    };
    // There is one row per control, so adding a control means adding a row and raising this count.
    ASSERT_EQ(std::size(cases), 13u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control.description());
        // Order is part of the check: group by group, then by signal type, then by band. Volume
        // gives 2 * 3 * 10 = 60 pairs, with all band gains ahead of the thresholds.
        std::vector<std::pair<std::string, double>> expected;
        for (const auto& g : c.groups)
            for (auto signal : Signal::allCases())
                for (std::size_t i = 0; i < g.bands.size(); ++i) {
                    // The table uses only these two kinds. Another kind would be taken for a
                    // compressor threshold, so it would need a branch of its own here.
                    Key key = g.kind == Kind::frequency ? Key::frequency(signal, g.bands[i])
                                                        : Key::compressorThresh(signal, g.bands[i]);
                    expected.emplace_back(key.description(), g.multipliers.empty() ? 1.0 : g.multipliers[i]);
                }
        std::vector<std::pair<std::string, double>> actual;
        for (const auto& d : c.control.calculationData()) actual.emplace_back(d.parameter.description(), d.multiplier);
        EXPECT_EQ(actual, expected);
        std::set<std::string> distinct;
        for (auto& [k, m] : actual) distinct.insert(k);
        // A key listed twice would get the control's term twice, so the keys within one control
        // have to be distinct.
        EXPECT_EQ(distinct.size(), actual.size());
    }
}
