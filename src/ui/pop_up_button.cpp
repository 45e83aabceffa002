/*
 * Shows one selected item of a menu and lets a click open that menu to choose another. popUp gives
 * items that have no action one that leads to chooseItem, which sets the selection, closes the
 * menu if it is still open and sends the control's own action. The selection is a bare pointer, so
 * readers go through indexOfSelectedItem, which confirms that the menu still holds the item. The
 * cell asks the button for that selection each time it draws.
 */
#include "ui/pop_up_button.h"

#include <algorithm>
#include <cmath>

#include "ui/platform.h"
#include "ui/window.h"

namespace ui {

PopUpButton::PopUpButton(const Rect& frame) : Control(frame) {
    setFlipped(true);
    setCell(std::make_shared<PopUpButtonCell>());
}

void PopUpButton::adopt(MenuItem& item) {
    // An item with its own action keeps it, so choosing it does not change the selection by
    // itself. The test also makes repeated calls on one item harmless.
    if (item.hasAction() || item.isSeparatorItem()) return;
    // The menu's items are shared and may outlive the button, so the action checks this before it
    // touches the button.
    std::weak_ptr<void> weak = weak_from_this();
    MenuItem* raw = &item;
    item.setAction([this, weak, raw](MenuItem&) {
        if (weak.expired()) return;
        // The index is looked up when the item is chosen, since items may have been added or
        // removed after the action was set.
        long i = menu_->indexOfItem(raw);
        if (i >= 0) chooseItem(std::size_t(i));
    });
}

MenuItem& PopUpButton::addItem(const std::string& title) {
    // Same titles replace each other in the platform's pop-up; the app's lists rely on
    // duplicates, so every title gets an item.
    MenuItem& item = menu_->addItem(title);
    adopt(item);
    // With nothing selected, the new item becomes the selection, also after removeAllItems or
    // selectItem(-1).
    if (!selected_) selected_ = &item;
    setNeedsDisplay();
    return item;
}

void PopUpButton::addItems(const std::vector<std::string>& titles) {
    for (const auto& t : titles) addItem(t);
}

void PopUpButton::removeAllItems() {
    menu_->removeAllItems();
    selected_ = nullptr;
    setNeedsDisplay();
}

void PopUpButton::removeItem(std::size_t index) {
    MenuItem* item = menu_->item(index);
    if (!item) return;
    // Compared before the removal, which may destroy the item. A removed selection falls back to
    // the first remaining item, or to none in an empty menu.
    const bool wasSelected = item == selected_;
    menu_->removeItem(item);
    if (wasSelected) selected_ = menu_->item(0);
    setNeedsDisplay();
}

std::vector<std::string> PopUpButton::itemTitles() const {
    std::vector<std::string> out;
    for (const auto& i : menu_->items()) out.push_back(i->title);
    return out;
}

// The pointer is compared but not followed, so an item removed directly through menu() gives -1.
long PopUpButton::indexOfSelectedItem() const { return selected_ ? menu_->indexOfItem(selected_) : -1; }

MenuItem* PopUpButton::selectedItem() const { return indexOfSelectedItem() >= 0 ? selected_ : nullptr; }

std::string PopUpButton::titleOfSelectedItem() const {
    MenuItem* i = selectedItem();
    return i ? i->title : std::string();
}

void PopUpButton::selectItem(long index) {
    selected_ = index >= 0 ? menu_->item(std::size_t(index)) : nullptr;
    setNeedsDisplay();
}

bool PopUpButton::selectItemWithTitle(const std::string& title) {
    MenuItem* item = menu_->itemWithTitle(title);
    if (!item) return false;
    selected_ = item;
    setNeedsDisplay();
    return true;
}

void PopUpButton::popUp() {
    if (!isEnabled() || menu_->numberOfItems() == 0) return;
    for (const auto& item : menu_->items()) {
        // Items added straight to menu() get their action here, and the check mark is set afresh
        // at each opening.
        adopt(*item);
        item->state = item.get() == selectedItem() ? ControlState::On : ControlState::Off;
    }
    Platform* platform = Platform::current();
    Window* w = window();
    if (!platform || !w) {
        menu_->willOpen();  // headless: the menu is open until someone chooses or closes it
        return;
    }
    // The view is flipped, so y = height is its bottom edge. Adding the window's origin gives the
    // screen point: (20, 40) in a window at (100, 200) becomes (120, 240).
    Point below = convertPointToWindow({0, bounds().height()});
    Rect wf = w->frame();
    // An action run from the open menu may release the button, so it holds itself until the call
    // returns.
    auto keep = shared_from_this();
    platform->popUpMenu(*menu_, {wf.minX() + below.x, wf.minY() + below.y});
}

void PopUpButton::chooseItem(std::size_t index) {
    if (!menu_->item(index)) return;
    auto keep = shared_from_this();
    // Selecting and closing come before the action, so its handler already sees the new selection
    // and a closed menu.
    selectItem(long(index));
    if (menu_->isOpen()) menu_->didClose();
    sendAction();
}

void PopUpButton::mouseDown(const Event&) {
    if (!isEnabled()) return;
    popUp();
}

bool PopUpButton::performKeyEquivalent(const Event&) { return false; }

Size PopUpButton::intrinsicContentSize() const {
    double widest = 0;
    // Measures every item, not just the selected one, so the button need not change size with the
    // selection. A widest entry of 80.3 gives a width of 121.
    for (const auto& i : menu_->items()) widest = std::max(widest, font().sizeOfString(i->title).width + (i->image ? 20 : 0));
    return {std::ceil(widest + 40), 24};
}

std::string PopUpButtonCell::title() const {
    auto* b = dynamic_cast<PopUpButton*>(controlView());
    return b ? b->titleOfSelectedItem() : std::string();
}

void PopUpButtonCell::draw(GraphicsContext& ctx, const Rect& frame, Control& view) {
    drawBezel(ctx, frame, view);
    drawTitle(ctx, frame, view);
    drawImage(ctx, frame, view);
}

void PopUpButtonCell::drawBezel(GraphicsContext& ctx, const Rect& frame, Control& view) {
    // The half-unit inset keeps the outline, 1 wide and centred on its path, inside the frame.
    Rect r = frame.insetBy(0.5, 0.5);
    const bool pressed = isHighlighted() || (dynamic_cast<PopUpButton&>(view).menu().isOpen());
    ctx.fill(BezierPath::roundedRect(r, 6, 6), pressed ? Color::white(0.9) : Color::whiteColor());
    ctx.stroke(BezierPath::roundedRect(r, 6, 6), Color::white(0.74), 1);
}

Rect PopUpButtonCell::titleRect(const Rect& frame, const Control&) const {
    // Leaves 10 on the left and 26 on the right for the chevrons: a frame 160 wide gives a title
    // area 124 wide. Narrow frames stop at zero width.
    return {frame.minX() + 10, frame.minY(), std::max(0.0, frame.width() - 36), frame.height()};
}

void PopUpButtonCell::drawTitle(GraphicsContext& ctx, const Rect& frame, Control& view) {
    auto& b = static_cast<PopUpButton&>(view);
    Rect r = titleRect(frame, view);
    const Color ink = Color::white(0.12, view.isEnabled() ? 1 : 0.4);
    if (MenuItem* item = b.selectedItem(); item && item->image) {
        Size is = item->image->size();
        // Shrinks images taller than 16 and never enlarges: 48 by 32 is drawn as 24 by 16. The
        // inner max prevents a division by zero.
        double k = std::min(1.0, 16 / std::max(1.0, is.height));
        Size d{is.width * k, is.height * k};
        ctx.drawImage(item->image, {r.minX(), std::round(r.midY() - d.height / 2), d.width, d.height}, view.isEnabled() ? 1 : 0.4);
        // The title starts 6 after the drawn image and loses that much width.
        r = {r.minX() + d.width + 6, r.minY(), std::max(0.0, r.width() - d.width - 6), r.height()};
    }
    Size ts = view.font().sizeOfString(title());
    ctx.drawText(title(), {r.minX(), r.midY() - ts.height / 2, r.width(), ts.height}, view.font(), ink, TextAlignment::Left);
}

void PopUpButtonCell::drawImage(GraphicsContext& ctx, const Rect& frame, Control& view) {
    // Two small chevrons, up and down: the menu opens over the button.
    const double cx = frame.maxX() - 15, cy = frame.midY();
    const Color ink = Color::white(0.3, view.isEnabled() ? 1 : 0.4);
    BezierPath up, down;
    up.moveTo({cx - 3.5, cy - 2}).lineTo({cx, cy - 5.5}).lineTo({cx + 3.5, cy - 2});
    down.moveTo({cx - 3.5, cy + 2}).lineTo({cx, cy + 5.5}).lineTo({cx + 3.5, cy + 2});
    ctx.stroke(up, ink, 1.5, true);
    ctx.stroke(down, ink, 1.5, true);
}

}  // namespace ui
