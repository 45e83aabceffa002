/*
 * Drives the toolkit's model objects in one process: events are built by hand and passed to a
 * window, time is moved by a virtual clock, and results are read back as frames, values and logs.
 * The fixture holds the clock and clears the shared application, tracking sink and modal presenter
 * after a test, so what one test installs does not reach the next. Tests that take a status item
 * clear the shared status bar themselves. The last test stands outside the fixture and puts a
 * counting backend behind web views, which it has to take out again at its end.
 */
#include <gtest/gtest.h>

#include "foundation/run_loop.h"
#include "ui/alert.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/popover.h"
#include "ui/screen_tracking.h"
#include "ui/status_item.h"
#include "ui/view_controller.h"
#include "ui/web_view.h"
#include "ui/window.h"

using namespace ui;

namespace {

class ModelTest : public ::testing::Test {
protected:
    // Runs while `clock` still exists, since members are destroyed after TearDown.
    void TearDown() override {
        Application::shared().reset();
        ScreenTracking::setShared(nullptr);
        ModalPresenter::install(nullptr);
    }
    // Hands the event straight to the window, which picks the view from the point. The point is in
    // window coordinates, so callers with a view's own point convert it first.
    void send(Window& w, EventType type, Point inWindow) {
        Event e;
        e.type = type;
        e.locationInWindow = inWindow;
        w.sendEvent(e);
    }
    // Timers and animations in these tests move only when a test calls advance, so the times below
    // are exact and nothing sleeps.
    foundation::VirtualClock clock;
};

TEST_F(ModelTest, PointConversionHonoursFlippedViews) {
    auto window = Window::make({100, 100, 200, 100});
    auto plain = std::make_shared<View>(Rect{10, 10, 100, 50});
    auto flipped = std::make_shared<View>(Rect{10, 5, 40, 20});
    flipped->setFlipped(true);
    window->contentView().addSubview(plain);
    plain->addSubview(flipped);
    // Top-left of a flipped view is its (0, 0).
    EXPECT_EQ(flipped->convertPointToWindow({0, 0}), (Point{20, 35}));
    EXPECT_EQ(flipped->convertPointToWindow({0, 20}), (Point{20, 15}));
    EXPECT_EQ(flipped->convertPointFromWindow({20, 35}), (Point{0, 0}));
    // The view passed in is the one the point comes from: (0, 0) in `flipped` is (20, 35) in the
    // window, less the parent's (10, 10) gives (10, 25).
    EXPECT_EQ(plain->convertPoint({0, 0}, flipped.get()), (Point{10, 25}));
    // The point lies in both views and the deeper one wins; once that is hidden, its parent takes
    // the hit.
    EXPECT_EQ(window->contentView().hitTest({25, 30}), flipped.get());
    flipped->setHidden(true);
    EXPECT_EQ(window->contentView().hitTest({25, 30}), plain.get());
}

TEST_F(ModelTest, SliderDragRunsLoopInEventTrackingModeAndDefaultTimersWait) {
    auto window = Window::make({0, 0, 200, 100});
    auto slider = std::make_shared<Slider>(Rect{0, 40, 116, 20});
    window->contentView().addSubview(slider);
    int actions = 0, timerFired = 0;
    slider->setAction([&](Control&) { ++actions; });
    foundation::RunLoop::main().scheduleTimer(0.1, false, [&](foundation::Timer&) { ++timerFired; });
    // The press returns at once and leaves the run loop in tracking mode; the drag goes on through
    // the events sent after it.
    send(*window, EventType::LeftMouseDown, slider->convertPointToWindow({8, 10}));
    EXPECT_EQ(foundation::RunLoop::main().currentMode(), foundation::RunLoopMode::EventTracking);
    send(*window, EventType::LeftMouseDragged, slider->convertPointToWindow({58, 10}));
    // From 8 to 58 is 50 points. With 8 points kept free at each end of the 116, the travel is
    // 100, so the value is 0.5.
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 0.5);
    clock.advance(0.5);
    // The timer was due at 0.1 and the clock stands at 0.5, but a default-mode timer is held back
    // during tracking.
    EXPECT_EQ(timerFired, 0);
    send(*window, EventType::LeftMouseUp, slider->convertPointToWindow({58, 10}));
    EXPECT_EQ(foundation::RunLoop::main().currentMode(), foundation::RunLoopMode::Default);
    // Back in default mode the overdue timer fires on the next small step, and once only, as it
    // does not repeat.
    clock.advance(0.01);
    EXPECT_EQ(timerFired, 1);
    EXPECT_EQ(actions, 2);  // continuous step and mouse-up
}

TEST_F(ModelTest, AnimatedSliderValueSetsModelAtOnceAndMovesKnobOverTime) {
    Slider slider({0, 0, 20, 140});
    AnimationContext::runAnimationGroup([&](AnimationContext& c) {
        c.setDuration(0.3);
        c.setTimingFunction(MediaTimingFunction::linear());
        // Goes through the animator, so the value is set now and only the drawn position follows
        // over the group's duration.
        slider.animator().setValue("doubleValue", 1.0);
    });
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 1.0);
    clock.advance(0.15);
    // Half of 0.3 seconds on a linear curve is half the way. The next step brings the total to
    // 0.35, past the end, where the fraction stays at 1.
    EXPECT_NEAR(slider.presentationFraction(), 0.5, 1e-9);
    clock.advance(0.2);
    EXPECT_DOUBLE_EQ(slider.presentationFraction(), 1.0);
    slider.setDoubleValue(0.2);  // directly: jumps
    EXPECT_DOUBLE_EQ(slider.presentationFraction(), 0.2);
}

TEST_F(ModelTest, TrackingAreasReportEnteredAndExited) {
    struct Hover : View {
        using View::View;
        std::vector<std::string> log;
        void mouseEntered(const Event&) override { log.push_back("in"); }
        void mouseExited(const Event&) override { log.push_back("out"); }
    };
    auto window = Window::make({0, 0, 100, 100});
    auto v = std::make_shared<Hover>(Rect{10, 10, 20, 20});
    // The rectangle is empty on purpose: with TrackingInVisibleRect the area follows what is
    // visible of the view, here 10 to 30 both ways.
    v->addTrackingArea(std::make_shared<TrackingArea>(Rect{}, TrackingMouseEnteredAndExited | TrackingActiveAlways |
                                                                 TrackingInVisibleRect, v.get()));
    window->contentView().addSubview(v);
    send(*window, EventType::MouseMoved, {15, 15});
    send(*window, EventType::MouseMoved, {16, 16});
    send(*window, EventType::MouseMoved, {50, 50});
    // The second move stays inside and adds nothing; only crossing the edge is reported.
    EXPECT_EQ(v->log, (std::vector<std::string>{"in", "out"}));
    // The pointer leaving the window ends the hover once.
    send(*window, EventType::MouseMoved, {29, 15});
    window->mouseExitedWindow();
    window->mouseExitedWindow();
    EXPECT_EQ(v->log, (std::vector<std::string>{"in", "out", "in", "out"}));
}

TEST_F(ModelTest, AlertAnswersButtonCodesAndSheetsEndWithStop) {
    // Answers in place of a dialog on the screen, so runModal returns without waiting for anybody.
    struct Scripted : ModalPresenter {
        ModalResponse runAlert(Alert&) override { return AlertSecondButtonReturn; }
        ModalResponse runPanel(SavePanel&) override { return ModalResponseCancel; }
    };
    ModalPresenter::install(std::make_shared<Scripted>());
    auto modal = Alert::make();
    modal->addButton("Start the test");
    modal->addButton("Later");
    // Buttons are numbered from 1000 in the order they were added, so the second is 1001.
    EXPECT_EQ(modal->runModal(), 1001);

    auto window = Window::make();
    std::vector<ModalResponse> answers;
    auto sheet = Alert::make();
    sheet->addButton("Yes");
    sheet->addButton("No");
    sheet->beginSheetModal(*window, [&](ModalResponse r) { answers.push_back(r); });
    EXPECT_EQ(window->attachedSheet(), &sheet->window());
    // Answers the first sheet with 1000 and ends it, which lets the same alert be shown again
    // below.
    sheet->clickButton(0);
    sheet->beginSheetModal(*window, [&](ModalResponse r) { answers.push_back(r); });
    // Ended by the window without a button or a code, the sheet answers -1000, the stop response.
    window->endSheet(sheet->window());
    window->endSheet(sheet->window());  // no sheet any more: nothing
    EXPECT_EQ(answers, (std::vector<ModalResponse>{1000, -1000}));
}

TEST_F(ModelTest, ScreenOpenedFiresOncePerAppearanceAfterAppearWork) {
    struct Sink : ScreenTracking {
        std::vector<std::string>* log;
        void track(const std::string& name, const std::map<std::string, std::string>& p) override {
            // Tests for the key first, because `at` throws when it is missing.
            log->push_back(name + ":" + (p.count("screenID") ? p.at("screenID") : ""));
        }
    };
    std::vector<std::string> log;
    auto sink = std::make_shared<Sink>();
    sink->log = &log;
    ScreenTracking::setShared(sink);
    struct Screen : ViewController {
        std::vector<std::string>* log;
        bool callBase = true;
        void viewDidAppear() override {
            log->push_back("before");
            // The base class sends the tracking event, so its place between "before" and "after"
            // shows when it goes out.
            if (callBase) ViewController::viewDidAppear();
            log->push_back("after");
        }
    };
    auto vc = std::make_shared<Screen>();
    vc->log = &log;
    vc->trackingScreenID = "X";
    auto window = Window::make();
    window->setContentViewController(vc);
    window->makeKeyAndOrderFront();
    // Ordering out ends the appearance; the same controller then appears, and is tracked, a second
    // time.
    window->orderOut();
    window->makeKeyAndOrderFront();
    EXPECT_EQ(log, (std::vector<std::string>{"before", "ScreenOpened:X", "after", "before", "ScreenOpened:X", "after"}));

    log.clear();
    // Two ways to stay silent: the first screen calls the base but has no ID, the second has an ID
    // but skips the base. The window is already visible, so each appears as soon as it is set.
    for (std::string id : {"", "Y"}) {
        auto other = std::make_shared<Screen>();
        other->log = &log;
        other->trackingScreenID = id;
        other->callBase = id.empty();  // an override without the base reports nothing
        window->setContentViewController(other);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"before", "after", "before", "after"}));
}

TEST_F(ModelTest, PopoverAnchorsBelowViewAndStatusItemButton) {
    auto window = Window::make({100, 100, 300, 200});
    auto anchor = std::make_shared<View>(Rect{50, 50, 40, 20});
    window->contentView().addSubview(anchor);
    auto content = std::make_shared<ViewController>();
    content->preferredContentSize = {100, 60};
    Popover popover;
    popover.contentViewController = content;
    popover.behavior = PopoverBehavior::Transient;
    popover.show(anchor->bounds(), *anchor, RectEdge::MinY);
    EXPECT_TRUE(popover.isShown());
    EXPECT_TRUE(content->isAppeared());
    // On the screen the anchor spans x 150 to 190 and starts at y 150. Centred on x 170, a width
    // of 100 starts at 120; hung below y 150, a height of 60 starts at 90.
    EXPECT_EQ(popover.popoverWindow()->frame(), (Rect{120, 90, 100, 60}));
    // A transient popover closes on a click elsewhere, and the same object is shown again below.
    popover.clickOutside();
    EXPECT_FALSE(popover.isShown());

    auto item = StatusBar::system().statusItem();
    Rect icon = item->screenFrame();
    popover.show(item->button()->bounds(), *item->button(), RectEdge::MinY);
    Rect f = popover.popoverWindow()->frame();
    // The button is flipped, so its MinY edge is the icon's top; the popover sits there,
    // over the icon, slid left as far as it must to stay on the screen.
    EXPECT_LE(f.maxX(), Screen::main().frame.maxX());
    EXPECT_TRUE(icon.midX() >= f.minX() && icon.midX() <= f.maxX());
    // Centred on the icon, unless that would pass the right edge of the screen; then the centre is
    // half a width in from that edge.
    EXPECT_DOUBLE_EQ(f.midX(), std::min(icon.midX(), Screen::main().frame.maxX() - f.width() / 2));
    EXPECT_TRUE(f.minY() >= icon.maxY() || f.maxY() <= icon.minY());
    StatusBar::system().removeAll();
}

TEST_F(ModelTest, StatusItemClickOpensMenuOrSendsButtonAction) {
    auto item = StatusBar::system().statusItem();
    int clicks = 0;
    item->button()->setAction([&](Control&) { ++clicks; });
    // With no menu set, a click goes to the button's action. Once a menu is set, the click opens
    // it and the action is left alone, so `clicks` stays at 1.
    item->performClick();
    EXPECT_EQ(clicks, 1);
    auto menu = Menu::make();
    int quit = 0;
    menu->addItem("Quit", [&](MenuItem&) { ++quit; }, "q");
    // addItem returns the item itself, so it can be hidden in the same statement.
    menu->addItem("Hidden", [&](MenuItem&) { ++quit; }).isHidden = true;
    item->setMenu(menu);
    item->performClick();
    EXPECT_TRUE(menu->isOpen());
    EXPECT_EQ(clicks, 1);
    Event cmdQ;
    cmdQ.type = EventType::KeyDown;
    cmdQ.characters = cmdQ.charactersIgnoringModifiers = "q";
    cmdQ.modifierFlags = ModifierCommand;
    EXPECT_TRUE(menu->performKeyEquivalent(cmdQ));
    // Index 1 is the hidden item: it refuses to run, and `quit` keeps the 1 from the key
    // equivalent.
    EXPECT_FALSE(menu->performActionForItem(1));
    EXPECT_EQ(quit, 1);
    StatusBar::system().removeAll();
}

TEST_F(ModelTest, TerminateLaterWaitsForReply) {
    struct Delegate : ApplicationDelegate {
        int willTerminate = 0;
        TerminateReply applicationShouldTerminate(Application&) override { return TerminateReply::Later; }
        void applicationWillTerminate(Application&) override { ++willTerminate; }
    };
    auto d = std::make_shared<Delegate>();
    Application::shared().setDelegate(d);
    Application::shared().terminate();
    EXPECT_TRUE(Application::shared().isWaitingForTerminateReply());
    // While the answer is pending, the delegate must not be told that the application ends; only
    // the positive reply lets that happen.
    EXPECT_EQ(d->willTerminate, 0);
    Application::shared().replyToApplicationShouldTerminate(true);
    EXPECT_EQ(d->willTerminate, 1);
    EXPECT_TRUE(Application::shared().isTerminated());
}

TEST_F(ModelTest, TypingEditsFirstResponderAndReturnSendsAction) {
    auto window = Window::make({0, 0, 200, 50});
    auto field = std::make_shared<TextField>(Rect{10, 10, 100, 22});
    window->contentView().addSubview(field);
    std::string sent;
    field->setAction([&](Control& c) { sent = c.stringValue(); });
    // The click lands inside the field and makes it first responder. The keys below are sent to
    // the window, which passes them on to it.
    send(*window, EventType::LeftMouseDown, {20, 20});
    send(*window, EventType::LeftMouseUp, {20, 20});
    for (const char* ch : {"a", "b", "c"}) {
        Event k;
        k.type = EventType::KeyDown;
        k.characters = k.charactersIgnoringModifiers = ch;
        window->sendEvent(k);
    }
    Event del;
    del.type = EventType::KeyDown;
    // Recognised by key code, as the event carries no characters. It takes the last letter off
    // "abc".
    del.keyCode = KeyCode::Delete;
    window->sendEvent(del);
    Event ret;
    ret.type = EventType::KeyDown;
    ret.keyCode = KeyCode::Return;
    ret.characters = "\r";
    window->sendEvent(ret);
    // Return sends the action with the text as edited; its own "\r" is not added to it.
    EXPECT_EQ(sent, "ab");
}

TEST_F(ModelTest, WindowSizeLimitsApplyToUserResizes) {
    auto window = Window::make({0, 0, 970, 250});
    window->setMinSize({970, 250});
    window->setMaxSize({1920, 250});
    window->resizeByUser({2400, 400});
    // Each side is limited on its own: 2400 is cut to 1920 and 400 to 250. The smaller request is
    // raised to the minimum in the same way.
    EXPECT_EQ(window->frame().size, (Size{1920, 250}));
    window->resizeByUser({500, 100});
    EXPECT_EQ(window->frame().size, (Size{970, 250}));
    // The frame holds its new value at once, while the drawn frame travels from 970 and has
    // arrived 0.3 seconds later.
    window->setFrame({0, 0, 1000, 250}, true, true);
    EXPECT_EQ(window->frame().width(), 1000);
    clock.advance(0.1);
    EXPECT_LT(window->presentationFrame().width(), 1000);
    clock.advance(0.2);
    EXPECT_EQ(window->presentationFrame().width(), 1000);
}

}  // namespace

namespace {

// Counts what a web view asks of its backend.
struct CountingWebHost : ui::WebViewHost {
    // Points at the test's counter, because the web view owns the host and the test needs the
    // count from outside.
    int* updates;
    explicit CountingWebHost(int* n) : updates(n) {}
    void load(const std::string&, double) override {}
    void stop() override {}
    void update() override { ++*updates; }
};

}  // namespace

// A page drawn by the backend itself must hide and show with the view above it.
TEST(WebViewVisibility, APageFollowsItsAncestorsHiddenState) {
    // Declared before the window and the page, so it outlives the host that writes to it.
    int updates = 0;
    // Set for web views as a whole, and before the page is made, so that the page gets this host.
    ui::WebView::setHostFactory([&](ui::WebView&) { return std::make_unique<CountingWebHost>(&updates); });
    auto window = ui::Window::make({0, 0, 300, 200});
    auto area = std::make_shared<ui::View>(ui::Rect{0, 0, 300, 200});
    area->setHidden(true);
    auto page = std::make_shared<ui::WebView>(ui::Rect{0, 0, 300, 178});
    area->addSubview(page);
    window->contentView().addSubview(area);
    ASSERT_NE(page->host(), nullptr);
    EXPECT_TRUE(ui::WebView::canShowPages());
    // Setting up may already have asked for updates, so the checks count from here.
    const int before = updates;
    area->setHidden(false);
    EXPECT_EQ(updates, before + 1);
    area->setHidden(false);  // no change
    EXPECT_EQ(updates, before + 1);
    area->setHidden(true);
    EXPECT_EQ(updates, before + 2);
    // The factory refers to this test's counter and must not stay behind for a later web view.
    // Without a factory no page can be shown.
    ui::WebView::setHostFactory(nullptr);
    EXPECT_FALSE(ui::WebView::canShowPages());
}
