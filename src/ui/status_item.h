#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/controls.h"
#include "ui/menu.h"
#include "ui/platform.h"
#include "ui/window.h"

namespace ui {

inline constexpr double kSquareStatusItemLength = -2;
inline constexpr double kVariableStatusItemLength = -1;

// One icon in the desktop's status area (the tray). Its button lives in a small
// window of its own whose frame is where the backend placed the icon, so popovers can
// be anchored to it like to any view. A click opens the menu when one is attached,
// else sends the button's action.
class StatusItem : public std::enable_shared_from_this<StatusItem> {
public:
    explicit StatusItem(double length);
    ~StatusItem();

    Button* button() const { return button_.get(); }
    std::shared_ptr<Menu> menu() const { return menu_; }
    void setMenu(std::shared_ptr<Menu> menu);
    double length() const { return length_; }
    bool isVisible() const { return visible_; }
    void setVisible(bool v);
    // Image or tool tip changed: tells the backend.
    void update();

    // A click on the icon.
    void performClick();
    // Shows `menu` from the icon (the menu attached or another).
    void popUpMenu(Menu& menu);

    // The icon's place on the screen (y up).
    Rect screenFrame() const;
    StatusItemHost* host() const { return host_.get(); }

private:
    friend class StatusBar;
    void attachHost();
    double length_;
    std::shared_ptr<Window> buttonWindow_;
    std::shared_ptr<Button> button_;
    std::shared_ptr<Menu> menu_;
    bool visible_ = true;
    std::unique_ptr<StatusItemHost> host_;
};

class StatusBar {
public:
    static StatusBar& system();
    std::shared_ptr<StatusItem> statusItem(double length = kSquareStatusItemLength);
    void removeStatusItem(const std::shared_ptr<StatusItem>& item);
    // False where the desktop has no tray (the app then opens its main window instead).
    bool isAvailable() const;
    // Hears when a tray host comes or goes (a tray that starts after the app, one that
    // quits); the first observer starts the backend's watch.
    using AvailabilityObserver = std::function<void(bool available)>;
    void observeAvailability(AvailabilityObserver observer);
    // From the backend (and tests): the tray host came (true) or went.
    void availabilityChanged(bool available);
    const std::vector<std::shared_ptr<StatusItem>>& items() const { return items_; }
    void removeAll() { items_.clear(); }

private:
    std::vector<std::shared_ptr<StatusItem>> items_;
    std::vector<AvailabilityObserver> observers_;
    bool watching_ = false;
};

}  // namespace ui
