/*
 * Pins down the text helpers with fixed inputs and exact outputs: Base64, percent encoding, UUIDs,
 * shortest number text and UTF-8 repair. Where an exact table would not cover enough, a test
 * checks a property instead, such as a round trip, a pattern or uniqueness. The tests share no
 * state and can run in any order.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <string>

using namespace foundation::text;

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(plain), encoded);
        auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
}

TEST(Base64Test, RoundTripsEveryByteValueIncludingZeros) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(std::uint8_t(i));
    // The extra zero makes 257 bytes, which is 85 groups of three and two left over, so the text
    // ends in padding and the last byte decoded is a zero.
    bytes.push_back(0);
    auto encoded = base64Encode(bytes);
    EXPECT_NE(encoded.find('+'), std::string::npos);
    EXPECT_NE(encoded.find('/'), std::string::npos);
    EXPECT_EQ(base64Decode(encoded), bytes);
}

TEST(Base64Test, RejectsMalformedInput) {
    // In turn: padding missing, padding short, a single data character, a foreign character, a
    // space, padding in front, data after padding, a trailing newline, and the URL-safe alphabet.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zm 9v", "=Zm9", "Zg==Zg==", "Zm9v\n", "Zm-_"}) {
        EXPECT_FALSE(base64Decode(bad)) << bad;
    }
}

TEST(PercentEncodingTest, EncodesEverythingButUnreservedCharacters) {
    EXPECT_EQ(percentEncodePathSegment("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percentEncodePathSegment("a/b?c#d%e"), "a%2Fb%3Fc%23d%25e");
    EXPECT_EQ(percentEncodePathSegment("x y+z&=;:@"), "x%20y%2Bz%26%3D%3B%3A%40");
    // The percent sign is itself encoded, so text that already looks encoded comes back unchanged
    // after one decoding and does not turn into a slash.
    EXPECT_EQ(percentEncodePathSegment("..%2F"), "..%252F");
    EXPECT_EQ(percentEncodePathSegment("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(percentEncodePathSegment(""), "");
}

TEST(PercentEncodingTest, KeepsOnlyTheExtraCharactersItIsGiven) {
    EXPECT_EQ(percentEncode("/home/a b/c?.html", "/"), "/home/a%20b/c%3F.html");
    EXPECT_EQ(percentEncode("a/b", ""), "a%2Fb");
    // The explicit length of 3 carries the zero byte in; a plain literal would end after "a".
    EXPECT_EQ(percentEncode(std::string_view("a\0b", 3), "/"), "a%00b");
}

TEST(UuidTest, IsUpperCaseCanonicalVersion4AndUnique) {
    // The third group must start with 4, the version, and the fourth with 8, 9, A or B, the
    // variant bits.
    const std::regex shape("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto u = uuidV4();
        EXPECT_TRUE(std::regex_match(u, shape)) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(ShortestNumberTest, GivesShortestTextThatRoundTrips) {
    EXPECT_EQ(shortestDouble(0.1), "0.1");
    EXPECT_EQ(shortestDouble(2.0), "2");
    EXPECT_EQ(shortestDouble(-1.5), "-1.5");
    EXPECT_EQ(shortestDouble(0.1 + 0.2), "0.30000000000000004");
    // The float needs its own function: widened to double, 0.1f would print as
    // 0.10000000149011612.
    EXPECT_EQ(shortestFloat(0.1f), "0.1");
    EXPECT_EQ(shortestFloat(16000.0f), "16000");
    for (double d : {1e-300, 123456.789, std::numeric_limits<double>::max(), 5e-324, -0.0}) {
        auto text = shortestDouble(d);
        // Starts at a value that is not among the inputs, so a parse that stores nothing cannot
        // pass as a zero.
        double back = 1;
        auto r = std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(r.ec, std::errc()) << text;
        EXPECT_EQ(back, d) << text;
        // Needed for -0.0, which compares equal to 0.0 and would hide a lost sign.
        EXPECT_EQ(std::signbit(back), std::signbit(d)) << text;
    }
    auto f = shortestFloat(3.14159274f);
    float fb = 0;
    std::from_chars(f.data(), f.data() + f.size(), fb);
    EXPECT_EQ(fb, 3.14159274f);
}

TEST(RepairUtf8Test, ReplacesOnlyTheBytesThatStartNoValidSequence) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
        std::size_t replaced;
    };
    // U+FFFD, the replacement character, in UTF-8. One stands for each bad byte, so the two bytes
    // left of a cut-off sequence give two of them.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "Mum's profile", "Mum's profile", 0},
        {"valid multibyte", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA7", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA7", 0},
        {"a stray byte", "A\xFF" "B", "A" + r + "B", 1},
        {"a truncated sequence at the end", "ok\xE2\x82", "ok" + r + r, 2},
        {"an overlong slash", "\xC0\xAF", r + r, 2},
        {"a surrogate", "\xED\xA0\x80", r + r + r, 3},
        {"empty", "", "", 0},
    };
    for (const auto& c : cases) {
        // A count that no case expects, so the function has to write the result even when it
        // replaced nothing.
        std::size_t replaced = 99;
        EXPECT_EQ(foundation::text::repairUtf8(c.in, &replaced), c.out) << c.what;
        EXPECT_EQ(replaced, c.replaced) << c.what;
    }
}
