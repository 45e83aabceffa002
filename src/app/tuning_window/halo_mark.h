#pragma once

#include <functional>
#include <memory>

#include "app/controls/decorative_views.h"
#include "ui/emitter_layer.h"
#include "ui/fit_report.h"
#include "ui/view.h"

namespace app {

// The small glowing halo the wizard puts on a control when the user seems stuck: two
// translucent pale-yellow discs, optionally with sparkles. It fades in, pulses once or
// shows a drag by sliding 40 points one way and then the other, and fades out. It is
// decoration only: presses go through it to the control underneath.
class HaloMark : public ui::View, public ui::OverlapsOnPurpose {
public:
    static constexpr double kSize = 40;
    static constexpr double kInnerInset = 5;
    static constexpr double kDiscOpacity = 0.3;
    static constexpr double kAppearDuration = 0.5;
    static constexpr double kDisappearDuration = 0.2;
    static constexpr double kPulseDuration = 0.5;  // each way
    static constexpr double kPulseCompletion = 1.0;
    static constexpr double kSlideDistance = 40;
    static constexpr double kSlideLeg = 1.5;
    static constexpr double kSlidePause = 0.3;
    static constexpr double kFadeDuration = 0.5;

    HaloMark();
    const char* className() const override { return "HaloMark"; }

    bool hasSparkles = false;
    // Colour of the discs (taken when the mark is built) and of sparkles added later.
    ui::Color mainColor;
    std::shared_ptr<ui::EmitterLayer> sparklesEmitter;
    std::shared_ptr<RoundedView> firstOval;
    std::shared_ptr<RoundedView> secondOval;
    // The sparkles' random numbers (tests and snapshots fix them); none: a random one.
    ui::EmitterLayer::RandomSource sparklesRandomSource;

    // Invisible, centred on `point` of `view`, and added to it.
    void place(ui::View& view, ui::Point point);
    // Sparkles first when wanted, then a 0.5 s fade-in; the completion runs at its end.
    void appear(std::function<void()> completion = {});
    // A 0.2 s fade-out, then the sparkles and the mark are removed.
    void disappear();
    // Shrinks to 80 % and back in 1 s; the completion runs 1 s after the call.
    void pulse(std::function<void()> completion = {});
    // A drag shown both ways: 40 points left (down) while fading, back, 40 points right
    // (up) while fading; the completion runs at 3.3 s, with the mark invisible.
    void slideHorizontally(std::function<void()> completion = {});
    void slideVertically(std::function<void()> completion = {});
    // One emitter of sparkles above the discs; a second call replaces the first.
    void addSparkles();

    void layout() override;
    ui::View* hitTest(ui::Point) override { return nullptr; }
    // It sparkles over the control it marks.
    bool mayOverlap(const ui::View&) const override { return true; }

private:
    void slide(bool horizontally, std::function<void()> completion);
    std::shared_ptr<HaloMark> self() { return std::static_pointer_cast<HaloMark>(shared_from_this()); }
};

// The cell the halo's sparkles are made of, in `color`.
ui::EmitterCell haloSparkleCell(const ui::Color& color);

}  // namespace app
