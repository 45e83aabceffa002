#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/platform.h"
#include "ui/window.h"

namespace ui {

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

// A modal alert or sheet. Buttons answer 1000, 1001, ... in the order they were added;
// a sheet ended from code without a button answers the code given to endSheet.
class Alert {
public:
    Alert();
    ~Alert();
    static std::shared_ptr<Alert> make() { return std::make_shared<Alert>(); }

    std::string messageText;
    std::string informativeText;
    // Informational unless the alert warns: the icon follows it.
    AlertStyle alertStyle = AlertStyle::Informational;
    ImageRef icon;
    std::shared_ptr<View> accessoryView;
    bool showsSuppressionButton = false;

    // The first button answers Return, a button titled "Cancel" answers Escape.
    Button& addButton(const std::string& title);
    // What an answer other than a button means: the Escape button's code, stop without one.
    ModalResponse cancelResponse() const;
    const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }

    // Blocks (in the backend) until answered; the presenter decides how.
    ModalResponse runModal();
    // Shows the alert on `window` and calls the handler once when the sheet ends.
    void beginSheetModal(Window& window, std::function<void(ModalResponse)> handler);
    // The alert's own window (what endSheet takes).
    Window& window();
    const std::shared_ptr<Window>& windowRef();
    bool isSheet() const { return sheetParent_ != nullptr; }
    Window* sheetParent() const { return sheetParent_; }

    // A press of button `index` (0-based), from the backend or the test driver: ends a
    // sheet with 1000 + index.
    void clickButton(std::size_t index);
    // The dialog went away without a button (Escape, its close box): a sheet ends once,
    // with cancelResponse().
    void dismiss();
    // Puts the accessory view into the alert's window (sized to it) and makes the window's
    // initial first responder the first responder; the presenters call it before showing.
    void layout();
    // The response of the last button pressed while running modally.
    ModalResponse lastResponse() const { return lastResponse_; }

private:
    std::vector<std::shared_ptr<Button>> buttons_;
    std::shared_ptr<Window> window_;
    Window* sheetParent_ = nullptr;
    ModalResponse lastResponse_ = ModalResponseStop;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // the sheet handler may outlive us
};

}  // namespace ui
