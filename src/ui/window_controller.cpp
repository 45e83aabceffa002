/*
 * Links a controller and its window both ways: the controller shares ownership, and the window
 * keeps a raw pointer back. The window is made on first access through windowRef(), which the
 * content and show calls go through, while close() reads the stored pointer so that closing never
 * creates a window.
 */
#include "ui/window_controller.h"

namespace ui {

WindowController::WindowController(std::shared_ptr<Window> window) { setWindow(std::move(window)); }

WindowController::~WindowController() {
    // Other owners can keep the window alive, so its back pointer must not dangle. The comparison
    // spares a window that another controller has since taken.
    if (window_ && window_->windowController_ == this) window_->windowController_ = nullptr;
}

Window* WindowController::window() { return windowRef().get(); }

const std::shared_ptr<Window>& WindowController::windowRef() {
    // While loading_ is set, a loadWindow() override that calls window() gets null instead of
    // recursing.
    if (!window_ && !loading_) {
        loading_ = true;
        loadWindow();
        if (!window_) setWindow(Window::make());
        loading_ = false;
        // Runs with the window stored and loading_ cleared, so an override can use window()
        // normally.
        windowDidLoad();
    }
    return window_;
}

void WindowController::setWindow(std::shared_ptr<Window> window) {
    if (window_ && window_->windowController_ == this) window_->windowController_ = nullptr;
    window_ = std::move(window);
    if (window_) window_->windowController_ = this;
}

void WindowController::loadWindow() { setWindow(Window::make()); }

ViewController* WindowController::contentViewController() {
    return window() ? window()->contentViewController() : nullptr;
}

void WindowController::setContentViewController(std::shared_ptr<ViewController> controller) {
    if (window()) window()->setContentViewController(std::move(controller));
}

void WindowController::showWindow() {
    if (window()) window()->makeKeyAndOrderFront();
}

void WindowController::close() {
    if (window_) window_->close();
}

}  // namespace ui
