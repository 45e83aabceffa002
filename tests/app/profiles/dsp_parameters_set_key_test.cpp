/*
 * Checks that DSP parameter keys and the backend's key strings convert into each other without
 * loss. The expected strings are built by hand in backendKeyTable(), and the round-trip test runs
 * each one through description(), the parsing constructor and allKeys(). A parameterized suite
 * feeds the parser odd and out-of-range text, which has to end as the unknown key. The remaining
 * tests cover what containers and callers lean on: equality and hashing, the conversions of
 * channels and bands from integers, and the ready-made key lists in band order.
 */
#include "app/profiles/dsp_parameters_set_key.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using app::DspParametersSetKey;
using Key = DspParametersSetKey;
using Kind = Key::Kind;
using Channel = Key::Channel;
using Frequency = Key::Frequency;
using SignalType = Key::SignalType;

// The table below is built for these three signal types. A stereo signal type carries its channel,
// so left and right make separate keys.
const SignalType kMono = SignalType::mono();
const SignalType kLeft = SignalType::stereo(Channel::left);
const SignalType kRight = SignalType::stereo(Channel::right);

// The backend's key strings, written out from the key table independently of the code.
std::vector<std::pair<Key, std::string>> backendKeyTable() {
    // One signal type gives 7 single keys plus 5 for each of 10 bands, so 7 + 50 = 57. Three
    // signal types make the 171 rows that the round-trip test expects.
    std::vector<std::pair<Key, std::string>> table;
    table.emplace_back(Key::filterbankScaler(kMono), "gains-filterbank-scaler");
    table.emplace_back(Key::inputGain(kMono), "gains-filterbank-inputgain");
    table.emplace_back(Key::outputGain(kMono), "outputgain");
    table.emplace_back(Key::outputlimiterThresh(kMono), "outputlimiter-thresh");
    table.emplace_back(Key::outputlimiterRatio(kMono), "outputlimiter-ratio");
    table.emplace_back(Key::outputlimiterAttack(kMono), "outputlimiter-attack");
    table.emplace_back(Key::outputlimiterRelease(kMono), "outputlimiter-release");
    // Mono strings number the bands from 1 while the enum counts from 0: i = 0 gives
    // "gains-filterbank-freq1" and i = 9 gives "gains-filterbank-freq10".
    for (int i = 0; i < 10; ++i) {
        const auto band = static_cast<Frequency>(i);
        const std::string n = std::to_string(i + 1);
        table.emplace_back(Key::frequency(kMono, band), "gains-filterbank-freq" + n);
        // A mono compressor string carries the band number twice, after "compressor" and again at
        // the end. Band 2 gives "compressors-compressor3-thresh3".
        table.emplace_back(Key::compressorThresh(kMono, band), "compressors-compressor" + n + "-thresh" + n);
        table.emplace_back(Key::compressorRatio(kMono, band), "compressors-compressor" + n + "-ratio" + n);
        table.emplace_back(Key::compressorAttack(kMono, band), "compressors-compressor" + n + "-attack" + n);
        table.emplace_back(Key::compressorRelease(kMono, band), "compressors-compressor" + n + "-release" + n);
    }
    // Stereo strings name the channel twice and number the bands from 0, unlike mono. Left band 2
    // gives "leftchannel-gain-2-left-band-gain", where mono has "gains-filterbank-freq3" for the
    // same band.
    for (auto [signal, ch] : {std::pair{kLeft, std::string("left")}, std::pair{kRight, std::string("right")}}) {
        const std::string limiter = ch + "channel-outputlimiter-" + ch + "-outputlimiter-";
        table.emplace_back(Key::filterbankScaler(signal), ch + "channel-scaler");
        table.emplace_back(Key::inputGain(signal), ch + "channel-input-gain-" + ch);
        table.emplace_back(Key::outputGain(signal), ch + "channel-output-gain-" + ch);
        // Stereo strings spell out "threshold" where the mono ones have "thresh", so one suffix
        // cannot serve both.
        table.emplace_back(Key::outputlimiterThresh(signal), limiter + "threshold");
        table.emplace_back(Key::outputlimiterRatio(signal), limiter + "ratio");
        table.emplace_back(Key::outputlimiterAttack(signal), limiter + "attack");
        table.emplace_back(Key::outputlimiterRelease(signal), limiter + "release");
        for (int i = 0; i < 10; ++i) {
            const auto band = static_cast<Frequency>(i);
            const std::string compressor = ch + "channel-compressor-" + std::to_string(i) + "-" + ch + "-compressor-";
            table.emplace_back(Key::frequency(signal, band),
                               ch + "channel-gain-" + std::to_string(i) + "-" + ch + "-band-gain");
            table.emplace_back(Key::compressorThresh(signal, band), compressor + "threshold");
            table.emplace_back(Key::compressorRatio(signal, band), compressor + "ratio");
            table.emplace_back(Key::compressorAttack(signal, band), compressor + "attack");
            table.emplace_back(Key::compressorRelease(signal, band), compressor + "release");
        }
    }
    return table;
}

// Goes both ways for each row: key to text, then text back to a key. The sets and counters filled
// on the way then show that no two keys share a string.
TEST(DspParametersSetKeyTest, EveryKeyStringRoundTrips) {
    const auto table = backendKeyTable();
    ASSERT_EQ(table.size(), 171u);
    std::set<std::string> distinct;
    std::size_t mono = 0;
    for (const auto& [key, text] : table) {
        EXPECT_EQ(key.description(), text);
        const Key parsed(text);
        EXPECT_EQ(parsed, key) << text;
        // The parts are compared one by one as well as with ==, so a parser that mixes up kind,
        // signal type or band is reported by the part that went wrong.
        EXPECT_EQ(parsed.kind(), key.kind()) << text;
        EXPECT_EQ(parsed.signalType(), key.signalType()) << text;
        EXPECT_EQ(parsed.band(), key.band()) << text;
        distinct.insert(text);
        if (key.signalType()->isMono()) ++mono;
    }
    // A set drops repeats, so 171 distinct strings from 171 rows means no collision. A third of
    // them, 57, are mono.
    EXPECT_EQ(distinct.size(), 171u);
    EXPECT_EQ(mono, 57u);

    // allKeys() lists the same keys.
    const auto all = Key::allKeys();
    ASSERT_EQ(all.size(), 171u);
    // Comparing sets leaves the order of allKeys() free. Together with the size check above it
    // also rules out duplicates, since a repeated key would leave fewer than 171 strings here.
    std::set<std::string> listed;
    for (const auto& key : all) listed.insert(key.description());
    EXPECT_EQ(listed, distinct);
}

// One input for the parser and the key it has to give. Text that must be refused expects
// Key::unknown(), since the constructor reports failure through that key.
struct ParseCase {
    std::string text;
    Key expected;
};

class DspParametersSetKeyParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(DspParametersSetKeyParseTest, Parses) {
    const Key parsed(GetParam().text);
    EXPECT_EQ(parsed, GetParam().expected) << "\"" << GetParam().text << "\" gave \"" << parsed.description() << "\"";
    EXPECT_EQ(parsed.kind(), GetParam().expected.kind()) << GetParam().text;
}

// The valid number range depends on the signal type: 1 to 10 for mono, 0 to 9 for stereo. So 10 is
// the last band in "gains-filterbank-freq10" but out of range in
// "leftchannel-gain-10-left-band-gain". Numbers outside the range, or absent ones, give the
// unknown key and are not clamped.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, DspParametersSetKeyParseTest,
    testing::Values(
        ParseCase{"gains-filterbank-freq10", Key::frequency(kMono, Frequency::f8000)},
        ParseCase{"gains-filterbank-freq0", Key::unknown()},
        ParseCase{"gains-filterbank-freq11", Key::unknown()},
        ParseCase{"gains-filterbank-freq", Key::unknown()},
        ParseCase{"gains-filterbank-freqabc", Key::unknown()},
        // A known pattern inside other text still counts.
        ParseCase{"anything gains-filterbank-freq3", Key::frequency(kMono, Frequency::f750)},
        // Only the first number counts for a mono compressor.
        ParseCase{"compressors-compressor3-thresh4", Key::compressorThresh(kMono, Frequency::f750)},
        ParseCase{"compressors-compressor11-ratio11", Key::unknown()},
        ParseCase{"compressors-compressor-attack", Key::unknown()},
        ParseCase{"leftchannel-gain-9-left-band-gain", Key::frequency(kLeft, Frequency::f8000)},
        ParseCase{"leftchannel-gain-10-left-band-gain", Key::unknown()},
        ParseCase{"leftchannel-gain-x-left-band-gain", Key::unknown()},
        ParseCase{"rightchannel-compressor-0-right-compressor-ratio", Key::compressorRatio(kRight, Frequency::f250)},
        ParseCase{"rightchannel-compressor-x-right-compressor-ratio", Key::unknown()},
        // Exact strings are compared whole.
        ParseCase{"outputgain ", Key::unknown()},
        ParseCase{"Outputgain", Key::unknown()},
        ParseCase{"leftchannel-scaler2", Key::unknown()},
        ParseCase{"", Key::unknown()},
        ParseCase{"nonsense", Key::unknown()}));

// Pins the offset between the two numberings: the lowest band is 1 in mono and 0 in stereo, and
// f750 is 3 in mono and 2 in stereo.
TEST(DspParametersSetKeyTest, MonoAndStereoStringsDiffer) {
    EXPECT_EQ(Key::compressorThresh(kMono, Frequency::f250).description(), "compressors-compressor1-thresh1");
    EXPECT_EQ(Key::compressorThresh(kLeft, Frequency::f250).description(),
              "leftchannel-compressor-0-left-compressor-threshold");
    EXPECT_EQ(Key::frequency(kMono, Frequency::f750).description(), "gains-filterbank-freq3");
    EXPECT_EQ(Key::compressorThresh(kMono, Frequency::f8000).description(), "compressors-compressor10-thresh10");
    EXPECT_EQ(Key::frequency(kLeft, Frequency::f750).description(), "leftchannel-gain-2-left-band-gain");
}

// An unknown key keeps nothing of the text it was parsed from: its description is empty, and it
// has neither signal type nor band. Callers must therefore test the two optionals before using
// them.
TEST(DspParametersSetKeyTest, UnknownKeysAreEmptyAndEqual) {
    EXPECT_EQ(Key::unknown().description(), "");
    EXPECT_EQ(Key(""), Key("something else"));
    // Equal keys need equal hashes, or unordered containers would hold several unknown keys side
    // by side.
    EXPECT_EQ(std::hash<Key>{}(Key("a")), std::hash<Key>{}(Key::unknown()));
    EXPECT_FALSE(Key::unknown().signalType().has_value());
    EXPECT_FALSE(Key::unknown().band().has_value());
    EXPECT_NE(Key::unknown(), Key::outputGain(kMono));
}

// Changing one part at a time, channel, signal type, band or kind, has to make the keys unequal.
TEST(DspParametersSetKeyTest, KeysCompareThroughTheirStrings) {
    EXPECT_EQ(Key::inputGain(kLeft), Key::inputGain(kLeft));
    EXPECT_NE(Key::inputGain(kLeft), Key::inputGain(kRight));
    EXPECT_NE(Key::inputGain(kLeft), Key::inputGain(kMono));
    EXPECT_NE(Key::frequency(kMono, Frequency::f250), Key::frequency(kMono, Frequency::f500));
    EXPECT_NE(Key::compressorRatio(kMono, Frequency::f250), Key::compressorAttack(kMono, Frequency::f250));
    const auto all = Key::allKeys();
    std::unordered_set<Key> keys(all.begin(), all.end());
    // Both inserts bring the same unknown key, so the set grows by one, from 171 to 172.
    keys.insert(Key::unknown());
    keys.insert(Key("unparsable"));
    EXPECT_EQ(keys.size(), 172u);
}

// description() gives "stereo" for both channels, so it cannot tell left from right. Use == for
// that.
TEST(DspParametersSetKeyTest, SignalTypes) {
    EXPECT_EQ(kLeft.description(), "stereo");
    EXPECT_EQ(kRight.description(), "stereo");
    EXPECT_EQ(kMono.description(), "mono");
    EXPECT_NE(kLeft, kRight);
    EXPECT_EQ(kMono, SignalType::mono());
    const auto all = SignalType::allCases();
    EXPECT_EQ(all[0], kMono);
    EXPECT_EQ(all[1], kLeft);
    EXPECT_EQ(all[2], kRight);
}

TEST(DspParametersSetKeyTest, ChannelsAndBands) {
    // Channels are numbered from 1, bands from 0. Integers outside 1 to 2 and 0 to 9 give an empty
    // optional.
    EXPECT_EQ(app::makeChannel(1), Channel::left);
    EXPECT_EQ(app::makeChannel(2), Channel::right);
    EXPECT_FALSE(app::makeChannel(0).has_value());
    EXPECT_FALSE(app::makeChannel(3).has_value());
    EXPECT_EQ(app::description(Channel::left), "left");
    EXPECT_EQ(app::description(Channel::right), "right");

    EXPECT_EQ(app::makeFrequency(0), Frequency::f250);
    EXPECT_EQ(app::makeFrequency(9), Frequency::f8000);
    EXPECT_FALSE(app::makeFrequency(-1).has_value());
    EXPECT_FALSE(app::makeFrequency(10).has_value());
    const std::vector<std::string> names = {"250 Hz",  "500 Hz",  "750 Hz",  "1000 Hz", "1500 Hz",
                                            "2000 Hz", "3000 Hz", "4000 Hz", "6000 Hz", "8000 Hz"};
    const auto bands = app::allFrequencies();
    // The position in allFrequencies() equals the enum's numeric value. The casts from a loop
    // index to Frequency in this code depend on that.
    for (std::size_t i = 0; i < bands.size(); ++i) {
        EXPECT_EQ(static_cast<int>(bands[i]), static_cast<int>(i));
        EXPECT_EQ(app::description(bands[i]), names[i]);
    }
}

// Position i in each list must be band i, so a caller can index a list by band.
TEST(DspParametersSetKeyTest, KeyListsRunInBandOrder) {
    struct List {
        std::vector<Key> keys;
        Kind kind;
        SignalType signal;
    };
    const List lists[] = {
        {Key::monoFrequencyKeys(), Kind::frequency, kMono},
        {Key::leftFrequencyKeys(), Kind::frequency, kLeft},
        {Key::rightFrequencyKeys(), Kind::frequency, kRight},
        {Key::monoCompressorThresholdKeys(), Kind::compressorThresh, kMono},
        {Key::leftCompressorThresholdKeys(), Kind::compressorThresh, kLeft},
        {Key::rightCompressorThresholdKeys(), Kind::compressorThresh, kRight},
    };
    for (const auto& list : lists) {
        // This has to be an ASSERT: the loop below indexes up to 9 and would read past the end of
        // a shorter list.
        ASSERT_EQ(list.keys.size(), 10u);
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(list.keys[i].kind(), list.kind);
            EXPECT_EQ(list.keys[i].signalType(), list.signal);
            EXPECT_EQ(list.keys[i].band(), static_cast<Frequency>(i));
        }
    }
    EXPECT_EQ(Key::leftFrequencyKeys().front().description(), "leftchannel-gain-0-left-band-gain");
    EXPECT_EQ(Key::monoCompressorThresholdKeys().back().description(), "compressors-compressor10-thresh10");
}

}  // namespace
