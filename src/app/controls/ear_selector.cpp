/*
 * Runs the segmented ear selector and draws a pop-up button cell. The selector is built in two
 * steps: the constructor stores the titles, then awakeFromNib makes the labels and the mark, and
 * until then updateSelection does nothing. Mouse, accessibility and program calls all store the
 * index in selected_ and then call updateSelection, which recolours the labels and moves the mark.
 * Only the mouse and accessibility paths also send the action.
 */
#include "app/controls/ear_selector.h"

#include "app/controls/stylesheet.h"
#include "ui/transaction.h"

namespace app {

void EarSegmentedCell::draw(ui::GraphicsContext& context, const ui::Rect& frame, ui::Control& view) {
    const ui::Rect r = frame.insetBy(1, 1);
    context.stroke(ui::BezierPath::roundedRect(r, 6, 6), ui::Color::whiteColor(), 1);
    auto* control = dynamic_cast<EarSegmentedControl*>(&view);
    // In a control of another type the count is 0, so only the outline is drawn.
    const long s = control ? control->segmentCount() : 0;
    for (long i = 1; i < s; ++i) {
        // A frame 180 wide leaves r 178 wide, so three segments get separators near x = 59.3 and
        // 118.7.
        const double x = r.width() * static_cast<double>(i) / static_cast<double>(s);
        ui::BezierPath line;
        line.moveTo({x, 5});
        line.lineTo({x, r.height() - 3});
        context.stroke(line, ui::Color::white(1, 0.3), 1);
    }
}

// widths_ takes its size from segmentTitles_, not from the moved-from labels, which works because
// segmentTitles_ is declared first. A width of 0 stands for "not set", and segmentAt then uses an
// equal share.
EarSegmentedControl::EarSegmentedControl(const ui::Rect& frame, std::vector<std::string> labels)
    : ui::Control(frame), segmentTitles_(std::move(labels)), widths_(segmentTitles_.size(), 0) {
    setCell(std::make_shared<EarSegmentedCell>());
}

double EarSegmentedControl::widthForSegment(long i) const {
    return i >= 0 && i < segmentCount() ? widths_[static_cast<std::size_t>(i)] : 0;
}

void EarSegmentedControl::setWidth(double width, long segment) {
    if (segment >= 0 && segment < segmentCount()) widths_[static_cast<std::size_t>(segment)] = width;
}

// Call it once, after the frame is set: it appends to the label list, adds subviews and takes the
// segment widths from the current frame.
void EarSegmentedControl::awakeFromNib() {
    layer().setMasksToBounds(false);  // the mark may reach past the edges
    // The offsets -6 and -2 are those updateSelection uses, so this is the place of segment 0. The
    // mark is added before the labels to lie beneath them.
    selectionBackground_ = std::make_shared<StaticImageView>(ui::Rect{-6, -2, 68, 43}, ui::Image::named("SelectedSegmentBg"));
    selectionBackground_->imageScaling = ui::ImageScaling::AxesIndependently;
    addSubview(selectionBackground_);
    const ui::Rect f = frame();
    const long s = segmentCount();
    for (long i = 0; i < s; ++i) {
        auto label = std::make_shared<StaticLabel>();
        label->alignment = ui::TextAlignment::Center;
        label->textColor = i == selected_ ? ui::Color::whiteColor() : Stylesheet::sliderTitleColor();
        label->setStringValue(labelForSegment(i));
        label->setFont(ui::Font::named("Apercu-Regular", 12, ui::Font::systemFont(12)));
        const double w = f.width() / static_cast<double>(s);
        label->setFrame({static_cast<double>(i) * w, 1, w, f.height()});
        addSubview(label);
        segmentLabels_.push_back(label);
        setWidth(w, i);
    }
}

// One index holds the whole selection, so selecting a segment deselects the former one.
// Deselecting a segment that is not selected leaves the selection as it was.
void EarSegmentedControl::setSelected(bool selected, long segment) {
    if (selected) selected_ = segment;
    else if (selected_ == segment) selected_ = -1;
    setNeedsDisplay();
    updateSelection(true);
}

void EarSegmentedControl::selectSegment(long segment, bool animated) {
    // An index out of range clears the selection instead of being ignored.
    selected_ = segment >= 0 && segment < segmentCount() ? segment : -1;
    setNeedsDisplay();
    updateSelection(animated);
}

void EarSegmentedControl::updateSelection(bool animated) {
    // Before awakeFromNib there is no mark and there are fewer labels than segments, so indexing
    // the labels below would run past the end.
    if (!selectionBackground_ || static_cast<long>(segmentLabels_.size()) < segmentCount()) return;
    const long s = segmentCount();
    for (long i = 0; i < s; ++i) {
        auto& label = segmentLabels_[static_cast<std::size_t>(i)];
        label->textColor = i == selected_ ? ui::Color::whiteColor() : Stylesheet::sliderTitleColor();
        label->setNeedsDisplay();
    }
    const ui::Rect f = frame();
    const double w = s > 0 ? f.width() / static_cast<double>(s) : 0;
    ui::Rect mark = selectionBackground_->frame();
    // At width 180 with three segments w is 60, so segment 2 puts the mark at x = 114, 6 points
    // left of the segment's edge.
    mark.origin = {static_cast<double>(selected_) * w - 6, -2};
    if (animated) selectionBackground_->animator().setFrame(mark);
    else selectionBackground_->setFrame(mark);
}

ui::View* EarSegmentedControl::hitTest(ui::Point p) {
    if (isHidden()) return nullptr;
    return bounds().contains(convertFromSuperview(p)) ? this : nullptr;
}

// Ranges include their left edge and exclude their right: with widths of 60, x = 60 belongs to
// segment 1 and x = 180 to none. Only x is looked at.
long EarSegmentedControl::segmentAt(ui::Point p) const {
    double x = 0;
    for (long i = 0; i < segmentCount(); ++i) {
        double w = widthForSegment(i) > 0 ? widthForSegment(i) : bounds().width() / static_cast<double>(segmentCount());
        if (p.x >= x && p.x < x + w) return i;
        x += w;
    }
    return -1;
}

void EarSegmentedControl::mouseDown(const ui::Event& e) {
    pressed_ = isEnabled() ? segmentAt(convertPointFromWindow(e.locationInWindow)) : -1;
}

void EarSegmentedControl::mouseUp(const ui::Event& e) {
    const long segment = segmentAt(convertPointFromWindow(e.locationInWindow));
    const bool same = pressed_ >= 0 && segment == pressed_;
    // Cleared before the checks, so a press released elsewhere cannot pair up with a later
    // release.
    pressed_ = -1;
    if (!same || !isEnabled()) return;
    selected_ = segment;
    setNeedsDisplay();
    // The mark moves before the window hears of the change.
    updateSelection(true);
    sendAction();
}

bool EarSegmentedControl::accessibilitySelectSegment(long i) {
    if (!isEnabled() || i < 0 || i >= segmentCount()) return false;
    // The action runs outside code that may drop the last other owner of this control; keep holds
    // it until the return. The control must therefore be owned by a shared_ptr.
    auto keep = shared_from_this();
    selected_ = i;
    setNeedsDisplay();
    updateSelection(true);
    sendAction();
    return true;
}

// The stroke lies centred on the path, so the fill drawn after it covers its inner half when
// fillingColor is opaque. Swapping the two calls would make the border look thicker.
void BrennPopUpButtonCell::drawBezel(ui::GraphicsContext& context, const ui::Rect& frame) {
    auto bezel = ui::BezierPath::roundedRect(frame.insetBy(2, 2), 6, 6);
    context.stroke(bezel, borderColor, 2);
    context.fill(bezel, fillingColor);
}

void BrennPopUpButtonCell::drawTitle(ui::GraphicsContext& context, const ui::Rect& frame) {
    const ui::Font font = ui::Font::named("Apercu-Regular", textSize, ui::Font::systemFont(textSize));
    context.drawText(title, titleRect(frame), font, textColor, ui::TextAlignment::Center);
}

// The title box ends at width - 22 and the image starts at width - 20, which leaves 2 points
// between them. The image's y is a fixed offset from the middle and does not depend on its height:
// 13 in a frame 30 high.
void BrennPopUpButtonCell::drawImage(ui::GraphicsContext& context, const ui::Rect& frame) {
    if (!disclosureIndicator) return;
    const ui::Size s = disclosureIndicator->size();
    context.drawImage(disclosureIndicator, {disclosureOrigin(frame), s});
}

void BrennPopUpButtonCell::draw(ui::GraphicsContext& context, const ui::Rect& frame, ui::Control&) {
    drawBezel(context, frame);
    drawTitle(context, frame);
    drawImage(context, frame);
}

}  // namespace app
