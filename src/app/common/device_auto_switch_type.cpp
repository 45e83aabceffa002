/*
 * Maps the device switch policy to and from its stored number and to its display text, where a
 * string table supplied by the caller takes precedence over the built-in English.
 */
#include "app/common/device_auto_switch_type.h"

namespace app {

std::optional<DeviceAutoSwitchType> deviceAutoSwitchTypeFromRawValue(std::int64_t raw) {
    // Compares instead of casting, so a stored 7 or -1 gives no value rather than an enumerator
    // that does not exist.
    for (auto type : kDeviceAutoSwitchTypeAllCases)
        if (rawValue(type) == raw) return type;
    return std::nullopt;
}

std::string_view descriptionKey(DeviceAutoSwitchType type) {
    switch (type) {
        case DeviceAutoSwitchType::automatic: return "Preferences.ListeningDeviceSwitch.Auto";
        case DeviceAutoSwitchType::semiAuto: return "Preferences.ListeningDeviceSwitch.Prompt";
        case DeviceAutoSwitchType::manual: return "Preferences.ListeningDeviceSwitch.Manual";
    }
    return {};
}

std::string_view englishDescription(DeviceAutoSwitchType type) {
    switch (type) {
        case DeviceAutoSwitchType::automatic: return "Automatic";
        case DeviceAutoSwitchType::semiAuto: return "Prompt";
        case DeviceAutoSwitchType::manual: return "Manual";
    }
    return {};
}

std::string description(DeviceAutoSwitchType type, const StringTableLookup& lookup) {
    // Calling an empty std::function would throw, hence the test.
    if (lookup) {
        if (auto text = lookup(descriptionKey(type))) return *text;
    }
    return std::string(englishDescription(type));
}

}  // namespace app
