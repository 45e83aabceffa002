// Exact output bits of the filter-bank compressors over a fixed set of signals,
// parameter sets, rates and block sizes. Any change to the arithmetic (order of
// operations, contraction, approximated functions) changes these hashes.
#include "dsp/audio_processor_bridge.h"
#include "dsp/fb_comp10b_mono.h"
#include "dsp/fb_comp10b_mono8k.h"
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
    uint64_t h = 1469598103934665603ull;
    void add(const float* x, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            uint32_t u;
            std::memcpy(&u, &x[i], sizeof u);
            for (int k = 0; k < 4; ++k) {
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
    std::mt19937 rng(1234);
    std::vector<float> x;
    for (int i = 0; i < 9000; ++i) x.push_back(0.25f * uniform(rng));
    for (int i = 0; i < 9000; ++i) {
        const double t = double(i) / rate;
        x.push_back(float(0.3 * std::sin(2 * std::numbers::pi * 180 * t) + 0.2 * std::sin(2 * std::numbers::pi * 1100 * t) +
                          0.15 * std::sin(2 * std::numbers::pi * 3900 * t) + 0.1 * std::sin(2 * std::numbers::pi * 9000 * t)));
    }
    x.insert(x.end(), 24000, 0.0f);
    for (int i = 0; i < 6000; ++i) x.push_back(i % 1500 == 0 ? 1.0f : (i % 1500 == 700 ? -0.5f : 0.0f));
    for (int i = 0; i < 9000; ++i) {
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

enum class Params { Defaults, Neutral, AllCompressing, Extreme, Limiter, OutOfRange };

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
        for (int b = 1; b <= bands; ++b) set(freq(b), 30.0f);
        set("/fbcomp/outputlimiter/thresh", -30.0f);
        set("/fbcomp/outputlimiter/ratio", 100.0f);
        set("/fbcomp/outputlimiter/attack", 0.00001f);
        set("/fbcomp/outputlimiter/release", 0.001f);
        break;
    case Params::OutOfRange:
        set("/fbcomp/gain/filterbank/scaler", 0.0f);
        set("/fbcomp/gain/filterbank/inputgain", 6.0f);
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

uint64_t runHash(FaustProcessor& p, const std::vector<float>& in)
{
    BitHash hash;
    std::vector<float> buf(in);
    std::vector<float> out(in.size());
    size_t i = 0;
    for (int k = 0; i < in.size(); ++k) {
        const int n = int(std::min(in.size() - i, size_t(kBlocks[k % 10])));
        EXPECT_TRUE(p.process(n, buf.data() + i, out.data() + i));
        i += size_t(n);
    }
    hash.add(out.data(), out.size());
    return hash.h;
}

struct Case {
    bool eightBand;
    int rate;
    Params params;
    uint64_t expected;
};

class GoldenOutput : public ::testing::TestWithParam<Case> {};

TEST_P(GoldenOutput, OutputBitsAreUnchanged)
{
    const Case c = GetParam();
    // Scalar and AVX-512 paths (as far as the CPU has it) alike.
    for (int level : {0, 2}) {
        detail::setVectorLevel(level);
        FBComp10bMono ten;
        FBComp10bMono8k eight;
        FaustProcessor& p = c.eightBand ? static_cast<FaustProcessor&>(eight) : ten;
        p.init(c.rate);
        apply(p, c.params, c.eightBand ? 8 : 10);
        const uint64_t h = runHash(p, signalFor(c.rate));
        char text[32];
        std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(h));
        EXPECT_EQ(h, c.expected) << "actual " << text << " at vector level " << level;
    }
    detail::setVectorLevel(-1);
}

constexpr Params kAll[] = {Params::Defaults, Params::Neutral,  Params::AllCompressing,
                           Params::Extreme,  Params::Limiter, Params::OutOfRange};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    static const char* const kNames[] = {"Defaults", "Neutral", "AllCompressing", "Extreme", "Limiter", "OutOfRange"};
    const Case& c = info.param;
    return std::string(c.eightBand ? "EightBand" : "TenBand") + std::to_string(c.rate) + kNames[int(c.params)];
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rates, GoldenOutput, ::testing::Values(
    Case{false, 8000, Params::Defaults, 0xfb686bb87b1223b5ull},
    Case{false, 8000, Params::Neutral, 0x36b6195783a5e60eull},
    Case{false, 8000, Params::AllCompressing, 0x5f0f131e8d6cad1aull},
    Case{false, 8000, Params::Extreme, 0x1f655fab982f6bb9ull},
    Case{false, 8000, Params::Limiter, 0x248a182d45b81154ull},
    Case{false, 8000, Params::OutOfRange, 0x2254ffa3cf666470ull},
    Case{false, 12000, Params::Defaults, 0xd99355829d1175ecull},
    Case{false, 12000, Params::Neutral, 0x20a9cd0fe171ac6full},
    Case{false, 12000, Params::AllCompressing, 0x8d726ab4733a707cull},
    Case{false, 12000, Params::Extreme, 0x469c77ad675e9507ull},
    Case{false, 12000, Params::Limiter, 0x91ff8142b2e0fccbull},
    Case{false, 12000, Params::OutOfRange, 0x76a97d4fc26b5f9eull},
    Case{false, 44100, Params::Defaults, 0x4218853e693e34bcull},
    Case{false, 44100, Params::Neutral, 0x136368fa11006ae3ull},
    Case{false, 44100, Params::AllCompressing, 0xbd2a8524ffc5f108ull},
    Case{false, 44100, Params::Extreme, 0xbe0a7c23351427bfull},
    Case{false, 44100, Params::Limiter, 0x88a9cac585dd3122ull},
    Case{false, 44100, Params::OutOfRange, 0xec3668e300705e93ull},
    Case{false, 48000, Params::Defaults, 0xbedecd73dfc16f0dull},
    Case{false, 48000, Params::Neutral, 0x82584e762d63b4a3ull},
    Case{false, 48000, Params::AllCompressing, 0xf06ff6dfbbea2f71ull},
    Case{false, 48000, Params::Extreme, 0x0c0215ac8c703704ull},
    Case{false, 48000, Params::Limiter, 0xd225b2f1a02dcd5eull},
    Case{false, 48000, Params::OutOfRange, 0x35869006fec2f9f6ull},
    Case{false, 96000, Params::Defaults, 0xe1e364e8343d15a9ull},
    Case{false, 96000, Params::Neutral, 0x48835a7eab474460ull},
    Case{false, 96000, Params::AllCompressing, 0xe298f6b932e941a2ull},
    Case{false, 96000, Params::Extreme, 0xb03ff8bb6d8454fdull},
    Case{false, 96000, Params::Limiter, 0x7e87d4e548552e3aull},
    Case{false, 96000, Params::OutOfRange, 0x8258f3084fa9621dull},
    Case{true, 8000, Params::Defaults, 0x7e1a9ce1403e9e68ull},
    Case{true, 8000, Params::Neutral, 0x0b6bc71e8ebc8537ull},
    Case{true, 8000, Params::AllCompressing, 0x5fe76178f4fd88cfull},
    Case{true, 8000, Params::Extreme, 0x062379b816cbed39ull},
    Case{true, 8000, Params::Limiter, 0xc3692dd403ff8364ull},
    Case{true, 8000, Params::OutOfRange, 0x48b6179ae5dac81bull}), caseName);
// clang-format on

// Parameters change between blocks, the rate changes with reinit, and the
// budget stops blocks part-way (the unreached frames keep a marker).
TEST(GoldenOutputSequence, ChangesReinitAndBudgetStops)
{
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
            apply(p, kAll[blk % 6], bands);
            if (which == 0 && blk % 25 == 24) p.reinit(rates[(blk / 25) % 5]);
            std::vector<float> x(in.begin() + long(pos), in.begin() + long(pos + 512));
            pos = (pos + 512) % (in.size() - 512);
            std::fill(out.begin(), out.end(), 12345.0f);
            if (blk % 3 == 1) {
                // Start reading, then blk % 7 chunk checks in time, then over.
                std::vector<int64_t> readings(size_t(blk % 7) + 2, 0);
                readings.back() = 1000000000;
                ScriptedClock clock(readings);
                if (which == 0) ten.dspObject().setBudgetClock(&clock);
                else eight.dspObject().setBudgetClock(&clock);
                const bool done = p.process(512, x.data(), out.data(), 1.0);
                EXPECT_FALSE(done);
                if (which == 0) ten.dspObject().setBudgetClock(nullptr);
                else eight.dspObject().setBudgetClock(nullptr);
            } else {
                EXPECT_TRUE(p.process(512, x.data(), out.data()));
            }
            hash.add(out.data(), out.size());
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(hash.h));
    EXPECT_EQ(hash.h, 0x02f098278708eff6ull) << "actual " << text;
}

// The whole per-ear path, including a switch to 8000 Hz and back.
TEST(GoldenOutputSequence, BridgeOutputBitsAreUnchanged)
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
        if (blk == 60) bridge.updateSamplingRate(8000);
        if (blk == 90) bridge.updateSamplingRate(44100);
        if (blk == 110) bridge.setProcessingEnabled(false);
        if (blk == 125) bridge.setProcessingEnabled(true);
        const size_t n = size_t(kBlocks[blk % 10]);
        if (pos + n > in.size()) pos = 0;
        x.assign(in.begin() + long(pos), in.begin() + long(pos + n));
        pos += n;
        bridge.processData(x.data(), uint32_t(n));
        hash.add(x.data(), x.size());
    }
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(hash.h));
    EXPECT_EQ(hash.h, 0x63089f22e7e39d19ull) << "actual " << text;
}

}  // namespace
}  // namespace dsp
