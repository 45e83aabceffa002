// Exact output bits of the filter-bank compressors over a fixed set of signals,
// parameter sets, rates and block sizes, on every path the CPU has. Any change
// to the arithmetic (order of operations, contraction, approximated functions)
// changes these hashes. The hashes assume SLEEF's FMA functions, so on a CPU
// without FMA only the comparison with libm's arithmetic below is checked.
#include "dsp/audio_processor_bridge.h"
#include "dsp/fb_comp10b_mono.h"
#include "dsp/fb_comp10b_mono8k.h"
#include "dsp/fb_comp_math.h"
#include "dsp_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace dsp {
namespace {

using test::ScriptedClock;

// FNV-1a over the bit patterns of the samples.
struct BitHash {
    // The expected hashes depend on this start value and on the multiplier below; changing either
    // invalidates all of them.
    uint64_t h = 1469598103934665603ull;
    void add(const float* x, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            uint32_t u;
            // Hashing the bits tells 0.0 from -0.0 and one NaN from another, which comparing
            // values would not.
            std::memcpy(&u, &x[i], sizeof u);
            for (int k = 0; k < 4; ++k) {
                // Bytes are taken by shifting, lowest first, so the hash does not depend on the
                // machine's byte order.
                h ^= (u >> (8 * k)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
    }
};

// mt19937 is fully specified, unlike the library's distributions.
float uniform(std::mt19937& rng) { return float(int32_t(rng())) * (1.0f / 2147483648.0f); }

// Noise, tones, silence, impulses, loud bursts and quiet noise, in sequence.
std::vector<float> signalFor(double rate)
{
    // The fixed seed makes each call give the same 64000 samples for a given rate. The noise
    // segments share one generator, so adding, dropping or resizing one changes the noise after
    // it, and with it the hashes.
    std::mt19937 rng(1234);
    std::vector<float> x;
    for (int i = 0; i < 9000; ++i) x.push_back(0.25f * uniform(rng));
    for (int i = 0; i < 9000; ++i) {
        // Only this segment depends on the rate. At 8000 Hz the 9000 Hz tone lies above Nyquist
        // and folds down to 1000 Hz, which is just as repeatable.
        const double t = double(i) / rate;
        x.push_back(float(0.3 * std::sin(2 * std::numbers::pi * 180 * t) + 0.2 * std::sin(2 * std::numbers::pi * 1100 * t) +
                          0.15 * std::sin(2 * std::numbers::pi * 3900 * t) + 0.1 * std::sin(2 * std::numbers::pi * 9000 * t)));
    }
    // Half a second of silence at 48000 Hz, 3 s at 8000 Hz, in which filter tails and envelopes
    // decay towards very small values.
    x.insert(x.end(), 24000, 0.0f);
    // Full-scale impulses at 0, 1500, 3000 and 4500, each followed 700 frames later by one of half
    // the size and opposite sign.
    for (int i = 0; i < 6000; ++i) x.push_back(i % 1500 == 0 ? 1.0f : (i % 1500 == 700 ? -0.5f : 0.0f));
    for (int i = 0; i < 9000; ++i) {
        // Runs of 1000 frames alternate between peaks of 4.0 and 0.001, a step of 72 dB that
        // drives attack and release in turn.
        const bool on = (i / 1000) % 2 == 0;
        x.push_back(on ? 4.0f * uniform(rng) : 0.001f * uniform(rng));
    }
    for (int i = 0; i < 4000; ++i) x.push_back(1e-6f * uniform(rng));
    for (int i = 0; i < 3000; ++i) x.push_back(0.8f * uniform(rng));
    return x;
}

std::string comp(const char* control, int b)
{
    return "/fbcomp/compressors/compressor" + std::to_string(b) + "/" + control + std::to_string(b);
}

std::string freq(int b) { return "/fbcomp/gain/filterbank/freq" + std::to_string(b); }

// The order matters: caseName uses the value as an index into its names.
enum class Params { Defaults, Neutral, AllCompressing, Extreme, Limiter, OutOfRange };

// Sets only what the chosen set names; other parameters keep their earlier values. On a new
// processor that means the defaults, but in sequenceHash the sets build on one another. bands must
// match the processor, since it decides which paths are used.
void apply(FaustProcessor& p, Params which, int bands)
{
    auto set = [&](const std::string& path, float v) { p.setParameter(path.c_str(), v); };
    switch (which) {
    case Params::Defaults:
        break;
    case Params::Neutral:
        set("/fbcomp/gain/filterbank/inputgain", 0.0f);
        set("/fbcomp/outputgain", 0.0f);
        set("/fbcomp/outputlimiter/ratio", 1.0f);
        for (int b = 1; b <= bands; ++b) set(comp("ratio", b), 1.0f);
        break;
    case Params::AllCompressing:
        // Thresholds and gains differ from band to band, so mixed-up bands would change the hash:
        // band 1 gets -44 and 8, band 10 gets -35 and 35.
        for (int b = 1; b <= bands; ++b) {
            set(comp("thresh", b), -45.0f + float(b));
            set(comp("ratio", b), 2.5f);
            set(comp("attack", b), 0.005f);
            set(comp("release", b), 0.08f);
            set(freq(b), 5.0f + 3.0f * float(b));
        }
        break;
    case Params::Extreme:
        set("/fbcomp/gain/filterbank/inputgain", 0.0f);
        set("/fbcomp/gain/filterbank/scaler", 1.0f);
        // The different divisors spread the limits over the bands: threshold -60 on odd bands,
        // ratio 1 on bands 3, 6 and 9, no attack time on band 2, no release time on band 3, and a
        // gain of 100 on bands 4 and 8.
        for (int b = 1; b <= bands; ++b) {
            set(comp("thresh", b), b % 2 ? -60.0f : 0.0f);
            set(comp("ratio", b), b % 3 ? 100.0f : 1.0f);
            set(comp("attack", b), b == 2 ? 0.0f : 0.001f);
            set(comp("release", b), b == 3 ? 0.0f : 1.0f);
            set(freq(b), b % 4 == 0 ? 100.0f : 0.0f);
        }
        break;
    case Params::Limiter:
        set("/fbcomp/gain/filterbank/inputgain", 0.0f);
        set("/fbcomp/outputgain", 12.0f);
        // High band gains and a high output gain push the signal far over the limiter's low
        // threshold, so the limiter shapes most of the output.
        for (int b = 1; b <= bands; ++b) set(freq(b), 30.0f);
        set("/fbcomp/outputlimiter/thresh", -30.0f);
        set("/fbcomp/outputlimiter/ratio", 100.0f);
        set("/fbcomp/outputlimiter/attack", 0.00001f);
        set("/fbcomp/outputlimiter/release", 0.001f);
        break;
    case Params::OutOfRange:
        set("/fbcomp/gain/filterbank/scaler", 0.0f);
        set("/fbcomp/gain/filterbank/inputgain", 6.0f);
        // Ratios below 1, a negative attack and a threshold of a million: the hash pins down what
        // comes out for such settings.
        for (int b = 1; b <= bands; ++b) {
            set(comp("thresh", b), b % 2 ? 6.0f : 1e6f);
            set(comp("ratio", b), 0.5f);
            set(comp("attack", b), b == 1 ? -0.01f : 0.002f);
            set(comp("release", b), 0.01f);
        }
        set("/fbcomp/outputlimiter/ratio", 0.5f);
        break;
    }
}

// Block sizes that reach every path: chunked, partial chunk, single frames.
constexpr int kBlocks[] = {512, 1, 3, 127, 4, 1024, 77, 2, 256, 5};

// Runs the whole signal through one processor with block sizes that change from call to call. The
// copy is there because process takes a non-const input.
std::vector<float> runOutput(FaustProcessor& p, const std::vector<float>& in)
{
    std::vector<float> buf(in);
    std::vector<float> out(in.size());
    size_t i = 0;
    for (int k = 0; i < in.size(); ++k) {
        // The ten sizes add up to 2011, so 64000 samples take 31 full rounds and part of another;
        // the last block is cut from 1024 to the 1012 samples left.
        const int n = int(std::min(in.size() - i, size_t(kBlocks[k % 10])));
        EXPECT_TRUE(p.process(n, buf.data() + i, out.data() + i));
        i += size_t(n);
    }
    return out;
}

// Vector levels this CPU can run, scalar first.
std::vector<int> levels()
{
    // Levels are consecutive integers, so counting up reaches each one the CPU offers.
    // FewActiveCrossoversGiveTheScalarBits needs the scalar level first, as its reference.
    std::vector<int> out;
    for (int l = detail::kScalarLevel; l <= detail::cpuVectorLevel(); ++l) out.push_back(l);
    return out;
}

std::string hex(uint64_t h)
{
    // The text takes 21 characters and a terminator. It has the form of the table entries, so an
    // actual value from a failure message can be compared with them directly.
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(h));
    return text;
}

// Restores the default path and math whatever a test forced.
struct PathGuard {
    // The level and the math switch are global to the process. A destructor resets them even when
    // an ASSERT returns early, so a failed test does not change the path of the next one.
    ~PathGuard()
    {
        detail::setVectorLevel(-1);
        detail::useLibmFrameMath(false);
    }
};

struct Case {
    bool eightBand;
    int rate;
    Params params;
    uint64_t expected;
};

class GoldenOutput : public ::testing::TestWithParam<Case> {};

// Builds new processors on every call, so nothing carries over between levels or math variants.
// Level and math must be set before the call.
std::vector<float> caseOutput(const Case& c)
{
    FBComp10bMono ten;
    FBComp10bMono8k eight;
    // The two classes are different types, so the conditional needs one side cast to the base to
    // yield a reference to it.
    FaustProcessor& p = c.eightBand ? static_cast<FaustProcessor&>(eight) : ten;
    p.init(c.rate);
    apply(p, c.params, c.eightBand ? 8 : 10);
    return runOutput(p, signalFor(c.rate));
}

TEST_P(GoldenOutput, OutputBitsAreUnchanged)
{
    if (!detail::frameMathUsesFma()) GTEST_SKIP() << "the hashes are those of the FMA math";
    const Case c = GetParam();
    PathGuard guard;
    // One expected value serves all levels: a vector path must match the scalar path to the last
    // bit, not just closely.
    for (int level : levels()) {
        detail::setVectorLevel(level);
        const auto out = caseOutput(c);
        BitHash hash;
        hash.add(out.data(), out.size());
        EXPECT_EQ(hash.h, c.expected) << "actual " << hex(hash.h) << " at vector level " << level;
    }
}

// The SLEEF functions against libm's log10f and powf(10, x), which the DSP
// used before: the whole output may move only by rounding, far below anything
// audible.
TEST_P(GoldenOutput, OutputStaysWithinRoundingOfLibmMath)
{
    const Case c = GetParam();
    PathGuard guard;
    // One path is enough here, as the other test holds the levels to the same bits. The scalar
    // path is the one every CPU has.
    detail::setVectorLevel(detail::kScalarLevel);
    detail::useLibmFrameMath(true);
    const auto before = caseOutput(c);
    detail::useLibmFrameMath(false);
    const auto after = caseOutput(c);
    ASSERT_EQ(before.size(), after.size());
    double ref = 0, diff = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        // Sums in double, since the squared differences may be far too small to register in a
        // float sum.
        ref += double(before[i]) * before[i];
        diff += (double(after[i]) - before[i]) * (double(after[i]) - before[i]);
    }
    // A NaN or infinity in either output reaches these sums, so one check covers all samples.
    ASSERT_TRUE(std::isfinite(ref) && std::isfinite(diff));
    // Identical outputs would give the logarithm of 0. Returning here also covers two silent
    // outputs, where ref is 0 as well.
    if (diff == 0) return;
    ASSERT_GT(ref, 0.0);
    const double relativeDb = 10.0 * std::log10(diff / ref);
    // -120 dB is an energy ratio of 1e-12: the difference has an RMS below a millionth of the
    // signal's.
    EXPECT_LT(relativeDb, -120.0);
    RecordProperty("relative_rms_db", std::to_string(relativeDb));
}

constexpr Params kAll[] = {Params::Defaults, Params::Neutral,  Params::AllCompressing,
                           Params::Extreme,  Params::Limiter, Params::OutOfRange};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    // In the order of the enum. Band count, rate and set together make each name unique, as in
    // TenBand48000Neutral; GoogleTest rejects duplicates and allows no spaces.
    static const char* const kNames[] = {"Defaults", "Neutral", "AllCompressing", "Extreme", "Limiter", "OutOfRange"};
    const Case& c = info.param;
    return std::string(c.eightBand ? "EightBand" : "TenBand") + std::to_string(c.rate) + kNames[int(c.params)];
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rates, GoldenOutput, ::testing::Values(
    Case{false, 8000, Params::Defaults, 0x128b96901b32f0c0ull},
    Case{false, 8000, Params::Neutral, 0x36b6195783a5e60eull},
    Case{false, 8000, Params::AllCompressing, 0xa96f78d0350d6424ull},
    Case{false, 8000, Params::Extreme, 0x21e295de86a22678ull},
    Case{false, 8000, Params::Limiter, 0xa895d3676bd20d44ull},
    Case{false, 8000, Params::OutOfRange, 0xbac9604853087a63ull},
    Case{false, 12000, Params::Defaults, 0x431337536eca704full},
    Case{false, 12000, Params::Neutral, 0x20a9cd0fe171ac6full},
    Case{false, 12000, Params::AllCompressing, 0x2b5ec795c838d492ull},
    Case{false, 12000, Params::Extreme, 0x112df9044217e213ull},
    Case{false, 12000, Params::Limiter, 0xf68ec602fe68b62eull},
    Case{false, 12000, Params::OutOfRange, 0x2ee1c50241edcca5ull},
    Case{false, 44100, Params::Defaults, 0x092cf0c86e093075ull},
    Case{false, 44100, Params::Neutral, 0x136368fa11006ae3ull},
    Case{false, 44100, Params::AllCompressing, 0x8161d185d6c28952ull},
    Case{false, 44100, Params::Extreme, 0x37a2002e26f7f700ull},
    Case{false, 44100, Params::Limiter, 0x48658cafcdef1b0eull},
    Case{false, 44100, Params::OutOfRange, 0xcc0ffdcf8824450aull},
    Case{false, 48000, Params::Defaults, 0x8f499273a3675ad3ull},
    Case{false, 48000, Params::Neutral, 0x82584e762d63b4a3ull},
    Case{false, 48000, Params::AllCompressing, 0x26b6fd047d0d666bull},
    Case{false, 48000, Params::Extreme, 0x075970560bedf067ull},
    Case{false, 48000, Params::Limiter, 0x9babe3a853c9e6a4ull},
    Case{false, 48000, Params::OutOfRange, 0xd14cf6a7bf0641d5ull},
    Case{false, 96000, Params::Defaults, 0xb5ca5d3699cd6622ull},
    Case{false, 96000, Params::Neutral, 0x48835a7eab474460ull},
    Case{false, 96000, Params::AllCompressing, 0x4431e1c0df6373c9ull},
    Case{false, 96000, Params::Extreme, 0x5f4bd2c42d7b5a27ull},
    Case{false, 96000, Params::Limiter, 0x9bfc498c7fe8d65dull},
    Case{false, 96000, Params::OutOfRange, 0xf502c9a00576fd6aull},
    Case{true, 8000, Params::Defaults, 0x0dc9612de9f3b0b7ull},
    Case{true, 8000, Params::Neutral, 0x0b6bc71e8ebc8537ull},
    Case{true, 8000, Params::AllCompressing, 0x766058a0747af4d4ull},
    Case{true, 8000, Params::Extreme, 0x634d491f86cda9c9ull},
    Case{true, 8000, Params::Limiter, 0x4c092dfc41627dbcull},
    Case{true, 8000, Params::OutOfRange, 0x9ac6ac75047a9023ull}), caseName);
// clang-format on

// Rates at which few crossovers lie below Nyquist (down to one), where the
// vector paths run with most lanes idle: every path gives the scalar path's bits.
TEST(GoldenOutputPaths, FewActiveCrossoversGiveTheScalarBits)
{
    PathGuard guard;
    struct RateCase {
        bool eightBand;
        int rate;
    };
    // At 1000 Hz Nyquist is 500 Hz, so only the 468.75 Hz crossover remains; at 1400 Hz the 662.9
    // Hz one joins it.
    for (const RateCase c : {RateCase{false, 1000}, RateCase{false, 1400}, RateCase{false, 2000}, RateCase{false, 3000},
                             RateCase{false, 4000}, RateCase{false, 6000}, RateCase{true, 1000}, RateCase{true, 2700},
                             RateCase{true, 5400}}) {
        std::vector<float> scalar;
        for (int level : levels()) {
            detail::setVectorLevel(level);
            // The expected hash is 0 because caseOutput does not read it; the reference is the
            // scalar run.
            const auto out = caseOutput(Case{c.eightBand, c.rate, Params::AllCompressing, 0});
            if (level == detail::kScalarLevel) {
                scalar = out;
                continue;
            }
            ASSERT_EQ(out.size(), scalar.size());
            // Compares bytes, so a zero of the other sign counts as a difference and equal NaN
            // patterns do not.
            EXPECT_EQ(std::memcmp(out.data(), scalar.data(), out.size() * sizeof(float)), 0)
                << (c.eightBand ? "eight" : "ten") << " bands at " << c.rate << " Hz, level " << level;
        }
    }
}

// Parameters change between blocks, the rate changes with reinit, and the
// budget stops blocks part-way (the unreached frames keep a marker).
uint64_t sequenceHash()
{
    // Both processors live through the whole sequence and feed one hash, so an early difference in
    // state can show up in many later blocks.
    FBComp10bMono ten;
    FBComp10bMono8k eight;
    BitHash hash;
    for (int which = 0; which < 2; ++which) {
        FaustProcessor& p = which == 0 ? static_cast<FaustProcessor&>(ten) : eight;
        const int bands = which == 0 ? 10 : 8;
        const int rates[] = {48000, 44100, 96000, 12000, 8000};
        p.init(which == 0 ? 48000 : 8000);
        const auto in = signalFor(48000);
        std::vector<float> out(512);
        size_t pos = 0;
        for (int blk = 0; blk < 120; ++blk) {
            // Defaults sets nothing, so every sixth block runs on with the parameters of the block
            // before it.
            apply(p, kAll[blk % 6], bands);
            // Falls on blocks 24, 49, 74 and 99, with 48000, 44100, 96000 and 12000 Hz. It comes
            // after the parameters are set, so the hash also covers what reinit does to them.
            if (which == 0 && blk % 25 == 24) p.reinit(rates[(blk / 25) % 5]);
            std::vector<float> x(in.begin() + long(pos), in.begin() + long(pos + 512));
            pos = (pos + 512) % (in.size() - 512);
            // The marker is hashed along with the output, so stopping at a different frame changes
            // the hash even if the samples before it agree.
            std::fill(out.begin(), out.end(), 12345.0f);
            if (blk % 3 == 1) {
                // Start reading, then some checks in time (the ten-band one
                // checks before frames 0, 128, 256 and 384), then over.
                const int inTime = which == 0 ? blk % 4 : blk % 7;
                // One reading for the entry, inTime for the checks that pass, and one that is
                // late. With inTime 3 the ten-band processor stops before frame 384; with 0 it
                // writes nothing.
                std::vector<int64_t> readings(size_t(inTime) + 2, 0);
                readings.back() = 1000000000;
                ScriptedClock clock(readings);
                if (which == 0) ten.dspObject().setBudgetClock(&clock);
                else eight.dspObject().setBudgetClock(&clock);
                const bool done = p.process(512, x.data(), out.data(), 1.0);
                EXPECT_FALSE(done);
                // The scripted clock ends with this block, so the processor must let go of it
                // first or the next call would read a destroyed object.
                if (which == 0) ten.dspObject().setBudgetClock(nullptr);
                else eight.dspObject().setBudgetClock(nullptr);
            } else {
                EXPECT_TRUE(p.process(512, x.data(), out.data()));
            }
            hash.add(out.data(), out.size());
        }
    }
    return hash.h;
}

// Takes a function rather than a result because the processors must be built and run again after
// each change of level.
void expectOnEveryPath(uint64_t (*run)(), uint64_t expected)
{
    PathGuard guard;
    for (int level : levels()) {
        detail::setVectorLevel(level);
        const uint64_t h = run();
        EXPECT_EQ(h, expected) << "actual " << hex(h) << " at vector level " << level;
    }
}

TEST(GoldenOutputSequence, ChangesReinitAndBudgetStops)
{
    if (!detail::frameMathUsesFma()) GTEST_SKIP() << "the hash is that of the FMA math";
    expectOnEveryPath(&sequenceHash, 0xaef68a750acc09abull);
}

// Parameters are set once, before the first block, so the hash shows whether their effect outlasts
// the rate changes and the pause in processing.
uint64_t bridgeHash()
{
    AudioProcessorBridge bridge(48000);
    for (int b = 1; b <= 10; ++b) {
        bridge.tuneParameter(comp("thresh", b), -40.0 + b);
        bridge.tuneParameter(comp("ratio", b), 3.0);
        bridge.tuneParameter(freq(b), 2.0 * b);
    }
    const auto in = signalFor(48000);
    BitHash hash;
    std::vector<float> x;
    size_t pos = 0;
    for (int blk = 0; blk < 150; ++blk) {
        // Blocks 60 to 89 run at 8000 Hz and later ones at 44100 Hz; processing is off for blocks
        // 110 to 124. The input stays the signal made for 48000 Hz.
        if (blk == 60) bridge.updateSamplingRate(8000);
        if (blk == 90) bridge.updateSamplingRate(44100);
        if (blk == 110) bridge.setProcessingEnabled(false);
        if (blk == 125) bridge.setProcessingEnabled(true);
        const size_t n = size_t(kBlocks[blk % 10]);
        if (pos + n > in.size()) pos = 0;
        // processData works in place, so each block is copied out and the source signal stays as
        // it was.
        x.assign(in.begin() + long(pos), in.begin() + long(pos + n));
        pos += n;
        bridge.processData(x.data(), uint32_t(n));
        hash.add(x.data(), x.size());
    }
    return hash.h;
}

// The whole per-ear path, including a switch to 8000 Hz and back.
TEST(GoldenOutputSequence, BridgeOutputBitsAreUnchanged)
{
    if (!detail::frameMathUsesFma()) GTEST_SKIP() << "the hash is that of the FMA math";
    expectOnEveryPath(&bridgeHash, 0xb90b8dc95934255full);
}

}  // namespace
}  // namespace dsp
