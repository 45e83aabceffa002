/*
 * Builds the halo from two concentric discs and runs its animations. A mark is placed at zero
 * opacity, faded in, moved or pulsed, then faded out and taken from its parent view. Fades and
 * slides are queued on the main queue, and their closures hold a shared pointer to the mark, so it
 * has to be owned by a shared_ptr and stays alive until the last step has run. The slide is two
 * independent timed chains that match only because they use the same duration constants.
 */
#include "app/tuning_window/halo_mark.h"

#include "app/controls/animation_shortcuts.h"
#include "app/controls/color_hex.h"
#include "foundation/dispatch.h"
#include "ui/transaction.h"

namespace app {

namespace {

// Twice the inset comes off each dimension to keep the centre: a 40-point square inset by 5 starts
// at 5 and is 30 wide.
ui::Rect inset(const ui::Rect& r, double by) {
    return {{r.minX() + by, r.minY() + by}, {r.width() - 2 * by, r.height() - 2 * by}};
}

std::shared_ptr<RoundedView> disc(const ui::Rect& frame, const ui::Color& color) {
    auto v = std::make_shared<RoundedView>(frame);
    v->layer().setBackgroundColor(color);
    // Half the shorter side makes a square frame a circle: 40 points give a radius of 20.
    v->layer().setCornerRadius(std::min(frame.width(), frame.height()) / 2);
    // Where the discs overlap the colour is denser: two layers at 0.3 cover 1 - 0.7 x 0.7 = 0.51.
    v->setAlphaValue(HaloMark::kDiscOpacity);
    return v;
}

}  // namespace

ui::EmitterCell haloSparkleCell(const ui::Color& color) {
    ui::EmitterCell cell;
    cell.name = "cell";
    cell.contents = ui::Image::named("particle");
    cell.color = color;
    cell.birthRate = 30;
    cell.lifetime = 1.5;
    cell.emissionRange = 31.14;
    cell.blueRange = 0.33;
    cell.velocity = 22;
    cell.yAcceleration = -100;
    cell.scale = 0.6;
    cell.scaleRange = 0.8;
    cell.alphaRange = 0.3;
    cell.alphaSpeed = -0.5;
    return cell;
}

HaloMark::HaloMark() : ui::View(ui::Rect{{0, 0}, {kSize, kSize}}), mainColor(colorFromHex("FFF2AB")) {
    layer().setMasksToBounds(false);  // the sparkles fly outside
    firstOval = disc(bounds(), mainColor);
    secondOval = disc(inset(bounds(), kInnerInset), mainColor);
    addSubview(firstOval);
    addSubview(secondOval);
}

void HaloMark::layout() {
    ui::View::layout();
    if (firstOval) firstOval->animator().setFrame(bounds());
    if (secondOval) secondOval->animator().setFrame(inset(bounds(), kInnerInset));
}

// The opacity is cleared before the mark joins the view, so it does not show until appear() runs.
// The point is in the view's coordinates: for a 40-point mark, (100, 60) gives the origin (80,
// 40).
void HaloMark::place(ui::View& view, ui::Point point) {
    setAlphaValue(0);
    const ui::Size size = frame().size;
    setFrameOrigin({point.x - size.width / 2, point.y - size.height / 2});
    view.addSubview(sharedFromThis());
}

void HaloMark::addSparkles() {
    // Only one emitter per mark: a second appear replaces it.
    if (sparklesEmitter) sparklesEmitter->removeFromSuperlayer();
    auto emitter = ui::EmitterLayer::make();
    // Setting the frame without actions keeps the new layer from animating into place.
    withoutActions([&] { emitter->setFrame(bounds()); });
    emitter->setEmitterPosition({bounds().width() / 2, bounds().height() / 2});
    emitter->setEmitterSize({10, 10});
    emitter->setEmitterMode(ui::EmitterMode::Volume);
    emitter->setEmitterShape(ui::EmitterShape::Rectangle);
    if (sparklesRandomSource) emitter->setRandomSource(sparklesRandomSource);
    // The colour is read at this moment; changing mainColor later does not reach cells already
    // handed over.
    emitter->setEmitterCells({haloSparkleCell(mainColor)});
    layer().addSublayer(emitter);  // above the discs
    sparklesEmitter = std::move(emitter);
}

void HaloMark::appear(std::function<void()> completion) {
    // The emitter is attached at once, but as part of a mark still at zero opacity it becomes
    // visible only with the fade.
    if (hasSparkles) addSparkles();
    auto mark = self();
    asyncAfter(foundation::mainQueue(), 0, [mark, completion = std::move(completion)]() mutable {
        runAnimationGroup(kAppearDuration, ui::MediaTimingFunction::easeInEaseOut(),
                          [&] { mark->animator().setAlphaValue(1); }, std::move(completion));
    });
}

void HaloMark::disappear() {
    auto mark = self();
    asyncAfter(foundation::mainQueue(), 0, [mark] {
        runAnimationGroup(kDisappearDuration, ui::MediaTimingFunction::easeIn(),
                          [&] { mark->animator().setAlphaValue(0); },
                          [mark] {
                              // Removal waits for the end of the fade, since doing it earlier
                              // would cut the animation short. The inner closure has its own copy
                              // of the pointer because the outer one is finished by then.
                              if (mark->hasSparkles && mark->sparklesEmitter) mark->sparklesEmitter->removeFromSuperlayer();
                              mark->removeFromSuperview();
                          });
    });
}

void HaloMark::pulse(std::function<void()> completion) {
    auto scale = ui::BasicAnimation::make("transform");
    // The duration is for one direction. With the automatic reverse the pulse takes 2 x 0.5 = 1 s,
    // which kPulseCompletion has to match because the completion runs on a timer of its own.
    scale->duration = kPulseDuration;
    scale->autoreverses = true;
    scale->timingFunction = ui::MediaTimingFunction::easeInEaseOut();
    scale->fromValue = ui::Transform::makeScale(1, 1, 1);
    scale->toValue = ui::Transform::makeScale(0.8, 0.8, 1);
    layer().addAnimation(scale, "scale");
    // Scaled about the centre.
    const ui::Rect f = frame();
    // Moving the anchor alone would shift the layer, so its position is set to the centre of the
    // same frame, and neither change is animated.
    withoutActions([&] {
        layer().setAnchorPoint({0.5, 0.5});
        layer().setPosition({f.midX(), f.midY()});
    });
    if (completion) asyncAfter(foundation::mainQueue(), kPulseCompletion, std::move(completion));
}

void HaloMark::slideHorizontally(std::function<void()> completion) { slide(true, std::move(completion)); }
void HaloMark::slideVertically(std::function<void()> completion) { slide(false, std::move(completion)); }

// Movement runs from 0 to 1.5 s, pauses until 1.8 s and ends at 3.3 s. The fades fill the last
// half second of each leg: 1.0 to 1.5 s and 2.8 to 3.3 s.
void HaloMark::slide(bool horizontally, std::function<void()> completion) {
    auto mark = self();
    auto moved = [horizontally](const ui::Point& o, double by) {
        return horizontally ? ui::Point{o.x + by, o.y} : ui::Point{o.x, o.y + by};
    };
    // Movement: one way, back at once, a pause, the other way.
    asyncAfter(foundation::mainQueue(), 0, [mark, moved, completion = std::move(completion)]() mutable {
        runAnimationGroup(
            kSlideLeg, ui::MediaTimingFunction::easeOut(),
            [&] { mark->animator().setFrameOrigin(moved(mark->frame().origin, -kSlideDistance)); },
            [mark, moved, completion = std::move(completion)]() mutable {
                // Undoes the first leg in one step, so the second starts from the original place:
                // x goes 100, 60, 100, 140. The mark is left at 140, and a further slide would
                // start from there.
                mark->setFrameOrigin(moved(mark->frame().origin, kSlideDistance));
                asyncAfter(foundation::mainQueue(), kSlidePause, [mark, moved, completion = std::move(completion)]() mutable {
                    runAnimationGroup(
                        kSlideLeg, ui::MediaTimingFunction::easeOut(),
                        [&] { mark->animator().setFrameOrigin(moved(mark->frame().origin, kSlideDistance)); },
                        std::move(completion));
                });
            });
    });
    // Visibility: fade out towards the end of each leg, back in between.
    asyncAfter(foundation::mainQueue(), kSlideLeg - kFadeDuration, [mark] {
        runAnimationGroup(kFadeDuration, ui::MediaTimingFunction::easeOut(), [&] { mark->animator().setAlphaValue(0); },
                          [mark] {
                              mark->animator().setAlphaValue(1);
                              // Counted from the end of the first fade: 0.3 + 1.5 - 0.5 = 1.3 s,
                              // which puts the second fade at 2.8 s.
                              asyncAfter(foundation::mainQueue(), kSlidePause + kSlideLeg - kFadeDuration, [mark] {
                                  runAnimationGroup(kFadeDuration, ui::MediaTimingFunction::easeOut(),
                                                    [&] { mark->animator().setAlphaValue(0); });
                              });
                          });
    });
}

}  // namespace app
