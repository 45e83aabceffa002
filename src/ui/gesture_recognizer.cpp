/*
 * Turns mouse events into click and pan states. The base class stores the press and the latest
 * position in window coordinates; the overrides call it first, then judge the movement from those
 * two points and change the state. mouseDown() leaves the state alone, so reset() has to bring it
 * back to Possible between presses.
 */
#include "ui/gesture_recognizer.h"

#include <cmath>

#include "ui/view.h"

namespace ui {

namespace {
constexpr double kDragThreshold = 2;  // points a press may wander and still be a click
}

Point GestureRecognizer::location(const View* inView) const {
    const View* v = inView ? inView : view_;
    return v ? v->convertPointFromWindow(last_) : last_;
}

void GestureRecognizer::setState(GestureState s) {
    state_ = s;
    // state_ is already stored here, so the action reads the new state. reset() and fail() write
    // state_ directly and never call the action.
    if (action_ && s != GestureState::Possible && s != GestureState::Failed) action_(*this);
}

void GestureRecognizer::reset() { state_ = GestureState::Possible; }
void GestureRecognizer::fail() { state_ = GestureState::Failed; }

void GestureRecognizer::mouseDown(const Event& e) { start_ = last_ = e.locationInWindow; }
void GestureRecognizer::mouseDragged(const Event& e) { last_ = e.locationInWindow; }
void GestureRecognizer::mouseUp(const Event& e) { last_ = e.locationInWindow; }

void ClickGestureRecognizer::mouseDragged(const Event& e) {
    GestureRecognizer::mouseDragged(e);
    // A move of (1, 1) is about 1.41 points and still a click; (2, 1) is about 2.24 and fails.
    // Returning to the start does not undo the failure.
    if (state() == GestureState::Possible &&
        std::hypot(last_.x - start_.x, last_.y - start_.y) > kDragThreshold)
        fail();
}

void ClickGestureRecognizer::mouseUp(const Event& e) {
    GestureRecognizer::mouseUp(e);
    if (state() != GestureState::Possible) return;
    if (!view() || !view()->bounds().contains(location()) || e.clickCount < numberOfClicksRequired) {
        fail();
        return;
    }
    setState(GestureState::Ended);
}

void PanGestureRecognizer::mouseDragged(const Event& e) {
    GestureRecognizer::mouseDragged(e);
    if (state() == GestureState::Failed) return;
    if (state() == GestureState::Possible) {
        if (std::hypot(last_.x - start_.x, last_.y - start_.y) <= kDragThreshold) return;
        // start_ stays at the press, so the first translation already includes the distance that
        // crossed the threshold.
        setState(GestureState::Began);
        return;
    }
    setState(GestureState::Changed);
}

void PanGestureRecognizer::mouseUp(const Event& e) {
    GestureRecognizer::mouseUp(e);
    if (state() == GestureState::Began || state() == GestureState::Changed) setState(GestureState::Ended);
    else fail();
}

Point PanGestureRecognizer::translation(const View* inView) const {
    const View* v = inView ? inView : view();
    if (!v) return last_ - start_;
    return v->convertPointFromWindow(last_) - v->convertPointFromWindow(start_);
}

// Moves start_ so that translation() in the same view continues from t: with the pointer at x = 50
// and t.x = 0, a later move to 58 reads 8.
void PanGestureRecognizer::setTranslation(Point t, const View* inView) {
    const View* v = inView ? inView : view();
    Point cur = v ? v->convertPointFromWindow(last_) : last_;
    Point startLocal = cur - t;
    start_ = v ? v->convertPointToWindow(startLocal) : startLocal;
}

}  // namespace ui
