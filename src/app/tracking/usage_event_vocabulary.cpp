/*
 * Builds the usage events of the app: a case, the name reported to the back ends and, where there
 * is something to say, string parameters. Most groups use factory functions that fix the name and
 * parameters at creation, while the login choices, menu item, audio problem and profile action
 * groups work out a name or parameters from a stored enum value when asked. Values are turned into
 * text here or arrive as text, so a back end sees strings alone. The reported names and keys are
 * plain literals, often different from the case names, and the compiler notices no change to them.
 */
#include "app/tracking/usage_event_vocabulary.h"

namespace app {

namespace {
// Builds the one-entry parameter set that most events with data use; events with several entries
// write out EventParameters themselves.
EventParameters one(const char* key, std::string value) { return {{key, std::move(value)}}; }

// Puts a comma between ids, not after the last: "a" and "b" give "a,b", a single id stays as it
// is, and an empty list gives an empty string. Ids go in verbatim, without quoting or escaping.
std::string joined(const std::vector<std::string>& ids) {
    std::string text;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) text += ",";
        text += ids[i];
    }
    return text;
}
}  // namespace

// ---- AppEventsTracking ----

AppEventsTracking AppEventsTracking::screenOpened(const std::string& withId) {
    // The one event of this group that carries data, and the one whose reported name lacks the
    // "App" prefix of its neighbours.
    return {Case::screenOpened, "ScreenOpened", one("screenID", withId)};
}
// Events without data leave the third initializer out instead of passing an empty set, in keeping
// with the rule that parameters are absent, never empty.
AppEventsTracking AppEventsTracking::launch() { return {Case::launch, "AppLaunch"}; }
AppEventsTracking AppEventsTracking::willTerminate() { return {Case::willTerminate, "AppWillTerminate"}; }
AppEventsTracking AppEventsTracking::shouldHandleReopen() {
    return {Case::shouldHandleReopen, "AppShouldHandleReopen"};
}
AppEventsTracking AppEventsTracking::systemWillSleep() { return {Case::systemWillSleep, "AppSystemWillSleep"}; }
AppEventsTracking AppEventsTracking::systemDidWake() { return {Case::systemDidWake, "AppSystemDidWake"}; }
AppEventsTracking AppEventsTracking::systemWillPowerOff() {
    return {Case::systemWillPowerOff, "AppSystemWillPowerOff"};
}

// ---- LoginChoicesWindowTracking ----

std::string LoginChoicesWindowTracking::name() const {
    // The names are spelled out per case and there is no default label, so a compiler that checks
    // enum switches can point out a newly added case without a name.
    switch (case_) {
        case appleButtonClicked:
            return "LoginChoicesWindowAppleButtonClicked";
        case facebookButtonClicked:
            return "LoginChoicesWindowFacebookButtonClicked";
        case emailLoginButtonClicked:
            return "LoginChoicesWindowEmailLoginButtonClicked";
        case signUpButtonClicked:
            return "LoginChoicesWindowSignUpButtonClicked";
    }
    // Reached only if case_ holds none of the four values above; the name is then empty.
    return {};
}

// ---- LoginWindowTracking ----

LoginWindowTracking LoginWindowTracking::rememberMeCheckboxToggled(bool newValue) {
    // The new state travels as text: true gives value "On", false gives value "Off".
    return {Case::rememberMeCheckboxToggled, "LoginWindowRememberMeCheckboxToggled",
            one("value", tracking_value::onOff(newValue))};
}
// The text is reported exactly as passed in, under the key "error", which the failure events of
// the other groups share.
LoginWindowTracking LoginWindowTracking::errorShown(const std::string& description) {
    return {Case::errorShown, "LoginWindowErrorShown", one("error", description)};
}
LoginWindowTracking LoginWindowTracking::logInButtonClicked() {
    return {Case::logInButtonClicked, "LoginWindowLogInButtonClicked"};
}
LoginWindowTracking LoginWindowTracking::forgotPasswordButtonClicked() {
    return {Case::forgotPasswordButtonClicked, "LoginWindowForgotPasswordButtonClicked"};
}
LoginWindowTracking LoginWindowTracking::needAccountButtonClicked() {
    return {Case::needAccountButtonClicked, "LoginWindowNeedAccountButtonClicked"};
}

// ---- SignUpWindowTracking ----

SignUpWindowTracking SignUpWindowTracking::errorShown(const std::string& description) {
    // Same case name and key as in the login window group; only the prefix of the reported name
    // tells the two windows apart.
    return {Case::errorShown, "SignUpWindowErrorShown", one("error", description)};
}
SignUpWindowTracking SignUpWindowTracking::signUpButtonClicked() {
    return {Case::signUpButtonClicked, "SignUpWindowSignUpButtonClicked"};
}
SignUpWindowTracking SignUpWindowTracking::privacyPolicyButtonClicked() {
    return {Case::privacyPolicyButtonClicked, "SignUpWindowPrivacyPolicyButtonClicked"};
}
SignUpWindowTracking SignUpWindowTracking::termsOfServiceButtonClicked() {
    return {Case::termsOfServiceButtonClicked, "SignUpWindowTermsOfServiceButtonClicked"};
}

// ---- UserAuthTracking ----

UserAuthTracking UserAuthTracking::failure(Case c, const char* name, const std::string& error) {
    // Shared by the failed outcomes of this group, so they all carry the error text under one key.
    // The name is passed in separately because it cannot be derived from the case: cases end in
    // "Failed", reported names in "Error".
    return {c, name, one("error", error)};
}
UserAuthTracking UserAuthTracking::resetPasswordFailed(const std::string& e) {
    return failure(Case::resetPasswordFailed, "UserAuthResetPasswordError", e);
}
// Success outcomes bypass failure() and carry no parameters, so the name alone says which step
// succeeded.
UserAuthTracking UserAuthTracking::resetPasswordSuccess() {
    return {Case::resetPasswordSuccess, "UserAuthResetPasswordSuccess"};
}
UserAuthTracking UserAuthTracking::emailLoginFailed(const std::string& e) {
    return failure(Case::emailLoginFailed, "UserAuthEmailLoginError", e);
}
UserAuthTracking UserAuthTracking::emailLoginSuccess() { return {Case::emailLoginSuccess, "UserAuthEmailLoginSuccess"}; }
UserAuthTracking UserAuthTracking::emailRegistrationFailed(const std::string& e) {
    return failure(Case::emailRegistrationFailed, "UserAuthEmailRegistrationError", e);
}
UserAuthTracking UserAuthTracking::emailRegistrationSuccess() {
    return {Case::emailRegistrationSuccess, "UserAuthEmailRegistrationSuccess"};
}
UserAuthTracking UserAuthTracking::facebookLoginFailed(const std::string& e) {
    return failure(Case::facebookLoginFailed, "UserAuthFacebookLoginError", e);
}
UserAuthTracking UserAuthTracking::facebookLoginSuccess() {
    return {Case::facebookLoginSuccess, "UserAuthFacebookLoginSuccess"};
}
UserAuthTracking UserAuthTracking::facebookRegistrationFailed(const std::string& e) {
    return failure(Case::facebookRegistrationFailed, "UserAuthFacebookRegistrationError", e);
}
UserAuthTracking UserAuthTracking::facebookRegistrationSuccess() {
    return {Case::facebookRegistrationSuccess, "UserAuthFacebookRegistrationSuccess"};
}
// Sign in with Apple reports its request step separately from the login, registration and linking
// outcomes further down, each with a name of its own.
UserAuthTracking UserAuthTracking::appleSignInRequestSuccess() {
    return {Case::appleSignInRequestSuccess, "UserAuthAppleSignInRequestSuccess"};
}
UserAuthTracking UserAuthTracking::appleSignInRequestCancelled() {
    // The reported name is spelled "Canceled" and the case "Cancelled"; a text search for one
    // spelling does not find the other. Cancelling carries no error text, unlike the failure
    // below.
    return {Case::appleSignInRequestCancelled, "UserAuthAppleSignInRequestCanceled"};
}
UserAuthTracking UserAuthTracking::appleSignInRequestFailed(const std::string& e) {
    return failure(Case::appleSignInRequestFailed, "UserAuthAppleSignInRequestError", e);
}
UserAuthTracking UserAuthTracking::appleLoginFailed(const std::string& e) {
    return failure(Case::appleLoginFailed, "UserAuthAppleLoginError", e);
}
UserAuthTracking UserAuthTracking::appleLoginSuccess() { return {Case::appleLoginSuccess, "UserAuthAppleLoginSuccess"}; }
UserAuthTracking UserAuthTracking::appleRegistrationFailed(const std::string& e) {
    return failure(Case::appleRegistrationFailed, "UserAuthAppleRegistrationError", e);
}
UserAuthTracking UserAuthTracking::appleRegistrationSuccess() {
    return {Case::appleRegistrationSuccess, "UserAuthAppleRegistrationSuccess"};
}
UserAuthTracking UserAuthTracking::appleLinkingFailed(const std::string& e) {
    return failure(Case::appleLinkingFailed, "UserAuthAppleLinkingError", e);
}
UserAuthTracking UserAuthTracking::appleLinkingSuccess() {
    return {Case::appleLinkingSuccess, "UserAuthAppleLinkingSuccess"};
}
// Names no sign-in method, unlike the email, Facebook and Apple registration events above, and is
// a separate event from them.
UserAuthTracking UserAuthTracking::registrationSuccess() {
    return {Case::registrationSuccess, "UserAuthRegistrationSuccess"};
}
UserAuthTracking UserAuthTracking::logout() { return {Case::logout, "UserAuthLogout"}; }

// ---- ReachabilityTracking ----

ReachabilityTracking ReachabilityTracking::connectionPresent(const std::string& type) {
    // The connection type is passed through as given; the matching loss event has no type to
    // report and so no parameters.
    return {Case::connectionPresent, "ReachabilityConnectionPresent", one("type", type)};
}
ReachabilityTracking ReachabilityTracking::connectionLost() {
    return {Case::connectionLost, "ReachabilityConnectionLost"};
}

// ---- PreferencesWindowTracking ----

PreferencesWindowTracking PreferencesWindowTracking::openAtLoginCheckboxToggled(bool v) {
    // Both check boxes of this group go through onOff(), so they report the same two words as the
    // check box of the login window.
    return {Case::openAtLoginCheckboxToggled, "PreferencesWindowOpenAtLoginCheckboxToggled",
            one("value", tracking_value::onOff(v))};
}
PreferencesWindowTracking PreferencesWindowTracking::volumeWarningCheckboxToggled(bool v) {
    return {Case::volumeWarningCheckboxToggled, "PreferencesWindowVolumeWarningCheckboxToggled",
            one("value", tracking_value::onOff(v))};
}
// The float argument selects the float overload of slider(), so rounding happens in float width:
// 0.756 is reported as "0.76" and 1 as "1.0". The volume warning slider below works the same way.
PreferencesWindowTracking PreferencesWindowTracking::transparencySliderMoved(float v) {
    return {Case::transparencySliderMoved, "PreferencesWindowTransparencySliderMoved",
            one("value", tracking_value::slider(v))};
}
PreferencesWindowTracking PreferencesWindowTracking::volumeWarningSliderMoved(float v) {
    return {Case::volumeWarningSliderMoved, "PreferencesWindowVolumeWarningSliderMoved",
            one("value", tracking_value::slider(v))};
}
PreferencesWindowTracking PreferencesWindowTracking::listeningDeviceSwitchChanged(const std::string& v) {
    // Uses the key "switch_type" where the other events of this group with data use "value"; the
    // text itself is passed through unchanged.
    return {Case::listeningDeviceSwitchChanged, "PreferencesWindowListeningDeviceSwitchChanged",
            one("switch_type", v)};
}
PreferencesWindowTracking PreferencesWindowTracking::logInButtonClicked() {
    return {Case::logInButtonClicked, "PreferencesWindowLogInButtonClicked"};
}
PreferencesWindowTracking PreferencesWindowTracking::resetPasswordButtonClicked() {
    return {Case::resetPasswordButtonClicked, "PreferencesWindowResetPasswordButtonClicked"};
}

// ---- RealtimeTuningTracking ----

RealtimeTuningTracking RealtimeTuningTracking::renameProfileSuccess(const std::string& oldName,
                                                                    const std::string& newName) {
    // Needs both names, so the set is written out in full instead of using one(). The reported
    // names of the profile events carry no window prefix.
    return {Case::renameProfileSuccess, "RenameProfileSuccess", EventParameters{{"old_name", oldName}, {"new_name", newName}}};
}
RealtimeTuningTracking RealtimeTuningTracking::renameProfileFailed(const std::string& e) {
    return {Case::renameProfileFailed, "RenameProfileError", one("error", e)};
}
// The profile name goes under "name" here and in the add and delete events, but under
// "profile_name" when a profile is selected.
RealtimeTuningTracking RealtimeTuningTracking::updateProfileSuccess(const std::string& name) {
    return {Case::updateProfileSuccess, "UpdateProfileSuccess", one("name", name)};
}
RealtimeTuningTracking RealtimeTuningTracking::updateProfileFailed(const std::string& e) {
    return {Case::updateProfileFailed, "UpdateProfileError", one("error", e)};
}
RealtimeTuningTracking RealtimeTuningTracking::addProfileSuccess(const std::string& name) {
    return {Case::addProfileSuccess, "AddProfileSuccess", one("name", name)};
}
RealtimeTuningTracking RealtimeTuningTracking::addProfileFailed(const std::string& e) {
    return {Case::addProfileFailed, "AddProfileError", one("error", e)};
}
RealtimeTuningTracking RealtimeTuningTracking::deleteProfileSuccess(const std::string& name) {
    return {Case::deleteProfileSuccess, "DeleteProfileSuccess", one("name", name)};
}
RealtimeTuningTracking RealtimeTuningTracking::deleteProfileFailed(const std::string& e) {
    return {Case::deleteProfileFailed, "DeleteProfileError", one("error", e)};
}
RealtimeTuningTracking RealtimeTuningTracking::aurvaneSwitchToggled(bool v) {
    // Reports the state after the same conversion as the check boxes, "On" or "Off".
    return {Case::aurvaneSwitchToggled, "AurvaneSwitchToggled", one("value", tracking_value::onOff(v))};
}
RealtimeTuningTracking RealtimeTuningTracking::earSelected(const std::string& v) {
    // Takes finished text, not a segment index; tracking_value::ear() is the function that turns
    // an index into "Left", "Right" or "Both".
    return {Case::earSelected, "EarSelected", one("value", v)};
}
RealtimeTuningTracking RealtimeTuningTracking::profileSelected(const std::string& profileName) {
    return {Case::profileSelected, "ProfileSelected", one("profile_name", profileName)};
}
RealtimeTuningTracking RealtimeTuningTracking::listeningDeviceSelected(const std::string& deviceName) {
    // The key is "output_device", although the case and the reported name speak of a listening
    // device.
    return {Case::listeningDeviceSelected, "ListeningDeviceSelected", one("output_device", deviceName)};
}
RealtimeTuningTracking RealtimeTuningTracking::sliderMoved(const std::string& withName, const std::string& forEar,
                                                           double value) {
    // One event serves any slider, told apart by the "name" entry, with the ear beside it. The
    // double argument selects the double overload of slider(), so 0.333 is reported as "0.33".
    return {Case::sliderMoved, "SliderMoved",
            EventParameters{{"name", withName}, {"ear", forEar}, {"value", tracking_value::slider(value)}}};
}
RealtimeTuningTracking RealtimeTuningTracking::aurvaneSwitchHintShown() {
    return {Case::aurvaneSwitchHintShown, "AurvaneSwitchHintShown"};
}
RealtimeTuningTracking RealtimeTuningTracking::logInButtonClicked() {
    // From here to the end of the group the reported names start with "ControlPanel", a prefix the
    // case names lack. This one also writes "Login", while the preferences and login window events
    // write "LogIn".
    return {Case::logInButtonClicked, "ControlPanelLoginButtonClicked"};
}
RealtimeTuningTracking RealtimeTuningTracking::problemButtonClicked() {
    return {Case::problemButtonClicked, "ControlPanelProblemButtonClicked"};
}
RealtimeTuningTracking RealtimeTuningTracking::updateButtonClicked() {
    return {Case::updateButtonClicked, "ControlPanelUpdateButtonClicked"};
}
RealtimeTuningTracking RealtimeTuningTracking::noConnectionButtonClicked() {
    return {Case::noConnectionButtonClicked, "ControlPanelNoConnectionButtonClicked"};
}
RealtimeTuningTracking RealtimeTuningTracking::profileActionsButtonClicked() {
    return {Case::profileActionsButtonClicked, "ControlPanelProfileActionsButtonClicked"};
}
RealtimeTuningTracking RealtimeTuningTracking::volumeInfoButtonClicked() {
    return {Case::volumeInfoButtonClicked, "ControlPanelVolumeInfoButtonClicked"};
}

// ---- TuningWizardTracking ----

TuningWizardTracking TuningWizardTracking::finished(const std::string& rawPath, const std::string& finalPath) {
    // Both paths are single strings by this point; the list overload below ends here too, so the
    // two keys are set in one place.
    return {Case::finished, "TWFlowFinished", EventParameters{{"raw_path", rawPath}, {"final_path", finalPath}}};
}
TuningWizardTracking TuningWizardTracking::finished(const std::vector<std::string>& rawPath,
                                                    const std::vector<std::string>& finalPath) {
    // Flattens each list first: the steps "1", "2", "3" arrive as "1,2,3". An empty list still
    // produces its key, with an empty string as the value.
    return finished(joined(rawPath), joined(finalPath));
}
TuningWizardTracking TuningWizardTracking::error(const std::string& description) {
    // Uses the shared "error" key, and like the rest of this group a reported name that starts
    // with "TWFlow".
    return {Case::error, "TWFlowError", one("error", description)};
}
TuningWizardTracking TuningWizardTracking::started() { return {Case::started, "TWFlowStarted"}; }
TuningWizardTracking TuningWizardTracking::setupSteps() { return {Case::setupSteps, "TWFlowSetupSteps"}; }
TuningWizardTracking TuningWizardTracking::basicQuestions() { return {Case::basicQuestions, "TWFlowBasicQuestions"}; }
TuningWizardTracking TuningWizardTracking::clarifyingQuestions() {
    return {Case::clarifyingQuestions, "TWFlowClarifyingQuestions"};
}
TuningWizardTracking TuningWizardTracking::highFreqSlopingLoss() {
    return {Case::highFreqSlopingLoss, "TWFlowHighFreqSlopingLoss"};
}
TuningWizardTracking TuningWizardTracking::flatOrReversedSlopingLoss() {
    return {Case::flatOrReversedSlopingLoss, "TWFlowFlatOrReversedSlopingLoss"};
}
TuningWizardTracking TuningWizardTracking::fineTuningModuleA() {
    return {Case::fineTuningModuleA, "TWFlowFineTuningModuleA"};
}
TuningWizardTracking TuningWizardTracking::fineTuningModuleB() {
    return {Case::fineTuningModuleB, "TWFlowFineTuningModuleB"};
}
// The reported name says "BackToPreviousStep" where the case says previousStep; the other events
// here without parameters repeat their case name after the prefix.
TuningWizardTracking TuningWizardTracking::previousStep() { return {Case::previousStep, "TWFlowBackToPreviousStep"}; }
TuningWizardTracking TuningWizardTracking::tuningTips() { return {Case::tuningTips, "TWFlowTuningTips"}; }
TuningWizardTracking TuningWizardTracking::shownAutomatically() {
    return {Case::shownAutomatically, "TWFlowShownAutomatically"};
}
TuningWizardTracking TuningWizardTracking::closedManually() { return {Case::closedManually, "TWFlowClosedManually"}; }

// ---- MenuItemTracking ----

std::string MenuItemTracking::name() const {
    // Indexed by the numeric value of item_, so the order must follow the enumerators exactly.
    // Value 0 gives "MenuItemLogIn" and value 8 gives "MenuItemTuningWizard". Inserting or moving
    // an enumerator without the same change here shifts the reported names, and a value above 15
    // would read past the array.
    static constexpr const char* kItems[] = {
        "LogIn",          "LogOut",     "AdjustSound",     "RefreshProfiles",   "ImportLocalProfiles",
        "ExportLocalProfiles", "ContactSupport", "Preferences", "TuningWizard", "TuningTips",
        "ShowLogsFolder", "TakeHearingTest", "OpenMeters", "OpenCycleDuration", "OpenHelp",
        "Quit"};
    return std::string("MenuItem") + kItems[static_cast<std::size_t>(item_)];
}

std::optional<EventParameters> MenuItemTracking::parameters() const {
    // A menu event always carries its source; any value other than iconMenu is reported as "Main
    // Menu".
    return one("source", source_ == Source::iconMenu ? "Icon Menu" : "Main Menu");
}

// ---- AudioProblemTracking ----

std::optional<EventParameters> AudioProblemTracking::parameters() const {
    // Same scheme as the menu items: the position must equal the numeric value of the reason, so 2
    // gives "Audio Artifacts". The texts, spaces included, are the reported values. A new reason
    // needs its entry at the matching position.
    static constexpr const char* kReasons[] = {"No Processing", "No Audio", "Audio Artifacts", "Other"};
    return one("reason", kReasons[static_cast<std::size_t>(reason_)]);
}

// ---- ProfileActionsTracking ----

std::string ProfileActionsTracking::name() const {
    // Full names in the order of the enumerators, with valid values 0 to 3; value 1 gives
    // "ProfileActionsSaveAsButtonClicked". Nothing checks the index, so the enum and this table
    // have to change together.
    static constexpr const char* kNames[] = {"ProfileActionsSaveButtonClicked", "ProfileActionsSaveAsButtonClicked",
                                             "ProfileActionsRenameButtonClicked", "ProfileActionsDeleteButtonClicked"};
    return kNames[static_cast<std::size_t>(case_)];
}

}  // namespace app
