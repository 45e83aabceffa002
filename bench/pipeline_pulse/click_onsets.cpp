// Where a click train arrives in a recording: reads raw float32 interleaved frames from
// stdin and prints, for one channel, the median onset of the clicks modulo the train's
// period (in frames, with a fraction) and how many periods had one.
// Usage: click_onsets CHANNELS CHANNEL PERIOD_FRAMES [FROM_FRAME [TO_FRAME]]
// An onset is the first sample of a period at a tenth of the period's peak, taken
// only where the peak stands clear of the recording's noise.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: click_onsets CHANNELS CHANNEL PERIOD_FRAMES [FROM_FRAME [TO_FRAME]]\n");
        return 2;
    }
    const int channels = std::atoi(argv[1]);
    const int channel = std::atoi(argv[2]);
    const long period = std::atol(argv[3]);
    const long from = argc > 4 ? std::atol(argv[4]) : 0;
    const long to = argc > 5 ? std::atol(argv[5]) : -1;
    if (channels < 1 || channel < 0 || channel >= channels || period < 16 || from < 0) {
        std::fprintf(stderr, "click_onsets: bad arguments\n");
        return 2;
    }
    std::vector<float> frame(static_cast<std::size_t>(channels));
    std::vector<float> samples;
    long index = 0;
    while (std::fread(frame.data(), sizeof(float), frame.size(), stdin) == frame.size()) {
        if (to >= 0 && index >= to) break;
        if (index++ >= from) samples.push_back(std::isfinite(frame[std::size_t(channel)]) ? frame[std::size_t(channel)] : 0.f);
    }
    // Periods are cut half a period away from where the clicks fold to, so none is split.
    std::vector<float> folded(static_cast<std::size_t>(period), 0.f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        folded[i % std::size_t(period)] = std::max(folded[i % std::size_t(period)], std::fabs(samples[i]));
    float loudest = *std::max_element(folded.begin(), folded.end());
    if (!(loudest > 1e-4f)) {
        std::printf("n/a 0\n");
        return 1;
    }
    long peakAt = long(std::max_element(folded.begin(), folded.end()) - folded.begin());
    long cut = (peakAt + period / 2) % period;  // half a period away from the click

    std::vector<double> onsets;
    for (std::size_t begin = std::size_t(cut); begin + std::size_t(period) <= samples.size(); begin += std::size_t(period)) {
        float peak = 0;
        for (long i = 0; i < period; ++i) peak = std::max(peak, std::fabs(samples[begin + std::size_t(i)]));
        if (peak < 0.25f * loudest) continue;
        for (long i = 0; i < period; ++i) {
            if (std::fabs(samples[begin + std::size_t(i)]) >= 0.1f * peak) {
                onsets.push_back(double((from + long(begin) + i) % period));
                break;
            }
        }
    }
    if (onsets.empty()) {
        std::printf("n/a 0\n");
        return 1;
    }
    // Unwrapped around the first so a train sitting at the period's edge stays together.
    double ref = onsets.front();
    for (auto& o : onsets) {
        if (o - ref > period / 2.0) o -= double(period);
        if (ref - o > period / 2.0) o += double(period);
    }
    std::nth_element(onsets.begin(), onsets.begin() + long(onsets.size() / 2), onsets.end());
    double median = onsets[onsets.size() / 2];
    median = std::fmod(median + double(period), double(period));
    std::printf("%.1f %zu\n", std::fmod(median, double(period)), onsets.size());
    return 0;
}
