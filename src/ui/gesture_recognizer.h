#pragma once

#include <functional>

#include "ui/event.h"

namespace ui {

class View;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };

// Gesture recognizers on a view take its mouse events (the view itself then gets none)
// and call their action as their state changes.
class GestureRecognizer {
public:
    using Action = std::function<void(GestureRecognizer&)>;
    virtual ~GestureRecognizer() = default;

    GestureState state() const { return state_; }
    View* view() const { return view_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    void setAction(Action a) { action_ = std::move(a); }
    // Location of the last event in `view`'s coordinates (the recognizer's view when null).
    Point location(const View* inView = nullptr) const;

    virtual void mouseDown(const Event& e);
    virtual void mouseDragged(const Event& e);
    virtual void mouseUp(const Event& e);
    // Another recognizer of the same press began: this one fails.
    virtual void fail();
    void reset();

protected:
    void setState(GestureState s);
    Point start_, last_;  // window coordinates

private:
    friend class View;
    View* view_ = nullptr;
    GestureState state_ = GestureState::Possible;
    bool enabled_ = true;
    Action action_;
};

// Recognises a press and release without a drag (a click) of the required count.
class ClickGestureRecognizer : public GestureRecognizer {
public:
    int numberOfClicksRequired = 1;
    void mouseDragged(const Event& e) override;
    void mouseUp(const Event& e) override;
};

// Recognises a drag; translation counts from where the drag began.
class PanGestureRecognizer : public GestureRecognizer {
public:
    void mouseDragged(const Event& e) override;
    void mouseUp(const Event& e) override;
    Point translation(const View* inView = nullptr) const;
    void setTranslation(Point t, const View* inView = nullptr);
};

}  // namespace ui
