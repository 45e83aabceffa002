/*
 * Pins the text form of tuning parameters: how a path string becomes a typed key and is written
 * back, how channel and band numbers map to enum values and names, how a key with a value prints,
 * compares and hashes, and how Base64 text without its padding is decoded. The first two tests
 * work in opposite directions, one from hand-written paths to keys, the other from keys through
 * their own paths and back. Bands are numbered 1 to 10, and a number outside that range must give
 * an unknown key or an empty result.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "app/tuning/rtt_parameter_key.h"

using namespace app::rtt;

TEST(RTTParameterKeyTest, PathsParseToTheKeysThatWriteThem) {
    struct Case {
        std::string path;
        RTTParameterKey expected;
    } cases[] = {
        {"/fbcomp/compressors/compressor_3/thresh3", RTTParameterKey::compressorThresh(Frequency::f750)},
        {"/fbcomp/gain/filterbank/freq10", RTTParameterKey::frequency(Frequency::f8000)},
        {"/fbcomp/gain/filterbank/freq11", RTTParameterKey::unknown()},
        {"/fbcomp/gain/filterbank/freq", RTTParameterKey::unknown()},
        {"/fbcomp/compressors/compressor3/thresh3", RTTParameterKey::unknown()},
        {"/fbcomp/compressors/compressor_0/thresh0", RTTParameterKey::unknown()},
        {"/fbcomp/outputlimiter/thresh", RTTParameterKey::unknown()},
        {"", RTTParameterKey::unknown()},
        {"/fbcomp/gain/filterbank/inputgain", RTTParameterKey::inputgain()},
        {"/fbcomp/outputgain", RTTParameterKey::outputgain()},
        {"/fbcomp/outputgain/", RTTParameterKey::unknown()},
        // The pattern may sit anywhere; the first number of the path decides the band.
        {"x/fbcomp/gain/filterbank/freq2", RTTParameterKey::frequency(Frequency::f500)},
        {"/fbcomp/compressors/compressor_5/thresh9", RTTParameterKey::compressorThresh(Frequency::f1500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        RTTParameterKey key(c.path);
        EXPECT_EQ(key, c.expected);
        // The kind is checked besides equality, so a failure also shows whether the path was taken
        // for the wrong sort of parameter.
        EXPECT_EQ(key.kind(), c.expected.kind());
    }
    EXPECT_EQ(RTTParameterKey::compressorThresh(Frequency::f750).description(), "/fbcomp/compressors/compressor_3/thresh3");
    EXPECT_EQ(RTTParameterKey::frequency(Frequency::f8000).description(), "/fbcomp/gain/filterbank/freq10");
    EXPECT_EQ(RTTParameterKey::unknown().description(), "");
    EXPECT_EQ(RTTParameterKey::frequency(Frequency::f750).band(), Frequency::f750);
    // The input gain belongs to no frequency band, so its band is empty.
    EXPECT_FALSE(RTTParameterKey::inputgain().band());
}

TEST(RTTParameterKeyTest, EveryKeyButUnknownRoundTripsThroughItsPath) {
    std::vector<RTTParameterKey> keys{RTTParameterKey::inputgain(), RTTParameterKey::outputgain()};
    for (auto f : allFrequencies()) {
        keys.push_back(RTTParameterKey::compressorThresh(f));
        keys.push_back(RTTParameterKey::frequency(f));
    }
    std::unordered_set<RTTParameterKey> distinct;
    for (const auto& key : keys) {
        EXPECT_EQ(RTTParameterKey(key.description()), key) << key.description();
        distinct.insert(key);
    }
    // Two overall gains plus a threshold and a filterbank gain for ten bands: 2 + 10 * 2 = 22.
    // Keys that compared equal would collapse in the set and lower the count.
    EXPECT_EQ(distinct.size(), 22u);
    EXPECT_EQ(RTTParameterKey(RTTParameterKey::unknown().description()).kind(), RTTParameterKey::Kind::unknown);
}

TEST(RTTParameterKeyTest, ChannelsAndBandsHaveTheirRawValuesAndNames) {
    EXPECT_EQ(makeChannel(0), Channel::left);
    EXPECT_EQ(makeChannel(1), Channel::right);
    EXPECT_FALSE(makeChannel(2));
    EXPECT_FALSE(makeChannel(-1));
    EXPECT_EQ(description(Channel::left), "Left");
    EXPECT_EQ(description(Channel::right), "Right");

    const char* names[] = {"250 Hz",  "500 Hz",  "750 Hz",  "1000 Hz", "1500 Hz",
                           "2000 Hz", "3000 Hz", "4000 Hz", "6000 Hz", "8000 Hz"};
    auto all = allFrequencies();
    for (int i = 0; i < 10; ++i) {
        // Raw values count from 1 while the array counts from 0: all[0] is the 250 Hz band with
        // value 1, all[9] the 8000 Hz band with value 10.
        EXPECT_EQ(static_cast<int>(all[i]), i + 1);
        EXPECT_EQ(makeFrequency(i + 1), all[i]);
        EXPECT_EQ(description(all[i]), names[i]);
    }
    EXPECT_FALSE(makeFrequency(0));
    EXPECT_FALSE(makeFrequency(11));
}

TEST(RTTParameterKeyTest, RecordsDescribeThemselvesAndCompareByKeyAndValue) {
    RTTParameterNew a(RTTParameterKey::outputgain(), 3);
    EXPECT_EQ(a.description(), "/fbcomp/outputgain: 3.0");
    EXPECT_EQ(RTTParameterNew(RTTParameterKey::frequency(Frequency::f250), -0.25).description(),
              "/fbcomp/gain/filterbank/freq1: -0.25");
    RTTParameterNew b(RTTParameterKey("/fbcomp/outputgain"), 3);
    EXPECT_EQ(a, b);
    b.setValue(4);
    EXPECT_FALSE(a == b);
    // Here a holds 3 and b holds 4, so they differ, yet their hashes must agree: the hash may not
    // depend on the value.
    EXPECT_EQ(std::hash<RTTParameterNew>{}(a), std::hash<RTTParameterNew>{}(b));
}

TEST(RTTParameterKeyTest, Base64IsPaddedBeforeDecoding) {
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"aGVsbA", "hell"},     // length 6: two "=" appended
        {"aGVsbG8=", "hello"},  // length 8: unchanged
        {"aGVsbG8", "hello"},
        {"", ""},
        {"aGVsb", std::nullopt},  // no padding makes five characters whole
        {"aG!s", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto data = base64DecodedData(c.text);
        // Ends the test on a mismatch, so *c.decoded below is read only when it holds a string.
        ASSERT_EQ(data.has_value(), c.decoded.has_value());
        if (data) {
            EXPECT_EQ(std::string(data->begin(), data->end()), *c.decoded);
        }
    }
}
