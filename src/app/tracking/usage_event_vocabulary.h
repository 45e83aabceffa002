/*
 * Gives usage events a typed form: code builds an event object, and whoever receives it as a
 * TrackableEvent reads name() and parameters(). Groups whose cases may carry values derive from
 * TrackableEventCase, which stores the case with its name and parameters ready-made and is filled
 * by static factories. The other groups hold nothing but enums and take their texts from those on
 * request. Event objects have no setters and share no state, so they can be built in any order. A
 * few further events are plain name constants, and one group can be hashed.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/tracking/trackable_event.h"
#include "app/tracking/tracking_value.h"

namespace app {

// One case of an event group: the case, and the name and parameters it gives.
template <class Case>
class TrackableEventCase : public TrackableEvent {
public:
    Case kind() const { return case_; }
    std::string name() const override { return name_; }
    // Returned by value, so a caller may add to its copy without altering the event. No value
    // means the case was built without parameters, which the comparison below keeps distinct from
    // a parameter set that happens to be empty.
    std::optional<EventParameters> parameters() const override { return parameters_; }
    // All three members take part, so events of one case differ as soon as a parameter does: with
    // the same case and name, an "error" of "a" in one and "b" in the other makes them unequal.
    bool operator==(const TrackableEventCase& other) const {
        return case_ == other.case_ && name_ == other.name_ && parameters_ == other.parameters_;
    }

protected:
    // Protected, so outside code cannot pair a case with an arbitrary name; the derived classes do
    // that in their factories, and each factory must pass a case and a name that belong together.
    // Leaving out the third argument gives an event without parameters.
    TrackableEventCase(Case c, std::string name, std::optional<EventParameters> parameters = std::nullopt)
        : case_(c), name_(std::move(name)), parameters_(std::move(parameters)) {}

private:
    Case case_;
    std::string name_;
    std::optional<EventParameters> parameters_;
};

// Application life cycle.
enum class AppEventsTrackingCase { screenOpened, launch, willTerminate, shouldHandleReopen, systemWillSleep,
                                   systemDidWake, systemWillPowerOff };
class AppEventsTracking : public TrackableEventCase<AppEventsTrackingCase> {
public:
    using Case = AppEventsTrackingCase;
    static AppEventsTracking screenOpened(const std::string& withId);
    static AppEventsTracking launch();
    static AppEventsTracking willTerminate();
    static AppEventsTracking shouldHandleReopen();
    static AppEventsTracking systemWillSleep();
    static AppEventsTracking systemDidWake();
    static AppEventsTracking systemWillPowerOff();

private:
    using TrackableEventCase::TrackableEventCase;
};

// Login-choices window; no case has parameters.
class LoginChoicesWindowTracking : public TrackableEvent {
public:
    enum Case { appleButtonClicked, facebookButtonClicked, emailLoginButtonClicked, signUpButtonClicked };
    // Implicit, so a bare enumerator converts wherever a LoginChoicesWindowTracking is expected.
    // Where a const TrackableEvent& is expected the event has to be spelled out, since the
    // conversion does not reach through to the base class.
    LoginChoicesWindowTracking(Case c) : case_(c) {}
    Case kind() const { return case_; }
    std::string name() const override;
    std::optional<EventParameters> parameters() const override { return std::nullopt; }
    // Defaulted equality also compares the TrackableEvent base, so it depends on that base being
    // comparable itself; otherwise the compiler quietly deletes it and the first use fails to
    // build.
    bool operator==(const LoginChoicesWindowTracking&) const = default;

private:
    Case case_;
};

// E-mail login window.
enum class LoginWindowTrackingCase { rememberMeCheckboxToggled, errorShown, logInButtonClicked,
                                     forgotPasswordButtonClicked, needAccountButtonClicked };
class LoginWindowTracking : public TrackableEventCase<LoginWindowTrackingCase> {
public:
    using Case = LoginWindowTrackingCase;
    static LoginWindowTracking rememberMeCheckboxToggled(bool newValue);
    static LoginWindowTracking errorShown(const std::string& description);
    static LoginWindowTracking logInButtonClicked();
    static LoginWindowTracking forgotPasswordButtonClicked();
    static LoginWindowTracking needAccountButtonClicked();

private:
    using TrackableEventCase::TrackableEventCase;
};

// E-mail registration window.
enum class SignUpWindowTrackingCase { errorShown, signUpButtonClicked, privacyPolicyButtonClicked,
                                      termsOfServiceButtonClicked };
class SignUpWindowTracking : public TrackableEventCase<SignUpWindowTrackingCase> {
public:
    using Case = SignUpWindowTrackingCase;
    static SignUpWindowTracking errorShown(const std::string& description);
    static SignUpWindowTracking signUpButtonClicked();
    static SignUpWindowTracking privacyPolicyButtonClicked();
    static SignUpWindowTracking termsOfServiceButtonClicked();

private:
    using TrackableEventCase::TrackableEventCase;
};

// Outcomes of the account service and the Apple sign-in helper. Failure cases take the
// error's localized description (tracking_value::error) and send it as "error".
enum class UserAuthTrackingCase {
    // E-mail, Facebook and Apple each have their own login and registration cases. The Apple
    // sign-in request is a step of its own, with cancellation kept apart from failure and carrying
    // no error text. registrationSuccess stands beside the three specific registration successes
    // as a separate case, so anything that goes by kind() has to treat it separately.
    resetPasswordFailed, resetPasswordSuccess, emailLoginFailed, emailLoginSuccess, emailRegistrationFailed,
    emailRegistrationSuccess, facebookLoginFailed, facebookLoginSuccess, facebookRegistrationFailed,
    facebookRegistrationSuccess, appleSignInRequestSuccess, appleSignInRequestCancelled, appleSignInRequestFailed,
    appleLoginFailed, appleLoginSuccess, appleRegistrationFailed, appleRegistrationSuccess, appleLinkingFailed,
    appleLinkingSuccess, registrationSuccess, logout
};
class UserAuthTracking : public TrackableEventCase<UserAuthTrackingCase> {
public:
    using Case = UserAuthTrackingCase;
    static UserAuthTracking resetPasswordFailed(const std::string& withError);
    static UserAuthTracking resetPasswordSuccess();
    static UserAuthTracking emailLoginFailed(const std::string& withError);
    static UserAuthTracking emailLoginSuccess();
    static UserAuthTracking emailRegistrationFailed(const std::string& withError);
    static UserAuthTracking emailRegistrationSuccess();
    static UserAuthTracking facebookLoginFailed(const std::string& withError);
    static UserAuthTracking facebookLoginSuccess();
    static UserAuthTracking facebookRegistrationFailed(const std::string& withError);
    static UserAuthTracking facebookRegistrationSuccess();
    static UserAuthTracking appleSignInRequestSuccess();
    static UserAuthTracking appleSignInRequestCancelled();
    static UserAuthTracking appleSignInRequestFailed(const std::string& withError);
    static UserAuthTracking appleLoginFailed(const std::string& withError);
    static UserAuthTracking appleLoginSuccess();
    static UserAuthTracking appleRegistrationFailed(const std::string& withError);
    static UserAuthTracking appleRegistrationSuccess();
    static UserAuthTracking appleLinkingFailed(const std::string& withError);
    static UserAuthTracking appleLinkingSuccess();
    static UserAuthTracking registrationSuccess();
    static UserAuthTracking logout();

private:
    using TrackableEventCase::TrackableEventCase;
    // Takes the case and the event name separately, so a new failure factory must pass both and
    // keep them in step. Being private, it cannot be used from outside to create a mismatched
    // pair.
    static UserAuthTracking failure(Case c, const char* name, const std::string& error);
};

// Network-reachability monitor.
enum class ReachabilityTrackingCase { connectionPresent, connectionLost };
class ReachabilityTracking : public TrackableEventCase<ReachabilityTrackingCase> {
public:
    using Case = ReachabilityTrackingCase;
    // `type`: "WiFi", or "No Connection" when the flags show none.
    static ReachabilityTracking connectionPresent(const std::string& type);
    static ReachabilityTracking connectionLost();

private:
    using TrackableEventCase::TrackableEventCase;
};

// Preferences window; every name is "PreferencesWindow" and the case name capitalised.
enum class PreferencesWindowTrackingCase { openAtLoginCheckboxToggled, volumeWarningCheckboxToggled,
                                           transparencySliderMoved, volumeWarningSliderMoved,
                                           listeningDeviceSwitchChanged, logInButtonClicked,
                                           resetPasswordButtonClicked };
class PreferencesWindowTracking : public TrackableEventCase<PreferencesWindowTrackingCase> {
public:
    using Case = PreferencesWindowTrackingCase;
    static PreferencesWindowTracking openAtLoginCheckboxToggled(bool newValue);
    static PreferencesWindowTracking volumeWarningCheckboxToggled(bool newValue);
    static PreferencesWindowTracking transparencySliderMoved(float newValue);
    static PreferencesWindowTracking volumeWarningSliderMoved(float newValue);
    // `newValue`: the policy's description with every word capitalised ("Automatic", "Prompt", "Manual").
    static PreferencesWindowTracking listeningDeviceSwitchChanged(const std::string& newValue);
    static PreferencesWindowTracking logInButtonClicked();
    static PreferencesWindowTracking resetPasswordButtonClicked();

private:
    using TrackableEventCase::TrackableEventCase;
};

// Real-time tuning window.
enum class RealtimeTuningTrackingCase {
    // Renaming, updating, adding and deleting a profile each have a success and a failure case.
    // The success factories take profile names and the failure factories only an error text, so a
    // failure event is not told which profile it concerned.
    renameProfileSuccess, renameProfileFailed, updateProfileSuccess, updateProfileFailed, addProfileSuccess,
    addProfileFailed, deleteProfileSuccess, deleteProfileFailed, aurvaneSwitchToggled, earSelected,
    profileSelected, listeningDeviceSelected, sliderMoved, aurvaneSwitchHintShown, logInButtonClicked,
    problemButtonClicked, updateButtonClicked, noConnectionButtonClicked, profileActionsButtonClicked,
    volumeInfoButtonClicked
};
class RealtimeTuningTracking : public TrackableEventCase<RealtimeTuningTrackingCase> {
public:
    using Case = RealtimeTuningTrackingCase;
    // Old name first, new name second. Both are strings, so swapped arguments compile and would
    // record the rename backwards.
    static RealtimeTuningTracking renameProfileSuccess(const std::string& oldName, const std::string& newName);
    static RealtimeTuningTracking renameProfileFailed(const std::string& withError);
    static RealtimeTuningTracking updateProfileSuccess(const std::string& name);
    static RealtimeTuningTracking updateProfileFailed(const std::string& withError);
    static RealtimeTuningTracking addProfileSuccess(const std::string& name);
    static RealtimeTuningTracking addProfileFailed(const std::string& withError);
    static RealtimeTuningTracking deleteProfileSuccess(const std::string& name);
    static RealtimeTuningTracking deleteProfileFailed(const std::string& withError);
    static RealtimeTuningTracking aurvaneSwitchToggled(bool newValue);
    // `newValue`: "Left", "Both" or "Right" (tracking_value::ear).
    static RealtimeTuningTracking earSelected(const std::string& newValue);
    // The profile's "meta_name", empty text when it has none.
    static RealtimeTuningTracking profileSelected(const std::string& profileName);
    // Callers do not raise it for an empty title.
    static RealtimeTuningTracking listeningDeviceSelected(const std::string& deviceName);
    // The slider's name comes first and the ear second; both are strings, so the compiler does not
    // catch a swap. One case serves all sliders, which makes the name argument the means of
    // telling them apart.
    static RealtimeTuningTracking sliderMoved(const std::string& withName, const std::string& forEar, double value);
    static RealtimeTuningTracking aurvaneSwitchHintShown();
    static RealtimeTuningTracking logInButtonClicked();
    static RealtimeTuningTracking problemButtonClicked();
    static RealtimeTuningTracking updateButtonClicked();
    static RealtimeTuningTracking noConnectionButtonClicked();
    static RealtimeTuningTracking profileActionsButtonClicked();
    static RealtimeTuningTracking volumeInfoButtonClicked();

private:
    using TrackableEventCase::TrackableEventCase;
};

// Tuning wizard.
enum class TuningWizardTrackingCase {
    finished, error, started, setupSteps, basicQuestions, clarifyingQuestions, highFreqSlopingLoss,
    flatOrReversedSlopingLoss, fineTuningModuleA, fineTuningModuleB, previousStep, tuningTips,
    shownAutomatically, closedManually
};
class TuningWizardTracking : public TrackableEventCase<TuningWizardTrackingCase> {
public:
    using Case = TuningWizardTrackingCase;
    // The step ids of each path joined by ",".
    static TuningWizardTracking finished(const std::string& rawPath, const std::string& finalPath);
    // For callers that still hold the step ids as lists: the ids "a" and "b" stand for the text
    // "a,b" that the other overload takes ready-made. Both overloads belong to the one case
    // finished. The raw path comes first and the final path second, and a swap compiles.
    static TuningWizardTracking finished(const std::vector<std::string>& rawPath,
                                         const std::vector<std::string>& finalPath);
    static TuningWizardTracking error(const std::string& description);
    static TuningWizardTracking started();
    static TuningWizardTracking setupSteps();
    static TuningWizardTracking basicQuestions();
    static TuningWizardTracking clarifyingQuestions();
    static TuningWizardTracking highFreqSlopingLoss();
    static TuningWizardTracking flatOrReversedSlopingLoss();
    static TuningWizardTracking fineTuningModuleA();
    static TuningWizardTracking fineTuningModuleB();
    static TuningWizardTracking previousStep();
    static TuningWizardTracking tuningTips();
    static TuningWizardTracking shownAutomatically();
    static TuningWizardTracking closedManually();

    // "error" text when the sample profiles are missing.
    static constexpr const char* kMissingPresets = "Missing Presets";

private:
    using TrackableEventCase::TrackableEventCase;
};

// Menu commands: "MenuItem" + the item, with "source" = the menu it came from.
class MenuItemTracking : public TrackableEvent {
public:
    enum class Item { logIn, logOut, adjustSound, refreshProfiles, importLocalProfiles, exportLocalProfiles,
                      contactSupport, preferences, tuningWizard, tuningTips, showLogsFolder, takeHearingTest,
                      openMeters, openCycleDuration, openHelp, quit };
    enum class Source { iconMenu, mainMenu };
    // Neither text is stored: name() and parameters() work from the two enums. A new item or
    // source therefore also needs its text in the definitions of those functions.
    MenuItemTracking(Item item, Source source) : item_(item), source_(source) {}
    Item item() const { return item_; }
    Source source() const { return source_; }
    std::string name() const override;
    std::optional<EventParameters> parameters() const override;
    // The same command chosen from different menus makes two unequal events, although the name
    // does not depend on the source: Item::quit with Source::iconMenu differs from Item::quit with
    // Source::mainMenu.
    bool operator==(const MenuItemTracking&) const = default;

private:
    Item item_;
    Source source_;
};

// The audio-problem popover's choice: "AudioProblem" with "reason".
class AudioProblemTracking : public TrackableEvent {
public:
    enum class Reason { noProcessing, noAudio, audioArtifacts, other };
    explicit AudioProblemTracking(Reason reason) : reason_(reason) {}
    Reason reason() const { return reason_; }
    // One name serves all reasons; the choice itself travels in parameters(), so a receiver that
    // reads the name alone cannot tell noAudio from other.
    std::string name() const override { return "AudioProblem"; }
    std::optional<EventParameters> parameters() const override;
    bool operator==(const AudioProblemTracking&) const = default;

private:
    Reason reason_;
};

// The profile-actions popover's buttons; no parameters.
class ProfileActionsTracking : public TrackableEvent {
public:
    enum Case { saveButtonClicked, saveAsButtonClicked, renameButtonClicked, deleteButtonClicked };
    ProfileActionsTracking(Case c) : case_(c) {}
    Case kind() const { return case_; }
    std::string name() const override;
    std::optional<EventParameters> parameters() const override { return std::nullopt; }
    bool operator==(const ProfileActionsTracking&) const = default;

private:
    Case case_;
};

// Events raised by name only.
namespace tracked_event {
// These are bare pointers to text with no type of their own; == between two of them compares
// addresses, so a check against a received name must compare the characters. UsageTrackingHelper
// reports under its own kEventName, which repeats the processingSession text, so the two have to
// be changed together.
inline constexpr const char* webHatAlertStartButtonClicked = "WebHatAlertStartButtonClicked";
inline constexpr const char* webHatAlertLaterButtonClicked = "WebHatAlertLaterButtonClicked";
inline constexpr const char* webHatAlertShown = "WebHatAlertShown";
inline constexpr const char* volumeWarningAlertShown = "VolumeWarningAlertShown";
inline constexpr const char* volumeWarningAlertOkButtonClicked = "VolumeWarningAlertOkButtonClicked";
inline constexpr const char* volumeWarningAlertAdjustButtonClicked = "VolumeWarningAlertAdjustButtonClicked";
inline constexpr const char* tuningWizardMissingPresetsAlertShown = "TuningWizardMissingPresetsAlertShown";
// With "duration" = whole seconds.
inline constexpr const char* processingSession = "ProcessingSession";
}  // namespace tracked_event

}  // namespace app

// Placed outside namespace app because a std template cannot be specialised from inside an
// unrelated namespace. It lets the event be a key in unordered containers and has to be visible
// before the first such use.
template <>
struct std::hash<app::LoginChoicesWindowTracking> {
    std::size_t operator()(const app::LoginChoicesWindowTracking& e) const noexcept {
        // The case is all that sets one of these events apart from another, so equal events hash
        // alike, as unordered containers require. The four cases feed in the values 0 to 3.
        return std::hash<int>{}(static_cast<int>(e.kind()));
    }
};
