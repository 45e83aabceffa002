#pragma once

#include <optional>
#include <string>

#include "app/tracking/delayed_event.h"

namespace app {

// A usage event of the vocabulary: a name and parameters (absent, never empty, for
// events without any). track() hands it to the shared hub on the caller's thread.
class TrackableEvent {
public:
    virtual ~TrackableEvent() = default;
    virtual std::string name() const = 0;
    virtual std::optional<EventParameters> parameters() const = 0;
    // Reported to TrackingService::shared() with its own parameters; dropped (with a
    // debug line) while no hub is set.
    void track() const;
};

}  // namespace app
