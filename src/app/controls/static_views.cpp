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
    case Position::bottomLeft: return "arrow_bottom_left";
    case Position::bottomRight: return "arrow_bottom_right";
    case Position::topLeft: return "arrow_top_left";
    case Position::topRight: return "arrow_top_right";
    }
    return "arrow_bottom_left";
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
