/*
 * Moves a gain along a precomputed raised-cosine table, one step per advance call. Both directions
 * share one position, so a fade reversed midway goes on from where it stood. The control side
 * changes only atomics; position and gain are plain and belong to the thread that calls advance.
 * Each call takes the gain at the present position first, then moves the position, then settles
 * the state at either end.
 */
#include "dsp/tapered_audio_fade.h"

#include <cmath>
#include <numbers>

namespace dsp {
namespace {

std::array<double, 512> makeCurve()
{
    std::array<double, 512> t{};
    for (int i = 0; i < 512; ++i) t[i] = (1.0 - std::cos(std::numbers::pi * i / 511.0)) / 2.0;
    return t;
}

const std::array<double, 512> kCurve = makeCurve();

// At 48000 Hz the step is about 1/7200, so a whole fade takes about 7200 advance calls.
double stepFor(float sampleRate)
{
    // 0.15 as a float, widened: the fade takes ~0.15 * rate frames.
    return 1.0 / (double(sampleRate) * double(0.15f));
}

}  // namespace

const std::array<double, 512>& TaperedAudioFade::curveTable() { return kCurve; }

TaperedAudioFade::TaperedAudioFade(float sampleRate, double position, State state)
    : position_(position),
      increment_(stepFor(sampleRate)),
      sampleRate_(sampleRate),
      gain_(state == On ? 1.0 : 0.0),
      state_(state)
{
}

void TaperedAudioFade::setSampleRate(float sampleRate)
{
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
    increment_.store(stepFor(sampleRate), std::memory_order_relaxed);
}

double TaperedAudioFade::curve(int direction) const
{
    const double b = position_ * 512.0;
    // From 511/512 of the way on the gain is full, which keeps c at 510 or less and c + 1 within
    // the table.
    if (b >= 511.0) return 1.0;
    const int c = int(b);
    const double d = kCurve[c];
    const int next = c + direction;
    const double e = next < 0 ? 0.0 : kCurve[next];
    return double(float((e - d) * (b - c) + d));
}

void TaperedAudioFade::advance()
{
    int32_t s = state_.load(std::memory_order_relaxed);
    switch (s) {
    case FadingIn:
        if (position_ < 1.0) {
            gain_ = curve(+1);
            position_ += increment_.load(std::memory_order_relaxed);
        }
        break;
    case FadingOut:
        if (position_ > 0.0) {
            gain_ = curve(-1);
            position_ -= increment_.load(std::memory_order_relaxed);
        }
        break;
    case On:
        gain_ = 1.0;
        break;
    default:
        gain_ = 0.0;
        break;
    }
    int32_t next = s;
    if (position_ <= 0.0) {
        // Clamped so that the overshoot of the last step is not carried into the next fade.
        position_ = 0.0;
        next = Off;
    } else if (position_ >= 1.0) {
        position_ = 1.0;
        next = On;
    }
    if (next != s) state_.compare_exchange_strong(s, next, std::memory_order_relaxed);
}

}  // namespace dsp
