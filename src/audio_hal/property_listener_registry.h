#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "audio_hal/audio_backend.h"

namespace foundation {
class DispatchQueue;
}

namespace hal {

// The property listeners of one backend and the delivery of its changes: each
// listener hears, on its own queue (main when none), one call per object with the
// changed addresses it matches. A removed listener hears nothing more, even of
// calls already queued. Never calls out while holding its lock.
class PropertyListenerRegistry {
public:
    using Change = std::pair<AudioObjectID, PropertyAddress>;
    struct DeliveryOptions {
        bool dropRepeatedAddresses = false;  // one address once per object and batch
        bool systemObjectLast = false;       // devices hear a batch before the system object
    };

    PropertyListenerID add(AudioObjectID object, const PropertyAddress& address, foundation::DispatchQueue* queue,
                           PropertyListener listener);
    void remove(PropertyListenerID id);
    void removeAll();
    std::size_t count() const;

    // Delivers `changes` (in order) and empties it.
    void deliver(std::vector<Change>& changes, DeliveryOptions options);

private:
    struct Listener {
        AudioObjectID object;
        PropertyAddress address;
        foundation::DispatchQueue* queue;
        std::shared_ptr<PropertyListener> fn;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    mutable std::mutex mutex_;
    std::map<PropertyListenerID, Listener> listeners_;
    PropertyListenerID next_ = 1;
};

}  // namespace hal
