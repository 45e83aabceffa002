#include "audio_hal/property_store.h"

namespace hal {

void PropertyStore::set(AudioObjectID object, const PropertyAddress& address, PropertyValue value, bool settable,
                        Changes* changes) {
    auto& p = objects_[object].props[address];
    bool changed = !(p.value == value);
    p.value = std::move(value);
    p.settable = settable;
    if (changes && changed) changes->add(object, address);
}

void PropertyStore::erase(AudioObjectID object, const PropertyAddress& address) {
    auto it = objects_.find(object);
    if (it != objects_.end()) it->second.props.erase(address);
}

const PropertyStore::Property* PropertyStore::find(AudioObjectID object, const PropertyAddress& address) const {
    auto it = objects_.find(object);
    if (it == objects_.end()) return nullptr;
    auto& props = it->second.props;
    auto p = props.find(address);
    if (p != props.end()) return &p->second;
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

bool PropertyStore::has(AudioObjectID object, const PropertyAddress& address) const {
    return find(object, address) != nullptr;
}

bool PropertyStore::settable(AudioObjectID object, const PropertyAddress& address) const {
    auto* p = find(object, address);
    return p && p->settable;
}

OSStatus PropertyStore::get(AudioObjectID object, const PropertyAddress& address, PropertyValue& out) const {
    if (!contains(object)) return status::badObject;
    auto* p = find(object, address);
    if (!p) return status::unknownProperty;
    out = p->value;
    return status::noError;
}

OSStatus PropertyStore::checkWrite(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value,
                                   PropertyAddress& stored) const {
    if (!contains(object)) return status::badObject;
    auto* p = find(object, address);
    if (!p) return status::unknownProperty;
    if (!p->settable) return status::illegalOperation;
    if (p->value.index() != value.index()) return status::badPropertyType;
    stored = address;
    if (isScopeIndependent(address.selector)) stored.scope = scope::global;
    return status::noError;
}

}  // namespace hal
