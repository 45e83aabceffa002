#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "audio_hal/audio_backend.h"
#include "audio_hal/property_listener_registry.h"

namespace foundation {
class DispatchQueue;
}

namespace hal {

// The properties of one backend's objects, the answers the property calls of
// AudioBackend give from them, and the delivery of their changes to listeners.
// The model calls are not locked here: the owning backend holds its model lock around
// them. Listener calls lock on their own and may be made with or without it.
//
// How a device ends, the same on every backend:
// - retired: it went while its server stays (unplugged, its sink removed). Reads still
//   answer what it was (name, UID, streams), so whoever hears of it going can tell which
//   device it was; isAlive, isRunning and isRunningSomewhere read 0. Nothing is settable
//   and every write gets badObject.
// - destroyed: the object no longer exists (its server went away). Every call answers
//   as for an id never seen: has and settable false, get and set badObject.
// Either end reaches the object's listeners once, as an isAlive change; nothing after it
// does, since the store keeps an ended object's last state and drops later updates.
class PropertyStore {
public:
    struct Property {
        PropertyValue value;
        bool settable = false;
    };
    // Changes collected under the model lock, delivered by flush().
    struct Changes {
        std::vector<PropertyListenerRegistry::Change> list;
        void add(AudioObjectID object, const PropertyAddress& address) { list.emplace_back(object, address); }
        bool empty() const { return list.empty(); }
    };
    enum class Life { alive, retired, destroyed };

    explicit PropertyStore(PropertyListenerRegistry::DeliveryOptions delivery = {}) : delivery_(delivery) {}

    // ---- the model (model lock held)

    // Stores a value; `changes` hears of it when the value differs. Ignored once the
    // object has ended.
    void set(AudioObjectID object, const PropertyAddress& address, PropertyValue value, bool settable,
             Changes* changes = nullptr);
    void erase(AudioObjectID object, const PropertyAddress& address);
    // The stored property, whatever the object's life; a scope-independent property asked
    // in another scope is found under the global one.
    const Property* find(AudioObjectID object, const PropertyAddress& address) const;
    // A stored UInt32, 0 when absent or of another type.
    std::uint32_t u32(AudioObjectID object, const PropertyAddress& address) const;
    bool contains(AudioObjectID object) const { return objects_.count(object) != 0; }
    Life life(AudioObjectID object) const;

    // Ends a device as its server stays (see above); its end goes to `changes`.
    void retire(AudioObjectID device, Changes& changes);
    // Ends an object as its server goes. A device that was alive announces it through
    // `changes`; one already retired goes quietly.
    void destroy(AudioObjectID object, Changes& changes);

    // ---- the AudioBackend answers (model lock held)

    bool has(AudioObjectID object, const PropertyAddress& address) const;
    bool settable(AudioObjectID object, const PropertyAddress& address) const;
    OSStatus get(AudioObjectID object, const PropertyAddress& address, PropertyValue& out) const;
    // What every write is checked for before its backend applies it: the object still
    // lives, the property exists, is settable and takes the value's type. noError gives
    // the address the value is stored under (scope-independent ones: global).
    OSStatus checkWrite(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value,
                        PropertyAddress& stored) const;

    // ---- listeners (any thread but the IO ones)

    PropertyListenerID addListener(AudioObjectID object, const PropertyAddress& address,
                                   foundation::DispatchQueue* queue, PropertyListener listener) {
        return listeners_.add(object, address, queue, std::move(listener));
    }
    void removeListener(PropertyListenerID id) { listeners_.remove(id); }
    void removeAllListeners() { listeners_.removeAll(); }
    std::size_t listenerCount() const { return listeners_.count(); }
    // Delivers `changes` in order and empties it; it only queues the listener calls.
    void flush(Changes& changes) { listeners_.deliver(changes.list, delivery_); }

private:
    struct Object {
        std::map<PropertyAddress, Property> props;
        Life life = Life::alive;
    };
    const Object* live(AudioObjectID object) const;  // null when unknown or destroyed

    std::map<AudioObjectID, Object> objects_;
    PropertyListenerRegistry listeners_;
    PropertyListenerRegistry::DeliveryOptions delivery_;
};

}  // namespace hal
