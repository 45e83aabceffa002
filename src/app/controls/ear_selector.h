#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controls/ear.h"
#include "app/controls/static_views.h"
#include "ui/controls.h"

namespace app {

// The selector's look: a white outline with faint separators.
class EarSegmentedCell : public ui::Cell {
public:
    void draw(ui::GraphicsContext& context, const ui::Rect& frame, ui::Control& view) override;
};

// The three-segment ear selector: a label per segment and a background image that
// slides under the selected one. A click selects the segment under the pointer, moves
// the background, then sends the action.
class EarSegmentedControl : public ui::Control {
public:
    explicit EarSegmentedControl(const ui::Rect& frame = {0, 0, 180, 39}, std::vector<std::string> labels = {});
    const char* className() const override { return "EarSegmentedControl"; }

    // Builds the labels and the selection background from the segments.
    void awakeFromNib();

    long segmentCount() const { return static_cast<long>(segmentTitles_.size()); }
    const std::string& labelForSegment(long i) const { return segmentTitles_.at(static_cast<std::size_t>(i)); }
    double widthForSegment(long i) const;
    void setWidth(double width, long segment);
    long selectedSegment() const { return selected_; }
    bool isSelectedForSegment(long i) const { return selected_ == i; }
    // The platform's selection, then the animated move of the mark.
    void setSelected(bool selected, long segment);
    void selectSegment(long segment, bool animated);
    void updateSelection(bool animated);

    const std::vector<std::shared_ptr<StaticLabel>>& segmentLabels() const { return segmentLabels_; }
    StaticImageView* selectionBackgroundView() const { return selectionBackground_.get(); }

    // The labels and the mark are decoration: presses always reach the control.
    ui::View* hitTest(ui::Point pointInSuperview) override;
    void mouseDown(const ui::Event& e) override;
    void mouseDragged(const ui::Event&) override {}
    void mouseUp(const ui::Event& e) override;

    long accessibilitySegmentCount() const override { return segmentCount(); }
    std::string accessibilitySegmentLabel(long i) const override { return labelForSegment(i); }
    long accessibilitySelectedSegment() const override { return selected_; }
    // As a click on segment i: the mark moves, then the action goes out.
    bool accessibilitySelectSegment(long i) override;

private:
    long segmentAt(ui::Point p) const;
    std::vector<std::string> segmentTitles_;
    std::vector<double> widths_;
    long selected_ = -1;
    long pressed_ = -1;
    std::vector<std::shared_ptr<StaticLabel>> segmentLabels_;
    std::shared_ptr<StaticImageView> selectionBackground_;
};

// A pop-up button cell with a rounded two-colour bezel, a centred title in the app's
// typeface and an optional disclosure image.
class BrennPopUpButtonCell : public ui::Cell {
public:
    double textSize = 13;
    ui::Color textColor = ui::Color::whiteColor();
    ui::Color borderColor = ui::Color::whiteColor();
    ui::Color fillingColor = ui::Color::black();
    ui::ImageRef disclosureIndicator;
    std::string title;  // the selected item's title

    ui::Rect titleRect(const ui::Rect& frame) const { return {5, 2, frame.width() - 27, frame.height() - 2}; }
    ui::Point disclosureOrigin(const ui::Rect& frame) const { return {frame.width() - 20, frame.height() * 0.5 - 2}; }
    void drawBezel(ui::GraphicsContext& context, const ui::Rect& frame);
    void drawTitle(ui::GraphicsContext& context, const ui::Rect& frame);
    void drawImage(ui::GraphicsContext& context, const ui::Rect& frame);
    void draw(ui::GraphicsContext& context, const ui::Rect& frame, ui::Control& view) override;
};

}  // namespace app
