/*
 * Turns a stream of audible and silent polls into usage sessions and disposes of each finished
 * one. updateUsage opens a session and arms a timer on silence; the timer, sleep or a direct call
 * of endSession closes it. The length then goes to finish, which reports it, drops it or raises an
 * alert.
 */
#include "app/tracking/usage_tracking_helper.h"

#include <cmath>
#include <cstdint>

#include "app/common/string_extensions.h"
#include "app/tracking/tracking_service.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"

namespace app {

namespace {
double now() { return foundation::RunLoop::main().now(); }
std::string whole(double v) { return std::to_string(static_cast<std::int64_t>(v)); }
}  // namespace

UsageTrackingHelper& UsageTrackingHelper::shared() {
    static UsageTrackingHelper* helper = new UsageTrackingHelper();
    return *helper;
}

UsageTrackingHelper::UsageTrackingHelper(Hooks hooks) : hooks_(std::move(hooks)) {}

// The timer's callback holds a raw this, so it must not outlive the helper.
UsageTrackingHelper::~UsageTrackingHelper() { cancelExpiration(); }

void UsageTrackingHelper::setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

void UsageTrackingHelper::setAlertHooks(AlertPresenter showAlert, std::function<void()> sendLogs) {
    hooks_.showAlert = std::move(showAlert);
    hooks_.sendLogs = std::move(sendLogs);
}

void UsageTrackingHelper::updateUsage(bool isAudible) {
    if (asleep_) return;
    if (isAudible) {
        if (!sessionStartedTimestamp_) {
            sessionStartedTimestamp_ = now();
        } else {
            cancelExpiration();
        }
        return;
    }
    // Only the first silent poll arms the timer. Re-arming on each one would keep pushing the
    // deadline back, and the session would not expire while polls went on.
    if (!sessionStartedTimestamp_ || sessionExpirationTimer_) return;
    silenceStartedTimestamp_ = now();
    sessionExpirationTimer_ = foundation::RunLoop::main().scheduleTimer(
        defaultSessionTimeout, false, [this](foundation::Timer&) { expirationTimerFired(); });
}

void UsageTrackingHelper::expirationTimerFired() {
    sessionExpirationTimer_.reset();
    silenceStartedTimestamp_.reset();
    endSession(true);
}

void UsageTrackingHelper::cancelExpiration() {
    if (sessionExpirationTimer_) sessionExpirationTimer_->invalidate();
    sessionExpirationTimer_.reset();
    silenceStartedTimestamp_.reset();
}

void UsageTrackingHelper::endSession(bool expired) {
    if (!sessionStartedTimestamp_) return;
    // A session begun at 100 s that falls silent at 160 s expires at 170 s and counts 170 - 100 -
    // 10 = 60 s.
    finish(now() - *sessionStartedTimestamp_ - (expired ? defaultSessionTimeout : 0));
}

void UsageTrackingHelper::sleep() {
    asleep_ = true;
    if (!sessionStartedTimestamp_) return;
    // Time asleep is not listening time: the session ends where the sound did.
    const double end = silenceStartedTimestamp_.value_or(now());
    // Must precede cancelExpiration, which clears the silence timestamp. Started at 100 and silent
    // since 130, a sleep at 135 gives 30 s.
    const double duration = end - *sessionStartedTimestamp_;
    cancelExpiration();
    finish(duration);
}

void UsageTrackingHelper::wake() { asleep_ = false; }

void UsageTrackingHelper::finish(double duration) {
    sessionStartedTimestamp_.reset();
    // Exactly 3 s is dropped too, and the negated test also discards NaN.
    if (!(duration > minimumUsageDuration)) return;
    if (duration < maximumUsageDuration) {
        auto hub = hooks_.tracking ? hooks_.tracking() : TrackingService::shared();
        if (hub) {
            hub->track(kEventName, EventParameters{{kDurationParameter, whole(duration)}});
        } else {
            VLOG_WARNING("No tracking service; processing session of " + whole(duration) + " s not reported");
        }
        return;
    }
    const auto email = hooks_.authorizedUserEmail ? hooks_.authorizedUserEmail() : std::nullopt;
    if (!email || !isInternalEmail(*email)) return;
    const std::string message = implausibleDurationMessage(duration);
    if (!hooks_.showAlert) {
        VLOG_WARNING(message);
        return;
    }
    // The queued block carries copies of the hooks, so it needs neither the helper nor hooks set
    // later.
    foundation::mainQueue().async([present = hooks_.showAlert, sendLogs = hooks_.sendLogs, message] {
        present("Uh oh", message, "Send Logs", [sendLogs] {
            if (sendLogs) sendLogs();
        });
    });
}

// For 90061 s the text says "25h 1m 1s"; each part is cut to whole units, not rounded.
std::string UsageTrackingHelper::implausibleDurationMessage(double d) {
    return "Application tries to track usage duration that seems implausible (" + whole(d / 3600) + "h " +
           whole(std::fmod(d, 3600) / 60) + "m " + whole(std::fmod(d, 60)) + "s" +
           "). Please share you logs and describe the steps.";
}

}  // namespace app
