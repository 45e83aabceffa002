#pragma once

#include <memory>

#include "ui/controls.h"
#include "ui/shape_layer.h"
#include "ui/tracking_area.h"

namespace app {

// The one colour step the flat button uses: nothing when the layer already shows
// `to`; otherwise an animation from the current value kept on the layer (key = key
// path) and the model set to `to`. A duration of 0 or less sets it at once.
void animateLayerColor(ui::Layer& layer, const std::string& keyPath, const ui::Color& to, double duration);

// The app's push button, drawn with layers: the button's own layer is the rounded,
// bordered background; a container inside holds the two icon layers (images as masks
// tinted with the icon colours) and the title layer. Colours exist for the off state,
// the on state (pressed or switched on) and, for background and title, hover.
class FlatButton : public ui::Button {
public:
    explicit FlatButton(const ui::Rect& frame = {0, 0, 80, 28}, std::string title = "Button");
    const char* className() const override { return "FlatButton"; }

    // Hover tracking, which only buttons from interface files get.
    void awakeFromNib();
    // The white-outlined pill of the popovers and the wizard window, with a medium
    // title of `fontSize`; ends with awakeFromNib().
    void applyLightOutlineLook(double fontSize);

    // Layers.
    ui::Layer& containerLayer() const { return *container_; }
    ui::ShapeLayer& iconLayer() const { return *icon_; }
    ui::ShapeLayer& alternateIconLayer() const { return *alternateIcon_; }
    ui::TextLayer& titleLayer() const { return *title_; }
    bool isMouseDown() const { return mouseDown_; }

    // Inspectable look; every write repaints for the current state.
    bool momentary() const { return momentary_; }
    void setMomentary(bool m);
    bool hasTitleShadow() const { return hasTitleShadow_; }
    void setHasTitleShadow(bool s);
    double onAnimationDuration = 0;
    double offAnimationDuration = 0.05;
    double glowRadius() const { return glowRadius_; }
    void setGlowRadius(double r);
    float glowOpacity() const { return glowOpacity_; }
    void setGlowOpacity(float o);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);

    enum class ColorRole {
        DefaultBorder, ActiveBorder, Button, ButtonHover, ActiveButton, Icon, ActiveIcon, Text, TextHover, ActiveText
    };
    const ui::Color& color(ColorRole role) const { return colors_[static_cast<int>(role)]; }
    void setColor(ColorRole role, const ui::Color& c);
    // Named shortcuts of the roles the windows set.
    void setDefaultBorderColor(const ui::Color& c) { setColor(ColorRole::DefaultBorder, c); }
    void setActiveBorderColor(const ui::Color& c) { setColor(ColorRole::ActiveBorder, c); }
    void setButtonColor(const ui::Color& c) { setColor(ColorRole::Button, c); }
    void setButtonHoverColor(const ui::Color& c) { setColor(ColorRole::ButtonHover, c); }
    void setActiveButtonColor(const ui::Color& c) { setColor(ColorRole::ActiveButton, c); }
    void setIconColor(const ui::Color& c) { setColor(ColorRole::Icon, c); }
    void setActiveIconColor(const ui::Color& c) { setColor(ColorRole::ActiveIcon, c); }
    void setTextColor(const ui::Color& c) { setColor(ColorRole::Text, c); }
    void setTextHoverColor(const ui::Color& c) { setColor(ColorRole::TextHover, c); }
    void setActiveTextColor(const ui::Color& c) { setColor(ColorRole::ActiveText, c); }

    // Lines the title may break into where it is wider than the button (1: one line,
    // cut when too wide). A wrapped title is centred and kept off the border.
    int maximumTitleLines() const { return maximumTitleLines_; }
    void setMaximumTitleLines(int lines);
    static constexpr double kWrappedTitleInset = 12, kWrappedTitleDescent = 4;
    // The title laid out in a button `width` wide, wrapped as the button would.
    ui::Size titleSize(double width) const;
    // The lines the title takes in a button `width` wide.
    int titleLines(double width) const;

    // Paints the on or off colours (with their durations).
    void animateColor(bool isOn);
    void setOn(bool on);
    void layoutTitleAndIcon();
    void removeAnimations();

    // Platform members with follow-ups.
    void setTitle(const std::string& t) override;
    void setFont(const ui::Font& f) override;
    void setFrame(const ui::Rect& frame) override;
    void setImage(ui::ImageRef i) override;
    void setAlternateImage(ui::ImageRef i) override;

    ui::View* hitTest(ui::Point pointInSuperview) override;
    void mouseDown(const ui::Event& e) override;
    void mouseDragged(const ui::Event&) override {}
    void mouseUp(const ui::Event& e) override;
    void mouseEntered(const ui::Event& e) override;
    void mouseExited(const ui::Event& e) override;
    void layout() override;
    void viewDidChangeBackingProperties() override;
    void viewDidMoveToWindow() override { viewDidChangeBackingProperties(); }
    void viewDidChangeEffectiveAppearance() override { reapply(); }
    // The title layer shows the title; the platform's drawing is suppressed.
    void draw(ui::GraphicsContext&, const ui::Rect&) override {}

private:
    void setupTitle();
    void setupImage();
    void reapply() { animateColor(state() == ui::ControlState::On); }
    void toggle();

    std::shared_ptr<ui::Layer> container_;
    std::shared_ptr<ui::ShapeLayer> icon_, alternateIcon_;
    std::shared_ptr<ui::TextLayer> title_;
    std::shared_ptr<ui::TrackingArea> trackingArea_;
    bool mouseDown_ = false;
    bool momentary_ = true;
    bool hasTitleShadow_ = false;
    double glowRadius_ = 0;
    float glowOpacity_ = 0;
    double cornerRadius_ = 4;
    double borderWidth_ = 1;
    int maximumTitleLines_ = 1;
    ui::Color colors_[10];
    bool ready_ = false;
};

// The tuning wizard's flat button: 20 points wider than a flat button would be.
class TuningWizardButton : public FlatButton {
public:
    using FlatButton::FlatButton;
    const char* className() const override { return "TuningWizardButton"; }
    ui::Size intrinsicContentSize() const override;
};

}  // namespace app
