#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/color.h"
#include "ui/image.h"
#include "ui/layer.h"

namespace ui {

// What one kind of particle looks like and how it moves. Ranges spread a value
// evenly on both sides (value ± range); speeds change a value per second of age.
struct EmitterCell {
    std::string name;
    ImageRef contents;  // none: a soft round dot
    Color color = Color::whiteColor();  // multiplies the contents
    double birthRate = 0;  // particles per second
    double lifetime = 0, lifetimeRange = 0;  // seconds
    double emissionLongitude = 0;  // radians, 0 along +x
    double emissionRange = 0;  // width of the cone of directions, radians
    double velocity = 0, velocityRange = 0;  // points per second
    double xAcceleration = 0, yAcceleration = 0;  // points per second squared
    double scale = 1, scaleRange = 0, scaleSpeed = 0;
    double alphaRange = 0, alphaSpeed = 0;
    double redRange = 0, greenRange = 0, blueRange = 0;
};

enum class EmitterShape { Point, Line, Rectangle, Circle };
enum class EmitterMode { Points, Outline, Surface, Volume };

// One particle as it is shown at the time the emitter was last stepped to.
struct Particle {
    std::size_t cell = 0;  // index into emitterCells()
    double birthTime = 0, lifetime = 0;
    Point origin;  // where it was born, in the layer's coordinates
    double vx = 0, vy = 0;  // velocity at birth
    double scale0 = 1, alpha0 = 1;
    Color color;  // after the colour ranges, before alpha
    // Values at `time` (birthTime <= time < birthTime + lifetime).
    Point positionAt(double time, const EmitterCell& c) const;
    double scaleAt(double time, const EmitterCell& c) const;
    double alphaAt(double time, const EmitterCell& c) const;
};

// A layer that emits particles from a point, line, rectangle or circle. Particles are
// born at exact times (cell birth rate × layer birth rate, the first at beginTime)
// and move on closed-form paths, so what is shown depends only on the run loop's
// clock and the random source: stepping to a time gives the same particles however
// often it was stepped before. The backend draws particles(time).
class EmitterLayer : public Layer {
public:
    // Uniform numbers in [0, 1).
    using RandomSource = std::function<double()>;

    EmitterLayer();
    static std::shared_ptr<EmitterLayer> make() { return std::make_shared<EmitterLayer>(); }
    const char* className() const override { return "EmitterLayer"; }

    const std::vector<EmitterCell>& emitterCells() const { return cells_; }
    void setEmitterCells(std::vector<EmitterCell> cells);
    Point emitterPosition() const { return get<Point>("emitterPosition"); }
    void setEmitterPosition(Point p) { setValue("emitterPosition", p); }
    Size emitterSize() const { return get<Size>("emitterSize"); }
    void setEmitterSize(Size s) { setValue("emitterSize", s); }
    EmitterShape emitterShape() const { return shape_; }
    void setEmitterShape(EmitterShape s) { shape_ = s; }
    EmitterMode emitterMode() const { return mode_; }
    void setEmitterMode(EmitterMode m) { mode_ = m; }
    // Multipliers of every cell's birth rate and lifetime; birth rate 0 stops emitting.
    double birthRate() const { return birthRate_; }
    void setBirthRate(double rate);
    double lifetime() const { return lifetime_; }
    void setLifetime(double l) { lifetime_ = l; }
    // The run loop's time at construction unless set; nothing is born before it.
    double beginTime() const { return beginTime_; }
    void setBeginTime(double t);
    void setRandomSource(RandomSource source) { random_ = std::move(source); }

    // The living particles at `time`, oldest first (steps the emitter there; an
    // earlier time than the last step shows the particles of the last step).
    const std::vector<Particle>& particles(double time) const;
    // Emitting or with living particles: the window keeps redrawing.
    bool hasRunningAnimations(double time) const override;

    // More than this many living particles are not born (a safety net for wild rates).
    static constexpr std::size_t kMaxParticles = 2000;

protected:
    AnimatableValue defaultValue(const std::string& key) const override;

private:
    void step(double time) const;
    void bear(std::size_t cellIndex, double time) const;
    double random() const;

    std::vector<EmitterCell> cells_;
    EmitterShape shape_ = EmitterShape::Point;
    EmitterMode mode_ = EmitterMode::Volume;
    double birthRate_ = 1, lifetime_ = 1, beginTime_ = 0;
    RandomSource random_;
    mutable std::vector<double> nextBirth_;  // per cell
    mutable std::vector<Particle> particles_;
    mutable double steppedTo_ = 0;
};

// A seeded source for tests and snapshots (the same seed gives the same numbers).
EmitterLayer::RandomSource seededRandomSource(std::uint32_t seed);

}  // namespace ui
