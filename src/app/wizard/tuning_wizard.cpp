/*
 * Translates the wizard's controls, profiles and interactions into the names, ids, lists and
 * notifications that stand for them, and assembles a visual step from its fields. The lookups are
 * fixed tables and switches, and the control lists are built once on first use and then shared by
 * reference. An interaction finds its curve slider through the same ordered list that the full
 * control list is built from, so the order of that list matters.
 */
#include "app/wizard/tuning_wizard.h"

#include <array>

namespace app::TuningWizard {

// Any control not named here belongs to `rtt`, so a newly added one lands there unless this test
// is extended.
ControlWindow window(Control control) {
    return control == Control::playTestAudioButton ? ControlWindow::wizard : ControlWindow::rtt;
}

std::string_view name(Control control) {
    // Indexed by the enum's numeric value, so the strings must stand in the order in which
    // `Control` declares its values. A control added or moved in one place must be added or moved
    // in the other.
    static constexpr std::array<std::string_view, 14> names = {
        "volumeSlider",  "profileSelector", "profileActionsButton", "earSelector",  "listeningDeviceSelector",
        "aurvaneSwitch", "comfortSlider",   "boostSlider",          "fullnessSlider", "curve1Slider",
        "curve2Slider",  "curve3Slider",    "curve4Slider",         "playTestAudioButton"};
    return names[static_cast<std::size_t>(control)];
}

const std::vector<Control>& mainSliderControls() {
    static const std::vector<Control> list{Control::comfortSlider, Control::boostSlider, Control::fullnessSlider};
    return list;
}

const std::vector<Control>& curveSliderControls() {
    // Curve n must stay at index n - 1, because Interaction::control() looks it up that way.
    static const std::vector<Control> list{Control::curve1Slider, Control::curve2Slider, Control::curve3Slider,
                                           Control::curve4Slider};
    return list;
}

const std::vector<Control>& realtimeTuningControls() {
    // The lambda runs once and yields 13 controls: 6 listed here, 3 main sliders and 4 curve
    // sliders. The test audio button is left out; it is the one that window() assigns to the
    // wizard.
    static const std::vector<Control> list = [] {
        std::vector<Control> all{Control::volumeSlider,  Control::profileSelector,
                                 Control::profileActionsButton, Control::earSelector,
                                 Control::listeningDeviceSelector, Control::aurvaneSwitch};
        all.insert(all.end(), mainSliderControls().begin(), mainSliderControls().end());
        all.insert(all.end(), curveSliderControls().begin(), curveSliderControls().end());
        return all;
    }();
    return list;
}

// The match is exact, including case; other text gives none. It must accept the string that
// rawValue() returns, so that an image survives the trip to text and back.
std::optional<Image> imageFromRawValue(std::string_view raw) {
    if (raw == "EarbudsIcon") return Image::earbuds;
    return std::nullopt;
}

std::string_view rawValue(Image) { return "EarbudsIcon"; }

// Numbers count from 1, so sample(3) takes kinds[2]. Anything outside 1 to 7, such as 0 or 8,
// gives the flat profile and no error.
Profile Profile::sample(int number) {
    static constexpr std::array<Kind, 7> kinds = {Kind::sample1, Kind::sample2, Kind::sample3, Kind::sample4,
                                                  Kind::sample5, Kind::sample6, Kind::sample7};
    if (number < 1 || number > 7) return flat();
    return Profile(kinds[static_cast<std::size_t>(number - 1)], {});
}

// A custom profile has no stable id and returns an empty string, so callers have to tell it apart
// by other means.
std::string Profile::stableId() const {
    switch (kind_) {
        case Kind::custom: return {};
        case Kind::flat: return "flat_stereo";
        case Kind::sample1: return "light_speech_clarity_stereo";
        case Kind::sample2: return "speech_clarity_stereo";
        case Kind::sample3: return "enhanced_speech_clarity_stereo";
        case Kind::sample4: return "louder_and_slight_stereo";
        case Kind::sample5: return "louder_and_fuller_stereo";
        case Kind::sample6: return "strong_speech_stereo";
        case Kind::sample7: return "stronger_speech_stereo";
    }
    return {};
}

std::string Profile::description() const {
    switch (kind_) {
        case Kind::custom: return "custom(" + name_ + ")";
        case Kind::flat: return "flat";
        // The number comes from the distance to `sample1`, which needs the sample kinds to be
        // consecutive in the enum: sample4 is 3 places on, and 3 + 1 gives "sample4".
        default: return "sample" + std::to_string(static_cast<int>(kind_) - static_cast<int>(Kind::sample1) + 1);
    }
}

// Returns a reference to a shared constant, not a copy. A value outside the enum falls back to the
// profile notification.
const std::string& Interaction::notificationName() const {
    switch (kind_) {
        case Kind::selectProfile: return Notifications::profileSelected;
        case Kind::moveSlider: return Notifications::sliderMoved;
        case Kind::playTestAudio: return Notifications::testAudioToggled;
        case Kind::connectWiredHeadset: return Notifications::connectWiredHeadset;
        case Kind::saveProfile: return Notifications::profileSaved;
        case Kind::moveVolumeSlider: return Notifications::volumeSliderMoved;
    }
    return Notifications::profileSelected;
}

std::optional<Control> Interaction::control() const {
    switch (kind_) {
        case Kind::selectProfile: return Control::profileSelector;
        case Kind::moveVolumeSlider: return Control::volumeSlider;
        case Kind::moveSlider:
            switch (slider_.kind()) {
                case SliderType::Kind::comfort: return Control::comfortSlider;
                case SliderType::Kind::boost: return Control::boostSlider;
                case SliderType::Kind::fullness: return Control::fullnessSlider;
                case SliderType::Kind::curve:
                    // Curve indices count from 1: index 3 gives the entry at 2, `curve3Slider`. An
                    // index such as 0 or 5 gives none and never reads outside the list.
                    if (slider_.index() >= 1 && slider_.index() <= 4)
                        return curveSliderControls()[static_cast<std::size_t>(slider_.index() - 1)];
                    return std::nullopt;
            }
            return std::nullopt;
        case Kind::playTestAudio:
        case Kind::connectWiredHeadset:
        case Kind::saveProfile: return std::nullopt;
    }
    return std::nullopt;
}

// Only the data that belongs to the kind is compared. Two profile selections differ if just their
// delay differs, while kinds under `default` are equal as soon as the kind matches.
bool Interaction::operator==(const Interaction& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::selectProfile: return profile_ == other.profile_ && delay_ == other.delay_;
        case Kind::moveSlider: return slider_ == other.slider_;
        default: return true;
    }
}

// Takes the fields by value and moves them out, each one once: the id and options go to the base
// class, the rest to this step. A caller that passes a temporary avoids copying the strings and
// lists.
VisualStep::VisualStep(Fields f)
    : TuningWizardStep(std::move(f.id), std::move(f.options)),
      description_(std::move(f.description)),
      arguments_(std::move(f.arguments)),
      image_(f.image),
      preActions_(std::move(f.preActions)),
      postActions_(std::move(f.postActions)),
      interaction_(std::move(f.interaction)),
      highlights_(std::move(f.highlights)) {}

}  // namespace app::TuningWizard
