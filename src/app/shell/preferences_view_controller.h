/*
 * Declares a screen that shows and changes the app's preferences, with its collaborators handed in
 * through one Dependencies struct. Parameterless actions do the work, and raw outlet pointers give
 * them the controls. Each of the two sliders has a pair of actions, one for a changing value and
 * one for the finished change, and a timer of its own. Observer tokens sit together in one vector,
 * apart from the open-at-login registration, which is held as a number.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controls/flat_button.h"
#include "app/controls/sliders.h"
#include "app/tracking/trackable_event.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"
#include "ui/check_box.h"
#include "ui/controls.h"
#include "ui/pop_up_button.h"
#include "ui/progress_indicator.h"
#include "ui/view_controller.h"

namespace foundation {
class UserDefaults;
}

namespace app {

class OpenAtLoginController;
class Services;
class TransitionsMediator;

// The preferences screen in the main window: version, backend environment, account
// line with log in or password reset, start at login, the tuning window's
// transparency, the device switch policy and the high-volume warning. Made anew each
// time it is shown; its observers go with it.
class PreferencesViewController : public ui::ViewController {
public:
    // The pointers start null and the functions empty, and the default constructor passes the
    // struct in just that state. services and mediator are functions, so the object is asked for
    // at the call and not when the struct is filled.
    struct Dependencies {
        std::function<Services&()> services;                     // Services::shared()
        std::function<std::shared_ptr<TransitionsMediator>()> mediator;  // TransitionsMediator::shared()
        foundation::UserDefaults* defaults = nullptr;            // the standard defaults
        OpenAtLoginController* openAtLogin = nullptr;            // the shared controller
        foundation::NotificationCenter* center = nullptr;        // the default center
        std::function<void(const std::string& title, const std::string& message, const std::string& button)>
            showAlert;                                           // app::showAlert
        std::string version, build;                              // appVersion(), appBuildNumber()
    };
    static constexpr double kContentWidth = 500;
    static constexpr double kContentHeight = 420;

    PreferencesViewController() : PreferencesViewController(Dependencies{}) {}
    explicit PreferencesViewController(Dependencies dependencies);
    ~PreferencesViewController() override;
    const char* className() const override { return "PreferencesViewController"; }

    void loadView() override;
    void viewDidLoad() override;

    // Actions.
    void updateUserInfo();
    void toggleStartAtLogin();
    void toggleVolumeWarning();
    void deviceAutoSwitchTypeSelected();
    void transparencySliderDidChangeValue();
    void transparencySliderFinished();
    void volumeWarningSliderDidChangeValue();
    void volumeWarningSliderFinished();
    void showLoginWindow();
    void resetPassword();

    // Outlets.
    ui::TextField* versionLabel = nullptr;
    // Null until assigned, like the other outlets, so a freshly constructed controller has no
    // control behind its actions yet.
    ui::TextField* envDescriptionLabel = nullptr;
    ui::TextField* userInfoLabel = nullptr;
    ui::TextField* userInfo = nullptr;
    ui::TextField* buildInfoLabel = nullptr;
    ui::TextField* buildInfo = nullptr;
    ui::CheckBox* startAtLoginCheckbox = nullptr;
    CustomizableSlider* transparencySlider = nullptr;
    ui::PopUpButton* autoSwitchSelector = nullptr;
    ui::TextField* volumeWarningLabel = nullptr;
    ui::CheckBox* volumeWarningCheckbox = nullptr;
    CustomizableSlider* volumeWarningSlider = nullptr;
    ui::TextField* volumeWarningValueLabel = nullptr;
    FlatButton* logInButton = nullptr;
    FlatButton* resetPasswordButton = nullptr;
    ui::ProgressIndicator* activityIndicator = nullptr;

    // Counts the tokens in observers_ alone; openAtLoginObserver_ is not part of the number.
    std::size_t observerCount() const { return observers_.size(); }

private:
    Services& services() const;
    std::shared_ptr<TransitionsMediator> mediator() const;
    foundation::UserDefaults& defaults() const;
    OpenAtLoginController& openAtLogin() const;
    foundation::NotificationCenter& center() const;
    void track(const TrackableEvent& event);
    void updateTooltips();
    // Takes the timer by reference, so it can be replaced in place, and the action as a member
    // pointer, so one helper can serve both sliders.
    void scheduleFinished(foundation::TimerRef& pending, void (PreferencesViewController::*finished)());

    Dependencies deps_;
    std::vector<foundation::ObserverToken> observers_;
    // A plain number, unlike the tokens above: destroying it releases nothing by itself.
    std::uint64_t openAtLoginObserver_ = 0;
    // A timer for each slider, so a pending finish of one is not displaced by the other.
    foundation::TimerRef transparencyFinished_;
    foundation::TimerRef volumeWarningFinished_;
};

}  // namespace app
