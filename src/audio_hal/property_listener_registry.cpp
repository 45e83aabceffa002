/*
 * Turns a batch of property changes into calls queued for the listeners that match them. deliver()
 * groups the batch by object without the lock, matches the groups under the lock while copying out
 * what each call needs, and queues the calls once the lock is dropped. The copies share the
 * listener function and its alive flag with the map entry, so a queued call can outlive the entry
 * and still learn of its removal.
 */
#include "audio_hal/property_listener_registry.h"

#include <algorithm>
#include <tuple>

#include "foundation/dispatch.h"

namespace hal {

PropertyListenerID PropertyListenerRegistry::add(AudioObjectID object, const PropertyAddress& address,
                                                 foundation::DispatchQueue* queue, PropertyListener listener) {
    std::lock_guard lock(mutex_);
    auto id = next_++;
    listeners_[id] = {object, address, queue, std::make_shared<PropertyListener>(std::move(listener)),
                      std::make_shared<std::atomic<bool>>(true)};
    return id;
}

void PropertyListenerRegistry::remove(PropertyListenerID id) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(id);
    if (it == listeners_.end()) return;
    // Queued calls hold their own reference to this flag, so erasing the entry alone would not
    // stop them. A call that is already running is not waited for.
    it->second.alive->store(false);
    listeners_.erase(it);
}

void PropertyListenerRegistry::removeAll() {
    std::lock_guard lock(mutex_);
    for (auto& [id, l] : listeners_) l.alive->store(false);
    listeners_.clear();
}

std::size_t PropertyListenerRegistry::count() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

void PropertyListenerRegistry::deliver(std::vector<Change>& changes, DeliveryOptions options) {
    if (changes.empty()) return;
    // Group the changes per object, in order, as one listener call each.
    std::vector<std::pair<AudioObjectID, std::vector<PropertyAddress>>> grouped;
    // Changes (A,x), (B,y), (A,z) become A:{x,z} and B:{y}: objects keep the order of their first
    // change.
    for (auto& [obj, addr] : changes) {
        auto it = std::find_if(grouped.begin(), grouped.end(), [&](auto& g) { return g.first == obj; });
        if (it == grouped.end()) {
            grouped.push_back({obj, {addr}});
        } else if (!options.dropRepeatedAddresses ||
                   std::find(it->second.begin(), it->second.end(), addr) == it->second.end()) {
            it->second.push_back(addr);
        }
    }
    changes.clear();
    if (options.systemObjectLast) {
        // Stable, so the devices keep their order: system, 7, 9 becomes 7, 9, system.
        std::stable_partition(grouped.begin(), grouped.end(),
                              [](auto& g) { return g.first != kAudioObjectSystemObject; });
    }
    std::vector<std::tuple<foundation::DispatchQueue*, std::shared_ptr<PropertyListener>,
                           std::shared_ptr<std::atomic<bool>>, AudioObjectID, std::vector<PropertyAddress>>>
        calls;
    {
        std::lock_guard lock(mutex_);
        for (auto& [obj, addrs] : grouped) {
            for (auto& [lid, l] : listeners_) {
                if (l.object != obj) continue;
                std::vector<PropertyAddress> matched;
                for (auto& a : addrs)
                    if (l.address.matches(a)) matched.push_back(a);
                if (!matched.empty()) calls.emplace_back(l.queue, l.fn, l.alive, obj, std::move(matched));
            }
        }
    }
    for (auto& [queue, fn, alive, obj, addrs] : calls) {
        auto* q = queue ? queue : &foundation::mainQueue();
        q->async([fn, alive, obj, addrs] {
            // Tested when the call runs, not when it is queued, so a removal in between still
            // counts.
            if (alive->load()) (*fn)(obj, addrs);
        });
    }
}

}  // namespace hal
