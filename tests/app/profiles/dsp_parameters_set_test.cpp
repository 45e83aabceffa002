/*
 * Exercises a DSP parameter set as a holder of identifiers, a keyed collection of parameters and a
 * map of loosely typed meta entries. The tests build sets through make(), mostly by way of
 * makeSet(), and read them back through the accessors. Predicates such as isStereo() and isFlat()
 * are derived from the stored strings on demand, and the meta accessors fall back to defaults when
 * an entry is absent or has another type. Sets and parameters are handled through shared pointers,
 * so a change made through one holder shows through the others.
 */
#include "app/profiles/dsp_parameters_set.h"

#include <gtest/gtest.h>

#include "configuration/config.h"

#include <chrono>
#include <string>

namespace {

using app::DspParametersSet;
using Key = DspParametersSet::Key;
using Parameter = DspParametersSet::Parameter;
using Frequency = Key::Frequency;
using SignalType = Key::SignalType;

const SignalType kMono = SignalType::mono();
const SignalType kLeft = SignalType::stereo(Key::Channel::left);

// Fixes the id and stable id and starts with no parameters, so a test spells out just the
// algorithm ids or meta it is about.
std::shared_ptr<DspParametersSet> makeSet(std::string optimization, std::string processing,
                                          DspParametersSet::Meta meta = {}) {
    return DspParametersSet::make("id-1", "stable-1", std::move(optimization), std::move(processing), {},
                                  std::move(meta));
}

TEST(DspParametersSetTest, StoresWhatItIsGiven) {
    auto gain = Parameter::make(Key::inputGain(kMono), 3.0);
    auto set = DspParametersSet::make("id", "stable", "xr_manual", "fb_comp_stereo", {gain},
                                      {{"meta_name", std::string("Mine")}});
    EXPECT_EQ(set->id(), "id");
    EXPECT_EQ(set->stableId(), "stable");
    EXPECT_EQ(set->optimizationAlgorithmId(), "xr_manual");
    EXPECT_EQ(set->processingAlgorithmId(), "fb_comp_stereo");
    EXPECT_EQ(set->name(), "Mine");
    ASSERT_EQ(set->parameters().size(), 1u);
    EXPECT_EQ(*set->parameters().begin(), gain);
    EXPECT_TRUE(set->hasParameters());
    EXPECT_FALSE(makeSet("", "")->hasParameters());
}

// A pair of algorithm ids with the three answers expected from it. The stereo answer follows the
// processing id, the other two follow the optimization id.
struct PredicateCase {
    std::string optimization;
    std::string processing;
    bool stereo;
    bool initialDefaults;
    bool preset;
};

class DspParametersSetPredicateTest : public testing::TestWithParam<PredicateCase> {};

TEST_P(DspParametersSetPredicateTest, ReadsTheAlgorithmIds) {
    const auto& c = GetParam();
    auto set = makeSet(c.optimization, c.processing);
    EXPECT_EQ(set->isStereo(), c.stereo) << c.processing;
    EXPECT_EQ(set->isInitialDefaults(), c.initialDefaults) << c.optimization;
    EXPECT_EQ(set->isPreset(), c.preset) << c.optimization;
}

// The three predicates match differently. Stereo and preset need the whole string, so
// "fb_comp_stereo " and "xr_preset_2" fail. Initial defaults accepts a longer id, so
// "xr_initial_defaults_v2" passes while the shorter "xr_initial" does not. All three are
// case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, DspParametersSetPredicateTest,
    testing::Values(PredicateCase{"xr_manual", "fb_comp_stereo", true, false, false},
                    PredicateCase{"xr_manual", "fb_comp", false, false, false},
                    PredicateCase{"xr_manual", "FB_COMP_STEREO", false, false, false},
                    PredicateCase{"xr_manual", "fb_comp_stereo ", false, false, false},
                    PredicateCase{"xr_initial_defaults", "", false, true, false},
                    PredicateCase{"xr_initial_defaults_v2", "", false, true, false},
                    PredicateCase{"XR_INITIAL_DEFAULTS", "", false, false, false},
                    PredicateCase{"xr_initial", "", false, false, false},
                    PredicateCase{"xr_preset", "fb_comp_stereo", true, false, true},
                    PredicateCase{"xr_preset_2", "", false, false, false},
                    PredicateCase{"XR_PRESET", "", false, false, false},
                    PredicateCase{"", "", false, false, false}));

TEST(DspParametersSetTest, FlatComparesTheHearingProfileIdExactly) {
    const std::string flat = "0c1e9a52-7d3b-4f0e-9a61-5b2d8c4e7f10";
    EXPECT_TRUE(makeSet("", "", {{"meta_hearing_profile_id", flat}})->isFlat(flat));
    std::string upper = flat;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, and plain char may be signed.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(makeSet("", "", {{"meta_hearing_profile_id", upper}})->isFlat(flat));
    EXPECT_FALSE(makeSet("", "")->isFlat(flat));
    // The entry holds an int instead of a string. It is read as empty, without throwing, and so
    // does not match.
    EXPECT_FALSE(makeSet("", "", {{"meta_hearing_profile_id", 42}})->isFlat(flat));
    // A missing or mistyped entry reads as the empty string.
    EXPECT_TRUE(makeSet("", "", {{"meta_hearing_profile_id", 42}})->isFlat(""));
}

TEST(DspParametersSetTest, FlatUsesTheConfiguredFlatProfileId) {
    const std::string& flat = configuration::Config::flatProfileId();
    // An empty configured id would match each set that has no hearing profile id, because an
    // absent entry reads as the empty string. The checks below mean something only once this is
    // ruled out.
    ASSERT_FALSE(flat.empty());
    EXPECT_TRUE(makeSet("", "", {{"meta_hearing_profile_id", flat}})->isFlat());
    EXPECT_FALSE(makeSet("", "", {{"meta_hearing_profile_id", flat + " "}})->isFlat());
    EXPECT_FALSE(makeSet("", "")->isFlat());
}

// Looks up single keys and lists of keys. A key without a parameter gives null from parameterFor()
// and is left out by parametersFor().
TEST(DspParametersSetTest, LooksUpParametersByKey) {
    auto set = makeSet("", "fb_comp_stereo");
    auto gain = set->parameters().insert(Key::inputGain(kLeft), 1.0);
    auto band = set->parameters().insert(Key::frequency(kLeft, Frequency::f500), 2.0);

    EXPECT_TRUE(set->parametersFor({}).empty());
    EXPECT_EQ(set->parameterFor(Key::outputGain(kLeft)), nullptr);
    // The result follows the order of the request, not of insertion, and keeps repeats. Four keys
    // are asked for, outputGain has no parameter, and the repeated band appears twice, which
    // leaves three.
    const auto found = set->parametersFor(
        {Key::frequency(kLeft, Frequency::f500), Key::outputGain(kLeft), Key::inputGain(kLeft),
         Key::frequency(kLeft, Frequency::f500)});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], band);
    EXPECT_EQ(found[1], gain);
    EXPECT_EQ(found[2], band);
    EXPECT_EQ(set->parameterFor(Key::inputGain(kLeft)), gain);
}

// Both forms of insert, by key and value or with a ready parameter, replace what is stored under
// the same key.
TEST(DspParametersSetTest, ASetHoldsOneParameterPerKeyAndTheLastWins) {
    auto set = makeSet("", "");
    set->parameters().insert(Key::outputGain(kMono), 1.0);
    set->parameters().insert(Parameter::make(Key::outputGain(kMono), 2.0));
    ASSERT_EQ(set->parameters().size(), 1u);
    EXPECT_EQ(set->parameterFor(Key::outputGain(kMono))->value(), 2.0);
    ASSERT_EQ(set->parametersFor({Key::outputGain(kMono)}).size(), 1u);

    // Inserting an equal key and value again must not add a second entry either.
    set->parameters().insert(Key::outputGain(kMono), 2.0);
    EXPECT_EQ(set->parameters().size(), 1u);

    // Every unknown key is the same key.
    set->parameters().insert(Key("nonsense"), 5.0);
    // Text that cannot be parsed and empty text both become the unknown key, so 6.0 replaces 5.0
    // and the size is 2: the output gain and one unknown entry.
    set->parameters().insert(Key(""), 6.0);
    EXPECT_EQ(set->parameters().size(), 2u);
    EXPECT_EQ(set->parameterFor(Key::unknown())->value(), 6.0);
}

// A parameter's value can be changed while the set holds it. That works because lookup goes by
// key, so a new value does not lose the entry.
TEST(DspParametersSetTest, AChangedValueStaysFindable) {
    auto set = makeSet("", "");
    auto gain = set->parameters().insert(Key::inputGain(kMono), 1.0);
    gain->setValue(-4.5);
    ASSERT_NE(set->parameterFor(Key::inputGain(kMono)), nullptr);
    EXPECT_EQ(set->parameterFor(Key::inputGain(kMono))->value(), -4.5);
    // erase() tells whether something was removed: true the first time, false once the key is
    // gone.
    EXPECT_TRUE(set->parameters().erase(Key::inputGain(kMono)));
    EXPECT_FALSE(set->parameters().erase(Key::inputGain(kMono)));
    EXPECT_FALSE(set->hasParameters());
}

// Equality takes in the value, but the hash does not: 3.0 and 2.5 under one key are unequal and
// still hash alike. That keeps a stored parameter's hash steady when setValue() is called.
TEST(DspParametersSetTest, ParameterEqualityHashAndDescription) {
    const Parameter a(Key::inputGain(kMono), 3.0);
    const Parameter b(Key("gains-filterbank-inputgain"), 3.0);
    const Parameter c(Key::inputGain(kMono), 2.5);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    EXPECT_EQ(a.hash(), c.hash());
    // A whole number keeps its ".0", and -0.1 prints in its short form without trailing digits.
    // The unknown key contributes an empty string before the colon.
    EXPECT_EQ(a.description(), "gains-filterbank-inputgain: 3.0");
    EXPECT_EQ(c.description(), "gains-filterbank-inputgain: 2.5");
    EXPECT_EQ(Parameter(Key::outputGain(kMono), -0.1).description(), "outputgain: -0.1");
    EXPECT_EQ(Parameter(Key::unknown(), 1e300).description(), ": 1e+300");
}

TEST(DspParametersSetTest, DescribesItselfByIdAndCopiesShareIdentity) {
    auto set = DspParametersSet::make("", "", "", "", {}, {});
    EXPECT_EQ(set->description(), "DspParametersSet: ");
    EXPECT_EQ(makeSet("", "")->description(), "DspParametersSet: id-1");
    // Copying the pointer does not copy the set, so a rename through holder is visible through
    // set.
    auto holder = set;
    holder->setName("Renamed");
    EXPECT_EQ(set->name(), "Renamed");
}

TEST(DspParametersSetTest, MetaAccessorsReadDefaultsAndStoreTypedValues) {
    // Both entries have the wrong type on purpose: an int where a string is read, and the string
    // "true" where a bool is read. Neither is converted, so the getters give "" and false.
    auto set = makeSet("", "", {{"meta_name", 7}, {"meta_is_default", std::string("true")}});
    EXPECT_EQ(set->name(), "");
    EXPECT_EQ(set->type(), "");
    EXPECT_EQ(set->userId(), "");
    EXPECT_EQ(set->hearingProfileId(), "");
    EXPECT_FALSE(set->isDefault());
    EXPECT_EQ(set->meta().size(), 2u) << "reading never changes the meta";

    const DspParametersSet::Date stamp{std::chrono::seconds(1614953220)};
    set->setName("Quiet");
    set->setType("GenericDspParameters");
    set->setUserId("user");
    set->setHearingProfileId("hp");
    set->setTimestamp(stamp);
    set->setIsDefault(true);
    EXPECT_EQ(set->name(), "Quiet");
    EXPECT_EQ(set->type(), "GenericDspParameters");
    EXPECT_EQ(set->userId(), "user");
    EXPECT_EQ(set->hearingProfileId(), "hp");
    EXPECT_EQ(set->timestamp(), stamp);
    EXPECT_TRUE(set->isDefault());
    // The setters store the exact type, std::string, bool or Date. std::any_cast would throw here
    // on another type, such as const char*.
    EXPECT_EQ(std::any_cast<std::string>(set->meta().at("meta_name")), "Quiet");
    EXPECT_EQ(std::any_cast<bool>(set->meta().at("meta_is_default")), true);
    EXPECT_EQ(std::any_cast<DspParametersSet::Date>(set->meta().at("meta_timestamp")), stamp);
    // Six setters ran, but two of them overwrote the entries present from the start, so 2 + 4 = 6.
    EXPECT_EQ(set->meta().size(), 6u);
}

TEST(DspParametersSetTest, MetaKeysAndSampleProfiles) {
    using F = DspParametersSet::MetaFields;
    // These strings are the keys under which the meta map stores its entries, so changing one
    // would cut the accessors off from entries stored under the old key.
    EXPECT_EQ(DspParametersSet::key(F::name), "meta_name");
    EXPECT_EQ(DspParametersSet::key(F::type), "meta_type");
    EXPECT_EQ(DspParametersSet::key(F::userId), "meta_user_id");
    EXPECT_EQ(DspParametersSet::key(F::hearingProfileId), "meta_hearing_profile_id");
    EXPECT_EQ(DspParametersSet::key(F::timestamp), "meta_timestamp");
    EXPECT_EQ(DspParametersSet::key(F::isDefault), "meta_is_default");

    using S = DspParametersSet::SampleProfileStableId;
    const char* raw[] = {"light_speech_clarity_stereo", "speech_clarity_stereo", "enhanced_speech_clarity_stereo",
                         "louder_and_slight_stereo",    "louder_and_fuller_stereo", "strong_speech_stereo",
                         "stronger_speech_stereo"};
    const auto all = DspParametersSet::allSampleProfileStableIds();
    // Checks both directions at each position, so the raw strings must stay in the same order as
    // allSampleProfileStableIds().
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(DspParametersSet::rawValue(all[i]), raw[i]);
        EXPECT_EQ(DspParametersSet::sampleProfileStableId(raw[i]), all[i]);
    }
    EXPECT_EQ(DspParametersSet::sampleProfileStableId("stronger_speech_stereo"), S::sample7);
    // The lookup is case-sensitive and gives an empty optional for a string it does not know.
    EXPECT_FALSE(DspParametersSet::sampleProfileStableId("Stronger_Speech_Stereo").has_value());
    EXPECT_FALSE(DspParametersSet::sampleProfileStableId("").has_value());
}

}  // namespace
