/*
 * Puts the decoder registry through its value, consuming, optional and dictionary forms, comparing
 * decoded values and failure texts. Small structs stand in for real models: a decode function is
 * registered for a result type, and later calls reach it by naming that type. Registration goes
 * through static calls and carries over from suite setup into the tests, so a struct that must
 * have no list entry has to stay unregistered throughout. The consuming tests also watch the
 * source array while it is being decoded, through a global pointer that is set only around that
 * one call.
 */
#include <gtest/gtest.h>

#include "kestro_client/decoders.h"
#include "support/scoped_environment.h"

using kestro::Date;
using kestro::Decoders;
using kestro::DecodingError;
using Json = nlohmann::json;
using namespace std::chrono;

namespace {

// A stand-in model to exercise the registry the way the model classes use it.
struct Probe {
    static constexpr const char* kTypeName = "Probe";
    std::optional<std::string> name;
    std::optional<Date> timestamp;
};
using ProbeRef = std::shared_ptr<Probe>;

// A model with no list entry.
struct Unlisted {
    static constexpr const char* kTypeName = "Unlisted";
};

// A source that is not an object is refused here under the model's own name. After that, a missing
// or null field stays empty, while a value of the wrong kind throws straight out and the
// half-built probe is dropped: {"name": 42} therefore reports 42, not the whole object. Other
// keys, such as "extra", are not looked at.
ProbeRef decodeProbe(const Json& source) {
    if (!source.is_object()) throw Decoders::notConvertible(source, "Probe");
    auto probe = std::make_shared<Probe>();
    probe->name = Decoders::decodeOptional<std::string>(source, "name");
    probe->timestamp = Decoders::decodeOptional<Date>(source, "timestamp");
    return probe;
}

class DecodersTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The list entry sends its elements back
    // through the registry as ProbeRef, so both entries are needed. Unlisted gets neither on
    // purpose.
    static void SetUpTestSuite() {
        Decoders::addDecoder<ProbeRef>(decodeProbe);
        Decoders::addDecoder<std::vector<ProbeRef>>([](const Json& source) { return Decoders::decodeList<ProbeRef>(source); });
    }
};

// Returns the error's description, or "(decoded)" when nothing was thrown, so a decode that
// wrongly succeeds shows up as a text mismatch. That marker contains no type name, which keeps the
// checks using find() honest too. Any other exception type passes through and fails the test.
std::string failure(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.error().code, 500);
        EXPECT_EQ(error.error().domain, kestro::KestroErrorDomain);
        return error.error().localizedDescription();
    }
    return "(decoded)";
}

// The sum is counted in milliseconds, so the cast is needed to reach Date's own tick. The calendar
// fields are not checked; callers must pass a real date.
Date utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return time_point_cast<Date::duration>(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
                                           milliseconds{ms});
}

using test_support::ScopedTimeZone;

}  // namespace

TEST_F(DecodersTest, DatesDecodeByPatternAndFromMilliseconds) {
    // Must be in place before the first decode, because a date without a time is read in the local
    // zone.
    ScopedTimeZone berlin("Europe/Berlin");  // local midnight is not UTC midnight
    struct Case {
        Json source;
        Date expected;
    };
    // An offset is subtracted to reach UTC: 05:06:07+02:00 is 03:06:07. Text keeps its fraction
    // down to microseconds, but a millisecond number loses everything below a second, towards
    // zero: 1500 gives second 1 and -1500 gives second -1, which is 23:59:59, where rounding down
    // would give 23:59:58.
    const Case cases[] = {
        {"2021-03-04", utc(2021, 3, 3, 23, 0, 0)},  // local midnight, CET = UTC+1
        {"2021-03-04T05:06:07Z", utc(2021, 3, 4, 5, 6, 7)},
        {"2021-03-04T05:06:07+02:00", utc(2021, 3, 4, 3, 6, 7)},
        {"2021-03-04T05:06:07.890+01:00", utc(2021, 3, 4, 4, 6, 7, 890)},
        {"2021-03-04T05:06:07.890Z", utc(2021, 3, 4, 5, 6, 7, 890)},
        {"2021-03-04T05:06:07.890123Z", utc(2021, 3, 4, 5, 6, 7, 890) + microseconds{123}},
        {1500, utc(1970, 1, 1, 0, 0, 1)},
        {-1500, utc(1969, 12, 31, 23, 59, 59)},
        {1500.0, utc(1970, 1, 1, 0, 0, 1)},
        {1614834367000, utc(2021, 3, 4, 5, 6, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.dump());
        EXPECT_EQ(Decoders::decode<Date>(c.source), c.expected);
    }
}

TEST_F(DecodersTest, UnreadableDatesFailNamingTheSource) {
    // The patterns are strict about form and range: separators, an existing day, an hour below 24,
    // a colon in the offset and a T before the time are all required. A number must be whole, so
    // 1500.5 fails although 1500.0 decodes.
    for (const Json& source : {Json("20210304"), Json("04.03.2021"), Json("2021-02-30"), Json("2021-03-04T25:00:00Z"),
                               Json("2021-03-04T05:06:07+0100"), Json("2021-03-04 05:06:07"), Json(1500.5), Json(true),
                               Json::object()}) {
        SCOPED_TRACE(source.dump());
        EXPECT_EQ(failure([&] { Decoders::decode<Date>(source); }), "formatter failed to parse " + source.dump());
    }
}

TEST_F(DecodersTest, NumbersAndBooleansDecodeByKind) {
    // Boolean: true/false or a number equal to 1 or 0.
    EXPECT_TRUE(Decoders::decode<bool>(Json(1)));
    EXPECT_FALSE(Decoders::decode<bool>(Json(0)));
    EXPECT_TRUE(Decoders::decode<bool>(Json(true)));
    // Only the type part of the text is compared in checks like this one; the full wording is
    // pinned by the String and Int cases further down.
    EXPECT_NE(failure([] { Decoders::decode<bool>(Json("true")); }).find("type Bool"), std::string::npos);
    EXPECT_NE(failure([] { Decoders::decode<bool>(Json(2)); }).find("type Bool"), std::string::npos);
    // Fixed-width integers drop the fraction and take booleans.
    EXPECT_EQ(Decoders::decode<std::int64_t>(Json(1.9)), 1);
    // Truncation goes towards zero; rounding down would give -2.
    EXPECT_EQ(Decoders::decode<std::int64_t>(Json(-1.9)), -1);
    EXPECT_EQ(Decoders::decode<std::int64_t>(Json(true)), 1);
    EXPECT_EQ(Decoders::decode<std::int32_t>(Json(7.5)), 7);
    // A value beyond the range is clamped to the limit and does not fail: 1e12 becomes 2147483647.
    EXPECT_EQ(Decoders::decode<std::int32_t>(Json(1e12)), INT32_MAX);
    // The word-sized integer needs an exact integral value.
    EXPECT_EQ(Decoders::decode<kestro::Int>(Json(42)), 42);
    EXPECT_EQ(Decoders::decode<kestro::Int>(Json(42.0)), 42);
    EXPECT_EQ(failure([] { Decoders::decode<kestro::Int>(Json(1.9)); }),
              "Source 1.9 is not convertible to type Int: Maybe swagger file is insufficient");
    // Doubles hold the value exactly.
    EXPECT_EQ(Decoders::decode<double>(Json(250)), 250.0);
    EXPECT_EQ(Decoders::decode<double>(Json(-10)), -10.0);
    // This is 2^53 + 1, the first whole number a double cannot hold. Converting it would silently
    // give 9007199254740992, so it is refused.
    EXPECT_NE(failure([] { Decoders::decode<double>(Json(9007199254740993LL)); }).find("type Double"), std::string::npos);
    EXPECT_NE(failure([] { Decoders::decode<double>(Json(nullptr)); }).find("type Double"), std::string::npos);
    // Number objects take numbers and booleans alike.
    EXPECT_TRUE(Decoders::decode<kestro::NumberObject>(Json(true)).boolValue());
    EXPECT_TRUE(Decoders::decode<kestro::NumberObject>(Json(1)).boolValue());
    EXPECT_NE(failure([] { Decoders::decode<kestro::NumberObject>(Json("1")); }).find("type NSNumber"), std::string::npos);
    // No conversion between strings and numbers.
    EXPECT_EQ(failure([] { Decoders::decode<std::string>(Json(42)); }),
              "Source 42 is not convertible to type String: Maybe swagger file is insufficient");
    EXPECT_EQ(Decoders::decode<Json>(Json{{"a", 1}}), (Json{{"a", 1}}));
}

TEST_F(DecodersTest, ModelsAndListsGoThroughTheRegistry) {
    const auto probe = Decoders::decode<ProbeRef>(Json{{"name", "p"}, {"timestamp", "2021-03-04T05:06:07Z"}, {"extra", 1}});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->name, "p");
    EXPECT_EQ(probe->timestamp, utc(2021, 3, 4, 5, 6, 7));
    const auto empty = Decoders::decode<ProbeRef>(Json::object());
    EXPECT_FALSE(empty->name);
    // An explicit null counts as an absent field, whereas null for the whole model is an error, as
    // checked below.
    EXPECT_FALSE(Decoders::decode<ProbeRef>(Json{{"name", nullptr}})->name);

    const auto list = Decoders::decode<std::vector<ProbeRef>>(Json::array({{{"name", "a"}}, {{"name", "b"}}}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->name, "b");

    EXPECT_EQ(failure([] { Decoders::decode<ProbeRef>(Json(nullptr)); }),
              "Source null is not convertible to type Probe: Maybe swagger file is insufficient");
    EXPECT_EQ(failure([] { Decoders::decode<std::vector<ProbeRef>>(Json::object()); }),
              "Source {} is not convertible to type Array<Probe>: Maybe swagger file is insufficient");
    // One bad field fails the whole decode.
    EXPECT_EQ(failure([] { Decoders::decode<ProbeRef>(Json{{"name", 42}}); }),
              "Source 42 is not convertible to type String: Maybe swagger file is insufficient");
}

TEST_F(DecodersTest, EmptyArraysDecodeAsEmptyListsEvenWithoutAListEntry) {
    // With no element there is nothing to look up a decoder for, so the missing entry goes
    // unnoticed. One element is enough to need it, and the failure then names the whole array and
    // its list type.
    EXPECT_TRUE(Decoders::decode<std::vector<std::shared_ptr<Unlisted>>>(Json::array()).empty());
    EXPECT_TRUE(Decoders::decode<std::vector<std::string>>(Json::array()).empty());
    EXPECT_EQ(Decoders::decode<std::vector<std::string>>(Json::array({"a", "b"})), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(failure([] { Decoders::decode<std::vector<std::shared_ptr<Unlisted>>>(Json::array({Json::object()})); }),
              "Source [{}] is not convertible to type Array<Unlisted>: Maybe swagger file is insufficient");
}

// Models registered as built-ins, as the model classes are, for the consuming form.
struct Streamed {
    static constexpr const char* kTypeName = "Streamed";
    std::string name;
    std::size_t releasedBefore = 0;  // elements of the source already null when it was decoded
};
struct Replaced {
    static constexpr const char* kTypeName = "Replaced";
};
// Points at the array being consumed for the length of that decode and is null otherwise, in which
// case decodeStreamed counts nothing.
const Json* gStreamedSource = nullptr;

// The order of the checks matters: a const lookup with [] is only valid on an object that has the
// key.
std::shared_ptr<Streamed> decodeStreamed(const Json& source) {
    if (!source.is_object() || !source.contains("name") || !source["name"].is_string()) {
        throw Decoders::notConvertible(source, "Streamed");
    }
    auto model = std::make_shared<Streamed>();
    model->name = source["name"];
    if (gStreamedSource) {
        // Rescans the whole array for every element, so the count shows the state at the moment
        // this one is decoded.
        for (const auto& element : *gStreamedSource) model->releasedBefore += element.is_null() ? 1 : 0;
    }
    return model;
}

TEST_F(DecodersTest, TheConsumingFormReleasesEachElementOnceDecoded) {
    Decoders::registerBuiltIn<std::shared_ptr<Streamed>>(decodeStreamed);
    Decoders::registerBuiltInList<Streamed>();
    const Json list = Json::array({{{"name", "a"}}, {{"name", "b"}}, {{"name", "c"}}});

    // The value form serves as the reference; its source is const and cannot be emptied.
    const auto copied = Decoders::decode<std::vector<std::shared_ptr<Streamed>>>(list);
    Json source = list;
    // std::move below is only a cast, so the pointer keeps seeing the very array whose elements
    // are being released.
    gStreamedSource = &source;
    const auto consumed = Decoders::decodeConsuming<std::vector<std::shared_ptr<Streamed>>>(std::move(source));
    // Cleared before source goes out of scope, and so that the decodes below do not count its
    // leftovers.
    gStreamedSource = nullptr;
    ASSERT_EQ(consumed.size(), copied.size());
    for (std::size_t i = 0; i < consumed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(consumed[i]->name, copied[i]->name);
        // Never the parsed element beside the model made from it.
        EXPECT_EQ(consumed[i]->releasedBefore, i);
    }

    // Whatever the source, failures read as those of the value form.
    for (const Json& bad : {Json::object(), Json::array({{{"name", "a"}}, {{"name", 1}}}), Json(nullptr)}) {
        SCOPED_TRACE(bad.dump());
        // The copy is made inside the lambda because the consuming form needs a source it may
        // empty, while bad is still needed for the comparison. The second source fails only after
        // its first element has been decoded.
        EXPECT_EQ(failure([&] { Json copy = bad; Decoders::decodeConsuming<std::vector<std::shared_ptr<Streamed>>>(std::move(copy)); }),
                  failure([&] { Decoders::decode<std::vector<std::shared_ptr<Streamed>>>(bad); }));
    }
    EXPECT_TRUE(Decoders::decodeConsuming<std::vector<std::shared_ptr<Streamed>>>(Json::array()).empty());
    EXPECT_EQ(Decoders::decodeConsuming<std::string>(Json("text")), "text");
}

TEST_F(DecodersTest, TheConsumingFormHonoursAReplacedListEntry) {
    Decoders::registerBuiltIn<std::shared_ptr<Replaced>>([](const Json&) { return std::make_shared<Replaced>(); });
    Decoders::registerBuiltInList<Replaced>();
    EXPECT_EQ(Decoders::decodeConsuming<std::vector<std::shared_ptr<Replaced>>>(Json::array({1, 2})).size(), 2u);
    // The result size tells which decoder ran: the built-in list gives one model per element, so
    // 2, while the replacement ignores its source and gives 5 null pointers. A consuming form that
    // kept its own loop would still return 2.
    Decoders::addDecoder<std::vector<std::shared_ptr<Replaced>>>(
        [](const Json&) { return std::vector<std::shared_ptr<Replaced>>(5); });
    EXPECT_EQ(Decoders::decodeConsuming<std::vector<std::shared_ptr<Replaced>>>(Json::array({1, 2})).size(), 5u);
}

TEST_F(DecodersTest, OptionalAndDictionaryForms) {
    // A null pointer and a pointer to a JSON null both mean no value.
    EXPECT_EQ(Decoders::decodeOptional<std::string>(nullptr), std::nullopt);
    const Json null;
    EXPECT_EQ(Decoders::decodeOptional<std::string>(&null), std::nullopt);
    EXPECT_EQ(Decoders::decodeOptional<std::string>(Json{{"k", "v"}}, "k"), "v");
    // Keys are matched by exact case.
    EXPECT_EQ(Decoders::decodeOptional<std::string>(Json{{"K", "v"}}, "k"), std::nullopt);
    const auto map = Decoders::decodeDictionary<double>(Json{{"a", 1}, {"b", 2.5}});
    EXPECT_EQ(map.at("b"), 2.5);
    // An empty array is not accepted as an empty dictionary.
    EXPECT_NE(failure([] { Decoders::decodeDictionary<double>(Json::array()); }).find("Dictionary<String,Double>"),
              std::string::npos);
}
