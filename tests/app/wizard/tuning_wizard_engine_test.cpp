/*
 * Drives the tuning wizard engine from start to finish through a recording window, a recording
 * tuning surface and player, and a clock the tests move by hand. A test starts a run, then answers
 * steps one by one or walks to a given id, and reads back what was shown, highlighted, logged and
 * tracked. Steps that wait are released by a profile selection, a slider move, a save or a
 * starting sound, while halos and countdowns fire only as the clock is advanced. Two paths are
 * compared throughout: the final one, which going back shortens, and the raw one, which keeps
 * growing. Starting order matters, because the launcher refuses a second run while one is active.
 */
#include <gtest/gtest.h>

#include "audio_hal/audio_system.h"
#include "audio_hal/sim_audio_backend.h"
#include "foundation/logging.h"
#include "wizard_test_support.h"

namespace {

using namespace wizard_test;
using Ids = std::vector<std::string>;

// The opening ids when the first option is taken throughout. 002 is among them although the window
// never shows it: the paths record conditional steps as well as visual ones.
const Ids kWelcome = {"001", "002", "004", "010", "011", "012", "013", "020"};

Ids concat(std::initializer_list<Ids> parts) {
    Ids out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class TuningWizardEngineTest : public WizardFixture {};

// ---- Whole runs ------------------------------------------------------------------------

struct FlowCase {
    // One complete run. choices maps a step id to the index of the option pressed there, and a
    // step left out takes option 0, so a case names only its departures from the default route.
    // finalPath and events must match in full and in order.
    std::string name;
    std::map<std::string, std::size_t> choices;
    Ids finalPath;
    std::vector<std::string> events;
};

// googletest finds this overload by argument type and prints the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class TuningWizardFlowTest : public WizardFixture, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(TuningWizardFlowTest, WalksTheFlowToTheEnd) {
    const auto& c = GetParam();
    lookAtEveryStep = true;
    startWizard();
    walk(c.choices);
    // A fatal assertion inside a helper returns from that helper only. Without this check the test
    // would go on and read the events of a run that broke off halfway.
    if (HasFatalFailure()) return;

    // This local hides the fixture's member of the same name, which is why the recorded events are
    // reached through this-> below. The local holds names only; the parameters are in the member.
    auto events = eventNames();
    EXPECT_EQ(events, c.events);
    ASSERT_FALSE(this->events.empty());
    const auto& finished = this->events.back();
    ASSERT_EQ(finished.name, "TWFlowFinished");
    std::string joined;
    // The comma goes in front of each id but the first, so 001 and 002 give "001,002" with none
    // trailing.
    for (const auto& id : c.finalPath) joined += (joined.empty() ? "" : ",") + id;
    EXPECT_EQ(finished.parameters->at("final_path"), joined);
    EXPECT_EQ(finished.parameters->at("raw_path"), joined) << "no step was undone";
    EXPECT_EQ(windowCloses, 1);
    EXPECT_FALSE(engine());
}

// Ends with 996 and 997, the last steps a finished path names. The 999 that ends a run is not
// recorded.
const Ids kModuleA = {"FTA1", "FTA3", "FTA4", "FTA5", "FTA6", "FTA7", "FTA8", "FTA9", "FTA10", "996", "997"};
// Leads up to the question at FTB4, where the flows part: option 0 goes on to 500, option 1 to
// 510.
const Ids kFlatToB = {"201", "202", "203", "204", "FTB1", "FTB3", "FTB4"};
const std::vector<std::string> kOpening = {"TWFlowStarted", "TWFlowSetupSteps", "TWFlowBasicQuestions"};

// Read each case against the default route. With no choices 104 leads to 300 and then 400; with
// 104 set to 1 it leads to 310 and straight into module A. The case name becomes part of the test
// name, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryFlow, TuningWizardFlowTest,
    ::testing::Values(
        FlowCase{"HighPitchesToProfile1",
                 {{"104", 1}},
                 concat({kWelcome, {"021", "101", "102", "103", "104", "310"}, kModuleA}),
                 {"TWFlowStarted", "TWFlowSetupSteps", "TWFlowBasicQuestions", "TWFlowHighFreqSlopingLoss",
                  "TWFlowFineTuningModuleA", "TWFlowFinished"}},
        FlowCase{"HighPitchesToProfile2",
                 {{"300", 1}},
                 concat({kWelcome, {"021", "101", "102", "103", "104", "300", "410"}, kModuleA}),
                 {"TWFlowStarted", "TWFlowSetupSteps", "TWFlowBasicQuestions", "TWFlowHighFreqSlopingLoss",
                  "TWFlowFineTuningModuleA", "TWFlowFinished"}},
        FlowCase{"HighPitchesBothSavedProfiles",
                 {},
                 concat({kWelcome,
                         {"021", "101", "102", "103", "104", "300", "400", "420", "421", "422", "423", "430", "431",
                          "432", "433"},
                         kModuleA}),
                 {"TWFlowStarted", "TWFlowSetupSteps", "TWFlowBasicQuestions", "TWFlowHighFreqSlopingLoss",
                  "TWFlowFineTuningModuleA", "TWFlowFinished"}},
        FlowCase{"HighPitchesBoostNotBetter",
                 {{"423", 1}},
                 concat({kWelcome,
                         {"021", "101", "102", "103", "104", "300", "400", "420", "421", "422", "423", "440"},
                         kModuleA}),
                 {"TWFlowStarted", "TWFlowSetupSteps", "TWFlowBasicQuestions", "TWFlowHighFreqSlopingLoss",
                  "TWFlowFineTuningModuleA", "TWFlowFinished"}},
        FlowCase{"LowPitchesHardlyRaised",
                 {{"021", 1}},
                 concat({kWelcome, {"021"}, kFlatToB, {"500", "501", "502", "503", "504", "996", "997"}}),
                 {"TWFlowStarted", "TWFlowSetupSteps", "TWFlowBasicQuestions", "TWFlowFlatOrReversedSlopingLoss",
                  "TWFlowFineTuningModuleB", "TWFlowFinished"}},
        FlowCase{"LowPitchesPreferSaved",
                 {{"021", 1}, {"FTB4", 1}},
                 concat({kWelcome, {"021"}, kFlatToB, {"510", "511", "512", "513", "600", "601", "996", "997"}}),
                 {"TWFlowStarted", "TWFlowSetupSteps", "TWFlowBasicQuestions", "TWFlowFlatOrReversedSlopingLoss",
                  "TWFlowFineTuningModuleB", "TWFlowFinished"}},
        // Module B hands over to the high-frequency flow at 400, then module A.
        FlowCase{"LowPitchesPreferSample3",
                 {{"021", 1}, {"FTB4", 1}, {"512", 1}, {"400", 1}},
                 concat({kWelcome, {"021"}, kFlatToB, {"510", "511", "512", "514", "400"}, kModuleA}),
                 {"TWFlowStarted", "TWFlowSetupSteps", "TWFlowBasicQuestions", "TWFlowFlatOrReversedSlopingLoss",
                  "TWFlowFineTuningModuleB", "TWFlowFineTuningModuleA", "TWFlowFinished"}},
        FlowCase{"NoAnswersClearButNotLoud",
                 {{"013", 1}, {"020", 1}, {"031", 1}, {"032", 1}},
                 concat({{"001", "002", "004", "010", "011", "012", "013", "014", "020", "022", "031", "032", "033",
                          "034"},
                         kFlatToB,
                         {"500", "501", "502", "503", "504", "996", "997"}}),
                 {"TWFlowStarted", "TWFlowSetupSteps", "TWFlowBasicQuestions", "TWFlowClarifyingQuestions",
                  "TWFlowFlatOrReversedSlopingLoss", "TWFlowFineTuningModuleB", "TWFlowFinished"}},
        FlowCase{"DontKnowThenNoTwice",
                 {{"021", 2}, {"031", 1}, {"032", 1}},
                 concat({kWelcome, {"021", "031", "032", "033"}, kFlatToB, {"500", "501", "502", "503", "504", "996", "997"}}),
                 {"TWFlowStarted", "TWFlowSetupSteps", "TWFlowBasicQuestions", "TWFlowClarifyingQuestions",
                  "TWFlowFlatOrReversedSlopingLoss", "TWFlowFineTuningModuleB", "TWFlowFinished"}},
        FlowCase{"WomenVoicesYes",
                 {{"020", 1}, {"104", 1}},
                 concat({{"001", "002", "004", "010", "011", "012", "013", "020", "022", "031", "101", "102", "103",
                          "104", "310"},
                         kModuleA}),
                 {"TWFlowStarted", "TWFlowSetupSteps", "TWFlowBasicQuestions", "TWFlowClarifyingQuestions",
                  "TWFlowHighFreqSlopingLoss", "TWFlowFineTuningModuleA", "TWFlowFinished"}}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return info.param.name; });

// Follows the hand-over from module B to module A. Option 1 at 512 leads to the action step 514,
// which selects sample profile 3, and option 1 at 400 then enters module A with that profile as
// its base. The two base arguments must stay apart: the one for module B was fixed when 204 was
// left and is not overwritten by the later selection.
TEST_F(TuningWizardEngineTest, ModuleBToSample3RemembersTheProfileSelectedAt400) {
    startWizard();
    walkUntil("FTA8", {{"021", 1}, {"FTB4", 1}, {"512", 1}, {"400", 1}});
    if (HasFatalFailure()) return;
    // Still the newest selection at FTA8, so the module A steps walked so far have selected no
    // other profile.
    EXPECT_EQ(tuning->selections.back(), Profile::sample(3)) << "514 selected sample profile 3";
    const auto& arguments = engine()->allArguments();
    EXPECT_EQ(arguments.at("BASE_PROFILE_FTB"), "5 - Louder and Fuller") << "what was selected when 204 was left";
    EXPECT_EQ(arguments.at("BASE_PROFILE_FTA"), "3 - Enhanced Speech Clarity");
    // The walk saves a profile under "Mine" and the id of the step that asks for it, so the name
    // saved at FTA7 turns up in the text of FTA8.
    EXPECT_NE(window->text.find("“Mine FTA7” with “3 - Enhanced Speech Clarity”"), std::string::npos) << window->text;
    EXPECT_EQ(std::count(window->shown.begin(), window->shown.end(), "514"), 0) << "action steps are never shown";
    // This event belongs to the high-frequency flow entered through 101. Joining that flow at 400
    // passes the entry by and must not count as it.
    EXPECT_EQ(count("TWFlowHighFreqSlopingLoss"), 0);
}

// 002 is a conditional step that picks the next one from the device: 003 for external headphones,
// 004 otherwise. With the jack connected, the built-in device counts as external headphones, which
// the assertion on it makes sure of before the run starts.
TEST_F(TuningWizardEngineTest, WiredHeadphonesShow003AndTheOthers004) {
    auto& sim = surface->simulatedDevices();
    ASSERT_TRUE(sim.setJackConnected("BuiltInSpeakerDevice", true));
    clock.runPending();
    device = CoreAudioDevice::lookup("BuiltInSpeakerDevice");
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->isExternalHeadphones());
    startWizard();
    answer();
    EXPECT_EQ(window->shown, (Ids{"001", "003"}));
    EXPECT_EQ(window->currentStep->image(), Image::earbuds);
    // The first run has to end before the second, or the launcher would turn the second down. The
    // new window then starts with an empty list of shown steps.
    launcher->stopTuningWizard();

    device = CoreAudioDevice::lookup("USBAudioDevice-1");
    ASSERT_TRUE(device);
    window = std::make_shared<RecordingWizardWindow>();
    startWizard();
    answer();
    EXPECT_EQ(window->showing(), "004");
}

// ---- Paths, events and back --------------------------------------------------------

TEST_F(TuningWizardEngineTest, FlowEventsOnProceedingOnly) {
    // Tracking hangs on the move from one step to the next, not on a step being shown. Starting at
    // 001 is no move, while the first answer is one.
    startWizard();
    EXPECT_TRUE(events.empty()) << "the first step raises no event";
    answer();  // 001 -> 002 -> 004
    EXPECT_EQ(eventNames(), std::vector<std::string>{"TWFlowStarted"});
    answer();  // 004 -> 010
    EXPECT_EQ(count("TWFlowSetupSteps"), 1);
    window->pressBack();  // back into 004, whose next is 010 again
    EXPECT_EQ(window->showing(), "004");
    EXPECT_EQ(count("TWFlowBackToPreviousStep"), 1);
    // The same move from 004 to 010 is made twice, so its event goes from 1 to 2. Nothing
    // remembers that it was already tracked.
    answer();
    EXPECT_EQ(count("TWFlowSetupSteps"), 2) << "proceeding into 010 again tracks again";
}

// Going back at 004 takes both 004 and 002 off the final path and lands on 001, since a
// conditional step has nothing to show. The raw path loses nothing and gains the step landed on:
// 001,002,004 becomes 001,002,004,001.
TEST_F(TuningWizardEngineTest, BackOverAConditionalStepLandsOnTheVisualOneBefore) {
    auto sink = std::make_shared<foundation::MemorySink>();
    foundation::Logger::shared().addSink(sink);
    startWizard();
    EXPECT_FALSE(window->backShown) << "first step of a run";
    window->pressBack();
    // Log lines may still be on their way to the sink, so the logger is flushed before the sink is
    // searched.
    foundation::Logger::shared().flush();
    EXPECT_TRUE(sink->contains("Too few steps to get back!"));
    EXPECT_TRUE(events.empty());

    answer();  // 001 -> 002 (conditional) -> 004
    EXPECT_TRUE(window->backShown) << "two ids recorded, one of them conditional";
    window->pressBack();
    EXPECT_EQ(window->showing(), "001");
    EXPECT_EQ(engine()->finalTuningPath(), (Ids{"001"}));
    EXPECT_EQ(engine()->rawTuningPath(), (Ids{"001", "002", "004", "001"}));
    EXPECT_FALSE(window->backShown);
    EXPECT_EQ(count("TWFlowBackToPreviousStep"), 1);
    // The logger is shared by the whole process, so a sink left in place would go on collecting
    // the messages of later tests.
    foundation::Logger::shared().removeSink(sink);
}

// One step back at 004 makes the two reported paths differ: the raw one begins
// 001,002,004,001,002,004,010, the final one 001,002,004,010. The event carries them as bare ids
// joined by commas, the log as a list of quoted ids.
TEST_F(TuningWizardEngineTest, FinishedReportsBothPathsAfterAStepBack) {
    auto sink = std::make_shared<foundation::MemorySink>();
    foundation::Logger::shared().addSink(sink);
    startWizard();
    answer();
    window->pressBack();
    walk();
    if (HasFatalFailure()) return;
    const auto& finished = events.back();
    ASSERT_EQ(finished.name, "TWFlowFinished");
    const auto& raw = finished.parameters->at("raw_path");
    const auto& final = finished.parameters->at("final_path");
    // rfind with position 0 can match only at the very start, so a result of 0 means the path
    // begins with these ids.
    EXPECT_EQ(raw.rfind("001,002,004,001,002,004,010,", 0), 0u) << raw;
    EXPECT_EQ(final.rfind("001,002,004,010,", 0), 0u) << final;
    EXPECT_EQ(raw.find("999"), std::string::npos);
    EXPECT_EQ(final.find("999"), std::string::npos);
    EXPECT_EQ(final.find(' '), std::string::npos);
    foundation::Logger::shared().flush();
    EXPECT_TRUE(sink->contains("TUNING WIZARD COMPLETE PATH: [\"001\", \"002\", \"004\", \"001\", "));
    EXPECT_TRUE(sink->contains("TUNING WIZARD FINAL PATH: [\"001\", \"002\", \"004\", \"010\", "));
    foundation::Logger::shared().removeSink(sink);
}

// Shows that the condition at 033 reads the final path. With 021 on that path, 033 goes on to 201,
// as in the DontKnowThenNoTwice flow; without it, to 034. Here 021 was visited and then undone, so
// 034 is due.
TEST_F(TuningWizardEngineTest, BackFrom021UndoesItForTheCondition) {
    startWizard();
    walkUntil("020");
    answer(0);
    ASSERT_EQ(window->showing(), "021");
    window->pressBack();
    ASSERT_EQ(window->showing(), "020");
    answer(1);  // No
    answer();   // 022
    answer(1);  // 031 No
    answer(1);  // 032 No -> 033
    EXPECT_EQ(window->showing(), "034") << "021 was undone";
    // The raw path still holds 021, so a condition that looked there would have taken the other
    // branch.
    auto raw = engine()->rawTuningPath();
    EXPECT_NE(std::find(raw.begin(), raw.end(), "021"), raw.end());
}

// 512 with option 0 leads to the action step 513, which selects a profile and passes on to 600.
// Going back from 600 must skip 513, or its action would run again and push the user forward.
TEST_F(TuningWizardEngineTest, BackFrom600StepsOverTheActionStepTo512) {
    startWizard();
    std::map<std::string, std::size_t> choices = {{"021", 1}, {"FTB4", 1}};
    // Presses the chosen option, or option 0 where none is named. answer also does what a step
    // asks for, since 010 on this route stays locked until Flat is selected.
    while (window->showing() != "600") {
        auto it = choices.find(window->showing());
        answer(it == choices.end() ? 0 : it->second);
        // Ends the loop if an answer failed; the window might otherwise never reach 600 and the
        // loop would not stop.
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(tuning->selected(), Profile::custom("Mine 511")) << "513 selected the profile saved at 511";
    window->pressBack();
    EXPECT_EQ(window->showing(), "512");
    EXPECT_TRUE(window->optionsEnabled);
    // The text is filled in anew on the way back, so the name saved at 511 stands where the key
    // SAVED_PROFILE_511 is written in the step.
    EXPECT_EQ(window->text.find("SAVED_PROFILE_511"), std::string::npos);
    EXPECT_NE(window->text.find("Mine 511"), std::string::npos);
    EXPECT_EQ(window->optionTitles[0], "I prefer “Mine 511”");
    auto final = engine()->finalTuningPath();
    EXPECT_EQ(final.back(), "512");
    EXPECT_EQ(std::count(final.begin(), final.end(), "513"), 0);
}

// X1 and X2 exist only in this test, so the engine has the id of the previous step but finds no
// step for it. The lookup must succeed before anything changes: both paths, the window and the
// event list stay as they were, leaving the user on a working X2.
TEST_F(TuningWizardEngineTest, BackWhoseTargetIsMissingLeavesThePathsAlone) {
    using F = VisualStep::Fields;
    // Steps are immutable once shared and point to their followers through their options, so the
    // chain is built from its end: X2 first, then X1 with X2 as the target of its option.
    F second;
    second.id = "X2";
    second.description = "second";
    second.options = {{"Done", TuningWizardContent::step999()}};
    F first;
    first.id = "X1";
    first.description = "first";
    first.options = {{"Next", std::make_shared<const VisualStep>(second)}};
    auto start = std::make_shared<const VisualStep>(first);

    auto sink = std::make_shared<foundation::MemorySink>();
    foundation::Logger::shared().addSink(sink);
    // Made directly rather than through the launcher, because the start step has to be the one
    // built here. The local name hides the fixture's engine().
    auto engine = std::make_shared<TuningWizardController>(window, tuning, environment());
    engine->start(start);
    window->press(0);
    ASSERT_EQ(window->showing(), "X2");
    window->pressBack();
    foundation::Logger::shared().flush();
    EXPECT_TRUE(sink->contains("Previous step has not been found!"));
    EXPECT_EQ(engine->finalTuningPath(), (Ids{"X1", "X2"}));
    EXPECT_EQ(engine->rawTuningPath(), (Ids{"X1", "X2"}));
    EXPECT_EQ(window->showing(), "X2");
    EXPECT_EQ(count("TWFlowBackToPreviousStep"), 0);
    foundation::Logger::shared().removeSink(sink);
}

// ---- Waiting for the user --------------------------------------------------------------

TEST_F(TuningWizardEngineTest, SelectFlatUnlocks010AndTheHaloRepeatsUntilThen) {
    startWizard();
    answer();
    answer();
    ASSERT_EQ(window->showing(), "010");
    // 010 opens with its options locked, and only the selection of Flat releases them. The halo
    // first comes at 10 s, then at 20 s and 30 s for as long as the wait lasts.
    EXPECT_FALSE(window->optionsEnabled);
    clock.advance(9.9);
    EXPECT_TRUE(tuning->halos.empty());
    clock.advance(0.1);
    EXPECT_EQ(tuning->halos, std::vector<Control>{Control::profileSelector});
    clock.advance(10);
    EXPECT_EQ(tuning->halos.size(), 2u) << "the halo comes back every 10 s";
    tuning->apply(Profile::sample(2));
    EXPECT_FALSE(window->optionsEnabled) << "another profile changes nothing";
    clock.advance(10);
    EXPECT_EQ(tuning->halos.size(), 3u);
    // Two counters tell apart how a halo ends: this one grows when the wait is satisfied,
    // dismissedHalos when the step is left while still waiting.
    int removed = tuning->removedHalos;
    tuning->apply(Profile::flat());
    EXPECT_TRUE(window->optionsEnabled);
    EXPECT_EQ(tuning->removedHalos, removed + 1);
    // Long enough for three more halos, had the timer gone on.
    clock.advance(30);
    EXPECT_EQ(tuning->halos.size(), 3u) << "a satisfied wait stops the timer";
    EXPECT_TRUE(window->countdowns.empty()) << "delay 0: no countdown";
}

// Both the halo on display and the timer behind it belong to 012. Going back has to end both, and
// 011 starts no timer of its own because a step reached backwards is unlocked at once.
TEST_F(TuningWizardEngineTest, LeavingAStepCancelsItsHaloTimer) {
    startWizard();
    walkUntil("012");
    clock.advance(10);
    EXPECT_EQ(tuning->halos, std::vector<Control>{Control::volumeSlider});
    int dismissed = tuning->dismissedHalos;
    window->pressBack();
    EXPECT_EQ(window->showing(), "011");
    EXPECT_EQ(tuning->dismissedHalos, dismissed + 1) << "the halo shown goes with its step";
    clock.advance(30);
    EXPECT_EQ(tuning->halos.size(), 1u) << "no halo after the step was left";
    EXPECT_TRUE(window->optionsEnabled) << "a step reached by going back waits for nothing";
}

TEST_F(TuningWizardEngineTest, ProceedingBeforeAnyStepChangesNothing) {
    auto sink = std::make_shared<foundation::MemorySink>();
    foundation::Logger::shared().addSink(sink);
    // This engine was never started, so there is no step to leave. The check for that has to come
    // before any recording, showing or highlighting, or 010 would appear in a run that does not
    // exist.
    auto engine = std::make_shared<TuningWizardController>(window, tuning, environment());
    engine->proceedToNextStep(TuningWizardContent::step010());
    foundation::Logger::shared().flush();
    EXPECT_TRUE(sink->contains("Current step is not set!"));
    EXPECT_TRUE(window->shown.empty());
    EXPECT_TRUE(engine->rawTuningPath().empty());
    EXPECT_TRUE(tuning->highlights.empty());
    foundation::Logger::shared().removeSink(sink);
}

// A sound that cannot play is never shown as playing: the button keeps its title, the
// bars stay still, the user hears why, and the step waits for a sound that plays.
TEST_F(TuningWizardEngineTest, TestAudioThatCannotPlaySaysWhyAndTheStepWaits) {
    // filePresent false means there is no player at all, so refusal matters only in the first two
    // cases. says is the part of the message that must name the cause.
    struct Case {
        const char* name;
        bool filePresent;
        TestAudioFailure refusal;
        const char* says;
    };
    const Case cases[] = {
        {"no sound server", true, TestAudioFailure::noSoundServer, "No sound server answers"},
        {"no output device", true, TestAudioFailure::noOutputDevice, "There is no output device"},
        {"file missing", false, TestAudioFailure::none, "The test audio file is missing or damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop starts one run per case, and the launcher accepts a new one only after the
        // previous run has been stopped.
        if (launcher->tuningWizard()) launcher->stopTuningWizard();
        player = c.filePresent ? std::make_shared<RecordingPlayer>() : nullptr;
        if (player) player->refusal = c.refusal;
        window = std::make_shared<RecordingWizardWindow>();
        int posted = 0;
        // The observer writes to posted by reference. The token is declared after posted and so is
        // destroyed before it at the end of each case.
        auto token = notifications().addObserver(
            Notifications::testAudioToggled, [&](const foundation::Notification&) { ++posted; });
        startWizard();
        walkUntil("011");
        window->testAudioTitle = "Play Test Audio";
        // The second press must fail just as the first did. If the first had left the engine
        // believing the sound was on, the second would count as a stop and add no message, leaving
        // one failure where two are due.
        for (int press = 1; press <= 2; ++press) {
            SCOPED_TRACE("press " + std::to_string(press));
            window->pressTestAudio();
            EXPECT_EQ(window->testAudioTitle, "Play Test Audio");
            EXPECT_FALSE(window->indicatorActive);
            EXPECT_EQ(posted, 0);
            ASSERT_EQ(window->failures.size(), static_cast<std::size_t>(press));
            EXPECT_EQ(window->failures.back().rfind("The test audio could not play | ", 0), 0u) << window->failures.back();
            EXPECT_NE(window->failures.back().find(c.says), std::string::npos) << window->failures.back();
            EXPECT_EQ(window->showing(), "011");
            EXPECT_FALSE(window->optionsEnabled) << "the step waits for the sound";
        }
        // Without a player there is nothing that could start later, so the missing file case ends
        // here. The others go on with the same player and the same step.
        if (!player) continue;
        // Once the sound can play, the same button starts it and the run goes on.
        player->refusal = TestAudioFailure::none;
        window->pressTestAudio();
        EXPECT_TRUE(player->playing);
        EXPECT_EQ(window->testAudioTitle, "Stop Test Audio");
        EXPECT_EQ(posted, 1);
        EXPECT_EQ(window->showing(), "012");
    }
}

TEST_F(TuningWizardEngineTest, AlreadySelectedProfileUnlocksAtOnceWithoutCountdownOrHalo) {
    // Flat is selected before the run begins, so no selection notice arrives while 010 is showing.
    // The step has to look at the current profile when it opens, or it would wait for a change
    // that has already happened.
    surface->preselect(Profile::flat());
    startWizard();
    answer();
    answer();
    ASSERT_EQ(window->showing(), "010");
    EXPECT_TRUE(window->optionsEnabled);
    clock.advance(30);
    EXPECT_TRUE(tuning->halos.empty());
}

// At 102 the right profile does not unlock the options; it starts a countdown of 10 s that does.
// The options are still locked at 9.9 s and open at 10 s. Selecting also ends the halo timer, so
// the 30 s in total bring no halo.
TEST_F(TuningWizardEngineTest, TenSecondCountdownAfterTheProfileIsSelected) {
    startWizard();
    walkUntil("102");
    ASSERT_EQ(window->showing(), "102");
    tuning->apply(Profile::sample(1));
    EXPECT_EQ(window->countdowns, std::vector<double>{10});
    EXPECT_FALSE(window->optionsEnabled);
    clock.advance(9.9);
    EXPECT_FALSE(window->optionsEnabled);
    clock.advance(0.1);
    EXPECT_TRUE(window->optionsEnabled);
    clock.advance(20);
    EXPECT_TRUE(tuning->halos.empty()) << "the timer ended with the selection";
}

// Sample 5 is selected at 0 s and starts a countdown due at 10 s. At 6 s sample 4 and then sample
// 5 again start a second one, due at 16 s. At 11 s the first would have run out, yet the options
// stay locked; at 16 s they open.
TEST_F(TuningWizardEngineTest, ARepeatedSelectionRestartsTheCountdown) {
    startWizard();
    walkUntil("203", {{"021", 1}});
    // The walk may have started countdowns and unlocked steps on its own, so these checks count
    // from here and not from zero.
    const auto before = window->countdowns.size();
    int cancelled = window->cancelledCountdowns;
    tuning->apply(Profile::sample(5));
    clock.advance(6);
    tuning->apply(Profile::sample(4));
    tuning->apply(Profile::sample(5));
    EXPECT_EQ(window->countdowns.size(), before + 2);
    EXPECT_EQ(window->cancelledCountdowns, cancelled + 1) << "the running countdown was cancelled first";
    clock.advance(5);
    EXPECT_FALSE(window->optionsEnabled) << "the first countdown no longer counts";
    int unlocks = window->unlocks;
    clock.advance(5);
    EXPECT_TRUE(window->optionsEnabled);
    EXPECT_EQ(window->unlocks, unlocks + 1) << "one countdown, one unlock";
}

// The countdown at 102 is left with 7 s to go. 101, reached by going back, is already unlocked, so
// a late unlock would not show in optionsEnabled; the number of unlocks is compared instead.
TEST_F(TuningWizardEngineTest, LeavingAStepCancelsItsCountdown) {
    startWizard();
    walkUntil("102");
    tuning->apply(Profile::sample(1));
    clock.advance(3);
    window->pressBack();
    EXPECT_EQ(window->showing(), "101");
    EXPECT_FALSE(window->countdownRunning);
    int unlocks = window->unlocks;
    clock.advance(20);
    EXPECT_EQ(window->unlocks, unlocks) << "no late unlock from the step that was left";
}

TEST_F(TuningWizardEngineTest, MoveSliderWaitsForItsOwnSlider) {
    startWizard();
    walkUntil("FTA4");
    ASSERT_EQ(window->showing(), "FTA4");
    // The slider name has to match as a whole: "curve" is the beginning of "curve4" and still must
    // not release the step.
    for (const char* other : {"curve3", "comfort", "curve", "sharpness"}) {
        tuning->moveSlider(other);
        EXPECT_FALSE(window->optionsEnabled) << other;
    }
    // A slider notice with no name, or with a number in place of the text, is passed over. The
    // step neither fails nor unlocks and keeps waiting, as the halo 10 s later confirms.
    notifications().post(Notifications::sliderMoved);
    notifications().post(Notifications::sliderMoved, nullptr,
                                                         {{UserInfoKeys::sliderName, 4}});
    EXPECT_FALSE(window->optionsEnabled);
    clock.advance(10);
    EXPECT_EQ(tuning->halos, std::vector<Control>{Control::curve4Slider});
    tuning->moveSlider("curve4");
    EXPECT_TRUE(window->optionsEnabled);
}

TEST_F(TuningWizardEngineTest, FullnessStepsIgnoreTheVowelsSlider) {
    startWizard();
    walkUntil("FTA9");
    // A slider other than the one the step names leaves FTA9 locked, even when it is moved first.
    tuning->moveSlider("curve2");
    EXPECT_FALSE(window->optionsEnabled);
    tuning->moveSlider("fullness");
    EXPECT_TRUE(window->optionsEnabled);
}

// A save at 422 or 432 is itself the answer, so the run moves on without a press. The name is kept
// under SAVED_PROFILE_ and the step id, which lets 433 offer both names side by side, and the
// option taken there decides the base profile of module A.
TEST_F(TuningWizardEngineTest, SavingRecordsTheNameAndMovesOn) {
    startWizard();
    walkUntil("422");
    // A number under the name key must not be stored or move the run on. The step still waits for
    // a proper save afterwards.
    notifications().post(Notifications::profileSaved, nullptr,
                                                         {{UserInfoKeys::profileName, 7}});
    EXPECT_EQ(window->showing(), "422") << "a name that is not text is ignored";
    tuning->saveAs("Crisp");
    EXPECT_EQ(window->showing(), "423");
    walkUntil("432");
    tuning->saveAs("Crisper");
    ASSERT_EQ(window->showing(), "433");
    EXPECT_EQ(window->text.find("SAVED_PROFILE"), std::string::npos);
    EXPECT_NE(window->text.find("“Crisper“ and “Crisp“"), std::string::npos) << window->text;
    EXPECT_EQ(window->optionTitles, (std::vector<std::string>{"I still prefer “Crisp”", "I prefer “Crisper”"}));
    EXPECT_EQ(engine()->allArguments().at("SAVED_PROFILE_422"), "Crisp");
    EXPECT_EQ(engine()->allArguments().at("SAVED_PROFILE_432"), "Crisper");
    answer(1);
    EXPECT_EQ(engine()->allArguments().at("BASE_PROFILE_FTA"), "Crisper");
}

// With a screen reader running, the options of a waiting step are not locked, so 422 can be left
// with nothing saved. SAVED_PROFILE_422 then has no value, and the text of 433 must still come
// out, with the key standing where the name would be.
TEST_F(TuningWizardEngineTest, ScreenReaderKeepsOptionsUsableWhileWaiting) {
    window->screenReaderRunning = true;
    startWizard();
    walkUntil("422");
    EXPECT_TRUE(window->optionsEnabled);
    window->press(0);  // without saving
    walkUntil("433");
    EXPECT_NE(window->text.find("SAVED_PROFILE_422"), std::string::npos) << "an unset argument stays as written";
}

// ---- Test audio ------------------------------------------------------------------------

TEST_F(TuningWizardEngineTest, TestAudioButtonStartsAndStops) {
    int posted = 0;
    // Counts the notices that a sound has started. The token is held to the end of the test so
    // that every press is counted.
    auto token = notifications().addObserver(
        Notifications::testAudioToggled, [&](const foundation::Notification&) { ++posted; });
    startWizard();
    walkUntil("011");
    EXPECT_TRUE(window->testAudioButtonShown);
    EXPECT_FALSE(window->optionsEnabled);
    EXPECT_EQ(window->arrowRequests.back(), std::vector<Control>{Control::playTestAudioButton});
    clock.advance(30);
    EXPECT_TRUE(tuning->halos.empty()) << "no halo for the test audio";

    window->pressTestAudio();
    EXPECT_TRUE(player->playing);
    EXPECT_EQ(window->testAudioTitle, "Stop Test Audio");
    EXPECT_TRUE(window->indicatorActive);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(window->showing(), "012") << "playing moves the run on by itself";

    // A position other than 0 is planted here so that the rewind on stopping can be seen.
    player->time = 3.5;
    window->pressTestAudio();
    EXPECT_FALSE(player->playing);
    EXPECT_EQ(player->time, 0) << "rewound";
    EXPECT_EQ(window->testAudioTitle, "Play Test Audio");
    EXPECT_FALSE(window->indicatorActive);
    EXPECT_EQ(posted, 1) << "stopping posts nothing";

    // At 011 a starting sound was the awaited answer. 012 waits for something else, so the same
    // press starts the sound and posts again but leaves the run where it is.
    window->pressTestAudio();
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(window->showing(), "012");
    answer();  // 012 -> 013 stops the sound and hides its button
    EXPECT_FALSE(player->playing);
    EXPECT_FALSE(window->testAudioButtonShown);
}

// Tells a sound that starts during the wait from one already on when the step opens. The first
// moves the run on by itself, as at 011; the second only unlocks 101, so the user can read it and
// press on.
TEST_F(TuningWizardEngineTest, TestAudioAlreadyPlayingUnlocksWithoutMovingOn) {
    startWizard();
    walkUntil("011");
    window->pressTestAudio();
    walkUntil("101");
    ASSERT_EQ(window->showing(), "101");
    EXPECT_FALSE(player->playing) << "013 stopped it";
    window->pressBack();
    window->pressTestAudio();
    // Taken after the sound was started at 021, so any further play would come from 101 starting
    // it again.
    int plays = player->plays;
    EXPECT_TRUE(player->playing);
    answer();  // to 101 again, the sound still playing
    ASSERT_EQ(window->showing(), "101");
    EXPECT_TRUE(window->optionsEnabled);
    EXPECT_EQ(player->plays, plays) << "startTestAudio-like waits never restart the sound";
    window->press(0);
    EXPECT_EQ(window->showing(), "102");
}

TEST_F(TuningWizardEngineTest, StopSilencesRestoresAndKeepsThePaths) {
    startWizard();
    walkUntil("011");
    window->pressTestAudio();
    // The launcher drops its engine on stopping. This pointer keeps the object alive so that its
    // path can still be read, and path is a copy to compare it with.
    auto running = engine();
    auto path = running->finalTuningPath();
    int highlights = static_cast<int>(tuning->highlights.size());
    window->close();
    EXPECT_FALSE(engine());
    EXPECT_EQ(windowCloses, 1);
    EXPECT_FALSE(player->playing);
    EXPECT_EQ(player->stops, 1);
    EXPECT_EQ(window->testAudioTitle, "Stop Test Audio") << "stop leaves the title alone";
    EXPECT_EQ(tuning->highlights.back(), realtimeTuningControls());
    // Closing adds exactly one entry, the restored full set of controls. The run was broken off,
    // so no finished event follows either.
    EXPECT_EQ(static_cast<int>(tuning->highlights.size()), highlights + 1);
    EXPECT_EQ(running->finalTuningPath(), path);
    EXPECT_EQ(count("TWFlowFinished"), 0);
}

// Leaving 421 and opening 422 each set highlights, and the order counts: the full set is restored
// first, then 422 marks its own control. The other way round, the restore would wipe out the mark
// of the new step.
TEST_F(TuningWizardEngineTest, HighlightsSplitByWindowAndTeardownRestores) {
    startWizard();
    walkUntil("421");
    EXPECT_EQ(tuning->highlights.back(), (std::vector<Control>{Control::boostSlider, Control::earSelector}));
    tuning->moveSlider("boost");
    answer();
    EXPECT_EQ(window->showing(), "422");
    auto& h = tuning->highlights;
    EXPECT_EQ(h[h.size() - 2], realtimeTuningControls()) << "the left step restored the window first";
    EXPECT_EQ(h.back(), std::vector<Control>{Control::profileActionsButton});
    engine()->handleWindowDidResize();
    EXPECT_EQ(tuning->repositions, 1);
}

// ---- The tips tour -----------------------------------------------------------------------

TEST_F(TuningWizardEngineTest, TipsTourRunsFrom800ToTheEnd) {
    // With no run active, the tips start one of their own at 800. It is the first step of that
    // run, so there is no way back and no event for entering the tour; only the finish is tracked.
    startTips();
    EXPECT_EQ(processingChecks, 1);
    EXPECT_EQ(window->showing(), "800");
    EXPECT_FALSE(window->backShown);
    answer();
    ASSERT_EQ(window->showing(), "801");
    EXPECT_FALSE(window->optionsEnabled);
    window->pressTestAudio();
    EXPECT_EQ(window->showing(), "802");
    // The remaining steps wait for nothing, so a bare press is enough for each. The press at 809
    // ends the run and closes the window.
    for (const char* id : {"802", "803", "804", "805", "806", "807", "808", "809"}) {
        ASSERT_EQ(window->showing(), id);
        EXPECT_TRUE(window->optionsEnabled) << id;
        window->press(0);
    }
    EXPECT_FALSE(engine());
    EXPECT_EQ(windowCloses, 1);
    EXPECT_EQ(eventNames(), std::vector<std::string>{"TWFlowFinished"});
    EXPECT_EQ(events.back().parameters->at("final_path"), "800,801,802,803,804,805,806,807,808,809");
    EXPECT_TRUE(tuning->halos.empty());
}

// With a run active, the tips join it as its next step instead of starting another. The steps
// before 800 stay on the path, which is why back is offered here but not in a tour of its own. The
// tips event is missing because the run did not come from 035.
TEST_F(TuningWizardEngineTest, TipsDuringARunProceedTo800) {
    startWizard();
    walkUntil("013");
    window->pressTestAudio();
    startTips();
    EXPECT_EQ(window->showing(), "800");
    EXPECT_EQ(std::count(window->shown.begin(), window->shown.end(), "800"), 1);
    EXPECT_EQ(engine()->finalTuningPath().back(), "800");
    EXPECT_TRUE(window->backShown);
    EXPECT_EQ(count("TWFlowTuningTips"), 0);
    EXPECT_FALSE(player->playing) << "800 stops the sound";
}

TEST_F(TuningWizardEngineTest, GotItAt035FinishesTheRunThenTheTourRunsOnItsOwn) {
    startWizard();
    walkUntil("035", {{"020", 1}, {"031", 1}, {"032", 1}, {"034", 1}});
    ASSERT_EQ(window->showing(), "035");
    // Held so that the first engine can still be examined after it is replaced, and so that a new
    // one cannot be given the same address and pass for it.
    auto wizardRun = engine();
    answer();
    EXPECT_EQ(count("TWFlowTuningTips"), 1);
    ASSERT_EQ(count("TWFlowFinished"), 1);
    // The tips event and the finished event are the last two, in an order this test leaves open.
    // Whichever of them is the finished one is taken.
    const auto& finished = events[events.size() - 1].name == "TWFlowFinished" ? events.back() : events[events.size() - 2];
    EXPECT_EQ(finished.parameters->at("final_path"), "001,002,004,010,011,012,013,020,022,031,032,033,034,035");
    EXPECT_TRUE(HintFlags::onboardingSlides.isSet());
    EXPECT_TRUE(wizardRun->isStopped());
    EXPECT_EQ(windowCloses, 0) << "the window stays for the tour";
    ASSERT_TRUE(engine());
    EXPECT_NE(engine(), wizardRun);
    EXPECT_EQ(window->showing(), "800");
    // The tour begins with a path of its own. The finished event of the first run stops at 035 and
    // does not mention 800.
    EXPECT_EQ(engine()->finalTuningPath(), (Ids{"800"}));

    // Ten steps in all: one answer at 800, the sound at 801, then eight answers for 802 to 809.
    answer();
    window->pressTestAudio();
    for (int i = 0; i < 8; ++i) answer();
    EXPECT_FALSE(engine());
    EXPECT_EQ(windowCloses, 1);
    EXPECT_EQ(count("TWFlowFinished"), 2);
    EXPECT_EQ(count("TWFlowTuningTips"), 1);
    EXPECT_EQ(std::count(window->shown.begin(), window->shown.end(), "800"), 1);
}

TEST_F(TuningWizardEngineTest, TourAlreadySeenEndsTheRunAt035) {
    // The finished run in the test before sets this flag. Once it is set, the same answer at 035
    // ends the run, closes the window and offers no tour.
    HintFlags::onboardingSlides.set();
    startWizard();
    walkUntil("035", {{"020", 1}, {"031", 1}, {"032", 1}, {"034", 1}});
    answer();
    EXPECT_FALSE(engine());
    EXPECT_EQ(windowCloses, 1);
    EXPECT_EQ(count("TWFlowTuningTips"), 0);
}

// Asking for the tips from the menu at 035 is not the same as answering 035. The current run goes
// on into 800, keeps its path and finishes once at 809; no second run follows, so there is one
// finished event, not two.
TEST_F(TuningWizardEngineTest, TipsFromTheMenuWhile035IsShownRun800Once) {
    startWizard();
    walkUntil("035", {{"020", 1}, {"031", 1}, {"032", 1}, {"034", 1}});
    auto run = engine();
    // The walk has already stopped the sound, so the check at the end counts from this value.
    int stops = player->stops;
    startTips();
    EXPECT_EQ(engine(), run) << "the same run went on to the tips";
    EXPECT_EQ(std::count(window->shown.begin(), window->shown.end(), "800"), 1);
    EXPECT_EQ(std::count(run->finalTuningPath().begin(), run->finalTuningPath().end(), "800"), 1);
    EXPECT_EQ(count("TWFlowTuningTips"), 1);
    answer();
    window->pressTestAudio();
    for (int i = 0; i < 8; ++i) answer();
    EXPECT_FALSE(engine()) << "no second tour after this run";
    EXPECT_EQ(windowCloses, 1);
    EXPECT_EQ(player->stops, stops + 1) << "finishing stops the run once";
    EXPECT_EQ(count("TWFlowFinished"), 1);
}

// A second start is refused with false and leaves the first run alone. After the stop the window
// still holds its callbacks, and they are tried twice: once while run keeps the stopped engine
// alive, once after it is gone. Neither press may show a step, so 001 remains the only one.
TEST_F(TuningWizardEngineTest, OneRunAtATime) {
    startWizard();
    EXPECT_FALSE(launcher->showTuningWizard(window, tuning));
    auto run = engine();
    launcher->stopTuningWizard();
    EXPECT_TRUE(run->isStopped());
    EXPECT_EQ(windowCloses, 1);
    window->pressBack();  // the closures of a released engine do nothing
    run.reset();
    window->press(0);
    EXPECT_EQ(window->shown.size(), 1u);
}

}  // namespace
