/*
 * Drives TaperedAudioFade one advance at a time and checks gain, position and state against the
 * cosine table. A fade command sets the direction, each advance then yields the gain for the
 * current position and moves that position by a fixed increment, and the state settles at On or
 * Off when an end is reached. The gain therefore trails the position by one advance.
 */
#include "dsp/tapered_audio_fade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace dsp {
namespace {

using State = TaperedAudioFade::State;

TEST(TaperedAudioFade, CurveTableIsTheRaisedCosine)
{
    const auto& t = TaperedAudioFade::curveTable();
    EXPECT_EQ(t[0], 0.0);
    EXPECT_DOUBLE_EQ(t[511], 1.0);
    for (int i : {1, 100, 255, 256, 400, 510}) {
        EXPECT_NEAR(t[size_t(i)], (1 - std::cos(std::numbers::pi * i / 511)) / 2, 1e-14);
    }
}

TEST(TaperedAudioFade, NewFadersGiveTheirConstantGainAtOnce)
{
    TaperedAudioFade wet(48000, 1.0, State::On);
    TaperedAudioFade dry(48000, 0.0, State::Off);
    wet.advance();
    dry.advance();
    EXPECT_EQ(wet.gain(), 1.0);
    EXPECT_EQ(dry.gain(), 0.0);
    EXPECT_EQ(wet.apply(0.25f), 0.25f);
    EXPECT_EQ(dry.apply(0.25f), 0.0f);
}

TEST(TaperedAudioFade, FadeInAt48kHzReachesOnAtThe7201stAdvance)
{
    TaperedAudioFade f(48000, 0.0, State::Off);
    EXPECT_DOUBLE_EQ(f.increment(), 1.0 / (48000.0 * double(0.15f)));
    f.fadeIn();
    f.advance();
    EXPECT_EQ(f.gain(), 0.0);  // T[0]
    int advances = 1;
    double previous = f.gain();
    // The cap turns a fade that never settles into a failed check instead of an endless loop.
    while (f.state() != State::On && advances < 10000) {
        f.advance();
        ++advances;
        EXPECT_GE(f.gain(), previous);
        previous = f.gain();
    }
    // 0.15f is slightly above 0.15, so a full fade takes 7200.0003 steps. After 7200 advances the
    // position is still just under 1, and the next one reaches it and stops there.
    EXPECT_EQ(advances, 7201);
    EXPECT_EQ(f.position(), 1.0);
    f.advance();
    EXPECT_EQ(f.gain(), 1.0);
}

TEST(TaperedAudioFade, FadeOutFromOnFallsAlongTheCurveToOff)
{
    TaperedAudioFade f(48000, 1.0, State::On);
    f.fadeOut();
    f.advance();
    EXPECT_EQ(f.gain(), 1.0);
    int advances = 1;
    while (f.state() != State::Off && advances < 10000) {
        f.advance();
        ++advances;
    }
    EXPECT_NEAR(advances, 7201, 1);
    f.advance();
    EXPECT_EQ(f.gain(), 0.0);
}

TEST(TaperedAudioFade, FadeCommandsOnSettledFadersChangeNothingAudible)
{
    TaperedAudioFade on(48000, 1.0, State::On);
    on.fadeIn();
    on.advance();
    EXPECT_EQ(on.gain(), 1.0);
    EXPECT_EQ(on.state(), State::On);

    TaperedAudioFade off(48000, 0.0, State::Off);
    off.fadeOut();
    off.advance();
    EXPECT_EQ(off.gain(), 0.0);
    EXPECT_EQ(off.state(), State::Off);
}

TEST(TaperedAudioFade, FadingOutInterpolatesTowardsThePreviousCell)
{
    const auto& t = TaperedAudioFade::curveTable();
    // The position scales to 256.25, so cell 256 is blended a quarter of the way towards cell 255,
    // the direction of travel. The expected value is rounded through float, as the gain is.
    TaperedAudioFade f(48000, 256.25 / 512.0, State::FadingOut);
    f.advance();
    EXPECT_EQ(f.gain(), double(float(t[256] + (t[255] - t[256]) * 0.25)));
}

TEST(TaperedAudioFade, ReversingMidwayContinuesFromThePosition)
{
    TaperedAudioFade f(48000, 1.0, State::On);
    f.fadeOut();
    // 1000 of about 7200 steps bring the position down to roughly 0.86, well inside the curve.
    for (int i = 0; i < 1000; ++i) f.advance();
    const double position = f.position();
    const double gain = f.gain();
    f.fadeIn();
    f.advance();
    EXPECT_NEAR(f.gain(), gain, 5e-3);  // at most one curve cell apart
    EXPECT_GT(f.position(), position);
}

TEST(TaperedAudioFade, SetRateChangesTheStepNotThePosition)
{
    TaperedAudioFade f(48000, 0.0, State::Off);
    f.fadeIn();
    for (int i = 0; i < 100; ++i) f.advance();
    const double position = f.position();
    f.setSampleRate(8000);
    EXPECT_EQ(f.position(), position);
    EXPECT_EQ(f.state(), State::FadingIn);
    // The increment grows sixfold, from 1/7200 to 1/1200, so the fade still lasts 0.15 seconds at
    // the new rate.
    EXPECT_DOUBLE_EQ(f.increment(), 1.0 / (8000.0 * double(0.15f)));
}

}  // namespace
}  // namespace dsp
