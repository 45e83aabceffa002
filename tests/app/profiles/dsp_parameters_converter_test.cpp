/*
 * Tests the conversions between cached sets, backend sets and the DspParametersSet that the app
 * works with. Cached and backend records are both read through
 * DspParametersConverter::parametersSet, while genericParameters turns a set back into the backend
 * form. The tests fill a record, convert it and check ids, metadata and the parameters stored by
 * key; the round-trip tests feed the written form back into the reader. Some results also depend
 * on process-wide state: the time zone and locale for generated names, and the shared logger for
 * messages about unusable input.
 */
#include "app/profiles/dsp_parameters_converter.h"

#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "support/scoped_environment.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using app::CachedDspParameter;
using app::CachedDspParametersSet;
using app::DspParametersConverter;
using app::DspParametersSet;
using kestro::GenericDspParameters;
using Key = DspParametersSet::Key;
using Date = DspParametersSet::Date;
using json = nlohmann::json;

// The signal type is part of a key's identity, so one control has different strings per type: the
// scaler is "gains-filterbank-scaler" for mono but "leftchannel-scaler" for the left channel. A
// value stored under one type is not found through another.
const Key::SignalType kMono = Key::SignalType::mono();
const Key::SignalType kLeft = Key::SignalType::stereo(Key::Channel::left);
const Key::SignalType kRight = Key::SignalType::stereo(Key::Channel::right);

// Counts from the Unix epoch, in UTC: 1614949620 is 13:07 on 5 March 2021. The local zone matters
// only once the date is formatted as a name.
Date at(std::int64_t seconds) { return Date{std::chrono::seconds(seconds)}; }

// Pins the process's zone (one hour east of UTC, no daylight saving) and the C locale.
struct PinnedZoneAndLocale {
    // LC_ALL takes precedence over LANG and the single LC_ variables, so month names and AM/PM
    // come out in English whatever the host is set to.
    test_support::ScopedEnvironment locale{"LC_ALL", "C"};
    // POSIX zone strings give the offset that is added to local time to reach UTC, so the minus
    // sign means east: "CET-1" is UTC+1. No daylight rule follows the offset, so it holds all
    // year.
    test_support::ScopedTimeZone zone{"CET-1"};
};

// Both arguments are optional so that a test can build incomplete entries, with the key or the
// value missing.
std::shared_ptr<CachedDspParameter> cachedParameter(std::optional<std::string> key, std::optional<double> value) {
    auto parameter = std::make_shared<CachedDspParameter>();
    parameter->key = std::move(key);
    parameter->value = value;
    return parameter;
}

TEST(DspParametersConverterTest, ACachedSetWithNothingSetGetsEmptyStrings) {
    const CachedDspParametersSet cached;
    EXPECT_FALSE(cached.isDefault.has_value());
    EXPECT_TRUE(cached.parameters.empty());

    auto set = DspParametersConverter::parametersSet(cached);
    EXPECT_EQ(set->id(), "");
    EXPECT_EQ(set->stableId(), "");
    EXPECT_EQ(set->optimizationAlgorithmId(), "");
    EXPECT_EQ(set->processingAlgorithmId(), "");
    EXPECT_FALSE(set->hasParameters());
    const auto& meta = set->meta();
    // Name, hearing profile id, default flag and timestamp are stored even when the cached record
    // has none of them. Type and user id get no entry at all, as the two counts at the end check.
    EXPECT_EQ(meta.size(), 4u);
    // Unlike a backend set, a cached set without a name is not named after its timestamp.
    EXPECT_EQ(std::any_cast<std::string>(meta.at("meta_name")), "");
    EXPECT_EQ(std::any_cast<std::string>(meta.at("meta_hearing_profile_id")), "");
    EXPECT_EQ(std::any_cast<bool>(meta.at("meta_is_default")), false);
    // any_cast throws when the stored type differs, so this checks that a Date is present without
    // fixing its value, as the record supplied none.
    EXPECT_NO_THROW((void)std::any_cast<Date>(meta.at("meta_timestamp")));
    EXPECT_EQ(meta.count("meta_type"), 0u);
    EXPECT_EQ(meta.count("meta_user_id"), 0u);
}

TEST(DspParametersConverterTest, ReadsACachedSet) {
    CachedDspParametersSet cached;
    cached.id = "set-1";
    cached.stableId = "speech_clarity_stereo";
    cached.name = "Speech";
    cached.type = "GenericDspParameters";
    cached.timestamp = at(1614949620);
    cached.hearingProfileId = "hp-1";
    cached.optimizationAlgorithmId = "xr_preset";
    cached.processingAlgorithmId = "fb_comp_stereo";
    cached.isDefault = true;
    // Six entries shrink to three: two are incomplete, and the two for the left scaler share one
    // slot.
    cached.parameters = {
        cachedParameter("leftchannel-scaler", 0.5),
        cachedParameter("rightchannel-gain-3-right-band-gain", -2.0),
        cachedParameter("outputgain", std::nullopt),
        cachedParameter(std::nullopt, 4.0),
        cachedParameter("not-a-key", 7.0),
        cachedParameter("leftchannel-scaler", 0.75),
    };

    auto set = DspParametersConverter::parametersSet(cached);
    EXPECT_EQ(set->id(), "set-1");
    EXPECT_EQ(set->stableId(), "speech_clarity_stereo");
    EXPECT_EQ(set->optimizationAlgorithmId(), "xr_preset");
    EXPECT_EQ(set->processingAlgorithmId(), "fb_comp_stereo");
    EXPECT_EQ(set->name(), "Speech");
    EXPECT_EQ(set->hearingProfileId(), "hp-1");
    EXPECT_EQ(set->timestamp(), at(1614949620));
    EXPECT_TRUE(set->isDefault());
    EXPECT_EQ(set->type(), "") << "the cached type is not read";
    EXPECT_EQ(set->userId(), "");

    // Entries without key or value are left out; a later entry for a key replaces an
    // earlier one; an unknown key string is kept as the unknown key.
    ASSERT_EQ(set->parameters().size(), 3u);
    EXPECT_EQ(set->parameterFor(Key::filterbankScaler(kLeft))->value(), 0.75);
    // The stereo strings number this band 3, while the mono strings call the same 1000 Hz band
    // "freq4". The two numberings are offset by one and must not be mixed.
    EXPECT_EQ(set->parameterFor(Key::frequency(kRight, Key::Frequency::f1000))->value(), -2.0);
    EXPECT_EQ(set->parameterFor(Key::unknown())->value(), 7.0);
    EXPECT_EQ(set->parameterFor(Key::outputGain(kMono)), nullptr);
}

TEST(DspParametersConverterTest, NamesFromTheTimestampInTheLocalZone) {
    PinnedZoneAndLocale pinned;
    // 13:07 UTC plus the pinned hour gives 14:07, shown on a 12-hour clock as 02:07 PM.
    EXPECT_EQ(DspParametersConverter::name(at(1614949620)), "Mar 05 2021, 02:07 PM");
    // This moment is 23:30 UTC on 31 December 2021. The added hour moves day, month and year
    // forward, and the hour after midnight is written as 12 AM, not 00.
    EXPECT_EQ(DspParametersConverter::name(at(1640993400)), "Jan 01 2022, 12:30 AM");

    GenericDspParameters noName;
    noName.timestamp = at(1614949620);
    EXPECT_EQ(DspParametersConverter::parametersSet(noName)->name(), "Mar 05 2021, 02:07 PM");

    // A name that is present but empty is handled like a missing one, so the timestamp supplies it
    // again.
    GenericDspParameters emptyName;
    emptyName.name = "";
    emptyName.timestamp = at(1614949620);
    EXPECT_EQ(DspParametersConverter::parametersSet(emptyName)->name(), "Mar 05 2021, 02:07 PM");

    // A real name wins over the timestamp, and its non-ASCII character comes through unchanged.
    GenericDspParameters named;
    named.name = "Café";
    named.timestamp = at(1614949620);
    EXPECT_EQ(DspParametersConverter::parametersSet(named)->name(), "Café");
}

// The reader must take the current time once and use it for both fields. With two clock readings
// the stored timestamp could differ from the one behind the name, and the name itself would differ
// if a minute passed in between.
TEST(DspParametersConverterTest, ABackendSetWithoutNameOrTimestampUsesOneMomentForBoth) {
    PinnedZoneAndLocale pinned;
    auto set = DspParametersConverter::parametersSet(GenericDspParameters());
    const auto stamp = std::any_cast<Date>(set->meta().at("meta_timestamp"));
    EXPECT_EQ(set->name(), DspParametersConverter::name(stamp));
    EXPECT_EQ(set->timestamp(), stamp);
}

TEST(DspParametersConverterTest, ReadsABackendSet) {
    GenericDspParameters generic;
    generic.id = "set-2";
    generic.stableId = "stable";
    generic.userId = "user-9";
    generic.hearingProfileId = "hp-2";
    generic.type = "GenericDspParameters";
    generic.optimizationAlgorithmId = "xr_manual";
    generic.processingAlgorithmId = "fb_comp_stereo";
    generic.name = "Mine";
    generic.timestamp = at(1600000000);
    generic.parameters = json{{"gains-filterbank-inputgain", 3}};

    auto set = DspParametersConverter::parametersSet(generic);
    EXPECT_EQ(set->id(), "set-2");
    EXPECT_EQ(set->stableId(), "stable");
    EXPECT_EQ(set->optimizationAlgorithmId(), "xr_manual");
    EXPECT_EQ(set->processingAlgorithmId(), "fb_comp_stereo");
    // The four entries that a cached set also gets, plus the type, which is read from backend
    // records only.
    EXPECT_EQ(set->meta().size(), 5u);
    EXPECT_EQ(set->name(), "Mine");
    EXPECT_EQ(set->type(), "GenericDspParameters");
    EXPECT_EQ(set->hearingProfileId(), "hp-2");
    EXPECT_EQ(set->timestamp(), at(1600000000));
    EXPECT_FALSE(set->isDefault()) << "a missing flag reads false";
    EXPECT_EQ(std::any_cast<bool>(set->meta().at("meta_is_default")), false);
    EXPECT_EQ(set->userId(), "") << "the backend user id is not read";
    ASSERT_EQ(set->parameters().size(), 1u);
    // The JSON integer 3 is read as the double 3.0.
    EXPECT_EQ(set->parameterFor(Key::inputGain(kMono))->value(), 3.0);
}

// Numbers, booleans and strings become doubles; null, arrays and objects are skipped. Of the
// eleven entries the first three drop out, which leaves eight. Strings are read from the front as
// far as they form a number: " -1e2ms" gives -100 despite the leading space and the trailing
// letters, and "abc" gives 0.0 instead of being skipped.
TEST(DspParametersConverterTest, ReadsBackendValuesAsDoubles) {
    GenericDspParameters generic;
    generic.parameters = json{
        {"outputgain", nullptr},
        {"outputlimiter-thresh", json::array({1, 2})},
        {"outputlimiter-ratio", json::object({{"a", 1}})},
        {"outputlimiter-attack", "2.5"},
        {"outputlimiter-release", " -1e2ms"},
        {"gains-filterbank-scaler", "abc"},
        {"gains-filterbank-inputgain", true},
        {"gains-filterbank-freq1", false},
        {"gains-filterbank-freq2", -0.25},
        {"gains-filterbank-freq3", "1e400"},
        {"gains-filterbank-freq4", ".5"},
    };
    auto set = DspParametersConverter::parametersSet(generic);
    EXPECT_EQ(set->parameters().size(), 8u);
    EXPECT_EQ(set->parameterFor(Key::outputGain(kMono)), nullptr);
    EXPECT_EQ(set->parameterFor(Key::outputlimiterThresh(kMono)), nullptr);
    EXPECT_EQ(set->parameterFor(Key::outputlimiterRatio(kMono)), nullptr);
    EXPECT_EQ(set->parameterFor(Key::outputlimiterAttack(kMono))->value(), 2.5);
    EXPECT_EQ(set->parameterFor(Key::outputlimiterRelease(kMono))->value(), -100.0);
    EXPECT_EQ(set->parameterFor(Key::filterbankScaler(kMono))->value(), 0.0);
    EXPECT_EQ(set->parameterFor(Key::inputGain(kMono))->value(), 1.0);
    EXPECT_EQ(set->parameterFor(Key::frequency(kMono, Key::Frequency::f250))->value(), 0.0);
    EXPECT_EQ(set->parameterFor(Key::frequency(kMono, Key::Frequency::f500))->value(), -0.25);
    // "1e400" is beyond the range of a double and is kept as infinity, so code using these values
    // cannot assume that they are finite.
    EXPECT_TRUE(std::isinf(set->parameterFor(Key::frequency(kMono, Key::Frequency::f750))->value()));
    EXPECT_EQ(set->parameterFor(Key::frequency(kMono, Key::Frequency::f1000))->value(), 0.5);
}

TEST(DspParametersConverterTest, ParametersThatAreNotAnObjectGiveNone) {
    // Covers an absent optional as well as one holding JSON null, which are different states, and
    // then an array, a number and a string. The string is itself a valid key name, yet without a
    // value it yields no parameter.
    for (const std::optional<json>& parameters :
         {std::optional<json>(), std::optional<json>(json::array({1})), std::optional<json>(json(3)),
          std::optional<json>(json("outputgain")), std::optional<json>(json(nullptr))}) {
        GenericDspParameters generic;
        generic.parameters = parameters;
        EXPECT_FALSE(DspParametersConverter::parametersSet(generic)->hasParameters());
    }
}

TEST(DspParametersConverterTest, LogsWhatItCannotUse) {
    auto sink = std::make_shared<foundation::MemorySink>();
    // The logger is shared by the whole process, so the sink has to be removed again at the end or
    // it would go on collecting messages from later tests.
    foundation::Logger::shared().addSink(sink);
    GenericDspParameters generic;
    generic.id = "set-8";
    generic.parameters = json{{"outputgain", nullptr}, {"mystery", 1}};
    (void)DspParametersConverter::parametersSet(generic);
    // Reuses the same record with an array in place of the object, which triggers the third
    // message; the first conversion gives the other two.
    generic.parameters = json::array();
    (void)DspParametersConverter::parametersSet(generic);
    // Flushing first keeps the checks independent of whether the logger delivers messages at once.
    foundation::Logger::shared().flush();
    EXPECT_TRUE(sink->contains("Skipped DSP parameter \"outputgain\" of set set-8"));
    EXPECT_TRUE(sink->contains("Unknown DSP parameter key \"mystery\" in set set-8"));
    EXPECT_TRUE(sink->contains("DSP parameters of set set-8 are not an object"));
    foundation::Logger::shared().removeSink(sink);
}

TEST(DspParametersConverterTest, WritesABackendSet) {
    auto set = DspParametersSet::make("set-3", "stable-3", "xr_manual", "fb_comp_stereo", {}, {});
    set->parameters().insert(Key::inputGain(kLeft), -3.0);
    set->parameters().insert(Key::compressorRatio(kRight, Key::Frequency::f8000), 1.5);

    auto generic = DspParametersConverter::genericParameters(*set);
    EXPECT_EQ(generic->id, "set-3");
    EXPECT_EQ(generic->hearingProfileId, "");
    EXPECT_EQ(generic->type, "GenericDspParameters");
    EXPECT_EQ(generic->optimizationAlgorithmId, "xr_manual");
    EXPECT_EQ(generic->processingAlgorithmId, "fb_comp_stereo");
    EXPECT_EQ(generic->name, "");
    // The set has no timestamp of its own, so only the presence of one can be checked.
    EXPECT_TRUE(generic->timestamp.has_value());
    EXPECT_EQ(generic->isDefault, false);
    // The stable id is not written even though the set has one, "stable-3", so it cannot survive a
    // trip through the backend form.
    EXPECT_FALSE(generic->stableId.has_value());
    EXPECT_FALSE(generic->userId.has_value());
    const json expected = {{"leftchannel-input-gain-left", -3.0},
                           {"rightchannel-compressor-9-right-compressor-ratio", 1.5}};
    EXPECT_EQ(generic->parameters, expected);
    EXPECT_TRUE(set->meta().empty()) << "the argument is only read";
}

TEST(DspParametersConverterTest, RoundTripsThroughTheBackendForm) {
    PinnedZoneAndLocale pinned;
    auto set = DspParametersSet::make("set-4", "stable-4", "xr_preset", "fb_comp_stereo", {}, {});
    set->setName("Louder");
    set->setHearingProfileId("hp-4");
    set->setIsDefault(true);
    set->setTimestamp(at(1614949620));
    set->setUserId("user-4");
    // Gives every known key a value. Quarters are exact in binary, for example 10 characters give
    // 2.5, so the sets can be compared for equality without a tolerance.
    for (const Key& key : Key::allKeys()) set->parameters().insert(key, static_cast<double>(key.description().size()) / 4);

    auto back = DspParametersConverter::parametersSet(*DspParametersConverter::genericParameters(*set));
    EXPECT_EQ(back->id(), "set-4");
    // Stable id and user id are lost on the way, while the type is gained: the set never had one,
    // but the writer fills it in.
    EXPECT_EQ(back->stableId(), "");
    EXPECT_EQ(back->optimizationAlgorithmId(), "xr_preset");
    EXPECT_EQ(back->processingAlgorithmId(), "fb_comp_stereo");
    EXPECT_EQ(back->name(), "Louder");
    EXPECT_EQ(back->hearingProfileId(), "hp-4");
    EXPECT_TRUE(back->isDefault());
    EXPECT_EQ(back->timestamp(), at(1614949620));
    EXPECT_EQ(back->type(), "GenericDspParameters");
    EXPECT_EQ(back->userId(), "");
    EXPECT_EQ(back->parameters(), set->parameters());
    // One entry per known key. If two keys shared a string, or a key's string did not read back as
    // the same key, entries would merge and the count would fall. Adding or removing keys means
    // updating this number.
    EXPECT_EQ(back->parameters().size(), 171u);

    // A set without a name comes back named after its timestamp.
    auto unnamed = DspParametersSet::make("set-5", "", "", "fb_comp", {}, {});
    unnamed->setTimestamp(at(1614949620));
    auto unnamedBack = DspParametersConverter::parametersSet(*DspParametersConverter::genericParameters(*unnamed));
    EXPECT_EQ(unnamedBack->name(), "Mar 05 2021, 02:07 PM");
    EXPECT_EQ(unnamedBack->processingAlgorithmId(), "fb_comp");
}

TEST(DspParametersConverterTest, TheUnknownKeyTravelsUnderTheEmptyString) {
    auto set = DspParametersSet::make("set-6", "", "", "", {}, {});
    // A string that matches no key becomes the unknown key and its text is not kept, so "mystery"
    // does not appear in the written parameters.
    set->parameters().insert(Key("mystery"), 9.0);
    auto generic = DspParametersConverter::genericParameters(*set);
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma inside the braces.
    EXPECT_EQ(generic->parameters, (json{{"", 9.0}}));
    auto back = DspParametersConverter::parametersSet(*generic);
    ASSERT_EQ(back->parameters().size(), 1u);
    EXPECT_EQ(back->parameterFor(Key::unknown())->value(), 9.0);
}

TEST(DspParametersConverterTest, OneValuePerKeyReachesTheBackend) {
    auto set = DspParametersSet::make("set-7", "", "", "", {}, {});
    set->parameters().insert(Key::outputGain(kMono), 1.0);
    // The key built from the string equals the one from the factory function, so both inserts
    // address one parameter and the later value, 2.0, is written.
    set->parameters().insert(Key("outputgain"), 2.0);
    auto generic = DspParametersConverter::genericParameters(*set);
    EXPECT_EQ(generic->parameters, (json{{"outputgain", 2.0}}));
}

// Only the exact id "fb_comp" counts as mono. The match is case-sensitive, a longer id with the
// same beginning is not enough, and a record without an id is not mono.
TEST(DspParametersConverterTest, MonoBackendSets) {
    GenericDspParameters generic;
    EXPECT_FALSE(app::isMono(generic));
    generic.processingAlgorithmId = "fb_comp";
    EXPECT_TRUE(app::isMono(generic));
    generic.processingAlgorithmId = "fb_comp_stereo";
    EXPECT_FALSE(app::isMono(generic));
    generic.processingAlgorithmId = "FB_COMP";
    EXPECT_FALSE(app::isMono(generic));
}

}  // namespace
