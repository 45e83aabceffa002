/*
 * Implements a two-state button whose look is made of layers: a container holds the title and two
 * icon layers, each a plain colour seen through an image used as mask. Changes of text, image or
 * size end in layoutTitleAndIcon, which places these layers; animateColor picks the colours for on
 * or off. A press toggles the state at once and the release sends the action, with mouseDown_
 * linking the two. ready_ stays false until the layers exist, and the methods that touch them from
 * layout and setup return early until then.
 */
#include "app/controls/flat_button.h"

#include <algorithm>
#include <cmath>

#include "app/controls/animation_shortcuts.h"
#include "app/controls/stylesheet.h"
#include "ui/attributed_string.h"
#include "ui/font.h"
#include "ui/transaction.h"
#include "ui/window.h"

namespace app {

namespace {

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
double roundHalfAway(double v) { return std::round(v); }

}  // namespace

// Sets the layer's own colour as well as adding the animation, so the layer already holds the
// final colour while the fade runs and keeps it once the animation is removed.
void animateLayerColor(ui::Layer& layer, const std::string& keyPath, const ui::Color& to, double duration) {
    const ui::AnimatableValue current = layer.value(keyPath);
    // A layer that already has the target colour is left alone, so repeated calls do not restart a
    // fade.
    if (auto c = std::get_if<ui::Color>(&current); c && *c == to) return;
    if (duration > 0) {
        auto a = ui::BasicAnimation::make(keyPath);
        // A layer with no colour yet starts from the target at alpha 0, so it fades in without
        // passing through another hue.
        a->fromValue = std::holds_alternative<ui::Color>(current) ? current : ui::AnimatableValue(to.withAlpha(0));
        a->toValue = to;
        a->duration = duration;
        // The finished animation stays attached and goes on showing its end value. That is why the
        // branch without a duration has to remove it: it would otherwise hide the new colour.
        a->removedOnCompletion = false;
        a->fillMode = ui::FillMode::Forwards;
        layer.addAnimation(a, keyPath);
    } else {
        layer.removeAnimation(keyPath);
    }
    withoutActions([&] { layer.setColor(keyPath, to); });
}

FlatButton::FlatButton(const ui::Rect& frame, std::string title) : ui::Button(frame, std::move(title)) {
    const ui::Color accent = Stylesheet::sliderTitleColor();
    const ui::Color hover = Stylesheet::flatButtonBackground();
    colors_[int(ColorRole::DefaultBorder)] = accent;
    colors_[int(ColorRole::ActiveBorder)] = ui::Color::clear();
    colors_[int(ColorRole::Button)] = ui::Color::clear();
    colors_[int(ColorRole::ButtonHover)] = hover;
    colors_[int(ColorRole::ActiveButton)] = hover;
    colors_[int(ColorRole::Icon)] = ui::Color::gray();
    colors_[int(ColorRole::ActiveIcon)] = ui::Color::black();
    colors_[int(ColorRole::Text)] = accent;
    colors_[int(ColorRole::TextHover)] = accent;
    colors_[int(ColorRole::ActiveText)] = accent;

    container_ = ui::Layer::make();
    icon_ = ui::ShapeLayer::make();
    alternateIcon_ = ui::ShapeLayer::make();
    title_ = ui::TextLayer::make();
    withoutActions([&] {
        ui::Layer& own = layer();
        // The glow is the container's shadow and reaches past the button, so neither this layer
        // nor the container may clip.
        own.setMasksToBounds(false);
        own.setCornerRadius(4);
        own.setBorderWidth(1);
        container_->setMasksToBounds(false);
        icon_->setMasksToBounds(true);
        alternateIcon_->setMasksToBounds(true);
        container_->setShadowOffset({0, 0});
        container_->setShadowColor(ui::Color::clear());
        container_->setFrame({0, 0, bounds().width(), bounds().height()});
        container_->addSublayer(icon_);
        container_->addSublayer(alternateIcon_);
        container_->addSublayer(title_);
        own.addSublayer(container_);
    });
    // Must come after the layers are built and before the setup calls, which return at once while
    // it is false.
    ready_ = true;
    setupTitle();
    setupImage();
    reapply();
}

void FlatButton::awakeFromNib() {
    // This can run more than once, as applyLightOutlineLook calls it too. Removing the old area
    // first keeps enter and exit from being reported twice.
    if (trackingArea_) removeTrackingArea(trackingArea_.get());
    trackingArea_ = std::make_shared<ui::TrackingArea>(
        bounds(), ui::TrackingMouseEnteredAndExited | ui::TrackingActiveAlways | ui::TrackingInVisibleRect, this);
    addTrackingArea(trackingArea_);
}

void FlatButton::setMomentary(bool m) {
    momentary_ = m;
    reapply();
}

// A sharp shadow, with no blur and an offset of one point. animateColor makes its colour clear
// while the button is on, so it shows in the off state only.
void FlatButton::setHasTitleShadow(bool s) {
    hasTitleShadow_ = s;
    withoutActions([&] {
        title_->setShadowColor(ui::Color::black());
        title_->setShadowOffset({0, 1});
        title_->setShadowRadius(0);
        title_->setShadowOpacity(s ? 0.3 : 0);
    });
}

// The glow needs both this radius and the opacity above 0; animateColor skips its colour
// otherwise.
void FlatButton::setGlowRadius(double r) {
    glowRadius_ = r;
    withoutActions([&] { container_->setShadowRadius(r); });
    reapply();
}

void FlatButton::setGlowOpacity(float o) {
    glowOpacity_ = o;
    withoutActions([&] { container_->setShadowOpacity(o); });
    reapply();
}

void FlatButton::setCornerRadius(double r) {
    cornerRadius_ = r;
    withoutActions([&] { layer().setCornerRadius(r); });
}

void FlatButton::setBorderWidth(double w) {
    borderWidth_ = w;
    withoutActions([&] { layer().setBorderWidth(w); });
}

void FlatButton::setColor(ColorRole role, const ui::Color& c) {
    colors_[static_cast<int>(role)] = c;
    reapply();
}

void FlatButton::setTitle(const std::string& t) {
    ui::Button::setTitle(t);
    setupTitle();
}

void FlatButton::setFont(const ui::Font& f) {
    ui::Button::setFont(f);
    setupTitle();
}

// The base class takes the frame in any case; the layers follow only once they exist. The
// container starts at 0, 0 because it lives in the button's own coordinates.
void FlatButton::setFrame(const ui::Rect& frame) {
    ui::Button::setFrame(frame);
    if (!ready_) return;
    withoutActions([&] { container_->setFrame({0, 0, frame.width(), frame.height()}); });
    layoutTitleAndIcon();
}

void FlatButton::setImage(ui::ImageRef i) {
    ui::Button::setImage(std::move(i));
    setupImage();
}

void FlatButton::setAlternateImage(ui::ImageRef i) {
    ui::Button::setAlternateImage(std::move(i));
    setupImage();
}

void FlatButton::setupTitle() {
    if (!ready_) return;
    withoutActions([&] {
        title_->setString(title());
        title_->setFont(font());
        title_->setFontSize(font().pointSize);
    });
    layoutTitleAndIcon();
}

// Without a main image nothing is installed, not even an alternate one.
void FlatButton::setupImage() {
    if (!ready_ || !image()) return;
    auto install = [](ui::ShapeLayer& target, const ui::ImageRef& img) {
        // The image becomes the mask and is not drawn itself: its opaque parts let the layer's
        // background colour through, so an icon can be tinted and faded like any other colour.
        auto mask = ui::Layer::make();
        ui::Rect r{0, 0, img->size().width, img->size().height};
        withoutActions([&] {
            mask->setContents(img);
            mask->setFrame(r);
            target.setFrame(r);
        });
        target.setMask(mask);
    };
    install(*icon_, image());
    if (alternateImage()) install(*alternateIcon_, alternateImage());
    layoutTitleAndIcon();
}

void FlatButton::setMaximumTitleLines(int lines) {
    // Zero and negative counts become 1, which means no wrapping.
    maximumTitleLines_ = std::max(1, lines);
    layoutTitleAndIcon();
}

namespace {

// Wrapping needs three things: more than one line allowed, no image, and a title wider on one line
// than the button less an inset on both sides. Measuring and layout both ask here, so they cannot
// disagree.
bool wrapsIn(const FlatButton& button, double width) {
    return button.maximumTitleLines() > 1 && button.imagePosition == ui::ImagePosition::NoImage &&
           button.font().sizeOfString(button.title()).width > width - 2 * FlatButton::kWrappedTitleInset;
}

}  // namespace

// An unwrapped title reports its one-line size even when that is wider than the button.
ui::Size FlatButton::titleSize(double width) const {
    if (!wrapsIn(*this, width)) return font().sizeOfString(title());
    // The lower bound keeps the box positive when the button is narrower than its two insets.
    const double box = std::max(1.0, width - 2 * kWrappedTitleInset);
    // Only the size of this text is used, so the colour does not matter.
    const auto text = ui::AttributedString(title()).resolved(font(), ui::Color::whiteColor());
    const ui::Size s = ui::TextMeasurer::current().measureStyled(text, box, true);
    // Rounded up so that a fraction is not cut off: 40.2 becomes 41, though never more than the
    // box.
    return {std::min(std::ceil(s.width), box), std::ceil(s.height)};
}

// Divides the title's height by that of one line and rounds: 31 over 15 is 2.07, so 2 lines. A
// font that measures 0 high gives 1 instead of a division by zero.
int FlatButton::titleLines(double width) const {
    const double line = font().sizeOfString("Ag").height;
    return line > 0 ? std::max(1, static_cast<int>(std::lround(titleSize(width).height / line))) : 1;
}

void FlatButton::layoutTitleAndIcon() {
    if (!ready_) return;
    const double W = bounds().width(), H = bounds().height();
    const bool wrapped = wrapsIn(*this, W);
    const ui::Size ts = titleSize(W);
    // A wrapped title fills the box it breaks in, its lines centred there.
    const double tw = wrapped ? std::max(1.0, W - 2 * kWrappedTitleInset) : ts.width, th = ts.height;
    // The icon's size is read back from the layer, where setupImage put the image's size. The
    // frame set below keeps that size, so repeated layouts do not change it.
    const double iw = image() ? icon_->frame().width() : 0, ih = image() ? icon_->frame().height() : 0;
    // The free space is split into three equal gaps, but only the icon uses them; the title keeps
    // a fixed distance from its edge. With W = 100, an icon of 16 and a title of 50, hs is 34 / 3,
    // rounded to 11: under ImageLeft the icon covers 11 to 27 and the title 44 to 94.
    const double hs = roundHalfAway((W - (iw + tw)) / 3), vs = roundHalfAway((H - (ih + th)) / 3);
    std::optional<ui::Point> iconOrigin;
    ui::Point titleOrigin;
    switch (imagePosition) {
    case ui::ImagePosition::ImageLeft:
        iconOrigin = ui::Point{hs, roundHalfAway((H - ih) / 2)};
        titleOrigin = {W - tw - 6, roundHalfAway((H - th) / 2)};
        break;
    case ui::ImagePosition::ImageRight:
        iconOrigin = ui::Point{W - iw - hs, roundHalfAway((H - ih) / 2)};
        titleOrigin = {2, roundHalfAway((H - th) / 2)};
        break;
    // This case and the next mirror each other. With H = 60, an icon 20 high and a title 15 high,
    // vs is 8: here the icon is at y = 32 and the title at 2, in the next case the icon is at 8
    // and the title at 43.
    case ui::ImagePosition::ImageBelow:
        iconOrigin = ui::Point{roundHalfAway((W - iw) / 2), H - vs - ih};
        titleOrigin = {roundHalfAway((W - tw) / 2), 2};
        break;
    case ui::ImagePosition::ImageAbove:
        iconOrigin = ui::Point{roundHalfAway((W - iw) / 2), vs};
        titleOrigin = {roundHalfAway((W - tw) / 2), H - th - 2};
        break;
    // iconOrigin stays empty here, so the icon layers keep their frames.
    default:
        titleOrigin = {roundHalfAway((W - tw) / 2), roundHalfAway((H - th) / 2 + 2)};
        break;
    }
    withoutActions([&] {
        if (iconOrigin) {
            icon_->setFrame({*iconOrigin, {iw, ih}});
            alternateIcon_->setFrame({*iconOrigin, {iw, ih}});
        }
        // A wrapped title is drawn as styled text: laid out from the top of its box the
        // way it was measured.
        if (wrapped) {
            ui::AttributedString text(title());
            text.paragraphStyle.alignment = ui::TextAlignment::Center;
            title_->setAttributedString(std::move(text));
        } else if (title_->attributedString()) {
            // The title no longer wraps, for example after the button grew: the styled text is
            // dropped and the plain string put back.
            title_->setAttributedString(std::nullopt);
            title_->setString(title());
        }
        title_->setWrapped(wrapped);
        title_->setAlignmentMode(wrapped ? ui::TextAlignment::Center : ui::TextAlignment::Natural);
        // Room below the last line for its descenders, which the layer would cut.
        title_->setFrame({titleOrigin, {tw, th + (wrapped ? kWrappedTitleDescent : 0)}});
    });
}

// Reaches the button's layer and its direct sublayers, so the container but not the icons inside
// it. Animations on the icons are left to animateLayerColor, which replaces or removes them by
// key.
void FlatButton::removeAnimations() {
    layer().removeAllAnimations();
    for (auto& sub : layer().sublayers()) sub->removeAllAnimations();
}

// Old animations go first because finished ones stay attached and would cover the colours set
// here.
void FlatButton::animateColor(bool isOn) {
    if (!ready_) return;
    removeAnimations();
    const double duration = isOn ? onAnimationDuration : offAnimationDuration;
    const ui::Color& button = color(isOn ? ColorRole::ActiveButton : ColorRole::Button);
    const ui::Color& text = color(isOn ? ColorRole::ActiveText : ColorRole::Text);
    const ui::Color& iconColor = color(isOn ? ColorRole::ActiveIcon : ColorRole::Icon);
    const ui::Color& border = color(isOn ? ColorRole::ActiveBorder : ColorRole::DefaultBorder);
    if (duration > 0) {
        animateLayerColor(layer(), "backgroundColor", button, duration);
        animateLayerColor(layer(), "borderColor", border, duration);
    } else {
        // With no duration the colours can be set directly, as removeAnimations has just cleared
        // this layer.
        withoutActions([&] {
            layer().setBackgroundColor(button);
            layer().setBorderColor(border);
        });
    }
    withoutActions([&] {
        title_->setForegroundColor(text);
        title_->setShadowColor(isOn ? ui::Color::clear() : ui::Color::black());
    });
    // With two images the icons cross-fade: turning on fades the main icon to clear while the
    // alternate takes ActiveIcon. A single icon just changes its colour.
    if (alternateImage()) {
        animateLayerColor(*icon_, "backgroundColor", isOn ? ui::Color::clear() : color(ColorRole::Icon), duration);
        animateLayerColor(*alternateIcon_, "backgroundColor",
                          isOn ? color(ColorRole::ActiveIcon) : ui::Color::clear(), duration);
    } else {
        animateLayerColor(*icon_, "backgroundColor", iconColor, duration);
    }
    if (glowRadius_ > 0 && glowOpacity_ > 0)
        animateLayerColor(*container_, "shadowColor", isOn ? color(ColorRole::ActiveIcon) : ui::Color::clear(),
                          duration);
}

// Sends no action, so program code can set the state without triggering the target. An unchanged
// state returns early and starts no new fade.
void FlatButton::setOn(bool on) {
    const ui::ControlState wanted = on ? ui::ControlState::On : ui::ControlState::Off;
    if (wanted == state()) return;
    setState(wanted);
    reapply();
}

void FlatButton::toggle() { setOn(state() != ui::ControlState::On); }

// A disabled button reports no hit, so the search for a view goes on as if it were not there.
ui::View* FlatButton::hitTest(ui::Point p) {
    if (!isEnabled()) return nullptr;
    return ui::Button::hitTest(p);
}

// The state changes on the press, so the new look shows before the release. mouseDown_ records
// that a toggle is pending, to be confirmed by mouseUp or undone by mouseExited.
void FlatButton::mouseDown(const ui::Event&) {
    if (!isEnabled()) return;
    mouseDown_ = true;
    toggle();
}

void FlatButton::mouseEntered(const ui::Event&) {
    if (!isEnabled()) return;
    if (mouseDown_) {
        toggle();
        return;
    }
    animateLayerColor(layer(), "backgroundColor", color(ColorRole::ButtonHover), 0.05);
    withoutActions([&] { title_->setForegroundColor(color(ColorRole::TextHover)); });
}

void FlatButton::mouseExited(const ui::Event&) {
    if (!isEnabled()) return;
    if (mouseDown_) {
        // Takes back the toggle made by the press. With mouseDown_ cleared, the later mouseUp
        // returns early and no action is sent.
        toggle();
        mouseDown_ = false;  // the press is abandoned
        return;
    }
    animateLayerColor(layer(), "backgroundColor", color(ColorRole::Button), 0.05);
    withoutActions([&] { title_->setForegroundColor(color(ColorRole::Text)); });
}

void FlatButton::mouseUp(const ui::Event&) {
    if (!mouseDown_) return;
    mouseDown_ = false;
    // A momentary button returns to its old state before the action goes out. Pressed from off,
    // its target sees off, while that of an ordinary button sees on.
    if (momentary_) toggle();
    sendAction();  // nothing without an action or once its target is gone
}

void FlatButton::layout() {
    ui::Button::layout();
    layoutTitleAndIcon();
}

void FlatButton::viewDidChangeBackingProperties() {
    // Outside a window there is no scale to read, so the layers keep the one they have.
    if (!window()) return;
    const double scale = window()->backingScaleFactor();
    withoutActions([&] {
        title_->setContentsScale(scale);
        layer().setContentsScale(scale);
        icon_->setContentsScale(scale);
    });
}

// Adds 20 points of width and leaves the height: 80 x 30 becomes 100 x 30.
ui::Size TuningWizardButton::intrinsicContentSize() const {
    ui::Size s = FlatButton::intrinsicContentSize();
    return {s.width + 20, s.height};
}


void FlatButton::applyLightOutlineLook(double fontSize) {
    setFont(ui::Font::named("Apercu-Medium", fontSize, ui::Font::systemFont(fontSize)));
    setTextColor(ui::Color::whiteColor());
    setActiveTextColor(ui::Color::whiteColor());
    setDefaultBorderColor(ui::Color::white(1, 0.7));
    setActiveBorderColor(ui::Color::whiteColor());
    setButtonColor(ui::Color::white(1, 0.08));
    setButtonHoverColor(ui::Color::white(1, 0.2));
    setActiveButtonColor(ui::Color::white(1, 0.3));
    // Half the height gives fully round ends: 32 high gives 16. It is worked out once from the
    // current frame, so set the frame before calling this.
    setCornerRadius(frame().height() / 2);
    // The constructor installs no tracking area; this call does, and the hover colour depends on
    // it.
    awakeFromNib();
}

}  // namespace app
