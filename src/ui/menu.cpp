/*
 * Keeps an ordered list of items, each pointing back to the menu that holds it, and runs their
 * actions by index or by key. Every route to an action ends in MenuItem::perform, which decides
 * whether the item may run. willOpen and didClose bracket one showing and report it to the
 * delegate.
 */
#include "ui/menu.h"

#include <algorithm>
#include <utility>

namespace ui {

std::shared_ptr<MenuItem> MenuItem::separatorItem() {
    auto i = std::make_shared<MenuItem>();
    i->separator_ = true;
    i->isEnabled = false;
    return i;
}

bool MenuItem::perform() {
    if (isHidden || !isEnabled || separator_ || !action_) return false;
    // Runs a copy, because the action may replace itself through setAction or drop the item while
    // it is still running.
    auto action = action_;
    action(*this);
    return true;
}

MenuItem& Menu::addItem(std::shared_ptr<MenuItem> item) {
    insertItem(item, items_.size());
    return *item;
}

MenuItem& Menu::addItem(std::string t, MenuItem::Action action, std::string key) {
    return addItem(MenuItem::make(std::move(t), std::move(action), std::move(key)));
}

void Menu::insertItem(std::shared_ptr<MenuItem> item, std::size_t index) {
    if (!item) return;
    // An item sits in one menu at a time, so it leaves the old one first. The index is clamped
    // after that: re-adding an item to its own menu of three asks for 3 and gets 2.
    if (item->menu_) item->menu_->removeItem(item.get());
    item->menu_ = this;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), std::move(item));
}

void Menu::removeItem(const MenuItem* item) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](auto& i) { return i.get() == item; });
    if (it == items_.end()) return;
    (*it)->menu_ = nullptr;
    items_.erase(it);
}

void Menu::removeAllItems() {
    for (auto& i : items_) i->menu_ = nullptr;
    items_.clear();
}

MenuItem* Menu::itemWithTitle(const std::string& t) const {
    for (auto& i : items_)
        if (i->title == t) return i.get();
    return nullptr;
}

MenuItem* Menu::itemWithTag(int tag) const {
    for (auto& i : items_)
        if (i->tag == tag) return i.get();
    return nullptr;
}

long Menu::indexOfItem(const MenuItem* item) const {
    for (std::size_t k = 0; k < items_.size(); ++k)
        if (items_[k].get() == item) return static_cast<long>(k);
    return -1;
}

bool Menu::performKeyEquivalent(const Event& e) {
    const unsigned mask = ModifierShift | ModifierControl | ModifierOption | ModifierCommand;
    // Iterates over a copy, which keeps the items alive if an action edits the menu.
    for (auto& i : std::vector<std::shared_ptr<MenuItem>>(items_)) {
        if (i->submenu && i->submenu->performKeyEquivalent(e)) return true;
        if (i->keyEquivalent.empty() || i->isHidden || !i->isEnabled) continue;
        // These four modifiers must match exactly: Command+Shift+N does not choose an item set to
        // Command alone. Other flags are ignored.
        if ((e.modifierFlags & mask) != (i->keyEquivalentModifierMask & mask)) continue;
        if (e.charactersIgnoringModifiers == i->keyEquivalent || e.characters == i->keyEquivalent)
            return i->perform();
    }
    return false;
}

bool Menu::performActionForItem(std::size_t index) {
    if (index >= items_.size()) return false;
    auto keep = items_[index];
    return keep->perform();
}

void Menu::willOpen() {
    // The delegate fills the menu before it counts as open.
    if (delegate) delegate->menuNeedsUpdate(*this);
    open_ = true;
    ++openCount_;
    if (delegate) delegate->menuWillOpen(*this);
}

Menu::~Menu() {
    // The slot is emptied before the call, so the closer cannot run twice.
    if (auto closer = std::exchange(hostCloser_, nullptr)) closer();
}

void Menu::didClose() {
    if (auto closer = std::exchange(hostCloser_, nullptr)) closer();
    if (!open_) return;
    open_ = false;
    if (delegate) delegate->menuDidClose(*this);
}

}  // namespace ui
