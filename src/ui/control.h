#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/font.h"
#include "ui/image.h"
#include "ui/view.h"

namespace ui {

class Control;

// A control's cell: its value, look and mouse tracking. Tracking answers follow the
// platform: startTracking false means no drag starts.
class Cell {
public:
    virtual ~Cell() = default;
    Control* controlView() const { return control_; }

    virtual bool startTracking(Point p, Control& view);
    virtual bool continueTracking(Point last, Point current, Control& view);
    virtual void stopTracking(Point last, Point current, Control& view, bool mouseIsUp);
    // Draws the cell into the control (the default draws nothing).
    virtual void draw(GraphicsContext& context, const Rect& cellFrame, Control& view);

    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h) { highlighted_ = h; }
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool c) { continuous_ = c; }

private:
    friend class Control;
    Control* control_ = nullptr;
    bool highlighted_ = false;
    bool continuous_ = false;
};

// A view with a value, a target and an action. While it tracks a drag the main run
// loop runs in event-tracking mode, so default-mode timers wait until the mouse is up.
class Control : public View {
public:
    using Action = std::function<void(Control& sender)>;
    explicit Control(const Rect& frame = {});
    ~Control() override;
    const char* className() const override { return "Control"; }

    Cell* cell() const { return cell_.get(); }
    void setCell(std::shared_ptr<Cell> cell);

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    // The target is held weakly: once it is gone the action is not sent.
    void setTarget(std::weak_ptr<void> target) { target_ = std::move(target); hasTarget_ = true; }
    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return static_cast<bool>(action_); }
    bool hasTarget() const { return hasTarget_ && !target_.expired(); }
    // Sends the action; false when there is none (or its target is gone).
    virtual bool sendAction();

    virtual double doubleValue() const { return doubleValue_; }
    virtual void setDoubleValue(double v);
    float floatValue() const { return static_cast<float>(doubleValue()); }
    void setFloatValue(float v) { setDoubleValue(v); }
    int intValue() const { return static_cast<int>(doubleValue()); }
    void setIntValue(int v) { setDoubleValue(v); }
    virtual std::string stringValue() const { return stringValue_; }
    virtual void setStringValue(const std::string& s);

    const Font& font() const { return font_; }
    virtual void setFont(const Font& f) { font_ = f; setNeedsDisplay(); }
    bool isContinuous() const { return cell_ && cell_->isContinuous(); }
    void setContinuous(bool c) { if (cell_) cell_->setContinuous(c); }
    bool isTracking() const { return tracking_; }
    // Ends a drag whose mouse-up will not come; no action is sent.
    void cancelTracking();

    void mouseDown(const Event& e) override;
    void mouseDragged(const Event& e) override;
    void mouseUp(const Event& e) override;
    void draw(GraphicsContext& context, const Rect& dirtyRect) override;
    // Enabled, shown controls that can be operated (buttons, sliders, pickers, segments) are key views.
    bool canBecomeKeyView() const override;

    bool isAnimatableKey(const std::string& key) const override {
        return key == "doubleValue" || key == "floatValue";
    }
    void setValueForKey(const std::string& key, double v) override {
        if (key == "doubleValue" || key == "floatValue") setDoubleValue(v);
    }
    double valueForKey(const std::string& key) const override {
        return (key == "doubleValue" || key == "floatValue") ? doubleValue() : 0;
    }

protected:
    // Whether a finished press sends the action (inside the control, for buttons).
    virtual bool sendsActionOnMouseUp(Point) const { return true; }
    double doubleValue_ = 0;
    std::string stringValue_;

private:
    void endTracking();
    std::shared_ptr<Cell> cell_;
    bool enabled_ = true;
    std::weak_ptr<void> target_;
    bool hasTarget_ = false;
    Action action_;
    Font font_ = Font::systemFont(13);
    bool tracking_ = false;
    Point lastPoint_;
};

}  // namespace ui
