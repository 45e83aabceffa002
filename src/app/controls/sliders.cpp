/*
 * Draws a vertical and a horizontal slider through their cells. Both take the presented value, so
 * bar and knob follow a running animation. In the vertical cell progressY() turns the value into
 * the bar's edge, knobCentreY() squeezes that edge into the knob's shorter travel, and
 * valueForPoint() runs the same mapping backwards during a drag; a change to one of them needs the
 * others changed too. The horizontal cell draws its own track and value part and leaves dragging,
 * past the check of the press, to the platform cell.
 */
#include "app/controls/sliders.h"

#include <algorithm>
#include <cmath>

namespace app {

double presentedValue(const ui::Slider& slider) {
    // The animator may move either of the two animatable keys.
    if (slider.layer().animation("view:floatValue")) return slider.presentationDouble("floatValue");
    // Also the path for a slider at rest, when no animation is on the layer.
    return slider.presentationDouble("doubleValue");
}

double midValue(const ui::Slider& slider) {
    return slider.minValue() + (slider.maxValue() - slider.minValue()) * 0.5;
}

void drawImageCentred(ui::GraphicsContext& context, const ui::ImageRef& image, const ui::Rect& rect) {
    ui::Size s = image->size();
    // The inset turns negative where the image is larger than the rectangle: a zero rectangle and
    // a 20 x 30 image give insets of -10 and -15, which grow it to 20 x 30 around the point. The
    // image must not be null.
    ui::Rect r = rect.insetBy((rect.width() - s.width) / 2, (rect.height() - s.height) / 2);
    context.drawImage(image, r);
}

// --- XrVerticalSliderCell

void XrVerticalSliderCell::awakeFromNib() {
    knobImage = ui::Image::named("SliderKnob");
    progressImage = ui::Image::named("SliderProgressBackground");
    backgroundColor = ui::Color::rgb255(91, 191, 211);
}

void XrVerticalSliderCell::setLocked(bool locked) {
    if (locked == locked_) return;
    locked_ = locked;
    updateKnobImage();
}

void XrVerticalSliderCell::updateKnobImage() {
    // Replaces whatever knobImage was set before. Tracking calls this too, so a custom image lasts
    // only until the knob is pressed.
    knobImage = ui::Image::named(locked_ ? "SliderLock" : "SliderKnob");
    if (auto* c = controlView()) c->setNeedsDisplay();
}

double XrVerticalSliderCell::sliderWidth() const { return controlView() ? controlView()->bounds().width() : 0; }
double XrVerticalSliderCell::sliderHeight() const { return controlView() ? controlView()->bounds().height() : 0; }

double XrVerticalSliderCell::fraction() const {
    auto* s = dynamic_cast<const ui::Slider*>(controlView());
    // An empty range would divide by zero, so it counts as the minimum, as does a cell that is not
    // in a slider.
    if (!s || s->maxValue() == s->minValue()) return 0;
    return (presentedValue(*s) - s->minValue()) / (s->maxValue() - s->minValue());
}

double XrVerticalSliderCell::progressY() const {
    const double h = sliderHeight();
    // The filled length is rounded to whole points: a fraction of 0.255 of 140 gives 35.7, so 36,
    // and the edge lies at y = 104.
    const float product = static_cast<float>(fraction() * h);
    return h - static_cast<double>(std::round(product));
}

double XrVerticalSliderCell::knobHeight() const { return knobImage ? knobImage->size().height : knobThickness; }

// The knob travels between the track's ends, never past them: its centre runs over the
// height less one knob, in step with the bar's edge at the middle.
double XrVerticalSliderCell::knobCentreY() const {
    // With a height of 140 and a knob of 40, edges at 0, 70 and 140 put the centre at 20, 70 and
    // 120.
    const double h = sliderHeight(), k = knobHeight();
    // A knob that fills the track has no travel and rests in the middle. This also keeps a zero
    // height out of the division below.
    if (h <= k) return h / 2;
    return k / 2 + progressY() * (h - k) / h;
}

ui::Rect XrVerticalSliderCell::knobRect() const {
    // Without an image the inherited knob's size keeps the slider draggable.
    ui::Size s = knobImage ? knobImage->size() : ui::Size{knobThickness, knobThickness};
    return {sliderWidth() / 2 - s.width / 2, knobCentreY() - s.height / 2, s.width, s.height};
}

ui::Rect XrVerticalSliderCell::knobRectFlipped(bool) const { return {sliderWidth() / 2, knobCentreY(), 0, 0}; }

ui::Rect XrVerticalSliderCell::knobRect(const ui::Control&) const { return knobRect(); }

double XrVerticalSliderCell::valueForPoint(ui::Point p, const ui::Control& c) const {
    // The cast is unchecked, so the control passed in must be a slider.
    auto& s = static_cast<const ui::Slider&>(c);
    // The inverse of the knob's travel, so a dragged knob stays under the pointer.
    const double h = sliderHeight(), k = knobHeight();
    // Where the knob has no room to move, the pointer's whole height is used instead, so the full
    // range can still be reached.
    const double travel = h > k ? h - k : h;
    // With a height of 140 and a knob of 40, y = 70 gives (140 - 20 - 70) / 100 = 0.5, and y = 10
    // gives 1.1, clamped to 1.
    const double f = travel > 0 ? std::clamp((h - (h > k ? k / 2 : 0) - p.y) / travel, 0.0, 1.0) : 0;
    return s.minValue() + f * (s.maxValue() - s.minValue());
}

bool XrVerticalSliderCell::startTracking(ui::Point p, ui::Control& view) {
    if (!knobRect().contains(p)) return false;
    updateKnobImage();
    bool answer = ui::SliderCell::startTracking(p, view);
    view.setNeedsDisplay();
    return answer;
}

bool XrVerticalSliderCell::continueTracking(ui::Point last, ui::Point current, ui::Control& view) {
    updateKnobImage();
    return ui::SliderCell::continueTracking(last, current, view);
}

void XrVerticalSliderCell::stopTracking(ui::Point, ui::Point, ui::Control&, bool) { updateKnobImage(); }

void XrVerticalSliderCell::draw(ui::GraphicsContext& context, const ui::Rect& frame, ui::Control& view) {
    drawBar(context, frame, view);
    // Drawn after the bar so that the knob lies on top. The rectangle passed is only a point,
    // which drawKnob() centres on.
    drawKnob(context, knobRectFlipped(true), view);
}

void XrVerticalSliderCell::drawBar(ui::GraphicsContext& context, const ui::Rect&, ui::Control&) {
    if (hideBars) return;
    const double w = sliderWidth(), h = sliderHeight(), y = progressY();
    const ui::Color fill = backgroundColor.value_or(ui::Color::clear());
    context.fillRect({0, 0, w, y}, fill);
    ui::Rect value{0, y, w, h - y};
    // Without a tile the value part takes the same colour as the rest, and the bar no longer shows
    // the value.
    if (progressImage) context.fillPattern(ui::BezierPath::rect(value), progressImage);
    else context.fillRect(value, fill);
}

void XrVerticalSliderCell::drawKnob(ui::GraphicsContext& context, const ui::Rect& knob, ui::Control& view) {
    if (knobImage) {
        drawImageCentred(context, knobImage, knob);
        return;
    }
    // The rectangle from draw() has no size, so the platform knob gets a square of knobThickness
    // built around its centre.
    ui::Point c{knob.midX(), knob.midY()};
    ui::SliderCell::drawKnob(context, {c.x - knobThickness / 2, c.y - knobThickness / 2, knobThickness, knobThickness},
                             view);
}

// --- XrVerticalSlider

ui::Rect XrVerticalSlider::shownRect() const {
    auto* cell = xrCell();
    return cell && cell->hideBars ? cell->knobRect() : bounds();
}

XrVerticalSlider::XrVerticalSlider(const ui::Rect& frame) : ui::Slider(frame) {
    setVertical(true);
    auto cell = std::make_shared<XrVerticalSliderCell>();
    // Called by hand because a cell made in code starts without images or a bar colour.
    cell->awakeFromNib();
    setCell(cell);
    setContinuous(true);
    layer().setMasksToBounds(true);
}

void XrVerticalSlider::awakeFromNib() {
    if (!xrCell()) {
        setCell(std::make_shared<XrVerticalSliderCell>());
        setContinuous(true);
    }
    // Outside the condition, since a slider that already has the right cell needs the clipping
    // too.
    layer().setMasksToBounds(true);
}

// --- CustomizableSliderCell

ui::Rect CustomizableSliderCell::barRect(const ui::Control& c) const {
    ui::Rect b = c.bounds();
    // In a 208 x 21 slider this is x = 2, y = 10.5 - 2.5 = 8, 204 wide and 5 high.
    return {2, b.midY() - 2.5, b.width() - 4, 5};
}

ui::Rect CustomizableSliderCell::valueRect(const ui::Control& c) const {
    auto& s = static_cast<const ui::Slider&>(c);
    ui::Rect r = barRect(c);
    const double f = s.maxValue() == s.minValue() ? 0
                                                  : (presentedValue(s) - s.minValue()) /
                                                        (s.maxValue() - s.minValue());
    // At a frame width of 208 half the range gives 100 points and the maximum 200, 4 short of the
    // track's end. A frame under 8 points wide would give a negative length, hence the lower bound
    // of 0.
    return {r.minX(), r.minY(), std::max(0.0, (c.frame().width() - 8) * f), 5};
}

bool CustomizableSliderCell::startTracking(ui::Point p, ui::Control& view) {
    // The press is tested against the platform's knob rectangle, so a larger knobImage does not
    // widen the area that can be grabbed.
    if (view.alphaValue() < 1 || !ui::SliderCell::knobRect(view).contains(p)) return false;
    return ui::SliderCell::startTracking(p, view);
}

void CustomizableSliderCell::drawBar(ui::GraphicsContext& context, const ui::Rect&, ui::Control& view) {
    ui::Rect r = barRect(view);
    context.fill(ui::BezierPath::roundedRect(r, 2.5, 2.5), backgroundColor);
    ui::Rect v = valueRect(view);
    if (v.width() > 0) context.fill(ui::BezierPath::roundedRect(v, 2.5, 2.5), progressColor);
}

void CustomizableSliderCell::drawKnob(ui::GraphicsContext& context, const ui::Rect& knob, ui::Control& view) {
    // The image keeps its own size and is centred on the platform's knob rectangle.
    if (knobImage) drawImageCentred(context, knobImage, knob);
    else ui::SliderCell::drawKnob(context, knob, view);
}

CustomizableSlider::CustomizableSlider(const ui::Rect& frame) : ui::Slider(frame) {
    setVertical(false);
    // No knob image is loaded here, so the platform's knob is drawn until one is set on
    // customCell().
    setCell(std::make_shared<CustomizableSliderCell>());
    setContinuous(true);
}

}  // namespace app
