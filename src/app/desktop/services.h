#pragma once

#include <functional>
#include <memory>

#include "app/account/reachability_service.h"
#include "app/account/user_service.h"
#include "app/audio/audio_controller.h"
#include "app/profiles/dsp_service.h"
#include "app/tracking/tracking_service.h"

namespace app {

// The process-wide long-lived services: the account service, the reachability monitor,
// the hearing-profile service, the one audio engine and the usage-event hub. Created
// once, on first access of shared(), and never released; the fields never change.
class Services {
public:
    // How each service is made. Tests replace some or all of them; an empty one takes
    // the application's own.
    struct Factories {
        std::function<std::shared_ptr<UserService>()> user;
        std::function<std::shared_ptr<ReachabilityService>()> reachability;
        std::function<std::shared_ptr<DSPService>(bool shouldCreateSynchronizer)> dsp;
        std::function<std::shared_ptr<AudioController>()> audio;
        std::function<std::shared_ptr<TrackingService>(const std::shared_ptr<ReachabilityService>& reachability)>
            tracking;
    };

    // The application's own services.
    static Factories defaultFactories();

    // The single instance, created on first access (exactly once, also under concurrent
    // first access). It also becomes the hub of TrackingService::shared(), of the
    // account library's events and of the processing-session measurement. The first
    // access belongs on the main thread: the services are created there.
    static Services& shared();
    // Sets what shared() will build; false (and nothing changed) once it exists.
    static bool setFactories(Factories factories);

    // Builds the five services in order: account, reachability, hearing profiles (told
    // whether a user is signed in), audio engine, usage-event hub.
    explicit Services(Factories factories = {});
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    const std::shared_ptr<UserService> user;
    const std::shared_ptr<ReachabilityService> reachability;
    const std::shared_ptr<DSPService> dsp;
    const std::shared_ptr<AudioController> audio;
    const std::shared_ptr<TrackingService> tracking;

private:
    Services(Factories completedFactories, int);
    // Makes this instance's hub the process's one.
    void install();
};

}  // namespace app
