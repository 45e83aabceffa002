#pragma once

#include <string>
#include <vector>

#include "ui/control.h"

namespace ui {

enum class SegmentSwitchTracking { SelectOne, SelectAny, Momentary };

class SegmentedControl;

// Draws a segmented control. The default look is a rounded bezel with separators and
// the selected segment filled; an app cell replaces draw() (or drawSegment) to draw
// its own artwork.
class SegmentedCell : public Cell {
public:
    Color trackColor = Color::white(0.88);
    Color selectionColor = Color::whiteColor();
    void draw(GraphicsContext& context, const Rect& cellFrame, Control& view) override;
    virtual void drawSegment(GraphicsContext& context, std::size_t segment, const Rect& frame, SegmentedControl& control);
};

// A row of segments, each with a label or an image, selected by a click. In
// select-one mode a click selects its segment; select-any toggles it; momentary
// selects it only while the action runs.
class SegmentedControl : public Control {
public:
    explicit SegmentedControl(const Rect& frame = {0, 0, 180, 24});
    ~SegmentedControl() override;
    const char* className() const override { return "SegmentedControl"; }

    std::size_t segmentCount() const { return segments_.size(); }
    void setSegmentCount(std::size_t count);
    std::string labelForSegment(std::size_t segment) const;
    void setLabel(const std::string& label, std::size_t segment);
    ImageRef imageForSegment(std::size_t segment) const;
    void setImage(ImageRef image, std::size_t segment);
    // 0 means an equal share of what the fixed-width segments leave.
    double widthForSegment(std::size_t segment) const;
    void setWidth(double width, std::size_t segment);
    bool isEnabledForSegment(std::size_t segment) const;
    void setEnabled(bool enabled, std::size_t segment);
    using Control::setEnabled;
    std::string toolTipForSegment(std::size_t segment) const;
    void setToolTip(const std::string& toolTip, std::size_t segment);

    SegmentSwitchTracking trackingMode = SegmentSwitchTracking::SelectOne;
    // The selected segment (the last one selected in select-any mode), -1 for none.
    long selectedSegment() const;
    void setSelectedSegment(long segment);
    bool isSelectedForSegment(std::size_t segment) const;
    virtual void setSelected(bool selected, std::size_t segment);
    // Selects without sending the action (-1 or an index past the end deselects).
    virtual bool selectSegment(long segment);

    // Where segment i lies in the control's (flipped) coordinates.
    Rect frameForSegment(std::size_t segment) const;
    // The segment under a point of the control, -1 for none.
    long segmentAtPoint(Point p) const;
    // The segment being pressed (highlighted) while the mouse is down, -1 otherwise.
    long pressedSegment() const { return pressed_; }

    SegmentedCell* segmentedCell() const { return dynamic_cast<SegmentedCell*>(cell()); }
    // Views the control adds over itself (labels, a selection mark) only decorate it:
    // clicks on them are the control's.
    View* hitTest(Point pointInSuperview) override { return View::hitTest(pointInSuperview) ? this : nullptr; }
    void mouseDown(const Event& e) override;
    void mouseDragged(const Event& e) override;
    void mouseUp(const Event& e) override;
    Size intrinsicContentSize() const override;
    long accessibilitySegmentCount() const override { return long(segmentCount()); }
    std::string accessibilitySegmentLabel(long i) const override { return labelForSegment(std::size_t(i)); }
    long accessibilitySelectedSegment() const override { return selectedSegment(); }
    bool accessibilitySelectSegment(long i) override;

private:
    struct Segment {
        std::string label;
        ImageRef image;
        double width = 0;
        bool enabled = true;
        bool selected = false;
        std::string toolTip;
    };
    std::vector<Segment> segments_;
    long lastSelected_ = -1;
    long pressed_ = -1, downSegment_ = -1;
};

}  // namespace ui
