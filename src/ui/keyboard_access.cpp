// Operating the controls without a pointer: which views take the keyboard, and what
// Space, Return, the arrows and a screen reader's actions do to each kind.
#include <algorithm>
#include <cmath>

#include "ui/controls.h"
#include "ui/pop_up_button.h"
#include "ui/segmented_control.h"
#include "ui/window.h"

namespace ui {

// Lets the keyboard and accessibility clients drive controls through one set of calls.
// performFocusedKey reads the view's role, range or segment count and turns a key into a press, a
// new value or a new selection. The overrides further down check the enabled state and the limits
// before changing the control, and return false when they did nothing. isEffectivelyVisible
// supports the choice of key views by walking up the superviews, since one hidden or fully
// transparent ancestor is enough to hide a view.
bool View::isEffectivelyVisible() const {
    for (const View* v = this; v; v = v->superview())
        if (v->isHidden() || v->alphaValue() <= 0) return false;
    return true;
}

bool View::performFocusedKey(const Event& e) {
    // Ctrl and Meta combinations are shortcuts, never the focused control's.
    if (e.modifierFlags & (ModifierCommand | ModifierControl)) return false;
    const bool plain = !(e.modifierFlags & (ModifierOption | ModifierShift));
    const auto role = accessibilityRole();
    if (plain && (e.keyCode == KeyCode::Space || e.keyCode == KeyCode::Return)) return accessibilityPerformPress();
    if (role == AccessibilityRole::PopUpButton && (e.modifierFlags & ModifierOption) && e.keyCode == KeyCode::DownArrow)
        return accessibilityPerformPress();
    if (!plain) return false;
    if (auto range = accessibilityRange()) {
        const double value = accessibilityNumericValue();
        // A page is a tenth of the range but at least one step: for 0 to 100, a step of 5 gives a
        // page of 10, while a step of 25 gives 25.
        const double page = std::max(range->step, (range->maximum - range->minimum) / 10);
        switch (e.keyCode) {
        // Sums may run past either end here; Slider's setter clamps them.
        case KeyCode::UpArrow: case KeyCode::RightArrow: return accessibilitySetNumericValue(value + range->step);
        case KeyCode::DownArrow: case KeyCode::LeftArrow: return accessibilitySetNumericValue(value - range->step);
        case KeyCode::PageUp: return accessibilitySetNumericValue(value + page);
        case KeyCode::PageDown: return accessibilitySetNumericValue(value - page);
        case KeyCode::Home: return accessibilitySetNumericValue(range->minimum);
        case KeyCode::End: return accessibilitySetNumericValue(range->maximum);
        default: return false;
        }
    }
    // A picker's items are chosen in its open menu, not by arrows on the closed picker.
    if (const long count = accessibilitySegmentCount(); count > 0 && role != AccessibilityRole::PopUpButton) {
        const long at = accessibilitySelectedSegment();
        switch (e.keyCode) {
        case KeyCode::LeftArrow: case KeyCode::UpArrow:
            // Selection wraps: with three segments, Left from 0 goes to 2 and Right from 2 goes to
            // 0. With nothing selected (-1), Left picks the last and Right the first.
            return accessibilitySelectSegment(at <= 0 ? count - 1 : at - 1);
        case KeyCode::RightArrow: case KeyCode::DownArrow:
            return accessibilitySelectSegment(at < 0 || at + 1 >= count ? 0 : at + 1);
        default: return false;
        }
    }
    return false;
}

bool Control::canBecomeKeyView() const {
    // A view that accepts first responder qualifies at once, before the enabled and visibility
    // tests.
    if (acceptsFirstResponder()) return true;
    if (!isEnabled() || !isAccessibilityElement || !isEffectivelyVisible()) return false;
    switch (accessibilityRole()) {
    case AccessibilityRole::Button: case AccessibilityRole::CheckBox: case AccessibilityRole::RadioButton:
    case AccessibilityRole::Slider: case AccessibilityRole::PopUpButton:
        return true;
    default: return accessibilitySegmentCount() > 0;
    }
}

bool Button::accessibilityPerformPress() {
    if (!isEnabled()) return false;
    performClick();
    return true;
}

std::optional<bool> Button::accessibilityChecked() const {
    if (buttonType == ButtonType::MomentaryPushIn) return std::nullopt;
    return state() == ControlState::On;
}

std::optional<View::AccessibilityRange> Slider::accessibilityRange() const {
    // Without a positive keyboardStep, the range is split into 20 steps, so 0 to 100 moves by 5.
    const double step = keyboardStep > 0 ? keyboardStep : (maxValue() - minValue()) / 20;
    return AccessibilityRange{minValue(), maxValue(), step};
}

bool Slider::accessibilitySetNumericValue(double v) {
    // std::clamp would let NaN through, because each comparison with it is false.
    if (!isEnabled() || !std::isfinite(v)) return false;
    setDoubleValue(std::clamp(v, minValue(), maxValue()));
    sendAction();
    return true;
}

bool PopUpButton::accessibilityPerformPress() {
    if (!isEnabled() || numberOfItems() == 0) return false;
    popUp();
    return true;
}

bool PopUpButton::accessibilitySelectSegment(long i) {
    // The sign is tested before the cast, as -1 would turn into a huge index.
    if (!isEnabled() || i < 0 || i >= long(numberOfItems())) return false;
    chooseItem(std::size_t(i));
    return true;
}

bool SegmentedControl::accessibilitySelectSegment(long i) {
    if (!isEnabled() || i < 0 || i >= long(segmentCount()) || !isEnabledForSegment(std::size_t(i))) return false;
    // The action may drop the last outside reference to this control; keep holds it until the
    // method returns.
    auto keep = shared_from_this();
    setSelected(true, std::size_t(i));
    sendAction();
    return true;
}

}  // namespace ui
