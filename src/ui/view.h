#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/gesture_recognizer.h"
#include "ui/graphics_context.h"
#include "ui/layer.h"
#include "ui/responder.h"
#include "ui/tracking_area.h"

namespace ui {

class Window;
class ViewController;

enum AutoresizingMask : unsigned {
    ViewNotSizable = 0, ViewMinXMargin = 1, ViewWidthSizable = 2, ViewMaxXMargin = 4,
    ViewMinYMargin = 8, ViewHeightSizable = 16, ViewMaxYMargin = 32
};

inline constexpr double kNoIntrinsicMetric = -1;

enum class AccessibilityRole { Group, Button, CheckBox, RadioButton, Slider, StaticText, TextField, Image, ProgressIndicator, PopUpButton, Other };

// A rectangle of a window: frame in the superview's coordinates (y up unless the
// superview is flipped), bounds in its own. Every view has a backing layer; model
// values (alpha, frame, custom animatable values) change at once and animations show
// only in the presentation.
class View : public Responder {
public:
    View();
    explicit View(const Rect& frame);
    ~View() override;
    virtual const char* className() const { return "View"; }

    // Geometry.
    Rect frame() const { return frame_; }
    virtual void setFrame(const Rect& frame);
    void setFrameOrigin(Point origin) { setFrame({origin, frame_.size}); }
    void setFrameSize(Size size) { setFrame({frame_.origin, size}); }
    Rect bounds() const { return {boundsOrigin_, frame_.size}; }
    void setBoundsOrigin(Point origin);
    virtual bool isFlipped() const { return flipped_; }
    void setFlipped(bool flipped);
    Rect presentationFrame() const;

    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);
    double presentationAlpha() const { return layer_->presentationOpacity(); }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool isHiddenOrHasHiddenAncestor() const;

    // Tree.
    View* superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    void addSubview(const std::shared_ptr<View>& view);
    void addSubview(const std::shared_ptr<View>& view, bool above, const View* relativeTo);
    void removeFromSuperview();
    bool isDescendantOf(const View* other) const;
    Window* window() const { return window_; }
    ViewController* viewController() const { return viewController_; }
    std::shared_ptr<View> sharedFromThis() { return std::static_pointer_cast<View>(shared_from_this()); }

    std::string identifier;
    int tag = 0;
    std::string toolTip;
    // A press on this view moves the window (labels and images of borderless windows).
    bool movesWindow = false;
    virtual bool mouseDownCanMoveWindow() const { return movesWindow; }

    // What assistive technology and tests see: the identifier above, a label and a role.
    std::string accessibilityLabel;
    virtual AccessibilityRole accessibilityRole() const { return AccessibilityRole::Group; }
    // The value read out (a field's text, a slider's value); empty for none.
    virtual std::string accessibilityValue() const { return {}; }
    // False hides the view (and nothing else) from assistive technology.
    bool isAccessibilityElement = true;
    // A finer kind within the role ("switch" for an on/off button), empty for none.
    virtual std::string accessibilitySubrole() const { return {}; }
    // Whether the view is drawn at all: it and every view above it shown and not fully transparent.
    bool isEffectivelyVisible() const;

    // Operation without a pointer. Key views take part in the window's Tab loop and
    // get the keyboard; pressing is what Space, Return and a screen reader's press do.
    virtual bool canBecomeKeyView() const { return acceptsFirstResponder(); }
    virtual bool accessibilityPerformPress() { return false; }
    // On/off controls: whether the view is on (nothing for views without a state).
    virtual std::optional<bool> accessibilityChecked() const { return std::nullopt; }
    // Controls with a numeric value (sliders): range and step in the control's own units.
    struct AccessibilityRange {
        double minimum = 0, maximum = 0, step = 0;
    };
    virtual std::optional<AccessibilityRange> accessibilityRange() const { return std::nullopt; }
    virtual double accessibilityNumericValue() const { return 0; }
    // Sets the value as the user would (clamped, the action sent).
    virtual bool accessibilitySetNumericValue(double) { return false; }
    // Choices of one of a row of segments (radio groups): the segments and choosing one as a click does.
    virtual long accessibilitySegmentCount() const { return 0; }
    virtual std::string accessibilitySegmentLabel(long) const { return {}; }
    virtual long accessibilitySelectedSegment() const { return -1; }
    virtual bool accessibilitySelectSegment(long) { return false; }
    // A key while this view has the keyboard, before key equivalents: true when used.
    virtual bool performFocusedKey(const Event& e);
    // A live region: its text is read out whenever it shows or changes while shown (error lines).
    bool announcesChanges = false;

    // Coordinate conversion; a null view means the window's coordinates.
    Point convertPointToWindow(Point p) const;
    Point convertPointFromWindow(Point p) const;
    Point convertPoint(Point p, const View* fromView) const;
    Point convertPointTo(Point p, const View* toView) const;
    Rect convertRect(const Rect& r, const View* fromView) const;
    Rect convertRectTo(const Rect& r, const View* toView) const;
    Point convertFromSuperview(Point p) const;
    Point convertToSuperview(Point p) const;

    // The deepest visible view under a point in the superview's coordinates.
    virtual View* hitTest(Point pointInSuperview);

    // Layer.
    Layer& layer() const { return *layer_; }
    const std::shared_ptr<Layer>& layerRef() const { return layer_; }
    void setLayer(std::shared_ptr<Layer> layer);

    // Display: draw() records into the layer's drawing; tests read it back.
    // Marking a view also marks its window for display.
    void setNeedsDisplay(bool needs = true);
    virtual void setNeedsDisplayInRect(const Rect&) { setNeedsDisplay(true); }
    bool needsDisplay() const { return needsDisplay_; }
    void display();
    void displayIfNeeded();  // this view and its subviews
    virtual void draw(GraphicsContext& context, const Rect& dirtyRect);

    // Layout.
    void setNeedsLayout(bool needs = true) { needsLayout_ = needs; }
    bool needsLayout() const { return needsLayout_; }
    virtual void layout() {}
    void layoutSubtreeIfNeeded();
    unsigned autoresizingMask = ViewNotSizable;
    bool autoresizesSubviews = true;
    virtual void resizeSubviewsWithOldSize(Size oldSize);
    virtual void resizeWithOldSuperviewSize(Size oldSize);
    virtual Size intrinsicContentSize() const { return {kNoIntrinsicMetric, kNoIntrinsicMetric}; }

    // Tracking areas and gesture recognizers.
    void addTrackingArea(const std::shared_ptr<TrackingArea>& area);
    void removeTrackingArea(const TrackingArea* area);
    const std::vector<std::shared_ptr<TrackingArea>>& trackingAreas() const { return trackingAreas_; }
    virtual void updateTrackingAreas() {}
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const GestureRecognizer* recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // Notifications from the tree.
    virtual void viewWillMoveToWindow(Window*) {}
    virtual void viewDidMoveToWindow() {}
    virtual void viewDidMoveToSuperview() {}
    // This view or one above it was hidden or shown.
    virtual void viewDidChangeEffectiveVisibility() {}
    virtual void viewDidChangeBackingProperties() {}
    virtual void viewDidChangeEffectiveAppearance() {}

    Responder* nextResponder() const override;

    // Animatable values of subclasses (a slider's doubleValue): the animator sets the
    // model at once and animates what presentationDouble reports.
    virtual bool isAnimatableKey(const std::string& key) const { (void)key; return false; }
    virtual void setValueForKey(const std::string& key, double value) { (void)key; (void)value; }
    virtual double valueForKey(const std::string& key) const { (void)key; return 0; }
    double presentationDouble(const std::string& key) const;

    // The animator proxy: changes through it animate with the current animation
    // context's duration (0.25 s outside a group).
    class Animator {
    public:
        explicit Animator(View& view) : view_(view) {}
        void setAlphaValue(double alpha);
        void setFrame(const Rect& frame);
        void setFrameOrigin(Point origin) { setFrame({origin, view_.frame().size}); }
        void setFrameSize(Size size) { setFrame({view_.frame().origin, size}); }
        void setHidden(bool hidden) { view_.setHidden(hidden); }
        void setValue(const std::string& key, double value);

    private:
        View& view_;
    };
    Animator animator() { return Animator(*this); }

protected:
    // Whether the event's point lies in this view (for subclasses' own mouse tests).
    bool mouseInRect(const Event& e) const { return bounds().contains(convertPointFromWindow(e.locationInWindow)); }

private:
    friend class Window;
    friend class ViewController;
    void setWindowRecursive(Window* window);
    void syncLayerGeometry();
    Rect frame_;
    Point boundsOrigin_;
    bool flipped_ = false;
    double alpha_ = 1;
    bool hidden_ = false;
    bool needsDisplay_ = true;
    bool needsLayout_ = true;
    View* superview_ = nullptr;
    Window* window_ = nullptr;
    ViewController* viewController_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::shared_ptr<Layer> layer_;
    std::vector<std::shared_ptr<TrackingArea>> trackingAreas_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::set<std::string> animatedKeys_;
};

using ViewRef = std::shared_ptr<View>;

// View animation groups (the platform's animation context) over layer transactions.
class AnimationContext {
public:
    // Runs `changes` in a group with duration 0.25 s unless changed; the completion
    // runs when every animation started in the group has stopped.
    static void runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                  std::function<void()> completion = {});
    static AnimationContext& current();

    double duration() const;
    void setDuration(double seconds);
    TimingFunctionRef timingFunction() const;
    void setTimingFunction(TimingFunctionRef f);
    bool allowsImplicitAnimation() const;
    void setAllowsImplicitAnimation(bool allow);
};

}  // namespace ui
