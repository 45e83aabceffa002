/*
 * Maps each hint flag to its user-defaults key and back. rawValue holds the only mapping, and
 * fromRawValue searches allCases through it.
 */
#include "app/common/hint_flags.h"

namespace app {

// Kept by hand: a new case missing here would not be found by fromRawValue.
const std::array<HintFlags, 5>& HintFlags::allCases() {
    static constexpr std::array<HintFlags, 5> cases{menuBarReminder, onboardingSlides, aurvaneSwitch,
                                                    recommendedVolumeWarningValue, tuningWizard};
    return cases;
}

std::string_view HintFlags::rawValue() const {
    switch (case_) {
        // These strings are storage keys; changing one makes an already stored flag read false.
        case Case::menuBarReminder: return "menu-bar-hint";
        case Case::onboardingSlides: return "onboarding-slides";
        case Case::aurvaneSwitch: return "xr-switch-hint";
        case Case::recommendedVolumeWarningValue: return "volume-warning-value-hint";
        case Case::tuningWizard: return "tuning-wizard";
    }
    return {};
}

std::optional<HintFlags> HintFlags::fromRawValue(std::string_view key) {
    for (const auto& f : allCases())
        if (f.rawValue() == key) return f;
    return std::nullopt;
}

}  // namespace app
