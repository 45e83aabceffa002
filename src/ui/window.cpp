/*
 * Runs a window from first showing to close: frame, content tree, focus, event routing, painting
 * and sheets, passing changes to a platform host when there is one. The host is made in
 * orderFront(), so setters called earlier only store state. sendEvent() takes input; a press
 * records a target view or a set of gesture recognizers, and the drags that follow go there, not
 * to what lies under the pointer. Several methods hold a shared pointer to the window while they
 * call out, because a delegate or handler may release its last owner.
 */
#include "ui/window.h"

#include <algorithm>

#include "foundation/notification_center.h"
#include "foundation/run_loop.h"
#include "ui/alert.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/menu.h"
#include "ui/popover.h"
#include "ui/timing_function.h"
#include "ui/view_controller.h"
#include "ui/window_controller.h"

namespace ui {

Screen& Screen::main() {
    static Screen s;
    return s;
}

// The content view fills the whole frame in window coordinates, with nothing set aside for a title
// bar: a contentRect at (100, 50) sized 400 by 300 gives content at (0, 0) sized 400 by 300.
Window::Window(const Rect& contentRect, unsigned styleMask)
    : frame_(contentRect), styleMask_(styleMask),
      contentView_(std::make_shared<View>(Rect{0, 0, contentRect.width(), contentRect.height()})) {
    contentView_->autoresizingMask = ViewWidthSizable | ViewHeightSizable;
    contentView_->setWindowRecursive(this);
    observeChanges(contentView_.get());
}

Window::~Window() {
    // Views are shared and may outlive the window, so the observers go first; detaching the tree
    // could otherwise call back into a window being destroyed.
    if (contentView_) contentView_->layer().setChangeObserver(nullptr);
    if (frameView_) frameView_->layer().setChangeObserver(nullptr);
    if (contentView_) contentView_->setWindowRecursive(nullptr);
    Application::shared().windowGone(this);
}

void Window::setFrame(const Rect& frame, bool display, bool animate) {
    (void)display;
    const Rect old = frame_;
    if (animate) {
        // Read before the animation fields change, so a move that interrupts another starts from
        // where the window appears at this moment.
        animFrom_ = presentationFrame();
        animTo_ = frame;
        animStart_ = foundation::RunLoop::main().now();
        animDuration_ = 0.2;
    } else {
        animDuration_ = 0;
    }
    // The stored frame takes its final value at once, and layout below uses it. Only
    // presentationFrame() passes through the values in between.
    frame_ = frame;
    if (host_) host_->frameChanged();
    // Size and origin are tested apart. A plain move sends no resize, while a resize that holds
    // the top edge also shifts the origin and sends both.
    if (!(old.size == frame.size)) {
        contentView_->setFrame({0, 0, frame.width(), frame.height()});
        if (frameView_) frameView_->setFrame({0, 0, frame.width(), frame.height()});
        if (delegate_) delegate_->windowDidResize(*this);
        foundation::NotificationCenter::defaultCenter().post(WindowDidResizeNotification, this);
    }
    if (!(old.origin == frame.origin)) {
        if (delegate_) delegate_->windowDidMove(*this);
        foundation::NotificationCenter::defaultCenter().post(WindowDidMoveNotification, this);
    }
    // A hint shown at a control stays at it when its window moves.
    if (!(old == frame)) Popover::anchorWindowChanged(this);
}

Rect Window::presentationFrame() const {
    if (animDuration_ <= 0) return frame_;
    double t = (foundation::RunLoop::main().now() - animStart_) / animDuration_;
    if (t >= 1) return frame_;
    // The lower bound of 0 covers a clock reading before the start. The curve reshapes time only,
    // and the edges are then mixed in a straight line: with p at 0.25, an x going from 100 to 300
    // reads 150.
    double p = MediaTimingFunction::easeInEaseOut()->evaluate(std::max(0.0, t));
    auto l = [p](double a, double b) { return a + (b - a) * p; };
    return {l(animFrom_.minX(), animTo_.minX()), l(animFrom_.minY(), animTo_.minY()),
            l(animFrom_.width(), animTo_.width()), l(animFrom_.height(), animTo_.height())};
}

Size Window::constrainSize(Size s) const {
    // std::clamp needs its low bound at or below its high one, so a maximum under the minimum is
    // raised to it. With minimum 200 and maximum 100, every width becomes 200.
    return {std::clamp(s.width, minSize_.width, std::max(minSize_.width, maxSize_.width)),
            std::clamp(s.height, minSize_.height, std::max(minSize_.height, maxSize_.height))};
}

// Does nothing unless the style is resizable. As y grows upward, holding the top means moving the
// origin: a frame at y 100 with height 300 has its top at 400, so a new height of 200 gives y 200.
void Window::resizeByUser(Size size) {
    if (!(styleMask_ & WindowStyleResizable)) return;
    // The delegate answers first and the limits apply after it, so its answer cannot take the
    // window past them.
    Size wanted = delegate_ ? delegate_->windowWillResize(*this, size) : size;
    Size s = constrainSize(wanted);
    // The top-left corner stays where it is, as with a drag of the bottom-right corner.
    setFrame({frame_.minX(), frame_.maxY() - s.height, s.width, s.height});
}

// The current frame is left as it is. The limits take effect in resizeByUser(); setFrame() does
// not apply them.
void Window::setMinSize(Size s) {
    minSize_ = s;
    if (host_) host_->sizeLimitsChanged();
}

void Window::setMaxSize(Size s) {
    maxSize_ = s;
    if (host_) host_->sizeLimitsChanged();
}

void Window::setAlphaValue(double alpha) {
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    if (host_) host_->alphaChanged();
}

bool Window::showsMenuBar() const {
    return (styleMask_ & WindowStyleTitled) && !sheetAlert && !sheetParent_ && level == WindowLevel::Normal &&
           Application::shared().mainMenu() != nullptr;
}

void Window::miniaturize() {
    if (miniaturized_ || !(styleMask_ & WindowStyleMiniaturizable)) return;
    if (host_) host_->setMiniaturized(true);
    miniaturizedChanged(true);
}

void Window::deminiaturize() {
    if (!miniaturized_) return;
    if (host_) host_->setMiniaturized(false);
    miniaturizedChanged(false);
}

void Window::miniaturizedChanged(bool m) {
    // Stops repeats. If the host has already reported the change from within setMiniaturized(),
    // the call that follows there sends nothing more.
    if (m == miniaturized_) return;
    miniaturized_ = m;
    auto keep = sharedFromThis();
    if (delegate_) {
        if (m) delegate_->windowDidMiniaturize(*this);
        else delegate_->windowDidDeminiaturize(*this);
    }
    foundation::NotificationCenter::defaultCenter().post(
        m ? WindowDidMiniaturizeNotification : WindowDidDeminiaturizeNotification, this);
}

void Window::center() {
    Rect v = Screen::main().visibleFrame;
    // Places the window a sixth of the visible height above the middle. With a visible area from 0
    // to 900 and a window 300 high, y is 450 - 150 + 150 = 450.
    setFrameOrigin({v.midX() - frame_.width() / 2, v.midY() - frame_.height() / 2 + v.height() / 6});
}

void Window::setTitle(std::string title) {
    title_ = std::move(title);
    if (host_) host_->titleChanged();
}

void Window::setStyleMask(unsigned mask) {
    styleMask_ = mask;
    if (host_) host_->titleChanged();
}

void Window::setContentView(std::shared_ptr<View> view) {
    // Null is refused because layout, hit testing and key handling use contentView_ without a
    // check. Setting the same view again would needlessly detach and reattach it.
    if (!view || view == contentView_) return;
    if (contentView_) {
        // Runs while contentView_ still holds the old tree, since it follows pointers into that
        // tree.
        viewWillLeave(contentView_.get());
        contentView_->setWindowRecursive(nullptr);
        contentView_->layer().setChangeObserver(nullptr);
    }
    contentView_ = std::move(view);
    observeChanges(contentView_.get());
    // The size is set before the tree gets its window, so code that runs on joining finds the
    // final frame.
    contentView_->setFrame({0, 0, frame_.width(), frame_.height()});
    contentView_->viewWillMoveToWindow(this);
    contentView_->setWindowRecursive(this);
    setNeedsDisplay();
}

// Unlike the content view, this one may be null, which removes it. It covers the same rectangle as
// the content and is displayed before it.
void Window::setFrameView(std::shared_ptr<View> view) {
    if (frameView_) frameView_->layer().setChangeObserver(nullptr);
    frameView_ = std::move(view);
    observeChanges(frameView_.get());
    if (frameView_) frameView_->setFrame({0, 0, frame_.width(), frame_.height()});
    setNeedsDisplay();
}

// The old controller's disappear calls surround the view swap, and the new one's appear calls come
// after it. Both are skipped while the window is hidden, as orderFront() makes the appear calls
// later. Passing null drops the controller but leaves its view as the content.
void Window::setContentViewController(std::shared_ptr<ViewController> controller) {
    if (controller == contentViewController_) return;
    auto old = contentViewController_;
    if (old && visible_) old->viewWillDisappear();
    contentViewController_ = controller;
    if (controller) {
        // Asking for the view loads it if needed, so its size can be read. A positive size resizes
        // the window to fit; an empty one leaves the window alone, and setContentView() then
        // stretches the view to it.
        View& v = controller->view();
        Size s = v.frame().size;
        if (s.width > 0 && s.height > 0) setContentSize(s);
        setContentView(controller->viewRef());
    }
    if (old && visible_) old->viewDidDisappear();
    if (controller && visible_) {
        controller->viewWillAppear();
        controller->viewDidAppear();
    }
}

void Window::addChildWindow(const std::shared_ptr<Window>& child) {
    if (!child || child.get() == this) return;
    // Leaving the old parent first also covers adding a child twice to the same parent, which
    // would otherwise list it twice.
    if (auto* old = child->parentWindow()) old->removeChildWindow(*child);
    child->parent_ = sharedFromThis();
    children_.push_back(child);
}

void Window::removeChildWindow(Window& child) {
    children_.erase(std::remove_if(children_.begin(), children_.end(),
                                   [&](const std::weak_ptr<Window>& c) {
                                       auto w = c.lock();
                                       // Entries are weak, so those whose window is gone are swept
                                       // out along with the requested child.
                                       return !w || w.get() == &child;
                                   }),
                    children_.end());
    if (child.parentWindow() == this) child.parent_.reset();
}

std::vector<std::shared_ptr<Window>> Window::childWindows() const {
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& c : children_)
        if (auto w = c.lock()) out.push_back(w);
    return out;
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow() == this; }

void Window::makeKeyAndOrderFront() {
    orderFront();
    if (miniaturized_) deminiaturize();
    if (host_) host_->activate();
    Window* previous = Application::shared().keyWindow();
    if (previous == this) return;
    // The switch is made before either side is told, so a handler for the resign step already sees
    // the new key window. The resign calls still go out before the become calls.
    Application::shared().setKeyWindow(this);
    auto& center = foundation::NotificationCenter::defaultCenter();
    if (previous) {
        if (previous->delegate_) previous->delegate_->windowDidResignKey(*previous);
        center.post(WindowDidResignKeyNotification, previous);
    }
    if (delegate_) delegate_->windowDidBecomeKey(*this);
    center.post(WindowDidBecomeKeyNotification, this);
}

void Window::orderFront() {
    // A window already visible only asks its host to show it again. The focus setup and the
    // controller's appear calls are not repeated.
    if (visible_) {
        if (host_) host_->show();
        return;
    }
    visible_ = true;
    Application::shared().windowShown(sharedFromThis());
    if (!host_ && Platform::current()) host_ = Platform::current()->makeWindowHost(*this);
    // The initial focus applies to the first showing alone, and only if nothing has focus yet.
    // Later showings keep whatever focus the window had when it was hidden.
    if (!shownOnce_) {
        shownOnce_ = true;
        if (View* first = initialFirstResponder(); first && !firstResponder_) makeFirstResponder(first);
    }
    if (contentViewController_) contentViewController_->viewWillAppear();
    if (host_) host_->show();
    if (contentViewController_) contentViewController_->viewDidAppear();
}

void Window::orderOut() {
    if (!visible_) return;
    auto keep = sharedFromThis();
    if (contentViewController_) contentViewController_->viewWillDisappear();
    // Cleared before hide() and viewDidDisappear(), so an orderOut() made from either returns at
    // once.
    visible_ = false;
    if (host_) host_->hide();
    if (contentViewController_) contentViewController_->viewDidDisappear();
    if (isKeyWindow()) Application::shared().setKeyWindow(nullptr);
    Application::shared().windowHidden(this);
}

// Only this path lets the delegate refuse; a direct close() does not ask.
void Window::performClose() {
    if (delegate_ && !delegate_->windowShouldClose(*this)) return;
    close();
}

void Window::close() {
    if (closing_) return;
    auto keep = sharedFromThis();
    // Marks the close as under way, so a delegate or observer that calls close() again from the
    // notices below does not start a second round.
    closing_ = true;
    // Clears the flag on every way out, so the window can be shown and closed again. It is
    // declared after keep and therefore destroyed before it, while the window behind the reference
    // still exists.
    struct Done { bool& flag; ~Done() { flag = false; } } done{closing_};
    if (delegate_) delegate_->windowWillClose(*this);
    foundation::NotificationCenter::defaultCenter().post(WindowWillCloseNotification, this);
    // The sheet ends while its parent is still visible, and its handler hears the abort code
    // before the parent goes out.
    if (attachedSheet_) endSheet(*attachedSheet_, ModalResponseAbort);
    orderOut();
}

// Returns true when the responder has focus at the end or when null was passed to clear it. If the
// current holder refuses to resign, nothing changes and the result is false.
bool Window::makeFirstResponder(Responder* responder) {
    if (responder == firstResponder_) return true;
    if (firstResponder_ && !firstResponder_->resignFirstResponder()) return false;
    // From here the old holder has let go. If the new one declines, focus stays empty and is not
    // given back.
    firstResponder_ = nullptr;
    bool took = false;
    auto* view = dynamic_cast<View*>(responder);
    // A view that declines ordinary focus can still take it as a key view, which is how Tab
    // reaches it.
    const bool takes = responder && (responder->acceptsFirstResponder() || (view && view->canBecomeKeyView()));
    if (takes && responder->becomeFirstResponder()) {
        firstResponder_ = responder;
        took = true;
    }
    if (host_) host_->firstResponderChanged();
    return took || responder == nullptr;
}

void Window::setInitialFirstResponder(View* view) {
    // A weak reference, so naming a view here does not keep it alive until the window is first
    // shown.
    initialFirstResponder_ = view ? std::weak_ptr<Responder>(view->shared_from_this()) : std::weak_ptr<Responder>();
}

bool Window::selectKeyViewFollowing(View* from, bool forward) {
    // Reading order, group by group: the subviews of each view in rows from the top, each
    // row left to right (top edges within a few points share a row), every group read
    // through before the next one.
    auto top = [](View* v) { return v->convertRectTo(v->bounds(), nullptr).maxY(); };
    auto left = [](View* v) { return v->convertRectTo(v->bounds(), nullptr).minX(); };
    std::vector<View*> order;
    std::function<void(View&)> collect = [&](View& v) {
        // A hidden or fully transparent view takes its whole subtree out of the order, not just
        // itself.
        if (v.isHidden() || v.alphaValue() <= 0) return;
        if (v.canBecomeKeyView()) order.push_back(&v);
        std::vector<View*> subs;
        for (auto& s : v.subviews()) subs.push_back(s.get());
        // Rows are formed after this sort, not by a tolerance inside the comparison: being near in
        // height does not carry over from one pair to the next, and std::stable_sort needs a
        // consistent order.
        std::stable_sort(subs.begin(), subs.end(), [&](View* a, View* b) { return top(a) > top(b); });
        constexpr double kRowSlack = 8;
        for (auto row = subs.begin(); row != subs.end();) {
            const double rowTop = top(*row);
            // The distance is measured from the row's highest view, not from the previous
            // neighbour. Tops at 300, 295 and 290 make a row of the first two, and 290, being 10
            // below the first, opens the next. The first view is 0 from itself, so each row holds
            // at least one view and the loop moves on.
            auto end = std::find_if(row, subs.end(), [&](View* s) { return rowTop - top(s) > kRowSlack; });
            std::stable_sort(row, end, [&](View* a, View* b) { return left(a) < left(b); });
            row = end;
        }
        for (View* s : subs) collect(*s);
    };
    collect(*contentView_);
    if (order.empty()) return false;
    auto it = std::find(order.begin(), order.end(), from);
    std::size_t i;
    // With no current key view in the list, forward starts at the first and backward at the last.
    if (it == order.end()) i = forward ? 0 : order.size() - 1;
    else {
        std::size_t at = static_cast<std::size_t>(it - order.begin());
        // Both directions wrap around. Adding the size before taking 1 away keeps the unsigned
        // index from going below zero: with 4 views, back from 0 gives (0 + 4 - 1) % 4 = 3.
        i = forward ? (at + 1) % order.size() : (at + order.size() - 1) % order.size();
    }
    return makeFirstResponder(order[i]);
}

void Window::mouseExitedWindow() {
    // A point outside every area: each one the pointer was in hears exited.
    Event e;
    e.type = EventType::MouseExited;
    e.window = this;
    e.locationInWindow = {-1e9, -1e9};
    auto keep = sharedFromThis();
    updateTracking(e, false);
}

void Window::cancelTracking() {
    auto keep = sharedFromThis();
    if (auto* control = dynamic_cast<Control*>(mouseDownView_)) control->cancelTracking();
    mouseDownView_ = nullptr;
    // The list is taken out before fail() runs, as a handler may call back into the window and
    // change it. The clear() is needed because a moved-from vector has no promised contents.
    auto rs = std::move(activeRecognizers_);
    activeRecognizers_.clear();
    for (auto* r : rs) r->fail();
    foundation::RunLoop::main().setMode(foundation::RunLoopMode::Default);
}

// The pressed view, the focus and the recognizers are raw pointers, so those inside a departing
// tree must be forgotten before it can be freed. Focus is dropped without asking
// resignFirstResponder(), so the view cannot refuse.
void Window::viewWillLeave(View* view) {
    if (mouseDownView_ && mouseDownView_->isDescendantOf(view)) mouseDownView_ = nullptr;
    if (auto* v = dynamic_cast<View*>(firstResponder_); v && v->isDescendantOf(view)) firstResponder_ = nullptr;
    activeRecognizers_.erase(std::remove_if(activeRecognizers_.begin(), activeRecognizers_.end(),
                                            [&](GestureRecognizer* r) { return r->view()->isDescendantOf(view); }),
                             activeRecognizers_.end());
}

// Lists a view's areas before those of its subviews, and skips everything under a hidden view.
void Window::collectTracking(View& view, std::vector<std::pair<View*, TrackingArea*>>& out) {
    if (view.isHidden()) return;
    for (auto& a : view.trackingAreas()) out.emplace_back(&view, a.get());
    for (auto& s : view.subviews()) collectTracking(*s, out);
}

void Window::updateTracking(const Event& e, bool dragging) {
    (void)dragging;
    std::vector<std::pair<View*, TrackingArea*>> areas;
    collectTracking(*contentView_, areas);
    // Hold everything that a handler might release while events go out.
    std::vector<std::shared_ptr<Responder>> keep;
    for (auto& [v, a] : areas) keep.push_back(v->shared_from_this());
    for (auto& [view, area] : areas) {
        // An earlier handler may have removed this area while its view lives on. The pointer is
        // only compared by address here and is not followed until it is found in the view's
        // current list.
        bool stillThere = std::any_of(view->trackingAreas().begin(), view->trackingAreas().end(),
                                      [&](auto& t) { return t.get() == area; });
        if (!stillThere || !area->owner()) continue;
        Rect r = (area->options() & TrackingInVisibleRect) ? view->bounds() : area->rect();
        bool inside = r.contains(view->convertPointFromWindow(e.locationInWindow));
        Event ev = e;
        ev.trackingArea = area;
        ev.userData = area->userInfo();
        // The area remembers which side the pointer was on, so a crossing is reported once. The
        // flag changes even when the area wants no enter or exit events; otherwise this branch
        // would be taken every time and its mouseMoved() never reached. Drags report crossings but
        // no moves.
        if (inside != area->inside) {
            area->inside = inside;
            if (area->options() & TrackingMouseEnteredAndExited) {
                ev.type = inside ? EventType::MouseEntered : EventType::MouseExited;
                if (inside) area->owner()->mouseEntered(ev);
                else area->owner()->mouseExited(ev);
            }
        } else if (inside && e.type == EventType::MouseMoved && (area->options() & TrackingMouseMoved)) {
            area->owner()->mouseMoved(ev);
        }
    }
}

void Window::sendEvent(const Event& input) {
    Event e = input;
    e.window = this;
    auto keep = sharedFromThis();
    switch (e.type) {
    case EventType::LeftMouseDown:
    case EventType::RightMouseDown: {
        View* hit = contentView_->hitTest(e.locationInWindow);
        if (!hit) return;
        Popover::windowReceivedClick(this);
        // When the host accepts the move, the press ends here and no view hears of it. The second
        // press of a double click has a clickCount of 2 and goes on to the view.
        if (e.type == EventType::LeftMouseDown && e.clickCount == 1 &&
            (hit->mouseDownCanMoveWindow() || (movableByWindowBackground && hit == contentView_.get())) &&
            host_ && host_->startMove())
            return;
        mouseDownView_ = hit;
        if (e.type == EventType::LeftMouseDown) {
            std::vector<GestureRecognizer*> rs;
            // Enabled recognizers are gathered from the hit view outward, innermost first. If
            // there are any, they take the press, and the view gets neither focus nor mouseDown().
            for (View* v = hit; v; v = v->superview())
                for (auto& r : v->gestureRecognizers())
                    if (r->isEnabled()) rs.push_back(r.get());
            if (!rs.empty()) {
                // Stored before the calls so that a handler can cancel tracking. The loop runs
                // over the local list, which such a cancel does not touch.
                activeRecognizers_ = rs;
                for (auto* r : rs) {
                    r->reset();
                    r->mouseDown(e);
                }
                return;
            }
        }
        if (hit->acceptsFirstResponder()) makeFirstResponder(hit);
        if (e.type == EventType::LeftMouseDown) hit->mouseDown(e);
        else hit->rightMouseDown(e);
        break;
    }
    case EventType::LeftMouseDragged:
    case EventType::RightMouseDragged:
        updateTracking(e, true);
        if (!activeRecognizers_.empty()) {
            auto rs = activeRecognizers_;
            for (auto* r : rs) r->mouseDragged(e);
            // Checked after every recognizer has seen this drag, so one further out has the chance
            // to begin before those still undecided are failed.
            bool panning = std::any_of(rs.begin(), rs.end(), [](GestureRecognizer* r) {
                return r->state() == GestureState::Began || r->state() == GestureState::Changed;
            });
            if (panning)
                for (auto* r : rs)
                    if (r->state() == GestureState::Possible) r->fail();
        } else if (mouseDownView_) {
            mouseDownView_->mouseDragged(e);
        }
        break;
    case EventType::LeftMouseUp:
        if (!activeRecognizers_.empty()) {
            // Taken out first, so a handler that cancels tracking or runs another event during the
            // release does not meet this gesture's recognizers again.
            auto rs = std::move(activeRecognizers_);
            activeRecognizers_.clear();
            for (auto* r : rs) r->mouseUp(e);
        } else if (mouseDownView_) {
            mouseDownView_->mouseUp(e);
        }
        mouseDownView_ = nullptr;
        updateTracking(e, false);
        break;
    case EventType::RightMouseUp:
        // A release with no recorded press goes to the view under the pointer.
        if (View* target = mouseDownView_ ? mouseDownView_ : contentView_->hitTest(e.locationInWindow))
            target->rightMouseUp(e);
        mouseDownView_ = nullptr;
        break;
    case EventType::MouseMoved:
    case EventType::MouseEntered:
    case EventType::MouseExited:
        updateTracking(e, false);
        break;
    case EventType::ScrollWheel:
        if (View* hit = contentView_->hitTest(e.locationInWindow)) hit->scrollWheel(e);
        break;
    // The key is offered in turn to the focused view, the key equivalents of the content tree, the
    // main menu, Tab handling, and Escape for popovers. The first to take it ends the search;
    // otherwise it arrives as an ordinary keyDown().
    case EventType::KeyDown: {
        // The focused control's own keys (Space presses it, arrows step it) come first.
        if (auto* focused = dynamic_cast<View*>(firstResponder_);
            focused && focused->window() == this && focused->performFocusedKey(e))
            return;
        std::function<bool(View&)> walk = [&](View& v) {
            if (v.isHidden()) return false;
            if (v.performKeyEquivalent(e)) return true;
            // Works on a copy of the list, since a handler further down may add or remove subviews
            // during the walk.
            auto subs = v.subviews();
            for (auto& s : subs)
                if (walk(*s)) return true;
            return false;
        };
        if (walk(*contentView_)) return;
        if (auto menu = Application::shared().mainMenu(); menu && menu->performKeyEquivalent(e)) return;
        // Tab with Command or Control held is not focus movement and carries on to the first
        // responder.
        if (e.keyCode == KeyCode::Tab && !(e.modifierFlags & (ModifierCommand | ModifierControl)) &&
            !dynamic_cast<TextField*>(firstResponder_)) {
            // Fields move on themselves; from anything else (or nothing) Tab goes to the
            // next (or previous) key view.
            selectKeyViewFollowing(dynamic_cast<View*>(firstResponder_), !(e.modifierFlags & ModifierShift));
            return;
        }
        // Escape closes a popover from anywhere in it but a field (which ends its edit).
        if (e.keyCode == KeyCode::Escape && !dynamic_cast<TextField*>(firstResponder_) && Popover::escapePressedIn(this))
            return;
        // With nothing focused, the content view stands in, so the key still enters the responder
        // chain.
        Responder* target = firstResponder_ ? firstResponder_ : contentView_.get();
        target->keyDown(e);
        break;
    }
    case EventType::KeyUp:
        (firstResponder_ ? firstResponder_ : contentView_.get())->keyUp(e);
        break;
    case EventType::FlagsChanged:
        (firstResponder_ ? firstResponder_ : contentView_.get())->flagsChanged(e);
        break;
    }
}

// The observer holds a plain pointer to this window, so any root the window lets go must have its
// observer cleared, as the destructor, setContentView() and setFrameView() do.
void Window::observeChanges(View* root) {
    // A change made anywhere (a server reply, a timer) shows without waiting for input.
    if (root) root->layer().setChangeObserver([this] {
        if (!displaying_) setNeedsDisplay();
    });
}

void Window::displayIfNeeded() {
    // Layout and drawing change the tree too; they are this paint, not a new one.
    const bool outer = !displaying_;
    displaying_ = true;
    // A nested call finds displaying_ already true and leaves it so; only the outermost call
    // clears it. Clearing it early would let changes from the rest of the paint request another
    // one.
    struct Reset {
        bool& flag;
        bool outer;
        ~Reset() {
            if (outer) flag = false;
        }
    } reset{displaying_, outer};
    if (frameView_) frameView_->displayIfNeeded();
    // Layout comes before drawing, so the content is painted with its settled frames.
    contentView_->layoutSubtreeIfNeeded();
    contentView_->displayIfNeeded();
}

bool Window::hasRunningAnimations() const {
    double now = foundation::RunLoop::main().now();
    // animDuration_ keeps its value after an animation ends, so the end time has to be compared as
    // well.
    if (animDuration_ > 0 && now < animStart_ + animDuration_) return true;
    return contentView_->layer().treeHasRunningAnimations(now);
}

void Window::beginSheet(const std::shared_ptr<Window>& sheet, std::function<void(ModalResponse)> handler) {
    // A window holds one sheet at a time. A request made while one is attached is ignored, and its
    // handler is not kept.
    if (!sheet || attachedSheet_) return;
    attachedSheet_ = sheet;
    // Set before the sheet is shown, so showsMenuBar() already answers false when its host is
    // made.
    sheet->sheetParent_ = this;
    sheetHandler_ = std::move(handler);
    Rect s = sheet->frame();
    // Centres the sheet and lines up the top edges. A parent at (100, 100) sized 600 by 400 has
    // its middle at 400 and its top at 500, so a sheet of 300 by 200 goes to (250, 300).
    sheet->setFrame({frame_.midX() - s.width() / 2, frame_.maxY() - s.height(), s.width(), s.height()});
    sheet->orderFront();
    if (host_) host_->sheetChanged();
}

void Window::endSheet(Window& sheet, ModalResponse code) {
    if (attachedSheet_.get() != &sheet) return;
    // The argument may be the very object attachedSheet_ owns, as in close(), so this copy keeps
    // it alive past the reset below.
    auto keep = attachedSheet_;
    auto handler = std::move(sheetHandler_);
    // A moved-from std::function has no promised state, so it is emptied explicitly.
    sheetHandler_ = nullptr;
    attachedSheet_.reset();
    sheet.sheetParent_ = nullptr;
    sheet.orderOut();
    if (sheet.sheetAlert) ModalPresenter::current().sheetEnded(*sheet.sheetAlert);
    if (host_) host_->sheetChanged();
    // Called last, when the sheet is fully detached, so the handler can begin another sheet on
    // this window.
    if (handler) handler(code);
}

void Window::setNeedsDisplay() {
    if (host_) host_->setNeedsDisplay();
}

}  // namespace ui
