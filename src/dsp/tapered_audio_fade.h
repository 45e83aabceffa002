#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace dsp {

// Per-frame gain following a raised cosine over 150 ms: 0 when off, 1 when on.
// fadeIn/fadeOut come from the control thread while advance runs on the audio
// thread; the state is one atomic, and advance only moves it to on/off with a
// compare-exchange so a fade command issued meanwhile is never overwritten.
class TaperedAudioFade {
public:
    enum State : int32_t { FadingIn = 0, FadingOut = 1, On = 2, Off = 3 };

    TaperedAudioFade(float sampleRate, double position, State state);

    void fadeIn() { state_.store(FadingIn, std::memory_order_relaxed); }
    void fadeOut() { state_.store(FadingOut, std::memory_order_relaxed); }
    // New rate and step; position, state and gain stay.
    void setSampleRate(float sampleRate);

    // Once per frame, before the gain is used.
    void advance();
    // On at gain 1 or off at gain 0 with nothing to move: advance would change
    // nothing until the next fade command.
    bool settled() const
    {
        const int32_t s = state_.load(std::memory_order_relaxed);
        return (s == On && gain_ == 1.0 && position_ >= 1.0) || (s == Off && gain_ == 0.0 && position_ <= 0.0);
    }
    float apply(float sample) const { return float(double(sample) * gain_); }

    double gain() const { return gain_; }
    double position() const { return position_; }
    double increment() const { return increment_.load(std::memory_order_relaxed); }
    State state() const { return State(state_.load(std::memory_order_relaxed)); }

    // T[i] = (1 - cos(pi i / 511)) / 2.
    static const std::array<double, 512>& curveTable();

private:
    double curve(int direction) const;

    double position_;
    std::atomic<double> increment_;
    std::atomic<float> sampleRate_;
    double gain_;
    std::atomic<int32_t> state_;
};

}  // namespace dsp
