/*
 * Pins down how optional values become JSON, header text and date strings. The helper tests cover
 * the filtering of absent entries and the conversion of values to text, and the encoding tests
 * build on that with a small model whose properties may all be missing.
 */
#include <gtest/gtest.h>

#include "kestro_client/api_helper.h"
#include "kestro_client/json_encodable.h"
#include "support/scoped_environment.h"

using kestro::APIHelper;
using Json = nlohmann::json;

namespace {

struct TestEvent : kestro::JSONEncodable {
    std::optional<std::string> eventType;
    std::optional<std::int64_t> eventTime;
    std::optional<bool> flag;
    // Filtering yields no value at all when every property is absent, so the fallback turns that
    // into an empty object. With just flag set to false the result is {"flag":false}.
    Json encodeToJSON() const override {
        return APIHelper::dropNilValues({{"event_type", kestro::encodeToJSON(eventType)},
                                         {"event_time", kestro::encodeToJSON(eventTime)},
                                         {"flag", kestro::encodeToJSON(flag)}})
            .value_or(Json::object());
    }
};

// Runs with another local time zone, restored afterwards.
using test_support::ScopedTimeZone;

}  // namespace

TEST(APIHelperTest, DropNilValuesKeepsPresentEntriesAndYieldsNoneWhenEmpty) {
    EXPECT_EQ(APIHelper::dropNilValues({}), std::nullopt);
    EXPECT_EQ(APIHelper::dropNilValues({{"a", std::nullopt}, {"b", std::nullopt}}), std::nullopt);
    // An empty string and false are present values and must survive. A filter that tested for
    // truth instead of presence would lose both.
    const auto kept = APIHelper::dropNilValues({{"a", std::nullopt}, {"b", Json("")}, {"c", Json(false)}});
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (Json{{"b", ""}, {"c", false}}));
}

TEST(APIHelperTest, StringifyBooleansTurnsOnlyBooleansIntoWords) {
    // Missing input gives an empty object here, unlike dropNilValues, which gives no value when
    // nothing is left.
    EXPECT_EQ(APIHelper::stringifyBooleans(std::nullopt), Json::object());
    // The numbers 1 and 0 guard against treating integers as booleans: they must stay numbers
    // while true and false become words.
    const auto result = APIHelper::stringifyBooleans(Json{{"flag", true}, {"off", false}, {"count", 1}, {"zero", 0}});
    EXPECT_EQ(result, (Json{{"flag", "true"}, {"off", "false"}, {"count", 1}, {"zero", 0}}));
}

TEST(APIHelperTest, DropNilHeadersWritesValuesAsText) {
    // A string value must arrive without JSON quotes, so abc= stays four characters long, whereas
    // a plain dump would add a quote at each end.
    const auto headers = APIHelper::dropNilHeaders(
        {{"X-Real-Ip", std::nullopt}, {"X-XR-Client-Auth", Json("abc=")}, {"X-Count", Json(3)}, {"X-Ratio", Json(0.5)}});
    EXPECT_EQ(headers, (std::map<std::string, std::string>{{"X-XR-Client-Auth", "abc="}, {"X-Count", "3"}, {"X-Ratio", "0.5"}}));
    EXPECT_TRUE(APIHelper::dropNilHeaders({{"X-Real-Ip", std::nullopt}}).empty());
}

TEST(JSONEncodingTest, ModelsLeaveOutAbsentPropertiesAndKeepOrderInArrays) {
    TestEvent empty;
    EXPECT_EQ(empty.encodeToJSON(), Json::object());
    TestEvent first;
    first.eventType = "open";
    first.flag = false;
    TestEvent second;
    second.eventTime = 12;
    const Json array = kestro::encodeToJSON(std::vector<TestEvent>{first, second});
    // Comparing the dumped text fixes the element order as well as the omission of absent keys.
    EXPECT_EQ(array.dump(), R"([{"event_type":"open","flag":false},{"event_time":12}])");
}

TEST(JSONEncodingTest, ValuesEncodeAsTheirJSONKinds) {
    EXPECT_TRUE(kestro::encodeToJSON(true).is_boolean());
    EXPECT_TRUE(kestro::encodeToJSON(std::int32_t{5}).is_number_integer());
    // Widening 0.1f to double and printing that would give 0.10000000149011612, so the encoder has
    // to keep the short float form.
    EXPECT_EQ(kestro::encodeToJSON(0.1f).dump(), "0.1");
    EXPECT_EQ(kestro::encodeToJSON(std::string("s")), "s");
    const Json raw = {{"k", {1, 2}}};
    EXPECT_EQ(kestro::encodeToJSON(raw), raw);
}

TEST(JSONEncodingTest, DatesAreWrittenInUTCWithMilliseconds) {
    using namespace std::chrono;
    const auto date = sys_days{year{2020} / January / 1} + hours{12} + milliseconds{250};
    // In January these zones lie 0, +9 and -3:30 hours from UTC, so local formatting would show
    // 21:00 or 08:30 instead of 12:00. The half-hour offset also exposes errors in the minutes.
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/St_Johns"}) {
        ScopedTimeZone scoped(zone);
        EXPECT_EQ(kestro::encodeDate(time_point_cast<kestro::Date::duration>(date)), "2020-01-01T12:00:00.250Z") << zone;
    }
}
