/*
 * Resolves the window's optional collaborators at the moment of each call. A value that was handed
 * in wins; otherwise the process-wide defaults, notification centre, configured profile id or
 * alert function is used. Tracking has no such fallback.
 */
#include "app/tuning_window/realtime_tuning_dependencies.h"

#include "app/controls/show_alert.h"
#include "app/tracking/tracking_service.h"
#include "configuration/config.h"
#include "foundation/notification_center.h"
#include "foundation/user_defaults.h"

namespace app {

foundation::UserDefaults& RealtimeTuningDependencies::userDefaults() const {
    return defaults ? *defaults : foundation::UserDefaults::standard();
}

foundation::NotificationCenter& RealtimeTuningDependencies::notificationCenter() const {
    return center ? *center : foundation::NotificationCenter::defaultCenter();
}

const std::string& RealtimeTuningDependencies::flatProfile() const {
    return flatProfileId.empty() ? configuration::Config::flatProfileId() : flatProfileId;
}

void RealtimeTuningDependencies::track(const std::string& event,
                                       const std::optional<std::map<std::string, std::string>>& parameters) const {
    // Without a tracking service the event is dropped silently, so callers need no check of their
    // own.
    if (tracking) tracking->track(event, parameters);
}

void RealtimeTuningDependencies::alert(const std::string& title, const std::string& message,
                                       const std::string& button, std::function<void()> completion) const {
    // The completion is moved into exactly one of the two branches and must not be used
    // afterwards.
    if (showAlert) showAlert(title, message, button, std::move(completion));
    else app::showAlert(title, message, button, std::move(completion));
}

}  // namespace app
