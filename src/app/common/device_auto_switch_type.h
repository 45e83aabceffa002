#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// What happens when a new listening device is connected; the value of the setting
// "kSettings_DeviceAutoSwitchType".
enum class DeviceAutoSwitchType : std::int64_t {
    automatic = 0,  // switch to it at once
    semiAuto = 1,   // ask first with the switch prompt
    manual = 2,     // the user chooses
};

// In the order of the preferences pop-up.
inline constexpr std::array<DeviceAutoSwitchType, 3> kDeviceAutoSwitchTypeAllCases{
    DeviceAutoSwitchType::automatic, DeviceAutoSwitchType::semiAuto, DeviceAutoSwitchType::manual};

constexpr std::int64_t rawValue(DeviceAutoSwitchType type) { return static_cast<std::int64_t>(type); }
// 0, 1 and 2 only; none for anything else, negative values included.
std::optional<DeviceAutoSwitchType> deviceAutoSwitchTypeFromRawValue(std::int64_t raw);

// String-table key and English default of a policy's name.
std::string_view descriptionKey(DeviceAutoSwitchType type);
std::string_view englishDescription(DeviceAutoSwitchType type);

// Looks a text up by key; none when the table lacks the key.
using StringTableLookup = std::function<std::optional<std::string>(std::string_view key)>;
// The localised name: the table's text for the key, else the English default.
std::string description(DeviceAutoSwitchType type, const StringTableLookup& lookup = {});

}  // namespace app
