// The particle emitter on the virtual clock: births at exact times, deaths at the end
// of a lifetime, closed-form motion, the ranges, and the same particles for the same
// random numbers however the emitter is stepped.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "foundation/run_loop.h"
#include "ui/emitter_layer.h"

using namespace ui;

namespace {

// Always the same number: every range gives the value at that point of its spread.
EmitterLayer::RandomSource constant(double u) {
    return [u] { return u; };
}

EmitterCell plainCell(double rate, double lifetime) {
    EmitterCell c;
    c.name = "cell";
    c.birthRate = rate;
    c.lifetime = lifetime;
    return c;
}

}  // namespace

TEST(EmitterLayer, ParticlesAreBornAtTheRateAndDieAtTheEndOfTheirLifetime) {
    foundation::VirtualClock clock;
    clock.advance(3);  // the emitter starts when it is made, not at zero
    auto e = EmitterLayer::make();
    e->setRandomSource(constant(0.5));
    e->setEmitterCells({plainCell(10, 1)});
    const double start = clock.now();
    struct Case {
        double at;  // seconds after the start
        std::size_t living;
    };
    // Births at 0, 0.1, 0.2, ...; each lives 1 s.
    const Case cases[] = {{0.0, 1}, {0.05, 1}, {0.35, 4}, {0.95, 10}, {1.05, 10}, {2.55, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        const auto& living = e->particles(start + c.at);
        EXPECT_EQ(living.size(), c.living);
        for (const auto& p : living) {
            EXPECT_LE(p.birthTime, start + c.at);
            EXPECT_GT(p.birthTime + p.lifetime, start + c.at);
        }
    }
    EXPECT_TRUE(e->hasRunningAnimations(start + 2.6));

    // Birth rate 0 stops the births; the living ones run out, then nothing runs.
    clock.advance(2.65);
    e->setBirthRate(0);
    EXPECT_EQ(e->particles(clock.now() + 0.5).size(), 5u);
    EXPECT_TRUE(e->hasRunningAnimations(clock.now() + 0.5));
    EXPECT_TRUE(e->particles(clock.now() + 1.0).empty());
    EXPECT_FALSE(e->hasRunningAnimations(clock.now() + 1.0));
}

TEST(EmitterLayer, MotionScaleAndAlphaFollowTheirCurves) {
    foundation::VirtualClock clock;
    auto e = EmitterLayer::make();
    e->setRandomSource(constant(0.5));  // the middle of every range
    e->setEmitterPosition({20, 20});
    EmitterCell c = plainCell(1, 10);
    c.emissionLongitude = std::numbers::pi / 2;  // straight up
    c.emissionRange = 2;
    c.velocity = 22;
    c.velocityRange = 5;
    c.yAcceleration = -100;
    c.xAcceleration = 4;
    c.scale = 0.6;
    c.scaleRange = 0.4;
    c.scaleSpeed = -0.2;
    c.color = Color::rgb(1, 0.9, 0.6, 0.8);
    c.alphaRange = 0.3;
    c.alphaSpeed = -0.5;
    c.blueRange = 0.33;
    e->setEmitterCells({c});

    const auto& living = e->particles(0.5);
    ASSERT_EQ(living.size(), 1u);
    const Particle& p = living.front();
    const Point at = p.positionAt(0.5, c);
    EXPECT_NEAR(at.x, 20 + 0.5 * 4 * 0.25, 1e-9);
    EXPECT_NEAR(at.y, 20 + 22 * 0.5 - 0.5 * 100 * 0.25, 1e-9);  // rises, then falls
    EXPECT_NEAR(p.scaleAt(0.5, c), 0.6 - 0.1, 1e-9);
    EXPECT_NEAR(p.alphaAt(0.5, c), 0.8 - 0.25, 1e-9);
    EXPECT_NEAR(p.alphaAt(5, c), 0.0, 1e-9);  // never below zero
    EXPECT_NEAR(p.color.blue, 0.6, 1e-9);
}

TEST(EmitterLayer, RangesSpreadBothWaysAndTheShapeBoundsTheBirthplaces) {
    struct Case {
        double u;
        double velocity, scale, alpha, blue, lifetime;
    };
    // u = 0 gives value − range, u → 1 value + range (clamped where a value has limits).
    const Case cases[] = {
        {0.0, 22 - 5, 0.6 - 0.8 < 0 ? 0 : 0.6 - 0.8, 1 - 0.3, 0.4 - 0.33, 1.5 - 0.5},
        {0.999999, 22 + 5, 0.6 + 0.8, 1.0, 0.4 + 0.33, 1.5 + 0.5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.u);
        foundation::VirtualClock clock;
        auto e = EmitterLayer::make();
        e->setRandomSource(constant(k.u));
        e->setEmitterPosition({20, 20});
        e->setEmitterSize({10, 10});
        e->setEmitterShape(EmitterShape::Rectangle);
        e->setEmitterMode(EmitterMode::Volume);
        EmitterCell c = plainCell(30, 1.5);
        c.lifetimeRange = 0.5;
        c.velocity = 22;
        c.velocityRange = 5;
        c.scale = 0.6;
        c.scaleRange = 0.8;
        c.alphaRange = 0.3;
        c.color = Color::rgb(1, 1, 0.4);
        c.blueRange = 0.33;
        e->setEmitterCells({c});
        const auto& living = e->particles(0);
        ASSERT_EQ(living.size(), 1u);
        const Particle& p = living.front();
        EXPECT_NEAR(std::hypot(p.vx, p.vy), k.velocity, 1e-4);
        EXPECT_NEAR(p.scale0, k.scale, 1e-4);
        EXPECT_NEAR(p.alpha0, k.alpha, 1e-4);
        EXPECT_NEAR(p.color.blue, k.blue, 1e-4);
        EXPECT_NEAR(p.lifetime, k.lifetime, 1e-4);
        EXPECT_GE(p.origin.x, 15 - 1e-9);
        EXPECT_LE(p.origin.x, 25 + 1e-9);
        EXPECT_GE(p.origin.y, 15 - 1e-9);
        EXPECT_LE(p.origin.y, 25 + 1e-9);
    }
}

TEST(EmitterLayer, SameRandomNumbersGiveTheSameParticlesHoweverItIsStepped) {
    foundation::VirtualClock clock;
    auto make = [] {
        auto e = EmitterLayer::make();
        e->setRandomSource(seededRandomSource(7));
        e->setEmitterSize({10, 10});
        e->setEmitterShape(EmitterShape::Rectangle);
        EmitterCell a = plainCell(30, 1.5);
        a.emissionRange = 31.14;
        a.velocity = 22;
        a.scaleRange = 0.8;
        EmitterCell b = plainCell(7, 0.8);
        b.velocity = 10;
        e->setEmitterCells({a, b});
        return e;
    };
    auto once = make(), often = make();
    for (int i = 1; i <= 120; ++i) (void)often->particles(i / 60.0);  // every frame for 2 s
    const auto& x = once->particles(2.0);
    const auto& y = often->particles(2.0);
    ASSERT_EQ(x.size(), y.size());
    ASSERT_FALSE(x.empty());
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(x[i].cell, y[i].cell);
        EXPECT_DOUBLE_EQ(x[i].birthTime, y[i].birthTime);
        EXPECT_DOUBLE_EQ(x[i].origin.x, y[i].origin.x);
        EXPECT_DOUBLE_EQ(x[i].vy, y[i].vy);
        EXPECT_DOUBLE_EQ(x[i].scale0, y[i].scale0);
    }
    // An earlier time than the last step shows the last step's particles.
    EXPECT_EQ(once->particles(1.0).size(), x.size());
}

TEST(EmitterLayer, AWildRateIsCappedAndALongJumpKeepsOnlyTheLiving) {
    foundation::VirtualClock clock;
    auto e = EmitterLayer::make();
    e->setRandomSource(constant(0.5));
    e->setEmitterCells({plainCell(100000, 1)});
    EXPECT_EQ(e->particles(0.5).size(), EmitterLayer::kMaxParticles);
    e->setEmitterCells({plainCell(10, 1)});  // new cells start afresh
    const auto& living = e->particles(100.05);
    EXPECT_EQ(living.size(), 10u);
    for (const auto& p : living) EXPECT_GT(p.birthTime, 99.0);
}
