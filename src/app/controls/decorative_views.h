#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "ui/shape_layer.h"
#include "ui/view.h"

namespace app {

// A smooth 4-point line through one height per column (0 bottom, 1 top), each at the
// centre of its column. Changing the values does not redraw by itself.
class CurveView : public ui::View {
public:
    explicit CurveView(const ui::Rect& frame = {}) : ui::View(frame) {}
    const char* className() const override { return "CurveView"; }
    std::vector<double> progressValues;
    // The polyline before smoothing: mid-left edge, the value points, mid-right edge.
    ui::BezierPath rawPath() const;
    void draw(ui::GraphicsContext& context, const ui::Rect& dirtyRect) override;
};

// A vertical three-stop gradient over the whole view: the top colour at the top edge,
// the half-and-half blend 40 % down and the bottom colour from 80 % down.
class GradientView : public ui::View {
public:
    explicit GradientView(const ui::Rect& frame = {});
    const char* className() const override { return "GradientView"; }
    ui::Color gradientTopColor = ui::Color::rgb255(1, 150, 178);
    ui::Color gradientBottomColor = ui::Color::rgb255(22, 110, 154);
    ui::GradientLayer& gradientLayer() const { return *gradient_; }
    void draw(ui::GraphicsContext& context, const ui::Rect& dirtyRect) override;

private:
    std::shared_ptr<ui::GradientLayer> gradient_;
};

// A hexagon with two cut corners, filled with a vertical gradient (upper half flat).
class GradientDimension : public ui::View {
public:
    explicit GradientDimension(const ui::Rect& frame = {});
    const char* className() const override { return "GradientDimension"; }
    bool isLeft = false;  // true cuts top-left and bottom-right, false bottom-left and top-right
    ui::Point depthPoint{15, 15};
    ui::Color gradientTopColor = ui::Color::rgb255(1, 150, 178);
    ui::Color gradientBottomColor = ui::Color::rgb255(22, 110, 154);
    // The six corners (y up), in path order.
    std::vector<ui::Point> corners() const;
    ui::GradientLayer& gradientLayer() const { return *gradient_; }
    void draw(ui::GraphicsContext& context, const ui::Rect& dirtyRect) override;

private:
    std::shared_ptr<ui::GradientLayer> gradient_;
    std::shared_ptr<ui::ShapeLayer> mask_;
};

// Rounded to half its shorter side (whole points) at every layout pass.
class RoundedView : public ui::View {
public:
    explicit RoundedView(const ui::Rect& frame = {}) : ui::View(frame) {}
    const char* className() const override { return "RoundedView"; }
    void layout() override;
};

// Filled with one colour through its layer.
class NSBackgroundView : public ui::View {
public:
    explicit NSBackgroundView(const ui::Rect& frame = {}) : ui::View(frame) {}
    const char* className() const override { return "NSBackgroundView"; }
    const std::optional<ui::Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<ui::Color> c);

private:
    std::optional<ui::Color> backgroundColor_;
};

// A panel with rounded corners (10), a 1-point border and a background colour.
class NSSectionView : public ui::View {
public:
    explicit NSSectionView(const ui::Rect& frame = {});
    const char* className() const override { return "NSSectionView"; }
    const std::optional<ui::Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<ui::Color> c);
    const std::optional<ui::Color>& borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<ui::Color> c);
    double borderWidth() const { return 1; }
    double cornerRadius() const { return 10; }
    void setupLayer();

private:
    std::optional<ui::Color> backgroundColor_, borderColor_;
};

// Takes keyboard focus and hands modifier changes and key equivalents to closures;
// key equivalents of views inside it are handled only through the closure.
class KeyboardHandlingView : public ui::View {
public:
    explicit KeyboardHandlingView(const ui::Rect& frame = {}) : ui::View(frame) {}
    const char* className() const override { return "KeyboardHandlingView"; }
    std::function<void(const ui::Event&)> modifierFlagsEventHandler;
    std::function<bool(const ui::Event&)> keyboardEventHandler;
    bool acceptsFirstResponder() const override { return true; }
    // It holds the keyboard for its shortcuts; Tab passes it by.
    bool canBecomeKeyView() const override { return false; }
    void flagsChanged(const ui::Event& e) override;
    bool performKeyEquivalent(const ui::Event& e) override;
};

}  // namespace app
