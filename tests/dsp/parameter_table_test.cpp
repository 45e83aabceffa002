/*
 * Pins the parameter tables of the ten-band and eight-band compressors: the paths, their order and
 * their initial values. The expected lists are assembled from small builders that mirror the path
 * layout, then compared entry by entry with what the processor's APIUI reports. The remaining
 * tests set and read values by path, covering unknown paths, unusual values and the difference
 * between init and reinit. Order matters because values are also read by index.
 */
#include "dsp/fb_comp10b_mono.h"
#include "dsp/fb_comp10b_mono8k.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dsp {
namespace {

struct Entry {
    std::string path;
    float init;
};

std::vector<Entry> compressor(int band)
{
    // The band number appears twice in a path, in the box and in the label: band 3 gives
    // /fbcomp/compressors/compressor3/ratio3.
    const std::string box = "/fbcomp/compressors/compressor" + std::to_string(band) + "/";
    const std::string n = std::to_string(band);
    return {{box + "thresh" + n, -16.0f}, {box + "ratio" + n, 4.0f}, {box + "attack" + n, 0.001f}, {box + "release" + n, 0.1f}};
}

Entry gain(const std::string& name, float init) { return {"/fbcomp/gain/filterbank/" + name, init}; }

void append(std::vector<Entry>& to, const std::vector<Entry>& more) { to.insert(to.end(), more.begin(), more.end()); }

std::vector<Entry> limiter()
{
    return {{"/fbcomp/outputlimiter/thresh", -8.0f},
            {"/fbcomp/outputlimiter/ratio", 4.0f},
            {"/fbcomp/outputlimiter/attack", 0.0001f},
            {"/fbcomp/outputlimiter/release", 0.1f}};
}

std::vector<Entry> expectedTenBand()
{
    // Band 10 comes before bands 1 to 9, and further down freq9 and freq10 come before freq1. The
    // total is 40 compressor entries, 13 gains and 4 limiter entries, which makes 57.
    std::vector<Entry> e = compressor(10);
    for (int b = 1; b <= 9; ++b) append(e, compressor(b));
    e.push_back({"/fbcomp/outputgain", 0.0f});
    e.push_back(gain("freq9", 0.0f));
    e.push_back(gain("freq10", 0.0f));
    e.push_back(gain("scaler", 0.58f));
    e.push_back(gain("inputgain", -10.5f));
    for (int b = 1; b <= 8; ++b) e.push_back(gain("freq" + std::to_string(b), 0.0f));
    append(e, limiter());
    return e;
}

std::vector<Entry> expectedEightBand()
{
    // Bands 9 and 10 are absent here from both the compressors and the gains: 32 + 11 + 4 = 47
    // entries.
    std::vector<Entry> e;
    for (int b = 1; b <= 8; ++b) append(e, compressor(b));
    e.push_back({"/fbcomp/outputgain", 0.0f});
    e.push_back(gain("scaler", 0.58f));
    e.push_back(gain("inputgain", -10.5f));
    for (int b = 1; b <= 8; ++b) e.push_back(gain("freq" + std::to_string(b), 0.0f));
    append(e, limiter());
    return e;
}

void expectTable(FaustProcessor& p, const std::vector<Entry>& expected)
{
    faust::APIUI& ui = p.getUI();
    // A fatal check, because the loop below indexes expected by the processor's own count and
    // would run past its end if the table were longer.
    ASSERT_EQ(ui.getParamsCount(), int(expected.size()));
    for (int i = 0; i < ui.getParamsCount(); ++i) {
        EXPECT_EQ(ui.getParamAddress(i), expected[size_t(i)].path) << "entry " << i;
        EXPECT_EQ(p.parameterValue(i), expected[size_t(i)].init) << expected[size_t(i)].path;
    }
}

TEST(ParameterTable, TenBandHas57EntriesInOrderWithInitialValues)
{
    FBComp10bMono p;
    p.init(48000);
    // Checks the hand-built list itself, so a slip in the builders shows up here and not as a
    // confusing mismatch in the table.
    ASSERT_EQ(expectedTenBand().size(), 57u);
    expectTable(p, expectedTenBand());
}

TEST(ParameterTable, EightBandHas47EntriesInOrderWithInitialValues)
{
    FBComp10bMono8k p;
    p.init(8000);
    ASSERT_EQ(expectedEightBand().size(), 47u);
    expectTable(p, expectedEightBand());
}

TEST(ParameterTable, MissingPathPrintsNotFoundAndChangesNothing)
{
    FBComp10bMono8k p;
    p.init(8000);
    for (const char* path : {"/fbcomp/gain/filterbank/freq9", "/fbcomp/compressors/compressor9/thresh9",
                             "/fbcomp/gain/filterbank/freq10"}) {
        // GoogleTest allows one stderr capture at a time, so each capture is collected before the
        // next begins.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(p.setParameter(path, 3.0f));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("setParamValue : '") + path + "' not found\n");
        EXPECT_FALSE(p.parameterValue(path).has_value());
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(p.setParameter(nullptr, 3.0f));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "setParamValue : 'NULL' not found\n");
    // Comparing the whole table again shows that none of the four failed calls wrote its 3.0 into
    // some other entry.
    expectTable(p, expectedEightBand());
}

TEST(ParameterTable, LookupIsByExactPathNotByLabel)
{
    FBComp10bMono p;
    p.init(48000);
    testing::internal::CaptureStderr();
    // Neither a bare label nor a full path with a trailing slash matches. The captured messages
    // are dropped, since their text is checked in the test above.
    EXPECT_FALSE(p.setParameter("thresh", 0.0f));
    EXPECT_FALSE(p.setParameter("/fbcomp/outputlimiter/thresh/", 0.0f));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(*p.parameterValue("/fbcomp/outputlimiter/thresh"), -8.0f);
}

TEST(ParameterTable, OutOfRangeValuesAreStoredUnchanged)
{
    FBComp10bMono p;
    p.init(48000);
    // Setting a value applies no clamp, so a caller that needs limits has to apply them before the
    // call.
    EXPECT_TRUE(p.setParameter("/fbcomp/compressors/compressor3/ratio3", 0.5f));
    EXPECT_TRUE(p.setParameter("/fbcomp/compressors/compressor3/thresh3", 6.0f));
    EXPECT_EQ(*p.parameterValue("/fbcomp/compressors/compressor3/ratio3"), 0.5f);
    EXPECT_EQ(*p.parameterValue("/fbcomp/compressors/compressor3/thresh3"), 6.0f);
}

TEST(ParameterTable, ReinitKeepsValuesInitResetsThem)
{
    FBComp10bMono p;
    p.init(48000);
    p.setParameter("/fbcomp/outputgain", 7.5f);
    // reinit changes the sample rate to 44100 and keeps the tuned 7.5, while a second init puts
    // the gain back to 0. Use reinit when the rate changes but the user's settings must survive.
    p.reinit(44100);
    EXPECT_EQ(*p.parameterValue("/fbcomp/outputgain"), 7.5f);
    EXPECT_EQ(p.dspObject().getSampleRate(), 44100);
    p.init(48000);
    EXPECT_EQ(*p.parameterValue("/fbcomp/outputgain"), 0.0f);
}

TEST(ParameterTable, SampleRateIsStoredUnclamped)
{
    // Zero and negative rates are included: init has to get through its setup with them and report
    // them back as given.
    for (int rate : {0, -5, 1, 192000, 384000}) {
        FBComp10bMono p;
        p.init(rate);
        EXPECT_EQ(p.dspObject().getSampleRate(), rate);
    }
}

TEST(ParameterTable, DspInterfaceBasics)
{
    FBComp10bMono p;
    p.init(48000);
    EXPECT_EQ(p.getNumInputs(), 1);
    EXPECT_EQ(p.getNumOutputs(), 1);
    EXPECT_EQ(p.dspObject().getNumInputs(), 1);
    float in = 1, out = 42;
    // A block of zero frames succeeds and leaves the output buffer untouched, which the 42 makes
    // visible.
    EXPECT_TRUE(p.process(0, &in, &out));
    EXPECT_EQ(out, 42.0f);
    // The caller owns the clone, hence the unique_ptr. It can build its user interface without a
    // call to init.
    std::unique_ptr<mydsp> copy(p.dspObject().clone());
    faust::APIUI ui;
    copy->buildUserInterface(&ui);
    EXPECT_EQ(ui.getParamsCount(), 57);
}

}  // namespace
}  // namespace dsp
