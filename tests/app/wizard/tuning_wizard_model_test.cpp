/*
 * Checks the wizard's value types and its step table as plain data, without running a wizard. The
 * first group of tests pins control order, text forms, equality, and the notification and control
 * that belong to an interaction. The second group reads the list of steps, then follows the option
 * links from the two entries, 001 and 800, to show that the graph has no cycle, that its paths end
 * at 999 and that an argument is set before a step shows it. These graph checks compare steps by
 * address, so they also depend on options and list sharing the same step objects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "app/wizard/tuning_wizard.h"
#include "app/wizard/tuning_wizard_content.h"
#include "ui/resources.h"

namespace {

using namespace app;
using namespace app::TuningWizard;

TEST(TuningWizardModelTest, ControlsWindowsAndGroups) {
    const auto& rtt = realtimeTuningControls();
    ASSERT_EQ(rtt.size(), 13u);
    // Position and enumerator value must agree: entry 0 has value 0 and entry 12 has value 12.
    // Reordering either the enum or the list alone fails here.
    for (std::size_t i = 0; i < rtt.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(rtt[i]), i);
    EXPECT_EQ(std::count(rtt.begin(), rtt.end(), Control::playTestAudioButton), 0);
    // Runs one value past the list, whose entries cover 0 to 12, so that controls outside the
    // tuning window are asked about too.
    for (int i = 0; i <= 13; ++i) {
        auto c = static_cast<Control>(i);
        EXPECT_EQ(window(c), c == Control::playTestAudioButton ? ControlWindow::wizard : ControlWindow::rtt);
    }
    // Vector equality also compares order, so the same sliders listed in another sequence would
    // fail.
    EXPECT_EQ(mainSliderControls(), (std::vector<Control>{Control::comfortSlider, Control::boostSlider, Control::fullnessSlider}));
    EXPECT_EQ(curveSliderControls(), (std::vector<Control>{Control::curve1Slider, Control::curve2Slider,
                                                           Control::curve3Slider, Control::curve4Slider}));
}

TEST(TuningWizardModelTest, ImageRawValueIsExact) {
    EXPECT_EQ(imageFromRawValue("EarbudsIcon"), Image::earbuds);
    EXPECT_EQ(rawValue(Image::earbuds), "EarbudsIcon");
    // The lookup neither folds case nor trims: "EarbudsIcon " with its trailing space finds no
    // image. A failed lookup gives an empty optional instead of a default image.
    for (const char* raw : {"earbudsicon", "EARBUDSICON", "EarbudsIcon ", ""}) EXPECT_FALSE(imageFromRawValue(raw)) << raw;
}

TEST(TuningWizardModelTest, ProfilesCompareByCaseAndName) {
    EXPECT_EQ(Profile::custom("A"), Profile::custom("A"));
    EXPECT_FALSE(Profile::custom("A") == Profile::custom("a"));
    EXPECT_FALSE(Profile::custom("") == Profile::flat());
    // The kind counts as well as the name, so a custom profile differs from each of the seven
    // samples.
    for (int n = 1; n <= 7; ++n) EXPECT_FALSE(Profile::custom("A") == Profile::sample(n));
    EXPECT_EQ(Profile::flat().stableId(), "flat_stereo");
    EXPECT_EQ(Profile::custom("A").stableId(), "");
    const std::vector<std::string> samples = {"light_speech_clarity_stereo", "speech_clarity_stereo",
                                              "enhanced_speech_clarity_stereo", "louder_and_slight_stereo",
                                              "louder_and_fuller_stereo", "strong_speech_stereo",
                                              "stronger_speech_stereo"};
    // Samples are numbered from 1 while the vector starts at 0: sample(3) is compared with
    // samples[2], "enhanced_speech_clarity_stereo".
    for (int n = 1; n <= 7; ++n) EXPECT_EQ(Profile::sample(n).stableId(), samples[n - 1]);
}

TEST(TuningWizardModelTest, InteractionsNameTheirNotificationAndControl) {
    struct Row {
        Interaction interaction;
        std::string notification;
        std::optional<Control> control;
    };
    // A slider move keeps its notification even when it maps to no control. Curves 1 to 4 have a
    // slider, so curve(4) gives curve4Slider, while curve(0), curve(5) and curve(-1) give an empty
    // optional instead of a neighbouring slider. Playing test audio has no control here either,
    // although the Control enum has a button for it.
    const std::vector<Row> rows = {
        {Interaction::selectProfile(Profile::flat(), 0), "TuningWizard.profileSelected", Control::profileSelector},
        {Interaction::moveSlider(SliderType::comfort()), "TuningWizard.sliderMoved", Control::comfortSlider},
        {Interaction::moveSlider(SliderType::boost()), "TuningWizard.sliderMoved", Control::boostSlider},
        {Interaction::moveSlider(SliderType::fullness()), "TuningWizard.sliderMoved", Control::fullnessSlider},
        {Interaction::moveSlider(SliderType::curve(1)), "TuningWizard.sliderMoved", Control::curve1Slider},
        {Interaction::moveSlider(SliderType::curve(4)), "TuningWizard.sliderMoved", Control::curve4Slider},
        {Interaction::moveSlider(SliderType::curve(0)), "TuningWizard.sliderMoved", std::nullopt},
        {Interaction::moveSlider(SliderType::curve(5)), "TuningWizard.sliderMoved", std::nullopt},
        {Interaction::moveSlider(SliderType::curve(-1)), "TuningWizard.sliderMoved", std::nullopt},
        {Interaction::playTestAudio(), "TuningWizard.testAudioToggled", std::nullopt},
        {Interaction::connectWiredHeadset(), "TuningWizard.connectWiredHeadset", std::nullopt},
        {Interaction::saveProfile(), "TuningWizard.profileSaved", std::nullopt},
        {Interaction::moveVolumeSlider(), "TuningWizard.volumeSliderMoved", Control::volumeSlider},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.interaction.notificationName(), row.notification);
        EXPECT_EQ(row.interaction.control(), row.control) << row.notification;
    }
}

TEST(TuningWizardModelTest, InteractionEqualityIncludesPayloads) {
    // The second argument is part of the identity: the same sample with 0 and with 10 makes two
    // different interactions.
    EXPECT_FALSE(Interaction::selectProfile(Profile::sample(1), 0) == Interaction::selectProfile(Profile::sample(1), 10));
    EXPECT_EQ(Interaction::selectProfile(Profile::sample(1), 10), Interaction::selectProfile(Profile::sample(1), 10));
    EXPECT_FALSE(Interaction::moveSlider(SliderType::curve(2)) == Interaction::moveSlider(SliderType::curve(3)));
    EXPECT_EQ(Interaction::saveProfile(), Interaction::saveProfile());
    EXPECT_FALSE(Interaction::saveProfile() == Interaction::playTestAudio());
}

TEST(TuningWizardModelTest, SliderTypeTextForms) {
    // Writing a slider as text and reading it back must give an equal value, including the number
    // a curve carries.
    for (auto slider : {SliderType::comfort(), SliderType::boost(), SliderType::fullness(), SliderType::curve(1),
                        SliderType::curve(4)})
        EXPECT_EQ(SliderType::fromRawValue(slider.rawValue()), slider);
    EXPECT_EQ(SliderType::curve(2).rawValue(), "curve2");
    // Parsing has to use up the whole text. "curve" lacks its number, "curve2x" has characters
    // left after it, and "Boost" differs from the accepted form only in case.
    for (const char* bad : {"", "curve", "curveX", "Boost", "curve2x", "vowels"}) EXPECT_FALSE(SliderType::fromRawValue(bad)) << bad;
}

// ---- Content -------------------------------------------------------------------------

const VisualStep* visualOf(const TuningWizardStepRef& s) {
    // The kind is what makes the static_cast valid, so it is tested first and other kinds give
    // null. The result is a borrowed pointer into the step, not a new reference to it.
    return s->kind() == TuningWizardStep::Kind::visual ? static_cast<const VisualStep*>(s.get()) : nullptr;
}

TEST(TuningWizardContentTest, SeventyFiveDistinctStepsWithTheirKinds) {
    const auto& all = TuningWizardContent::allSteps();
    // Fatal on a wrong size, because the fixed indexes further down, up to 74, would otherwise
    // read past the end.
    ASSERT_EQ(all.size(), 75u);
    // A set drops duplicates, so 75 ids left from 75 steps means that no id is used twice.
    std::set<std::string> ids;
    for (const auto& s : all) ids.insert(s->id());
    EXPECT_EQ(ids.size(), 75u);
    EXPECT_FALSE(ids.count("FTA2"));
    EXPECT_FALSE(ids.count("FTB2"));

    // Lists just the exceptions. A step whose id is missing from this map is expected to be
    // visual, so a new conditional or action step needs an entry here.
    std::map<std::string, TuningWizardStep::Kind> special = {{"002", TuningWizardStep::Kind::conditional},
                                                             {"033", TuningWizardStep::Kind::conditional},
                                                             {"513", TuningWizardStep::Kind::action},
                                                             {"514", TuningWizardStep::Kind::action}};
    for (const auto& s : all) {
        auto it = special.find(s->id());
        EXPECT_EQ(s->kind(), it == special.end() ? TuningWizardStep::Kind::visual : it->second) << s->id();
    }
    std::vector<std::string> head, tail;
    for (std::size_t i = 0; i < 8; ++i) head.push_back(all[i]->id());
    EXPECT_EQ(head, (std::vector<std::string>{"001", "002", "003", "004", "996", "997", "999", "010"}));
    EXPECT_EQ(all[73]->id(), "808");
    EXPECT_EQ(all[74]->id(), "809");

    // The downcasts rely on 002 and 033 being conditional, as the table of kinds above expects.
    auto c002 = static_cast<const ConditionalStep&>(*TuningWizardContent::step("002"));
    EXPECT_EQ(c002.condition(), ConditionalStep::Condition::wiredHeadsetConnected());
    auto c033 = static_cast<const ConditionalStep&>(*TuningWizardContent::step("033"));
    EXPECT_EQ(c033.condition(), ConditionalStep::Condition::stepTaken("021"));
    EXPECT_EQ(TuningWizardContent::step("513")->kind(), TuningWizardStep::Kind::action);
    // An unknown id gives null and not a failure, so a caller must know the id exists before it
    // dereferences the result.
    EXPECT_EQ(TuningWizardContent::step("nope"), nullptr);
}

TEST(TuningWizardContentTest, OptionsImagesAndLabels) {
    for (const auto& s : TuningWizardContent::allSteps()) {
        std::size_t n = s->options().size();
        // Starts with the range for ordinary steps, 1 to 3 options, and narrows it for the special
        // ones. Step 999 has none, which is what ends a path; a conditional has exactly two, one
        // per outcome; an action has the single step that follows it.
        std::size_t expectedMin = 1, expectedMax = 3;
        if (s->id() == "999") expectedMin = expectedMax = 0;
        if (s->kind() == TuningWizardStep::Kind::conditional) expectedMin = expectedMax = 2;
        if (s->kind() == TuningWizardStep::Kind::action) expectedMin = expectedMax = 1;
        EXPECT_TRUE(n >= expectedMin && n <= expectedMax) << s->id();
        if (auto* v = visualOf(s)) {
            bool withImage = s->id() == "003" || s->id() == "004" || s->id() == "014";
            EXPECT_EQ(v->image().has_value(), withImage) << s->id();
        }
    }
    EXPECT_EQ(TuningWizardContent::step("021")->options().size(), 3u);
    // Option order carries meaning for a conditional: index 0 is the true branch and index 1 the
    // false one.
    EXPECT_EQ(TuningWizardContent::step("002")->options()[0].description, "True");
    EXPECT_EQ(TuningWizardContent::step("033")->options()[1].description, "False");
    EXPECT_EQ(TuningWizardContent::step("513")->options()[0].description, "Proceed to 600");
    // The label names the step the action leads to: 514 goes on to 400, which the step details
    // test confirms through nextStep.
    EXPECT_EQ(TuningWizardContent::step("514")->options()[0].description, "Proceed to 400");
    EXPECT_EQ(visualOf(TuningWizardContent::step999())->description(), "The End");
    EXPECT_EQ(TuningWizardContent::step("809")->options()[0].description, "Got it!");
    EXPECT_EQ(TuningWizardContent::step("001")->options()[0].description, "OK");
    // The apostrophe is the typographic one. Typing a plain ASCII apostrophe here would make the
    // comparison fail.
    EXPECT_EQ(TuningWizardContent::step("021")->options()[2].description, "I don’t know what type of hearing loss I have");
}

// Every text is in the string table, and a text that lists arguments names each of them.
TEST(TuningWizardContentTest, EveryTextHasItsFullWordingAndNamesItsArguments) {
    for (const auto& s : TuningWizardContent::allSteps()) {
        auto* v = visualOf(s);
        if (!v || s->id() == "999") continue;
        // A key prefix inside the description shows that the key itself came through where the
        // wording belongs.
        EXPECT_EQ(v->description().find("TuningWizard."), std::string::npos) << s->id() << " has no text";
        EXPECT_EQ(v->description().find("TuningTips."), std::string::npos) << s->id() << " has no text";
        // Wider than the checks on the description: an option label fails if it contains "Tuning"
        // at all, even as part of real wording.
        for (const auto& o : s->options()) EXPECT_EQ(o.description.find("Tuning"), std::string::npos) << s->id();
        // The description is read before substitution, so the argument names must still stand in
        // it literally.
        for (const auto& argument : v->arguments())
            EXPECT_NE(v->description().find(argument), std::string::npos) << s->id() << " does not name " << argument;
    }
    EXPECT_EQ(ui::Resources::shared().localizedString("TuningTips.StopTestAudio", ""), "Stop Test Audio");
    EXPECT_EQ(ui::Resources::shared().localizedString("TuningTips.PlayTestAudio", ""), "Play Test Audio");
}

// Walks every path from an entry, calling `visit` with the path so far.
void everyPath(const TuningWizardStepRef& from, std::vector<const TuningWizardStep*>& path,
               const std::function<void(const std::vector<const TuningWizardStep*>&)>& atEnd) {
    // The path is one shared vector: a step is pushed on entry and popped after its options, so it
    // always equals the chain from the entry to the current step. A callback that wants to keep it
    // must copy it.
    path.push_back(from.get());
    if (from->options().empty()) atEnd(path);
    // There is no visited set, so a step where branches meet is walked again for each route into
    // it. The recursion therefore needs a graph without cycles.
    for (const auto& o : from->options()) everyPath(o.nextStep, path, atEnd);
    path.pop_back();
}

TEST(TuningWizardContentTest, GraphInvariantsOfEveryFlow) {
    std::set<const TuningWizardStep*> listed;
    for (const auto& s : TuningWizardContent::allSteps()) listed.insert(s.get());

    // Every target is a step of the list, and the graph has no cycle.
    std::map<const TuningWizardStep*, int> state;  // 1 on the stack, 2 done
    // Depth-first search with three states. A step not yet in the map reads as 0 and is visited.
    // Meeting a 1 means the link leads back to a step still being explored, which is a cycle;
    // meeting a 2 just means that two branches join.
    std::function<void(const TuningWizardStep*)> visit = [&](const TuningWizardStep* s) {
        state[s] = 1;
        for (const auto& o : s->options()) {
            ASSERT_TRUE(o.nextStep);
            // Compares addresses, so a target that is an equal copy of a listed step would fail.
            EXPECT_TRUE(listed.count(o.nextStep.get())) << s->id() << " -> " << o.nextStep->id();
            ASSERT_NE(state[o.nextStep.get()], 1) << "cycle through " << o.nextStep->id();
            if (state[o.nextStep.get()] == 0) visit(o.nextStep.get());
        }
        state[s] = 2;
    };
    visit(TuningWizardContent::step001().get());
    visit(TuningWizardContent::step800().get());
    // The map gains an entry only when a step is reached, and both visits share it, so its size
    // counts the steps reachable from either entry.
    EXPECT_EQ(state.size(), 75u) << "every step is reachable from 001 or 800";

    // Every path ends at 999, and every argument is set before a step shows it.
    int paths = 0;
    std::vector<const TuningWizardStep*> path;
    auto check = [&](const std::vector<const TuningWizardStep*>& p) {
        ++paths;
        EXPECT_EQ(p.back()->id(), "999");
        // Starts empty for each path, so an argument set on one branch cannot excuse another
        // branch that lacks it.
        std::set<std::string> set;
        for (const auto* s : p) {
            if (s->kind() == TuningWizardStep::Kind::action)
                for (const auto& a : static_cast<const ActionStep*>(s)->actions())
                    if (a.kind() == Action::Kind::selectProfileFromArgument) {
                        EXPECT_TRUE(set.count(a.text())) << s->id();
                    }
            auto* v = s->kind() == TuningWizardStep::Kind::visual ? static_cast<const VisualStep*>(s) : nullptr;
            if (!v) continue;
            // Tested before this step's own names are added: a step may show only what earlier
            // steps have set. For 433 to pass, SAVED_PROFILE_422 and SAVED_PROFILE_432 must both
            // come from steps before it on the path.
            for (const auto& argument : v->arguments()) EXPECT_TRUE(set.count(argument)) << v->id() << " " << argument;
            if (v->interaction() && v->interaction()->kind() == Interaction::Kind::saveProfile)
                set.insert("SAVED_PROFILE_" + v->id());
            // The action's text completes the name: rememberBaseProfile("FTA") makes
            // BASE_PROFILE_FTA available to the steps that follow.
            for (const auto& a : v->postActions())
                if (a.kind() == Action::Kind::rememberBaseProfile) set.insert("BASE_PROFILE_" + a.text());
        }
    };
    everyPath(TuningWizardContent::step001(), path, check);
    // The counter keeps running over both walks, so the first total is kept and subtracted. The
    // tips then have to add exactly one path, a tour without branches.
    int wizardPaths = paths;
    everyPath(TuningWizardContent::step800(), path, check);
    EXPECT_GT(wizardPaths, 10);
    EXPECT_EQ(paths - wizardPaths, 1);
}

TEST(TuningWizardContentTest, FlowsMakeUpAllSteps) {
    std::size_t total = 0;
    // Takes the addresses of the flow lists, so the loop reads the lists themselves without
    // copying them.
    for (const auto* flow : {&TuningWizardContent::welcomeSteps(), &TuningWizardContent::setupSteps(),
                             &TuningWizardContent::basicQuestions(), &TuningWizardContent::clarifyingQuestions(),
                             &TuningWizardContent::highFreqSlopingLoss(), &TuningWizardContent::flatOrReversedSlopingLoss(),
                             &TuningWizardContent::fineTuningModuleA(), &TuningWizardContent::fineTuningModuleB(),
                             &TuningWizardContent::tuningTips(), &TuningWizardContent::finalSteps()})
        total += flow->size();
    EXPECT_EQ(total, 75u);
    // Shared, never copied: the list holds the very constants the options lead to.
    EXPECT_EQ(TuningWizardContent::step("010").get(), TuningWizardContent::step003()->options()[0].nextStep.get());
}

TEST(TuningWizardContentTest, StepDetailsFromTheTables) {
    // Gives null for a step that is not visual, so it is used with visual ids only; the action
    // step 514 is fetched separately below.
    auto v = [](const char* id) { return visualOf(TuningWizardContent::step(id)); };
    EXPECT_EQ(v("807")->highlights(), (std::vector<Control>{Control::curve3Slider, Control::curve2Slider, Control::earSelector}));
    EXPECT_EQ(v("808")->highlights(), (std::vector<Control>{Control::comfortSlider, Control::fullnessSlider, Control::earSelector}));
    // The interaction is optional, and an empty one never equals a value, so this also proves that
    // the step has one.
    EXPECT_EQ(v("102")->interaction(), Interaction::selectProfile(Profile::sample(1), 10));
    EXPECT_EQ(v("203")->interaction(), Interaction::selectProfile(Profile::sample(5), 10));
    EXPECT_EQ(v("FTB4")->interaction(), Interaction::moveSlider(SliderType::curve(4)));
    EXPECT_EQ(v("FTA9")->interaction(), Interaction::moveSlider(SliderType::fullness()));
    EXPECT_FALSE(v("400")->interaction());
    EXPECT_TRUE(v("400")->highlights().empty());
    EXPECT_EQ(v("433")->arguments(), (std::vector<std::string>{"SAVED_PROFILE_422", "SAVED_PROFILE_432"}));
    EXPECT_EQ(v("035")->postActions(), std::vector<Action>{Action::openTuningTipsCarousel()});
    EXPECT_EQ(v("010")->preActions(), (std::vector<Action>{Action::stopTestAudio(), Action::hideTestAudioButton()}));
    auto a514 = static_cast<const ActionStep&>(*TuningWizardContent::step("514"));
    EXPECT_EQ(a514.actions(), std::vector<Action>{Action::selectProfile(Profile::sample(3))});
    EXPECT_EQ(a514.options()[0].nextStep->id(), "400");
    // Each of these five steps stores the base profile under the same name, "FTA". A route that
    // skipped it would leave BASE_PROFILE_FTA unset for later steps, which the graph test looks
    // for.
    for (const char* id : {"310", "400", "410", "433", "440"})
        EXPECT_EQ(v(id)->postActions(), std::vector<Action>{Action::rememberBaseProfile("FTA")}) << id;
}

}  // namespace
