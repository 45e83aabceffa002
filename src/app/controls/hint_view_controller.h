#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/view_controller.h"

namespace ui {
class TextField;
}

namespace app {

class FlatButton;

// The one-time hint popovers that point at a control: the tray icon's first-run hint
// and the processing switch's hint. They only paint the popover behind them and hand
// their close button to whoever showed them.
class HintViewController : public ui::ViewController {
public:
    static constexpr const char* kMenuBarHint = "MenuBarHintViewController";
    static constexpr const char* kSwitchHint = "AurvaneSwitchViewController";
    static constexpr const char* kAurvaneSwitchIdentifier = kSwitchHint;

    // A new hint from the storyboard "Main" (registered on first use); none for an
    // identifier that is not a hint.
    static std::shared_ptr<HintViewController> instantiate(const std::string& identifier);
    // Puts the two hint scenes into the storyboard "Main".
    static void registerScenes();

    HintViewController(std::string titleKey, std::string title, std::string messageKey, std::string message);
    const char* className() const override { return "HintViewController"; }

    void loadView() override;
    // The close button's action: calls closeHandler when one is set.
    void closeAction();
    // Paints the popover's frame view behind the hint (call it once the popover shows).
    void applyPopoverBackground();

    std::function<void()> closeHandler;
    FlatButton* closeButton() const { return closeButton_.get(); }
    ui::TextField* messageLabel() const { return messageLabel_.get(); }

private:
    std::string title_, message_;
    double messageHeight_ = 0;
    std::shared_ptr<ui::TextField> titleLabel_, messageLabel_;
    std::shared_ptr<FlatButton> closeButton_;
};

}  // namespace app
