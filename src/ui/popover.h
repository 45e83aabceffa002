#pragma once

#include <memory>

#include "ui/view_controller.h"
#include "ui/window.h"

namespace ui {

class Popover;

enum class PopoverBehavior { ApplicationDefined, Transient, Semitransient };

class PopoverDelegate {
public:
    virtual ~PopoverDelegate() = default;
    virtual bool popoverShouldClose(Popover&) { return true; }
    virtual void popoverWillShow(Popover&) {}
    virtual void popoverDidShow(Popover&) {}
    virtual void popoverWillClose(Popover&) {}
    virtual void popoverDidClose(Popover&) {}
};

// A panel next to a view (or the status item's button), on the preferred edge of the
// anchor rectangle. The edge is taken in the anchor view's coordinates, so MinY is the
// bottom of an unflipped view and the top of a flipped one.
class Popover {
public:
    static std::shared_ptr<Popover> make() { return std::make_shared<Popover>(); }
    ~Popover();

    std::shared_ptr<ViewController> contentViewController;
    PopoverBehavior behavior = PopoverBehavior::ApplicationDefined;
    bool animates = true;
    Size contentSize;  // empty: the controller's preferred size, then its view's
    PopoverDelegate* delegate = nullptr;

    void show(const Rect& relativeTo, View& positioningView, RectEdge preferredEdge);
    bool isShown() const { return shown_; }
    // Asks the delegate first.
    void performClose();
    void close();
    // A click outside while shown (transient popovers close).
    void clickOutside();

    View* positioningView() const { return positioningView_; }
    RectEdge preferredEdge() const { return edge_; }
    Rect positioningRect() const { return anchor_; }
    Window* popoverWindow() const { return window_.get(); }
    // The popover's frame on the screen (y up), 0 points from the anchor.
    Rect screenFrame() const;

private:
    std::shared_ptr<Window> window_;
    View* positioningView_ = nullptr;
    Rect anchor_;
    RectEdge edge_ = RectEdge::MaxY;
    bool shown_ = false;
};

}  // namespace ui
