/*
 * Gives labels and images a hidden action on a modified triple click, and places and bounces the
 * arrow that points at a control. One table of tip fractions serves both directions: originForTip
 * goes from a target to a frame origin, and tip goes from the view's rectangle to the tip. The
 * bounce has no timer of its own, as the end of one leg starts the next.
 */
#include "app/controls/static_views.h"

#include <algorithm>

#include "app/controls/animation_shortcuts.h"

namespace app {

// Other modifiers may be held as well. The count must be exactly 3, so a fourth quick click does
// not match.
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

// The head's end in the image, as fractions of its width and height from the top-left
// (the images are drawn that way: see resources/images/make_arrows.py).
ui::Point ArrowImageView::tipFraction(Position p) {
    // The two fractions add up to 1, so the four tips mirror each other about the centre of the
    // image.
    constexpr double kNear = 9.0 / 40, kFar = 31.0 / 40;
    switch (p) {
    case Position::bottomLeft: return {kFar, kNear};
    case Position::bottomRight: return {kNear, kNear};
    case Position::topLeft: return {kFar, kFar};
    case Position::topRight: return {kNear, kFar};
    }
    return {kFar, kNear};
}

ui::Point ArrowImageView::originForTip(Position p, ui::Size frame, ui::Point target, bool flipped) {
    const ui::Point f = tipFraction(p);
    const double down = f.y * frame.height;  // from the top edge
    // A 40 by 40 bottomLeft arrow aimed at (100, 100) has its tip 31 from the left and 9 from the
    // top. Its origin is (69, 91) in flipped coordinates and (69, 69) otherwise, where the tip
    // lies 31 above the bottom edge.
    return {target.x - f.x * frame.width, flipped ? target.y - down : target.y - (frame.height - down)};
}

ui::Point ArrowImageView::tip() const {
    // Without an image the fractions are taken of the bounds, and an unset position counts as
    // bottomLeft.
    const ui::Rect r = image() ? imageRect() : bounds();
    const ui::Point f = tipFraction(position.value_or(Position::bottomLeft));
    return {r.minX() + f.x * r.width(), isFlipped() ? r.minY() + f.y * r.height() : r.maxY() - f.y * r.height()};
}

bool ArrowImageView::mayOverlap(const ui::View& other) const {
    auto on = [&](const std::weak_ptr<ui::View>& weak) {
        auto view = weak.lock();
        // A view that no longer exists matches nothing; views nested inside a live one count as
        // that view.
        return view && (&other == view.get() || other.isDescendantOf(view.get()));
    };
    return on(pointedView) || std::any_of(companions.begin(), companions.end(), on);
}

void ArrowImageView::animate() {
    // The completion holds a weak pointer, so the endless chain does not keep the view alive. The
    // view must be owned by a shared_ptr here, or the pointer is empty and the bounce stops after
    // one leg.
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
