#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/tracking/delayed_event.h"

namespace app {

// Called once a send has finished, on any thread, with the events the back end could
// not deliver and wants kept for a later replay (in order; empty when every event was
// delivered or refused for good). May be null.
using DeliveryCompletion = std::function<void(std::vector<DelayedEvent> undelivered)>;

// A usage-tracking back end, driven by the TrackingService.
class TrackingInterface {
public:
    virtual ~TrackingInterface() = default;

    // The back end has been added to a running hub.
    virtual void start() = 0;
    // Begin a new analytics session.
    virtual void startNewSession() = 0;
    // The user id for later events; none clears it.
    virtual void setUserID(std::optional<std::string> userID) = 0;
    // Deliver one event.
    virtual void track(const std::string& rawEvent, const std::optional<EventParameters>& parameters,
                       DeliveryCompletion completion) = 0;
    // Deliver a batch kept while offline, in order, in one go.
    virtual void track(const std::vector<DelayedEvent>& delayedEvents, DeliveryCompletion completion) = 0;
};

}  // namespace app
