/*
 * Simulates particles on demand: asking for the particles at a time makes step() bear those that
 * fell due since the last step and drop the expired ones. A particle stores only its birth values,
 * and its position, scale and alpha are worked out from its age. The const queries advance the
 * schedule, hence the mutable members. Setters that touch the schedule settle or restart it first,
 * keeping one due time per cell.
 */
#include "ui/emitter_layer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "foundation/run_loop.h"

namespace ui {

namespace {

// value ± range, from a uniform number in [0, 1).
double spread(double value, double range, double u) { return value + range * (2 * u - 1); }

}  // namespace

Point Particle::positionAt(double time, const EmitterCell& c) const {
    const double t = std::max(0.0, time - birthTime);
    // With vx 10, xAcceleration -4 and an age of 2 seconds, x is origin.x + 20 - 8.
    return {origin.x + vx * t + 0.5 * c.xAcceleration * t * t, origin.y + vy * t + 0.5 * c.yAcceleration * t * t};
}

double Particle::scaleAt(double time, const EmitterCell& c) const {
    return std::max(0.0, scale0 + c.scaleSpeed * std::max(0.0, time - birthTime));
}

double Particle::alphaAt(double time, const EmitterCell& c) const {
    return std::clamp(alpha0 + c.alphaSpeed * std::max(0.0, time - birthTime), 0.0, 1.0);
}

EmitterLayer::EmitterLayer() {
    beginTime_ = steppedTo_ = foundation::RunLoop::main().now();
}

AnimatableValue EmitterLayer::defaultValue(const std::string& key) const {
    if (key == "emitterPosition") return Point{};
    if (key == "emitterSize") return Size{};
    return Layer::defaultValue(key);
}

// Stepping first moves steppedTo_ up to now, so the new cells are not given births for time
// already past. The living particles must go because their cell index refers to the old list.
void EmitterLayer::setEmitterCells(std::vector<EmitterCell> cells) {
    step(foundation::RunLoop::main().now());
    cells_ = std::move(cells);
    particles_.clear();
    nextBirth_.assign(cells_.size(), std::max(beginTime_, steppedTo_));
}

void EmitterLayer::setBirthRate(double rate) {
    // Births up to now follow the old rate.
    step(foundation::RunLoop::main().now());
    birthRate_ = rate;
    for (double& next : nextBirth_) next = std::max(next, steppedTo_);
}

// steppedTo_ goes back along with the start; otherwise step() would ignore times before the last
// step.
void EmitterLayer::setBeginTime(double t) {
    beginTime_ = t;
    steppedTo_ = t;
    particles_.clear();
    nextBirth_.assign(cells_.size(), t);
}

double EmitterLayer::random() const {
    // The clamp keeps a source that returns 1.0 inside [0, 1). Without a source, all emitters
    // share one engine.
    if (random_) return std::clamp(random_(), 0.0, std::nextafter(1.0, 0.0));
    static std::mt19937 engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

void EmitterLayer::bear(std::size_t index, double time) const {
    const EmitterCell& c = cells_[index];
    Particle p;
    p.cell = index;
    p.birthTime = time;
    // Draw order is fixed: place, direction, speed, scale, alpha, colour, lifetime.
    const Point centre = emitterPosition();
    const Size size = emitterSize();
    // Both numbers are drawn even where the shape needs fewer. Each birth thus uses ten numbers,
    // and changing the shape does not shift the ones that later particles get.
    const double u1 = random(), u2 = random();
    switch (shape_) {
        case EmitterShape::Point: p.origin = centre; break;
        case EmitterShape::Line: p.origin = {centre.x + (u1 - 0.5) * size.width, centre.y}; break;
        case EmitterShape::Rectangle:
            if (mode_ == EmitterMode::Outline) {
                // Along the perimeter, by length.
                const double w = size.width, h = size.height, total = 2 * (w + h);
                // Walks the bottom, right, top and left edges in turn. For 100 x 50 and u1 = 0.6,
                // d is 180; less 100 and 50 it is 30, so the point lies on the top edge at left +
                // 70.
                double d = u1 * total;
                const double left = centre.x - w / 2, bottom = centre.y - h / 2;
                if (d < w) p.origin = {left + d, bottom};
                else if ((d -= w) < h) p.origin = {left + w, bottom + d};
                else if ((d -= h) < w) p.origin = {left + w - d, bottom + h};
                else p.origin = {left, bottom + h - (d - w)};
            } else if (mode_ == EmitterMode::Points) {
                p.origin = centre;
            } else {
                p.origin = {centre.x + (u1 - 0.5) * size.width, centre.y + (u2 - 0.5) * size.height};
            }
            break;
        case EmitterShape::Circle: {
            const double angle = 2 * std::numbers::pi * u1;
            // The square root spreads points evenly by area: u2 = 0.25 gives half the radius, and
            // that inner disc holds a quarter of the area.
            const double r = size.width / 2 * (mode_ == EmitterMode::Outline ? 1.0 : std::sqrt(u2));
            p.origin = mode_ == EmitterMode::Points ? centre : Point{centre.x + r * std::cos(angle), centre.y + r * std::sin(angle)};
            break;
        }
    }
    const double direction = c.emissionLongitude + (random() - 0.5) * c.emissionRange;
    const double speed = spread(c.velocity, c.velocityRange, random());
    p.vx = speed * std::cos(direction);
    p.vy = speed * std::sin(direction);
    p.scale0 = std::max(0.0, spread(c.scale, c.scaleRange, random()));
    p.alpha0 = std::clamp(spread(c.color.alpha, c.alphaRange, random()), 0.0, 1.0);
    p.color = c.color;
    p.color.red = std::clamp(spread(c.color.red, c.redRange, random()), 0.0, 1.0);
    p.color.green = std::clamp(spread(c.color.green, c.greenRange, random()), 0.0, 1.0);
    p.color.blue = std::clamp(spread(c.color.blue, c.blueRange, random()), 0.0, 1.0);
    p.lifetime = std::max(0.0, spread(c.lifetime, c.lifetimeRange, random())) * lifetime_;
    if (p.lifetime <= 0) return;
    // One long step can pile up particles that have already expired by this birth time, since
    // step() clears them only at its end. They make room before a birth is refused.
    if (particles_.size() >= kMaxParticles)
        std::erase_if(particles_, [&](const Particle& q) { return time >= q.birthTime + q.lifetime; });
    if (particles_.size() < kMaxParticles) particles_.push_back(p);
}

void EmitterLayer::step(double time) const {
    // Stepping to the same time again changes nothing: what was due is born.
    if (time < beginTime_ || time < steppedTo_) return;
    if (nextBirth_.size() != cells_.size()) nextBirth_.assign(cells_.size(), std::max(beginTime_, steppedTo_));
    // Births in time order across the cells, so the random numbers are drawn the same
    // way however the steps fall.
    for (;;) {
        // cells_.size() stands for "none due"; on equal times the lower index goes first.
        std::size_t due = cells_.size();
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            const double rate = cells_[i].birthRate * birthRate_;
            if (rate <= 0 || nextBirth_[i] > time) continue;
            if (due == cells_.size() || nextBirth_[i] < nextBirth_[due]) due = i;
        }
        if (due == cells_.size()) break;
        const double at = nextBirth_[due];
        bear(due, at);
        // Counted from the due time, not from `time`, so step sizes cause no drift: at 5 births a
        // second they stay 0.2 seconds apart.
        nextBirth_[due] = at + 1.0 / (cells_[due].birthRate * birthRate_);
    }
    // A stopped cell's due time moves along, so restarting it brings no burst of missed births.
    for (std::size_t i = 0; i < cells_.size(); ++i)
        if (cells_[i].birthRate * birthRate_ <= 0) nextBirth_[i] = std::max(nextBirth_[i], time);
    steppedTo_ = time;
    std::erase_if(particles_, [&](const Particle& p) { return time >= p.birthTime + p.lifetime; });
}

const std::vector<Particle>& EmitterLayer::particles(double time) const {
    step(time);
    return particles_;
}

bool EmitterLayer::hasRunningAnimations(double time) const {
    if (Layer::hasRunningAnimations(time)) return true;
    const bool emitting = birthRate_ > 0 && std::any_of(cells_.begin(), cells_.end(), [](const EmitterCell& c) {
                              return c.birthRate > 0 && c.lifetime + c.lifetimeRange > 0;
                          });
    return emitting || !particles(time).empty();
}

EmitterLayer::RandomSource seededRandomSource(std::uint32_t seed) {
    // Copies of the returned function share this engine and continue one sequence.
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace ui
