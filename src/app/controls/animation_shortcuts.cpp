/*
 * Wraps delayed calls, layer changes and view animations in short helpers. The colour fade first
 * shows its target through an animation and writes it to the layer's model when that stops. That
 * write runs with actions disabled, so it does not start a second, implicit animation.
 */
#include "app/controls/animation_shortcuts.h"

#include "ui/transaction.h"
#include "ui/view.h"

namespace app {

void asyncAfter(foundation::DispatchQueue& queue, double seconds, std::function<void()> execute) {
    queue.after(seconds, std::move(execute));
}

void withoutActions(const std::function<void()>& changes) {
    ui::Transaction::begin();
    // Affects the transaction just begun, so it has to follow begin() and precede the changes.
    ui::Transaction::setDisableActions(true);
    if (changes) changes();
    ui::Transaction::commit();
}

void runAnimationGroup(double duration, ui::TimingFunctionRef timing, const std::function<void()>& changes,
                       std::function<void()> completion) {
    ui::AnimationContext::runAnimationGroup(
        [&](ui::AnimationContext& context) {
            context.setAllowsImplicitAnimation(true);
            context.setDuration(duration);
            // Moving out of a captured reference works because the group runs this body before the
            // call returns.
            context.setTimingFunction(std::move(timing));
            if (changes) changes();
        },
        std::move(completion));
}

void animateColor(ui::Layer& layer, const std::string& keyPath, std::optional<ui::Color> to, double duration) {
    auto animation = ui::BasicAnimation::make(keyPath);
    const ui::AnimatableValue from = layer.value(keyPath);
    // An unset colour fades in from the target's own hue rather than jumping at the end.
    if (std::holds_alternative<ui::Color>(from)) animation->fromValue = from;
    else if (to) animation->fromValue = to->withAlpha(0);
    animation->toValue = to ? ui::AnimatableValue(*to) : ui::AnimatableValue{};
    animation->duration = duration;
    // This and the next line hold the final colour on screen until the stop handler has updated
    // the model; otherwise the old colour could flash back.
    animation->fillMode = ui::FillMode::Forwards;
    animation->removedOnCompletion = false;
    auto delegate = std::make_shared<AnimationDelegate>();
    std::weak_ptr<ui::Layer> weak = layer.weak_from_this();
    // The layer holds the animation and, through it, this handler, so a strong capture would form
    // a cycle.
    delegate->didStopHandler = [weak, keyPath, to](bool) {
        auto strong = weak.lock();
        if (!strong) return;
        ui::Transaction::begin();
        ui::Transaction::setDisableActions(true);
        strong->setColor(keyPath, to);
        ui::Transaction::commit();
    };
    animation->delegate = delegate;
    layer.addAnimation(animation, keyPath);
}

}  // namespace app
