/*
 * Draws a check box and keeps its state in step with an optional bound value. Clicks and refreshes
 * both go through setState, which settles the new state and then calls write_ if it changed.
 * refreshFromBinding raises refreshing_ around that call, so a value that was just read is not
 * written back.
 */
#include "ui/check_box.h"

#include <cmath>

#include "foundation/user_defaults.h"

namespace ui {

CheckBox::CheckBox(const Rect& frame, std::string title) : Button(frame, std::move(title)) {
    buttonType = ButtonType::Switch;
    isBordered = false;
}

// Mixed is replaced before the comparison, so asking for Mixed on a box that is on and doesn't
// allow it changes nothing and writes nothing. The binding holds a Boolean: a box that does become
// Mixed writes false.
void CheckBox::setState(ControlState s) {
    if (s == ControlState::Mixed && !allowsMixedState) s = ControlState::On;
    const bool changed = s != state();
    Button::setState(s);
    if (changed && write_ && !refreshing_) write_(s == ControlState::On);
}

// Control::mouseUp asks this once tracking is over and sends the action on true. Toggling here
// means the action finds the new state, with the bound value already written. A release outside
// leaves both alone.
bool CheckBox::sendsActionOnMouseUp(Point p) const {
    if (!bounds().contains(p)) return false;
    // Mixed and off both go to on, as the platform's two-state box does.
    const_cast<CheckBox*>(this)->setState(state() == ControlState::On ? ControlState::Off : ControlState::On);
    return true;
}

void CheckBox::bind(std::function<bool()> read, std::function<void(bool)> write) {
    read_ = std::move(read);
    write_ = std::move(write);
    refreshFromBinding();
}

// The key is copied into the closures but the defaults are held by reference, so they must outlive
// the binding.
void CheckBox::bind(foundation::UserDefaults& defaults, const std::string& key) {
    bind([&defaults, key] { return defaults.boolForKey(key); },
         [&defaults, key](bool on) { defaults.set(key, foundation::Value(on)); });
}

void CheckBox::unbind() {
    read_ = nullptr;
    write_ = nullptr;
}

void CheckBox::refreshFromBinding() {
    if (!read_) return;
    refreshing_ = true;
    setState(read_() ? ControlState::On : ControlState::Off);
    refreshing_ = false;
}

Rect CheckBox::boxRect() const {
    const double side = 16;
    return {1, std::round(bounds().midY() - side / 2), side, side};
}

// The title starts at x = 23 (1 + 16 + 6) and the width allows 24 for what precedes it, leaving
// one point spare. A title 50.2 wide gives ceil(74.2) = 75.
Size CheckBox::intrinsicContentSize() const {
    Size t = font().sizeOfString(title());
    return {std::ceil(18 + (title().empty() ? 0 : 6 + t.width)), std::max(18.0, std::ceil(t.height))};
}

void CheckBox::draw(GraphicsContext& ctx, const Rect&) {
    // A half-point inset puts the one-point outline on whole points: a box at 1 with side 16
    // becomes 1.5 with side 15, and its left edge covers 1 to 2.
    const Rect box = boxRect().insetBy(0.5, 0.5);
    const bool enabled = isEnabled();
    const bool pressed = cell() && cell()->isHighlighted();
    const double alpha = enabled ? 1 : 0.45;
    if (state() == ControlState::Off) {
        ctx.fill(BezierPath::roundedRect(box, 4, 4), pressed ? Color::white(0.88) : Color::whiteColor());
        ctx.stroke(BezierPath::roundedRect(box, 4, 4), Color::white(0.62, alpha), 1);
    } else {
        Color fill = tintColor.withAlpha(alpha);
        if (pressed) fill = Color::rgb(tintColor.red * 0.8, tintColor.green * 0.8, tintColor.blue * 0.8, alpha);
        ctx.fill(BezierPath::roundedRect(box, 4, 4), fill);
        BezierPath mark;
        const Point o = box.origin;
        if (state() == ControlState::On)
            mark.moveTo({o.x + 4, o.y + 8.2}).lineTo({o.x + 6.8, o.y + 11}).lineTo({o.x + 11.8, o.y + 5});
        else
            mark.moveTo({o.x + 4.5, o.y + 7.5}).lineTo({o.x + 10.5, o.y + 7.5});
        ctx.stroke(mark, Color::whiteColor(), 2, true);
    }
    if (!title().empty()) {
        Size ts = font().sizeOfString(title());
        const double x = boxRect().maxX() + 6;
        ctx.drawText(title(), {x, bounds().midY() - ts.height / 2, std::max(0.0, bounds().width() - x), ts.height}, font(),
                     contentTintColor.withAlpha(alpha), TextAlignment::Left);
    }
}

}  // namespace ui
