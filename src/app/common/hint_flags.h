/*
 * Represents each one-time hint as a small value wrapping an enum case, usable as a constant and
 * as a hash key. Reads and writes go through the inherited accessors, which call rawValue to find
 * the defaults entry, so copies of a flag share the same stored state.
 */
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "app/common/settings_configuration_provider.h"

namespace app {

// One-time hint flags: Booleans in the standard user defaults, no registered default,
// so an absent flag reads false.
class HintFlags : public SettingsConfigurationProvider<HintFlags> {
public:
    enum class Case { menuBarReminder, onboardingSlides, aurvaneSwitch, recommendedVolumeWarningValue, tuningWizard };

    // Only declared here, because the class is still incomplete; the constexpr definitions follow
    // it.
    static const HintFlags menuBarReminder;                // "menu-bar-hint"
    static const HintFlags onboardingSlides;               // "onboarding-slides"
    static const HintFlags aurvaneSwitch;                  // "xr-switch-hint"
    static const HintFlags recommendedVolumeWarningValue;  // "volume-warning-value-hint"
    static const HintFlags tuningWizard;                   // "tuning-wizard"

    // Not explicit, so a plain Case converts to a flag.
    constexpr HintFlags(Case c) : case_(c) {}

    static std::optional<HintFlags> fromRawValue(std::string_view key);
    static const std::array<HintFlags, 5>& allCases();

    std::string_view rawValue() const;
    constexpr Case caseValue() const { return case_; }

    bool isSet() const { return boolValue(); }
    // Clearing stores false and keeps the entry; the inherited remove() deletes it.
    void setIsSet(bool value) const { setValue(foundation::Value(value)); }
    void set() const { setIsSet(true); }
    void clear() const { setIsSet(false); }

    bool operator==(const HintFlags&) const = default;

private:
    Case case_;
};

inline constexpr HintFlags HintFlags::menuBarReminder{HintFlags::Case::menuBarReminder};
inline constexpr HintFlags HintFlags::onboardingSlides{HintFlags::Case::onboardingSlides};
inline constexpr HintFlags HintFlags::aurvaneSwitch{HintFlags::Case::aurvaneSwitch};
inline constexpr HintFlags HintFlags::recommendedVolumeWarningValue{HintFlags::Case::recommendedVolumeWarningValue};
inline constexpr HintFlags HintFlags::tuningWizard{HintFlags::Case::tuningWizard};

}  // namespace app

template <>
struct std::hash<app::HintFlags> {
    // Hashes the same case that equality compares, so equal flags get equal hashes.
    std::size_t operator()(const app::HintFlags& f) const noexcept {
        return std::hash<int>()(static_cast<int>(f.caseValue()));
    }
};
