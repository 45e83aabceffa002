/*
 * Puts an item with a button or a menu in the system's status bar, through a host that the
 * platform makes. StatusBar creates the item, keeps a reference and then attaches the host; later
 * changes to the menu or visibility go through update(), which also copies the host's frame back
 * to the button window. Without a host the item still works, using its own window frame and
 * opening menus directly.
 */
#include "ui/status_item.h"

#include <algorithm>

namespace ui {

StatusItem::StatusItem(double length)
    : length_(length), buttonWindow_(Window::make({0, 0, 22, 22}, WindowStyleBorderless)),
      button_(std::make_shared<Button>(Rect{0, 0, 22, 22}, "")) {
    button_->isBordered = false;
    button_->imagePosition = ImagePosition::ImageOnly;
    buttonWindow_->level = WindowLevel::StatusBar;
    buttonWindow_->contentView().addSubview(button_);
    // Headless place: the right end of the top of the main screen.
    Rect s = Screen::main().frame;
    // On a 1440 by 900 screen at the origin this gives x = 1380 and y = 878.
    buttonWindow_->setFrame({s.maxX() - 60, s.maxY() - 22, 22, 22});
}

StatusItem::~StatusItem() = default;

void StatusItem::attachHost() {
    // An existing host is kept, so calling this again only updates it.
    if (!host_ && Platform::current()) host_ = Platform::current()->makeStatusItemHost(*this);
    update();
}

void StatusItem::setMenu(std::shared_ptr<Menu> menu) {
    menu_ = std::move(menu);
    update();
}

void StatusItem::setVisible(bool v) {
    visible_ = v;
    update();
}

void StatusItem::update() {
    if (host_) {
        host_->update();
        Rect r = host_->screenFrame();
        // An empty frame from the host leaves the last known position in place.
        if (!r.isEmpty()) {
            buttonWindow_->setFrame(r);
            button_->setFrame({0, 0, r.width(), r.height()});
        }
    }
}

void StatusItem::performClick() {
    // A menu takes precedence: while one is set, the button's own click is not performed.
    if (menu_) {
        popUpMenu(*menu_);
        return;
    }
    button_->performClick();
}

void StatusItem::popUpMenu(Menu& menu) {
    if (host_) {
        host_->popUpMenu(menu);
        return;
    }
    menu.willOpen();  // headless: the menu counts as open until someone closes it
}

Rect StatusItem::screenFrame() const {
    if (host_) {
        Rect r = host_->screenFrame();
        if (!r.isEmpty()) return r;
    }
    return buttonWindow_->frame();
}

StatusBar& StatusBar::system() {
    // Allocated once and never deleted, so the bar stays usable during static destruction at exit.
    static StatusBar* bar = new StatusBar();
    return *bar;
}

std::shared_ptr<StatusItem> StatusBar::statusItem(double length) {
    auto item = std::make_shared<StatusItem>(length);
    items_.push_back(item);
    item->attachHost();
    return item;
}

void StatusBar::removeStatusItem(const std::shared_ptr<StatusItem>& item) {
    // Drops only the bar's reference; the item lives on while a caller holds it.
    items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
}

void StatusBar::observeAvailability(AvailabilityObserver observer) {
    if (!observer) return;
    observers_.push_back(std::move(observer));
    if (watching_) return;
    if (Platform* p = Platform::current()) {
        // Set before the call, so an observer added during watchStatusBar does not start a second
        // watch. With no platform yet it stays false, and the next observer tries again.
        watching_ = true;
        p->watchStatusBar();
    }
}

void StatusBar::availabilityChanged(bool available) {
    // An observer may add another while it runs.
    const auto observers = observers_;
    for (const auto& observer : observers) observer(available);
}

bool StatusBar::isAvailable() const {
    Platform* p = Platform::current();
    return p ? p->hasStatusBar() : true;
}

}  // namespace ui
