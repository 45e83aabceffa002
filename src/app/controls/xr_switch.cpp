/*
 * Runs the on/off switch, builds one-shot image sequence layers and drives timed progress
 * callbacks. Clicks and drags both end in setOn, which recolours the track, stores the state and
 * tells the delegate; sending the control's action is left to clicked and panned, so a setOn from
 * code sends none. XrDisplayLink is independent of the switch and lives on its own timer.
 */
#include "app/controls/xr_switch.h"

#include <cmath>
#include <string>

#include "app/controls/animation_shortcuts.h"
#include "ui/gesture_recognizer.h"
#include "ui/transaction.h"

namespace app {

double imageSequenceDuration(std::size_t imageCount, std::optional<double> duration) {
    // The division is done in whole numbers before the cast, so 59 images give 1 s and 29 give 0.
    return duration ? *duration : static_cast<double>(imageCount / 30);
}

std::shared_ptr<ui::Layer> makeImageSequenceLayer(const std::vector<ui::ImageRef>& images,
                                                  std::optional<double> duration, std::optional<ui::Rect> frame) {
    auto layer = ui::Layer::make();
    withoutActions([&] {
        if (frame) layer->setFrame(*frame);
    });
    layer->setAutoresizingMask(ui::LayerWidthSizable | ui::LayerHeightSizable);
    auto a = ui::KeyframeAnimation::make("contents");
    for (const auto& image : images) a->values.emplace_back(image);
    a->calculationMode = ui::CalculationMode::Discrete;
    a->fillMode = ui::FillMode::Forwards;
    a->duration = imageSequenceDuration(images.size(), duration);
    a->repeatCount = 1;
    a->autoreverses = false;
    // The layer's own contents are never set, so nothing remains to be shown once the animation is
    // removed.
    a->removedOnCompletion = true;
    a->beginTime = 0;
    layer->addAnimation(a, "contents");
    return layer;
}

XrSwitch::XrSwitch(const ui::Rect& frame) : ui::Control(frame) {
    const ui::Rect b = bounds();
    background_ = std::make_shared<ui::View>(b.insetBy(0, 8));
    withoutActions([&] {
        background_->layer().setMasksToBounds(true);
        // With the default height of 40 the track is 24 high, and a radius of 12 makes its ends
        // half circles.
        background_->layer().setCornerRadius((b.height() - 16) * 0.5);
        background_->layer().setBackgroundColor(offColor_);
    });
    thumb_ = std::make_shared<ui::ImageView>(ui::Rect{b.minX(), b.minY(), b.height(), b.height()});
    thumb_->imageScaling = ui::ImageScaling::ProportionallyUpOrDown;
    withoutActions([&] {
        // A round thumb: its colour fills a circle of the full height.
        thumb_->layer().setCornerRadius(b.height() * 0.5);
        thumb_->layer().setBackgroundColor(thumbColor_);
        thumb_->layer().setShadowColor(ui::Color::black());
        thumb_->layer().setShadowOpacity(0.25);
        thumb_->layer().setShadowRadius(1.5);
        thumb_->layer().setShadowOffset({0, -0.5});
    });

    // Track and thumb are siblings, so each needs its own click recognizer for a click on either
    // to toggle the switch. The drag belongs to the thumb alone.
    auto trackClick = std::make_shared<ui::ClickGestureRecognizer>();
    trackClick->setAction([this](ui::GestureRecognizer&) { clicked(); });
    background_->addGestureRecognizer(trackClick);
    addSubview(background_);
    auto thumbClick = std::make_shared<ui::ClickGestureRecognizer>();
    thumbClick->setAction([this](ui::GestureRecognizer&) { clicked(); });
    auto pan = std::make_shared<ui::PanGestureRecognizer>();
    pan->setAction([this](ui::GestureRecognizer& r) { panned(static_cast<ui::PanGestureRecognizer&>(r)); });
    thumb_->addGestureRecognizer(thumbClick);
    thumb_->addGestureRecognizer(pan);
    addSubview(thumb_);
}

void XrSwitch::setOffColor(const ui::Color& c) {
    offColor_ = c;
    withoutActions([&] { background_->layer().setBackgroundColor(c); });
}

void XrSwitch::setThumbColor(const ui::Color& c) {
    thumbColor_ = c;
    withoutActions([&] { thumb_->layer().setBackgroundColor(c); });
}

void XrSwitch::setThumbIcon(ui::ImageRef image) {
    thumbIcon_ = image;
    thumb_->setImage(std::move(image));
}

// There is no check for an unchanged value, so the delegate is told on each call, drag steps
// included. The state is stored first, so the delegate already reads the new one.
void XrSwitch::setOn(bool on, bool animated) {
    withoutActions([&] { background_->layer().setBackgroundColor(on ? onColor_ : offColor_); });
    if (animated) playLightAndSlide(on);
    on_ = on;
    if (delegate) delegate->switchDidChange(*this);
}

void XrSwitch::playLightAndSlide(bool on) {
    // The previous light is taken down first, so repeated switching does not pile up layers and
    // switching off cuts a running light short.
    if (animationLayer_) {
        animationLayer_->removeAllAnimations();
        animationLayer_->removeFromSuperlayer();
        animationLayer_.reset();
    }
    if (on) {
        std::vector<ui::ImageRef> frames;
        for (int i = 0; i < kLightFrames; ++i)
            if (auto image = ui::Image::named("BrennLight_" + std::to_string(i))) frames.push_back(image);
        // The length is fixed at 1 s, whatever number of images was found; missing ones are
        // skipped above.
        animationLayer_ = makeImageSequenceLayer(frames, 1.0, thumb_->bounds());
        thumb_->layer().addSublayer(animationLayer_);
    }
    // At the default size the thumb rests at 60 - 40 = 20 when on and at 0 when off.
    const double x = on ? background_->bounds().width() - thumb_->frame().width() : 0;
    runAnimationGroup(0.2, ui::MediaTimingFunction::easeInEaseOut(),
                      [&] { thumb_->animator().setFrameOrigin({x, 0}); });
}

void XrSwitch::clicked() {
    if (!isEnabled()) return;
    // State and delegate come before the action, so whoever receives the action reads the new
    // value.
    setOn(!on_, true);
    sendAction();
}

void XrSwitch::panned(ui::PanGestureRecognizer& pan) {
    if (!isEnabled()) return;
    switch (pan.state()) {
    case ui::GestureState::Began:
        // The steps of the drag change on_ as they go, so the starting state is kept for the
        // comparison at the end.
        onWhenDragBegan_ = on_;
        break;
    case ui::GestureState::Changed: {
        const double tx = pan.translation(background_.get()).x;
        const ui::Rect f = thumb_->frame();
        const double X = f.minX(), Wt = thumb_->bounds().width(), Wb = background_->bounds().width();
        double dx;
        // The travel is cut to the room left on that side, then scaled by the gain. At the default
        // size a thumb at 0 with tx = 50 moves min(50, 20) * 0.3 = 6; one at 20 with tx = -50
        // moves -0.3 * 20 = -6. A gain of up to 1 therefore keeps the thumb on the track.
        if (tx >= 0) dx = std::min(tx, Wb - (X + Wt)) * dragVelocityGain;
        else if (X >= -tx) dx = tx * dragVelocityGain;
        else dx = -dragVelocityGain * X;
        thumb_->setFrame({X + dx, f.minY(), f.width(), f.height()});
        // The thumb's centre decides: on a track of 60 with a thumb of 40 the switch is on from x
        // = 10. No animation here, since a slide to the end would pull the thumb away from the
        // drag.
        setOn(thumb_->frame().minX() + Wt / 2 >= Wb / 2, false);
        break;
    }
    case ui::GestureState::Ended:
        // Only a drag that changed the side reports: one that ends where it began would
        // flip the caller's state while the switch still shows the old one.
        if (on_ != onWhenDragBegan_) sendAction();
        // Slides the thumb from where it was let go to its resting place, even when the side is
        // unchanged. on_ is read after the action, so a value set by the action's receiver is the
        // one shown.
        setOn(on_, true);
        break;
    default:
        break;
    }
}

void XrDisplayLink::run(double duration, std::function<void(double)> block) {
    auto link = std::make_shared<XrDisplayLink>();
    link->block_ = std::move(block);
    link->duration_ = duration;
    // The timer keeps the link alive until the run ends.
    link->timer_ = foundation::RunLoop::main().scheduleTimer(
        0.01, true, [link](foundation::Timer&) { link->runBlock(); }, foundation::RunLoopMode::Default);
}

void XrDisplayLink::runBlock() {
    if (!timer_ || !timer_->isValid()) return;
    auto& loop = foundation::RunLoop::main();
    // The clock starts at the first tick and not in run, so a late first tick does not skip the
    // beginning.
    if (!startTime_) startTime_ = loop.now();
    const double elapsed = loop.now() - *startTime_;
    if (elapsed <= duration_) {
        double p = elapsed / duration_;
        // A duration of 0 gives 0 / 0 on the first tick. That NaN would pass through clamp, so it
        // is turned into the end value before.
        if (std::isnan(p)) p = 1;
        p = std::clamp(p, 0.0, 1.0);
        if (block_) block_(p);
        lastFrameTime_ = loop.now();
        return;
    }
    if (lastFrameTime_ - *startTime_ < duration_ && block_) block_(1.0);
    // The link and its timer hold each other, and this breaks the cycle. The local keeps the timer
    // alive during invalidate, which may release the last reference to this link, so no member may
    // be used afterwards.
    auto timer = std::move(timer_);
    block_ = nullptr;
    timer->invalidate();  // lets go of the link
}

}  // namespace app
