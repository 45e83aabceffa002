#pragma once

#include "ui/geometry.h"

namespace ui {

class Responder;

enum TrackingAreaOptions : unsigned {
    TrackingMouseEnteredAndExited = 0x01,
    TrackingMouseMoved = 0x02,
    TrackingCursorUpdate = 0x04,
    TrackingActiveWhenFirstResponder = 0x10,
    TrackingActiveInKeyWindow = 0x20,
    TrackingActiveInActiveApp = 0x40,
    TrackingActiveAlways = 0x80,
    TrackingAssumeInside = 0x100,
    TrackingInVisibleRect = 0x200,
    TrackingEnabledDuringMouseDrag = 0x400,
};

// A rectangle of a view that reports the pointer entering, leaving or moving in it.
// With TrackingInVisibleRect the rectangle follows the view's visible bounds.
class TrackingArea {
public:
    TrackingArea(Rect rect, unsigned options, Responder* owner, void* userInfo = nullptr)
        : rect_(rect), options_(options), owner_(owner), userInfo_(userInfo) {}
    Rect rect() const { return rect_; }
    unsigned options() const { return options_; }
    Responder* owner() const { return owner_; }
    void* userInfo() const { return userInfo_; }

    bool inside = false;  // kept by the window between pointer moves

private:
    Rect rect_;
    unsigned options_;
    Responder* owner_;
    void* userInfo_;
};

}  // namespace ui
