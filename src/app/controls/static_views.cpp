#include "app/controls/static_views.h"

#include "app/controls/animation_shortcuts.h"

namespace app {

bool isCommandTripleClick(const ui::Event& e) { return (e.modifierFlags & ui::ModifierCommand) && e.clickCount == 3; }

StaticLabel::StaticLabel(const ui::Rect& frame, std::string text) : ui::TextField(frame, std::move(text)) {
    isEditable = false;
    isSelectable = false;
    isBordered = false;
    drawsBackground = false;
}

void StaticLabel::mouseUp(const ui::Event& e) {
    if (isCommandTripleClick(e)) sendAction();
}

void StaticImageView::mouseUp(const ui::Event& e) {
    if (isCommandTripleClick(e)) sendAction();
}

const char* ArrowImageView::imageName(Position p) {
    switch (p) {
    // The position is where the arrow sits beside its control; each artwork is named
    // for the corner its head points to, so the arrow takes the opposite corner's.
    case Position::bottomLeft: return "arrow_top_right";
    case Position::bottomRight: return "arrow_top_left";
    case Position::topLeft: return "arrow_bottom_right";
    case Position::topRight: return "arrow_bottom_left";
    }
    return "arrow_top_right";
}

void ArrowImageView::animate() {
    std::weak_ptr<ui::Responder> weak = weak_from_this();
    runAnimationGroup(
        0.75, ui::MediaTimingFunction::easeInEaseOut(),
        [this] {
            ui::Rect f = frame();
            f.origin.y += isGoingDown ? -5 : 5;
            animator().setFrame(f);
        },
        [weak] {
            auto self = std::static_pointer_cast<ArrowImageView>(weak.lock());
            if (!self) return;
            self->isGoingDown = !self->isGoingDown;
            self->animate();
        });
}

}  // namespace app
