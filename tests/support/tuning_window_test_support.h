/*
 * Builds a tuning window for one test over fakes that the test can script. Constructing the
 * fixture resets the stored settings, creates the tracking hub on a recording back end and, by
 * default, launches the engine; open() then makes the screen from dependencies() and shows it.
 * Tests steer the fakes through their public fields, post notifications through the fixture's own
 * center, and read back recorded events and alert counters. The screen's callbacks point into the
 * fixture, so the destructor lets go of window and screen before the fields they use are
 * destroyed.
 */
#pragma once
// The tuning window on the real audio engine over simulated devices and the virtual
// clock, with a session, a network and a usage-event hub the test sets.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/account/reachability_service.h"
#include "app/account/user_service.h"
#include "app/audio/audio_feature_service.h"
#include "app/desktop/dock_badge.h"
#include "app/tracking/tracking_service.h"
#include "app/tuning_window/realtime_tuning_view_controller.h"
#include "support/audio_controller_test_support.h"
#include "foundation/notification_center.h"
#include "foundation/user_defaults.h"
#include "support/isolated_defaults.h"
#include "ui/window.h"
#include "support/stub_user_service.h"

namespace tuning_window_test {

// A session the test signs in and out; logins are never sent.
class ScriptedUser : public test_support::StubUserService {
public:
    bool isAuthorized() const override { return signedIn; }
    // Derived from the same flag as isAuthorized(), so the two cannot disagree: after logout() the
    // ID is nullopt at once.
    std::optional<std::string> authorizedUserID() const override {
        return signedIn ? std::optional<std::string>("U1") : std::nullopt;
    }
    bool isLoginInProgress() const override { return loginInProgress; }
    void logout() override { signedIn = false; }

    bool signedIn = true;
    bool loginInProgress = false;
};

class ScriptedReachability : public app::ReachabilityService {
public:
    app::Reachability::Connection currentStatus() const override { return status; }
    // Read afresh by currentStatus(), so a new value shows at the next call; assigning it
    // announces nothing by itself.
    app::Reachability::Connection status = app::Reachability::Connection::wifi;
};

// Records every event the hub hands on, with its parameters.
class RecordingBackEnd : public app::TrackingInterface {
public:
    struct Event {
        std::string name;
        std::map<std::string, std::string> parameters;
    };
    void start() override {}
    void startNewSession() override {}
    void setUserID(std::optional<std::string>) override {}
    void track(const std::string& rawEvent, const std::optional<app::EventParameters>& parameters,
               app::DeliveryCompletion completion) override {
        {
            // The lock covers just the append and is released before the completion runs, so a
            // completion that calls named() does not deadlock on this non-recursive mutex.
            std::lock_guard lock(mutex);
            events.push_back({rawEvent, parameters.value_or(app::EventParameters{})});
        }
        if (completion) completion({});
    }
    // Batches are acknowledged but not recorded, so named() shows single events alone.
    void track(const std::vector<app::DelayedEvent>&, app::DeliveryCompletion completion) override {
        if (completion) completion({});
    }
    // Returns copies taken under the lock, in order of arrival, so the caller can inspect them
    // while further events come in.
    std::vector<Event> named(const std::string& name) {
        std::lock_guard lock(mutex);
        std::vector<Event> out;
        for (auto& e : events)
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::mutex mutex;
    std::vector<Event> events;
};

// Settings the window reads from the standard defaults, cleared around each test.
inline void clearWindowSettings() {
    auto& defaults = foundation::UserDefaults::standard();
    for (const char* key : {"kSettings_EarSelected", "xr-switch-hint"}) defaults.removeObject(key);
}

// One window per test on a launched engine. The switch hint is marked as seen unless
// a test wants it.
class WindowFixture : public ControllerFixture {
public:
    explicit WindowFixture(hal::SimAudioBackend::Options options = {}, bool launchEngine = true)
        : ControllerFixture(std::move(options)) {
        (void)kIsolatedConfigHomeReady;
        // Clearing comes before marking the hint, since clearWindowSettings() removes that same
        // key; swapped, the hint would count as unseen.
        clearWindowSettings();
        foundation::UserDefaults::standard().set("xr-switch-hint", foundation::Value(true));
        tracking = app::TrackingService::create({backEnd}, nullptr);
        if (launchEngine) launched = launch();
    }
    // The body runs before member destruction, so the window is closed while the center, the
    // counters and the fakes still exist. Settings and the dock badge are process-wide and are
    // reset here so that the next test starts clean.
    ~WindowFixture() {
        if (window) window->close();
        window.reset();
        screen.reset();
        tracking.reset();
        clearWindowSettings();
        app::DockBadge::shared().setBadgeLabel(std::nullopt);
    }

    app::RealtimeTuningViewController::Dependencies dependencies() {
        app::RealtimeTuningViewController::Dependencies d;
        d.user = user;
        d.reachability = reachability;
        d.audio = controller;
        d.tracking = tracking;
        d.features = features;
        d.updater = updater;
        // A raw pointer to a member: the fixture has to outlive whatever keeps these dependencies.
        // The lambdas below capture this under the same condition.
        d.center = &center;
        d.showDriverMissingAlert = [this] { ++driverAlerts; };
        d.showLoginChoices = [this] { ++loginChoices; };
        // Reads the field at call time, so a test can move wallClock after open(); advancing the
        // virtual clock does not change it.
        d.currentDate = [this] { return wallClock; };
        return d;
    }

    // Made, loaded and shown in its window, as the coordinator does.
    app::RealtimeTuningViewController& open() {
        screen = app::RealtimeTuningViewController::make(dependencies());
        windowController = app::RealtimeTuningViewController::makeWindowController(screen);
        windowController->showWindow();
        window = windowController->windowRef();
        // Lets 0.3 virtual seconds pass, so work scheduled within that time of showing has run
        // before the test looks at the screen.
        clock.advance(0.3);
        return *screen;
    }

    void post(const std::string& name, foundation::UserInfo info = {}) { center.post(name, nullptr, std::move(info)); }
    std::vector<RecordingBackEnd::Event> events(const std::string& name) { return backEnd->named(name); }

    std::shared_ptr<ScriptedUser> user = std::make_shared<ScriptedUser>();
    std::shared_ptr<ScriptedReachability> reachability = std::make_shared<ScriptedReachability>();
    std::shared_ptr<RecordingBackEnd> backEnd = std::make_shared<RecordingBackEnd>();
    std::shared_ptr<app::TrackingService> tracking;
    // Null unless a test assigns it before open(), because dependencies() copies the pointer as it
    // stands.
    std::shared_ptr<app::AudioFeatureService> features;
    std::shared_ptr<app::SoftwareUpdater> updater =
        app::SoftwareUpdater::create({});  // no feed: nothing found
    foundation::NotificationCenter center;
    double wallClock = 1'700'000'000.25;
    int driverAlerts = 0;
    int loginChoices = 0;
    bool launched = false;
    std::shared_ptr<app::RealtimeTuningViewController> screen;
    std::shared_ptr<ui::WindowController> windowController;
    std::shared_ptr<ui::Window> window;
};

}  // namespace tuning_window_test
