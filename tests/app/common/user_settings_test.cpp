/*
 * Pins down how settings and hint flags behave on top of the standard defaults: which value shows
 * when nothing is stored, what removal, clearing and wrong kinds do, and which exact keys are
 * used. The fixture first removes the stored values and then registers the defaults, so each test
 * starts as a fresh account would. Two plain tests without the fixture cover the device switch
 * type, with its raw numbers and translated descriptions, and the arrow key codes.
 */
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "app/common/device_auto_switch_type.h"
#include "app/common/hint_flags.h"
#include "app/common/keyboard_key_codes.h"
#include "app/common/user_settings.h"

namespace app {
namespace {

using foundation::UserDefaults;
using foundation::Value;

class UserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The standard defaults are shared by the tests of this process, so a value stored by one
        // test would show up in the next without these removals.
        for (const auto& s : UserSettings::allCases()) s.remove();
        for (const auto& f : HintFlags::allCases()) f.remove();
        UserSettings::registerDefaults();
    }
};

TEST_F(UserSettingsTest, FreshAccountReadsTheRegisteredDefaults) {
    EXPECT_EQ(UserSettings::earSelected.integerValue(), 1);
    EXPECT_EQ(UserSettings::deviceAutoSwitchType.integerValue(), 0);
    EXPECT_TRUE(UserSettings::volumeWarningAlert.boolValue());
    EXPECT_EQ(UserSettings::volumeWarningValue.integerValue(), 80);
    // The registered default is an empty string, so the optional holds a value here. Comparing
    // with nullopt would fail.
    EXPECT_EQ(UserSettings::rememberedEmail.stringValue(), std::optional<std::string>(""));
    for (const auto& f : HintFlags::allCases()) EXPECT_FALSE(f.isSet()) << f.rawValue();
    // Registered defaults are not written to the store.
    EXPECT_FALSE(UserDefaults(UserDefaults::standardPath()).object("kSettings_VolumeWarningValue").has_value());
}

TEST_F(UserSettingsTest, RemovingAStoredValueShowsTheDefaultAgain) {
    UserSettings::volumeWarningValue.setValue(Value(95));
    EXPECT_EQ(UserSettings::volumeWarningValue.integerValue(), 95);
    // Same entry as direct access to the standard defaults.
    EXPECT_EQ(UserDefaults::standard().integerForKey("kSettings_VolumeWarningValue"), 95);
    // Removal takes away only the stored 95. The registered 80 lies underneath and becomes visible
    // again.
    UserSettings::volumeWarningValue.remove();
    EXPECT_EQ(UserSettings::volumeWarningValue.integerValue(), 80);

    UserSettings::rememberedEmail.setValue(Value("a@b.example"));
    EXPECT_EQ(UserSettings::rememberedEmail.stringValue(), std::optional<std::string>("a@b.example"));
    UserSettings::rememberedEmail.setValue(std::nullopt);  // writing none removes, as remove() does
    // The result is the registered empty string and not nullopt, because a registered default
    // survives the removal.
    EXPECT_EQ(UserSettings::rememberedEmail.value(), std::optional<Value>(Value("")));
}

TEST_F(UserSettingsTest, WrongKindsReadAsFallbacks) {
    UserSettings::earSelected.setValue(Value("left"));
    // A stored value hides the registered one even when its kind is wrong. The text "left" gives 0
    // as an integer, not the registered 1.
    EXPECT_EQ(UserSettings::earSelected.integerValue(), 0);
    // The registered 80 is a number, and a string read does not turn it into "80".
    EXPECT_EQ(UserSettings::volumeWarningValue.stringValue(), std::nullopt);
    EXPECT_FALSE(HintFlags::tuningWizard.boolValue());
    // No default is registered for this flag, so its raw value is absent, while the boolean read
    // above turns that absence into false.
    EXPECT_EQ(HintFlags::tuningWizard.value(), std::nullopt);
}

TEST_F(UserSettingsTest, KeysAreExactAndCaseSensitive) {
    const char* settingKeys[] = {"kSettings_EarSelected", "kSettings_RememberedEmail", "kSettings_DeviceAutoSwitchType",
                                 "kSettings_VolumeWarningAlert", "kSettings_VolumeWarningValue",
                                 "kSettings_LastListeningDeviceUID"};
    // Comparing by index fixes the order of allCases() as well as the spelling, and each key is
    // checked in both directions. Reordering the cases breaks this loop even if no key changes.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(UserSettings::allCases()[i].rawValue(), settingKeys[i]);
        EXPECT_EQ(UserSettings::fromRawValue(settingKeys[i]), UserSettings::allCases()[i]);
    }
    const char* hintKeys[] = {"menu-bar-hint", "onboarding-slides", "xr-switch-hint", "volume-warning-value-hint",
                              "tuning-wizard"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(HintFlags::allCases()[i].rawValue(), hintKeys[i]);
        EXPECT_EQ(HintFlags::fromRawValue(hintKeys[i]), HintFlags::allCases()[i]);
    }
    EXPECT_EQ(UserSettings::fromRawValue("kSettings_EarSelected"), UserSettings::earSelected);
    // Only a whole, exact match counts: other letter case, a trailing space, an empty string and a
    // key of the other group all give none.
    for (const char* other : {"ksettings_earselected", "kSettings_EarSelected ", "", "menu-bar-hint"})
        EXPECT_EQ(UserSettings::fromRawValue(other), std::nullopt) << other;
    for (const char* other : {"Menu-Bar-Hint", "kSettings_EarSelected"})
        EXPECT_EQ(HintFlags::fromRawValue(other), std::nullopt) << other;

    // Equal settings must also hash equally for this to work: earSelected goes in twice and is
    // kept once, so three entries leave a size of 2.
    std::unordered_set<UserSettings> set{UserSettings::earSelected, UserSettings::earSelected, UserSettings::volumeWarningAlert};
    EXPECT_EQ(set.size(), 2u);
}

TEST_F(UserSettingsTest, HintFlagsSetAndClear) {
    HintFlags::menuBarReminder.set();
    EXPECT_TRUE(HintFlags::menuBarReminder.isSet());
    EXPECT_TRUE(UserDefaults::standard().boolForKey("menu-bar-hint"));
    EXPECT_FALSE(HintFlags::onboardingSlides.isSet());
    HintFlags::menuBarReminder.clear();
    EXPECT_FALSE(HintFlags::menuBarReminder.isSet());
    // Clearing stores an explicit false, unlike remove(), which would leave this flag without a
    // value. Both read as not set.
    EXPECT_EQ(HintFlags::menuBarReminder.value(), std::optional<Value>(Value(false)));
    HintFlags::aurvaneSwitch.setIsSet(true);
    EXPECT_TRUE(HintFlags::aurvaneSwitch.isSet());
}

TEST(DeviceAutoSwitchType, RawValuesDescriptionsAndOrder) {
    struct Case {
        std::int64_t raw;
        DeviceAutoSwitchType type;
        const char* key;
        const char* english;
    };
    const Case cases[] = {
        {0, DeviceAutoSwitchType::automatic, "Preferences.ListeningDeviceSwitch.Auto", "Automatic"},
        {1, DeviceAutoSwitchType::semiAuto, "Preferences.ListeningDeviceSwitch.Prompt", "Prompt"},
        {2, DeviceAutoSwitchType::manual, "Preferences.ListeningDeviceSwitch.Manual", "Manual"},
    };
    // The index ties three things together: the position in the list of all cases, the raw number
    // and the two texts. Without a lookup table, description() gives the English one.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(kDeviceAutoSwitchTypeAllCases[i], c.type);
        EXPECT_EQ(rawValue(c.type), c.raw);
        EXPECT_EQ(deviceAutoSwitchTypeFromRawValue(c.raw), c.type);
        EXPECT_EQ(descriptionKey(c.type), c.key);
        EXPECT_EQ(description(c.type), c.english);
    }
    // Numbers outside 0 to 2 give none and are not clamped to the nearest case.
    for (std::int64_t bad : {3, -1, 100}) EXPECT_EQ(deviceAutoSwitchTypeFromRawValue(bad), std::nullopt) << bad;

    // This lookup knows a single key and returns none for others, so the two calls below cover
    // both a translated text and the fall back to English.
    auto table = [](std::string_view key) -> std::optional<std::string> {
        if (key == "Preferences.ListeningDeviceSwitch.Prompt") return "Nachfragen";
        return std::nullopt;
    };
    EXPECT_EQ(description(DeviceAutoSwitchType::semiAuto, table), "Nachfragen");
    EXPECT_EQ(description(DeviceAutoSwitchType::manual, table), "Manual");
}

TEST(KeyboardKeyCodes, ArrowKeys) {
    EXPECT_EQ(KeyboardKeyCodes::left, 123);
    EXPECT_EQ(KeyboardKeyCodes::right, 124);
    // Down comes before up in the numbering, so these two are easy to swap.
    EXPECT_EQ(KeyboardKeyCodes::down, 125);
    EXPECT_EQ(KeyboardKeyCodes::up, 126);
}

}  // namespace
}  // namespace app
