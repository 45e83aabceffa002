/*
 * Keeps the current kind of connection and tracks each loss and return of the network as a usage
 * event. The constructor reads the first status, installs the two handlers and then starts the
 * notifier, with the main queue given for the handlers. If no monitor can be created, the status
 * is unavailable and no handler is installed.
 */
#include "app/account/account_log.h"
#include "app/account/account_tracking.h"
#include "app/account/reachability_service.h"

#define REACH_LOG(level, msg) ACCOUNT_LOG_AT("OnlineReachabilityService", level, msg)

namespace app {

OnlineReachabilityService::OnlineReachabilityService(std::shared_ptr<ReachabilityFlagSource> source) {
    using foundation::LogLevel;
    REACH_LOG(LogLevel::Info, "Initializing reachability service...");
    try {
        // A given source is used as it is; a null one selects the internet monitor.
        reachability_ = source ? std::make_unique<Reachability>(std::move(source), foundation::QualityOfService::Default,
                                                                &foundation::mainQueue())
                               : Reachability::forInternet(foundation::QualityOfService::Default, &foundation::mainQueue());
    } catch (const ReachabilityError& error) {
        // Without a monitor the app still runs; usage events are held as if offline.
        REACH_LOG(LogLevel::Error, std::string("Initializing reachability service... Failed: unable to create monitor: ") +
                                       error.what());
        currentStatus_ = Reachability::Connection::unavailable;
        REACH_LOG(LogLevel::Info, "Initializing reachability service... Done");
        return;
    }
    // Read before the notifier starts, so the status holds a real value even if no change is ever
    // reported.
    currentStatus_ = reachability_->connection();

    // Expires with the service: a handler that runs after that returns before it touches a member.
    std::weak_ptr<bool> alive = alive_;
    reachability_->whenReachable = [alive, this](Reachability& reachability) {
        if (alive.expired()) return;
        const auto connection = reachability.connection();
        REACH_LOG(LogLevel::Info, connection == Reachability::Connection::wifi
                                      ? "Reachability status has changed to - Reachable via WiFi"
                                      : "Reachability status has changed to - Reachable via Cellular");
        // Tracked before the status changes: after an outage the hub holds it back
        // and sends it with the other held events.
        AccountTracking::track("ReachabilityConnectionPresent",
                               TrackingParameters{{"type", Reachability::description(connection)}});
        currentStatus_ = connection;
    };
    reachability_->whenUnreachable = [alive, this](Reachability& reachability) {
        if (alive.expired()) return;
        REACH_LOG(LogLevel::Info, "Reachability status has changed to - Not Reachable");
        // The reverse of the order above: the status already says offline when the loss is
        // tracked.
        currentStatus_ = reachability.connection();
        AccountTracking::track("ReachabilityConnectionLost");
    };
    try {
        reachability_->startNotifier();
    } catch (const ReachabilityError&) {
        // Not fatal: the status read above stays in use, without updates.
        REACH_LOG(LogLevel::Error, "Initializing reachability service... Failed: unable to start notifier!");
    }
    REACH_LOG(LogLevel::Info, "Initializing reachability service... Done");
}

OnlineReachabilityService::~OnlineReachabilityService() = default;

}  // namespace app
