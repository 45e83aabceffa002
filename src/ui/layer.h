#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/animatable_value.h"
#include "ui/animation.h"
#include "ui/geometry.h"
#include "ui/graphics_context.h"

namespace ui {

class Layer;
class CompletionTracker;

class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    // Replaces the implicit animation for a property change: return nullopt for the
    // default action, or a null animation for none.
    virtual std::optional<AnimationRef> actionForLayer(Layer&, const std::string& /*key*/) { return std::nullopt; }
    virtual void layoutSublayersOfLayer(Layer&) {}
};

// Autoresizing of a sublayer when its superlayer's bounds change.
enum LayerAutoresizingMask : unsigned {
    LayerNotSizable = 0, LayerMinXMargin = 1, LayerWidthSizable = 2, LayerMaxXMargin = 4,
    LayerMinYMargin = 8, LayerHeightSizable = 16, LayerMaxYMargin = 32
};

// A layer: model values by key, animations by key, and presentation values computed
// from both at the run loop's current time. Layer coordinates are y up unless the
// superlayer's geometry is flipped (the backing layers of flipped views).
class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer() = default;
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    static std::shared_ptr<Layer> make() { return std::make_shared<Layer>(); }
    virtual const char* className() const { return "Layer"; }

    // Key-value access (model). Setting runs the implicit action inside explicit
    // transactions.
    AnimatableValue value(const std::string& keyPath) const;
    void setValue(const std::string& keyPath, const AnimatableValue& v);
    // The value shown now: the model value with every animation applied in the order
    // they were added.
    AnimatableValue presentationValue(const std::string& keyPath) const;
    AnimatableValue presentationValue(const std::string& keyPath, double time) const;

    // Geometry.
    Rect bounds() const { return get<Rect>("bounds"); }
    void setBounds(const Rect& r) { setValue("bounds", r); }
    Point position() const { return get<Point>("position"); }
    void setPosition(Point p) { setValue("position", p); }
    Point anchorPoint() const { return get<Point>("anchorPoint"); }
    void setAnchorPoint(Point p) { setValue("anchorPoint", p); }
    Rect frame() const;
    void setFrame(const Rect& r);
    Rect presentationFrame() const;
    double zPosition() const { return asDouble(value("zPosition")); }
    void setZPosition(double z) { setValue("zPosition", z); }
    Transform transform() const { return get<Transform>("transform"); }
    void setTransform(const Transform& t) { setValue("transform", t); }
    bool isGeometryFlipped() const { return get<bool>("geometryFlipped"); }
    void setGeometryFlipped(bool f) { setValue("geometryFlipped", f); }

    // Look.
    double opacity() const { return asDouble(value("opacity")); }
    void setOpacity(double o) { setValue("opacity", o); }
    double presentationOpacity() const { return asDouble(presentationValue("opacity"), 1); }
    bool isHidden() const { return get<bool>("hidden"); }
    void setHidden(bool h) { setValue("hidden", h); }
    std::optional<Color> backgroundColor() const { return color("backgroundColor"); }
    void setBackgroundColor(std::optional<Color> c) { setColor("backgroundColor", c); }
    std::optional<Color> borderColor() const { return color("borderColor"); }
    void setBorderColor(std::optional<Color> c) { setColor("borderColor", c); }
    double borderWidth() const { return asDouble(value("borderWidth")); }
    void setBorderWidth(double w) { setValue("borderWidth", w); }
    double cornerRadius() const { return asDouble(value("cornerRadius")); }
    void setCornerRadius(double r) { setValue("cornerRadius", r); }
    bool masksToBounds() const { return get<bool>("masksToBounds"); }
    void setMasksToBounds(bool m) { setValue("masksToBounds", m); }
    std::optional<Color> shadowColor() const { return color("shadowColor"); }
    void setShadowColor(std::optional<Color> c) { setColor("shadowColor", c); }
    double shadowOpacity() const { return asDouble(value("shadowOpacity")); }
    void setShadowOpacity(double o) { setValue("shadowOpacity", o); }
    double shadowRadius() const { return asDouble(value("shadowRadius")); }
    void setShadowRadius(double r) { setValue("shadowRadius", r); }
    Size shadowOffset() const { return get<Size>("shadowOffset"); }
    void setShadowOffset(Size s) { setValue("shadowOffset", s); }
    ImageRef contents() const { return get<ImageRef>("contents"); }
    void setContents(ImageRef image) { setValue("contents", image); }
    double contentsScale() const { return asDouble(value("contentsScale"), 1); }
    void setContentsScale(double s) { setValue("contentsScale", s); }
    std::optional<Color> color(const std::string& key) const;
    void setColor(const std::string& key, std::optional<Color> c);
    std::optional<Color> presentationColor(const std::string& key) const;

    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned m) { autoresizingMask_ = m; }
    LayerDelegate* delegate() const { return delegate_; }
    void setDelegate(LayerDelegate* d) { delegate_ = d; }

    // Tree.
    Layer* superlayer() const { return superlayer_; }
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    void addSublayer(const std::shared_ptr<Layer>& layer);
    void insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index);
    void insertSublayerBelow(const std::shared_ptr<Layer>& layer, const Layer* sibling);
    void insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling);
    void removeFromSuperlayer();
    std::shared_ptr<Layer> mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> mask);

    // A window's root layers hear every model change made anywhere in their tree, so
    // the window can be marked for display; presentation (animation) is not a change.
    void setChangeObserver(std::function<void()> observer) { changeObserver_ = std::move(observer); }
    void noteModelChange() const;

    // Animations.
    void addAnimation(const AnimationRef& animation, const std::string& key = {});
    AnimationRef animation(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    // True while an animation is still moving something (not just holding its end).
    virtual bool hasRunningAnimations(double time) const;
    bool treeHasRunningAnimations(double time) const;

    // What the owning view drew last (replayed by the backend under the sublayers).
    const DisplayList& drawing() const { return drawing_; }
    void setDrawing(DisplayList list) { drawing_ = std::move(list); }

    // Hit test in the superlayer's coordinates.
    Layer* hitTest(Point p);
    bool containsPoint(Point p) const;

    // Set by views on their backing layers: such layers animate implicitly only
    // inside view animation groups that allow it.
    bool isViewBacked() const { return viewBacked_; }
    void setViewBacked(bool b) { viewBacked_ = b; }

protected:
    virtual AnimatableValue defaultValue(const std::string& key) const;
    virtual bool isAnimatableKey(const std::string& key) const;
    template <typename T>
    T get(const std::string& key) const {
        auto v = value(key);
        if (auto p = std::get_if<T>(&v)) return *p;
        return T{};
    }

private:
    struct Entry {
        std::string key;
        AnimationRef animation;
        double begin = 0;
        bool finished = false;
        std::vector<std::shared_ptr<CompletionTracker>> trackers;
    };
    void applyBoundsChangeToSublayers(const Rect& oldBounds, const Rect& newBounds);
    void animationEnded(const AnimationRef& animation);
    void stopEntry(Entry entry, bool finished, bool async);
    std::map<std::string, AnimatableValue> values_;
    std::vector<Entry> animations_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    Layer* superlayer_ = nullptr;
    std::shared_ptr<Layer> mask_;
    LayerDelegate* delegate_ = nullptr;
    std::string name_;
    unsigned autoresizingMask_ = 0;
    DisplayList drawing_;
    bool viewBacked_ = false;
    std::uint64_t nextAnimationId_ = 0;
    std::function<void()> changeObserver_;
};

using LayerRef = std::shared_ptr<Layer>;

}  // namespace ui
