/*
 * Stores a layer's properties as keyed model values and computes what is shown by running
 * animations over them. setValue writes the model and, inside a suitable transaction, starts an
 * animation from the value shown until then. An entry in animations_ ends through its timer,
 * through removal or replacement, or with the layer, and stopEntry then tells its delegate and
 * completion trackers. Model and tree changes climb the superlayer pointers to the nearest
 * observer. Clock, timers and deferred callbacks all come from the main run loop.
 */
#include "ui/layer.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "foundation/run_loop.h"
#include "ui/transaction.h"

namespace ui {

namespace {

double now() { return foundation::RunLoop::main().now(); }

// Splits at the first dot only: "bounds.size.width" gives "bounds" and "size.width", which
// componentOf receives whole. A key without a dot has an empty second part.
std::pair<std::string, std::string> splitKey(const std::string& key) {
    auto pos = key.find('.');
    if (pos == std::string::npos) return {key, {}};
    return {key.substr(0, pos), key.substr(pos + 1)};
}

// Shares a change among the flexible parts (margin, size, margin) of one axis.
void resizeAxis(double delta, bool minFlex, bool sizeFlex, bool maxFlex, double& origin, double& size) {
    int parts = int(minFlex) + int(sizeFlex) + int(maxFlex);
    if (parts == 0) return;
    // With delta 30 and a flexible min margin and size, each gets 15: the origin moves by 15 and
    // the size grows by 15. A flexible max margin needs no write, as its share is simply the space
    // left over.
    double share = delta / parts;
    if (minFlex) origin += share;
    if (sizeFlex) size += share;
}

}  // namespace

Layer::~Layer() {
    // Sublayers can outlive this layer through other owners, so their raw back pointers must be
    // cleared.
    for (auto& s : sublayers_) s->superlayer_ = nullptr;
    // Stops are posted rather than run here, so no delegate is called during destruction. The
    // moved entry owns what the callback needs, and the layer isn't captured.
    for (auto& e : animations_)
        if (!e.finished) stopEntry(std::move(e), false, true);
}

AnimatableValue Layer::defaultValue(const std::string& key) const {
    static const std::map<std::string, AnimatableValue> defaults = {
        {"bounds", Rect{}}, {"position", Point{}}, {"anchorPoint", Point{0.5, 0.5}}, {"zPosition", 0.0},
        {"opacity", 1.0}, {"hidden", false}, {"borderColor", Color::black()}, {"borderWidth", 0.0},
        {"cornerRadius", 0.0}, {"masksToBounds", false}, {"shadowColor", Color::black()}, {"shadowOpacity", 0.0},
        {"shadowOffset", Size{0, -3}}, {"shadowRadius", 3.0}, {"contentsScale", 1.0},
        {"transform", Transform{}}, {"geometryFlipped", false}, {"contentsGravity", std::string("resize")},
    };
    if (auto it = defaults.find(key); it != defaults.end()) return it->second;
    // Keys without a default, such as backgroundColor, give a default-constructed value, the same
    // one setColor stores for no colour.
    return {};
}

bool Layer::isAnimatableKey(const std::string& key) const {
    static const std::set<std::string> keys = {
        "bounds", "position", "anchorPoint", "zPosition", "opacity", "backgroundColor", "borderColor",
        "borderWidth", "cornerRadius", "shadowColor", "shadowOpacity", "shadowOffset", "shadowRadius",
        "transform", "contents"};
    return keys.count(key) > 0;
}

AnimatableValue Layer::value(const std::string& keyPath) const {
    if (auto it = values_.find(keyPath); it != values_.end()) return it->second;
    auto [head, rest] = splitKey(keyPath);
    // A component is read from the whole value, so "position.x" works even while position still
    // has its default.
    if (!rest.empty()) return componentOf(value(head), rest);
    return defaultValue(keyPath);
}

void Layer::setValue(const std::string& keyPath, const AnimatableValue& v) {
    auto [head, rest] = splitKey(keyPath);
    if (!rest.empty()) {
        // Setting a component rewrites the whole property. Any implicit animation is therefore
        // keyed "position", not "position.x", and replaces one already running on the property.
        setValue(head, withComponent(value(head), rest, v));
        return;
    }
    // Must be read before the store, since presentation values start from the model. If opacity is
    // fading and shows 0.4 when a new value is set, the new animation starts at 0.4 without a
    // jump.
    const AnimatableValue before = presentationValue(keyPath);
    const AnimatableValue oldModel = value(keyPath);
    values_[keyPath] = v;
    if (!(oldModel == v)) noteModelChange();
    if (keyPath == "bounds") {
        auto o = std::get_if<Rect>(&oldModel);
        auto n = std::get_if<Rect>(&v);
        // A change of the bounds origin alone leaves the sublayers' frames as they are.
        if (o && n && !(o->size == n->size)) applyBoundsChangeToSublayers(*o, *n);
    }
    // The last test compares with the shown value, not the old model: setting the same model value
    // again during an animation can still start a new one.
    const bool implicit = Transaction::isOpen() && !Transaction::disableActions() && isAnimatableKey(keyPath) &&
                          Transaction::animationDuration() > 0 &&
                          (!viewBacked_ || Transaction::allowsImplicitAnimation()) && !(before == v);
    if (!implicit) return;
    AnimationRef action;
    std::optional<AnimationRef> custom = delegate_ ? delegate_->actionForLayer(*this, keyPath) : std::nullopt;
    if (custom) {
        action = *custom;
    } else {
        auto a = BasicAnimation::make(keyPath);
        a->fromValue = before;
        a->toValue = v;
        a->duration = Transaction::animationDuration();
        a->timingFunction = Transaction::animationTimingFunction();
        if (!a->timingFunction) a->timingFunction = MediaTimingFunction::defaultFunction();
        action = a;
    }
    if (action) addAnimation(action, keyPath);
}

AnimatableValue Layer::presentationValue(const std::string& keyPath) const {
    return presentationValue(keyPath, now());
}

AnimatableValue Layer::presentationValue(const std::string& keyPath, double time) const {
    auto [head, rest] = splitKey(keyPath);
    // Animating the whole and then taking the component lets an animation on "position" show up in
    // "position.x".
    if (!rest.empty()) return componentOf(presentationValue(head, time), rest);
    AnimatableValue v = value(keyPath);
    for (const auto& e : animations_)
        if (e.animation->affects(keyPath)) e.animation->apply(keyPath, time - e.begin, v);
    return v;
}

// Derived from bounds, position and anchor point; the transform plays no part.
Rect Layer::frame() const {
    Rect b = bounds();
    Point p = position(), a = anchorPoint();
    return {p.x - a.x * b.width(), p.y - a.y * b.height(), b.width(), b.height()};
}

// Inverse of frame(): with a centred anchor, the frame (10, 20, 100, 50) gives position (60, 45).
// The bounds origin is kept, and setting the bounds first resizes the sublayers before this layer
// moves.
void Layer::setFrame(const Rect& r) {
    Rect b = bounds();
    Point a = anchorPoint();
    setValue("bounds", Rect{b.origin, r.size});
    setValue("position", Point{r.origin.x + a.x * r.width(), r.origin.y + a.y * r.height()});
}

Rect Layer::presentationFrame() const {
    auto b = presentationValue("bounds");
    auto p = presentationValue("position");
    auto a = presentationValue("anchorPoint");
    Rect br = std::holds_alternative<Rect>(b) ? std::get<Rect>(b) : Rect{};
    Point pp = std::holds_alternative<Point>(p) ? std::get<Point>(p) : Point{};
    Point ap = std::holds_alternative<Point>(a) ? std::get<Point>(a) : Point{0.5, 0.5};
    return {pp.x - ap.x * br.width(), pp.y - ap.y * br.height(), br.width(), br.height()};
}

std::optional<Color> Layer::color(const std::string& key) const {
    auto v = value(key);
    if (auto c = std::get_if<Color>(&v)) return *c;
    return std::nullopt;
}

void Layer::setColor(const std::string& key, std::optional<Color> c) {
    setValue(key, c ? AnimatableValue(*c) : AnimatableValue{});
}

std::optional<Color> Layer::presentationColor(const std::string& key) const {
    auto v = presentationValue(key);
    if (auto c = std::get_if<Color>(&v)) return *c;
    return std::nullopt;
}

void Layer::applyBoundsChangeToSublayers(const Rect& o, const Rect& n) {
    const double dw = n.width() - o.width(), dh = n.height() - o.height();
    for (auto& s : sublayers_) {
        unsigned m = s->autoresizingMask_;
        if (m == 0) continue;
        Rect f = s->frame();
        resizeAxis(dw, m & LayerMinXMargin, m & LayerWidthSizable, m & LayerMaxXMargin, f.origin.x, f.size.width);
        resizeAxis(dh, m & LayerMinYMargin, m & LayerHeightSizable, m & LayerMaxYMargin, f.origin.y, f.size.height);
        // setFrame sets the sublayer's bounds, which brings its own sublayers through this method,
        // so a resize travels down the tree.
        s->setFrame(f);
    }
    // Called last, so the delegate sees sublayers that are already autoresized and can override
    // the result.
    if (delegate_) delegate_->layoutSublayersOfLayer(*this);
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) { insertSublayer(layer, sublayers_.size()); }

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index) {
    if (!layer || layer.get() == this) return;
    // The argument may refer to an element of sublayers_ itself, which the removal below would
    // erase; the copy keeps the layer alive.
    auto keep = layer;
    keep->removeFromSuperlayer();
    // Clamped after the removal, which may have shortened this same list: moving A to index 3 in
    // [A, B, C] leaves two entries, so A goes in at 2.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->superlayer_ = this;
    noteModelChange();
}

// An unknown sibling puts the layer at the back; insertSublayerAbove puts it at the front instead.
void Layer::insertSublayerBelow(const std::shared_ptr<Layer>& layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& s) { return s.get() == sibling; });
    insertSublayer(layer, it == sublayers_.end() ? 0 : static_cast<std::size_t>(it - sublayers_.begin()));
}

void Layer::insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& s) { return s.get() == sibling; });
    insertSublayer(layer, it == sublayers_.end() ? sublayers_.size()
                                                 : static_cast<std::size_t>(it - sublayers_.begin()) + 1);
}

void Layer::removeFromSuperlayer() {
    Layer* parent = superlayer_;
    if (!parent) return;
    auto self = shared_from_this();  // keeps this alive until the erase returns
    auto& v = parent->sublayers_;
    v.erase(std::remove_if(v.begin(), v.end(), [&](auto& s) { return s.get() == this; }), v.end());
    superlayer_ = nullptr;
    // Reported through the parent because this layer's own link upwards is already cut.
    parent->noteModelChange();
}

void Layer::setMask(std::shared_ptr<Layer> mask) {
    mask_ = std::move(mask);
    noteModelChange();
}

// Only the nearest observer hears the change; the walk stops there. A tree without an observer
// ignores it.
void Layer::noteModelChange() const {
    for (const Layer* l = this; l; l = l->superlayer_) {
        if (l->changeObserver_) {
            l->changeObserver_();
            return;
        }
    }
}

void Layer::addAnimation(const AnimationRef& animation, const std::string& key) {
    if (!animation) return;
    // The layer runs its own clone, so later changes to the caller's object don't reach it.
    // animation() hands out this clone.
    AnimationRef copy = animation->clone();
    copy->setDefaultDuration(Transaction::animationDuration());
    // Resolved while an older animation on the same key is still in the list, so the shown values
    // passed in include its effect.
    copy->resolve([this](const std::string& k) { return presentationValue(k); },
                  [this](const std::string& k) { return value(k); });
    const double t = now();
    Entry e;
    // Animations without a key get a generated one, such as "animation#0", so they run side by
    // side instead of replacing each other.
    e.key = key.empty() ? "animation#" + std::to_string(nextAnimationId_++) : key;
    e.animation = copy;
    e.begin = copy->beginTime > 0 ? copy->beginTime : t;
    e.trackers = Transaction::openTrackers();
    // Trackers count the new animation before the old one is removed, so the old one's stop can't
    // reach them first.
    for (auto& tr : e.trackers) tr->animationAdded();
    if (!key.empty()) removeAnimation(key);  // a new animation on a key replaces the old one
    animations_.push_back(e);
    noteModelChange();  // the window's frame timer starts with its next paint
    if (copy->delegate) {
        foundation::RunLoop::main().post([copy] { copy->delegate->animationDidStart(*copy); });
    }
    const double end = e.begin + copy->activeDuration();
    // An endless animation gets no timer and stays until it is removed. Otherwise the delay
    // includes a later start: begin 12, now 10 and an active duration of 0.5 give 2.5 seconds. The
    // weak pointer keeps the timer from prolonging the layer's life.
    if (std::isfinite(end)) {
        std::weak_ptr<Layer> weak = weak_from_this();
        foundation::RunLoop::main().postAfter(std::max(0.0, end - t), [weak, copy] {
            if (auto self = weak.lock()) self->animationEnded(copy);
        });
    }
}

void Layer::animationEnded(const AnimationRef& animation) {
    // Matched by object, not by key: after a replacement, the old timer finds nothing even though
    // the key is in use again.
    auto it = std::find_if(animations_.begin(), animations_.end(),
                           [&](const Entry& e) { return e.animation == animation && !e.finished; });
    if (it == animations_.end()) return;  // removed or replaced meanwhile
    it->finished = true;
    // Copied first, because the erase invalidates the iterator and the other branch clears the
    // trackers. An entry that stays goes on affecting presentation values, and its finished flag
    // prevents a second stop report.
    Entry e = *it;
    if (animation->removedOnCompletion) animations_.erase(it);
    else it->trackers.clear();
    stopEntry(std::move(e), true, false);
}

// The delegate hears of the stop before the trackers do, so animationDidStop precedes anything
// they set off. Posting keeps callbacks from re-entering a layer that is partway through a
// removal; an animation that reaches its end reports directly.
void Layer::stopEntry(Entry e, bool finished, bool async) {
    auto run = [e = std::move(e), finished]() {
        if (e.animation->delegate) e.animation->delegate->animationDidStop(*e.animation, finished);
        for (auto& tr : e.trackers) tr->animationStopped();
    };
    if (async) foundation::RunLoop::main().post(run);
    else run();
}

AnimationRef Layer::animation(const std::string& key) const {
    for (const auto& e : animations_)
        if (e.key == key) return e.animation;
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& e : animations_) keys.push_back(e.key);
    return keys;
}

void Layer::removeAnimation(const std::string& key) {
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const Entry& e) { return e.key == key; });
    if (it == animations_.end()) return;
    Entry e = std::move(*it);
    animations_.erase(it);
    noteModelChange();  // what it held goes back to the model value
    if (!e.finished) stopEntry(std::move(e), false, true);
}

void Layer::removeAllAnimations() {
    // The list is emptied before the observer is told, so it already finds the layer without
    // animations.
    auto all = std::move(animations_);
    animations_.clear();
    if (!all.empty()) noteModelChange();
    for (auto& e : all)
        if (!e.finished) stopEntry(std::move(e), false, true);
}

bool Layer::hasRunningAnimations(double) const {
    return std::any_of(animations_.begin(), animations_.end(), [](const Entry& e) { return !e.finished; });
}

bool Layer::treeHasRunningAnimations(double time) const {
    if (hasRunningAnimations(time)) return true;
    if (mask_ && mask_->treeHasRunningAnimations(time)) return true;
    return std::any_of(sublayers_.begin(), sublayers_.end(),
                       [&](const auto& s) { return s->treeHasRunningAnimations(time); });
}

bool Layer::containsPoint(Point p) const { return bounds().contains(p); }

// Works on model values, so during a move the layer is hit at its destination. Sublayers are tried
// from last to first, letting the front one win, and may be hit outside these bounds unless the
// layer masks.
Layer* Layer::hitTest(Point p) {
    if (isHidden()) return nullptr;
    Rect f = frame();
    Rect b = bounds();
    // For a frame at (10, 10) and a bounds origin of (0, 100), the point (30, 40) becomes (20,
    // 130).
    Point local{p.x - f.origin.x + b.origin.x, p.y - f.origin.y + b.origin.y};
    if (masksToBounds() && !containsPoint(local)) return nullptr;
    for (auto it = sublayers_.rbegin(); it != sublayers_.rend(); ++it)
        if (Layer* hit = (*it)->hitTest(local)) return hit;
    return containsPoint(local) ? this : nullptr;
}

}  // namespace ui
