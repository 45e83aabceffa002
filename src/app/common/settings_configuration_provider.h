#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/user_defaults.h"
#include "foundation/value.h"

namespace app {

// Accessors for a type whose raw value is the key of one entry in the standard user
// defaults. `Derived` supplies `rawValue()`; it may hide `registerDefaults()`.
template <class Derived>
class SettingsConfigurationProvider {
public:
    // The stored value, else the registered default, else none.
    std::optional<foundation::Value> value() const { return store().object(key()); }
    // Stores the value; none (or a null value) removes the key.
    void setValue(const std::optional<foundation::Value>& value) const {
        if (!value || value->isNull()) store().removeObject(key());
        else store().set(key(), *value);
    }
    bool boolValue() const { return store().boolForKey(key()); }
    std::int64_t integerValue() const { return store().integerForKey(key()); }
    // Only text reads as text.
    std::optional<std::string> stringValue() const {
        auto v = value();
        if (v && v->stringValue()) return *v->stringValue();
        return std::nullopt;
    }
    // Removes the stored value, so the registered default shows again.
    void remove() const { store().removeObject(key()); }
    static void registerDefaults() {}

    bool operator==(const SettingsConfigurationProvider&) const = default;

protected:
    static foundation::UserDefaults& store() { return foundation::UserDefaults::standard(); }

private:
    std::string key() const { return std::string(static_cast<const Derived&>(*this).rawValue()); }
};

}  // namespace app
