/*
 * Carries a mouse press from start to end: the cell decides whether tracking starts and goes on,
 * and the control sends the action. tracking_ is set once the cell accepts the press, and drags
 * and releases are ignored without it. Tracking also switches the main run loop's mode, so each
 * way out has to pass through endTracking.
 */
#include "ui/control.h"

#include "foundation/run_loop.h"

namespace ui {

bool Cell::startTracking(Point, Control&) { return true; }
bool Cell::continueTracking(Point, Point, Control&) { return true; }
void Cell::stopTracking(Point, Point, Control&, bool) {}
void Cell::draw(GraphicsContext&, const Rect&, Control&) {}

Control::Control(const Rect& frame) : View(frame), cell_(std::make_shared<Cell>()) { cell_->control_ = this; }

Control::~Control() {
    // A control destroyed in mid-drag would otherwise leave the main run loop in event-tracking
    // mode.
    if (tracking_) endTracking();
}

// The old cell may live on with another owner, so its back pointer is cleared. A null cell is
// allowed; mouseDown then ignores presses.
void Control::setCell(std::shared_ptr<Cell> cell) {
    if (cell_) cell_->control_ = nullptr;
    cell_ = std::move(cell);
    if (cell_) cell_->control_ = this;
    setNeedsDisplay();
}

void Control::setEnabled(bool enabled) {
    enabled_ = enabled;
    setNeedsDisplay();
}

bool Control::sendAction() {
    if (!action_ || (hasTarget_ && target_.expired())) return false;
    // The handler may release this control or replace its action, so both are held for the call.
    // The control must be owned by a shared_ptr.
    auto keep = shared_from_this();
    auto action = action_;
    action(*this);
    return true;
}

void Control::setDoubleValue(double v) {
    doubleValue_ = v;
    setNeedsDisplay();
}

void Control::setStringValue(const std::string& s) {
    stringValue_ = s;
    setNeedsDisplay();
}

void Control::mouseDown(const Event& e) {
    if (!enabled_ || !cell_) return;
    Point p = convertPointFromWindow(e.locationInWindow);
    if (!cell_->startTracking(p, *this)) return;
    tracking_ = true;
    lastPoint_ = p;
    cell_->setHighlighted(true);
    foundation::RunLoop::main().setMode(foundation::RunLoopMode::EventTracking);
    setNeedsDisplay();
}

void Control::mouseDragged(const Event& e) {
    if (!tracking_) return;
    Point p = convertPointFromWindow(e.locationInWindow);
    double before = doubleValue();
    bool keep = cell_->continueTracking(lastPoint_, p, *this);
    lastPoint_ = p;
    // A continuous control reports only drags that altered the value, not movement past the end of
    // its range.
    if (cell_->isContinuous() && doubleValue() != before) sendAction();
    if (!keep) {
        cell_->stopTracking(lastPoint_, p, *this, false);
        endTracking();
    }
}

void Control::mouseUp(const Event& e) {
    if (!tracking_) return;
    Point p = convertPointFromWindow(e.locationInWindow);
    cell_->stopTracking(lastPoint_, p, *this, true);
    endTracking();
    // Highlight and run loop mode are already restored when the action runs, so a handler starts
    // in the default mode.
    if (sendsActionOnMouseUp(p)) sendAction();
}

void Control::cancelTracking() {
    if (!tracking_) return;
    auto keep = shared_from_this();
    cell_->stopTracking(lastPoint_, lastPoint_, *this, false);
    endTracking();
}

void Control::endTracking() {
    tracking_ = false;
    if (cell_) cell_->setHighlighted(false);
    foundation::RunLoop::main().setMode(foundation::RunLoopMode::Default);
    setNeedsDisplay();
}

void Control::draw(GraphicsContext& context, const Rect&) {
    if (cell_) cell_->draw(context, bounds(), *this);
}

}  // namespace ui
