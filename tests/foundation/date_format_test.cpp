/*
 * Checks DateFormat in both directions, from seconds since 1970 to patterned text and from ISO
 * 8601 text back to seconds. Tests that format pin the process time zone first, since local output
 * depends on it while UTC output must not. Parsing yields an empty result for malformed text, and
 * the last test joins both halves in a zone with a half-hour offset.
 */
#include "foundation/date_format.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_environment.h"

using foundation::DateFormat;

namespace {

class DateFormatTest : public ::testing::Test {
protected:
    void pinZone(const char* tz) { zone_.set(tz); }
    test_support::ScopedTimeZone zone_;
};

// 2026-12-19 03:58:24.123 UTC
constexpr double kSample = 1797652704.123;

}  // namespace

TEST_F(DateFormatTest, FormatsTheLogPatternInUtc) {
    pinZone("UTC");
    EXPECT_EQ(DateFormat::format(kSample, DateFormat::kLogPattern), "2026-12-19 03:58:24:123+0000");
    EXPECT_EQ(DateFormat::format(kSample, DateFormat::kIso8601Milliseconds), "2026-12-19T03:58:24.123+0000");
    EXPECT_EQ(DateFormat::format(kSample, DateFormat::kDay), "2026-12-19");
    // Text in single quotes is copied literally. ZZZZZ prints a plain Z for UTC and an offset with
    // a colon elsewhere, such as +05:30.
    EXPECT_EQ(DateFormat::format(kSample, "yyyy-MM-dd'T'HH:mm:ssZZZZZ"), "2026-12-19T03:58:24Z");
}

TEST_F(DateFormatTest, FormatsLocalTimeWithTheZoneOffset) {
    pinZone("Asia/Kolkata");  // +05:30, no daylight saving
    EXPECT_EQ(DateFormat::format(kSample, DateFormat::kLogPattern, DateFormat::Zone::Local),
              "2026-12-19 09:28:24:123+0530");
    EXPECT_EQ(DateFormat::format(kSample, "HH:mm ZZZZZ", DateFormat::Zone::Local), "09:28 +05:30");
    // Five hours behind UTC, 03:58 becomes 22:58 on the day before, so the date fields have to
    // follow the offset too.
    pinZone("America/New_York");
    EXPECT_EQ(DateFormat::format(kSample, DateFormat::kLogPattern, DateFormat::Zone::Local),
              "2026-12-18 22:58:24:123-0500");
    // UTC output ignores TZ.
    EXPECT_EQ(DateFormat::format(kSample, DateFormat::kDay), "2026-12-19");
}

TEST_F(DateFormatTest, TruncatesMillisecondsAndHandlesTimePoints) {
    pinZone("UTC");
    EXPECT_EQ(DateFormat::format(0.9999, "ss.SSS"), "00.999");
    // Times before 1970 round down, not towards zero: -0.5 is second -1 plus 500 ms, which prints
    // as 59.500.
    EXPECT_EQ(DateFormat::format(-0.5, "yyyy-MM-dd HH:mm:ss.SSS"), "1969-12-31 23:59:59.500");
    using namespace std::chrono;
    system_clock::time_point tp{seconds(1797652704) + milliseconds(7)};
    EXPECT_EQ(DateFormat::format(tp, DateFormat::kLogPattern), "2026-12-19 03:58:24:007+0000");
    // Single-letter fields carry no zero padding, and two quotes inside quoted text give one
    // apostrophe.
    EXPECT_EQ(DateFormat::format(tp, "yy/M/d h:mm a 'o''clock'"), "26/12/19 3:58 AM o'clock");
}

TEST_F(DateFormatTest, FormatsLeapDays) {
    pinZone("UTC");
    auto leap = DateFormat::parseIso8601("2024-02-29T12:00:00Z");
    ASSERT_TRUE(leap);
    EXPECT_EQ(DateFormat::format(*leap, DateFormat::kDay), "2024-02-29");
    EXPECT_EQ(DateFormat::format(*leap + 86400, DateFormat::kDay), "2024-03-01");
}

TEST_F(DateFormatTest, ParsesIso8601WithOffsetsAndFractions) {
    // Offsets are subtracted to reach UTC: 05:58:24+02:00 is 03:58:24Z. In -00:30 the sign has to
    // apply to the minutes even though the hours are zero, so 03:28:24.5 moves forward to
    // 03:58:24.5.
    const std::pair<const char*, double> cases[] = {
        {"2026-12-19T03:58:24Z", 1797652704.0},
        {"2026-12-19T03:58:24.123Z", 1797652704.123},
        {"2026-12-19T05:58:24.123+02:00", 1797652704.123},
        {"2026-12-19T05:58:24+0200", 1797652704.0},
        {"2026-12-18T22:58:24-05", 1797652704.0},
        {"2026-12-19T03:28:24.5-00:30", 1797652704.5},
        {"1970-01-01T00:00:00Z", 0.0},
        {"2000-02-29T00:00:00Z", 951782400.0},
        {"2026-12-19T03:58:24.123456Z", 1797652704.123456},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = DateFormat::parseIso8601(text);
        ASSERT_TRUE(parsed) << text;
        // Doubles of this size are about 2.4e-7 apart, so a microsecond is close to the finest
        // difference worth checking.
        EXPECT_NEAR(*parsed, expected, 1e-6) << text;
    }
    auto tp = DateFormat::parseIso8601TimePoint("2026-12-19T03:58:24.123Z");
    ASSERT_TRUE(tp);
    // duration_cast truncates, so a time point even slightly under .123 would come out as 122
    // here.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(tp->time_since_epoch()).count(), 1797652704123LL);
}

TEST_F(DateFormatTest, RejectsMalformedDates) {
    // Covers a missing zone, fields out of range, days that do not exist (1900 was no leap year,
    // unlike 2000), a fraction without digits, incomplete offsets and trailing text.
    for (const char* bad : {"", "2026-12-19", "2026-12-19T03:58:24", "2026-12-19 03:58:24Z", "2026-13-01T00:00:00Z",
                            "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2026-04-31T00:00:00Z",
                            "2026-12-19T24:00:00Z", "2026-12-19T03:60:00Z", "2026-12-19T03:58:24.Z",
                            "2026-12-19T03:58:24+2", "2026-12-19T03:58:24+02:0", "2026-12-19T03:58:24Zjunk",
                            "26-12-19T03:58:24Z", "2026-12-19T03:58:24+25:00", "abcd-ef-ghTij:kl:mnZ"}) {
        EXPECT_FALSE(DateFormat::parseIso8601(bad)) << bad;
    }
}

TEST_F(DateFormatTest, FormatThenParseRoundTripsInAnyZone) {
    pinZone("Australia/Adelaide");
    auto text = DateFormat::format(kSample, DateFormat::kIso8601Milliseconds, DateFormat::Zone::Local);
    // The offset in December is +10:30, which includes summer time.
    EXPECT_EQ(text, "2026-12-19T14:28:24.123+1030");
    auto back = DateFormat::parseIso8601(text);
    ASSERT_TRUE(back);
    EXPECT_NEAR(*back, kSample, 1e-6);
}
