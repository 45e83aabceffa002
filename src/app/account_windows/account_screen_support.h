#pragma once
// What the sign-in screens share: the outside world they reach and the look of
// their controls.
#include <functional>
#include <memory>
#include <string>

#include "app/controls/flat_button.h"
#include "ui/controls.h"
#include "ui/progress_indicator.h"
#include "ui/view.h"
#include "ui/view_controller.h"

namespace foundation {
class UserDefaults;
}

namespace app {

class Services;
class TrackableEvent;
class ShellWindows;

struct AccountScreenDependencies {
    std::function<Services&()> services;                             // Services::shared()
    std::function<std::shared_ptr<ShellWindows>()> mediator;  // ShellWindows::shared()
    foundation::UserDefaults* defaults = nullptr;                    // the standard defaults
    std::function<void(const std::string& url)> openURL;             // xdg-open

    Services& servicesOrShared() const;
    std::shared_ptr<ShellWindows> mediatorOrShared() const;
    foundation::UserDefaults& defaultsOrStandard() const;
    void open(const std::string& url) const;
    void track(const TrackableEvent& event) const;
};

namespace account_ui {

std::string text(const std::string& key, const std::string& english);
ui::Font bodyFont(double size = 13);
ui::Font boldFont(double size = 13);
ui::Color textColor();
ui::Color secondaryColor();

std::shared_ptr<ui::TextField> label(ui::View& parent, const ui::Rect& frame, const std::string& value,
                                     const ui::Font& font, const ui::Color& color);
// An editable field with a placeholder, on the dark screen; secure for passwords.
std::shared_ptr<ui::TextField> field(ui::View& parent, const ui::Rect& frame, const std::string& placeholder,
                                     bool secure, const std::string& accessibilityLabel);
std::shared_ptr<FlatButton> button(ui::View& parent, const ui::Rect& frame, const std::string& title,
                                   bool prominent);
// A borderless text button in the link colour.
std::shared_ptr<ui::Button> linkButton(ui::View& parent, const ui::Rect& frame, const std::string& title);
// The one-line error label, hidden until there is something to show.
std::shared_ptr<ui::TextField> errorLabel(ui::View& parent, const ui::Rect& frame);
// The one-line notice of something that went well, in the screen's own text colour,
// hidden until there is something to say.
std::shared_ptr<ui::TextField> noticeLabel(ui::View& parent, const ui::Rect& frame);

// The busy indicator, shown only while it runs.
ui::ProgressIndicator* spinner(ui::View& parent, const ui::Rect& frame);
// The two brand words side by side, meeting at the middle of `width` from `left`.
std::pair<ui::TextField*, ui::TextField*> brandLine(ui::View& parent, double left, double y, double width);

// Sends `action` to the screen while it lives.
template <typename Screen>
void bindAction(ui::Control& control, const std::shared_ptr<Screen>& screen, void (Screen::*action)()) {
    std::weak_ptr<Screen> weak = screen;
    control.setTarget(weak);
    control.setAction([weak, action](ui::Control&) {
        if (auto self = weak.lock()) ((*self).*action)();
    });
}

}  // namespace account_ui
}  // namespace app
