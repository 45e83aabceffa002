/*
 * Checks what the wizard's screen controller shows, says and reports, with the controller placed
 * in a real window and driven through its public calls. A test typically shows a hand-made step
 * with showStep, moves the virtual clock, then reads the views or what its closures collected.
 * Announcements, fades and the countdown depend on that clock, so how far it is advanced before a
 * check is part of what is tested. Tracking runs through a real hub into a recording back end,
 * which lets the closing tests tell a close by the user from one by the engine.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/tracking/tracking_service.h"
#include "app/wizard/tuning_wizard_content.h"
#include "app/wizard_window/tuning_wizard_view_controller.h"
#include "foundation/run_loop.h"
#include "ui/accessibility.h"
#include "ui/testing/driver.h"
#include "ui/window.h"

using namespace app;
using namespace app::TuningWizard;

namespace {

// Keeps only the names of events, in the order they arrive; parameters are dropped. A completion
// is answered at once, so no sender is left waiting for a delivery.
class RecordingBackEnd : public TrackingInterface {
public:
    void start() override {}
    void startNewSession() override {}
    void setUserID(std::optional<std::string>) override {}
    void track(const std::string& rawEvent, const std::optional<EventParameters>&, DeliveryCompletion completion) override {
        events.push_back(rawEvent);
        if (completion) completion({});
    }
    // Delayed events are acknowledged but not recorded, so count() sees only events sent one at a
    // time.
    void track(const std::vector<DelayedEvent>&, DeliveryCompletion completion) override {
        if (completion) completion({});
    }
    int count(const std::string& name) const { return static_cast<int>(std::count(events.begin(), events.end(), name)); }
    std::vector<std::string> events;
};

// Every option leads to step 999, which is enough for tests that look at titles and states and do
// not follow an option.
std::vector<StepOption> options(std::initializer_list<const char*> titles) {
    std::vector<StepOption> out;
    for (const char* t : titles) out.push_back({t, TuningWizardContent::step999()});
    return out;
}

// All steps made here share the id T1, so when one follows another the screen has to refresh from
// the content, not from a change of id.
VisualStep step(const std::string& text, std::vector<StepOption> opts, std::optional<Image> image = std::nullopt) {
    VisualStep::Fields f;
    f.id = "T1";
    f.description = text;
    f.image = image;
    f.options = std::move(opts);
    return VisualStep(std::move(f));
}

// Each test gets a new screen, window and hub. The order of the members matters: the hub is built
// from backEnd, which must therefore come before it, and the clock comes first so that it outlives
// everything scheduled on it.
struct WizardWindowTest : ::testing::Test {
    void SetUp() override {
        screen = std::make_shared<TuningWizardViewController>();
        screen->tracking = hub;
        window = ui::Window::make({0, 0, 560, 400});
        window->setContentViewController(screen);
        window->makeKeyAndOrderFront();
        // Lets the work of opening the window finish, so each test starts from a settled screen.
        clock.advance(0.1);
    }
    void TearDown() override {
        // The window is closed while the screen it shows is still held, and only then are both let
        // go.
        window->close();
        window.reset();
        screen.reset();
    }
    foundation::VirtualClock clock;
    std::shared_ptr<RecordingBackEnd> backEnd = std::make_shared<RecordingBackEnd>();
    std::shared_ptr<TrackingService> hub = TrackingService::create({backEnd}, nullptr);
    std::shared_ptr<TuningWizardViewController> screen;
    std::shared_ptr<ui::Window> window;
};

}  // namespace

TEST_F(WizardWindowTest, OptionButtonsFollowTheNumberOfOptions) {
    struct Case {
        std::vector<StepOption> options;
        std::vector<bool> hidden;
    };
    // All cases run on the same screen, so the order counts: three options come back at the end to
    // prove that buttons hidden for a shorter step are shown again.
    const Case cases[] = {
        {options({"One", "Two", "Three"}), {false, false, false}},
        {options({"One"}), {false, true, true}},
        {options({"One", "Two"}), {false, false, true}},
        {options({"One", "Two", "Three"}), {false, false, false}},
    };
    for (const auto& c : cases) {
        screen->showStep(step("Text", c.options), {});
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::to_string(c.options.size()) + " options, button " + std::to_string(i + 1));
            EXPECT_EQ(screen->buttons()[i]->isHidden(), c.hidden[i]);
            EXPECT_TRUE(screen->buttons()[i]->isEnabled());
            // The title of a hidden button is not checked, as it may still be that of an earlier
            // step.
            if (!c.hidden[i]) {
                EXPECT_EQ(screen->buttons()[i]->title(), c.options[i].description);
            }
        }
    }
}

TEST_F(WizardWindowTest, StepTextIsMarkdownInTheWizardStyleCentred) {
    screen->showStep(step("Set your overall **volume slider**", options({"OK"})), {});
    const auto& styled = *screen->descriptionLabel->attributedStringValue();
    // The bold marks split the text in two runs, and the asterisks themselves belong to neither.
    ASSERT_EQ(styled.runs().size(), 2u);
    EXPECT_EQ(styled.runs()[0].text, "Set your overall ");
    EXPECT_EQ(styled.runs()[0].attributes.font, TuningWizardViewController::markdownStyle().baseFont);
    EXPECT_EQ(styled.runs()[1].text, "volume slider");
    EXPECT_EQ(styled.runs()[1].attributes.font, TuningWizardViewController::markdownStyle().boldFont);
    // The checks above compare with the style itself and would hold for any font in it; these fix
    // the actual families and size.
    EXPECT_EQ(styled.runs()[0].attributes.font->family, "Apercu-Regular");
    EXPECT_EQ(styled.runs()[1].attributes.font->family, "Apercu-Bold");
    EXPECT_EQ(styled.runs()[0].attributes.font->pointSize, 16);
    EXPECT_EQ(styled.paragraphStyle.alignment, ui::TextAlignment::Center);
}

TEST_F(WizardWindowTest, SavedProfileNameIsPutIntoTextAndEveryButtonTitle) {
    // The asterisks would make "loud" italic if the name were put into the source unescaped. The
    // placeholder occurs twice in the text, so replacing only the first occurrence would fail as
    // well.
    const std::map<std::string, std::string> arguments{{"SAVED_PROFILE_511", "Kitchen *loud* mix"}};
    screen->showStep(step("Toggle “SAVED_PROFILE_511” and **Sample 3**; keep SAVED_PROFILE_511?",
                          options({"I prefer “SAVED_PROFILE_511”", "Sample 3", "SAVED_PROFILE_511 again"})),
                     arguments);
    // The typed "*" shows as typed, not as italics.
    EXPECT_EQ(screen->descriptionLabel->attributedStringValue()->string(),
              "Toggle “Kitchen *loud* mix” and Sample 3; keep Kitchen *loud* mix?");
    EXPECT_EQ(screen->buttons()[0]->title(), "I prefer “Kitchen *loud* mix”");
    EXPECT_EQ(screen->buttons()[1]->title(), "Sample 3");
    EXPECT_EQ(screen->buttons()[2]->title(), "Kitchen *loud* mix again");
    // No arguments: unchanged.
    screen->showStep(step("Keep SAVED_PROFILE_511", options({"SAVED_PROFILE_511"})), {});
    // The underscores of the placeholder also have to come through Markdown untouched.
    EXPECT_EQ(screen->descriptionLabel->attributedStringValue()->string(), "Keep SAVED_PROFILE_511");
    EXPECT_EQ(screen->buttons()[0]->title(), "SAVED_PROFILE_511");
}

TEST_F(WizardWindowTest, PictureShowsOnlyForStepsWithOne) {
    screen->showStep(step("A", options({"OK"}), Image::earbuds), {});
    EXPECT_FALSE(screen->imageView->isHidden());
    screen->showStep(step("B", options({"OK"})), {});
    EXPECT_TRUE(screen->imageView->isHidden());
    // The third step proves that a picture hidden for a step without one comes back.
    screen->showStep(step("C", options({"OK"}), Image::earbuds), {});
    EXPECT_FALSE(screen->imageView->isHidden());
}

TEST_F(WizardWindowTest, AnnouncementOnlyWhileItsStepIsShown) {
    std::vector<std::string> spoken;
    screen->announce = [&](const std::string& text) { spoken.push_back(text); };
    // Counted from here, the first announcement is due at 2.0 s and the second, shown at 1.0 s, at
    // 3.0 s. The check at 2.5 s falls between the two, and the last one at 3.5 s comes after both.
    screen->showStep(step("First *step*", options({"OK"})), {{"X", "a_b"}});
    clock.advance(1.0);
    screen->showStep(step("Second X", options({"OK"})), {{"X", "a_b"}});
    clock.advance(1.5);  // the first one's moment has passed: not spoken
    EXPECT_TRUE(spoken.empty());
    clock.advance(1.0);
    // The source after substitution, without Markdown escapes.
    EXPECT_EQ(spoken, std::vector<std::string>{"Second a_b"});
}

// Without a hook of its own the window speaks through the UI layer, whose Qt backend
// raises it on the accessibility bus.
TEST_F(WizardWindowTest, AnnouncementReachesTheUILayerTwoSecondsLater) {
    std::vector<std::string> raised;
    // The announcer belongs to the whole UI layer, not to this screen, so it is set for every
    // window until it is taken out again.
    ui::setAccessibilityAnnouncer([&](const std::string& text) { raised.push_back(text); });
    screen->showStep(step("Move the **Boost** slider", options({"OK"})), {});
    // 1.9 s and then 2.1 s enclose the delay of two seconds from both sides.
    clock.advance(1.9);
    EXPECT_TRUE(raised.empty());
    clock.advance(0.2);
    EXPECT_EQ(raised, std::vector<std::string>{"Move the Boost slider"});
    // A step replaced before its moment is never spoken; the one shown is, once.
    screen->showStep(step("Gone", options({"OK"})), {});
    clock.advance(0.5);
    screen->showStep(step("Shown", options({"OK"})), {});
    // "Gone" would have been due 2.0 s after it was shown and "Shown" is due at 2.5 s; this runs
    // on to 3.5 s, past both.
    clock.advance(3.0);
    // Must come before the end of the test, because the lambda refers to the local vector.
    ui::setAccessibilityAnnouncer(nullptr);
    EXPECT_EQ(raised, (std::vector<std::string>{"Move the Boost slider", "Shown"}));
}

// A screen reader hears the text as shown: no Markdown marks, the typed name as typed,
// the line breaks of the text where they are on screen.
TEST_F(WizardWindowTest, ShownAndSpokenTextsAreTheRenderedText) {
    struct Case {
        const char* source;
        std::map<std::string, std::string> arguments;
        const char* shown;
    };
    // The cases cover marks that vanish, single and double line breaks that stay, and a name whose
    // own asterisks are kept inside the quotes.
    const Case cases[] = {
        {"Click **OK** to go on", {}, "Click OK to go on"},
        {"a base profile,\nlet’s *FINE* TUNE!\n\nMove each one slowly.", {},
         "a base profile,\nlet’s FINE TUNE!\n\nMove each one slowly."},
        {"Select “SAVED_PROFILE_511”", {{"SAVED_PROFILE_511", "My **own**"}}, "Select “My **own**”"},
    };
    std::vector<std::string> spoken;
    screen->announce = [&](const std::string& text) { spoken.push_back(text); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Emptied for each case, so the comparison below also proves that the text was spoken
        // exactly once.
        spoken.clear();
        screen->showStep(step(c.source, options({"OK"})), c.arguments);
        EXPECT_EQ(screen->descriptionLabel->attributedStringValue()->string(), c.shown);
        // Uses the controller's own constant, so this test follows a change of the delay; the one
        // above, with its fixed times, does not.
        clock.advance(TuningWizardViewController::kAnnouncementDelay + 0.1);
        EXPECT_EQ(spoken, std::vector<std::string>{c.shown});
    }
    // The wizard's own texts that are written on two lines show on two lines.
    for (const char* id : {"FTA1", "FTB1"}) {
        SCOPED_TRACE(id);
        auto content = TuningWizardContent::step(id);
        ASSERT_TRUE(content && content->kind() == TuningWizardStep::Kind::visual);
        // No arguments are passed, as only the line break in the text matters here.
        screen->showStep(static_cast<const VisualStep&>(*content), {});
        const std::string shown = screen->descriptionLabel->attributedStringValue()->string();
        EXPECT_NE(shown.find("base profile,\nlet’s FINE TUNE!"), std::string::npos) << shown;
    }
}

// A test sound that did not start is reported in an alert the user answers.
TEST_F(WizardWindowTest, TestAudioFailureIsAnAlertWithItsReason) {
    // While showAlert is not set, the alert goes through the UI layer, where the driver sees it.
    // Once the hook is set below, the same call arrives there with all three texts, so the reason
    // and the button can be checked too.
    ui::testing::Driver driver;
    screen->showTestAudioFailure("The test audio could not play", "No sound server answers.");
    clock.advance(0.1);
    EXPECT_EQ(driver.alertsShown(), std::vector<std::string>{"The test audio could not play"});
    std::vector<std::string> shown;
    screen->showAlert = [&](const std::string& title, const std::string& message, const std::string& button) {
        shown.push_back(title + " | " + message + " | " + button);
    };
    screen->showTestAudioFailure("The test audio could not play", "No sound server answers.");
    EXPECT_EQ(shown, std::vector<std::string>{"The test audio could not play | No sound server answers. | OK"});
}

TEST_F(WizardWindowTest, LockedOptionsUnlessAScreenReaderRuns) {
    screen->showStep(step("T", options({"One", "Two"})), {});
    screen->disableOptionButtons();
    // The dimming may be animated, so the alpha is read only after a second. The loop takes in the
    // third button as well, although this step hides it.
    clock.advance(1.0);
    for (const auto& b : screen->buttons()) {
        EXPECT_FALSE(b->isEnabled());
        EXPECT_DOUBLE_EQ(b->alphaValue(), 0.5);
    }
    // Unlocked first, so that the second half shows disableOptionButtons leaving the buttons alone
    // and not merely a lock that was there before.
    screen->enableOptionButtons();
    screen->isScreenReaderRunning = [] { return true; };
    screen->disableOptionButtons();
    clock.advance(1.0);
    for (const auto& b : screen->buttons()) {
        EXPECT_TRUE(b->isEnabled());
        EXPECT_DOUBLE_EQ(b->alphaValue(), 1.0);
    }
}

TEST_F(WizardWindowTest, CountdownFromTenToZeroThenItsCompletion) {
    int completions = 0;
    screen->showCountdown(10, [&] { ++completions; });
    // The small offset puts every later check just past a whole second and not on the tick itself:
    // 7 is read at 3.01 s, with the progress at 0.7.
    clock.advance(0.01);
    EXPECT_EQ(screen->progressView->progressLabel().string(), "10");
    EXPECT_DOUBLE_EQ(screen->progressView->alphaValue(), 1.0);
    for (int left = 9; left >= 0; --left) {
        clock.advance(1.0);
        SCOPED_TRACE(left);
        EXPECT_EQ(screen->progressView->progressLabel().string(), std::to_string(left));
        EXPECT_NEAR(screen->progressView->progress(), left / 10.0, 1e-9);
        // The completion arrives together with the 0, not a second after it.
        EXPECT_EQ(completions, left == 0 ? 1 : 0);
    }
    // One second more shows that the completion is not repeated and that the ring has faded out.
    clock.advance(1.0);
    EXPECT_EQ(completions, 1);
    EXPECT_DOUBLE_EQ(screen->progressView->alphaValue(), 0.0);
    EXPECT_DOUBLE_EQ(screen->progressView->progress(), 1.0);  // full again for the next one
}

TEST_F(WizardWindowTest, CancelledCountdownNeverCompletesAndARestartCountsOnce) {
    int first = 0, second = 0;
    screen->showCountdown(10, [&] { ++first; });
    clock.advance(3.0);
    screen->cancelCountdown();
    // Twice the length of the countdown, so a timer that survived the cancel would have fired by
    // now.
    clock.advance(20.0);
    EXPECT_EQ(first, 0);
    screen->showCountdown(10, [&] { ++first; });
    clock.advance(4.0);
    // Replaces a countdown that still had six seconds to run. The 30 s that follow are enough for
    // both, so the old completion would show up if it had been kept.
    screen->showCountdown(10, [&] { ++second; });
    clock.advance(30.0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(WizardWindowTest, OptionButtonsHandOnTheirOptionsNextStep) {
    std::vector<std::string> next;
    screen->nextStepClosure = [&](const TuningWizardStepRef& s) { next.push_back(s->id()); };
    // Steps with different ids are needed here, as the ids are how the test tells which option was
    // handed on.
    std::vector<StepOption> opts{{"A", TuningWizardContent::step("002")}, {"B", TuningWizardContent::step("003")}};
    screen->showStep(step("T", opts), {});
    // The second button is pressed before the first, so the expected list is in the order of the
    // presses and not of the options.
    screen->secondAction();
    screen->firstAction();
    screen->thirdAction();  // the step has no third option: only its error line
    EXPECT_EQ(next, (std::vector<std::string>{"003", "002"}));
    int backs = 0;
    screen->getBack();  // without a closure: only its log line
    screen->previousStepClosure = [&] { ++backs; };
    screen->getBack();
    EXPECT_EQ(backs, 1);
}

TEST_F(WizardWindowTest, ArrowAtTheTestAudioButtonAndGoneAtOnce) {
    // This screen has no boost slider, so asking for an arrow there gives none and does no harm;
    // in the mixed set below only the button gets one.
    screen->showArrows({Control::boostSlider});
    EXPECT_TRUE(screen->wizardArrows().empty());
    screen->showArrows({Control::boostSlider, Control::playTestAudioButton});
    ASSERT_EQ(screen->wizardArrows().size(), 1u);
    // The test keeps its own hold on the arrow, since hideArrows empties the list at once while
    // the view is still fading.
    const auto arrow = screen->wizardArrows()[0];
    const ui::Rect button = screen->testAudioButton->frame();
    // Below and left of the button, its tip at the button's lower left corner, bouncing
    // 5 points up from there.
    const ui::Point tip = arrow->convertPointTo(arrow->tip(), &screen->view());
    EXPECT_DOUBLE_EQ(tip.x, button.minX() + 12);
    // The test does not know the phase of the bounce, so it accepts the whole travel from 1 point
    // below the button's lower edge to 4 above it; 1e-9 absorbs rounding.
    EXPECT_GE(tip.y, button.minY() - 1 - 1e-9);
    EXPECT_LE(tip.y, button.minY() + 4 + 1e-9);
    EXPECT_LT(arrow->frame().minX(), button.minX());
    EXPECT_LT(arrow->frame().minY(), button.minY());
    EXPECT_EQ(arrow->superview(), &screen->view());
    screen->hideArrows();
    EXPECT_TRUE(screen->wizardArrows().empty());
    EXPECT_EQ(arrow->superview(), &screen->view());  // still fading out
    // Half a second is enough for the fade to end and the arrow to leave its superview.
    clock.advance(0.5);
    EXPECT_EQ(arrow->superview(), nullptr);
    screen->hideArrows();  // nothing to hide
}

TEST_F(WizardWindowTest, CloseButtonRecordsOneManualCloseAndEndsTheRunOnce) {
    int closed = 0;
    screen->windowClosedClosure = [&] { ++closed; };
    // performClose takes the path of a user's click, unlike the plain close() that the next test
    // uses. The counts must be exactly one, so a close reported twice on the way would fail.
    window->performClose();  // the window's close button
    clock.advance(0.1);
    EXPECT_EQ(backEnd->count("TWFlowClosedManually"), 1);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->delegate(), nullptr);  // the window's own delegate is back
}

TEST_F(WizardWindowTest, TheEnginesOwnCloseRecordsNothing) {
    int closed = 0;
    screen->windowClosedClosure = [&] { ++closed; };
    // Set first and then cleared, so a count of 0 proves that the screen does not go on calling an
    // earlier closure.
    screen->windowClosedClosure = nullptr;  // as the engine does at the end of a run
    window->close();
    clock.advance(0.1);
    EXPECT_EQ(backEnd->count("TWFlowClosedManually"), 0);
    EXPECT_EQ(closed, 0);
}
