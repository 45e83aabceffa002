/*
 * Hands an event and its own parameters to the shared hub; the local pointer keeps that hub alive
 * meanwhile.
 */
#include "app/tracking/trackable_event.h"

#include "app/tracking/tracking_service.h"
#include "foundation/logging.h"

namespace app {

void TrackableEvent::track() const {
    if (auto hub = TrackingService::shared()) {
        hub->track(*this, parameters());
    } else {
        VLOG_DEBUG("No tracking service yet; event dropped: " + name());
    }
}

}  // namespace app
