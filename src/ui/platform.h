#pragma once

#include <memory>

#include "ui/geometry.h"

namespace ui {

class Window;
class StatusItem;
class Menu;
class Alert;
class SavePanel;

// Modal answers with the platform's values.
using ModalResponse = long;
inline constexpr ModalResponse ModalResponseOK = 1;
inline constexpr ModalResponse ModalResponseCancel = 0;
inline constexpr ModalResponse ModalResponseStop = -1000;
inline constexpr ModalResponse ModalResponseAbort = -1001;
inline constexpr ModalResponse ModalResponseContinue = -1002;
inline constexpr ModalResponse AlertFirstButtonReturn = 1000;
inline constexpr ModalResponse AlertSecondButtonReturn = 1001;
inline constexpr ModalResponse AlertThirdButtonReturn = 1002;

// The backend's side of a window (a Qt widget); the model tells it what changed.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void frameChanged() = 0;
    virtual void titleChanged() {}
    virtual void setNeedsDisplay() = 0;
    virtual void sheetChanged() {}
    virtual void sizeLimitsChanged() {}
    virtual void firstResponderChanged() {}
    virtual void alphaChanged() {}
    // Minimises (true) or restores (false) the window.
    virtual void setMiniaturized(bool) {}
    // Lets the window manager move the window with the pointer; false where it cannot.
    virtual bool startMove() { return false; }
    // Raises the window and gives it the keyboard, also when the app was in the background.
    virtual void activate() {}
};

class StatusItemHost {
public:
    virtual ~StatusItemHost() = default;
    virtual void update() = 0;  // image, tool tip, visibility or menu changed
    virtual Rect screenFrame() const = 0;  // where the icon is, y-up screen coordinates
    virtual void popUpMenu(Menu& menu) = 0;
};

// What the model asks of the backend. Without a platform (tests) windows have no host,
// alerts answer through the installed presenter and menus only record that they opened.
class Platform {
public:
    virtual ~Platform() = default;
    virtual std::unique_ptr<WindowHost> makeWindowHost(Window& window) = 0;
    virtual std::unique_ptr<StatusItemHost> makeStatusItemHost(StatusItem& item) = 0;
    virtual bool hasStatusBar() const = 0;
    // Starts following the tray host: StatusBar::availabilityChanged whenever one comes
    // or goes. Headless there is nothing to follow.
    virtual void watchStatusBar() {}
    virtual void popUpMenu(Menu& menu, Point screenLocation) = 0;
    virtual void activate() {}
    virtual void terminate() = 0;
    virtual double backingScaleFactor() const { return 1; }

    static Platform* current();
    static void install(std::shared_ptr<Platform> platform);  // null: headless
};

// Answers alerts and panels: the Qt backend shows dialogs, the test driver answers
// from its queue, and the headless default answers the first button or Cancel.
class ModalPresenter {
public:
    virtual ~ModalPresenter() = default;
    virtual ModalResponse runAlert(Alert& alert) = 0;
    virtual void sheetBegan(Alert& alert, Window& parent) { (void)alert; (void)parent; }
    virtual void sheetEnded(Alert& alert) { (void)alert; }
    virtual ModalResponse runPanel(SavePanel& panel) = 0;

    static ModalPresenter& current();
    static void install(std::shared_ptr<ModalPresenter> presenter);  // null: headless default
};

}  // namespace ui
