/*
 * Runs the application's life cycle, from launch through reopen, sleep and wake to termination, by
 * passing each event to the audio, tracking and window objects it was given. Launch order matters:
 * logging and crash collection come before the services, and defaults are registered before audio
 * starts. Termination is asynchronous: the reply waits for the audio engine's cleanup or a
 * time-out. The hooks in the dependencies are mostly optional and are tested where they are used.
 */
#include "app/shell/app_delegate.h"

#include <sys/utsname.h>

#include <fstream>
#include <memory>

#include "app/audio/audio_feature_service.h"
#include "app/common/app_info.h"
#include "app/desktop/crash_reporter.h"
#include "app/common/hint_flags.h"
#include "app/common/logging_service.h"
#include "app/desktop/open_at_login_controller.h"
#include "app/desktop/services.h"
#include "app/common/user_settings.h"
#include "app/tracking/usage_event_vocabulary.h"
#include "app/tracking/usage_tracking_helper.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"

namespace app {

namespace {

std::string repeat(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// The result is the distribution's name with the kernel in brackets, or the kernel alone when the
// file is missing or has no such entry. If the entry occurs more than once, the last one counts.
std::string systemVersion() {
    std::ifstream in("/etc/os-release");
    std::string line;
    std::string pretty;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        // 12 is the length of "PRETTY_NAME=". The value "Some Linux" in double quotes loses its
        // first and last character below; the size test keeps a lone quote from counting as a
        // pair.
        pretty = line.substr(12);
        if (pretty.size() >= 2 && pretty.front() == '"' && pretty.back() == '"') pretty = pretty.substr(1, pretty.size() - 2);
    }
    utsname name{};
    const std::string kernel = uname(&name) == 0 ? std::string(name.sysname) + " " + name.release : "unknown";
    return pretty.empty() ? kernel : pretty + " (" + kernel + ")";
}

}  // namespace

AppDelegate::AppDelegate(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // These two hooks are called without a test later, so they need defaults. The shared services
    // are looked up only when services() is called, not while the delegate is built.
    if (!deps_.services) deps_.services = [] () -> Services& { return Services::shared(); };
    if (!deps_.microphoneStatus) deps_.microphoneStatus = [] { return MicrophoneStatus::authorized; };
}

// Callers use audio and tracking without a null test, so both must be present; only user may be
// null.
Services& AppDelegate::services() const { return deps_.services(); }

void AppDelegate::applicationDidFinishLaunching() {
    // A second call does nothing, so observers, the launch event and the audio start are not
    // repeated.
    if (launched_) return;
    launched_ = true;
    // Linux has no App Nap to opt out of; the power observers come first.
    if (deps_.startPowerObservers) deps_.startPowerObservers();

    LoggingService::shared();
    VLOG_INFO("\n\n" + repeat("\U0001F53B", 55));

    if (deps_.installCrashReporter) {
        const auto directory =
            deps_.crashesDirectory.empty() ? CrashReporter::defaultCrashesDirectory() : deps_.crashesDirectory;
        // main() armed the handlers before anything else started; here only what
        // earlier runs left is collected, reading the logs only for a report to keep.
        if (!CrashReporter::isArmed()) CrashReporter::arm(directory);
        // The log is passed as a function, so it is read only if the collector asks for it.
        const auto previous =
            CrashReporter::collectEarlierRuns(directory, [] { return LoggingService::shared().logData(); });
        if (previous.crashed) VLOG_VERBOSE("\U0001F4A5 Application recovers from a crash \U0001F4A5");
    }

    auto& services = this->services();
    // An instance that was set earlier is kept. The callback forwards each change of audibility to
    // the usage tracking.
    if (!AudioFeatureService::shared()) {
        AudioFeatureService::setShared(AudioFeatureService::create(
            services.audio, [](bool isAudible) { UsageTrackingHelper::shared().updateUsage(isAudible); }));
    }
    OpenAtLoginController::sharedController();

    UserSettings::registerDefaults();

    const std::string infoBanner = "\n\n" + repeat("\u2139\uFE0F", 39);
    VLOG_INFO(infoBanner);
    VLOG_INFO("Aurvane Velliq v" + appVersion() + " (" + appBuildNumber() + ")");
    VLOG_INFO("Linux: " + systemVersion());
    VLOG_INFO("HW Model: " + hardwareModel());
    const auto email = services.user ? services.user->authorizedUserEmail() : std::nullopt;
    VLOG_INFO("Account: " + email.value_or("not authorized"));
    VLOG_INFO(infoBanner);
    VLOG_INFO("Application did finish launching");

    services.tracking->track(AppEventsTracking::launch().name());
    // The check only writes to the log, so even a denied microphone does not hold back the audio
    // start that follows.
    checkMicrophonePermission();
    services.audio->start(deps_.audioStartCompletion);

    // First run with a tray: the status item shows its hint instead of a window.
    const bool menuBarVisible = deps_.isMenuBarVisible && deps_.isMenuBarVisible();
    // The window is held back only when the hint flag is not yet set and a tray is visible.
    // Without the isMenuBarVisible hook the tray counts as absent, so the window opens.
    if (!HintFlags::menuBarReminder.isSet() && menuBarVisible) return;
    showTuningWindowAndActivate();
}

void AppDelegate::showTuningWindowAndActivate() {
    if (!deps_.windows) return;
    deps_.windows->showRealtimeTuningWindow();
    deps_.windows->activate();
}

void AppDelegate::checkMicrophonePermission() {
    VLOG_INFO("Checking microphone permission...");
    switch (deps_.microphoneStatus()) {
        case MicrophoneStatus::authorized: VLOG_INFO("Checking microphone permission... Authorized"); break;
        // The sound server never asks, so there is nothing to request on Linux.
        case MicrophoneStatus::notDetermined:
            VLOG_INFO("Checking microphone permission... Not determined. Requesting access...");
            break;
        case MicrophoneStatus::denied: VLOG_ERROR("Checking microphone permission... Access denied!"); break;
        case MicrophoneStatus::restricted: VLOG_ERROR("Checking microphone permission... Restricted"); break;
        case MicrophoneStatus::unknown: VLOG_ERROR("Checking microphone permission... Unknown status!"); break;
    }
    VLOG_INFO("Checking microphone permission... Exit");
}

// Replies true at most once; no path replies false, so termination can be delayed but not refused.
void AppDelegate::applicationShouldTerminate(std::function<void(bool)> reply) {
    VLOG_INFO("Application should terminate");
    VLOG_INFO("Postponing termination until AudioController finishes its cleanup");
    if (deps_.setBadgeLabel) deps_.setBadgeLabel(std::nullopt);

    // One answer, whichever comes first: the engine's completion or the time-out.
    auto answered = std::make_shared<bool>(false);
    // Both callbacks carry a copy of this lambda but share the flag, so the second answer finds it
    // set and returns. The flag is a plain bool, which counts on both answers coming on the same
    // thread.
    auto answer = [answered, reply](bool late) {
        if (*answered) return;
        *answered = true;
        if (late) VLOG_ERROR("AudioController did not finish its cleanup in time: terminating anyway");
        else VLOG_INFO("Ready to quit.. Sending ApplicationShouldTerminate message");
        if (reply) reply(true);
    };
    // The timer is set before the engine is asked to quit, so the reply still comes if the engine
    // never calls back. If the engine is quicker, the timer later fires without effect.
    foundation::mainQueue().after(deps_.quitTimeout, [answer] { answer(true); });
    if (deps_.quitAudio) deps_.quitAudio([answer] { answer(false); });
    else services().audio->quit([answer] { answer(false); });
}

void AppDelegate::applicationWillTerminate() {
    VLOG_INFO("Application will terminate");
    services().tracking->track(AppEventsTracking::willTerminate().name());
}

// Open windows are first restored from the dock; a signed-in user then also gets the tuning window
// unless it is already visible. With no window open, a signed-in user gets the tuning window and
// anyone else the login choices. The result is true in every case.
bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    auto& services = this->services();
    services.tracking->track(AppEventsTracking::shouldHandleReopen().name());
    const bool signedIn = services.user && services.user->isAuthorized();
    if (hasVisibleWindows) {
        if (deps_.windows) deps_.windows->deminiaturizeWindows();
        if (!signedIn) return true;
        if (deps_.windows && deps_.windows->isRealtimeTuningWindowVisible()) return true;
        showTuningWindowAndActivate();
        return true;
    }
    if (signedIn) {
        showTuningWindowAndActivate();
    } else if (deps_.windows) {
        deps_.windows->showLoginChoices();
        deps_.windows->activate();
    }
    return true;
}

void AppDelegate::systemWillSleep() {
    VLOG_INFO("System is going to sleep..");
    services().tracking->track(AppEventsTracking::systemWillSleep().name());
    services().audio->handleSystemSleep();
}

void AppDelegate::systemDidWake() {
    VLOG_INFO("System did wake from sleep.");
    // The wake event is tracked before startNewSession(), so it is reported ahead of the new
    // session.
    services().tracking->track(AppEventsTracking::systemDidWake().name());
    services().audio->handleSystemWakeUp();
    services().tracking->startNewSession();
}

// Only records the event; the audio cleanup belongs to applicationShouldTerminate().
void AppDelegate::systemWillPowerOff() {
    VLOG_INFO("System will power off or user requested a logout.");
    services().tracking->track(AppEventsTracking::systemWillPowerOff().name());
}

}  // namespace app
