/*
 * Draws progress with four sublayers built once from the initial bounds: a ring, an arc, a
 * spinning quarter arc and a label. Setters change the stored state and adjust the layers
 * directly, while colours wait for the next draw, which fades them in through updateLayer().
 * Reaching full progress marks the control finished, which in turn ends the indeterminate state,
 * and observers hear both changes. A followed progress object feeds the same setters through the
 * main queue, holding the view only weakly.
 */
#include "app/controls/circular_progress.h"

#include <cmath>
#include <numbers>

#include "app/controls/animation_shortcuts.h"
#include "foundation/dispatch.h"
#include "ui/font.h"
#include "ui/transaction.h"
#include "ui/window.h"

namespace app {

namespace {

double degrees(double d) { return d * std::numbers::pi / 180.0; }

const ui::Font& labelFont() {
    // The size of 0 is never drawn; setup() sets the real size on the layer and on the copy it
    // measures.
    static const ui::Font font = ui::Font::named("Apercu-Medium", 0, ui::Font::systemFont(0));
    return font;
}

}  // namespace

CircularProgress::CircularProgress(const ui::Rect& frame) : ui::View(frame) { setup(); }

double CircularProgress::radius() const {
    if (!radius_) {
        const ui::Rect b = bounds();
        // Takes 0.8 of half the shorter side: bounds of 100 by 60 give 0.8 * 30 = 24. The first
        // call, made in setup(), fixes the value, so a later resize leaves it alone.
        radius_ = 0.8 * (b.height() > b.width() ? b.midX() : b.midY());
    }
    return *radius_;
}

void CircularProgress::setup() {
    const ui::Rect b = bounds();
    const ui::Point centre{b.midX(), b.midY()};
    const double shorter = b.height() > b.width() ? b.width() : b.height();
    backgroundCircle_ = ui::ShapeLayer::make();
    progressCircle_ = std::make_shared<ProgressCircleShapeLayer>();
    indeterminateCircle_ = std::make_shared<IndeterminateProgressCircleShapeLayer>();
    progressLabel_ = ui::TextLayer::make();
    withoutActions([&] {
        backgroundCircle_->setFrame(b);
        backgroundCircle_->setPath(ui::BezierPath::arc(centre, radius(), 0, degrees(360), false));
        backgroundCircle_->setFillColor(ui::Color::clear());
        backgroundCircle_->setBackgroundColor(ui::Color::clear());

        progressCircle_->setFrame(b);
        // Starts at the top and runs clockwise through a full turn, so strokeEnd equals the share
        // of the ring shown: 0.25 stops at the right-hand side.
        progressCircle_->setPath(ui::BezierPath::arc(centre, radius(), degrees(90), degrees(-270), true));
        progressCircle_->setFillColor(ui::Color::clear());
        progressCircle_->setLineCap(ui::LineCap::Round);
        progressCircle_->setStrokeEnd(0);
        progressCircle_->setBackgroundColor(ui::Color::clear());

        // The arc is drawn around the origin of an empty box placed at the centre, so rotating the
        // layer spins the arc about the middle of the control.
        indeterminateCircle_->setBounds({0, 0, 0, 0});
        indeterminateCircle_->setAnchorPoint({0.5, 0.5});
        indeterminateCircle_->setPosition(centre);
        indeterminateCircle_->setPath(ui::BezierPath::arc({0, 0}, radius(), degrees(270), degrees(360), false));
        indeterminateCircle_->setFillColor(ui::Color::clear());
        indeterminateCircle_->setBackgroundColor(ui::Color::clear());

        progressLabel_->setString("0");
        progressLabel_->setContentsScale(ui::Screen::main().backingScaleFactor > 0
                                             ? ui::Screen::main().backingScaleFactor
                                             : 2.0);
        progressLabel_->setForegroundColor(color_);
        progressLabel_->setFontSize(0.4 * shorter);
        progressLabel_->setAnchorPoint({0.5, 0.5});
        progressLabel_->setAlignmentMode(ui::TextAlignment::Center);
        progressLabel_->setFont(labelFont());
        ui::Font sized = labelFont().withSize(0.4 * shorter);
        // The box is just as tall as the text, so centring the box also centres the digits. A
        // shorter side of 100 gives a font size of 40.
        const double textHeight = sized.sizeOfString("0").height;
        progressLabel_->setBounds({0, 0, b.width(), textHeight});
        progressLabel_->setPosition(centre);
        progressLabel_->setHidden(true);
        progressLabel_->setBackgroundColor(ui::Color::clear());

        // Later sublayers lie above earlier ones, which keeps the label over the ring and both
        // arcs.
        layer().addSublayer(backgroundCircle_);
        layer().addSublayer(indeterminateCircle_);
        layer().addSublayer(progressCircle_);
        layer().addSublayer(progressLabel_);
        progressCircle_->setHidden(indeterminate_);
        indeterminateCircle_->setHidden(!indeterminate_);
        progressLabel_->setHidden(labelHidden_);
    });
}

void CircularProgress::setProgress(double value) {
    // Not-a-number is tested first because clamp would pass it through. A value of 1.7 becomes 1
    // and so also finishes the control.
    progress_ = std::isnan(value) ? 1.0 : std::clamp(value, 0.0, 1.0);
    std::weak_ptr<ui::Responder> weak = weak_from_this();
    asyncAfter(foundation::mainQueue(), 0, [weak] {
        ui::Transaction::animate(0.5, ui::MediaTimingFunction::easeOut(), nullptr, [&] {
            auto view = std::static_pointer_cast<CircularProgress>(weak.lock());
            if (!view) return;
            // Reads the progress when the block runs, not when it was queued: after calls with 0.2
            // and 0.6 in one turn, both blocks aim at 0.6.
            view->progressCircle_->setStrokeEnd(view->progress_);
        });
    });
    withoutActions([&] { progressLabel_->setHidden(labelHidden_); });
    // A later, lower value does not clear the finished flag; reset() or setIsFinished(false) does.
    if (progress_ == 1.0) setIsFinished(true);
}

void CircularProgress::setColor(const ui::Color& c) {
    color_ = c;
    // Remembered so that reset() can restore it.
    originalColor_ = c;
    setNeedsDisplay();
}

void CircularProgress::setLineWidth(double w) {
    lineWidth_ = w;
    withoutActions([&] {
        // The ring is one unit thinner than the arc that covers it: a width of 4 gives a ring of
        // 3.
        backgroundCircle_->setLineWidth(w - 1);
        progressCircle_->setLineWidth(w);
        indeterminateCircle_->setLineWidth(w);
    });
}

void CircularProgress::setIsFinished(bool f) {
    finished_ = f;
    // Announced before the indeterminate state is ended, so observers hear "isFinished" first and
    // "isIndeterminate" second.
    announce("isFinished");
    if (f) setIsIndeterminate(false);
}

void CircularProgress::setIsIndeterminate(bool i) {
    indeterminate_ = i;
    withoutActions([&] {
        indeterminateCircle_->setHidden(!i);
        progressCircle_->setHidden(i);
        progressLabel_->setHidden(labelHidden_);
    });
    // Comes after the layers have switched, and is sent even when the value is unchanged.
    announce("isIndeterminate");
}

void CircularProgress::setIsLabelHidden(bool h) {
    labelHidden_ = h;
    withoutActions([&] { progressLabel_->setHidden(h); });
    announce("isLabelHidden");
}

void CircularProgress::setLabelText(const std::string& text) {
    withoutActions([&] { progressLabel_->setString(text); });
    setNeedsDisplay();
}

std::string CircularProgress::accessibilityValue() const {
    const std::string shown = progressLabel_->string();
    // "1" reads as "1 second" and "12" as "12 seconds"; an empty or hidden label gets no unit.
    return shown.empty() || labelHidden_ ? shown : shown + (shown == "1" ? " second" : " seconds");
}

void CircularProgress::reset() {
    setAlphaValue(1);
    color_ = originalColor_;
    // An arc update still queued by setProgress() reads this 0 and so cannot bring the old arc
    // back.
    progress_ = 0;
    finished_ = false;
    setIsIndeterminate(false);
    withoutActions([&] { progressCircle_->setStrokeEnd(0); });
    withoutActions([&] {
        progressLabel_->setString("");
        progressLabel_->setHidden(labelHidden_);
    });
    setNeedsDisplay();
}

// ---- following a progress object

void CircularProgress::setProgressInstance(std::shared_ptr<foundation::Progress> progress) {
    progressInstance_ = std::move(progress);
    if (!progressInstance_) return;
    std::weak_ptr<ui::Responder> weak = weak_from_this();
    // Each change may come from any thread; the control takes it on the main queue.
    auto onMain = [weak](void (*apply)(CircularProgress&)) {
        return [weak, apply] {
            // The view is locked only inside the main-queue block, so one that has gone by then is
            // skipped and a waiting change does not keep it alive.
            foundation::mainQueue().async([weak, apply] {
                if (auto view = std::static_pointer_cast<CircularProgress>(weak.lock())) apply(*view);
            });
        };
    };
    using Property = foundation::Progress::Property;
    // The callbacks check the pointer again because the object may have been cleared or replaced
    // before their turn. A finished object is left to the next observer, which sets exactly 1.
    progressObserver_ = progressInstance_->observe(Property::fractionCompleted, onMain([](CircularProgress& view) {
        if (view.progressInstance_ && !view.progressInstance_->isFinished())
            view.setProgress(view.progressInstance_->fractionCompleted());
    }));
    finishedObserver_ = progressInstance_->observe(Property::isFinished, onMain([](CircularProgress& view) {
        if (view.progressInstance_ && view.progressInstance_->isFinished()) view.setProgress(1.0);
    }));
    indeterminateObserver_ = progressInstance_->observe(Property::isIndeterminate, onMain([](CircularProgress& view) {
        if (view.progressInstance_) view.setIsIndeterminate(view.progressInstance_->isIndeterminate());
    }));
    // Applied directly so that the right arc is visible before this returns, without waiting for a
    // change.
    setIsIndeterminate(progressInstance_->isIndeterminate());
}

std::uint64_t CircularProgress::addChangeObserver(ChangeObserver observer) {
    // Ids count up from 1 and are not reused, so removing an old id cannot drop a newer observer.
    const std::uint64_t id = nextChangeObserver_++;
    changeObservers_.emplace_back(id, std::move(observer));
    return id;
}

void CircularProgress::removeChangeObserver(std::uint64_t id) {
    std::erase_if(changeObservers_, [id](const auto& entry) { return entry.first == id; });
}

void CircularProgress::announce(const std::string& key) {
    // Because the round works on the copy, an observer removed during it may still be called once
    // more.
    const auto observers = changeObservers_;  // an observer may remove itself
    for (const auto& [id, observer] : observers)
        if (observer) observer(key);
}

void CircularProgress::updateLayer() {
    animateColor(*backgroundCircle_, "strokeColor", color_.withAlpha(0.5), 0.2);
    animateColor(*progressCircle_, "strokeColor", color_, 0.2);
    animateColor(*progressLabel_, "foregroundColor", color_, 0.2);
    animateColor(*indeterminateCircle_, "strokeColor", color_, 0.2);
    // Drawing happens repeatedly, and adding the rotation again would restart the spin from angle
    // 0 each time.
    if (!indeterminateCircle_->animation("rotate")) {
        auto spin = ui::BasicAnimation::make("transform.rotation.z");
        spin->fromValue = 0.0;
        spin->toValue = -2 * std::numbers::pi;
        spin->duration = 1.0;
        spin->repeatCount = ui::Animation::kRepeatForever;
        // A constant speed hides the join between turns; easing would slow the arc once every
        // second.
        spin->timingFunction = ui::MediaTimingFunction::linear();
        indeterminateCircle_->addAnimation(spin, "rotate");
    }
}

}  // namespace app
