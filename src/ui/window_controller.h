#pragma once

#include <memory>
#include <string>

#include "ui/view_controller.h"
#include "ui/window.h"

namespace ui {

// Owns a window, made on first use by loadWindow() then windowDidLoad().
class WindowController : public Responder {
public:
    WindowController() = default;
    explicit WindowController(std::shared_ptr<Window> window);
    ~WindowController() override;
    virtual const char* className() const { return "WindowController"; }

    Window* window();
    const std::shared_ptr<Window>& windowRef();
    bool isWindowLoaded() const { return window_ != nullptr; }
    void setWindow(std::shared_ptr<Window> window);
    virtual void loadWindow();
    virtual void windowDidLoad() {}

    ViewController* contentViewController();
    void setContentViewController(std::shared_ptr<ViewController> controller);
    // Shows the window and makes it key.
    virtual void showWindow();
    void close();

    std::string identifier;

private:
    std::shared_ptr<Window> window_;
    bool loading_ = false;
};

using WindowControllerRef = std::shared_ptr<WindowController>;

}  // namespace ui
