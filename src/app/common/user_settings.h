#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "app/common/settings_configuration_provider.h"

namespace app {

// The user's settings in the standard user defaults, by key.
class UserSettings : public SettingsConfigurationProvider<UserSettings> {
public:
    enum class Case {
        earSelected,
        rememberedEmail,
        deviceAutoSwitchType,
        volumeWarningAlert,
        volumeWarningValue,
        lastListeningDevice
    };

    static const UserSettings earSelected;            // "kSettings_EarSelected", integer, 1
    static const UserSettings rememberedEmail;        // "kSettings_RememberedEmail", text, ""
    static const UserSettings deviceAutoSwitchType;   // "kSettings_DeviceAutoSwitchType", integer, 0
    static const UserSettings volumeWarningAlert;     // "kSettings_VolumeWarningAlert", Boolean, true
    static const UserSettings volumeWarningValue;     // "kSettings_VolumeWarningValue", integer, 80
    // The UID of the listening device last played on, so a relaunch after a crash
    // starts there; absent until the engine has played on a device.
    static const UserSettings lastListeningDevice;    // "kSettings_LastListeningDeviceUID", text, none

    constexpr UserSettings(Case c) : case_(c) {}

    // Exactly the keys above (case-sensitive); none for any other text.
    static std::optional<UserSettings> fromRawValue(std::string_view key);
    static const std::array<UserSettings, 6>& allCases();

    std::string_view rawValue() const;
    constexpr Case caseValue() const { return case_; }

    // Registers the five defaults in the registration domain, in one call (the last
    // listening device has none).
    static void registerDefaults();

    bool operator==(const UserSettings&) const = default;

private:
    Case case_;
};

inline constexpr UserSettings UserSettings::earSelected{UserSettings::Case::earSelected};
inline constexpr UserSettings UserSettings::rememberedEmail{UserSettings::Case::rememberedEmail};
inline constexpr UserSettings UserSettings::deviceAutoSwitchType{UserSettings::Case::deviceAutoSwitchType};
inline constexpr UserSettings UserSettings::volumeWarningAlert{UserSettings::Case::volumeWarningAlert};
inline constexpr UserSettings UserSettings::volumeWarningValue{UserSettings::Case::volumeWarningValue};
inline constexpr UserSettings UserSettings::lastListeningDevice{UserSettings::Case::lastListeningDevice};

}  // namespace app

template <>
struct std::hash<app::UserSettings> {
    std::size_t operator()(const app::UserSettings& s) const noexcept {
        return std::hash<int>()(static_cast<int>(s.caseValue()));
    }
};
