/*
 * Resolves what the sign-in screens reach outside themselves and builds their controls in one
 * style. The resolvers of AccountScreenDependencies look at their own member at the time of the
 * call and fall back to the shared object when it is unset, so a default-constructed value works
 * and one collaborator can be replaced alone. The account_ui builders create a control, style it
 * and add it to the parent they are given. Where a builder returns raw pointers, the caller relies
 * on that parent to keep the control alive.
 */
#include "app/account_windows/account_screen_support.h"

#include "app/controls/stylesheet.h"
#include "app/desktop/desktop_launcher.h"
#include "app/desktop/services.h"
#include "app/common/shell_windows.h"
#include "app/tracking/trackable_event.h"
#include "foundation/user_defaults.h"
#include "ui/resources.h"
#include "ui/window.h"

namespace app {

// The function is called on each use and its result is not cached, so the object it returns must
// outlive the reference handed on here.
Services& AccountScreenDependencies::servicesOrShared() const { return services ? services() : Services::shared(); }

std::shared_ptr<ShellWindows> AccountScreenDependencies::mediatorOrShared() const {
    return mediator ? mediator() : ShellWindows::shared();
}

// The pointer is not owned. Whoever sets it must keep the object alive as long as any copy of this
// struct, and the log-in callbacks hold such copies.
foundation::UserDefaults& AccountScreenDependencies::defaultsOrStandard() const {
    return defaults ? *defaults : foundation::UserDefaults::standard();
}

void AccountScreenDependencies::open(const std::string& url) const {
    if (openURL) openURL(url);
    else DesktopLauncher::openURL(url);
}

// Without a tracking hub the event is dropped silently, so callers need no check of their own.
void AccountScreenDependencies::track(const TrackableEvent& event) const {
    if (auto hub = servicesOrShared().tracking) hub->track(event, event.parameters());
}

namespace account_ui {

std::string text(const std::string& key, const std::string& english) {
    return ui::localized(key, english);
}
ui::Font bodyFont(double size) { return ui::Font::named("Apercu-Regular", size, ui::Font::systemFont(size)); }
ui::Font boldFont(double size) { return ui::Font::named("Apercu-Bold", size, ui::Font::boldSystemFont(size)); }
ui::Color textColor() { return ui::Color::white(1, 0.92); }
ui::Color secondaryColor() { return ui::Color::white(1, 0.6); }

std::shared_ptr<ui::TextField> label(ui::View& parent, const ui::Rect& frame, const std::string& value,
                                     const ui::Font& font, const ui::Color& color) {
    auto made = ui::TextField::label(value, font);
    made->setFrame(frame);
    made->textColor = color;
    parent.addSubview(made);
    return made;
}

std::shared_ptr<ui::TextField> field(ui::View& parent, const ui::Rect& frame, const std::string& placeholder,
                                     bool secure, const std::string& accessibilityLabel) {
    // Held as a plain TextField either way, so callers treat both kinds alike. Whether the field
    // is secure is settled here, at creation.
    std::shared_ptr<ui::TextField> made =
        secure ? std::make_shared<ui::SecureTextField>(frame) : std::make_shared<ui::TextField>(frame);
    made->placeholderString = placeholder;
    made->accessibilityLabel = accessibilityLabel;
    made->setFont(bodyFont(14));
    parent.addSubview(made);
    return made;
}

std::shared_ptr<FlatButton> button(ui::View& parent, const ui::Rect& frame, const std::string& title,
                                   bool prominent) {
    auto made = std::make_shared<FlatButton>(frame, title);
    const ui::Color accent = Stylesheet::sliderTitleColor();
    made->setTextColor(prominent ? ui::Color::white(1) : accent);
    made->setDefaultBorderColor(accent);
    // Only a prominent button gets a fill: a white title on the accent colour, at 0.8 alpha while
    // active. The others show the accent in title and border and keep FlatButton's own fill.
    if (prominent) {
        made->setButtonColor(accent);
        made->setActiveButtonColor(accent.withAlpha(0.8));
        made->setActiveTextColor(ui::Color::white(1));
    }
    made->setFont(boldFont(14));
    // Called by hand because the button is made in code and no nib wakes it. It follows the colour
    // and font setters, so it finds them in place.
    made->awakeFromNib();
    made->animateColor(false);
    parent.addSubview(made);
    return made;
}

std::shared_ptr<ui::Button> linkButton(ui::View& parent, const ui::Rect& frame, const std::string& title) {
    auto made = std::make_shared<ui::Button>(frame, title);
    made->isBordered = false;
    made->contentTintColor = Stylesheet::wizardLinkColor();
    made->setFont(bodyFont(12));
    parent.addSubview(made);
    return made;
}

std::shared_ptr<ui::TextField> errorLabel(ui::View& parent, const ui::Rect& frame) {
    auto made = label(parent, frame, "", bodyFont(12), Stylesheet::errorColor());
    made->alignment = ui::TextAlignment::Center;
    made->setHidden(true);
    made->announcesChanges = true;
    return made;
}

std::shared_ptr<ui::TextField> noticeLabel(ui::View& parent, const ui::Rect& frame) {
    auto made = label(parent, frame, "", bodyFont(12), textColor());
    made->alignment = ui::TextAlignment::Center;
    made->setHidden(true);
    made->announcesChanges = true;
    return made;
}

ui::ProgressIndicator* spinner(ui::View& parent, const ui::Rect& frame) {
    auto made = std::make_shared<ui::ProgressIndicator>(frame);
    // Screens therefore only start and stop the spinner and never hide it themselves.
    made->setDisplayedWhenStopped(false);
    made->tintColor = ui::Color::white(1);
    parent.addSubview(made);
    return made.get();
}

std::pair<ui::TextField*, ui::TextField*> brandLine(ui::View& parent, double left, double y, double width) {
    // Each word gets half the width less 4, which leaves a gap of 8 around the middle. With left
    // 60 and width 300 the first runs from 60 to 206, right-aligned, and the second from 214 to
    // 360.
    auto first = label(parent, {left, y, width / 2 - 4, 32}, "Aurvane", boldFont(26), textColor());
    first->alignment = ui::TextAlignment::Right;
    auto second = label(parent, {left + width / 2 + 4, y, width / 2 - 4, 32}, "Velliq", bodyFont(26),
                        Stylesheet::sliderTitleColor());
    return {first.get(), second.get()};
}

}  // namespace account_ui
}  // namespace app
