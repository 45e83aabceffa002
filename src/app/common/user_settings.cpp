/*
 * Maps each setting to its stored key and back, and registers the starting values. Both directions
 * rest on one switch, as the lookup from text walks the list of cases and compares each one's key.
 * A new setting therefore needs an entry in the enum, the list and the switch.
 */
#include "app/common/user_settings.h"

namespace app {

const std::array<UserSettings, 6>& UserSettings::allCases() {
    static constexpr std::array<UserSettings, 6> cases{earSelected,        rememberedEmail,    deviceAutoSwitchType,
                                                       volumeWarningAlert, volumeWarningValue, lastListeningDevice};
    return cases;
}

std::string_view UserSettings::rawValue() const {
    switch (case_) {
        case Case::earSelected: return "kSettings_EarSelected";
        case Case::rememberedEmail: return "kSettings_RememberedEmail";
        case Case::deviceAutoSwitchType: return "kSettings_DeviceAutoSwitchType";
        case Case::volumeWarningAlert: return "kSettings_VolumeWarningAlert";
        case Case::volumeWarningValue: return "kSettings_VolumeWarningValue";
        case Case::lastListeningDevice: return "kSettings_LastListeningDeviceUID";
    }
    // Reached only by a value cast from outside the enumerators.
    return {};
}

std::optional<UserSettings> UserSettings::fromRawValue(std::string_view key) {
    for (const auto& s : allCases())
        if (s.rawValue() == key) return s;
    return std::nullopt;
}

void UserSettings::registerDefaults() {
    // These keys repeat the text in rawValue() and must match it exactly, or a default lands under
    // a key that no setting here uses.
    foundation::Value::Dictionary defaults{
        {"kSettings_EarSelected", foundation::Value(1)},
        {"kSettings_RememberedEmail", foundation::Value(std::string())},
        {"kSettings_DeviceAutoSwitchType", foundation::Value(0)},
        {"kSettings_VolumeWarningAlert", foundation::Value(true)},
        {"kSettings_VolumeWarningValue", foundation::Value(80)},
    };
    store().registerDefaults(defaults);
}

}  // namespace app
