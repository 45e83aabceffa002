/*
 * Turns a time since an animation's start into a property value. Before playback,
 * setDefaultDuration and resolve fill in missing durations and end values; after that, apply can
 * run for any time, as it is const and keeps no state between calls. Inside apply, cycleFraction
 * maps the time to a position in the cycle, the timing function bends it, interpolate picks the
 * value and store writes it. Groups turn the same fraction back into seconds and hand it to their
 * children.
 */
#include "ui/animation.h"

#include <algorithm>
#include <cmath>

namespace ui {

// Infinity returns early because a zero duration times infinity would be NaN. With duration 2,
// repeatCount 3 and autoreverses, the result is 2 * 2 * 3 = 12.
double Animation::activeDuration() const {
    double rc = repeatCount <= 0 ? 1 : repeatCount;
    if (std::isinf(rc)) return std::numeric_limits<double>::infinity();
    return (autoreverses ? 2 : 1) * duration * rc;
}

std::optional<double> Animation::cycleFraction(double local) const {
    const double d = duration;
    const double active = activeDuration();
    const bool back = fillMode == FillMode::Backwards || fillMode == FillMode::Both;
    const bool fwd = fillMode == FillMode::Forwards || fillMode == FillMode::Both;
    if (local < 0) return back ? std::optional<double>(0.0) : std::nullopt;
    if (d <= 0) return fwd ? std::optional<double>(autoreverses ? 0.0 : 1.0) : std::nullopt;
    const double cycle = autoreverses ? 2 * d : d;
    // After the end, a forward fill freezes where the last cycle stopped. Duration 2 with
    // repeatCount 2.5 gives active 5 and rest 1, so it holds 0.5. A rest of 0 means whole cycles,
    // which end at 1, or back at 0 when autoreversing.
    if (local >= active) {
        if (!fwd) return std::nullopt;
        double rest = std::fmod(active, cycle);
        if (rest == 0) return autoreverses ? 0.0 : 1.0;
        return autoreverses ? (rest > d ? (cycle - rest) / d : rest / d) : rest / d;
    }
    double in = std::fmod(local, cycle);
    // The second half of an autoreversing cycle counts back down: with d = 2, in = 3 gives (4 - 3)
    // / 2 = 0.5.
    if (autoreverses && in > d) return (cycle - in) / d;
    return in / d;
}

// The dot check keeps "position" from matching a path such as "positionX". The match goes one way:
// an animation of "position" does not affect the key "position.x".
bool PropertyAnimation::affects(const std::string& key) const {
    return keyPath == key || (keyPath.size() > key.size() && keyPath.compare(0, key.size(), key) == 0 &&
                              keyPath[key.size()] == '.');
}

// Call only when affects(key) holds, since the substr relies on key being a prefix followed by a
// dot. For keyPath "bounds.size.width" and key "bounds", the component is "size.width" and the
// rest of value is kept.
void PropertyAnimation::store(const std::string& key, const AnimatableValue& v, AnimatableValue& value) const {
    if (keyPath == key) value = v;
    else value = withComponent(value, keyPath.substr(key.size() + 1), v);
}

std::optional<double> PropertyAnimation::progress(double localTime) const {
    auto f = cycleFraction(localTime);
    if (!f) return std::nullopt;
    return timingFunction ? timingFunction->evaluate(*f) : *f;
}

bool BasicAnimation::apply(const std::string& key, double localTime, AnimatableValue& value) const {
    auto p = progress(localTime);
    if (!p) return false;
    AnimatableValue from = fromValue.value_or(AnimatableValue{});
    // Without an end value the animation holds its start value.
    AnimatableValue to = toValue.value_or(from);
    store(key, interpolate(from, to, *p), value);
    return true;
}

void BasicAnimation::resolve(const std::function<AnimatableValue(const std::string&)>& presentation,
                             const std::function<AnimatableValue(const std::string&)>& model) {
    // The platform's rules: a missing end comes from the byValue or the model value, a
    // missing start from the current presentation.
    if (fromValue && !toValue) toValue = byValue ? addValues(*fromValue, *byValue) : model(keyPath);
    else if (!fromValue && toValue) fromValue = presentation(keyPath);
    else if (!fromValue && !toValue) {
        // The start must be set first, because the byValue case adds to it.
        fromValue = presentation(keyPath);
        toValue = byValue ? addValues(*fromValue, *byValue) : model(keyPath);
    }
}

bool KeyframeAnimation::apply(const std::string& key, double localTime, AnimatableValue& value) const {
    if (values.empty()) return false;
    auto f = cycleFraction(localTime);
    if (!f) return false;
    double t = timingFunction ? timingFunction->evaluate(*f) : *f;
    const std::size_t n = values.size();
    if (calculationMode == CalculationMode::Discrete) {
        // Value i shows from keyTimes[i] (default i / n) until the next one.
        std::size_t idx = 0;
        // The last value whose time has been reached wins. With four values and default times, t =
        // 0.6 passes 0, 0.25 and 0.5, so idx is 2.
        for (std::size_t i = 0; i < n; ++i) {
            double kt = keyTimes.size() == n ? keyTimes[i] : static_cast<double>(i) / n;
            if (t >= kt) idx = i;
        }
        store(key, values[idx], value);
        return true;
    }
    // A single value has no segment, and the default times below would divide by n - 1 = 0.
    if (n == 1) {
        store(key, values[0], value);
        return true;
    }
    auto kt = [&](std::size_t i) { return keyTimes.size() == n ? keyTimes[i] : static_cast<double>(i) / (n - 1); };
    // Stops at the last segment so that seg + 1 stays a valid index. With three evenly spaced
    // values, t = 0.75 lands in segment 1 with local 0.5.
    std::size_t seg = 0;
    while (seg + 2 < n && t >= kt(seg + 1)) ++seg;
    double span = kt(seg + 1) - kt(seg);
    // Two keyframes at the same time give a zero span, which jumps straight to the later value
    // instead of dividing by zero.
    double local = span > 0 ? std::clamp((t - kt(seg)) / span, 0.0, 1.0) : 1.0;
    if (seg < timingFunctions.size() && timingFunctions[seg]) local = timingFunctions[seg]->evaluate(local);
    store(key, interpolate(values[seg], values[seg + 1], local), value);
    return true;
}

AnimationRef AnimationGroup::clone() const {
    // The copy constructor copies only the child pointers, so each child is cloned too; otherwise
    // resolving the copy would write into the original's children.
    auto g = std::make_shared<AnimationGroup>(*this);
    for (auto& a : g->animations) a = a->clone();
    return g;
}

bool AnimationGroup::affects(const std::string& key) const {
    for (const auto& a : animations)
        if (a->affects(key)) return true;
    return false;
}

bool AnimationGroup::apply(const std::string& key, double localTime, AnimatableValue& value) const {
    auto f = cycleFraction(localTime);
    if (!f) return false;
    // Group time within one cycle, so children replay on each repeat and run backwards on an
    // autoreverse. With duration 4, fraction 0.5 and a child beginTime of 1, the child sees local
    // time 1.
    double t = (timingFunction ? timingFunction->evaluate(*f) : *f) * duration;
    bool any = false;
    // Children apply in order on the same value, so a later one overwrites an earlier one, while
    // different components combine. The call stands before `|| any` so that short-circuiting
    // cannot skip it.
    for (const auto& a : animations)
        if (a->affects(key)) any = a->apply(key, t - a->beginTime, value) || any;
    return any;
}

void AnimationGroup::resolve(const std::function<AnimatableValue(const std::string&)>& presentation,
                             const std::function<AnimatableValue(const std::string&)>& model) {
    for (auto& a : animations) a->resolve(presentation, model);
}

void AnimationGroup::setDefaultDuration(double d) {
    Animation::setDefaultDuration(d);
    for (auto& a : animations) a->setDefaultDuration(d);
}

}  // namespace ui
