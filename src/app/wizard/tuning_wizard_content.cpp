/*
 * Builds the step graphs of the wizard and the tuning tips as immutable shared nodes, each made on
 * first use and kept for the life of the process. A step function calls its successors' functions
 * before making its own node, so step001() builds whatever its options can reach, end step first.
 * Helpers fill a VisualStep::Fields with looked-up texts, then set highlights, interaction and
 * actions, and counted factories turn the result into a step. Options must therefore never lead
 * back to an earlier step: a cycle would re-enter a static that is still being initialised. The
 * flow lists and allSteps() exist for lookup by id; options link the steps directly.
 */
#include "app/wizard/tuning_wizard_content.h"

#include <atomic>
#include <mutex>

#include "foundation/logging.h"
#include "ui/resources.h"

namespace app {

namespace {

using namespace TuningWizard;
using C = Control;
using A = Action;
using I = Interaction;

// Relaxed ordering is enough here: the counter publishes no data, and the steps themselves are
// handed between threads by the guards of their static initialisation.
std::atomic<int> builtSteps{0};

// A key the table lacks shows as the key itself.
std::string text(const std::string& key) {
    // Needed before each lookup, as a step may be built before anyone else has loaded the table.
    // The resulting text is stored in the step, so strings loaded later do not change steps that
    // already exist.
    TuningWizardContent::loadStrings();
    return ui::Resources::shared().localizedString(key, key);
}

StepOption opt(const std::string& key, const TuningWizardStepRef& next) { return {text(key), next}; }
// Skips the lookup and keeps the label as given. It suits conditional and action steps, whose
// labels need no entry in the string table.
StepOption fixed(const std::string& label, const TuningWizardStepRef& next) { return {label, next}; }

// The factories below pass their new step through here. As a step function runs its initialiser
// once, the count equals the number of distinct steps built, however many options share a step.
TuningWizardStepRef counted(TuningWizardStepRef step) {
    builtSteps.fetch_add(1, std::memory_order_relaxed);
    return step;
}

TuningWizardStepRef visual(VisualStep::Fields fields) {
    return counted(std::make_shared<const VisualStep>(std::move(fields)));
}

// whenTrue has to stay first in the vector, since the position of an option, not its label, says
// which outcome it belongs to.
TuningWizardStepRef conditional(std::string id, ConditionalStep::Condition condition, StepOption whenTrue,
                                StepOption whenFalse) {
    return counted(std::make_shared<const ConditionalStep>(std::move(id), std::move(condition),
                                                           std::vector<StepOption>{whenTrue, whenFalse}));
}

TuningWizardStepRef action(std::string id, std::vector<Action> actions, StepOption next) {
    return counted(std::make_shared<const ActionStep>(std::move(id), std::move(actions), std::vector<StepOption>{next}));
}

// The id enters the key unchanged: "021" gives "TuningWizard.Step021", and its second option
// "TuningWizard.Step021.Opt2". A changed id needs changed keys in the string table too.
std::string wizardKey(const std::string& id) { return "TuningWizard.Step" + id; }
std::string tipsKey(const std::string& id) { return "TuningTips.Step" + id; }

// A wizard step whose one option is the shared "Next".
VisualStep::Fields nextStep(const std::string& id, const TuningWizardStepRef& next) {
    // Gives the common case, which callers then adjust. A step with other buttons assigns
    // f.options afresh, which drops the "Next" set here.
    VisualStep::Fields f;
    f.id = id;
    f.description = text(wizardKey(id));
    f.options = {opt("TuningWizard.Next", next)};
    return f;
}

// Takes a finished option rather than a next step because the last tip has a different button
// title. Its texts have their own prefix: "800" is looked up as "TuningTips.Step800".
VisualStep::Fields tip(const std::string& id, std::vector<Control> highlights, StepOption option) {
    VisualStep::Fields f;
    f.id = id;
    f.description = text(tipsKey(id));
    f.highlights = std::move(highlights);
    f.options = {std::move(option)};
    return f;
}

// A step with its own option labels, keyed ".Opt1", ".Opt2", ...
VisualStep::Fields ownOptions(const std::string& id, std::vector<TuningWizardStepRef> nexts) {
    VisualStep::Fields f;
    f.id = id;
    f.description = text(wizardKey(id));
    // Position ties a label to a target. In step 021 the list {step101(), step201(), step031()}
    // gives ".Opt1", ".Opt2" and ".Opt3" in that order, so reordering the list changes where a
    // given text leads.
    for (std::size_t i = 0; i < nexts.size(); ++i)
        f.options.push_back(opt(wizardKey(id) + ".Opt" + std::to_string(i + 1), nexts[i]));
    return f;
}

// Applies an edit to its own copy of the fields and returns it, so a step can be written as one
// expression, as the static initialiser in VELLIQ_STEP requires.
template <class Edit>
VisualStep::Fields with(VisualStep::Fields f, Edit edit) {
    edit(f);
    return f;
}

// The curve number must agree with the highlighted control: richness goes with curve1Slider,
// consonants with curve3Slider and sharpness with curve4Slider. Otherwise a step would highlight
// one slider and wait for another.
const SliderType richness = SliderType::curve(1);
const SliderType consonants = SliderType::curve(3);
const SliderType sharpness = SliderType::curve(4);

}  // namespace

// Variadic because commas inside braces would otherwise split the initialiser into several macro
// arguments. ID only forms the function name; the string id inside the initialiser is written
// separately and must match by hand, since step() and stepTaken conditions use the string. The
// local static makes concurrent first calls build the step once.
#define VELLIQ_STEP(ID, ...)                                             \
    const TuningWizardStepRef& TuningWizardContent::step##ID() {         \
        static const TuningWizardStepRef constant = __VA_ARGS__;         \
        return constant;                                                 \
    }

// Welcome.
VELLIQ_STEP(001, visual(with(nextStep("001", step002()), [](auto& f) {
                // Replaces the default "Next". step002() runs again here but returns the same
                // node, so both mentions refer to one step.
                f.options = {opt("TuningWizard.OK", step002())};
            })))
VELLIQ_STEP(002, conditional("002", ConditionalStep::Condition::wiredHeadsetConnected(), fixed("True", step003()),
                             fixed("False", step004())))
VELLIQ_STEP(003, visual(with(nextStep("003", step010()), [](auto& f) { f.image = Image::earbuds; })))
VELLIQ_STEP(004, visual(with(nextStep("004", step010()), [](auto& f) { f.image = Image::earbuds; })))

// Set-up.
VELLIQ_STEP(010, visual(with(nextStep("010", step011()), [](auto& f) {
                // Steps 003 and 004 both arrive here, so the two headset branches share the rest
                // of the graph. The test audio is stopped and its button hidden until step 011
                // shows it.
                f.highlights = {C::profileSelector};
                f.interaction = I::selectProfile(Profile::flat(), 0);
                f.preActions = {A::stopTestAudio(), A::hideTestAudioButton()};
            })))
VELLIQ_STEP(011, visual(with(nextStep("011", step012()), [](auto& f) {
                // Step 010 hid this button, so it has to be shown again before the step can point
                // at it and wait for it to be used.
                f.highlights = {C::playTestAudioButton};
                f.interaction = I::playTestAudio();
                f.preActions = {A::showTestAudioButton()};
            })))
VELLIQ_STEP(012, visual(with(nextStep("012", step013()), [](auto& f) {
                f.highlights = {C::volumeSlider};
                f.interaction = I::moveVolumeSlider();
            })))
VELLIQ_STEP(013, visual(with(ownOptions("013", {step020(), step014()}), [](auto& f) {
                // Ends the audio part of the set-up before the questions. The flows that need the
                // button later show it again themselves, through playStep.
                f.preActions = {A::stopTestAudio(), A::hideTestAudioButton()};
            })))
VELLIQ_STEP(014, visual(with(nextStep("014", step020()), [](auto& f) { f.image = Image::earbuds; })))

// Basic questions.
VELLIQ_STEP(020, visual(with(nextStep("020", step021()), [](auto& f) {
                // "Yes" leads to step 021 and "No" to 022. Both can reach step 031, and step 033
                // later tells the two routes apart by whether 021 was taken.
                f.options = {opt("TuningWizard.Yes", step021()), opt("TuningWizard.No", step022())};
            })))
VELLIQ_STEP(021, visual(ownOptions("021", {step101(), step201(), step031()})))
VELLIQ_STEP(022, visual(nextStep("022", step031())))

// Clarifying questions.
VELLIQ_STEP(031, visual(with(nextStep("031", step101()), [](auto& f) {
                f.options = {opt("TuningWizard.Yes", step101()), opt("TuningWizard.No", step032())};
            })))
VELLIQ_STEP(032, visual(with(nextStep("032", step101()), [](auto& f) {
                // A second "No" leads to step 033. A user who came through 021 goes on to 201 from
                // there; one who came through 022 goes to the question in 034.
                f.options = {opt("TuningWizard.Yes", step101()), opt("TuningWizard.No", step033())};
            })))
VELLIQ_STEP(033, conditional("033", ConditionalStep::Condition::stepTaken("021"), fixed("True", step201()),
                             fixed("False", step034())))
VELLIQ_STEP(034, visual(ownOptions("034", {step201(), step035()})))
VELLIQ_STEP(035, visual(with(nextStep("035", step999()), [](auto& f) {
                // The tips are opened by this action, not by an option: no wizard step links to
                // step 800. Building step001() therefore leaves the tips unbuilt.
                f.postActions = {A::openTuningTipsCarousel()};
                f.options = {opt("TuningWizard.GotIt", step999())};
            })))

// High-frequency sloping loss.
namespace {
// These helpers assign whole fields instead of appending, so an edit to the same field must be
// applied outside them. Id, description and options pass through untouched.
VisualStep::Fields selectStep(VisualStep::Fields f, Profile profile, double delay) {
    f.highlights = {C::profileSelector};
    f.interaction = I::selectProfile(std::move(profile), delay);
    return f;
}
// The highlights may cover more than the awaited slider. Steps FTA9, 503 and 600 highlight
// curve2Slider as well, yet wait for the fullness slider.
VisualStep::Fields sliderStep(VisualStep::Fields f, std::vector<Control> highlights, SliderType slider) {
    f.highlights = std::move(highlights);
    f.interaction = I::moveSlider(slider);
    return f;
}
// The id of a save step reappears in later argument names: step 422 saves what step 433 calls
// "SAVED_PROFILE_422". Renumbering one means changing the other.
VisualStep::Fields saveStep(VisualStep::Fields f) {
    f.highlights = {C::profileActionsButton};
    f.interaction = I::saveProfile();
    return f;
}
// Showing the button is part of the step because earlier steps hide it; step 101, for instance, is
// reached after step 013 has done so.
VisualStep::Fields playStep(VisualStep::Fields f) {
    f.highlights = {C::playTestAudioButton};
    f.interaction = I::playTestAudio();
    f.preActions = {A::showTestAudioButton()};
    return f;
}
// The flow name is the suffix of a later argument: "FTA" here corresponds to "BASE_PROFILE_FTA" in
// step FTA8. Each step that leads into FTA1 or FTB1 has this action, so the base is recorded
// whichever way a module is entered.
VisualStep::Fields remembering(VisualStep::Fields f, const std::string& flow) {
    f.postActions = {A::rememberBaseProfile(flow)};
    return f;
}
}  // namespace

// The longest route takes the first option throughout: 101 to 104, 300, 400, 420 to 423, 430 to
// 433, then FTA1. Step 400 asks for no profile itself, because both ways in, 300 and 514, have
// already selected sample 3.
VELLIQ_STEP(101, visual(playStep(nextStep("101", step102()))))
VELLIQ_STEP(102, visual(selectStep(nextStep("102", step103()), Profile::sample(1), 10)))
VELLIQ_STEP(103, visual(selectStep(nextStep("103", step104()), Profile::sample(2), 10)))
VELLIQ_STEP(104, visual(with(ownOptions("104", {step300(), step310()}), [](auto& f) {
                // Marks the selector without waiting for a selection: the user's answer picks the
                // branch, and steps 300 and 310 then ask for the matching profile.
                f.highlights = {C::profileSelector};
            })))
VELLIQ_STEP(300, visual(selectStep(ownOptions("300", {step400(), step410()}), Profile::sample(3), 0)))
VELLIQ_STEP(310, visual(remembering(selectStep(nextStep("310", stepFTA1()), Profile::sample(1), 0), "FTA")))
VELLIQ_STEP(400, visual(remembering(ownOptions("400", {step420(), stepFTA1()}), "FTA")))
VELLIQ_STEP(410, visual(remembering(selectStep(nextStep("410", stepFTA1()), Profile::sample(2), 0), "FTA")))
VELLIQ_STEP(420, visual(selectStep(nextStep("420", step421()), Profile::sample(6), 0)))
VELLIQ_STEP(421, visual(sliderStep(nextStep("421", step422()), {C::boostSlider, C::earSelector}, SliderType::boost())))
VELLIQ_STEP(422, visual(saveStep(nextStep("422", step423()))))
VELLIQ_STEP(423, visual(ownOptions("423", {step430(), step440()})))
VELLIQ_STEP(430, visual(selectStep(nextStep("430", step431()), Profile::sample(7), 0)))
VELLIQ_STEP(431, visual(sliderStep(nextStep("431", step432()), {C::boostSlider, C::earSelector}, SliderType::boost())))
VELLIQ_STEP(432, visual(saveStep(nextStep("432", step433()))))
VELLIQ_STEP(433, visual(remembering(with(ownOptions("433", {stepFTA1(), stepFTA1()}), [](auto& f) {
                                        // Both options go on to FTA1, so the answer does not
                                        // change the route. The two arguments name the profiles
                                        // saved in steps 422 and 432, both of which lie on the
                                        // only path to this step.
                                        f.arguments = {"SAVED_PROFILE_422", "SAVED_PROFILE_432"};
                                        f.highlights = {C::profileSelector};
                                    }),
                                    "FTA")))
VELLIQ_STEP(440, visual(remembering(selectStep(nextStep("440", stepFTA1()), Profile::sample(3), 0), "FTA")))

// Flat or reversed sloping loss.
VELLIQ_STEP(201, visual(playStep(nextStep("201", step202()))))
VELLIQ_STEP(202, visual(selectStep(nextStep("202", step203()), Profile::sample(4), 10)))
VELLIQ_STEP(203, visual(selectStep(nextStep("203", step204()), Profile::sample(5), 10)))
VELLIQ_STEP(204, visual(remembering(nextStep("204", stepFTB1()), "FTB")))

// Fine-tuning module A.
VELLIQ_STEP(FTA1, visual(nextStep("FTA1", stepFTA3())))
VELLIQ_STEP(FTA3, visual(sliderStep(nextStep("FTA3", stepFTA4()), {C::boostSlider, C::earSelector}, SliderType::boost())))
VELLIQ_STEP(FTA4, visual(sliderStep(nextStep("FTA4", stepFTA5()), {C::curve4Slider, C::earSelector}, sharpness)))
VELLIQ_STEP(FTA5, visual(sliderStep(nextStep("FTA5", stepFTA6()), {C::curve1Slider, C::earSelector}, richness)))
VELLIQ_STEP(FTA6, visual(sliderStep(nextStep("FTA6", stepFTA7()), {C::curve3Slider, C::earSelector}, consonants)))
VELLIQ_STEP(FTA7, visual(saveStep(nextStep("FTA7", stepFTA8()))))
VELLIQ_STEP(FTA8, visual(with(nextStep("FTA8", stepFTA9()), [](auto& f) {
                // Compares the profile saved one step earlier, in FTA7, with the base remembered
                // on the way into the module.
                f.arguments = {"SAVED_PROFILE_FTA7", "BASE_PROFILE_FTA"};
                f.highlights = {C::profileSelector};
            })))
VELLIQ_STEP(FTA9, visual(sliderStep(nextStep("FTA9", stepFTA10()), {C::curve2Slider, C::fullnessSlider, C::earSelector},
                                    SliderType::fullness())))
VELLIQ_STEP(FTA10, visual(with(nextStep("FTA10", step996()), [](auto& f) {
                // The button shown here stays until step 996, which stops the audio and hides it
                // again.
                f.arguments = {"SAVED_PROFILE_FTA7"};
                f.preActions = {A::showTestAudioButton()};
            })))

// Fine-tuning module B.
VELLIQ_STEP(FTB1, visual(nextStep("FTB1", stepFTB3())))
VELLIQ_STEP(FTB3, visual(sliderStep(nextStep("FTB3", stepFTB4()), {C::boostSlider, C::earSelector}, SliderType::boost())))
VELLIQ_STEP(FTB4, visual(sliderStep(ownOptions("FTB4", {step500(), step510()}), {C::curve4Slider, C::earSelector},
                                    sharpness)))
VELLIQ_STEP(500, visual(sliderStep(nextStep("500", step501()), {C::curve1Slider, C::earSelector}, richness)))
VELLIQ_STEP(501, visual(saveStep(nextStep("501", step502()))))
VELLIQ_STEP(502, visual(with(nextStep("502", step503()), [](auto& f) {
                // Step FTB4 splits this module, and each branch saves under its own step: 501
                // here, 511 on the other. Steps 502 and 504 must name 501, as a user on this
                // branch never passes 511.
                f.arguments = {"SAVED_PROFILE_501", "BASE_PROFILE_FTB"};
                f.highlights = {C::profileSelector};
            })))
VELLIQ_STEP(503, visual(sliderStep(nextStep("503", step504()), {C::curve2Slider, C::fullnessSlider, C::earSelector},
                                   SliderType::fullness())))
VELLIQ_STEP(504, visual(with(nextStep("504", step996()), [](auto& f) {
                f.arguments = {"SAVED_PROFILE_501"};
                f.preActions = {A::showTestAudioButton()};
            })))
VELLIQ_STEP(510, visual(sliderStep(nextStep("510", step511()), {C::curve3Slider, C::earSelector}, consonants)))
VELLIQ_STEP(511, visual(saveStep(nextStep("511", step512()))))
VELLIQ_STEP(512, visual(with(ownOptions("512", {step513(), step514()}), [](auto& f) {
                // The first option goes through action step 513, which selects the profile saved
                // in 511, and on to 600. The second goes through 514, which selects sample 3 and
                // joins the other flow at step 400, so this route ends in module A.
                f.arguments = {"SAVED_PROFILE_511"};
                f.highlights = {C::profileSelector};
            })))
VELLIQ_STEP(513, action("513", {A::selectProfileFromArgument("SAVED_PROFILE_511")}, fixed("Proceed to 600", step600())))
VELLIQ_STEP(514, action("514", {A::selectProfile(Profile::sample(3))}, fixed("Proceed to 400", step400())))
VELLIQ_STEP(600, visual(with(sliderStep(nextStep("600", step601()), {C::curve2Slider, C::fullnessSlider, C::earSelector},
                                        SliderType::fullness()),
                             [](auto& f) { f.arguments = {"SAVED_PROFILE_511"}; })))
VELLIQ_STEP(601, visual(with(nextStep("601", step996()), [](auto& f) {
                // Step 600 can be entered only through 513, so the profile saved in step 511
                // exists by the time this text needs it.
                f.arguments = {"SAVED_PROFILE_511"};
                f.preActions = {A::showTestAudioButton()};
            })))

// Tuning tips.
VELLIQ_STEP(800, visual(with(tip("800", {}, opt("TuningTips.Next", step801())), [](auto& f) {
                // The tips can open while test audio is playing, so they start by stopping it;
                // step 801 then shows the button it asks the user to press.
                f.preActions = {A::stopTestAudio(), A::hideTestAudioButton()};
            })))
VELLIQ_STEP(801, visual(with(tip("801", {C::playTestAudioButton}, opt("TuningTips.Next", step802())), [](auto& f) {
                f.interaction = I::playTestAudio();
                f.preActions = {A::showTestAudioButton()};
            })))
VELLIQ_STEP(802, visual(tip("802", {C::volumeSlider}, opt("TuningTips.Next", step803()))))
VELLIQ_STEP(803, visual(tip("803", {C::profileSelector}, opt("TuningTips.Next", step804()))))
VELLIQ_STEP(804, visual(tip("804", {C::boostSlider, C::earSelector}, opt("TuningTips.Next", step805()))))
VELLIQ_STEP(805, visual(tip("805", {C::curve4Slider, C::earSelector}, opt("TuningTips.Next", step806()))))
VELLIQ_STEP(806, visual(tip("806", {C::curve1Slider, C::earSelector}, opt("TuningTips.Next", step807()))))
VELLIQ_STEP(807, visual(tip("807", {C::curve3Slider, C::curve2Slider, C::earSelector}, opt("TuningTips.Next", step808()))))
VELLIQ_STEP(808, visual(tip("808", {C::comfortSlider, C::fullnessSlider, C::earSelector}, opt("TuningTips.Next", step809()))))
VELLIQ_STEP(809, visual(tip("809", {C::profileActionsButton}, opt("TuningTips.GotIt", step999()))))

// Final steps.
VELLIQ_STEP(996, visual(with(nextStep("996", step997()), [](auto& f) {
                // FTA10, 504 and 601 all meet here, so this one place ends the audio for both
                // modules. Step 035 and the last tip bypass it and go straight to 999.
                f.preActions = {A::stopTestAudio(), A::hideTestAudioButton()};
            })))
VELLIQ_STEP(997, visual(with(nextStep("997", step999()), [](auto& f) {
                f.options = {opt("TuningWizard.OK", step999())};
            })))
// The terminal step is never shown, so its text is not looked up.
VELLIQ_STEP(999, visual(with(VisualStep::Fields{}, [](auto& f) {
                // With no options there is no successor to build, and this is where the chain of
                // step function calls ends.
                f.id = "999";
                f.description = "The End";
            })))

#undef VELLIQ_STEP

const std::vector<TuningWizardStepRef>& TuningWizardContent::welcomeSteps() {
    // The lists are kept by hand. A new step linked only through options still works in the
    // wizard, but step() cannot find it until it is added to its flow's list.
    static const std::vector<TuningWizardStepRef> list{step001(), step002(), step003(), step004()};
    return list;
}
const std::vector<TuningWizardStepRef>& TuningWizardContent::setupSteps() {
    static const std::vector<TuningWizardStepRef> list{step010(), step011(), step012(), step013(), step014()};
    return list;
}
const std::vector<TuningWizardStepRef>& TuningWizardContent::basicQuestions() {
    static const std::vector<TuningWizardStepRef> list{step020(), step021(), step022()};
    return list;
}
const std::vector<TuningWizardStepRef>& TuningWizardContent::clarifyingQuestions() {
    static const std::vector<TuningWizardStepRef> list{step031(), step032(), step033(), step034(), step035()};
    return list;
}
const std::vector<TuningWizardStepRef>& TuningWizardContent::highFreqSlopingLoss() {
    static const std::vector<TuningWizardStepRef> list{step101(), step102(), step103(), step104(), step300(), step310(),
                                                       step400(), step410(), step420(), step421(), step422(), step423(),
                                                       step430(), step431(), step432(), step433(), step440()};
    return list;
}
const std::vector<TuningWizardStepRef>& TuningWizardContent::flatOrReversedSlopingLoss() {
    static const std::vector<TuningWizardStepRef> list{step201(), step202(), step203(), step204()};
    return list;
}
const std::vector<TuningWizardStepRef>& TuningWizardContent::fineTuningModuleA() {
    static const std::vector<TuningWizardStepRef> list{stepFTA1(), stepFTA3(), stepFTA4(), stepFTA5(), stepFTA6(),
                                                       stepFTA7(), stepFTA8(), stepFTA9(), stepFTA10()};
    return list;
}
const std::vector<TuningWizardStepRef>& TuningWizardContent::fineTuningModuleB() {
    static const std::vector<TuningWizardStepRef> list{stepFTB1(), stepFTB3(), stepFTB4(), step500(), step501(),
                                                       step502(),  step503(),  step504(),  step510(), step511(),
                                                       step512(),  step513(),  step514(),  step600(), step601()};
    return list;
}
const std::vector<TuningWizardStepRef>& TuningWizardContent::tuningTips() {
    static const std::vector<TuningWizardStepRef> list{step800(), step801(), step802(), step803(), step804(),
                                                       step805(), step806(), step807(), step808(), step809()};
    return list;
}
const std::vector<TuningWizardStepRef>& TuningWizardContent::finalSteps() {
    static const std::vector<TuningWizardStepRef> list{step996(), step997(), step999()};
    return list;
}

// The first call builds the whole graph, tips included, and loads the string table. The vectors
// hold shared pointers, so steps are shared with the flow lists, not copied.
const std::vector<TuningWizardStepRef>& TuningWizardContent::allSteps() {
    static const std::vector<TuningWizardStepRef> list = [] {
        std::vector<TuningWizardStepRef> all;
        for (const auto* flow : {&welcomeSteps(), &finalSteps(), &setupSteps(), &basicQuestions(),
                                 &clarifyingQuestions(), &highFreqSlopingLoss(), &flatOrReversedSlopingLoss(),
                                 &fineTuningModuleA(), &fineTuningModuleB(), &tuningTips()})
            all.insert(all.end(), flow->begin(), flow->end());
        return all;
    }();
    return list;
}

// A linear search with an exact, case-sensitive match on the bare id, such as "FTA7" or "021". An
// unknown id gives null, which callers must check.
TuningWizardStepRef TuningWizardContent::step(const std::string& id) {
    for (const auto& s : allSteps())
        if (s->id() == id) return s;
    return nullptr;
}

// Grows as steps are first requested: step800() alone accounts for 11, the ten tips and step 999,
// and after allSteps() the count stays at 75.
int TuningWizardContent::builtStepCount() { return builtSteps.load(std::memory_order_relaxed); }

void TuningWizardContent::loadStrings() {
    static std::once_flag once;
    // A missing file still counts as done, so the warning appears once and the file is not
    // searched for again. If loading throws, the flag stays unset and the next lookup tries again.
    std::call_once(once, [] {
        auto& resources = ui::Resources::shared();
        auto file = resources.find("wizard.en.json");
        if (!file) {
            VLOG_WARNING("Wizard string table wizard.en.json not found: step texts show their keys");
            return;
        }
        resources.loadStringTable(*file);
    });
}

}  // namespace app
