// Fixed workload for callgrind and for the sox comparison:
//   dsp_bench_harness FRAMES RATE [SIGNAL_OUT.f32]
// processes FRAMES frames of the benchmark signal through one bridge in
// 512-frame blocks; with a path, writes the signal (raw float32) instead.
// VELLIQ_DSP_LEVEL caps the DSP path (0 scalar, 1 AVX2, 2 AVX-512).
#include "bench_profile.h"
#include "dsp/fb_comp_core.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FRAMES RATE [SIGNAL_OUT.f32]\n", argv[0]);
        return 2;
    }
    int level = dsp::detail::cpuVectorLevel();
    if (const char* forced = std::getenv("VELLIQ_DSP_LEVEL")) level = std::min(level, std::atoi(forced));
    dsp::detail::setVectorLevel(level);
    const size_t frames = size_t(std::strtoull(argv[1], nullptr, 10));
    const double rate = std::strtod(argv[2], nullptr);
    if (argc > 3) {
        const auto input = dsp::bench::signal(frames, rate);
        FILE* f = std::fopen(argv[3], "wb");
        if (!f || std::fwrite(input.data(), sizeof(float), input.size(), f) != input.size()) return 1;
        std::fclose(f);
        return 0;
    }
    // A fixed 2 s loop of signal, so that run-length differences under
    // callgrind count the processing alone.
    const auto input = dsp::bench::signal(size_t(2 * rate) / 512 * 512, rate);
    dsp::AudioProcessorBridge bridge{uint64_t(rate)};
    dsp::bench::applyProfile(bridge);
    std::vector<float> block(512);
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i + 512 <= frames; i += 512) {
        std::memcpy(block.data(), input.data() + i % input.size(), 512 * sizeof(float));
        bridge.processData(block.data(), 512);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("frames %zu seconds %.6f bands_compressing %d level %d\n", frames / 512 * 512, s,
                dsp::bench::compressingBands(bridge), level);
    return 0;
}
