/*
 * Answers what lies under a window point by hit testing the content view, then asking the views
 * found for a tip or a link.
 */
#include "ui/tool_tip.h"

#include "ui/controls.h"
#include "ui/segmented_control.h"
#include "ui/window.h"

namespace ui {

std::string toolTipAt(Window& window, Point inWindow) {
    for (View* v = window.contentView().hitTest(inWindow); v; v = v->superview()) {
        if (auto* s = dynamic_cast<SegmentedControl*>(v)) {
            long i = s->segmentAtPoint(s->convertPointFromWindow(inWindow));
            // A negative index or an empty segment tip falls through to the control's own tip,
            // then to its superviews.
            if (i >= 0 && !s->toolTipForSegment(std::size_t(i)).empty()) return s->toolTipForSegment(std::size_t(i));
        }
        if (!v->toolTip.empty()) return v->toolTip;
    }
    return {};
}

std::optional<std::string> linkAt(Window& window, Point inWindow) {
    auto* field = dynamic_cast<TextField*>(window.contentView().hitTest(inWindow));
    if (!field || !field->attributedStringValue()) return std::nullopt;
    return field->linkAtPoint(field->convertPointFromWindow(inWindow));
}

}  // namespace ui
