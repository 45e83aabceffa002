#pragma once

#include "ui/control.h"

namespace ui {

enum class LevelIndicatorStyle { ContinuousCapacity, DiscreteCapacity };

// A level shown as a filled bar (or a row of cells), coloured by how far the value
// has gone: the fill colour below the warning value, the warning colour from it and
// the critical colour from the critical value. When the critical value lies below
// the warning value the scale runs the other way (low is bad).
class LevelIndicator : public Control {
public:
    explicit LevelIndicator(const Rect& frame = {0, 0, 120, 14});
    const char* className() const override { return "LevelIndicator"; }

    LevelIndicatorStyle levelIndicatorStyle = LevelIndicatorStyle::ContinuousCapacity;
    double minValue() const { return min_; }
    void setMinValue(double v) { min_ = v; setDoubleValue(doubleValue_); }
    double maxValue() const { return max_; }
    void setMaxValue(double v) { max_ = v; setDoubleValue(doubleValue_); }
    double warningValue = 0, criticalValue = 0;  // equal: no warning or critical range
    void setDoubleValue(double v) override;

    Color fillColor = Color::rgb255(52, 199, 89);
    Color warningFillColor = Color::rgb255(255, 196, 0);
    Color criticalFillColor = Color::rgb255(255, 59, 48);
    Color trackColor = Color::white(0.0, 0.1);
    // Discrete style: cells across the width (0: one per unit of the range).
    int numberOfCells = 0;

    enum class Range { Normal, Warning, Critical };
    Range range() const;
    Color currentFillColor() const;
    double fraction() const;

    void mouseDown(const Event&) override {}
    void mouseDragged(const Event&) override {}
    void mouseUp(const Event&) override {}
    void draw(GraphicsContext& context, const Rect& dirtyRect) override;

private:
    double min_ = 0, max_ = 1;
};

}  // namespace ui
