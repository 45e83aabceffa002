/*
 * Holds a row of segments, turns a mouse press into a selection and an action, and draws the
 * result. mouseDown records the segment under the pointer, mouseDragged shows or hides its
 * highlight, and mouseUp changes the selection and sends the action only if the release is over
 * that same segment. Segment frames are worked out on demand by frameForSegment, which both hit
 * testing and drawing use, so the two agree on where a segment ends. The cell stores no selection
 * of its own and asks the control for it at each draw.
 */
#include "ui/segmented_control.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/run_loop.h"

namespace ui {

SegmentedControl::SegmentedControl(const Rect& frame) : Control(frame) {
    setFlipped(true);
    setCell(std::make_shared<SegmentedCell>());
}

SegmentedControl::~SegmentedControl() {
    // Gone while pressed: the run loop must not stay in event-tracking mode.
    if (downSegment_ >= 0) foundation::RunLoop::main().setMode(foundation::RunLoopMode::Default);
}

// Segments that remain keep their settings; added ones start unlabelled, enabled, unselected and
// of flexible width. Going from 4 to 2 segments with lastSelected_ at 3 resets it to -1, so it
// never indexes past the end.
void SegmentedControl::setSegmentCount(std::size_t count) {
    segments_.resize(count);
    if (lastSelected_ >= long(count)) lastSelected_ = -1;
    setNeedsDisplay();
}

std::string SegmentedControl::labelForSegment(std::size_t i) const { return i < segments_.size() ? segments_[i].label : std::string(); }
void SegmentedControl::setLabel(const std::string& label, std::size_t i) {
    if (i < segments_.size()) segments_[i].label = label;
    setNeedsDisplay();
}
ImageRef SegmentedControl::imageForSegment(std::size_t i) const { return i < segments_.size() ? segments_[i].image : nullptr; }
void SegmentedControl::setImage(ImageRef image, std::size_t i) {
    if (i < segments_.size()) segments_[i].image = std::move(image);
    setNeedsDisplay();
}
double SegmentedControl::widthForSegment(std::size_t i) const { return i < segments_.size() ? segments_[i].width : 0; }
void SegmentedControl::setWidth(double width, std::size_t i) {
    // A negative width becomes 0, which makes the segment flexible again.
    if (i < segments_.size()) segments_[i].width = std::max(0.0, width);
    setNeedsDisplay();
}
// Looks at the segment's own flag alone; mouseDown and drawSegment combine it with the control's
// isEnabled().
bool SegmentedControl::isEnabledForSegment(std::size_t i) const { return i < segments_.size() && segments_[i].enabled; }
void SegmentedControl::setEnabled(bool enabled, std::size_t i) {
    if (i < segments_.size()) segments_[i].enabled = enabled;
    setNeedsDisplay();
}
std::string SegmentedControl::toolTipForSegment(std::size_t i) const { return i < segments_.size() ? segments_[i].toolTip : std::string(); }
void SegmentedControl::setToolTip(const std::string& t, std::size_t i) {
    if (i < segments_.size()) segments_[i].toolTip = t;
}

long SegmentedControl::selectedSegment() const {
    // lastSelected_ can name a segment that has since been switched off, hence the check of its
    // flag. With 0 and 2 on in select-any mode, clicking 2 off leaves lastSelected_ at 2, and the
    // scan below then returns 0.
    if (lastSelected_ >= 0 && lastSelected_ < long(segments_.size()) && segments_[lastSelected_].selected) return lastSelected_;
    for (std::size_t i = 0; i < segments_.size(); ++i)
        if (segments_[i].selected) return long(i);
    return -1;
}

void SegmentedControl::setSelectedSegment(long segment) { selectSegment(segment); }

bool SegmentedControl::isSelectedForSegment(std::size_t i) const { return i < segments_.size() && segments_[i].selected; }

// Outside select-any mode, selecting one segment clears the others first. Deselecting touches only
// segment i and leaves lastSelected_ alone, so a select-one control can end up with nothing
// selected.
void SegmentedControl::setSelected(bool selected, std::size_t i) {
    if (i >= segments_.size()) return;
    if (selected && trackingMode != SegmentSwitchTracking::SelectAny)
        for (auto& s : segments_) s.selected = false;
    segments_[i].selected = selected;
    if (selected) lastSelected_ = long(i);
    setNeedsDisplay();
}

// An index out of range clears the whole selection, in select-any mode too, and returns false. A
// valid index in select-any mode is added to what is already selected.
bool SegmentedControl::selectSegment(long segment) {
    if (segment < 0 || segment >= long(segments_.size())) {
        for (auto& s : segments_) s.selected = false;
        lastSelected_ = -1;
        setNeedsDisplay();
        return false;
    }
    setSelected(true, std::size_t(segment));
    return true;
}

Rect SegmentedControl::frameForSegment(std::size_t i) const {
    Rect b = bounds();
    if (i >= segments_.size()) return {};
    double fixed = 0;
    std::size_t flexible = 0;
    for (const auto& s : segments_) {
        if (s.width > 0)
            fixed += s.width;
        else
            ++flexible;
    }
    // Flexible segments split what the fixed ones leave: at width 180 with widths 60, 0 and 0, the
    // share is (180 - 60) / 2 = 60 and the frames start at 0, 60 and 120. Fixed widths that exceed
    // the bounds give a share of 0, not a negative one.
    const double share = flexible ? std::max(0.0, b.width() - fixed) / double(flexible) : 0;
    double x = b.minX();
    for (std::size_t k = 0; k < i; ++k) x += segments_[k].width > 0 ? segments_[k].width : share;
    return {x, b.minY(), segments_[i].width > 0 ? segments_[i].width : share, b.height()};
}

long SegmentedControl::segmentAtPoint(Point p) const {
    if (!bounds().contains(p)) return -1;
    for (std::size_t i = 0; i < segments_.size(); ++i)
        if (frameForSegment(i).contains(p)) return long(i);
    return -1;
}

void SegmentedControl::mouseDown(const Event& e) {
    if (!isEnabled()) return;
    long s = segmentAtPoint(convertPointFromWindow(e.locationInWindow));
    if (s < 0 || !segments_[std::size_t(s)].enabled) return;
    // downSegment_ stays put until the release, while pressed_ follows the pointer and drives the
    // highlight.
    downSegment_ = pressed_ = s;
    foundation::RunLoop::main().setMode(foundation::RunLoopMode::EventTracking);
    setNeedsDisplay();
}

void SegmentedControl::mouseDragged(const Event& e) {
    if (downSegment_ < 0) return;
    long s = segmentAtPoint(convertPointFromWindow(e.locationInWindow));
    long now = s == downSegment_ ? s : -1;  // the press shows only over its own segment
    if (now != pressed_) {
        pressed_ = now;
        setNeedsDisplay();
    }
}

void SegmentedControl::mouseUp(const Event& e) {
    if (downSegment_ < 0) return;
    // The press is cleared and the run loop put back in default mode before the action is sent, so
    // the action sees a finished click. This also happens when the release is elsewhere and
    // nothing is selected.
    const long down = std::exchange(downSegment_, -1);
    pressed_ = -1;
    foundation::RunLoop::main().setMode(foundation::RunLoopMode::Default);
    setNeedsDisplay();
    if (segmentAtPoint(convertPointFromWindow(e.locationInWindow)) != down) return;
    // The action may drop the last outside reference to this control; keep holds it until the
    // method returns. The control must therefore be owned by a shared_ptr.
    auto keep = shared_from_this();
    const auto i = std::size_t(down);
    switch (trackingMode) {
    case SegmentSwitchTracking::SelectOne:
        setSelected(true, i);
        break;
    case SegmentSwitchTracking::SelectAny:
        setSelected(!segments_[i].selected, i);
        // setSelected records only a segment switched on; here the clicked one counts as last even
        // when it was switched off.
        lastSelected_ = long(i);
        break;
    case SegmentSwitchTracking::Momentary:
        // Selected for the action only, as the platform reports a momentary click.
        setSelected(true, i);
        sendAction();
        // The action may have changed the segment count, so the index is checked again. The flag
        // is cleared directly, without going through the virtual setSelected.
        if (i < segments_.size()) segments_[i].selected = false;
        setNeedsDisplay();
        return;
    }
    sendAction();
}

Size SegmentedControl::intrinsicContentSize() const {
    double w = 0;
    for (const auto& s : segments_) {
        // Label and image widths add up, with 4 between them when both exist, and 20 is added as
        // padding: a lone label 31.2 wide gives ceil(51.2) = 52. A fixed width overrides the
        // content.
        double content = font().sizeOfString(s.label).width + (s.image ? s.image->size().width + (s.label.empty() ? 0 : 4) : 0);
        w += s.width > 0 ? s.width : std::ceil(content + 20);
    }
    return {w, 24};
}

void SegmentedCell::draw(GraphicsContext& ctx, const Rect& frame, Control& view) {
    // The cast is unchecked, so this cell must only be drawn for a SegmentedControl.
    auto& c = static_cast<SegmentedControl&>(view);
    const Rect outer = frame.insetBy(0.5, 0.5);
    // At a height of 24 the outer rect is 23 high and the radius is 7; a very low control is
    // limited to half its height. Keys sit further in and use a radius 2 smaller, here 5.
    const double radius = std::min(7.0, outer.height() / 2);
    const double alpha = c.isEnabled() ? 1 : 0.5;
    // A sunken track; the selected segment is a raised white key on it, so labels and
    // images stay dark and legible in every state.
    ctx.fill(BezierPath::roundedRect(outer, radius, radius), trackColor);
    ctx.stroke(BezierPath::roundedRect(outer, radius, radius), Color::white(0, 0.1), 1);
    for (std::size_t i = 0; i < c.segmentCount(); ++i) {
        Rect key = c.frameForSegment(i).insetBy(2, 2);
        const double r = std::max(0.0, radius - 2);
        if (c.isSelectedForSegment(i)) {
            Rect shadow = key;
            // The control is flipped, so adding to y moves the shadow down.
            shadow.origin.y += 0.75;
            ctx.fill(BezierPath::roundedRect(shadow, r, r), Color::white(0, 0.12 * alpha));
            ctx.fill(BezierPath::roundedRect(key, r, r), selectionColor.withAlpha(alpha));
        } else if (c.pressedSegment() == long(i)) {
            ctx.fill(BezierPath::roundedRect(key, r, r), Color::white(0, 0.08));
        }
    }
    for (std::size_t i = 1; i < c.segmentCount(); ++i) {
        if (c.isSelectedForSegment(i) || c.isSelectedForSegment(i - 1)) continue;  // no seam beside a key
        // Rounding and then adding 0.5 centres the 1-wide line within a whole unit: an edge at 60
        // is drawn at 60.5.
        double x = std::round(c.frameForSegment(i).minX()) + 0.5;
        BezierPath line;
        line.moveTo({x, frame.minY() + 7});
        line.lineTo({x, frame.maxY() - 7});
        ctx.stroke(line, Color::white(0, 0.16), 1);
    }
    for (std::size_t i = 0; i < c.segmentCount(); ++i) {
        Rect r = c.frameForSegment(i);
        ctx.saveGState();
        // The clip keeps a long label from running into its neighbours; the saved state undoes it
        // before the next segment.
        ctx.clip(BezierPath::rect(r.insetBy(3, 0)));
        drawSegment(ctx, i, r, c);
        ctx.restoreGState();
    }
}

void SegmentedCell::drawSegment(GraphicsContext& ctx, std::size_t i, const Rect& r, SegmentedControl& c) {
    const bool on = c.isSelectedForSegment(i);
    const bool enabled = c.isEnabled() && c.isEnabledForSegment(i);
    const Color ink = Color::white(on ? 0.08 : 0.25, enabled ? 1 : 0.4);
    const std::string label = c.labelForSegment(i);
    ImageRef image = c.imageForSegment(i);
    Size ts = label.empty() ? Size{} : c.font().sizeOfString(label);
    Size is = image ? image->size() : Size{};
    const double gap = image && !label.empty() ? 5 : 0;
    // Image, gap and label are centred as one block. In a frame from 0 to 100, an image 16 wide
    // and a label 40 wide make 61 with the gap of 5, so the block starts at 50 - 30.5 = 19.5 and
    // the label at 40.5.
    double x = r.midX() - (is.width + gap + ts.width) / 2;
    if (image) {
        ctx.drawImage(image, {std::round(x), std::round(r.midY() - is.height / 2), is.width, is.height}, enabled ? 1 : 0.4);
        x += is.width + gap;
    }
    if (!label.empty())
        ctx.drawText(label, {x, r.midY() - ts.height / 2, ts.width + 1, ts.height}, c.font(), ink, TextAlignment::Left);
}

}  // namespace ui
