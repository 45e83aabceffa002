#pragma once

#include "foundation/run_loop.h"
#include "ui/view.h"

namespace ui {

enum class ProgressIndicatorStyle { Bar, Spinning };

// A spinner or a progress bar. The spinner (and an indeterminate bar) animates on the
// main run loop's clock while started, in every run-loop mode; stopping it hides it
// when displayedWhenStopped is false.
class ProgressIndicator : public View {
public:
    explicit ProgressIndicator(const Rect& frame = {0, 0, 16, 16});
    ~ProgressIndicator() override;
    const char* className() const override { return "ProgressIndicator"; }

    ProgressIndicatorStyle style = ProgressIndicatorStyle::Spinning;
    bool isIndeterminate = true;
    // As the platform's, shown while stopped unless set otherwise (a spinner that
    // appears only while work runs).
    bool isDisplayedWhenStopped() const { return displayedWhenStopped_; }
    void setDisplayedWhenStopped(bool shown);
    Color tintColor = Color::white(0.35);
    double minValue = 0, maxValue = 100;
    double doubleValue() const { return value_; }
    void setDoubleValue(double v);
    void incrementBy(double delta) { setDoubleValue(value_ + delta); }

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_ != nullptr; }

    // Steps of the spinner's turn (it shows `spokes` spokes, one step each) and of the
    // indeterminate bar's sweep, from the clock time since the start.
    static constexpr int spokes = 12;
    static constexpr double stepInterval = 1.0 / 12;  // one full turn a second
    int animationStep() const { return step_; }
    // Fraction of the range the bar fills (determinate).
    double fraction() const;

    void draw(GraphicsContext& context, const Rect& dirtyRect) override;

private:
    void tick();
    bool displayedWhenStopped_ = true;
    double value_ = 0;
    int step_ = 0;
    double startedAt_ = 0;
    foundation::TimerRef timer_;
};

}  // namespace ui
