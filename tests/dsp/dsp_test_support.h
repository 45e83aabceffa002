/*
 * Gives the DSP tests a scripted clock, a test tone and two ways to measure an output: its peak
 * over a range and its spectrum at one frequency. A test hands the clock to a processor and
 * afterwards compares its count of readings with the number expected.
 */
#pragma once

#include "dsp/budget_clock.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <numbers>
#include <vector>

namespace dsp::test {

// Budget clock that replays scripted readings (ns); once they run out it
// repeats the last one. Counts the readings taken.
class ScriptedClock final : public BudgetClock {
public:
    explicit ScriptedClock(std::vector<int64_t> readings) : readings_(readings.begin(), readings.end()) {}
    int64_t nowNanoseconds() override
    {
        ++reads;
        // The last reading stays in the queue: {0, 5} gives 0, 5, 5 and so on, and an empty script
        // gives 0.
        if (readings_.size() > 1) {
            const int64_t v = readings_.front();
            readings_.pop_front();
            last_ = v;
            return v;
        }
        if (!readings_.empty()) last_ = readings_.front();
        return last_;
    }
    int reads = 0;

private:
    std::deque<int64_t> readings_;
    int64_t last_ = 0;
};

inline std::vector<float> sine(double hz, double rate, size_t n, float amplitude, double phase = 0)
{
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate + phase));
    return out;
}

inline float peak(const std::vector<float>& x, size_t from, size_t to)
{
    float m = 0;
    // An empty range gives 0; the caller keeps to within x.size(), as nothing here checks it.
    for (size_t i = from; i < to; ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

// DFT of x at frequency hz.
inline std::complex<double> dft(const std::vector<float>& x, double hz, double rate)
{
    std::complex<double> acc;
    for (size_t i = 0; i < x.size(); ++i) acc += double(x[i]) * std::polar(1.0, -2 * std::numbers::pi * hz * double(i) / rate);
    return acc;
}

}  // namespace dsp::test
