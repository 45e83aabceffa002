/*
 * Implements the view tree and keeps each view's backing layer in step with it. Setters store the
 * value in the view and push it to the layer, with syncLayerGeometry carrying frame, bounds origin
 * and flip. addSubview and removeFromSuperview change the subview list, the layer tree and the
 * window pointers together. Points convert one level at a time, and hit testing uses the same
 * steps. The animator sets the model at once and adds a layer animation from the value on screen,
 * taking duration and timing from the innermost Transaction that sets them.
 */
#include "ui/view.h"

#include <functional>

#include <algorithm>

#include "ui/transaction.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace ui {

namespace {

// Model changes that must not start the implicit action (the animator adds its own).
template <typename F>
void withoutActions(F&& f) {
    // The flag lives in a frame of its own, so it ends with the commit and the caller's settings
    // stay untouched.
    Transaction::begin();
    Transaction::setDisableActions(true);
    f();
    Transaction::commit();
}

}  // namespace

View::View() : View(Rect{}) {}

View::View(const Rect& frame) : layer_(std::make_shared<Layer>()) {
    layer_->setViewBacked(true);
    // With the anchor at the corner, the layer's position equals the frame origin, which
    // Animator::setFrame relies on when it animates "position" between origins.
    withoutActions([&] { layer_->setAnchorPoint({0, 0}); });
    frame_ = frame;
    // During construction isFlipped resolves to View's own version, so a subclass override takes
    // effect only at a later sync or display.
    syncLayerGeometry();
}

View::~View() {
    // Subviews may be owned elsewhere too and live on, so their raw pointers to this view and its
    // window are cleared.
    for (auto& s : subviews_) {
        s->superview_ = nullptr;
        s->setWindowRecursive(nullptr);
    }
}

void View::syncLayerGeometry() {
    layer_->setFrame(frame_);
    Rect b = layer_->bounds();
    if (!(b.origin == boundsOrigin_)) layer_->setBounds({boundsOrigin_, b.size});
    // A layer flips against its superlayer: a flipped view in a flipped one is not flipped again.
    const bool flip = isFlipped() != (superview_ && superview_->isFlipped());
    // An unflipped view in a flipped one does get the flag, which turns its y axis up again.
    if (layer_->isGeometryFlipped() != flip) layer_->setGeometryFlipped(flip);
}

void View::setFrame(const Rect& frame) {
    Rect old = frame_;
    frame_ = frame;
    syncLayerGeometry();
    // A pure move skips all this. The new frame is already stored, because the subviews read it as
    // the new size and get only the old one as an argument.
    if (!(old.size == frame.size)) {
        if (autoresizesSubviews) resizeSubviewsWithOldSize(old.size);
        needsLayout_ = true;
        needsDisplay_ = true;
        updateTrackingAreas();
    }
}

void View::setBoundsOrigin(Point origin) {
    boundsOrigin_ = origin;
    syncLayerGeometry();
    needsDisplay_ = true;
}

void View::setFlipped(bool flipped) {
    flipped_ = flipped;
    syncLayerGeometry();
    // Each child's layer flip is relative to this view. Grandchildren compare with their own
    // parent, so one level is enough.
    for (auto& s : subviews_) s->syncLayerGeometry();
}

Rect View::presentationFrame() const { return layer_->presentationFrame(); }

void View::setAlphaValue(double alpha) {
    alpha_ = alpha;
    layer_->setOpacity(alpha);
}

void View::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    layer_->setHidden(hidden);
    // Views drawn by the backend itself (web pages) follow their ancestors.
    std::function<void(View&)> tell = [&](View& v) {
        // Reaches every descendant, even one still hidden by its own flag or by another ancestor,
        // so an override must ask isHiddenOrHasHiddenAncestor for the actual state.
        v.viewDidChangeEffectiveVisibility();
        for (auto& s : v.subviews_) tell(*s);
    };
    tell(*this);
}

bool View::isHiddenOrHasHiddenAncestor() const {
    for (const View* v = this; v; v = v->superview_)
        if (v->hidden_) return true;
    return false;
}

void View::addSubview(const std::shared_ptr<View>& view) { addSubview(view, true, nullptr); }

void View::addSubview(const std::shared_ptr<View>& view, bool above, const View* relativeTo) {
    if (!view || view.get() == this) return;
    // The argument may refer to an element of the old parent's list, which the removal erases; the
    // copy keeps both the pointer and the view alive.
    auto keep = view;
    // Done before the index is looked up, so reordering within one parent counts positions without
    // the moved view. The removal also clears its window, so a move inside one window is reported
    // as leaving and entering.
    if (keep->superview_) keep->removeFromSuperview();
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == relativeTo; });
    std::size_t index;
    // With subviews A, B, C, placing above B gives index 2 (A, B, new, C) and below B gives 1. A
    // null or foreign relativeTo means the very front or the very back.
    if (it == subviews_.end()) index = above ? subviews_.size() : 0;
    else index = static_cast<std::size_t>(it - subviews_.begin()) + (above ? 1 : 0);
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->superview_ = this;
    layer_->insertSublayer(keep->layer_, index);
    // Needs superview_ set, as the flip depends on the parent.
    keep->syncLayerGeometry();
    if (keep->window_ != window_) {
        keep->viewWillMoveToWindow(window_);
        keep->setWindowRecursive(window_);
    }
    keep->viewDidMoveToSuperview();
}

void View::removeFromSuperview() {
    View* parent = superview_;
    if (!parent) return;
    // The parent's list may hold the last reference, so this one keeps the view alive until the
    // final notification returns.
    auto self = sharedFromThis();
    if (window_) {
        // The view and its window hear of the departure while window_ and superview_ are still
        // valid; only then are the links cut.
        viewWillMoveToWindow(nullptr);
        window_->viewWillLeave(this);
        setWindowRecursive(nullptr);
    }
    auto& v = parent->subviews_;
    v.erase(std::remove_if(v.begin(), v.end(), [&](auto& s) { return s.get() == this; }), v.end());
    layer_->removeFromSuperlayer();
    superview_ = nullptr;
    viewDidMoveToSuperview();
}

// Sends viewWillMoveToWindow to the subviews but leaves this view's own to the caller. The
// did-move calls come bottom up: a view hears only after its whole subtree has the new window.
void View::setWindowRecursive(Window* window) {
    bool changed = window_ != window;
    window_ = window;
    for (auto& s : subviews_) {
        if (s->window_ != window) s->viewWillMoveToWindow(window);
        s->setWindowRecursive(window);
    }
    if (changed) {
        // Set before the notification, so an override already finds the window's scale on the
        // layer.
        if (window) layer_->setContentsScale(window->backingScaleFactor());
        viewDidMoveToWindow();
    }
}

bool View::isDescendantOf(const View* other) const {
    for (const View* v = this; v; v = v->superview_)
        if (v == other) return true;
    return false;
}

// Works with the height above the bottom edge in between, so each side's flip is handled
// separately. For a flipped view with frame (10, 20, 100, 50) in an unflipped superview, (5, 10)
// gives dy = 50 - 10 = 40 and the result (15, 60).
Point View::convertToSuperview(Point p) const {
    double dx = p.x - boundsOrigin_.x;
    double dy = p.y - boundsOrigin_.y;
    if (isFlipped()) dy = frame_.height() - dy;  // now y up from the bottom edge
    bool superFlipped = superview_ && superview_->isFlipped();
    return {frame_.minX() + dx, superFlipped ? frame_.minY() + frame_.height() - dy : frame_.minY() + dy};
}

// Undoes convertToSuperview in reverse order: (15, 60) in its example gives dy = 40, then 50 - 40
// = 10, and so (5, 10) again.
Point View::convertFromSuperview(Point p) const {
    bool superFlipped = superview_ && superview_->isFlipped();
    double dx = p.x - frame_.minX();
    double dy = superFlipped ? frame_.height() - (p.y - frame_.minY()) : p.y - frame_.minY();
    if (isFlipped()) dy = frame_.height() - dy;
    return {dx + boundsOrigin_.x, dy + boundsOrigin_.y};
}

Point View::convertPointToWindow(Point p) const {
    for (const View* v = this; v; v = v->superview_) p = v->convertToSuperview(p);
    return p;
}

Point View::convertPointFromWindow(Point p) const {
    // Conversion has to run from the root down, but the links lead up, so the path is collected
    // first and walked backwards.
    std::vector<const View*> chain;
    for (const View* v = this; v; v = v->superview_) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->convertFromSuperview(p);
    return p;
}

Point View::convertPoint(Point p, const View* fromView) const {
    // Goes through window coordinates, so the result has meaning only when both views share a
    // root.
    return convertPointFromWindow(fromView ? fromView->convertPointToWindow(p) : p);
}

Point View::convertPointTo(Point p, const View* toView) const {
    Point w = convertPointToWindow(p);
    return toView ? toView->convertPointFromWindow(w) : w;
}

Rect View::convertRect(const Rect& r, const View* fromView) const {
    Point a = convertPoint(r.origin, fromView);
    Point b = convertPoint({r.maxX(), r.maxY()}, fromView);
    // A flip swaps top and bottom, so the corners are sorted again. In a flipped view of height 50
    // at its superview's origin, y from 0 to 10 becomes 50 and 40, giving origin 40 and height 10.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

Rect View::convertRectTo(const Rect& r, const View* toView) const {
    Point a = convertPointTo(r.origin, toView);
    Point b = convertPointTo({r.maxX(), r.maxY()}, toView);
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

View* View::hitTest(Point p) {
    if (hidden_) return nullptr;
    Point local = convertFromSuperview(p);
    // Subviews are asked only after this test, so parts of them outside this view's bounds take no
    // hits.
    if (!bounds().contains(local)) return nullptr;
    // Later subviews lie in front, so the search runs from the back of the list.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (View* hit = (*it)->hitTest(local)) return hit;
    return this;
}

void View::setLayer(std::shared_ptr<Layer> layer) {
    if (!layer) return;
    Layer* parent = layer_->superlayer();
    std::size_t index = 0;
    // Remembers the old layer's place among its siblings, so the new one can take the same slot
    // once the old one is out.
    if (parent) {
        const auto& subs = parent->sublayers();
        for (; index < subs.size(); ++index)
            if (subs[index] == layer_) break;
    }
    // A copy, so handing the children to the new layer cannot disturb the list being walked.
    auto children = layer_->sublayers();
    layer_->removeFromSuperlayer();
    layer_ = std::move(layer);
    layer_->setViewBacked(true);
    withoutActions([&] {
        layer_->setAnchorPoint({0, 0});
        layer_->setOpacity(alpha_);
        layer_->setHidden(hidden_);
    });
    for (auto& c : children) layer_->addSublayer(c);
    if (parent) parent->insertSublayer(layer_, index);
    syncLayerGeometry();
}

void View::display() {
    // A layer flips against its superlayer: a flipped view in a flipped one is not flipped again.
    const bool flip = isFlipped() != (superview_ && superview_->isFlipped());
    // Checked again here because isFlipped is virtual and an override can change its answer
    // without going through setFlipped.
    if (layer_->isGeometryFlipped() != flip) layer_->setGeometryFlipped(flip);
    GraphicsContext ctx;
    draw(ctx, bounds());
    layer_->setDrawing(ctx.take());
    needsDisplay_ = false;
}

void View::setNeedsDisplay(bool needs) {
    needsDisplay_ = needs;
    if (needs && layer_) layer_->noteModelChange();
}

void View::displayIfNeeded() {
    // draw may read presentationDouble, so a view with animated custom keys is redrawn on each
    // pass while its layer has running animations. setValue only adds keys, so it is the running
    // check that ends this.
    bool animating = !animatedKeys_.empty() && layer_->hasRunningAnimations(0);
    if (needsDisplay_ || animating) display();
    for (auto& s : subviews_) s->displayIfNeeded();
}

void View::draw(GraphicsContext&, const Rect&) {}

void View::layoutSubtreeIfNeeded() {
    if (needsLayout_) {
        // Cleared before the call, so a request made inside layout stays set for the next pass.
        // Subviews follow afterwards and see the frames that layout gave them.
        needsLayout_ = false;
        layout();
    }
    for (auto& s : subviews_) s->layoutSubtreeIfNeeded();
}

void View::resizeSubviewsWithOldSize(Size oldSize) {
    for (auto& s : subviews_) s->resizeWithOldSuperviewSize(oldSize);
}

// Expects the superview to have its new frame already, as setFrame ensures.
void View::resizeWithOldSuperviewSize(Size oldSize) {
    if (autoresizingMask == ViewNotSizable || !superview_) return;
    Size now = superview_->frame().size;
    double dw = now.width - oldSize.width, dh = now.height - oldSize.height;
    Rect f = frame_;
    auto axis = [](double delta, bool minFlex, bool sizeFlex, bool maxFlex, double& origin, double& size) {
        int parts = int(minFlex) + int(sizeFlex) + int(maxFlex);
        if (parts == 0) return;
        // The change is split evenly among the flexible parts. If the superview grows from 200 to
        // 260 with width and max margin flexible, each gets 30: the size grows by 30 and the
        // margin takes the rest without any assignment.
        double share = delta / parts;
        if (minFlex) origin += share;
        if (sizeFlex) size += share;
    };
    unsigned m = autoresizingMask;
    axis(dw, m & ViewMinXMargin, m & ViewWidthSizable, m & ViewMaxXMargin, f.origin.x, f.size.width);
    // In a flipped superview the top margin is the one at y = 0.
    bool flippedSuper = superview_->isFlipped();
    axis(dh, m & (flippedSuper ? ViewMaxYMargin : ViewMinYMargin), m & ViewHeightSizable,
         m & (flippedSuper ? ViewMinYMargin : ViewMaxYMargin), f.origin.y, f.size.height);
    // Passes the change on, since setFrame resizes this view's own subviews in turn.
    setFrame(f);
}

void View::addTrackingArea(const std::shared_ptr<TrackingArea>& area) {
    if (area) trackingAreas_.push_back(area);
}

void View::removeTrackingArea(const TrackingArea* area) {
    trackingAreas_.erase(std::remove_if(trackingAreas_.begin(), trackingAreas_.end(),
                                        [&](auto& a) { return a.get() == area; }),
                         trackingAreas_.end());
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    if (!recognizer) return;
    recognizer->view_ = this;
    recognizers_.push_back(recognizer);
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
    recognizers_.erase(std::remove_if(recognizers_.begin(), recognizers_.end(),
                                      [&](auto& r) { return r.get() == recognizer; }),
                       recognizers_.end());
}

Responder* View::nextResponder() const {
    // The controller comes before the superview. A root view without one passes on to its window,
    // which is null outside any window.
    if (viewController_) return viewController_;
    if (superview_) return superview_;
    return window_;
}

double View::presentationDouble(const std::string& key) const {
    // The prefix matches the one in Animator::setValue and keeps custom keys apart from the
    // layer's own. Without an animation the model value is the answer.
    if (layer_->animation("view:" + key)) return asDouble(layer_->presentationValue("view:" + key));
    return valueForKey(key);
}

void View::Animator::setAlphaValue(double alpha) {
    // Read before the model changes, so an animation that interrupts another starts from what is
    // on screen instead of jumping.
    const double from = view_.presentationAlpha();
    const double duration = AnimationContext::current().duration();
    withoutActions([&] { view_.setAlphaValue(alpha); });
    if (duration <= 0 || from == alpha) return;
    auto a = BasicAnimation::make("opacity");
    a->fromValue = from;
    a->toValue = alpha;
    a->duration = duration;
    a->timingFunction = AnimationContext::current().timingFunction();
    view_.layer_->addAnimation(a, "opacity");
}

void View::Animator::setFrame(const Rect& frame) {
    const Rect from = view_.presentationFrame();
    const double duration = AnimationContext::current().duration();
    // The view takes its final frame at once, including subview resizing and the layout mark; only
    // the layer moves over time.
    withoutActions([&] { view_.setFrame(frame); });
    if (duration <= 0) return;
    auto timing = AnimationContext::current().timingFunction();
    // Origin and size animate separately, so a pure move adds no size animation.
    if (!(from.origin == frame.origin)) {
        auto a = BasicAnimation::make("position");
        a->fromValue = from.origin;
        a->toValue = frame.origin;
        a->duration = duration;
        a->timingFunction = timing;
        view_.layer_->addAnimation(a, "position");
    }
    if (!(from.size == frame.size)) {
        auto a = BasicAnimation::make("bounds.size");
        a->fromValue = from.size;
        a->toValue = frame.size;
        a->duration = duration;
        a->timingFunction = timing;
        view_.layer_->addAnimation(a, "bounds.size");
    }
}

void View::Animator::setValue(const std::string& key, double value) {
    if (!view_.isAnimatableKey(key)) {
        view_.setValueForKey(key, value);
        return;
    }
    const double from = view_.presentationDouble(key);
    const double duration = AnimationContext::current().duration();
    view_.setValueForKey(key, value);
    const std::string layerKey = "view:" + key;
    withoutActions([&] { view_.layer_->setValue(layerKey, view_.valueForKey(key)); });
    if (duration <= 0) return;
    auto a = BasicAnimation::make(layerKey);
    a->fromValue = from;
    // Read back instead of using the argument, because a subclass setter may adjust it: if 120 is
    // stored as 100, the animation ends at 100.
    a->toValue = view_.valueForKey(key);
    a->duration = duration;
    a->timingFunction = AnimationContext::current().timingFunction();
    view_.animatedKeys_.insert(key);
    view_.layer_->addAnimation(a, layerKey);
}

void AnimationContext::runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                         std::function<void()> completion) {
    Transaction::begin();
    // Set explicitly so that a nested group starts at 0.25 instead of inheriting the outer
    // duration. Timing is not set, so an outer group's function still applies.
    Transaction::setAnimationDuration(0.25);
    if (completion) Transaction::setCompletionBlock(std::move(completion));
    if (changes) changes(current());
    Transaction::commit();
}

AnimationContext& AnimationContext::current() {
    // One object serves all nested groups, since it holds no state and forwards to the Transaction
    // stack. Its setters therefore have no effect while no transaction is open.
    static AnimationContext c;
    return c;
}

double AnimationContext::duration() const { return Transaction::animationDuration(); }
void AnimationContext::setDuration(double s) { Transaction::setAnimationDuration(s); }
TimingFunctionRef AnimationContext::timingFunction() const { return Transaction::animationTimingFunction(); }
void AnimationContext::setTimingFunction(TimingFunctionRef f) { Transaction::setAnimationTimingFunction(std::move(f)); }
bool AnimationContext::allowsImplicitAnimation() const { return Transaction::allowsImplicitAnimation(); }
void AnimationContext::setAllowsImplicitAnimation(bool a) { Transaction::setAllowsImplicitAnimation(a); }

}  // namespace ui
