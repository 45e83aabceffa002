/*
 * Builds the process's long-lived services from a set of factories and wires them into the hooks
 * that other modules call. Factories set beforehand wait in a plan behind a mutex; the first
 * shared() marks that plan used, copies it, constructs the services and then installs the hooks.
 * Any factory left empty is replaced by the application's own before construction starts. The
 * installed hooks hold weak pointers, so they do nothing or return nothing once a service is gone.
 */
#include "app/desktop/services.h"

#include <mutex>
#include <utility>

#include "app/account/account_tracking.h"
#include "app/account/online_user_service.h"
#include "app/audio/audio_pipeline.h"
#include "app/profiles/online_dsp_service.h"
#include "app/tracking/in_house_tracking_interface.h"
#include "app/account/reachability_service_status.h"
#include "app/tracking/usage_tracking_helper.h"

namespace app {

namespace {

// A function-local static is made at the first call, so this also works when another file's static
// initialiser gets here first.
std::mutex& factoriesMutex() {
    static std::mutex mutex;
    return mutex;
}

// What shared() builds from; `used` once it has.
struct SharedPlan {
    Services::Factories factories;
    bool used = false;
};

// The plan has no lock of its own: callers hold factoriesMutex() while they read or change it.
SharedPlan& sharedPlan() {
    static SharedPlan plan;
    return plan;
}

// Fetching the defaults creates closures, not services. A test that sets just `audio` therefore
// gets its own engine and the other four defaults, and the default engine is never built.
Services::Factories completed(Services::Factories factories) {
    auto defaults = Services::defaultFactories();
    if (!factories.user) factories.user = std::move(defaults.user);
    if (!factories.reachability) factories.reachability = std::move(defaults.reachability);
    if (!factories.dsp) factories.dsp = std::move(defaults.dsp);
    if (!factories.audio) factories.audio = std::move(defaults.audio);
    if (!factories.tracking) factories.tracking = std::move(defaults.tracking);
    return factories;
}

}  // namespace

Services::Factories Services::defaultFactories() {
    Factories factories;
    factories.user = [] { return std::make_shared<OnlineUserService>(); };
    factories.reachability = [] { return std::make_shared<OnlineReachabilityService>(); };
    factories.dsp = [](bool shouldCreateSynchronizer) {
        return std::make_shared<OnlineDSPService>(shouldCreateSynchronizer);
    };
    factories.audio = [] {
        AudioController::Dependencies dependencies;
        dependencies.pipelineFactory = std::make_shared<DefaultAudioPipelineFactory>();
        return AudioController::create(dependencies);
    };
    factories.tracking = [](const std::shared_ptr<ReachabilityService>& reachability) {
        return TrackingService::create({std::make_shared<InHouseTrackingInterface>()},
                                       std::make_shared<ReachabilityServiceStatus>(reachability));
    };
    return factories;
}

// Replaces the whole plan rather than merging into it: of two calls before the first shared(), the
// second wins, and fields it leaves empty fall back to the defaults.
bool Services::setFactories(Factories factories) {
    std::lock_guard lock(factoriesMutex());
    auto& plan = sharedPlan();
    if (plan.used) return false;
    plan.factories = std::move(factories);
    return true;
}

Services& Services::shared() {
    // A function-local static: built once even when several threads arrive together.
    static Services* const instance = [] {
        Factories factories;
        {
            std::lock_guard lock(factoriesMutex());
            auto& plan = sharedPlan();
            // Set under the same lock as the copy, so a concurrent setFactories() either gets in
            // before the copy or is refused. The lock is released before construction, so
            // factories run without it. They must not call shared(), which would re-enter the
            // static's own initialisation.
            plan.used = true;
            factories = plan.factories;
        }
        auto* services = new Services(std::move(factories));  // never released
        // Hooks are installed for the shared instance alone; a Services constructed directly
        // leaves the process-wide hooks as they are.
        services->install();
        return services;
    }();
    return *instance;
}

// Member order is the creation order: the hearing-profile service learns from the new
// account service whether a user is already signed in.
Services::Services(Factories factories)
    : Services(completed(std::move(factories)), 0) {}

// The unnamed int merely tells this overload from the public one. Fields initialise in their
// declaration order, and `dsp` reads `user` while `tracking` reads `reachability`, so reordering
// them in the class would read unbuilt members.
Services::Services(Factories factories, int)
    : user(factories.user()),
      reachability(factories.reachability()),
      dsp(factories.dsp(user && user->isAuthorized())),
      audio(factories.audio()),
      tracking(factories.tracking(reachability)) {
    if (auto online = std::dynamic_pointer_cast<OnlineUserService>(user)) {
        // Applies to the online account service; another implementation from a test factory is
        // left alone. If the monitor is gone, the probe answers false, meaning "not known to be
        // offline".
        online->setNetworkOfflineProbe([weak = std::weak_ptr<ReachabilityService>(reachability)] {
            auto monitor = weak.lock();
            return monitor && monitor->currentStatus() == Reachability::Connection::unavailable;
        });
    }
}

void Services::install() {
    TrackingService::setShared(tracking);
    std::weak_ptr<TrackingService> hub = tracking;
    AccountTracking::setTrackHook([hub](const std::string& rawEvent, const std::optional<TrackingParameters>& parameters) {
        if (auto service = hub.lock()) service->track(rawEvent, parameters);
    });

    // The alert for an implausible session and its "Send Logs" action come with the
    // windows; until then the alert text only goes to the log.
    std::weak_ptr<UserService> account = user;
    UsageTrackingHelper::Hooks hooks;
    hooks.tracking = [hub] { return hub.lock(); };
    hooks.authorizedUserEmail = [account]() -> std::optional<std::string> {
        auto service = account.lock();
        return service ? service->authorizedUserEmail() : std::nullopt;
    };
    UsageTrackingHelper::shared().setHooks(std::move(hooks));
}

}  // namespace app
