#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/event.h"
#include "ui/image.h"

namespace ui {

class Menu;

class MenuItem {
public:
    using Action = std::function<void(MenuItem&)>;
    MenuItem(std::string title = {}, Action action = {}, std::string keyEquivalent = {})
        : title(std::move(title)), keyEquivalent(std::move(keyEquivalent)), action_(std::move(action)) {}
    static std::shared_ptr<MenuItem> make(std::string title, Action action = {}, std::string key = {}) {
        return std::make_shared<MenuItem>(std::move(title), std::move(action), std::move(key));
    }
    static std::shared_ptr<MenuItem> separatorItem();

    std::string title;
    std::string keyEquivalent;
    unsigned keyEquivalentModifierMask = ModifierCommand;
    bool isHidden = false;
    bool isEnabled = true;
    ControlState state = ControlState::Off;
    int tag = 0;
    ImageRef image;
    std::string toolTip;
    bool isSeparatorItem() const { return separator_; }
    void setAction(Action a) { action_ = std::move(a); }
    bool hasAction() const { return static_cast<bool>(action_); }
    std::shared_ptr<Menu> submenu;
    Menu* menu() const { return menu_; }

    // Runs the action (what choosing the item does); false when hidden, disabled or
    // without an action.
    bool perform();

private:
    friend class Menu;
    Action action_;
    bool separator_ = false;
    Menu* menu_ = nullptr;
};

class MenuDelegate {
public:
    virtual ~MenuDelegate() = default;
    virtual void menuNeedsUpdate(Menu&) {}
    virtual void menuWillOpen(Menu&) {}
    virtual void menuDidClose(Menu&) {}
};

// A menu of items; the backend builds its own menu from it each time it opens.
class Menu {
public:
    explicit Menu(std::string title = {}) : title(std::move(title)) {}
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;
    static std::shared_ptr<Menu> make(std::string title = {}) { return std::make_shared<Menu>(std::move(title)); }

    std::string title;
    MenuDelegate* delegate = nullptr;

    MenuItem& addItem(std::shared_ptr<MenuItem> item);
    MenuItem& addItem(std::string title, MenuItem::Action action = {}, std::string key = {});
    void insertItem(std::shared_ptr<MenuItem> item, std::size_t index);
    void removeItem(const MenuItem* item);
    void removeAllItems();
    const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
    std::size_t numberOfItems() const { return items_.size(); }
    MenuItem* item(std::size_t index) const { return index < items_.size() ? items_[index].get() : nullptr; }
    MenuItem* itemWithTitle(const std::string& title) const;
    MenuItem* itemWithTag(int tag) const;
    long indexOfItem(const MenuItem* item) const;  // -1 when absent

    // Chooses the visible, enabled item whose key equivalent and modifiers match
    // (submenus included); true when one did.
    bool performKeyEquivalent(const Event& e);
    // Chooses item `index` as a click on it would.
    bool performActionForItem(std::size_t index);

    // Called by whoever shows the menu (backend, status item, tests).
    void willOpen();
    void didClose();
    bool isOpen() const { return open_; }
    int openCount() const { return openCount_; }
    // Set by the backend while its own menu shows this one: run (once) when the model
    // closes the menu or goes away first, so the shown menu never calls back into it.
    void setHostCloser(std::function<void()> closer) { hostCloser_ = std::move(closer); }

private:
    std::function<void()> hostCloser_;
    std::vector<std::shared_ptr<MenuItem>> items_;
    bool open_ = false;
    int openCount_ = 0;
};

using MenuRef = std::shared_ptr<Menu>;

}  // namespace ui
