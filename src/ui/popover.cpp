/*
 * Shows a controller's content in a borderless window placed beside a rectangle of a view. The
 * shown popovers stand in one shared list of bare pointers: show adds to it, close and the
 * destructor take out. The static handlers walk a copy of that list to react to escape, clicks,
 * deactivation and changes of the anchor's window. They close through performClose, where the
 * delegate may refuse, while close asks no one. screenFrame works out the position for the first
 * showing and for later moves.
 */
#include "ui/popover.h"

#include <algorithm>
#include <vector>

namespace ui {

namespace {
std::vector<Popover*>& shownPopovers() {
    static std::vector<Popover*> list;
    return list;
}
void forget(Popover* p) {
    auto& l = shownPopovers();
    l.erase(std::remove(l.begin(), l.end(), p), l.end());
}
}  // namespace

void PopoverFrameView::draw(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    if (drawBackground) {
        // A custom background replaces both the fill and the border.
        drawBackground(ctx, b);
        return;
    }
    auto shape = BezierPath::roundedRect(b.insetBy(0.5, 0.5), cornerRadius, cornerRadius);
    ctx.fill(shape, backgroundColor);
    ctx.stroke(shape, borderColor, 1);
}

Popover::~Popover() {
    // Must leave the list here, or the handlers would follow a dangling pointer. The delegate is
    // not told.
    forget(this);
    if (window_) {
        if (Window* parent = window_->parentWindow()) parent->removeChildWindow(*window_);
        window_->setContentViewController(nullptr);
    }
}

PopoverFrameView& Popover::frameView() {
    if (!frameView_) frameView_ = std::make_shared<PopoverFrameView>();
    return *frameView_;
}

bool Popover::escapePressedIn(Window* window) {
    auto list = shownPopovers();
    for (Popover* p : list)
        if (p->window_.get() == window) {
            p->performClose();
            // The key counts as handled even when the delegate refused to close.
            return true;
        }
    return false;
}

void Popover::windowReceivedClick(Window* window) {
    auto list = shownPopovers();
    for (Popover* p : list) {
        // Closing one popover runs delegate code that may close or destroy others, so a copied
        // pointer is used only while the live list still has it.
        if (std::find(shownPopovers().begin(), shownPopovers().end(), p) == shownPopovers().end()) continue;
        if (p->window_.get() == window) continue;
        // A transient popover closes on a click in any other window, a semitransient one only on a
        // click in its anchor's window.
        if (p->behavior == PopoverBehavior::Transient ||
            (p->behavior == PopoverBehavior::Semitransient && p->positioningView_ &&
             p->positioningView_->window() == window))
            p->performClose();
    }
}

void Popover::applicationDidResignActive() {
    auto list = shownPopovers();
    for (Popover* p : list)
        if (std::find(shownPopovers().begin(), shownPopovers().end(), p) != shownPopovers().end() &&
            p->behavior == PopoverBehavior::Transient)
            p->performClose();
}

void Popover::anchorWindowChanged(Window* window) {
    auto list = shownPopovers();
    for (Popover* p : list) {
        if (std::find(shownPopovers().begin(), shownPopovers().end(), p) == shownPopovers().end()) continue;
        if (p->window_ && p->window_.get() != window && p->positioningView_ && p->positioningView_->window() == window)
            p->window_->setFrame(p->screenFrame());
    }
}

void Popover::show(const Rect& relativeTo, View& view, RectEdge edge) {
    if (!contentViewController) return;
    // Showing again closes first, so the delegate sees a full close and the list holds the popover
    // once.
    if (shown_) close();
    positioningView_ = &view;
    anchor_ = relativeTo;
    edge_ = edge;
    Size size = contentSize;
    // A size counts only if both sides are positive: 300 by 0 is passed over whole, for the
    // controller's preferred size and then its view's current size.
    if (size.width <= 0 || size.height <= 0) size = contentViewController->preferredContentSize;
    if (size.width <= 0 || size.height <= 0) size = contentViewController->view().frame().size;
    if (delegate) delegate->popoverWillShow(*this);
    window_ = Window::make({0, 0, size.width, size.height}, WindowStyleBorderless);
    window_->level = WindowLevel::PopUpMenu;
    window_->opaque = false;
    // The comma expression creates the default frame view on first use. It is kept for later
    // showings.
    window_->setFrameView(frameView_ ? frameView_ : (frameView(), frameView_));
    window_->setContentViewController(contentViewController);
    window_->setContentSize(size);
    // screenFrame reads the window's size, so the content size has to be set before.
    window_->setFrame(screenFrame());
    // Anchored in an ordinary window it stays with that window; at the tray icon it
    // floats above everything.
    if (Window* anchorWindow = view.window(); anchorWindow && anchorWindow->level == WindowLevel::Normal)
        anchorWindow->addChildWindow(window_);
    shown_ = true;
    shownPopovers().push_back(this);
    window_->orderFront();
    if (delegate) delegate->popoverDidShow(*this);
}

Rect Popover::screenFrame() const {
    if (!positioningView_ || !window_) return {};
    Size s = window_->frame().size;
    // Converts the anchor to window coordinates, then shifts it by the window's origin to the
    // screen.
    Rect inWindow = positioningView_->convertRectTo(anchor_, nullptr);
    Window* w = positioningView_->window();
    Point o = w ? w->frame().origin : Point{};
    Rect a = inWindow.offsetBy(o.x, o.y);
    RectEdge e = edge_;
    // In a flipped view MinY is the upper edge, while the placement below counts y upwards, so the
    // two swap.
    if (positioningView_->isFlipped()) {
        if (e == RectEdge::MinY) e = RectEdge::MaxY;
        else if (e == RectEdge::MaxY) e = RectEdge::MinY;
    }
    // Centres the popover on the edge. For an anchor of x 100 to 140 and y 500 to 520, a 200 by
    // 150 popover at MinY gets the origin (20, 350).
    auto at = [&](RectEdge edge) -> Rect {
        switch (edge) {
        case RectEdge::MinY: return {a.midX() - s.width / 2, a.minY() - s.height, s.width, s.height};
        case RectEdge::MaxY: return {a.midX() - s.width / 2, a.maxY(), s.width, s.height};
        case RectEdge::MinX: return {a.minX() - s.width, a.midY() - s.height / 2, s.width, s.height};
        case RectEdge::MaxX: return {a.maxX(), a.midY() - s.height / 2, s.width, s.height};
        }
        return {};
    };
    Rect placed = at(e);
    const Rect screen = Screen::main().frame;
    // The other side of the anchor when this one leaves the screen and that one does not.
    auto across = [&](const Rect& r) {
        return e == RectEdge::MinY || e == RectEdge::MaxY ? r.minY() >= screen.minY() && r.maxY() <= screen.maxY()
                                                          : r.minX() >= screen.minX() && r.maxX() <= screen.maxX();
    };
    const RectEdge opposite = e == RectEdge::MinY ? RectEdge::MaxY
                              : e == RectEdge::MaxY ? RectEdge::MinY
                              : e == RectEdge::MinX ? RectEdge::MaxX
                                                    : RectEdge::MinX;
    // With the screen's bottom at 0 and an anchor from y 100 to 120, a popover 150 high would
    // start at -50 below, so it goes above, from 120 to 270. If neither side fits, the requested
    // one stays.
    if (!screen.isEmpty() && !across(placed) && across(at(opposite))) placed = at(opposite);
    // Slid along the anchored edge to stay on the screen (an icon in a corner).
    if (!screen.isEmpty()) {
        // On a screen 1440 wide, a popover 200 wide at x 1300 slides to 1240. The inner max keeps
        // the clamp's limits in order when the popover is larger than the screen, and it then
        // starts at the screen's minimum.
        if (e == RectEdge::MinY || e == RectEdge::MaxY)
            placed.origin.x = std::clamp(placed.origin.x, screen.minX(), std::max(screen.minX(), screen.maxX() - s.width));
        else
            placed.origin.y = std::clamp(placed.origin.y, screen.minY(), std::max(screen.minY(), screen.maxY() - s.height));
    }
    return placed;
}

void Popover::performClose() {
    if (!shown_) return;
    if (delegate && !delegate->popoverShouldClose(*this)) return;
    close();
}

void Popover::close() {
    if (!shown_) return;
    // Cleared before the delegate is called, so a close from inside its callbacks returns at once.
    shown_ = false;
    forget(this);
    if (delegate) delegate->popoverWillClose(*this);
    if (window_) {
        window_->orderOut();
        if (Window* parent = window_->parentWindow()) parent->removeChildWindow(*window_);
    }
    if (delegate) delegate->popoverDidClose(*this);
}

void Popover::clickOutside() {
    // Takes no window, so a semitransient popover is asked to close here as well.
    if (behavior != PopoverBehavior::ApplicationDefined) performClose();
}

}  // namespace ui
