/*
 * Pins down the exact event names and parameters that the tracking vocabulary produces, since a
 * changed string would reach the back end as a different event. A table pairs each event with its
 * expected output, and one parameterized test builds the event and compares both parts through the
 * common base type. Smaller tests cover the formatting of numbers, checkboxes, ears and errors
 * that those parameters rely on. The last tests send events through a shared hub into a recording
 * back end and check how event values compare.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tracking/tracking_service.h"
#include "app/tracking/tracking_value.h"
#include "app/tracking/usage_event_vocabulary.h"
#include "tracking_test_support.h"

namespace {

using app::EventParameters;

// Holds a factory instead of the event itself: test parameters are copied, and a unique_ptr to an
// event could not be.
struct EventCase {
    std::function<std::unique_ptr<app::TrackableEvent>()> make;
    std::string name;
    std::optional<EventParameters> parameters;
};

// E is deduced as the concrete event type, so the copy made on each call keeps its payload and is
// not cut down to the base class.
template <class E>
std::function<std::unique_ptr<app::TrackableEvent>()> ev(E e) {
    return [e] { return std::make_unique<E>(e); };
}

class VocabularyTest : public testing::TestWithParam<EventCase> {};

TEST_P(VocabularyTest, NameAndParametersAreExact) {
    const auto event = GetParam().make();
    EXPECT_EQ(event->name(), GetParam().name);
    // The optional is compared as a whole, so an event without parameters must give nullopt; an
    // empty map would not match.
    EXPECT_EQ(event->parameters(), GetParam().parameters) << GetParam().name;
}

using namespace app;
using P = EventParameters;
using M = MenuItemTracking;

// Several expected strings do not follow from the method names, so copy them from the table and do
// not derive them. For example, appleSignInRequestCancelled yields a name ending in "Canceled",
// resetPasswordFailed ends in "Error", and the login button of RealtimeTuningTracking is reported
// under "ControlPanel". An empty profile name is still sent as a parameter, and the wizard's paths
// are joined with commas.
INSTANTIATE_TEST_SUITE_P(
    Table, VocabularyTest,
    testing::Values(
        EventCase{ev(AppEventsTracking::screenOpened("Prefs")), "ScreenOpened", P{{"screenID", "Prefs"}}},
        EventCase{ev(AppEventsTracking::launch()), "AppLaunch", std::nullopt},
        EventCase{ev(AppEventsTracking::systemWillPowerOff()), "AppSystemWillPowerOff", std::nullopt},
        EventCase{ev(LoginChoicesWindowTracking(LoginChoicesWindowTracking::emailLoginButtonClicked)),
                  "LoginChoicesWindowEmailLoginButtonClicked", std::nullopt},
        EventCase{ev(LoginWindowTracking::rememberMeCheckboxToggled(false)), "LoginWindowRememberMeCheckboxToggled",
                  P{{"value", "Off"}}},
        EventCase{ev(LoginWindowTracking::logInButtonClicked()), "LoginWindowLogInButtonClicked", std::nullopt},
        EventCase{ev(SignUpWindowTracking::errorShown("Too short")), "SignUpWindowErrorShown",
                  P{{"error", "Too short"}}},
        EventCase{ev(UserAuthTracking::appleSignInRequestCancelled()), "UserAuthAppleSignInRequestCanceled",
                  std::nullopt},
        EventCase{ev(UserAuthTracking::resetPasswordFailed("No network")), "UserAuthResetPasswordError",
                  P{{"error", "No network"}}},
        EventCase{ev(UserAuthTracking::registrationSuccess()), "UserAuthRegistrationSuccess", std::nullopt},
        EventCase{ev(UserAuthTracking::logout()), "UserAuthLogout", std::nullopt},
        EventCase{ev(ReachabilityTracking::connectionPresent("WiFi")), "ReachabilityConnectionPresent",
                  P{{"type", "WiFi"}}},
        EventCase{ev(ReachabilityTracking::connectionLost()), "ReachabilityConnectionLost", std::nullopt},
        EventCase{ev(PreferencesWindowTracking::transparencySliderMoved(0.756f)),
                  "PreferencesWindowTransparencySliderMoved", P{{"value", "0.76"}}},
        EventCase{ev(PreferencesWindowTracking::listeningDeviceSwitchChanged("Prompt")),
                  "PreferencesWindowListeningDeviceSwitchChanged", P{{"switch_type", "Prompt"}}},
        EventCase{ev(PreferencesWindowTracking::openAtLoginCheckboxToggled(true)),
                  "PreferencesWindowOpenAtLoginCheckboxToggled", P{{"value", "On"}}},
        EventCase{ev(RealtimeTuningTracking::renameProfileSuccess("Old", "New")), "RenameProfileSuccess",
                  P{{"old_name", "Old"}, {"new_name", "New"}}},
        EventCase{ev(RealtimeTuningTracking::sliderMoved("Volume Slider", "Both", 0.125)), "SliderMoved",
                  P{{"name", "Volume Slider"}, {"ear", "Both"}, {"value", "0.13"}}},
        EventCase{ev(RealtimeTuningTracking::profileSelected("")), "ProfileSelected", P{{"profile_name", ""}}},
        EventCase{ev(RealtimeTuningTracking::listeningDeviceSelected("Headphones")), "ListeningDeviceSelected",
                  P{{"output_device", "Headphones"}}},
        EventCase{ev(RealtimeTuningTracking::logInButtonClicked()), "ControlPanelLoginButtonClicked", std::nullopt},
        EventCase{ev(RealtimeTuningTracking::deleteProfileFailed("Locked")), "DeleteProfileError",
                  P{{"error", "Locked"}}},
        EventCase{ev(TuningWizardTracking::finished(std::vector<std::string>{"001", "002", "999"},
                                                    std::vector<std::string>{"001", "999"})),
                  "TWFlowFinished", P{{"raw_path", "001,002,999"}, {"final_path", "001,999"}}},
        EventCase{ev(TuningWizardTracking::error(TuningWizardTracking::kMissingPresets)), "TWFlowError",
                  P{{"error", "Missing Presets"}}},
        EventCase{ev(TuningWizardTracking::previousStep()), "TWFlowBackToPreviousStep", std::nullopt},
        EventCase{ev(M(M::Item::logIn, M::Source::iconMenu)), "MenuItemLogIn", P{{"source", "Icon Menu"}}},
        EventCase{ev(M(M::Item::openCycleDuration, M::Source::mainMenu)), "MenuItemOpenCycleDuration",
                  P{{"source", "Main Menu"}}},
        EventCase{ev(M(M::Item::quit, M::Source::mainMenu)), "MenuItemQuit", P{{"source", "Main Menu"}}},
        EventCase{ev(AudioProblemTracking(AudioProblemTracking::Reason::audioArtifacts)), "AudioProblem",
                  P{{"reason", "Audio Artifacts"}}},
        EventCase{ev(ProfileActionsTracking(ProfileActionsTracking::saveAsButtonClicked)),
                  "ProfileActionsSaveAsButtonClicked", std::nullopt}));

// The value is kept as a double so that one row can feed both the float and the double form of the
// formatter.
struct FloatCase {
    double value;
    std::string text;
};
class FloatRuleTest : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatRuleTest, RoundsToHundredthsInShortestForm) {
    // Narrowing to float shifts values such as 0.756 slightly, and the text must still come out
    // the same as for the double below.
    EXPECT_EQ(tracking_value::slider(static_cast<float>(GetParam().value)), GetParam().text) << GetParam().value;
    EXPECT_EQ(tracking_value::slider(GetParam().value), GetParam().text) << GetParam().value;
}

// 0.125 is exact in binary, so it is a true tie: it goes away from zero, to 0.13, and its negative
// to -0.13. 12.3449 becomes 12.34 because it is rounded once; going through 12.345 first could
// give 12.35. Trailing zeros are dropped, but one decimal always stays, hence 0.5 and 1.0.
INSTANTIATE_TEST_SUITE_P(Table, FloatRuleTest,
                         testing::Values(FloatCase{0.756, "0.76"}, FloatCase{0.5, "0.5"}, FloatCase{1, "1.0"},
                                         FloatCase{0.125, "0.13"}, FloatCase{-0.125, "-0.13"},
                                         FloatCase{0, "0.0"}, FloatCase{12.3449, "12.34"},
                                         FloatCase{-3, "-3.0"}));

TEST(TrackingValueTest, CheckboxEarAndNumbers) {
    EXPECT_EQ(tracking_value::checkbox(ui::ControlState::On), "On");
    EXPECT_EQ(tracking_value::checkbox(ui::ControlState::Off), "Off");
    // There is no third text for a mixed checkbox; it counts as off.
    EXPECT_EQ(tracking_value::checkbox(ui::ControlState::Mixed), "Off");
    EXPECT_EQ(tracking_value::ear(0), "Left");
    EXPECT_EQ(tracking_value::ear(1), "Both");
    EXPECT_EQ(tracking_value::ear(2), "Right");
    // An index outside 0 to 2 falls back to "Both", the same text as the middle position.
    EXPECT_EQ(tracking_value::ear(-1), "Both");
    EXPECT_EQ(tracking_value::integer(-42), "-42");
    // A local type with nothing but localizedDescription() is enough, which shows that the
    // formatter asks for that method and not for a common error base class.
    struct Failure {
        std::string localizedDescription() const { return "Kein Netz"; }
    };
    EXPECT_EQ(tracking_value::error(Failure{}), "Kein Netz");
}

TEST(TrackableEventTest, TrackReachesTheSharedHubWithItsOwnParameters) {
    tracking_test::TempDefaults defaults;
    // The hub is given pointers to the defaults and the center, so both are declared ahead of it
    // and are destroyed after it.
    foundation::NotificationCenter center;
    auto backEnd = std::make_shared<tracking_test::RecordingBackEnd>();
    auto hub = TrackingService::create({backEnd}, nullptr, {defaults.get(), &center, nullptr});
    AppEventsTracking::launch().track();  // no hub yet: dropped
    TrackingService::setShared(hub);
    LoginWindowTracking::errorShown("Wrong password").track();
    AppEventsTracking::systemDidWake().track();
    // The shared slot outlives this test, so it is cleared here; otherwise later tests would track
    // into a hub whose defaults and center are gone.
    TrackingService::setShared(nullptr);
    // Two records out of three calls: the launch event was not stored up and sent once a hub was
    // set. The assertion also stops the test before the indexing below could run past the end.
    ASSERT_EQ(backEnd->singles.size(), 2u);
    EXPECT_EQ(backEnd->singles[0].name, "LoginWindowErrorShown");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(backEnd->singles[0].parameters, (P{{"error", "Wrong password"}}));
    EXPECT_EQ(backEnd->singles[1].name, "AppSystemDidWake");
    EXPECT_FALSE(backEnd->singles[1].parameters);
}

TEST(TrackableEventTest, CasesCompareByCaseAndPayload) {
    EXPECT_EQ(LoginWindowTracking::errorShown("a"), LoginWindowTracking::errorShown("a"));
    // The same case with another payload is a different value, so the payload takes part in
    // equality, while kind() looks at the case alone.
    EXPECT_FALSE(LoginWindowTracking::errorShown("a") == LoginWindowTracking::errorShown("b"));
    EXPECT_EQ(LoginWindowTracking::errorShown("a").kind(), LoginWindowTracking::Case::errorShown);
    // Equal values must hash alike, or unordered containers would fail to find them.
    EXPECT_EQ(std::hash<LoginChoicesWindowTracking>{}(LoginChoicesWindowTracking::signUpButtonClicked),
              std::hash<LoginChoicesWindowTracking>{}(LoginChoicesWindowTracking::signUpButtonClicked));
}

}  // namespace
