#pragma once

#include <functional>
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

// The popover's background behind its content: a rounded panel the app can colour or
// paint itself (drawBackground replaces the plain fill).
class PopoverFrameView : public View {
public:
    const char* className() const override { return "PopoverFrameView"; }
    Color backgroundColor = Color::white(0.97);
    Color borderColor = Color::white(0, 0.18);
    double cornerRadius = 8;
    std::function<void(GraphicsContext&, const Rect& bounds)> drawBackground;
    void draw(GraphicsContext& context, const Rect& dirtyRect) override;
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
    // The frame behind the content; set its colour or painting before or after show.
    PopoverFrameView& frameView();

    // From the windows: a click in `window` closes the transient popovers of other
    // windows (and semitransient ones whose anchor is in it).
    static void windowReceivedClick(Window* window);
    // Escape in a popover's own window closes it (as performClose); false when none shows there.
    static bool escapePressedIn(Window* window);
    // The app lost the focus: transient popovers close.
    static void applicationDidResignActive();
    // `window` moved or changed size: the popovers anchored in it follow their anchor.
    static void anchorWindowChanged(Window* window);

    View* positioningView() const { return positioningView_; }
    RectEdge preferredEdge() const { return edge_; }
    Rect positioningRect() const { return anchor_; }
    Window* popoverWindow() const { return window_.get(); }
    // The popover's frame on the screen (y up), 0 points from the anchor.
    Rect screenFrame() const;

private:
    std::shared_ptr<Window> window_;
    std::shared_ptr<PopoverFrameView> frameView_;
    View* positioningView_ = nullptr;
    Rect anchor_;
    RectEdge edge_ = RectEdge::MaxY;
    bool shown_ = false;
};

}  // namespace ui
