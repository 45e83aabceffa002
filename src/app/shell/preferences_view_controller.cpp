/*
 * Builds the preferences screen in code and keeps its controls in step with the stored settings,
 * the account and the tuning window. loadView() creates the controls and wires their actions;
 * viewDidLoad() then fills in values and adds observers and bindings, so it relies on the control
 * pointers being set. The checkboxes save through their bindings, and their actions handle only
 * what follows from a change. The sliders and the device menu store or pass on their values in
 * their own actions. Slider moves take effect at once but are tracked after the drag, through a
 * zero-delay timer.
 */
#include "app/shell/preferences_view_controller.h"

#include <algorithm>
#include <cmath>

#include "app/account/user_service.h"
#include "app/controls/show_alert.h"
#include "app/controls/stylesheet.h"
#include "app/common/app_info.h"
#include "app/common/device_auto_switch_type.h"
#include "app/common/hint_flags.h"
#include "app/desktop/open_at_login_controller.h"
#include "app/desktop/services.h"
#include "app/shell/transitions_mediator.h"
#include "app/common/user_settings.h"
#include "app/tracking/usage_event_vocabulary.h"
#include "configuration/server_option.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/user_defaults.h"
#include "ui/resources.h"

namespace app {

namespace {

std::string text(const std::string& key, const std::string& english) {
    return ui::localized(key, english);
}

ui::Font bodyFont(double size = 13) { return ui::Font::named("Apercu-Regular", size, ui::Font::systemFont(size)); }
ui::Font boldFont(double size = 13) { return ui::Font::named("Apercu-Bold", size, ui::Font::boldSystemFont(size)); }

std::shared_ptr<ui::TextField> makeLabel(ui::View& parent, const ui::Rect& frame, const std::string& value,
                                         const ui::Font& font, const ui::Color& color) {
    auto label = ui::TextField::label(value, font);
    label->setFrame(frame);
    label->textColor = color;
    parent.addSubview(label);
    return label;
}

// Raises the first letter of each word, so "ask me first" becomes "Ask Me First". Only a space
// starts a new word and only a to z are changed; other bytes, such as those of UTF-8 letters, pass
// through untouched.
std::string capitalised(const std::string& s) {
    std::string out = s;
    bool start = true;
    for (auto& c : out) {
        if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        start = c == ' ';
    }
    return out;
}

}  // namespace

PreferencesViewController::PreferencesViewController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    trackingScreenID = "Preferences";
    title = text("Preferences.Title", "Preferences");
}

// The login-item controller can outlive this screen, so its observer is taken off here. The
// observer is checked first because it is set only in viewDidLoad(), and a screen whose view never
// loaded has none. Pending timers are stopped too, as their events have no screen left to read
// from.
PreferencesViewController::~PreferencesViewController() {
    if (openAtLoginObserver_) openAtLogin().removeObserver(openAtLoginObserver_);
    if (transparencyFinished_) transparencyFinished_->invalidate();
    if (volumeWarningFinished_) volumeWarningFinished_->invalidate();
}

// This and the next four accessors return the injected object if there is one and the shared one
// otherwise. They decide at each call, so the shared object is not touched before it is needed.
Services& PreferencesViewController::services() const {
    return deps_.services ? deps_.services() : Services::shared();
}
// May return null; the callers check the result and skip the step when there is no mediator.
std::shared_ptr<TransitionsMediator> PreferencesViewController::mediator() const {
    return deps_.mediator ? deps_.mediator() : TransitionsMediator::shared();
}
foundation::UserDefaults& PreferencesViewController::defaults() const {
    return deps_.defaults ? *deps_.defaults : foundation::UserDefaults::standard();
}
// viewDidLoad() keeps this reference in the checkbox binding and the destructor asks for it again,
// so an injected controller must live longer than the screen.
OpenAtLoginController& PreferencesViewController::openAtLogin() const {
    return deps_.openAtLogin ? *deps_.openAtLogin : OpenAtLoginController::sharedController();
}
foundation::NotificationCenter& PreferencesViewController::center() const {
    return deps_.center ? *deps_.center : foundation::NotificationCenter::defaultCenter();
}

// Without a tracking hub the event is dropped, so the actions can call this without a check of
// their own.
void PreferencesViewController::track(const TrackableEvent& event) {
    if (auto hub = services().tracking) hub->track(event, event.parameters());
}

void PreferencesViewController::loadView() {
    const ui::Color title = Stylesheet::sliderTitleColor();
    const ui::Color textColor = ui::Color::white(1, 0.92);
    const ui::Color secondary = ui::Color::white(1, 0.6);
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, kContentWidth, kContentHeight});
    root->layer().setBackgroundColor(shellScreenBackground());
    setView(root);
    // Captions take the left column and controls the right one: fieldX is 32 + 150 + 12 = 194, and
    // fieldWidth leaves another 32 free at the right edge.
    const double left = 32, labelWidth = 150, fieldX = left + labelWidth + 12, fieldWidth = kContentWidth - fieldX - 32;
    // y starts near the top and is lowered after each row, as the origin is at the bottom. The
    // steps add up to 374 by the last slider, whose frame starts one below that, so a content
    // height under 375 would push it out of the view.
    double y = kContentHeight - 52;

    // Heading: name, version, environment.
    makeLabel(*root, {left, y, 220, 24}, "Aurvane Velliq", boldFont(18), textColor);
    // get() drops the only owner held here, but the label stays alive as a subview of root. The
    // member pointers set in this method are valid for as long as that view is.
    versionLabel = makeLabel(*root, {left + 160, y + 2, 150, 18}, "", bodyFont(12), secondary).get();
    envDescriptionLabel = makeLabel(*root, {kContentWidth - 32 - 100, y + 2, 100, 18}, "", boldFont(12),
                                    Stylesheet::errorColor()).get();
    envDescriptionLabel->alignment = ui::TextAlignment::Right;
    // Hidden until viewDidLoad() finds an environment other than production.
    envDescriptionLabel->setHidden(true);
    y -= 44;

    // Account line and its button.
    userInfoLabel = makeLabel(*root, {left, y, labelWidth, 18}, text("Preferences.Account", "Account:"), bodyFont(),
                              secondary).get();
    userInfo = makeLabel(*root, {fieldX, y, fieldWidth, 18}, "", bodyFont(), textColor).get();
    buildInfoLabel = makeLabel(*root, {left, y - 20, labelWidth, 18}, text("Preferences.Build", "Build:"), bodyFont(),
                               secondary).get();
    buildInfo = makeLabel(*root, {fieldX, y - 20, fieldWidth, 18}, "", bodyFont(), textColor).get();
    y -= 40;
    // y is captured by reference, so a button lands on the row that is current when the lambda is
    // called. Both calls below use the same y and put their buttons in the same place;
    // updateUserInfo() shows one and hides the other.
    auto makeButton = [&](const std::string& value, double width) {
        auto button = std::make_shared<FlatButton>(ui::Rect{fieldX, y, width, 28}, value);
        button->setTextColor(title);
        button->setDefaultBorderColor(title);
        // No nib loads this button, so the hook is called by hand, once the colours are set.
        button->awakeFromNib();
        root->addSubview(button);
        return button;
    };
    auto login = makeButton(text("Preferences.LogIn", "Log In"), 110);
    auto reset = makeButton(text("Preferences.ResetPassword", "Reset Password"), 150);
    logInButton = login.get();
    resetPasswordButton = reset.get();
    // Placed 10 to the right of the wider button, which ends at fieldX + 150. Its height of 16 is
    // centred in the 28 of the button by y + 6.
    auto spinner = std::make_shared<ui::ProgressIndicator>(ui::Rect{fieldX + 160, y + 6, 16, 16});
    spinner->setDisplayedWhenStopped(false);
    spinner->tintColor = secondary;
    root->addSubview(spinner);
    activityIndicator = spinner.get();
    y -= 28;

    auto separator = std::make_shared<ui::View>(ui::Rect{left, y, kContentWidth - 2 * left, 1});
    separator->layer().setBackgroundColor(ui::Color::white(1, 0.15));
    root->addSubview(separator);
    y -= 40;

    // Start at login.
    // The caption is a label of our own so it takes the screen's light text colour.
    auto startAtLogin = std::make_shared<ui::CheckBox>(ui::Rect{fieldX - 2, y, 20, 18}, "");
    startAtLogin->tintColor = title;
    root->addSubview(startAtLogin);
    startAtLoginCheckbox = startAtLogin.get();
    makeLabel(*root, {fieldX + 22, y, fieldWidth - 22, 18},
              text("Preferences.StartAtLogin", "Start Aurvane Velliq at login"), bodyFont(), textColor);
    makeLabel(*root, {left, y, labelWidth, 18}, text("Preferences.General", "General:"), bodyFont(), secondary);
    y -= 44;

    // Transparency of the tuning window.
    makeLabel(*root, {left, y, labelWidth, 18}, text("Preferences.Transparency", "Transparency:"), bodyFont(),
              secondary);
    auto transparency = std::make_shared<CustomizableSlider>(ui::Rect{fieldX, y - 1, fieldWidth, 21});
    // The range must match the clamp in transparencySliderDidChangeValue(). The 1.0 below is what
    // the slider shows if the mediator has no opacity to offer.
    transparency->setMinValue(0.4);
    transparency->setMaxValue(1.0);
    transparency->setDoubleValue(1.0);
    transparency->customCell()->progressColor = title;
    transparency->customCell()->backgroundColor = ui::Color::white(1, 0.2);
    root->addSubview(transparency);
    transparencySlider = transparency.get();
    y -= 44;

    // Device switching.
    makeLabel(*root, {left, y + 2, labelWidth, 18}, text("Preferences.NewDevice", "New listening device:"),
              bodyFont(), secondary);
    auto selector = std::make_shared<ui::PopUpButton>(ui::Rect{fieldX, y - 2, 160, 24});
    // The menu is empty until viewDidLoad() adds its items.
    root->addSubview(selector);
    autoSwitchSelector = selector.get();
    y -= 48;

    // High-volume warning.
    makeLabel(*root, {left, y, labelWidth, 18}, text("Preferences.VolumeWarning.Section", "Volume warning:"),
              bodyFont(), secondary);
    auto warning = std::make_shared<ui::CheckBox>(ui::Rect{fieldX - 2, y, 20, 18}, "");
    warning->tintColor = title;
    root->addSubview(warning);
    volumeWarningCheckbox = warning.get();
    volumeWarningLabel = makeLabel(*root, {fieldX + 22, y, fieldWidth - 22, 18},
                                   text("Preferences.VolumeWarning", "Warn me when a new device is loud"), bodyFont(),
                                   textColor).get();
    y -= 34;
    // The slider gives up 56 of the field width: 48 for the percentage at its right and 8 as a gap
    // between the two.
    auto trigger = std::make_shared<CustomizableSlider>(ui::Rect{fieldX, y - 1, fieldWidth - 56, 21});
    // The same limits are applied again in volumeWarningSliderDidChangeValue(), so change both
    // together.
    trigger->setMinValue(0.5);
    trigger->setMaxValue(1.0);
    trigger->customCell()->progressColor = title;
    trigger->customCell()->backgroundColor = ui::Color::white(1, 0.2);
    root->addSubview(trigger);
    volumeWarningSlider = trigger.get();
    volumeWarningValueLabel = makeLabel(*root, {fieldX + fieldWidth - 48, y, 48, 18}, "", bodyFont(), textColor).get();
    volumeWarningValueLabel->alignment = ui::TextAlignment::Right;

    // Actions; the controls hold this screen weakly.
    auto bindAction = [this](ui::Control& control, void (PreferencesViewController::*action)()) {
        // A strong pointer here would close a circle from screen to view to control and back, and
        // the screen would never be freed. shared_from_this() requires that a shared_ptr owns the
        // screen by the time its view is loaded, so loadView() can't be called from the
        // constructor.
        std::weak_ptr<PreferencesViewController> weak = std::static_pointer_cast<PreferencesViewController>(shared_from_this());
        control.setTarget(weak);
        control.setAction([weak, action](ui::Control&) {
            if (auto self = weak.lock()) ((*self).*action)();
        });
    };
    bindAction(*startAtLogin, &PreferencesViewController::toggleStartAtLogin);
    bindAction(*transparency, &PreferencesViewController::transparencySliderDidChangeValue);
    bindAction(*selector, &PreferencesViewController::deviceAutoSwitchTypeSelected);
    bindAction(*warning, &PreferencesViewController::toggleVolumeWarning);
    bindAction(*trigger, &PreferencesViewController::volumeWarningSliderDidChangeValue);
    bindAction(*login, &PreferencesViewController::showLoginWindow);
    bindAction(*reset, &PreferencesViewController::resetPassword);
}

void PreferencesViewController::viewDidLoad() {
    auto& notifications = center();
    std::weak_ptr<PreferencesViewController> weak = std::static_pointer_cast<PreferencesViewController>(shared_from_this());
    // Login and logout share one handler, since updateUserInfo() reads the whole account state
    // again and doesn't need to know which of the two happened.
    for (const char* name : {UserServiceNotification::didLogin, UserServiceNotification::didLogout}) {
        observers_.push_back(notifications.addObserver(name, [weak](const foundation::Notification&) {
            if (auto self = weak.lock()) self->updateUserInfo();
        }));
    }
    // The notifications report only later changes, so the present state is fetched once here.
    updateUserInfo();

    const std::string version = deps_.version.empty() ? appVersion() : deps_.version;
    const std::string build = deps_.build.empty() ? appBuildNumber() : deps_.build;
    versionLabel->setStringValue("v" + version + " (" + build + ")");

    // The slider takes the window's present opacity. Without a mediator or a value it keeps the
    // 1.0 from loadView().
    if (auto m = mediator()) {
        if (auto opacity = m->tuningWindowOpacity()) transparencySlider->setDoubleValue(*opacity);
    }

    const auto environment = configuration::ServerOption::current();
    if (environment.value() != configuration::ServerOption::production) {
        envDescriptionLabel->setStringValue(environment.name());
        envDescriptionLabel->setHidden(false);
    }

    // The version label above already includes the build number, so the separate build row is kept
    // out of sight. Its frame also reaches 8 into the row of buttons below.
    buildInfo->setHidden(true);
    buildInfoLabel->setHidden(true);
    userInfo->setHidden(false);
    userInfoLabel->setHidden(false);

    // Bindings: the login item and the warning setting are read and written in place.
    auto& loginItems = openAtLogin();
    // The setter stores a click directly through the login-item controller, which is why
    // toggleStartAtLogin() has nothing to save. The controller is captured by reference and not
    // copied.
    startAtLoginCheckbox->bind([&loginItems] { return loginItems.appStartsAtLogin(); },
                               [&loginItems](bool on) { loginItems.setAppStartsAtLogin(on); });
    // Brings the box up to date when the login item changes by another way than a click here.
    openAtLoginObserver_ = loginItems.addObserver([weak] {
        if (auto self = weak.lock()) self->startAtLoginCheckbox->refreshFromBinding();
    });
    // Bound before updateTooltips() runs at the end, because that method asks the box whether it
    // is on.
    volumeWarningCheckbox->bind(defaults(), std::string(UserSettings::volumeWarningAlert.rawValue()));

    for (auto type : kDeviceAutoSwitchTypeAllCases)
        autoSwitchSelector->addItem(description(type, [](std::string_view key) -> std::optional<std::string> {
            // A lookup that gives nothing, or just the key, means there is no translation.
            // Returning nullopt says so and keeps the raw key out of the menu.
            auto value = ui::Resources::shared().localizedString(std::string(key));
            if (value.empty() || value == key) return std::nullopt;
            return value;
        }));
    // The stored raw value is used directly as the menu position, and
    // deviceAutoSwitchTypeSelected() does the reverse. This holds only while the list of all cases
    // is in the order of the raw values, counted from 0 without gaps.
    autoSwitchSelector->selectItem(
        static_cast<long>(defaults().integerForKey(std::string(UserSettings::deviceAutoSwitchType.rawValue()))));

    const bool on = defaults().boolForKey(std::string(UserSettings::volumeWarningAlert.rawValue()));
    const auto value = defaults().integerForKey(std::string(UserSettings::volumeWarningValue.rawValue()));
    // The setting is a whole percentage and the slider works in fractions: a stored 75 becomes
    // 0.75 and the label reads 75%.
    volumeWarningSlider->setDoubleValue(static_cast<double>(value) / 100.0);
    // Set directly and not through animator(), so the screen opens in its final state. The values
    // 1.0 and 0.3 are the ones toggleVolumeWarning() fades between.
    volumeWarningSlider->setAlphaValue(on ? 1.0 : 0.3);
    volumeWarningValueLabel->setAlphaValue(on ? 1.0 : 0.3);
    volumeWarningSlider->setEnabled(on);
    volumeWarningValueLabel->setEnabled(on);
    volumeWarningValueLabel->setStringValue(std::to_string(value) + "%");
    // Must come after the label has its text, since the tooltip quotes the percentage from the
    // label.
    updateTooltips();
}

void PreferencesViewController::updateUserInfo() {
    // The controls exist only after loadView(); before that there is nothing to update.
    if (!userInfo) return;
    auto user = services().user;
    const std::string name = user ? user->authorizedUserName().value_or("") : "";
    const std::string mail = user ? user->authorizedUserEmail().value_or("") : "";
    // The brackets are left out when there is no mail address. With no user service both strings
    // are empty and so is the line.
    userInfo->setStringValue(mail.empty() ? name : name + " (" + mail + ")");
    // Exactly one of the two buttons that share a place is visible: log-in without an authorized
    // user, password reset with one.
    const bool authorized = user && user->isAuthorized();
    logInButton->setHidden(authorized);
    resetPasswordButton->setHidden(!authorized);
}

// Puts a tip together from a fixed first sentence and a second one that depends on the checkbox.
// Call it after each change of the box or of the percentage label, as it takes its state from
// those controls and not from the settings.
void PreferencesViewController::updateTooltips() {
    std::string tip = text("Preferences.VolumeWarningTrigger.Tooltip1",
                           "Check the circle to get an alert when you switch to a listening device with a high "
                           "volume. ");
    if (volumeWarningCheckbox->isOn()) {
        tip += ui::formatted(
            text("Preferences.VolumeWarningTrigger.Tooltip2",
                 "Set the trigger level in the slider. You are currently set to be alerted if the new listening "
                 "device\u2019s volume is above %@"),
            volumeWarningValueLabel->stringValue());
    } else {
        tip += text("Preferences.VolumeWarningTrigger.Tooltip3",
                    "When checked, you\u2019ll be able to set the trigger level in the slider.");
    }
    // The label, the box and the slider get the same tip, so it appears wherever in this group the
    // pointer rests.
    volumeWarningLabel->toolTip = tip;
    volumeWarningCheckbox->toolTip = tip;
    volumeWarningSlider->toolTip = tip;
}

void PreferencesViewController::toggleStartAtLogin() {
    // Tracking only: the binding set in viewDidLoad() handles the login item itself.
    track(PreferencesWindowTracking::openAtLoginCheckboxToggled(startAtLoginCheckbox->isOn()));
}

void PreferencesViewController::toggleVolumeWarning() {
    // The binding stores the setting, so this method reads the box and adjusts the controls that
    // depend on it.
    const bool on = volumeWarningCheckbox->isOn();
    track(PreferencesWindowTracking::volumeWarningCheckboxToggled(on));
    volumeWarningSlider->animator().setAlphaValue(on ? 1.0 : 0.3);
    volumeWarningValueLabel->animator().setAlphaValue(on ? 1.0 : 0.3);
    // The fade changes only the look. The slider must also be disabled, or it could still be
    // dragged while it is dim.
    volumeWarningSlider->setEnabled(on);
    volumeWarningValueLabel->setEnabled(on);
    updateTooltips();
}

void PreferencesViewController::deviceAutoSwitchTypeSelected() {
    const long index = autoSwitchSelector->indexOfSelectedItem();
    auto type = deviceAutoSwitchTypeFromRawValue(index);
    // An index that matches no case, such as that of an empty selection, is neither saved nor
    // tracked.
    if (!type) return;
    defaults().set(std::string(UserSettings::deviceAutoSwitchType.rawValue()), foundation::Value(static_cast<std::int64_t>(index)));
    // The event takes the description without the lookup that gives the menu its translated
    // titles.
    track(PreferencesWindowTracking::listeningDeviceSwitchChanged(capitalised(description(*type))));
}

void PreferencesViewController::scheduleFinished(foundation::TimerRef& pending,
                                                 void (PreferencesViewController::*finished)()) {
    // Each move of a slider replaces the timer of the move before, so a drag with many changes
    // ends in one call of the finished method. The caller passes its own timer member, which keeps
    // the two sliders from cancelling each other.
    if (pending) pending->invalidate();
    std::weak_ptr<PreferencesViewController> weak = std::static_pointer_cast<PreferencesViewController>(shared_from_this());
    // Default mode: it waits while the slider is dragged and fires once the drag ends.
    pending = foundation::RunLoop::main().scheduleTimer(0, false, [weak, finished](foundation::Timer&) {
        // The timer holds the screen weakly and can't prolong its life; if the screen is gone, the
        // call is skipped.
        if (auto self = weak.lock()) ((*self).*finished)();
    });
}

void PreferencesViewController::transparencySliderDidChangeValue() {
    // Keeps the value passed to the tuning window between 40% and full opacity, whatever the
    // slider reports. The result is written back so that the thumb and the window agree.
    const double x = std::clamp(transparencySlider->doubleValue(), 0.4, 1.0);
    transparencySlider->setDoubleValue(x);
    if (auto m = mediator()) m->setTuningWindowOpacity(x);
    scheduleFinished(transparencyFinished_, &PreferencesViewController::transparencySliderFinished);
}

void PreferencesViewController::transparencySliderFinished() {
    // The timer has fired and is released here, so the next move starts with no pending one.
    transparencyFinished_ = nullptr;
    track(PreferencesWindowTracking::transparencySliderMoved(transparencySlider->floatValue()));
}

void PreferencesViewController::volumeWarningSliderDidChangeValue() {
    // Limits the level to 50% to 100% before the check below, which then compares a value in
    // range.
    const double x = std::clamp(volumeWarningSlider->doubleValue(), 0.5, 1.0);
    volumeWarningSlider->setDoubleValue(x);
    // While the hint flag is unset, a level above 0.8 is pulled back: a drag to 0.93 puts the
    // slider at 0.8 and 80 is stored. With the flag set, 0.93 stands and 93 is stored.
    if (x > 0.8 && !HintFlags::recommendedVolumeWarningValue.isSet()) {
        volumeWarningSlider->setDoubleValue(0.8);
        std::weak_ptr<TransitionsMediator> weak = mediator();
        // Queued, so the alert opens after this method has finished and the lowered value is
        // already shown and saved. The mediator is held weakly, and no alert appears if it has
        // gone by then.
        foundation::mainQueue().async([weak] {
            if (auto m = weak.lock()) m->showVolumeRecommendationAlert();
        });
    }
    // A hair of tolerance: 0.8 as a double is just under 80/100.
    const int p = static_cast<int>(volumeWarningSlider->doubleValue() * 100 + 1e-9);
    // p is cut to a whole number and not rounded: at 0.857 the label shows 85% and 85 is stored.
    // The thumb stays at 0.857 for now, but the next screen to load starts at 0.85.
    volumeWarningValueLabel->setStringValue(std::to_string(p) + "%");
    updateTooltips();
    // Saved on each move and not just at the end of the drag, so the new level counts right away;
    // only the tracking waits.
    defaults().set(std::string(UserSettings::volumeWarningValue.rawValue()), foundation::Value(static_cast<std::int64_t>(p)));
    scheduleFinished(volumeWarningFinished_, &PreferencesViewController::volumeWarningSliderFinished);
}

void PreferencesViewController::volumeWarningSliderFinished() {
    volumeWarningFinished_ = nullptr;
    // Reads the slider as it stands after the drag, including a level that was pulled back to 0.8.
    track(PreferencesWindowTracking::volumeWarningSliderMoved(volumeWarningSlider->floatValue()));
}

void PreferencesViewController::showLoginWindow() {
    track(PreferencesWindowTracking::logInButtonClicked());
    auto email = defaults().stringForKey(std::string(UserSettings::rememberedEmail.rawValue()));
    // An empty stored address is treated as none, so the log-in screen gets either a usable string
    // or nullopt.
    if (email && email->empty()) email.reset();
    if (auto m = mediator()) m->showLogin(email);
}

void PreferencesViewController::resetPassword() {
    // The click is tracked even if no mail address is found and the method stops below.
    track(PreferencesWindowTracking::resetPasswordButtonClicked());
    auto user = services().user;
    auto email = user ? user->authorizedUserEmail() : std::nullopt;
    // Leaves before the spinner starts. Without a request no completion would come to stop it.
    if (!email) return;
    activityIndicator->startAnimation();
    std::weak_ptr<PreferencesViewController> weak = std::static_pointer_cast<PreferencesViewController>(shared_from_this());
    // The answer can arrive after the screen has closed. The weak pointer then yields nothing and
    // no alert is shown.
    user->resetPassword(*email, [weak](std::optional<UserServiceError> error) {
        auto self = weak.lock();
        if (!self) return;
        // Stopped ahead of the split between success and failure, so neither outcome leaves it
        // turning.
        self->activityIndicator->stopAnimation();
        // Uses the injected alert if there is one. The lambda captures self by reference, which is
        // fine only because it runs inside this callback and isn't kept.
        auto show = [&](const std::string& title, const std::string& message, const std::string& button) {
            if (self->deps_.showAlert) self->deps_.showAlert(title, message, button);
            else showAlert(title, message, button);
        };
        if (!error) {
            show(text("ResetPassword.SuccessTitle", "Password has been reset!"),
                 text("ResetPassword.SuccessMessage", "Please check your inbox."), text("ResetPassword.OK", "OK"));
        } else {
            show(text("PopUp.Oops", "Oops!"), error->localizedDescription(), "OK");
        }
    });
}

}  // namespace app
