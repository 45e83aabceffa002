#pragma once

#include <functional>
#include <optional>
#include <string>

#include "foundation/dispatch.h"
#include "ui/animation.h"
#include "ui/color.h"
#include "ui/layer.h"
#include "ui/timing_function.h"

namespace app {

// Runs `execute` once on `queue` after `seconds` (0 or less: its next turn, after the
// caller's current work). Layer transactions with duration, timing and completion are
// ui::Transaction::animate; the shared timing curves are ui::MediaTimingFunction's.
void asyncAfter(foundation::DispatchQueue& queue, double seconds, std::function<void()> execute);

// Applies layer changes at once, without their implicit animations.
void withoutActions(const std::function<void()>& changes);

// One view-animation group with implicit animation allowed, the given duration and
// timing; `changes` runs before this returns, `completion` when the group has ended.
void runAnimationGroup(double duration, ui::TimingFunctionRef timing, const std::function<void()>& changes,
                       std::function<void()> completion = {});

// An animation delegate that hands the stop (finished or removed early) to a closure.
class AnimationDelegate : public ui::AnimationDelegate {
public:
    std::function<void(bool finished)> didStopHandler;
    void animationDidStop(ui::Animation&, bool finished) override {
        if (didStopHandler) didStopHandler(finished);
    }
};

// Animates a colour property of `layer` from its model value to `to`, kept on the
// layer after it ends, under the key path as key (a new one replaces the running one).
// The model takes `to` only when the animation stops, finished or removed; nothing is
// written once the layer is gone.
void animateColor(ui::Layer& layer, const std::string& keyPath, std::optional<ui::Color> to, double duration);

}  // namespace app
