// Throughput of one ear (one AudioProcessorBridge) with 512-frame blocks, on
// each DSP path the CPU has (0 scalar, 1 AVX2, 2 AVX-512).
#include "bench_profile.h"
#include "dsp/fb_comp_core.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

void BM_BridgeOneEar(benchmark::State& state)
{
    const double rate = double(state.range(0));
    dsp::detail::setVectorLevel(int(state.range(1)));
    dsp::AudioProcessorBridge bridge(uint64_t(state.range(0)));
    dsp::bench::applyProfile(bridge);
    const auto input = dsp::bench::signal(size_t(rate) * 4, rate);
    std::vector<float> block(512);
    size_t offset = 0;
    // Settle the smoothers and envelopes first.
    for (int i = 0; i < 200; ++i) {
        std::memcpy(block.data(), input.data() + offset, 512 * sizeof(float));
        bridge.processData(block.data(), 512);
        // Wrapping at size - 512 keeps the next copy inside the signal. At 48 kHz that is 191488,
        // exactly 374 blocks, so the offset returns to 0; at 44.1 kHz it is 175888, and 176128
        // wraps to 240.
        offset = (offset + 512) % (input.size() - 512);
    }
    for (auto _ : state) {
        // processData works in place, so the block is filled afresh; otherwise the compressors
        // would be fed their own output. The copy counts in the timing.
        std::memcpy(block.data(), input.data() + offset, 512 * sizeof(float));
        bridge.processData(block.data(), 512);
        benchmark::DoNotOptimize(block.data());
        offset = (offset + 512) % (input.size() - 512);
    }
    const double frames = double(state.iterations()) * 512;
    state.SetItemsProcessed(int64_t(frames));
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // Seconds of audio per second of run time: 4,800,000 frames at 48 kHz are 100 s, so a run of 2
    // s reports 50.
    state.counters["realtime_x"] = benchmark::Counter(frames / rate, benchmark::Counter::kIsRate);
    state.counters["bands_compressing"] = dsp::bench::compressingBands(bridge);
    dsp::detail::setVectorLevel(-1);
}

void levels(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"rate", "level"});
    // Counting down from the CPU's own level registers no path it lacks: an AVX2 machine gets
    // levels 1 and 0.
    for (int level = dsp::detail::cpuVectorLevel(); level >= dsp::detail::kScalarLevel; --level)
        for (int rate : {44100, 48000, 96000}) b->Args({rate, level});
}

BENCHMARK(BM_BridgeOneEar)->Apply(levels)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
