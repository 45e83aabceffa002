#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/tracking/delayed_event.h"
#include "app/tracking/reachability_status.h"
#include "app/tracking/tracking_interface.h"
#include "foundation/notification_center.h"

namespace foundation {
class UserDefaults;
class DispatchQueue;
}  // namespace foundation

namespace app {

class TrackableEvent;

// Where the hub keeps and learns things. None: the standard user defaults, the default
// notification center and the global queue of default quality of service.
struct TrackingServiceEnvironment {
    foundation::UserDefaults* defaults = nullptr;
    foundation::NotificationCenter* center = nullptr;
    foundation::DispatchQueue* replayQueue = nullptr;
};

// The one usage-event hub. Every event is logged and, while the network is reachable,
// handed at once to each back end in order; while it is not, the event is stored in
// the user defaults and all stored events go to every back end in one batch when a
// "reachabilityChanged" notification finds the network back. Events that a back end
// could not deliver (a failed send, the retryable part of a partly refused one) are
// stored again, so they leave the store only once delivered or refused for good; the
// store keeps the newest kMaximumDelayedEvents. It also forwards the user id from the
// session notifications and starts new back-end sessions on request.
class TrackingService : public std::enable_shared_from_this<TrackingService> {
public:
    static constexpr const char* kDelayedEventsKey = "Streaming_DelayedEvents";
    static constexpr std::size_t kMaximumDelayedEvents = 1000;

    using Environment = TrackingServiceEnvironment;

    // Logs "Tracking service initialized" and registers for the session and
    // reachability notifications; does not start the back ends. A null reachability
    // counts as always reachable.
    static std::shared_ptr<TrackingService> create(std::vector<std::shared_ptr<TrackingInterface>> interfaces,
                                                   std::shared_ptr<const ReachabilityStatusProviding> reachability,
                                                   Environment environment = {});
    ~TrackingService();
    TrackingService(const TrackingService&) = delete;
    TrackingService& operator=(const TrackingService&) = delete;

    // Appends a back end and starts it (main thread, before any replay).
    void add(std::shared_ptr<TrackingInterface> interface);

    void track(const std::string& rawEvent, const std::optional<EventParameters>& parameters = std::nullopt);
    void track(const TrackableEvent& event, const std::optional<EventParameters>& parameters);

    // Schedules the replay of the stored events on the replay queue; returns at once.
    void trackDelayedEvents();
    void startNewSession();

    void handleLogin(const foundation::Notification& notification);
    void handleLogout(const foundation::Notification& notification);
    void handleReachabilityChange();

    // The stored events as they are now (read from the defaults).
    std::vector<DelayedEvent> delayedEvents() const;

    // The hub of the process (none until the services container sets it). Setting it
    // also makes it the sink of screen-open reports; none removes that sink.
    static std::shared_ptr<TrackingService> shared();
    static void setShared(std::shared_ptr<TrackingService> service);

private:
    TrackingService(std::vector<std::shared_ptr<TrackingInterface>> interfaces,
                    std::shared_ptr<const ReachabilityStatusProviding> reachability, Environment environment);
    void registerObservers();
    bool isReachable() const;
    foundation::UserDefaults& defaults() const;

    // Callers hold storeMutex_.
    std::vector<DelayedEvent> readLocked() const;
    void writeLocked(std::vector<DelayedEvent> events);

    void replay();
    void postpone(std::vector<DelayedEvent> events);
    void finishReplay(std::size_t sent, std::vector<DelayedEvent> undelivered);

    std::vector<std::shared_ptr<TrackingInterface>> interfaces_;
    std::shared_ptr<const ReachabilityStatusProviding> reachability_;
    Environment environment_;

    mutable std::mutex storeMutex_;
    // Events at the front of the store that a replay is sending now; they stay stored
    // until the back ends have answered.
    std::size_t inFlight_ = 0;

    std::vector<foundation::ObserverToken> observers_;
};

}  // namespace app
