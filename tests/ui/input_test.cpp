/*
 * Drives windows, alerts, controls and popovers with hand-made events and a virtual clock, then
 * checks what they answer, draw and ask of their backend. Input goes straight into a window or
 * through the testing driver; results are read from callbacks, notifications and the log that a
 * recording platform shares with the hosts it makes. Platform, modal presenter and application are
 * process-wide, so a test that records installs its platform before it makes a window, and the
 * fixture clears all three afterwards. Timers and posted work run when a test advances the clock,
 * so nothing has to wait in real time.
 */
#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"
#include "ui/alert.h"
#include "ui/application.h"
#include "ui/click_counter.h"
#include "ui/controls.h"
#include "ui/popover.h"
#include "ui/testing/driver.h"
#include "ui/view_controller.h"
#include "ui/window.h"

using namespace ui;

namespace {

class InputTest : public ::testing::Test {
protected:
    // Runs after each test, even a failed one. Without it, an installed platform or presenter
    // would still serve the next test, whose windows would then write to a log it knows nothing
    // of, or whose alerts would be answered when they should be headless.
    void TearDown() override {
        Application::shared().reset();
        ModalPresenter::install(nullptr);
        Platform::install(nullptr);
    }
    // Hands the event to the window directly, without the application or a platform in between.
    // The point is in window coordinates, so a caller that thinks in a view's own coordinates has
    // to convert first, as the slider test does.
    static void send(Window& w, EventType type, Point inWindow, int clicks = 1, unsigned mods = 0) {
        Event e;
        e.type = type;
        e.locationInWindow = inWindow;
        e.clickCount = clicks;
        e.modifierFlags = mods;
        w.sendEvent(e);
    }
    // Timers and posted blocks on the main run loop become due as this is advanced: advancing by
    // 0.2 passes a timer set for 0.1.
    foundation::VirtualClock clock;
};

// Records what a window asks of its backend.
struct RecordingHost : WindowHost {
    // Not owned. It points into the platform that made this host, so the platform has to live as
    // long as any window that still calls its host.
    std::vector<std::string>* log;
    bool canMove = true;
    explicit RecordingHost(std::vector<std::string>* l) : log(l) {}
    void show() override { log->push_back("show"); }
    void hide() override { log->push_back("hide"); }
    // Resizes and repaints leave no entry, so the expected logs below hold just the requests a
    // test is about.
    void frameChanged() override {}
    void setNeedsDisplay() override {}
    void sizeLimitsChanged() override { log->push_back("limits"); }
    void alphaChanged() override { log->push_back("alpha"); }
    void setMiniaturized(bool m) override { log->push_back(m ? "minimise" : "restore"); }
    // The request is logged before the answer is given, so a refused move would show in the log as
    // well.
    bool startMove() override {
        log->push_back("move");
        return canMove;
    }
    void activate() override { log->push_back("activate"); }
};

// Hands every window's host the same log, so requests from several windows would stand in one list
// in the order they were made. The caller owns the host it gets; the log stays here, which is why
// tests keep their own pointer to the platform after installing it.
struct RecordingPlatform : Platform {
    std::vector<std::string> log;
    std::unique_ptr<WindowHost> makeWindowHost(Window&) override { return std::make_unique<RecordingHost>(&log); }
    std::unique_ptr<StatusItemHost> makeStatusItemHost(StatusItem&) override { return nullptr; }
    bool hasStatusBar() const override { return true; }
    void popUpMenu(Menu&, Point) override {}
    void terminate() override {}
};

// With no presenter installed, runModal has nobody to ask and must return at once. It answers with
// the Cancel button's code, which is 1000 plus the button's index: Cancel second gives 1001,
// Cancel third gives 1002. With no Cancel button, or no buttons at all, the answer is
// ModalResponseStop, so a destructive first button such as Delete is never chosen by default.
TEST_F(InputTest, HeadlessAlertsAnswerCancelOrStopAndSayNoOneCouldAnswer) {
    auto sink = std::make_shared<foundation::MemorySink>();
    foundation::Logger::shared().addSink(sink);
    struct Case {
        std::vector<std::string> buttons;
        ModalResponse expected;
    };
    for (const Case& c : {Case{{"Delete", "Cancel"}, 1001}, Case{{"Start the test", "Later", "Cancel"}, 1002},
                          Case{{"Download"}, ModalResponseStop}, Case{{}, ModalResponseStop}}) {
        auto alert = Alert::make();
        // The empty case has no first title to read, so it gets a word of its own; the text also
        // names the case when the expectation fails.
        alert->messageText = "Confirm " + (c.buttons.empty() ? std::string("nothing") : c.buttons[0]);
        for (auto& b : c.buttons) alert->addButton(b);
        EXPECT_EQ(alert->runModal(), c.expected) << alert->messageText;
    }
    // The sink is read after a flush, so a line the logger still holds back cannot make the check
    // fail.
    foundation::Logger::shared().flush();
    EXPECT_TRUE(sink->contains("No one could answer the alert \"Confirm Delete\"; it answers 1001"));
    // The logger is shared by the whole process and would otherwise go on feeding this sink in
    // later tests.
    foundation::Logger::shared().removeSink(sink);
}

TEST_F(InputTest, DismissedSheetEndsOnceWithTheCancelCodeAndLaterEndsDoNothing) {
    auto window = Window::make();
    // Both rounds use the same window, so the second can begin its sheet only if the first one was
    // fully detached.
    for (bool withCancel : {true, false}) {
        std::vector<ModalResponse> answers;
        auto sheet = Alert::make();
        sheet->addButton("Switch");
        if (withCancel) sheet->addButton("Cancel");
        sheet->beginSheetModal(*window, [&](ModalResponse r) { answers.push_back(r); });
        // The first dismissal gives the one answer: 1001 when Cancel is the second button,
        // ModalResponseStop when there is none. The three calls after it try to end the same sheet
        // by other routes. A click on button 0 would answer 1000, so a second entry in the list
        // would give any of them away.
        sheet->dismiss();
        sheet->dismiss();
        window->endSheet(sheet->window(), ModalResponseStop);  // the prompt's time-out, later
        sheet->clickButton(0);
        EXPECT_EQ(answers, (std::vector<ModalResponse>{withCancel ? 1001 : ModalResponseStop}));
        EXPECT_EQ(window->attachedSheet(), nullptr);
        EXPECT_FALSE(sheet->isSheet());
    }
}

TEST_F(InputTest, SheetHandlerOutlivingItsAlertStillAnswers) {
    auto window = Window::make();
    // Declared outside the block because the handler holds a reference to it and runs after the
    // block has ended.
    std::vector<ModalResponse> answers;
    {
        auto sheet = Alert::make();
        sheet->addButton("OK");
        sheet->beginSheetModal(*window, [&](ModalResponse r) { answers.push_back(r); });
    }
    // The test's own pointer to the alert is gone by now, yet the sheet is still attached. This
    // has to be an ASSERT, since the next line dereferences the sheet.
    ASSERT_NE(window->attachedSheet(), nullptr);
    window->endSheet(*window->attachedSheet(), ModalResponseStop);
    EXPECT_EQ(answers, (std::vector<ModalResponse>{ModalResponseStop}));
}

// The counter is given an interval of 0.4 and a distance of 4. Time is measured from the press
// before, not from the first of the run: the sixth press comes 1.4 after the first and still
// counts as 6. The press at 1.9 is 0.5 after its predecessor and starts again at 1, and so does
// the next, 18 points away. The right press at 2.2 is close enough in both time and place to the
// one at 2.0, but the left press between them has ended that run.
TEST_F(InputTest, ClickCounterCountsEachButtonWithinIntervalAndDistance) {
    struct Press {
        ClickCounter::Button button;
        double time;
        Point at;
        int expected;
    };
    ClickCounter counter(0.4, 4);
    const std::vector<Press> presses = {
        {ClickCounter::Right, 0.0, {10, 10}, 1}, {ClickCounter::Right, 0.2, {11, 10}, 2},
        {ClickCounter::Right, 0.5, {12, 11}, 3}, {ClickCounter::Right, 0.8, {12, 11}, 4},
        {ClickCounter::Right, 1.1, {12, 11}, 5}, {ClickCounter::Right, 1.4, {12, 11}, 6},
        {ClickCounter::Right, 1.9, {12, 11}, 1},   // too late
        {ClickCounter::Right, 2.0, {30, 11}, 1},   // too far
        {ClickCounter::Left, 2.1, {30, 11}, 1},    // another button starts its own sequence
        {ClickCounter::Right, 2.2, {30, 11}, 1},   // and breaks the right one
        {ClickCounter::Left, 3.0, {5, 5}, 1},  {ClickCounter::Left, 3.1, {5, 5}, 2},
        {ClickCounter::Left, 3.2, {5, 5}, 3},
    };
    for (std::size_t i = 0; i < presses.size(); ++i) {
        const auto& p = presses[i];
        EXPECT_EQ(counter.press(p.button, p.time, p.at), p.expected) << "press " << i;
        // Asking for the current count must not advance it, or the next press in the table would
        // come out one too high.
        EXPECT_EQ(counter.current(p.button), p.expected);
    }
}

// Covers a drag that is taken away before the button is released. The slider must stop tracking
// and the run loop must go back to its default mode, while the action stays unsent, because the
// user never finished the gesture.
TEST_F(InputTest, LostGrabEndsEventTrackingWithoutAnAction) {
    auto window = Window::make({0, 0, 200, 100});
    auto slider = std::make_shared<Slider>(Rect{0, 40, 116, 20});
    window->contentView().addSubview(slider);
    int actions = 0, timerFired = 0;
    slider->setAction([&](Control&) { ++actions; });
    // Set before the press and due at 0.1, so it shows whether the run loop still serves timers
    // once tracking has been cancelled. It does not repeat, so advancing by 0.2 must fire it
    // exactly once.
    foundation::RunLoop::main().scheduleTimer(0.1, false, [&](foundation::Timer&) { ++timerFired; });
    send(*window, EventType::LeftMouseDown, slider->convertPointToWindow({8, 10}));
    // The press has already returned while the mode is still event tracking, so tracking is a
    // state that lasts between events and not a loop inside sendEvent. That is why something has
    // to end it when no release comes.
    ASSERT_EQ(foundation::RunLoop::main().currentMode(), foundation::RunLoopMode::EventTracking);
    window->cancelTracking();
    EXPECT_EQ(foundation::RunLoop::main().currentMode(), foundation::RunLoopMode::Default);
    EXPECT_FALSE(slider->isTracking());
    clock.advance(0.2);
    EXPECT_EQ(timerFired, 1);
    send(*window, EventType::LeftMouseUp, slider->convertPointToWindow({58, 10}));  // late: goes nowhere
    EXPECT_EQ(actions, 0);
}

// Stores the field's text as it is at the moment of each call, so the log shows whether a callback
// came before or after the text changed.
struct FieldLog : TextFieldDelegate {
    std::vector<std::string> log;
    void controlTextDidBeginEditing(TextField& f) override { log.push_back("begin:" + f.stringValue()); }
    void controlTextDidChange(TextField& f) override { log.push_back("change:" + f.stringValue()); }
    void controlTextDidEndEditing(TextField& f) override { log.push_back("end:" + f.stringValue()); }
};

// Follows one edit session through focus, typing, Tab and Return. Editing begins with the first
// change and not with focus: the log has "begin:" with the text still empty before "change:a", and
// nothing new when Shift+Tab comes back to the email field. Tab ends the edit but sends no action;
// Return ends it and sends one.
TEST_F(InputTest, TypingTabAndReturnDriveTheFieldDelegateAndActions) {
    ui::testing::Driver driver;
    auto window = Window::make({0, 0, 300, 120});
    auto email = std::make_shared<TextField>(Rect{10, 80, 200, 22});
    auto password = std::make_shared<SecureTextField>(Rect{10, 50, 200, 22});
    auto label = TextField::label("Email");
    window->contentView().addSubview(label);
    window->contentView().addSubview(email);
    window->contentView().addSubview(password);
    FieldLog emailLog, passwordLog;
    email->delegate = &emailLog;
    password->delegate = &passwordLog;
    std::vector<std::string> actions;
    email->setAction([&](Control&) { actions.push_back("next"); });
    password->setAction([&](Control&) { actions.push_back("log in"); });

    driver.typeInto(*email, "a@b.co");
    EXPECT_EQ(window->firstResponder(), email.get());
    driver.key(*window, KeyCode::Tab, "\t");
    EXPECT_EQ(window->firstResponder(), password.get());  // the label is skipped
    // The two-byte letter checks that text is handled by character. Delete takes off the "w" and
    // leaves four characters in five bytes, which must show as four bullets.
    driver.type(*window, "pässw");
    driver.key(*window, KeyCode::Delete);
    driver.key(*window, KeyCode::Return, "\r");
    driver.key(*window, KeyCode::Tab, "\t", ModifierShift);
    EXPECT_EQ(window->firstResponder(), email.get());
    driver.key(*window, KeyCode::Return, "\r");  // unchanged: still ends the edit

    // The second "end:" comes from the Return pressed after coming back: it has no "begin:" or
    // "change:" of its own because nothing was typed.
    EXPECT_EQ(emailLog.log, (std::vector<std::string>{"begin:", "change:a", "change:a@", "change:a@b",
                                                      "change:a@b.", "change:a@b.c", "change:a@b.co", "end:a@b.co",
                                                      "end:a@b.co"}));
    EXPECT_EQ(passwordLog.log.front(), "begin:");
    EXPECT_EQ(passwordLog.log.back(), "end:päss");
    EXPECT_EQ(password->stringValue(), "päss");
    EXPECT_EQ(password->displayedString(), "\u2022\u2022\u2022\u2022");
    // A password field tells assistive software nothing, not even the bullets, while the plain
    // field below gives its text.
    EXPECT_EQ(password->accessibilityValue(), "");
    EXPECT_EQ(email->accessibilityValue(), "a@b.co");
    // There is one entry for each Return. The Tab that left the email field and the Shift+Tab that
    // left the password field add none.
    EXPECT_EQ(actions, (std::vector<std::string>{"log in", "next"}));
}

TEST_F(InputTest, AlertAccessoryFieldIsFirstResponderAndTakesTypedText) {
    ui::testing::Driver driver;
    auto alert = Alert::make();
    alert->messageText = "Reset Password";
    alert->addButton("Send");
    alert->addButton("Cancel");
    auto field = std::make_shared<TextField>(Rect{0, 0, 200, 24}, "old@example.com");
    field->accessibilityLabel = "Email";
    alert->accessoryView = field;
    alert->window().setInitialFirstResponder(field.get());
    // The answer has to be arranged before runModal, which calls it with the alert while the alert
    // is up. What it returns becomes runModal's result, here the first button's code, 1000.
    driver.answerNextAlert([&](Alert& a) {
        EXPECT_EQ(a.window().firstResponder(), field.get());
        // The window takes its size from the accessory view, 200 by 24, although the alert also
        // has a message and two buttons.
        EXPECT_EQ(a.window().frame().size, (Size{200, 24}));
        driver.key(a.window(), KeyCode::Delete);
        driver.type(a.window(), "x");
        return AlertFirstButtonReturn;
    });
    EXPECT_EQ(alert->runModal(), 1000);
    EXPECT_EQ(field->stringValue(), "old@example.cox");
}

TEST_F(InputTest, WindowNotificationsReachEveryObserverAndLimitsReachTheHost) {
    auto platform = std::make_shared<RecordingPlatform>();
    // Must come before Window::make, because the window's host is made by the platform installed
    // at that time.
    Platform::install(platform);
    auto window = Window::make({0, 0, 300, 200},
                               WindowStyleTitled | WindowStyleResizable | WindowStyleMiniaturizable);
    window->orderFront();
    std::vector<std::string> seen;
    auto& center = foundation::NotificationCenter::defaultCenter();
    // Two observers share one notification name and one window, so a centre that kept a single
    // observer for each pair would lose "resize a" or "resize b". Passing the window as the sender
    // limits them to this window's notifications.
    auto a = center.addObserver(WindowDidResizeNotification, window.get(), nullptr,
                                [&](const foundation::Notification&) { seen.push_back("resize a"); });
    auto b = center.addObserver(WindowDidResizeNotification, window.get(), nullptr,
                                [&](const foundation::Notification&) { seen.push_back("resize b"); });
    auto m = center.addObserver(WindowDidMiniaturizeNotification, window.get(), nullptr,
                                [&](const foundation::Notification&) { seen.push_back("minimised"); });
    auto r = center.addObserver(WindowDidDeminiaturizeNotification, window.get(), nullptr,
                                [&](const foundation::Notification&) { seen.push_back("restored"); });
    window->setMinSize({200, 100});
    window->setMaxSize({400, 300});
    // Each side is limited by itself: the width comes down from 500 to the maximum 400, and the
    // height goes up from 50 to the minimum 100. The change is announced once to each observer,
    // although both sides were corrected.
    window->resizeByUser({500, 50});
    EXPECT_EQ(window->frame().size, (Size{400, 100}));
    // Values above 1 are cut to 1, and the host is still told, which gives the "alpha" entry.
    window->setAlphaValue(1.5);
    EXPECT_EQ(window->alphaValue(), 1);
    window->miniaturize();
    EXPECT_TRUE(window->isMiniaturized());
    window->makeKeyAndOrderFront();  // restores, then raises
    EXPECT_FALSE(window->isMiniaturized());
    EXPECT_EQ(seen, (std::vector<std::string>{"resize a", "resize b", "minimised", "restored"}));
    // The first "show" is from orderFront and the second from makeKeyAndOrderFront. The user
    // resize is missing because this host ignores frame changes.
    EXPECT_EQ(platform->log, (std::vector<std::string>{"show", "limits", "limits", "alpha", "minimise", "show",
                                                       "restore", "activate"}));
}

TEST_F(InputTest, PressOnAMovingViewOrTheBackgroundMovesTheWindow) {
    auto platform = std::make_shared<RecordingPlatform>();
    Platform::install(platform);
    auto window = Window::make({0, 0, 300, 200}, WindowStyleBorderless);
    window->orderFront();
    auto image = std::make_shared<ImageView>(Rect{10, 10, 40, 40});
    // Makes a press on this one view move the window, whatever the window's own background setting
    // is; that setting is still off when the image is pressed.
    image->movesWindow = true;
    auto button = std::make_shared<Button>(Rect{100, 10, 80, 24}, "Go");
    int clicks = 0;
    button->setAction([&](Control&) { ++clicks; });
    window->contentView().addSubview(image);
    window->contentView().addSubview(button);
    // Drops the "show" from orderFront, so what follows holds only the moves.
    platform->log.clear();
    send(*window, EventType::LeftMouseDown, {20, 20});
    send(*window, EventType::LeftMouseUp, {20, 20});
    send(*window, EventType::LeftMouseDown, {250, 150});  // background, not movable yet
    send(*window, EventType::LeftMouseUp, {250, 150});
    window->movableByWindowBackground = true;
    send(*window, EventType::LeftMouseDown, {250, 150});
    send(*window, EventType::LeftMouseUp, {250, 150});
    send(*window, EventType::LeftMouseDown, {110, 20});  // a control never moves it
    send(*window, EventType::LeftMouseUp, {110, 20});
    // One move is from the image and one from the background press after the flag was set. The
    // earlier press on the same spot asked for none, and the press on the button went to its
    // action although the flag was on.
    EXPECT_EQ(platform->log, (std::vector<std::string>{"move", "move"}));
    EXPECT_EQ(clicks, 1);
}

// Two windows on screen, a 20-point anchor at (10, 10) in the first, and a 120x80
// popover shown above that anchor on demand.
struct PopoverScene {
    PopoverScene(Rect first, Rect second) : window(Window::make(first)), other(Window::make(second)) {
        window->orderFront();
        other->orderFront();
        // The anchor is ready here although it is not in the initialiser list: members with
        // default initialisers are built before the constructor body runs.
        window->contentView().addSubview(anchor);
    }
    std::shared_ptr<Popover> show(PopoverBehavior behavior) const {
        auto p = Popover::make();
        auto vc = std::make_shared<ViewController>();
        vc->setView(std::make_shared<View>(Rect{0, 0, 120, 80}));
        p->contentViewController = vc;
        p->behavior = behavior;
        // MaxY is the anchor's upper edge, since y grows upwards. The popover takes its 120x80
        // size from the content view set above, so the content has to be in place before this
        // call.
        p->show(anchor->bounds(), *anchor, RectEdge::MaxY);
        return p;
    }
    std::shared_ptr<Window> window, other;
    std::shared_ptr<View> anchor = std::make_shared<View>(Rect{10, 10, 20, 20});
};

// Transient popovers close on any click outside and when the application stops being active.
// Semitransient ones close only for a click in the window that holds their anchor, and
// application-defined ones stay through all three. A popover that has closed cannot be tested
// again, so every check opens a new one.
TEST_F(InputTest, TransientPopoversCloseOnOutsideClicksAndWhenTheAppLosesFocus) {
    const PopoverScene scene({0, 0, 300, 200}, {400, 0, 300, 200});
    auto& window = scene.window;
    auto& other = scene.other;
    auto make = [&](PopoverBehavior behavior) { return scene.show(behavior); };
    struct Case {
        PopoverBehavior behavior;
        bool closedByClickInOwnWindow, closedByClickElsewhere, closedByLosingFocus;
    };
    for (const Case& c : {Case{PopoverBehavior::Transient, true, true, true},
                          Case{PopoverBehavior::Semitransient, true, false, false},
                          Case{PopoverBehavior::ApplicationDefined, false, false, false}}) {
        auto p = make(c.behavior);
        send(*p->popoverWindow(), EventType::LeftMouseDown, {60, 40});  // inside: stays
        send(*p->popoverWindow(), EventType::LeftMouseUp, {60, 40});
        EXPECT_TRUE(p->isShown());
        send(*other, EventType::LeftMouseDown, {50, 50});
        EXPECT_EQ(!p->isShown(), c.closedByClickElsewhere);
        p = make(c.behavior);
        // This point is in the anchor's window but far from the anchor, which covers 10 to 30 on
        // both axes, so it counts as a click on the window itself.
        send(*window, EventType::LeftMouseDown, {200, 150});
        EXPECT_EQ(!p->isShown(), c.closedByClickInOwnWindow);
        p = make(c.behavior);
        Application::shared().resignActive();
        EXPECT_EQ(!p->isShown(), c.closedByLosingFocus);
        // Needed for the two behaviours that outlast the loss of focus; for a transient popover it
        // is a repeated close.
        p->close();
    }
}

TEST_F(InputTest, APopoverFollowsItsAnchorWhenTheWindowMoves) {
    const PopoverScene scene({100, 100, 300, 200}, {500, 100, 300, 200});
    auto& window = scene.window;
    auto& other = scene.other;
    auto p = scene.show(PopoverBehavior::ApplicationDefined);
    // Taken as the reference, so the next checks compare shifts and do not depend on where the
    // popover first appeared. The window then moves from (100, 100) to (140, 50), which must shift
    // the popover by the same (40, -50).
    const Rect shown = p->popoverWindow()->frame();
    window->setFrame({140, 50, 300, 200});  // moved, also as animated moves end
    EXPECT_EQ(p->popoverWindow()->frame(), shown.offsetBy(40, -50));
    other->setFrame({600, 300, 300, 200});  // another window: stays
    EXPECT_EQ(p->popoverWindow()->frame(), shown.offsetBy(40, -50));
    // Moved up against the screen's top (1080): shown below its anchor instead.
    window->setFrame({140, 1000, 300, 60});
    // The anchor is now at (150, 1010) and ends at 1030, so a popover above it would reach 1110,
    // past 1080. Its top goes to the anchor's bottom instead, 1010 - 80 = 930, and it is centred
    // on the anchor's middle: 160 - 60 = 100.
    EXPECT_EQ(p->popoverWindow()->frame(), (Rect{140 + 20 - 60, 1000 + 10 - 80, 120, 80}));
    p->close();
    window->setFrame({100, 100, 300, 200});  // closed: not moved again
    EXPECT_EQ(p->popoverWindow()->frame(), (Rect{100, 930, 120, 80}));
}

TEST_F(InputTest, PopoverFrameViewPaintsTheAppsBackground) {
    auto window = Window::make({0, 0, 300, 200});
    auto anchor = std::make_shared<View>(Rect{10, 10, 20, 20});
    window->contentView().addSubview(anchor);
    auto p = Popover::make();
    auto vc = std::make_shared<ViewController>();
    vc->setView(std::make_shared<View>(Rect{0, 0, 120, 80}));
    p->contentViewController = vc;
    int painted = 0;
    // The frame view exists before the popover is shown, so the painter can be set early and is in
    // place for the first paint.
    p->frameView().drawBackground = [&](GraphicsContext& ctx, const Rect& b) {
        ++painted;
        ctx.fillRect(b, Color::rgb255(20, 30, 40));
    };
    p->show(anchor->bounds(), *anchor, RectEdge::MaxY);
    ASSERT_NE(p->popoverWindow(), nullptr);
    // The popover's window must use this very view and not a copy, or the painter set above would
    // never be called. The window is not opaque, so whatever the painter leaves uncovered can show
    // what lies behind.
    EXPECT_EQ(p->popoverWindow()->frameView().get(), &p->frameView());
    EXPECT_FALSE(p->popoverWindow()->opaque);
    EXPECT_EQ(p->frameView().frame().size, (Size{120, 80}));
    // Paints at once, so the count can be read on the next line: one pass must call the painter
    // once.
    p->popoverWindow()->displayIfNeeded();
    EXPECT_EQ(painted, 1);
}

// The controls are never put in a window, so role and value have to come from the control alone. A
// label and an editable field are both TextField, yet they report StaticText and TextField. A
// switch that is on gives "1", and the slider gives "3.5" without trailing zeros.
TEST_F(InputTest, AccessibilityRolesAndValuesOfControls) {
    Button push({0, 0, 80, 24}, "Go");
    Button box({0, 0, 80, 24}, "Remember me");
    box.buttonType = ButtonType::Switch;
    box.setState(ControlState::On);
    Slider slider;
    slider.setMinValue(-12);
    slider.setMaxValue(12);
    slider.setDoubleValue(3.5);
    auto label = TextField::label("Hello");
    TextField field;
    ImageView image;
    View group;
    struct Case {
        // A reference, because a copy into View would lose the control's own overrides; the
        // controls above outlive the loop that uses it.
        const View& view;
        AccessibilityRole role;
        std::string value;
    };
    for (const Case& c : {Case{push, AccessibilityRole::Button, ""}, Case{box, AccessibilityRole::CheckBox, "1"},
                          Case{slider, AccessibilityRole::Slider, "3.5"},
                          Case{*label, AccessibilityRole::StaticText, "Hello"},
                          Case{field, AccessibilityRole::TextField, ""}, Case{image, AccessibilityRole::Image, ""},
                          Case{group, AccessibilityRole::Group, ""}}) {
        EXPECT_EQ(c.view.accessibilityRole(), c.role) << c.view.className();
        EXPECT_EQ(c.view.accessibilityValue(), c.value) << c.view.className();
    }
}

}  // namespace

namespace {

// Counts the repaints a window asks of its backend.
struct CountingHost : RecordingHost {
    // Points at the counter in the platform, which therefore has to outlive the window, just as
    // with the log.
    int* displays;
    CountingHost(std::vector<std::string>* l, int* n) : RecordingHost(l), displays(n) {}
    void setNeedsDisplay() override { ++*displays; }
};

struct CountingPlatform : RecordingPlatform {
    int displays = 0;
    // Replaces the plain recording host, whose setNeedsDisplay does nothing, while the log keeps
    // working as before.
    std::unique_ptr<WindowHost> makeWindowHost(Window&) override {
        return std::make_unique<CountingHost>(&log, &displays);
    }
};

}  // namespace

// A change that arrives without input (a server reply, a timer) must show by itself;
// the layout and drawing the paint does are part of that paint and ask for no other.
TEST_F(InputTest, AViewChangeMarksItsWindowForDisplayButThePaintItselfDoesNot) {
    auto counting = std::make_shared<CountingPlatform>();
    auto& platform = *counting;
    Platform::install(counting);
    auto window = Window::make({0, 0, 300, 200});
    auto label = TextField::label("Waiting");
    label->setFrame({10, 10, 200, 20});
    auto spinnerArea = std::make_shared<View>(Rect{10, 40, 20, 20});
    spinnerArea->setHidden(true);
    window->contentView().addSubview(label);
    window->contentView().addSubview(spinnerArea);
    window->orderFront();
    // The first paint deals with everything the setup marked as changed, so the counts below start
    // from a settled window.
    window->displayIfNeeded();

    struct Change {
        const char* what;
        std::function<void()> make;
    };
    // The order matters, as each change builds on those before it: the area is shown before it is
    // coloured, and the removal takes out the subview that the entry before it added. With that
    // entry gone, front() would be called on an empty list.
    const Change changes[] = {
        {"label text", [&] { label->setStringValue("Invalid credentials."); }},
        {"shown", [&] { spinnerArea->setHidden(false); }},
        {"layer colour", [&] { spinnerArea->layer().setBackgroundColor(Color::white(0.5)); }},
        {"subview added", [&] { spinnerArea->addSubview(std::make_shared<View>(Rect{0, 0, 4, 4})); }},
        {"subview removed", [&] { spinnerArea->subviews().front()->removeFromSuperview(); }},
    };
    for (const auto& c : changes) {
        const int before = platform.displays;
        // The change runs from the run loop when the clock advances, not inside an event, so no
        // event handling can ask for the repaint on its behalf.
        foundation::RunLoop::main().post(c.make);
        clock.advance(0.1);
        // Only an increase is required, since one change may ask more than once. The count is then
        // read again, and the paint that follows must leave it exactly as it was, or each paint
        // would bring on the next without end.
        EXPECT_GT(platform.displays, before) << c.what;
        const int painted = platform.displays;
        window->displayIfNeeded();
        EXPECT_EQ(platform.displays, painted) << c.what << ": the paint asked for another";
    }
    // Setting what is already there is no change.
    const int settled = platform.displays;
    spinnerArea->setHidden(false);
    EXPECT_EQ(platform.displays, settled);

    // A view no longer in the window asks it for nothing.
    auto gone = label;
    gone->removeFromSuperview();
    // Read after the removal, because taking the label out is itself a change the window has to
    // repaint. The test still holds the label, so it stays alive and can be given new text.
    const int after = platform.displays;
    gone->setStringValue("Later");
    EXPECT_EQ(platform.displays, after);
    window->close();
}
