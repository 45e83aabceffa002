/*
 * Keeps each object's properties with its life state and answers reads and writes according to
 * that state. An object leaves the alive state once and does not return to it; its entry stays in
 * the map, so later updates for the same id are dropped rather than starting a new object. find()
 * looks at stored values only, and its callers add the life check that suits them: reads accept a
 * retired object, writes need a live one.
 */
#include "audio_hal/property_store.h"

namespace hal {

void PropertyStore::set(AudioObjectID object, const PropertyAddress& address, PropertyValue value, bool settable,
                        Changes* changes) {
    // The first set() for an id creates its object, which starts alive.
    auto& obj = objects_[object];
    if (obj.life != Life::alive) return;
    auto& p = obj.props[address];
    // A new property is compared with a default-constructed value, so a first value equal to that
    // is stored but not reported. A change of settable alone is not reported either.
    bool changed = !(p.value == value);
    p.value = std::move(value);
    p.settable = settable;
    if (changes && changed) changes->add(object, address);
}

void PropertyStore::erase(AudioObjectID object, const PropertyAddress& address) {
    auto it = objects_.find(object);
    if (it != objects_.end() && it->second.life == Life::alive) it->second.props.erase(address);
}

const PropertyStore::Property* PropertyStore::find(AudioObjectID object, const PropertyAddress& address) const {
    auto it = objects_.find(object);
    if (it == objects_.end()) return nullptr;
    auto& props = it->second.props;
    auto p = props.find(address);
    if (p != props.end()) return &p->second;
    // An exact match wins; only the scope is replaced in the second try, the element stays as
    // asked.
    if (isScopeIndependent(address.selector) && address.scope != scope::global) {
        p = props.find({address.selector, scope::global, address.element});
        if (p != props.end()) return &p->second;
    }
    return nullptr;
}

std::uint32_t PropertyStore::u32(AudioObjectID object, const PropertyAddress& address) const {
    auto* p = find(object, address);
    auto* v = p ? std::get_if<std::uint32_t>(&p->value) : nullptr;
    return v ? *v : 0;
}

PropertyStore::Life PropertyStore::life(AudioObjectID object) const {
    auto it = objects_.find(object);
    // An id never seen reads as destroyed.
    return it == objects_.end() ? Life::destroyed : it->second.life;
}

void PropertyStore::retire(AudioObjectID device, Changes& changes) {
    auto it = objects_.find(device);
    if (it == objects_.end() || it->second.life != Life::alive) return;
    // A gone device runs nowhere; its last state goes out with its end, in one batch.
    for (auto sel : {selector::isAlive, selector::isRunning, selector::isRunningSomewhere})
        if (find(device, {sel})) set(device, {sel}, 0u, false, &changes);
    // Must come last: set() ignores an object that is no longer alive, so the zeros above would be
    // lost.
    it->second.life = Life::retired;
}

void PropertyStore::destroy(AudioObjectID object, Changes& changes) {
    auto it = objects_.find(object);
    if (it == objects_.end() || it->second.life == Life::destroyed) return;
    // Only the address is reported. The stored value stays as it was, and get() answers badObject
    // from here on.
    if (it->second.life == Life::alive && find(object, {selector::isAlive})) changes.add(object, {selector::isAlive});
    it->second.life = Life::destroyed;
}

const PropertyStore::Object* PropertyStore::live(AudioObjectID object) const {
    auto it = objects_.find(object);
    if (it == objects_.end() || it->second.life == Life::destroyed) return nullptr;
    return &it->second;
}

bool PropertyStore::has(AudioObjectID object, const PropertyAddress& address) const {
    return live(object) && find(object, address);
}

bool PropertyStore::settable(AudioObjectID object, const PropertyAddress& address) const {
    if (life(object) != Life::alive) return false;
    auto* p = find(object, address);
    return p && p->settable;
}

OSStatus PropertyStore::get(AudioObjectID object, const PropertyAddress& address, PropertyValue& out) const {
    if (!live(object)) return status::badObject;
    auto* p = find(object, address);
    if (!p) return status::unknownProperty;
    out = p->value;
    return status::noError;
}

OSStatus PropertyStore::checkWrite(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value,
                                   PropertyAddress& stored) const {
    if (life(object) != Life::alive) return status::badObject;
    auto* p = find(object, address);
    if (!p) return status::unknownProperty;
    if (!p->settable) return status::illegalOperation;
    // Compares which type the variant holds; nothing is converted, and the value's range is not
    // looked at.
    if (p->value.index() != value.index()) return status::badPropertyType;
    stored = address;
    // Mirrors the fallback in find(). Stored under the asked scope, the value would become a
    // second entry that hides the global one.
    if (isScopeIndependent(address.selector)) stored.scope = scope::global;
    return status::noError;
}

}  // namespace hal
