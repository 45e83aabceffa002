#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace foundation {
class NotificationCenter;
class UserDefaults;
}  // namespace foundation

namespace app {

class AudioController;
class AudioFeatureService;
class DSPService;
class ReachabilityService;
class SoftwareUpdater;
class TrackingService;
class UserService;

// Everything the tuning window reaches outside itself, shared by the window and its
// panels. RealtimeTuningViewController::fromServices() fills it from the process's
// services; tests hand in their own.
struct RealtimeTuningDependencies {
    std::shared_ptr<UserService> user;
    std::shared_ptr<ReachabilityService> reachability;
    std::shared_ptr<AudioController> audio;
    std::shared_ptr<TrackingService> tracking;
    std::shared_ptr<DSPService> dsp;                // the profile store (cache, synchroniser)
    std::string flatProfileId;                      // empty: the configured one
    std::shared_ptr<AudioFeatureService> features;  // none: AudioFeatureService::shared()
    std::shared_ptr<SoftwareUpdater> updater;       // none: SoftwareUpdater::shared()
    foundation::UserDefaults* defaults = nullptr;   // none: the standard defaults
    foundation::NotificationCenter* center = nullptr;
    // The coordinator's dialogs; until it sets them they only log.
    std::function<void()> showDriverMissingAlert;
    std::function<void()> showLoginChoices;
    std::function<void()> activateApplication;
    // The first-run starts: the tuning tips and the full tuning wizard.
    std::function<void()> showOnboarding;
    std::function<void()> showTuningWizard;
    // One-button alerts; none: app::showAlert.
    std::function<void(const std::string& title, const std::string& message, const std::string& button,
                       std::function<void()> completion)>
        showAlert;
    // Seconds since the epoch now; none: the system clock.
    std::function<double()> currentDate;

    foundation::UserDefaults& userDefaults() const;
    foundation::NotificationCenter& notificationCenter() const;
    // The flat profile's hearing-profile id: flatProfileId, else the configured one.
    const std::string& flatProfile() const;
    void track(const std::string& event, const std::optional<std::map<std::string, std::string>>& parameters = {}) const;
    void alert(const std::string& title, const std::string& message, const std::string& button,
               std::function<void()> completion = {}) const;
};

}  // namespace app
