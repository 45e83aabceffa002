/*
 * Gives buttons, sliders, text fields and image views their input handling and drawing on top of
 * Control. Toggling buttons change state just before the action is sent, so handlers read the new
 * one. A slider leaves geometry to SliderCell, which maps points to values and back, while
 * Slider::setDoubleValue enforces the limits. A text field keeps its text in stringValue_ and,
 * when styled, a second form in styled_; typing goes through replaceText, which updates both and
 * tells the delegate.
 */
#include "ui/controls.h"

#include "ui/window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace ui {

Button::Button(const Rect& frame, std::string title) : Control(frame), title_(std::move(title)) { setFlipped(true); }

// Does the work of a click without mouse tracking: the state changes first, then the action goes
// out. Mixed goes to on, as with a mouse release.
void Button::performClick() {
    if (!isEnabled()) return;
    if (buttonType != ButtonType::MomentaryPushIn) setState(state_ == ControlState::On ? ControlState::Off : ControlState::On);
    sendAction();
}

bool Button::performKeyEquivalent(const Event& e) {
    if (keyEquivalent.empty() || !isEnabled() || isHiddenOrHasHiddenAncestor()) return false;
    // Only these four modifiers have to match; other flag bits in the event are ignored.
    const unsigned mask = ModifierShift | ModifierControl | ModifierOption | ModifierCommand;
    if ((e.modifierFlags & mask) != (keyEquivalentModifierMask & mask)) return false;
    if (e.charactersIgnoringModifiers != keyEquivalent && e.characters != keyEquivalent) return false;
    performClick();
    return true;
}

AccessibilityRole Button::accessibilityRole() const {
    switch (buttonType) {
    case ButtonType::Switch: return AccessibilityRole::CheckBox;
    case ButtonType::Radio: return AccessibilityRole::RadioButton;
    default: return AccessibilityRole::Button;
    }
}

std::string Button::accessibilityValue() const {
    if (buttonType == ButtonType::MomentaryPushIn) return {};
    return state_ == ControlState::On ? "1" : state_ == ControlState::Mixed ? "2" : "0";
}

// Called by Control::mouseUp right before it sends the action, which is why the state changes
// inside a const query. A release outside the bounds neither toggles nor sends.
bool Button::sendsActionOnMouseUp(Point p) const {
    if (!bounds().contains(p)) return false;
    auto* self = const_cast<Button*>(this);
    if (buttonType != ButtonType::MomentaryPushIn)
        self->setState(state_ == ControlState::On ? ControlState::Off : ControlState::On);
    return true;
}

Size Button::intrinsicContentSize() const {
    Size t = font().sizeOfString(title_);
    double w = t.width + 24;
    if (image_ && imagePosition != ImagePosition::NoImage) w += image_->size().width + 4;
    return {std::ceil(w), 21};
}

void Button::draw(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    if (isBordered) {
        Color fill = (cell()->isHighlighted() || state_ == ControlState::On) ? Color::white(0.82) : bezelColor;
        ctx.fill(BezierPath::roundedRect(b.insetBy(0.5, 0.5), 5, 5), fill);
        ctx.stroke(BezierPath::roundedRect(b.insetBy(0.5, 0.5), 5, 5), Color::white(0.7), 1);
    }
    ImageRef img = (state_ == ControlState::On && alternateImage_) ? alternateImage_ : image_;
    Size ts = font().sizeOfString(title_);
    bool showTitle = imagePosition != ImagePosition::ImageOnly;
    if (img && imagePosition != ImagePosition::NoImage) {
        Size is = img->size();
        // With ImageLeft, image and title are centred as one group with a gap of 4. In a button
        // 100 wide, an image of 16 and a title of 40 take 60, so the image starts at 20 and the
        // title at 40. Otherwise the image is centred alone, and a title that is shown gets drawn
        // centred further down.
        double x = showTitle && imagePosition == ImagePosition::ImageLeft ? b.midX() - (is.width + 4 + ts.width) / 2
                                                                          : b.midX() - is.width / 2;
        ctx.drawImage(img, {x, b.midY() - is.height / 2, is.width, is.height}, isEnabled() ? 1 : 0.5);
        if (showTitle && imagePosition == ImagePosition::ImageLeft) {
            ctx.drawText(title_, {x + is.width + 4, b.midY() - ts.height / 2, ts.width, ts.height}, font(),
                         contentTintColor.withAlpha(isEnabled() ? 1 : 0.4), TextAlignment::Left);
            return;
        }
    }
    if (showTitle && !title_.empty())
        ctx.drawText(title_, {b.minX(), b.midY() - ts.height / 2, b.width(), ts.height}, font(),
                     contentTintColor.withAlpha(isEnabled() ? 1 : 0.4), TextAlignment::Center);
}

// The knob travels the length of the bounds less its own thickness, so it stays inside at both
// ends. With a width of 120, a thickness of 20 and a fraction of 0.25, x is 25.
Rect SliderCell::knobRect(const Control& c) const {
    auto& s = static_cast<const Slider&>(c);
    Rect b = s.bounds();
    double f = s.presentationFraction();
    if (s.isVertical()) {
        double y = (b.height() - knobThickness) * (1 - f);  // flipped: the maximum is at the top
        return {b.midX() - knobThickness / 2, y, knobThickness, knobThickness};
    }
    double x = (b.width() - knobThickness) * f;
    return {x, b.midY() - knobThickness / 2, knobThickness, knobThickness};
}

// Inverse of knobRect, taking the point as the knob's centre: at width 120 and thickness 20, x =
// 35 gives (35 - 10) / 100 = 0.25. The divisor is at least 1, so a slider no longer than its knob
// doesn't divide by zero. Points beyond the ends give the minimum or maximum.
double SliderCell::valueForPoint(Point p, const Control& c) const {
    auto& s = static_cast<const Slider&>(c);
    Rect b = s.bounds();
    double f = s.isVertical() ? 1 - (p.y - knobThickness / 2) / std::max(1.0, b.height() - knobThickness)
                              : (p.x - knobThickness / 2) / std::max(1.0, b.width() - knobThickness);
    f = std::clamp(f, 0.0, 1.0);
    return s.minValue() + f * (s.maxValue() - s.minValue());
}

// Pressing the knob leaves the value alone and records how far the pointer is from it; pressing
// elsewhere moves the knob there at once. If the value is 40 and the pointer reads 43, the offset
// is 3, and dragging to 53 sets 50. Without it the knob would jump to centre on the pointer.
bool SliderCell::startTracking(Point p, Control& c) {
    if (knobRect(c).contains(p)) {
        grabOffset_ = valueForPoint(p, c) - c.doubleValue();
    } else {
        grabOffset_ = 0;
        c.setDoubleValue(valueForPoint(p, c));
    }
    return true;
}

bool SliderCell::continueTracking(Point, Point current, Control& c) {
    // Subtracting the offset can leave the range; Slider::setDoubleValue clamps the result.
    c.setDoubleValue(valueForPoint(current, c) - grabOffset_);
    return true;
}

void SliderCell::draw(GraphicsContext& ctx, const Rect& frame, Control& c) {
    drawBar(ctx, frame, c);
    drawKnob(ctx, knobRect(c), c);
}

void SliderCell::drawBar(GraphicsContext& ctx, const Rect& frame, Control& c) {
    auto& s = static_cast<Slider&>(c);
    Rect bar = s.isVertical() ? Rect{frame.midX() - 2, frame.minY() + 2, 4, frame.height() - 4}
                              : Rect{frame.minX() + 2, frame.midY() - 2, frame.width() - 4, 4};
    ctx.fill(BezierPath::roundedRect(bar, 2, 2), Color::white(0.75));
}

void SliderCell::drawKnob(GraphicsContext& ctx, const Rect& knob, Control&) {
    ctx.fill(BezierPath::oval(knob.insetBy(1, 1)), Color::whiteColor());
    ctx.stroke(BezierPath::oval(knob.insetBy(1, 1)), Color::white(0.6), 1);
}

Slider::Slider(const Rect& frame) : Control(frame) {
    setFlipped(true);
    setCell(std::make_shared<SliderCell>());
    setContinuous(true);
}

// std::clamp needs ordered limits, so a maximum below the minimum counts as equal to it.
void Slider::setDoubleValue(double v) { Control::setDoubleValue(std::clamp(v, min_, std::max(min_, max_))); }

std::string Slider::accessibilityValue() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", doubleValue());
    return buf;
}

double Slider::presentationFraction() const {
    // Equal limits would divide by zero; the knob then rests at the minimum end.
    if (max_ == min_) return 0;
    return std::clamp((presentationDouble("doubleValue") - min_) / (max_ - min_), 0.0, 1.0);
}

TextField::TextField(const Rect& frame, std::string text) : Control(frame) {
    stringValue_ = std::move(text);
    setFlipped(true);
}

std::shared_ptr<TextField> TextField::label(const std::string& text, const Font& font) {
    auto t = std::make_shared<TextField>(Rect{}, text);
    t->isEditable = false;
    t->isSelectable = false;
    t->isBordered = false;
    t->drawsBackground = false;
    t->setFont(font);
    // Measured last because the size depends on the font and on isBordered, which adds 6 to the
    // height instead of 2.
    Size s = t->intrinsicContentSize();
    t->setFrameSize(s);
    return t;
}

// A press on a link is remembered for mouseUp and does not start editing. Control::mouseDown is
// not called, so the field never enters cell tracking.
void TextField::mouseDown(const Event& e) {
    pressedLink_ = styled_ ? linkAtPoint(convertPointFromWindow(e.locationInWindow)) : std::nullopt;
    if (pressedLink_) return;
    if (isEditable && isEnabled() && window()) window()->makeFirstResponder(this);
}

bool TextField::isFirstResponder() const { return window() && window()->firstResponder() == this; }

bool TextField::becomeFirstResponder() {
    // Gaining focus is not yet an edit: the first change in replaceText begins it. Leaving an
    // untouched field therefore sends no end notice.
    editing_ = false;
    setNeedsDisplay();
    return true;
}

bool TextField::resignFirstResponder() {
    endEditing();
    setNeedsDisplay();
    return true;
}

void TextField::endEditing() {
    if (!editing_) return;
    // Cleared before the delegate is called, so ending the edit again from the callback does
    // nothing.
    editing_ = false;
    if (delegate) delegate->controlTextDidEndEditing(*this);
}

// The delegate hears of the beginning while the old text is still in place, and of the change once
// the new text is stored. Identical text causes no notice. The field is kept alive because a
// callback may release it.
void TextField::replaceText(const std::string& text) {
    if (text == stringValue_) return;
    auto keep = shared_from_this();
    if (!editing_) {
        editing_ = true;
        if (delegate) delegate->controlTextDidBeginEditing(*this);
    }
    stringValue_ = text;
    styled_.reset();  // typed text is plain
    setNeedsDisplay();
    if (delegate) delegate->controlTextDidChange(*this);
}

void TextField::mouseUp(const Event& e) {
    auto pressed = std::exchange(pressedLink_, std::nullopt);
    // The link opens only if the release is over an equal link, so dragging off it cancels the
    // click.
    if (!pressed || linkAtPoint(convertPointFromWindow(e.locationInWindow)) != pressed) return;
    auto keep = shared_from_this();
    if (linkHandler)
        linkHandler(*this, *pressed);
    else
        openLink(*pressed);
}

void TextField::setAttributedStringValue(AttributedString text) {
    // The plain string has to be copied out before the text is moved into styled_.
    stringValue_ = text.string();
    styled_ = std::move(text);
    setNeedsDisplay();
}

void TextField::setStringValue(const std::string& s) {
    // draw prefers styled_, so leaving it set would keep the old text on screen.
    styled_.reset();
    Control::setStringValue(s);
}

// Measuring, hit testing and drawing all use this result, which keeps clicks lined up with the
// glyphs. Disabling the field halves the opacity of textColor, while linkColor is passed
// unchanged. Natural alignment falls back to the field's own.
AttributedString TextField::resolvedStyledText() const {
    if (!styled_) return {};
    Color color = textColor.withAlpha(textColor.alpha * (isEnabled() ? 1 : 0.5));
    AttributedString r = styled_->resolved(font(), color, linkColor);
    if (r.paragraphStyle.alignment == TextAlignment::Natural) r.paragraphStyle.alignment = alignment;
    return r;
}

Rect TextField::styledTextRect() const {
    Rect b = bounds();
    const double inset = 2, width = std::max(0.0, b.width() - 2 * inset);
    Size s = TextMeasurer::current().measureStyled(resolvedStyledText(), width, wraps);
    // Wrapped text starts at the top and gets at least the field's height. A single line is
    // centred: 14 high in a field of 20, it starts 3 down.
    if (wraps) return {b.minX() + inset, b.minY() + (isBordered ? 3 : 0), width, std::max(s.height, b.height())};
    return {b.minX() + inset, b.midY() - s.height / 2, width, s.height};
}

std::optional<std::string> TextField::linkAtPoint(Point p) const {
    if (!styled_) return std::nullopt;
    AttributedString r = resolvedStyledText();
    Rect box = styledTextRect();
    // The index is looked up in the text box's own coordinates, with the width and wrapping used
    // for drawing.
    auto index = TextMeasurer::current().characterIndexAt(r, box.width(), wraps, {p.x - box.minX(), p.y - box.minY()});
    return index ? r.linkAt(*index) : std::nullopt;
}

void TextField::keyDown(const Event& e) {
    if (!isEditable || !isEnabled()) {
        Control::keyDown(e);
        return;
    }
    if (e.keyCode == KeyCode::Return) {
        // The end notice precedes the action, and either callback may release the field.
        auto keep = shared_from_this();
        // Return always ends the edit, changed or not.
        editing_ = true;
        endEditing();
        sendAction();
        return;
    }
    if (e.keyCode == KeyCode::Tab) {
        if (Window* w = window()) w->selectKeyViewFollowing(this, !(e.modifierFlags & ModifierShift));
        return;
    }
    if (e.keyCode == KeyCode::Escape) {
        Control::keyDown(e);
        return;
    }
    if (e.keyCode == KeyCode::Delete) {
        if (stringValue_.empty()) return;
        // Steps back over UTF-8 continuation bytes so that a whole code point goes. For "é", bytes
        // C3 A9, it moves from A9 to C3 and removes both.
        std::size_t i = stringValue_.size() - 1;
        while (i > 0 && (static_cast<unsigned char>(stringValue_[i]) & 0xC0) == 0x80) --i;
        replaceText(stringValue_.substr(0, i));
    } else if (!e.characters.empty() && static_cast<unsigned char>(e.characters[0]) >= 0x20 &&
               !(e.modifierFlags & (ModifierCommand | ModifierControl))) {
        // Typed text goes at the end. The first byte is compared as unsigned, so UTF-8 lead bytes
        // pass the 0x20 test while control characters do not.
        replaceText(stringValue_ + e.characters);
    } else {
        Control::keyDown(e);
    }
}

std::string TextField::displayedString() const {
    if (!isSecure) return stringValue_;
    std::string dots;
    // One dot for each unit utf8Length counts, not for each byte, so accented letters don't
    // lengthen the row.
    for (std::size_t i = 0; i < utf8Length(stringValue_); ++i) dots += "\u2022";
    return dots;
}

Size TextField::intrinsicContentSize() const {
    if (styled_) {
        // The 4 matches the inset of 2 on each side in styledTextRect. When wrapping, the height
        // depends on the current width, so the frame's width must be set first.
        Size s = TextMeasurer::current().measureStyled(resolvedStyledText(), wraps ? bounds().width() - 4 : 0, wraps);
        return {std::ceil(s.width + 4), std::ceil(s.height + (isBordered ? 6 : 2))};
    }
    Size s = font().sizeOfString(stringValue_.empty() ? placeholderString : stringValue_);
    return {std::ceil(s.width + 4), std::ceil(s.height + (isBordered ? 6 : 2))};
}

void TextField::draw(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    if (drawsBackground) ctx.fillRect(b, backgroundColor);
    if (isBordered) ctx.stroke(BezierPath::rect(b.insetBy(0.5, 0.5)), Color::white(0.65), 1);
    // A secure field skips the styled path, which would draw the real text instead of dots.
    if (styled_ && !isSecure) {
        Rect box = styledTextRect();
        ctx.drawStyledText(resolvedStyledText(), box, wraps);
        return;
    }
    std::string text = displayedString();
    Color color = textColor.withAlpha(textColor.alpha * (isEnabled() ? 1 : 0.5));
    if (text.empty() && !placeholderString.empty()) {
        text = placeholderString;
        color = Color::white(0.6);
    }
    Size ts = font().sizeOfString(text);
    // A bordered field keeps its text off the border, where the editor shows it while typing.
    const double inset = isBordered ? 5 : 2;
    ctx.drawText(text, {b.minX() + inset, b.midY() - ts.height / 2, b.width() - 2 * inset, ts.height}, font(), color,
                 alignment);
    if (isEditable && isFirstResponder())
        ctx.stroke(BezierPath::roundedRect(b.insetBy(1, 1), 3, 3), Color::rgb255(60, 130, 230, 0.8), 2);
}

ImageView::ImageView(const Rect& frame, ImageRef image) : Control(frame), image_(std::move(image)) {}

// Proportional scaling uses the smaller ratio so that the whole image fits: 200 by 100 in a square
// of 100 gives 0.5, hence 100 by 50 placed 25 down. ProportionallyDown leaves k at 1 for an image
// that already fits. The tiny lower bound avoids dividing by a zero image size.
Rect ImageView::imageRect() const {
    Rect b = bounds();
    if (!image_) return {};
    Size s = image_->size();
    if (imageScaling == ImageScaling::AxesIndependently) return b;
    double k = 1;
    if (imageScaling == ImageScaling::ProportionallyUpOrDown ||
        (imageScaling == ImageScaling::ProportionallyDown && (s.width > b.width() || s.height > b.height())))
        k = std::min(b.width() / std::max(1e-9, s.width), b.height() / std::max(1e-9, s.height));
    Size d{s.width * k, s.height * k};
    return {b.midX() - d.width / 2, b.midY() - d.height / 2, d.width, d.height};
}

void ImageView::draw(GraphicsContext& ctx, const Rect&) {
    if (image_) ctx.drawImage(image_, imageRect(), isEnabled() ? 1 : 0.5);
}

}  // namespace ui
