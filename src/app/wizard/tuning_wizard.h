#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tuning/slider_type.h"

namespace app {

class TuningWizardStep;
// Steps are immutable and shared: every option holds its next step itself.
using TuningWizardStepRef = std::shared_ptr<const TuningWizardStep>;

// The vocabulary of the wizard's step graph. A namespace, not a type: nothing here has
// state.
namespace TuningWizard {

// The controls a step can highlight, point at and mark, in index order (the dimming
// pass of the tuning window goes in this order).
enum class Control {
    volumeSlider, profileSelector, profileActionsButton, earSelector, listeningDeviceSelector, aurvaneSwitch,
    comfortSlider, boostSlider, fullnessSlider, curve1Slider, curve2Slider, curve3Slider, curve4Slider,
    playTestAudioButton
};
enum class ControlWindow { rtt, wizard };

ControlWindow window(Control control);
std::string_view name(Control control);
const std::vector<Control>& mainSliderControls();
const std::vector<Control>& curveSliderControls();
// The thirteen tuning-window controls in index order; highlighting exactly this list
// restores the window.
const std::vector<Control>& realtimeTuningControls();

enum class Image { earbuds };
// Exact, case-sensitive: "EarbudsIcon" only.
std::optional<Image> imageFromRawValue(std::string_view raw);
std::string_view rawValue(Image image);

// A profile the wizard asks for: the user's own by name, the flat one or a sample.
class Profile {
public:
    enum class Kind { custom, flat, sample1, sample2, sample3, sample4, sample5, sample6, sample7 };

    static Profile custom(std::string name) { return Profile(Kind::custom, std::move(name)); }
    static Profile flat() { return Profile(Kind::flat, {}); }
    // 1 to 7.
    static Profile sample(int number);

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    // "flat_stereo", the sample profiles' stable ids, empty for a custom profile.
    std::string stableId() const;
    std::string description() const;

    bool operator==(const Profile& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::custom || name_ == other.name_);
    }

private:
    Profile(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
    Kind kind_;
    std::string name_;
};

class Action {
public:
    enum class Kind {
        rememberBaseProfile, selectProfile, selectProfileFromArgument, startTestAudio, stopTestAudio,
        showTestAudioButton, hideTestAudioButton, openTuningTipsCarousel
    };

    static Action rememberBaseProfile(std::string flow) { return Action(Kind::rememberBaseProfile, std::move(flow)); }
    static Action selectProfile(Profile profile) { return Action(Kind::selectProfile, {}, std::move(profile)); }
    static Action selectProfileFromArgument(std::string argument) {
        return Action(Kind::selectProfileFromArgument, std::move(argument));
    }
    static Action startTestAudio() { return Action(Kind::startTestAudio); }
    static Action stopTestAudio() { return Action(Kind::stopTestAudio); }
    static Action showTestAudioButton() { return Action(Kind::showTestAudioButton); }
    static Action hideTestAudioButton() { return Action(Kind::hideTestAudioButton); }
    static Action openTuningTipsCarousel() { return Action(Kind::openTuningTipsCarousel); }

    Kind kind() const { return kind_; }
    // The flow of rememberBaseProfile, the argument name of selectProfileFromArgument.
    const std::string& text() const { return text_; }
    const std::optional<Profile>& profile() const { return profile_; }

    bool operator==(const Action&) const = default;

private:
    explicit Action(Kind kind, std::string text = {}, std::optional<Profile> profile = std::nullopt)
        : kind_(kind), text_(std::move(text)), profile_(std::move(profile)) {}
    Kind kind_;
    std::string text_;
    std::optional<Profile> profile_;
};

// The one user action a visual step may wait for.
class Interaction {
public:
    enum class Kind { selectProfile, moveSlider, playTestAudio, connectWiredHeadset, saveProfile, moveVolumeSlider };

    static Interaction selectProfile(Profile profile, double delay) {
        return Interaction(Kind::selectProfile, std::move(profile), delay, SliderType::comfort());
    }
    static Interaction moveSlider(SliderType slider) {
        return Interaction(Kind::moveSlider, Profile::flat(), 0, slider);
    }
    static Interaction playTestAudio() { return Interaction(Kind::playTestAudio); }
    static Interaction connectWiredHeadset() { return Interaction(Kind::connectWiredHeadset); }
    static Interaction saveProfile() { return Interaction(Kind::saveProfile); }
    static Interaction moveVolumeSlider() { return Interaction(Kind::moveVolumeSlider); }

    Kind kind() const { return kind_; }
    const Profile& profile() const { return profile_; }  // selectProfile
    double delay() const { return delay_; }              // selectProfile, seconds
    SliderType slider() const { return slider_; }        // moveSlider

    const std::string& notificationName() const;
    // The control the halo marks when the user seems stuck; none means no stuck timer.
    std::optional<Control> control() const;

    bool operator==(const Interaction& other) const;

private:
    explicit Interaction(Kind kind, Profile profile = Profile::flat(), double delay = 0,
                         SliderType slider = SliderType::comfort())
        : kind_(kind), profile_(std::move(profile)), delay_(delay), slider_(slider) {}
    Kind kind_;
    Profile profile_;
    double delay_;
    SliderType slider_;
};

struct StepOption {
    std::string description;  // the button title; never shown for conditional and action steps
    TuningWizardStepRef nextStep;
};

class VisualStep;
class ConditionalStep;
class ActionStep;

// The notifications by which the tuning window and the engine report the user's actions
// (default center, main thread, no object).
namespace Notifications {
inline const std::string profileSelected = "TuningWizard.profileSelected";
inline const std::string sliderMoved = "TuningWizard.sliderMoved";
inline const std::string testAudioToggled = "TuningWizard.testAudioToggled";
inline const std::string connectWiredHeadset = "TuningWizard.connectWiredHeadset";
inline const std::string profileSaved = "TuningWizard.profileSaved";
inline const std::string volumeSliderMoved = "TuningWizard.volumeSliderMoved";
}  // namespace Notifications

// userInfo keys of those notifications.
namespace UserInfoKeys {
inline const std::string profileName = "profile_name";  // std::string
inline const std::string isFlat = "is_flat";            // bool
inline const std::string isSample = "is_sample";        // bool
inline const std::string sliderName = "slider_name";    // std::string
}  // namespace UserInfoKeys

}  // namespace TuningWizard

// What every step offers.
class TuningWizardStep {
public:
    enum class Kind { visual, conditional, action };
    virtual ~TuningWizardStep() = default;
    virtual Kind kind() const = 0;
    const std::string& id() const { return id_; }
    const std::vector<TuningWizard::StepOption>& options() const { return options_; }

protected:
    TuningWizardStep(std::string id, std::vector<TuningWizard::StepOption> options)
        : id_(std::move(id)), options_(std::move(options)) {}

private:
    std::string id_;
    std::vector<TuningWizard::StepOption> options_;
};

namespace TuningWizard {

class VisualStep : public TuningWizardStep {
public:
    struct Fields {
        std::string id;
        std::string description;
        std::vector<std::string> arguments;
        std::optional<Image> image;
        std::vector<Action> preActions;
        std::vector<Action> postActions;
        std::optional<Interaction> interaction;
        std::vector<Control> highlights;
        std::vector<StepOption> options;
    };
    explicit VisualStep(Fields fields);

    Kind kind() const override { return Kind::visual; }
    const std::string& description() const { return description_; }
    const std::vector<std::string>& arguments() const { return arguments_; }
    const std::optional<Image>& image() const { return image_; }
    const std::vector<Action>& preActions() const { return preActions_; }
    const std::vector<Action>& postActions() const { return postActions_; }
    const std::optional<Interaction>& interaction() const { return interaction_; }
    const std::vector<Control>& highlights() const { return highlights_; }

private:
    std::string description_;
    std::vector<std::string> arguments_;
    std::optional<Image> image_;
    std::vector<Action> preActions_;
    std::vector<Action> postActions_;
    std::optional<Interaction> interaction_;
    std::vector<Control> highlights_;
};

class ConditionalStep : public TuningWizardStep {
public:
    class Condition {
    public:
        enum class Kind { stepTaken, wiredHeadsetConnected };
        static Condition stepTaken(std::string id) { return Condition(Kind::stepTaken, std::move(id)); }
        static Condition wiredHeadsetConnected() { return Condition(Kind::wiredHeadsetConnected, {}); }
        Kind kind() const { return kind_; }
        const std::string& id() const { return id_; }
        bool operator==(const Condition&) const = default;

    private:
        Condition(Kind kind, std::string id) : kind_(kind), id_(std::move(id)) {}
        Kind kind_;
        std::string id_;
    };

    // The first option is taken when the condition holds, the last when it does not.
    ConditionalStep(std::string id, Condition condition, std::vector<StepOption> options)
        : TuningWizardStep(std::move(id), std::move(options)), condition_(std::move(condition)) {}
    Kind kind() const override { return Kind::conditional; }
    const Condition& condition() const { return condition_; }

private:
    Condition condition_;
};

class ActionStep : public TuningWizardStep {
public:
    ActionStep(std::string id, std::vector<Action> actions, std::vector<StepOption> options)
        : TuningWizardStep(std::move(id), std::move(options)), actions_(std::move(actions)) {}
    Kind kind() const override { return Kind::action; }
    const std::vector<Action>& actions() const { return actions_; }

private:
    std::vector<Action> actions_;
};

}  // namespace TuningWizard
}  // namespace app

template <>
struct std::hash<app::TuningWizard::Control> {
    std::size_t operator()(app::TuningWizard::Control c) const noexcept { return std::hash<int>{}(int(c)); }
};
template <>
struct std::hash<app::TuningWizard::Image> {
    std::size_t operator()(app::TuningWizard::Image i) const noexcept { return std::hash<int>{}(int(i)); }
};
template <>
struct std::hash<app::TuningWizard::Profile> {
    std::size_t operator()(const app::TuningWizard::Profile& p) const noexcept {
        return std::hash<int>{}(int(p.kind())) ^ (p.kind() == app::TuningWizard::Profile::Kind::custom
                                                      ? std::hash<std::string>{}(p.name())
                                                      : 0);
    }
};
