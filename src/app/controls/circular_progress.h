#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/progress.h"

#include "ui/shape_layer.h"
#include "ui/view.h"

namespace app {

// Distinct layer types for the two arcs.
class ProgressCircleShapeLayer : public ui::ShapeLayer {
public:
    const char* className() const override { return "ProgressCircleShapeLayer"; }
};
class IndeterminateProgressCircleShapeLayer : public ui::ShapeLayer {
public:
    const char* className() const override { return "IndeterminateProgressCircleShapeLayer"; }
};

// A circular progress indicator: a faint ring, an arc growing clockwise from the top, a
// spinning quarter arc while indeterminate and a centred label. The circles are made
// from the bounds at creation and keep their place when the view is resized.
class CircularProgress : public ui::View {
public:
    explicit CircularProgress(const ui::Rect& frame);
    static std::shared_ptr<CircularProgress> make(double side) {
        return std::make_shared<CircularProgress>(ui::Rect{0, 0, side, side});
    }
    const char* className() const override { return "CircularProgress"; }

    double radius() const;
    double progress() const { return progress_; }
    // Clamps to 0...1 (not-a-number reads 1); the arc follows on the next main-queue
    // turn over 0.5 s, ease-out; exactly 1 marks the control finished.
    void setProgress(double value);

    const ui::Color& color() const { return color_; }
    void setColor(const ui::Color& c);
    const ui::Color& originalColor() const { return originalColor_; }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w);
    // While a progress object is followed, its own flags.
    bool isFinished() const { return progressInstance_ ? progressInstance_->isFinished() : finished_; }
    void setIsFinished(bool f);
    bool isIndeterminate() const { return progressInstance_ ? progressInstance_->isIndeterminate() : indeterminate_; }
    void setIsIndeterminate(bool i);
    bool isLabelHidden() const { return labelHidden_; }
    void setIsLabelHidden(bool h);
    void setLabelText(const std::string& text);
    void reset();

    // Follows a progress object: its fraction, its end and its indeterminate state reach
    // the control on the main queue, from whichever thread changed them.
    const std::shared_ptr<foundation::Progress>& progressInstance() const { return progressInstance_; }
    void setProgressInstance(std::shared_ptr<foundation::Progress> progress);
    // Hears the writes of "isFinished", "isIndeterminate" and "isLabelHidden", by name.
    using ChangeObserver = std::function<void(const std::string& key)>;
    std::uint64_t addChangeObserver(ChangeObserver observer);
    void removeChangeObserver(std::uint64_t id);
    // A progress bar to assistive technology, read as the seconds it shows.
    ui::AccessibilityRole accessibilityRole() const override { return ui::AccessibilityRole::ProgressIndicator; }
    std::string accessibilityValue() const override;
    std::optional<AccessibilityRange> accessibilityRange() const override { return AccessibilityRange{0, 1, 0}; }
    double accessibilityNumericValue() const override { return progress_; }

    ui::ShapeLayer& backgroundCircle() const { return *backgroundCircle_; }
    ProgressCircleShapeLayer& progressCircle() const { return *progressCircle_; }
    IndeterminateProgressCircleShapeLayer& indeterminateCircle() const { return *indeterminateCircle_; }
    ui::TextLayer& progressLabel() const { return *progressLabel_; }

    // Colours fade to `color` over 0.2 s; the spinner's rotation is added once.
    void updateLayer();
    void draw(ui::GraphicsContext&, const ui::Rect&) override { updateLayer(); }

private:
    void setup();
    mutable std::optional<double> radius_;
    double progress_ = 0;
    ui::Color originalColor_ = ui::Color::redColor();
    ui::Color color_ = ui::Color::greenColor();
    double lineWidth_ = 2;
    bool finished_ = false;
    bool indeterminate_ = false;
    bool labelHidden_ = false;
    std::shared_ptr<ui::ShapeLayer> backgroundCircle_;
    std::shared_ptr<ProgressCircleShapeLayer> progressCircle_;
    std::shared_ptr<IndeterminateProgressCircleShapeLayer> indeterminateCircle_;
    std::shared_ptr<ui::TextLayer> progressLabel_;

    void announce(const std::string& key);
    std::shared_ptr<foundation::Progress> progressInstance_;
    foundation::Progress::Observation progressObserver_, finishedObserver_, indeterminateObserver_;
    std::vector<std::pair<std::uint64_t, ChangeObserver>> changeObservers_;
    std::uint64_t nextChangeObserver_ = 1;
};

}  // namespace app
