#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/run_loop.h"

namespace app {

class TrackingService;

// Measures how long processed sound is actually audible. The level poller calls
// updateUsage every 0.5 s; a session starts with audible output and ends 10 s after it
// fell silent (unless sound returns first). Its length less those 10 s goes to the hub
// as "ProcessingSession" with "duration" in whole seconds, when longer than 3 s and
// shorter than a day; a day or more is implausible and, for an internal user, brings up
// an alert asking for the logs. A system sleep ends the running session at the moment
// it went silent or, when it was still audible, at the sleep. Main thread only.
class UsageTrackingHelper {
public:
    static constexpr double defaultSessionTimeout = 10;
    static constexpr double minimumUsageDuration = 3;
    static constexpr double maximumUsageDuration = 86400;
    static constexpr const char* kEventName = "ProcessingSession";
    static constexpr const char* kDurationParameter = "duration";

    using AlertPresenter = std::function<void(const std::string& title, const std::string& message,
                                              const std::string& buttonTitle, std::function<void()> completion)>;
    struct Hooks {
        // Where sessions are reported; none: TrackingService::shared().
        std::function<std::shared_ptr<TrackingService>()> tracking;
        // The signed-in user's e-mail address, none while nobody is signed in.
        std::function<std::optional<std::string>()> authorizedUserEmail;
        // The one-button alert; none: the alert text only goes to the log.
        AlertPresenter showAlert;
        // The alert's "Send Logs" action (the feedback e-mail).
        std::function<void()> sendLogs;
    };

    static UsageTrackingHelper& shared();

    explicit UsageTrackingHelper(Hooks hooks = {});
    ~UsageTrackingHelper();
    UsageTrackingHelper(const UsageTrackingHelper&) = delete;
    UsageTrackingHelper& operator=(const UsageTrackingHelper&) = delete;

    void setHooks(Hooks hooks);
    // The windows' part of the hooks, set once the windows exist; the rest stay.
    void setAlertHooks(AlertPresenter showAlert, std::function<void()> sendLogs);

    void updateUsage(bool isAudible);
    // Ends the running session and reports it; `expired` takes off the 10 s of silence.
    void endSession(bool expired);

    // From the application shell: the system goes to sleep / has woken. Polls between
    // the two are ignored.
    void sleep();
    void wake();

    bool isSessionRunning() const { return sessionStartedTimestamp_.has_value(); }
    bool isExpirationPending() const { return sessionExpirationTimer_ != nullptr; }

    // "Application tries to track usage duration that seems implausible (Hh Mm Ss). ..."
    static std::string implausibleDurationMessage(double duration);

private:
    void expirationTimerFired();
    void cancelExpiration();
    void finish(double duration);

    Hooks hooks_;
    foundation::TimerRef sessionExpirationTimer_;
    std::optional<double> sessionStartedTimestamp_;
    std::optional<double> silenceStartedTimestamp_;
    bool asleep_ = false;
};

}  // namespace app
