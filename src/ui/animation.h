#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/animatable_value.h"
#include "ui/timing_function.h"

namespace ui {

class Animation;

// Told when an animation starts and stops; `finished` is false when the animation was
// removed or replaced before its end.
class AnimationDelegate {
public:
    virtual ~AnimationDelegate() = default;
    virtual void animationDidStart(Animation&) {}
    virtual void animationDidStop(Animation&, bool /*finished*/) {}
};

enum class FillMode { Removed, Forwards, Backwards, Both };

// Timing shared by all animations. Times are seconds on the main run loop's clock, so a
// VirtualClock drives them exactly. A beginTime of 0 means "when added".
class Animation {
public:
    virtual ~Animation() = default;
    virtual std::shared_ptr<Animation> clone() const = 0;

    double beginTime = 0;
    double duration = 0;  // 0: the transaction's duration when added
    TimingFunctionRef timingFunction;  // none: linear
    double repeatCount = 0;  // 0 and 1 both mean once; infinity repeats for ever
    bool autoreverses = false;
    FillMode fillMode = FillMode::Removed;
    bool removedOnCompletion = true;
    std::shared_ptr<AnimationDelegate> delegate;  // kept strongly, as the platform does

    static constexpr double kRepeatForever = std::numeric_limits<double>::infinity();

    // Length of all repetitions (infinite for kRepeatForever).
    double activeDuration() const;
    // Elapsed fraction of the current cycle (before the timing function) at `localTime`
    // seconds after the begin time, honouring repeat, autoreverse and fill; nullopt
    // when the animation has no effect then.
    std::optional<double> cycleFraction(double localTime) const;

    // Whether this animation changes `keyPath` (exactly or a component of it).
    virtual bool affects(const std::string& keyPath) const = 0;
    // Writes its value for `keyPath` over `value` at `localTime`; false when it has no
    // effect then.
    virtual bool apply(const std::string& keyPath, double localTime, AnimatableValue& value) const = 0;
    // Fills in missing from/to values from the layer when added.
    virtual void resolve(const std::function<AnimatableValue(const std::string&)>& presentation,
                         const std::function<AnimatableValue(const std::string&)>& model) {
        (void)presentation;
        (void)model;
    }
    virtual void setDefaultDuration(double d) {
        if (duration <= 0) duration = d;
    }
};

using AnimationRef = std::shared_ptr<Animation>;

class PropertyAnimation : public Animation {
public:
    std::string keyPath;
    bool affects(const std::string& key) const override;

protected:
    // Writes `v` for this animation's key path into `value`, which holds `key`'s value.
    void store(const std::string& key, const AnimatableValue& v, AnimatableValue& value) const;
    std::optional<double> progress(double localTime) const;
};

class BasicAnimation : public PropertyAnimation {
public:
    static std::shared_ptr<BasicAnimation> make(std::string keyPath) {
        auto a = std::make_shared<BasicAnimation>();
        a->keyPath = std::move(keyPath);
        return a;
    }
    std::optional<AnimatableValue> fromValue, toValue, byValue;

    AnimationRef clone() const override { return std::make_shared<BasicAnimation>(*this); }
    bool apply(const std::string& key, double localTime, AnimatableValue& value) const override;
    void resolve(const std::function<AnimatableValue(const std::string&)>& presentation,
                 const std::function<AnimatableValue(const std::string&)>& model) override;
};

enum class CalculationMode { Linear, Discrete, Paced, Cubic };

class KeyframeAnimation : public PropertyAnimation {
public:
    static std::shared_ptr<KeyframeAnimation> make(std::string keyPath) {
        auto a = std::make_shared<KeyframeAnimation>();
        a->keyPath = std::move(keyPath);
        return a;
    }
    std::vector<AnimatableValue> values;
    std::vector<double> keyTimes;  // empty: evenly spaced
    std::vector<TimingFunctionRef> timingFunctions;  // per segment, optional
    CalculationMode calculationMode = CalculationMode::Linear;

    AnimationRef clone() const override { return std::make_shared<KeyframeAnimation>(*this); }
    bool apply(const std::string& key, double localTime, AnimatableValue& value) const override;
};

// Children run on the group's timeline; their begin times are relative to it.
class AnimationGroup : public Animation {
public:
    static std::shared_ptr<AnimationGroup> make() { return std::make_shared<AnimationGroup>(); }
    std::vector<AnimationRef> animations;

    AnimationRef clone() const override;
    bool affects(const std::string& key) const override;
    bool apply(const std::string& key, double localTime, AnimatableValue& value) const override;
    void resolve(const std::function<AnimatableValue(const std::string&)>& presentation,
                 const std::function<AnimatableValue(const std::string&)>& model) override;
    void setDefaultDuration(double d) override;
};

}  // namespace ui
