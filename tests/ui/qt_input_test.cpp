/*
 * Drives the Qt backend with input and checks that the toolkit's model answers properly, and that
 * changes to the model reach Qt's widgets. Tests show a model window, find its host widget and
 * send mouse, key, wheel and focus events to it. They then read logs, action counts, modal answers
 * or accessibility objects. Alerts, menu bars, text editing, announcements and snapshots are
 * covered in the same way. Much of Qt's work is posted and not done at once, so settle() is called
 * before checks that depend on it, and teardown hides windows before the backend is removed.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <optional>
#include <iostream>
#include <cstdlib>
#include <functional>

#include "foundation/run_loop.h"
#include "ui/accessibility.h"
#include "ui/alert.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/menu.h"
#include "ui/popover.h"
#include "ui/qt/layer_painter.h"
#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"
#include "ui/view_controller.h"

using namespace ui;

namespace {

QApplication& app() { return ui::testing::Driver::application(); }

std::filesystem::path outDir() { return ui::testing::Driver::snapshotFolder(); }

// Runs what Qt has posted, deferred deletes included.
void settle() {
    // Three rounds, because handling one event can post another. Deferred deletes are sent by
    // type, since processEvents alone can leave them queued when no event loop is running.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

class QtInputTest : public ::testing::Test {
protected:
    void SetUp() override { qt::install(app()); }
    void TearDown() override {
        // The order matters: windows are hidden first, settle() lets their Qt side go, the
        // application model is reset, and the backend is removed last, when nothing on screen
        // needs it any more.
        for (auto& w : Application::shared().windows()) w->orderOut();
        settle();
        Application::shared().reset();
        qt::uninstall();
    }
    std::shared_ptr<Window> shown(const Rect& r, unsigned style = WindowStyleTitled | WindowStyleClosable |
                                                                   WindowStyleResizable) {
        // Returns the window already shown and key, so it has a host widget. The default style
        // suits most tests; pass another one for a borderless panel.
        auto w = Window::make(r, style);
        w->makeKeyAndOrderFront();
        return w;
    }
    static QWidget& widget(Window& w) {
        // Needs a window that has been shown through the backend. EXPECT is used because an ASSERT
        // can only stand in a function that returns void.
        QWidget* q = qt::hostWidget(w);
        EXPECT_NE(q, nullptr);
        return *q;
    }
    // A point of a view in its window's widget (y down, below any menu bar).
    static QPointF at(View& v, Point p) {
        // Turns the model's upward y into Qt's downward y. With a 200 high window and no menu bar,
        // the slider point (100, 10) in a frame at (20, 90) is (120, 100) in the window and also
        // 100 from the top. A menu bar makes the widget taller than the frame, and that difference
        // is added to y.
        Point w = v.convertPointToWindow(p);
        QWidget& q = widget(*v.window());
        int top = q.height() - int(v.window()->frame().height());
        return {w.x, v.window()->frame().height() - w.y + top};
    }
    static void mouse(QWidget& q, QEvent::Type type, QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers mods,
                      ulong ms) {
        // Qt lists the buttons still down after the event. A press or double-click therefore
        // includes its own button, while a release leaves none.
        Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b);
        QMouseEvent e(type, pos, q.mapToGlobal(pos), b, held, mods);
        // The time is given by the test, so the gap between two clicks does not depend on how fast
        // the machine runs.
        e.setTimestamp(ms);
        QApplication::sendEvent(&q, &e);
    }
    // A member and not a local, so virtual time is still in force while TearDown hides windows and
    // settles.
    foundation::VirtualClock clock;
};

TEST_F(QtInputTest, SheetDismissedByEscapeOrCloseBoxEndsOnceAndALaterEndIsHarmless) {
    auto window = shown({100, 100, 420, 240});
    struct Case {
        // Names the way the sheet is dismissed; it both selects the action below and labels a
        // failure.
        const char* how;
        bool withCancel;
        ModalResponse expected;
    };
    // Escape and the close box must give the same answer. With a Cancel button that is its code,
    // 1001, the second button counted from 1000. Without one it is -1000, the same code as a sheet
    // that is stopped from code.
    for (const Case& c : {Case{"escape", true, 1001}, Case{"close box", true, 1001}, Case{"escape", false, -1000},
                          Case{"close box", false, -1000}}) {
        std::vector<ModalResponse> answers;
        auto alert = Alert::make();
        alert->messageText = "Switch to the new profile?";
        alert->addButton("Switch");
        if (c.withCancel) alert->addButton("Cancel");
        alert->beginSheetModal(*window, [&](ModalResponse r) { answers.push_back(r); });
        QDialog* dialog = qt::sheetDialog(*alert);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        // Blocks only the window the sheet belongs to, and has that window's widget as its parent.
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->parentWidget(), &widget(*window));
        if (std::string(c.how) == "escape") QTest::keyClick(dialog, Qt::Key_Escape);
        else dialog->close();
        settle();  // the dialog is gone now
        // The switch prompt's time-out ends the sheet later; nothing may touch the dialog.
        window->endSheet(alert->window(), ModalResponseStop);
        // A further way to end the same alert, after the dialog and the sheet are already over.
        alert->dismiss();
        settle();
        // Comparing the whole list checks two things at once: the right code, and that the handler
        // ran exactly once in spite of three attempts to end the sheet.
        EXPECT_EQ(answers, (std::vector<ModalResponse>{c.expected})) << c.how;
        EXPECT_EQ(window->attachedSheet(), nullptr);
        EXPECT_EQ(qt::sheetDialog(*alert), nullptr);
    }
}

// A profile name or an update feed's version inside an alert was drawn as markup.
TEST_F(QtInputTest, AlertTextsAndButtonsArePlainText) {
    auto window = shown({100, 100, 420, 240});
    auto alert = Alert::make();
    alert->messageText = "Delete <b>Profile</b>?";
    alert->informativeText = "Are you sure you want to delete \"<img src=x>Mine\"?";
    alert->addButton("Keep & Close");
    alert->addButton("Cancel");
    alert->beginSheetModal(*window, [](ModalResponse) {});
    QDialog* dialog = qt::sheetDialog(*alert);
    ASSERT_NE(dialog, nullptr);
    for (const char* name : {"message", "informative"}) {
        // Labels are found by object name, so these names are part of what the dialog has to keep.
        // A QLabel left at its automatic format would guess that text with tags is rich text.
        auto* label = dialog->findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_EQ(dialog->findChild<QLabel*>("informative")->text(), "Are you sure you want to delete \"<img src=x>Mine\"?");
    auto* button = dialog->findChild<QPushButton*>("button0");
    ASSERT_NE(button, nullptr);
    // The doubled ampersand is how Qt shows a single one; left alone it would vanish and turn the
    // next character into a shortcut.
    EXPECT_EQ(button->text(), "Keep && Close");
    window->endSheet(alert->window(), ModalResponseStop);
    alert->dismiss();
    settle();
}

// Good news was drawn with the warning triangle: the icon follows the alert's style,
// informational unless the alert says it warns.
TEST_F(QtInputTest, AnAlertsIconFollowsItsStyle) {
    auto window = shown({100, 100, 420, 240});
    struct Case {
        // Empty means the alert's style is not touched, which is how the default gets tested.
        std::optional<AlertStyle> style;
        QStyle::StandardPixmap expected;
    };
    const Case cases[] = {{std::nullopt, QStyle::SP_MessageBoxInformation},
                          {AlertStyle::Informational, QStyle::SP_MessageBoxInformation},
                          {AlertStyle::Warning, QStyle::SP_MessageBoxWarning},
                          {AlertStyle::Critical, QStyle::SP_MessageBoxCritical}};
    for (const auto& c : cases) {
        auto alert = Alert::make();
        alert->messageText = "Check your inbox";
        if (c.style) alert->alertStyle = *c.style;
        alert->addButton("OK");
        alert->beginSheetModal(*window, [](ModalResponse) {});
        QDialog* dialog = qt::sheetDialog(*alert);
        ASSERT_NE(dialog, nullptr);
        auto* icon = dialog->findChild<QLabel*>("icon");
        ASSERT_NE(icon, nullptr);
        const QImage shown = icon->pixmap().toImage();
        // The expected icon comes from the dialog's own style with the same size and pixel ratio,
        // so the images can be compared exactly under whatever theme the test runs with.
        const QImage wanted = dialog->style()->standardIcon(c.expected).pixmap(QSize(48, 48), 2.0).toImage();
        EXPECT_EQ(shown, wanted) << static_cast<int>(c.expected);
        // Each round ends its sheet and settles, so the window is free to take the next alert.
        window->endSheet(alert->window(), ModalResponseStop);
        alert->dismiss();
        settle();
    }
}

TEST_F(QtInputTest, SheetEndedByCodeClosesItsDialogAndAButtonAnswersItsCode) {
    auto window = shown({100, 100, 420, 240});
    std::vector<ModalResponse> answers;
    auto alert = Alert::make();
    alert->addButton("Switch");
    alert->addButton("Cancel");
    alert->beginSheetModal(*window, [&](ModalResponse r) { answers.push_back(r); });
    // Goes null once the dialog is really deleted, which the checks after settle() rely on.
    QPointer<QDialog> dialog = qt::sheetDialog(*alert);
    window->endSheet(alert->window(), ModalResponseStop);  // time-out first
    settle();
    EXPECT_TRUE(dialog.isNull());
    // The same alert is shown a second time, so ending it from code must leave it reusable, and a
    // new dialog has to be made for it.
    alert->beginSheetModal(*window, [&](ModalResponse r) { answers.push_back(r); });
    dialog = qt::sheetDialog(*alert);
    ASSERT_FALSE(dialog.isNull());
    auto* cancel = dialog->findChild<QPushButton*>("button1");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    settle();
    EXPECT_TRUE(dialog.isNull());
    // One answer for each showing, in order: the stop code from endSheet, then 1001 for the second
    // button.
    EXPECT_EQ(answers, (std::vector<ModalResponse>{-1000, 1001}));
}

TEST_F(QtInputTest, ModalAlertAnswersTheModelsCodes) {
    struct Case {
        // What the user does to the open dialog; it runs inside the modal loop.
        std::function<void(QDialog&)> act;
        ModalResponse expected;
    };
    // Codes follow the order in which buttons were added: 1000, 1001, 1002. Return takes the
    // first. Escape and the close box take Cancel, which sits in the middle here, so an answer
    // based on the last button would be caught.
    const std::vector<Case> cases = {
        {[](QDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, 1000},
        {[](QDialog& d) { d.findChild<QPushButton*>("button2")->click(); }, 1002},
        {[](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 1001},
        {[](QDialog& d) { d.close(); }, 1001},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto alert = Alert::make();
        alert->messageText = "Download the update?";
        alert->alertStyle = AlertStyle::Informational;
        alert->addButton("Download");
        alert->addButton("Cancel");
        alert->addButton("Skip This Version");
        // Queued before runModal, which does not return until the alert is answered. The timer
        // fires inside its loop, when the dialog is up and is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            cases[i].act(*d);
        });
        EXPECT_EQ(alert->runModal(), cases[i].expected) << i;
    }
}

// Writes every event it gets as a short word with the click count, so that a test can compare an
// entire sequence, order included, with one list.
struct Recorder : View {
    using View::View;
    std::vector<std::string> log;
    // Looks at the command flag alone; other modifiers leave no trace in the log.
    static std::string mods(const Event& e) { return (e.modifierFlags & ModifierCommand) ? "+cmd" : ""; }
    void mouseDown(const Event& e) override { log.push_back("down" + std::to_string(e.clickCount) + mods(e)); }
    void mouseUp(const Event& e) override { log.push_back("up" + std::to_string(e.clickCount) + mods(e)); }
    void rightMouseDown(const Event& e) override { log.push_back("rdown" + std::to_string(e.clickCount) + mods(e)); }
    void rightMouseUp(const Event& e) override { log.push_back("rup" + std::to_string(e.clickCount) + mods(e)); }
    void scrollWheel(const Event& e) override { log.push_back("wheel" + std::to_string(int(e.scrollingDeltaY))); }
    void keyUp(const Event& e) override { log.push_back("keyup:" + e.characters); }
    void flagsChanged(const Event&) override { log.push_back("flags"); }
    void mouseEntered(const Event&) override { log.push_back("in"); }
    void mouseExited(const Event&) override { log.push_back("out"); }
    // Without this the view could not become first responder, and the key-up and modifier events
    // would not be sent to it.
    bool acceptsFirstResponder() const override { return true; }
};

TEST_F(QtInputTest, CtrlWithThreeClicksAndCtrlWithFiveRightClicksArriveWithCountsAndButtons) {
    auto window = shown({100, 100, 300, 200});
    auto v = std::make_shared<Recorder>(Rect{0, 0, 300, 200});
    window->contentView().addSubview(v);
    QWidget& q = widget(*window);
    QPointF p = at(*v, {150, 100});
    // As Qt delivers a fast series: every second press comes as a double-click event.
    auto series = [&](Qt::MouseButton b, int n, ulong start) {
        // For five clicks Qt sends press, double-click, press, double-click, press. Qt's events
        // say no more than "double", so the counts 3, 4 and 5 have to be worked out by the backend
        // from time, place and button.
        for (int i = 0; i < n; ++i) {
            ulong t = start + ulong(i) * 150;
            mouse(q, i % 2 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, p, b, Qt::ControlModifier, t);
            mouse(q, QEvent::MouseButtonRelease, p, b, Qt::ControlModifier, t + 40);
        }
    };
    series(Qt::LeftButton, 3, 1000);
    // The left series ends at 1340 ms. Starting at 5000 with another button means the count has to
    // begin at 1 again.
    series(Qt::RightButton, 5, 5000);
    EXPECT_EQ(v->log, (std::vector<std::string>{"down1+cmd", "up1+cmd", "down2+cmd", "up2+cmd", "down3+cmd",
                                                "up3+cmd", "rdown1+cmd", "rup1+cmd", "rdown2+cmd", "rup2+cmd",
                                                "rdown3+cmd", "rup3+cmd", "rdown4+cmd", "rup4+cmd", "rdown5+cmd",
                                                "rup5+cmd"}));
}

TEST_F(QtInputTest, LeaveWheelKeyUpAndModifierChangesReachTheModel) {
    auto window = shown({100, 100, 300, 200});
    auto v = std::make_shared<Recorder>(Rect{0, 0, 300, 200});
    // The empty rect is no mistake: with TrackingInVisibleRect the area follows what is visible of
    // the view.
    v->addTrackingArea(std::make_shared<TrackingArea>(Rect{}, TrackingMouseEnteredAndExited | TrackingActiveAlways |
                                                                  TrackingInVisibleRect, v.get()));
    window->contentView().addSubview(v);
    // Key events go to the first responder, so the recorder takes that place before any are sent.
    window->makeFirstResponder(v.get());
    QWidget& q = widget(*window);
    QPointF p = at(*v, {150, 100});
    QMouseEvent move(QEvent::MouseMove, p, q.mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&q, &move);
    // Qt's Leave event carries no position; the tracking area has to report the exit all the same.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&q, &leave);
    // An angle delta of 120 is one notch of an ordinary wheel, and the pixel delta is empty. The
    // model is expected to see that notch as 10, logged as "wheel10".
    QWheelEvent wheel(p, q.mapToGlobal(p), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(&q, &wheel);
    QTest::keyRelease(&q, Qt::Key_A, Qt::NoModifier);
    // Pressing Shift on its own must arrive as a change of flags and not as a key.
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    QApplication::sendEvent(&q, &shift);
    EXPECT_EQ(v->log, (std::vector<std::string>{"in", "out", "wheel10", "keyup:a", "flags"}));
}

TEST_F(QtInputTest, GrabLostMidDragEndsEventTracking) {
    auto window = shown({100, 100, 300, 200});
    auto slider = std::make_shared<Slider>(Rect{20, 90, 200, 20});
    int actions = 0;
    slider->setAction([&](Control&) { ++actions; });
    window->contentView().addSubview(slider);
    QWidget& q = widget(*window);
    // Three ways in which Qt can take the mouse away before the release: a modal window opens, the
    // grab is taken, or the window stops being active.
    for (QEvent::Type lost : {QEvent::WindowBlocked, QEvent::UngrabMouse, QEvent::WindowDeactivate}) {
        mouse(q, QEvent::MouseButtonPress, at(*slider, {100, 10}), Qt::LeftButton, Qt::NoModifier, 100);
        // The press must have switched the run loop to event tracking; if it had not, the check
        // after the loss would pass without proving anything.
        ASSERT_EQ(foundation::RunLoop::main().currentMode(), foundation::RunLoopMode::EventTracking);
        QEvent e(lost);
        QApplication::sendEvent(&q, &e);
        // If the mode stayed at event tracking, the main loop would go on as though a drag were in
        // progress.
        EXPECT_EQ(foundation::RunLoop::main().currentMode(), foundation::RunLoopMode::Default) << lost;
        EXPECT_FALSE(slider->isTracking());
        // The release that finally comes somewhere belongs to no press here.
        mouse(q, QEvent::MouseButtonRelease, at(*slider, {100, 10}), Qt::LeftButton, Qt::NoModifier, 200);
    }
    // Counted over all three rounds: neither the press, the lost grab nor the late release may
    // send the slider's action.
    EXPECT_EQ(actions, 0);
}

TEST_F(QtInputTest, ActivatingTheAppRaisesAndFocusesTheKeyWindow) {
    auto a = shown({100, 100, 300, 200});
    auto b = shown({500, 100, 300, 200});
    settle();
    EXPECT_EQ(QApplication::activeWindow(), &widget(*b));
    a->makeKeyAndOrderFront();
    settle();
    EXPECT_EQ(QApplication::activeWindow(), &widget(*a));
    // Something else takes the focus; activating comes back to the key window.
    QWidget elsewhere;
    // A plain Qt widget that the model knows nothing about. The model's key window therefore stays
    // a, although Qt's active window is now this one.
    elsewhere.show();
    elsewhere.activateWindow();
    settle();
    ASSERT_EQ(QApplication::activeWindow(), &elsewhere);
    Application::shared().activate();
    settle();
    EXPECT_EQ(QApplication::activeWindow(), &widget(*a));
}

// Logs the delegate calls with the text at that moment, so the test can check the order as well as
// the content.
struct FieldLog : TextFieldDelegate {
    std::vector<std::string> log;
    void controlTextDidBeginEditing(TextField&) override { log.push_back("begin"); }
    void controlTextDidChange(TextField& f) override { log.push_back("change:" + f.stringValue()); }
    void controlTextDidEndEditing(TextField& f) override { log.push_back("end:" + f.stringValue()); }
};

TEST_F(QtInputTest, FocusedFieldEditsThroughALineEditAndPasswordsCannotBeCopied) {
    auto window = shown({100, 100, 320, 140});
    auto email = std::make_shared<TextField>(Rect{20, 90, 280, 24});
    auto password = std::make_shared<SecureTextField>(Rect{20, 50, 280, 24});
    window->contentView().addSubview(email);
    window->contentView().addSubview(password);
    FieldLog log;
    email->delegate = &log;
    std::vector<std::string> actions;
    // Return in the email field runs this action, which hands the focus on to the password field,
    // as a login form would.
    email->setAction([&](Control&) {
        actions.push_back("next");
        window->makeFirstResponder(password.get());
    });
    password->setAction([&](Control&) { actions.push_back("log in"); });
    QWidget& q = widget(*window);

    mouse(q, QEvent::MouseButtonPress, at(*email, {10, 12}), Qt::LeftButton, Qt::NoModifier, 100);
    mouse(q, QEvent::MouseButtonRelease, at(*email, {10, 12}), Qt::LeftButton, Qt::NoModifier, 150);
    // The window has one line edit that serves whichever field has the focus. The same pointer is
    // used below for the password and after the return to email.
    QLineEdit* editor = qt::fieldEditor(*window);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->echoMode(), QLineEdit::Normal);
    QTest::keyClicks(editor, "ann@x.org");
    // Backspace removes the "g" and Ctrl+Z brings it back. The text must be whole again in the
    // model too, so undo has to be passed on like any other edit.
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);  // undo, the line edit's own
    EXPECT_EQ(email->stringValue(), "ann@x.org");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(window->firstResponder(), password.get());
    EXPECT_EQ(editor->echoMode(), QLineEdit::Password);
    // Tells input methods not to store or suggest what is typed; it must change along with the
    // echo mode when the editor moves to a secure field.
    EXPECT_TRUE(editor->inputMethodHints() & Qt::ImhSensitiveData);
    QTest::keyClicks(editor, "secret");
    EXPECT_EQ(password->stringValue(), "secret");
    // A known text to start with: if copy or cut got through, the clipboard would no longer say
    // "before". Cut must not delete the password either.
    QApplication::clipboard()->setText("before");
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_EQ(password->stringValue(), "secret");
    QTest::keyClick(editor, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(window->firstResponder(), email.get());
    // With nothing focused, Tab goes to the model too and lands on the first field.
    window->makeFirstResponder(nullptr);
    // The editor is hidden and not destroyed; it appears again when Tab gives the focus back.
    EXPECT_FALSE(editor->isVisible());
    // Sent to the host widget, because no editor is there to receive it.
    QTest::keyClick(&q, Qt::Key_Tab);
    EXPECT_EQ(window->firstResponder(), email.get());
    EXPECT_EQ(editor->text(), "ann@x.org");
    // Return was not pressed in the password field, so its own action must not have run.
    EXPECT_EQ(actions, (std::vector<std::string>{"next"}));
    EXPECT_EQ(log.log.front(), "begin");
    // Still the last entry although the field has the focus again: getting the focus by Tab does
    // not log a new "begin".
    EXPECT_EQ(log.log.back(), "end:ann@x.org");
}

TEST_F(QtInputTest, ReturnInAFieldPressesTheDefaultButton) {
    auto window = shown({100, 100, 320, 120});
    auto field = std::make_shared<TextField>(Rect{20, 70, 280, 24});
    auto ok = std::make_shared<Button>(Rect{220, 20, 80, 24}, "Log In");
    // A carriage return as key equivalent makes this the button that Return presses.
    ok->keyEquivalent = "\r";
    int pressed = 0;
    ok->setAction([&](Control&) { ++pressed; });
    window->contentView().addSubview(field);
    window->contentView().addSubview(ok);
    window->makeFirstResponder(field.get());
    // The focus was set from code and not by an event, so a repaint is asked for and handled
    // before the editor is looked up.
    widget(*window).update();
    settle();
    QLineEdit* editor = qt::fieldEditor(*window);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "x");
    QTest::keyClick(editor, Qt::Key_Return);
    // Exactly once: Return passes through the line edit and the window, and must not press the
    // button at both stops.
    EXPECT_EQ(pressed, 1);
}

TEST_F(QtInputTest, AlertAccessoryFieldTakesTheKeyboardAndItsTextComesBack) {
    auto window = shown({100, 100, 420, 240});
    auto alert = Alert::make();
    alert->messageText = "Reset Password";
    alert->informativeText = "Type in your email and we will send you a link to reset your password";
    alert->addButton("Send");
    alert->addButton("Cancel");
    auto field = std::make_shared<TextField>(Rect{0, 0, 200, 24}, "ann@x.org");
    field->accessibilityLabel = "Email";
    alert->accessoryView = field;
    // Names the field that should have the keyboard when the alert opens, ahead of the buttons.
    alert->window().setInitialFirstResponder(field.get());
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        auto* editor = d->findChild<QLineEdit*>();
        EXPECT_NE(editor, nullptr);
        // Without an editor the rest cannot run. The dialog is rejected so that runModal returns
        // and the test ends with a failure instead of waiting forever.
        if (!editor) return d->reject();
        EXPECT_EQ(d->focusWidget(), editor);
        // Moves the cursor behind the existing text and drops any selection, so that the "u" is
        // added and does not replace the address.
        QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClicks(editor, "u");
        QTest::keyClick(editor, Qt::Key_Return);  // the default button
        // If Return was swallowed the dialog is still up; it is reported and closed here for the
        // same reason as above.
        if (QApplication::activeModalWidget() == d) {
            ADD_FAILURE() << "Return did not answer";
            d->reject();
        }
    });
    EXPECT_EQ(alert->runModal(), 1000);
    // The typed letter must have reached the model's field and still be there after the dialog has
    // closed.
    EXPECT_EQ(field->stringValue(), "ann@x.orgu");
}

TEST_F(QtInputTest, WindowSizeLimitsOpacityMinimisingAndMenuBarReachQt) {
    auto menu = std::make_shared<Menu>("Main");
    auto file = std::make_shared<Menu>("File");
    int opened = 0;
    file->addItem(MenuItem::make("Preferences…", [&](MenuItem&) { ++opened; }, ","));
    auto fileItem = MenuItem::make("File");
    fileItem->submenu = file;
    menu->addItem(fileItem);
    // Set before the window is made, so the window is shown with its menu bar from the start.
    Application::shared().setMainMenu(menu);
    auto window = Window::make({100, 100, 300, 200}, WindowStyleTitled | WindowStyleClosable |
                                                         WindowStyleResizable | WindowStyleMiniaturizable);
    window->setMinSize({200, 150});
    window->setMaxSize({600, 400});
    window->setAlphaValue(0.8);
    window->makeKeyAndOrderFront();
    QWidget& q = widget(*window);
    QMenuBar* bar = qt::menuBar(*window);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 1);
    EXPECT_EQ(bar->actions()[0]->text(), "File");
    ASSERT_EQ(bar->actions()[0]->menu()->actions().size(), 1);
    // After the tab comes the shortcut as Qt displays it: the model's key "," with the default
    // modifier becomes Ctrl+,.
    EXPECT_EQ(bar->actions()[0]->menu()->actions()[0]->text(), "Preferences…\tCtrl+,");
    int top = bar->sizeHint().height();
    // The model's sizes are for the content alone, so the bar's height is added to the height, the
    // minimum and the maximum. With a bar of 22 that would be 222, 172 and 422; widths stay as
    // they are.
    EXPECT_EQ(q.height(), 200 + top);
    EXPECT_EQ(q.minimumSize(), QSize(200, 150 + top));
    EXPECT_EQ(q.maximumSize(), QSize(600, 400 + top));
    EXPECT_DOUBLE_EQ(q.windowOpacity(), window->alphaValue());
    auto label = TextField::label("Preferences live in the File menu");
    label->setFrameOrigin({16, 160});
    window->contentView().addSubview(label);
    auto png = outDir() / "menu-bar.png";
    // QImage::save does not create folders, so the target has to exist first.
    std::filesystem::create_directories(png.parent_path());
    ASSERT_TRUE(qt::grab(q, 2).save(QString::fromStdString(png.string())));
    window->miniaturize();
    EXPECT_TRUE(q.isMinimized());
    window->deminiaturize();
    EXPECT_FALSE(q.isMinimized());
    // A borderless window has no menu bar.
    auto panel = shown({100, 100, 100, 100}, WindowStyleBorderless);
    EXPECT_EQ(qt::menuBar(*panel), nullptr);
}

// What the menu bar offers is what choosing it does: an item with nothing to run, or a
// disabled one, cannot be chosen.
TEST_F(QtInputTest, MenuBarItemsWithoutAnActionShowDisabled) {
    auto menu = std::make_shared<Menu>("Main");
    auto help = std::make_shared<Menu>("Help");
    int chosen = 0;
    help->addItem(MenuItem::make("Contact Support…", [&](MenuItem&) { ++chosen; }));
    help->addItem(MenuItem::make("Check for Updates…"));
    // addItem hands back the item it added, which lets the flag be set here. This item has an
    // action and is disabled by its flag alone.
    help->addItem(MenuItem::make("Release Notes", [&](MenuItem&) { ++chosen; })).isEnabled = false;
    auto helpItem = MenuItem::make("Help");
    helpItem->submenu = help;
    menu->addItem(helpItem);
    Application::shared().setMainMenu(menu);
    auto window = shown({100, 100, 300, 200});
    QMenuBar* bar = qt::menuBar(*window);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 1);
    QMenu* shownHelp = bar->actions()[0]->menu();
    ASSERT_NE(shownHelp, nullptr);
    ASSERT_EQ(shownHelp->actions().size(), 3);
    EXPECT_TRUE(shownHelp->actions()[0]->isEnabled());
    EXPECT_FALSE(shownHelp->actions()[1]->isEnabled()) << "no action";
    EXPECT_FALSE(shownHelp->actions()[2]->isEnabled());
    // Given an action, it is offered the next time the menu opens.
    help->item(1)->setAction([&](MenuItem&) { ++chosen; });
    // Qt sends this signal just before a menu opens. Sending it by hand makes the backend refresh
    // the entries without a popup on screen.
    emit shownHelp->aboutToShow();
    // Still three, so the refresh replaces the entries and does not add to them. Look the action
    // up again afterwards, since the old pointers may be gone.
    ASSERT_EQ(shownHelp->actions().size(), 3);
    EXPECT_TRUE(shownHelp->actions()[1]->isEnabled());
    shownHelp->actions()[1]->trigger();
    for (int i = 0; i < 5 && chosen == 0; ++i) QApplication::processEvents();
    EXPECT_EQ(chosen, 1);
    // Pairs with the aboutToShow above, so the menu is left as closed.
    emit shownHelp->aboutToHide();
    Application::shared().setMainMenu(nullptr);
}

// Searches depth first, a node before its children, and compares with the identifier that the
// backend offers as UserText. With duplicates the first one met wins. A null root, or no match,
// gives null.
const QAccessibleInterface* findByIdentifier(QAccessibleInterface* root, const QString& id) {
    if (!root) return nullptr;
    if (root->text(QAccessible::UserText) == id) return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (auto* found = findByIdentifier(root->child(i), id)) return found;
    return nullptr;
}

// An announcement becomes the app's live region: a notification listed last under the
// key window, shown, named with the words (what a screen reader on the bus reads out
// when it is shown). Qt raises its events only while an accessibility bus listens.
TEST_F(QtInputTest, AnnouncementsBecomeANotificationOfTheKeyWindow) {
    auto other = shown({500, 100, 200, 100});
    auto window = shown({100, 100, 300, 200});
    ASSERT_EQ(Application::shared().keyWindow(), window.get());
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&widget(*window));
    QAccessibleInterface* otherRoot = QAccessible::queryAccessibleInterface(&widget(*other));
    // Looks at direct children only, as the live region is expected right under a window's root.
    auto region = [](QAccessibleInterface* r) -> QAccessibleInterface* {
        for (int i = 0; i < r->childCount(); ++i)
            if (auto* c = r->child(i); c && c->role() == QAccessible::Notification) return c;
        return nullptr;
    };
    // Counted beforehand, so the test checks that one child was added without relying on what else
    // the window lists.
    const int before = root->childCount();

    ui::postAccessibilityAnnouncement("Set your overall volume slider");
    ASSERT_EQ(root->childCount(), before + 1);
    QAccessibleInterface* live = region(root);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(root->child(root->childCount() - 1), live);
    // Screen readers walk the tree both ways, so child(), indexOfChild() and parent() have to
    // agree about the new object.
    EXPECT_EQ(root->indexOfChild(live), root->childCount() - 1);
    EXPECT_EQ(live->parent(), root);
    EXPECT_EQ(live->text(QAccessible::Name), "Set your overall volume slider");
    EXPECT_FALSE(live->state().invisible);
    EXPECT_EQ(live->childCount(), 0);
    EXPECT_EQ(region(otherRoot), nullptr);

    // The next one replaces the words; with another key window it moves there.
    other->makeKeyAndOrderFront();
    ui::postAccessibilityAnnouncement("Now press Play Test Audio");
    EXPECT_EQ(region(root), nullptr);
    // The same object as before, now under the other window: the region is moved and renamed, not
    // created a second time.
    ASSERT_EQ(region(otherRoot), live);
    EXPECT_EQ(live->parent(), otherRoot);
    EXPECT_EQ(live->text(QAccessible::Name), "Now press Play Test Audio");
}

TEST_F(QtInputTest, ViewsAreFoundByIdentifierWithLabelAndRole) {
    auto window = shown({100, 100, 300, 200});
    auto group = std::make_shared<View>(Rect{0, 0, 300, 200});
    group->isAccessibilityElement = false;  // its children show through
    auto slider = std::make_shared<Slider>(Rect{20, 20, 200, 20});
    slider->identifier = "LeftEar500HzSlider";
    slider->accessibilityLabel = "500 Hz, left ear";
    // The maximum is set before the value, so that 4 lies inside the slider's range when it
    // arrives.
    slider->setMaxValue(10);
    slider->setDoubleValue(4);
    auto ok = std::make_shared<Button>(Rect{20, 100, 80, 24}, "Done");
    ok->identifier = "doneButton";
    auto secret = std::make_shared<SecureTextField>(Rect{20, 150, 120, 22});
    secret->identifier = "password";
    secret->setStringValue("hunter22");
    window->contentView().addSubview(group);
    group->addSubview(slider);
    group->addSubview(ok);
    group->addSubview(secret);
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&widget(*window));
    ASSERT_NE(root, nullptr);
    auto* s = findByIdentifier(root, "LeftEar500HzSlider");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->role(), QAccessible::Slider);
    EXPECT_EQ(s->text(QAccessible::Name), "500 Hz, left ear");
    EXPECT_EQ(s->text(QAccessible::Value), "4");
    // The group is not an accessibility element, so it is left out of the tree and its children
    // hang directly from the root.
    EXPECT_EQ(s->parent(), root);
    auto* b = findByIdentifier(root, "doneButton");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->role(), QAccessible::Button);
    EXPECT_EQ(b->text(QAccessible::Name), "Done");
    QRect r = b->rect();
    // Only the size is checked; the position is on the screen and depends on where the window was
    // placed.
    EXPECT_EQ(r.size(), QSize(80, 24));
    auto* p = findByIdentifier(root, "password");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->state().passwordEdit);
    // The field is marked as a password and gives an empty value, so its text cannot be read
    // through the accessibility tree.
    EXPECT_EQ(p->text(QAccessible::Value), "");
    ok->removeFromSuperview();
    // Together with the removal above this destroys the button. Its object must leave the tree,
    // and the pointer b must not be used after this line.
    ok.reset();
    EXPECT_EQ(findByIdentifier(root, "doneButton"), nullptr);
}

TEST_F(QtInputTest, SnapshotsOfFieldsAlertAndPopoverAtTwiceTheScale) {
    auto window = shown({100, 100, 360, 170});
    window->setTitle("Sign in");
    window->backgroundColor = Color::rgb255(246, 247, 249);
    auto title = TextField::label("Sign in with your email", Font::boldSystemFont(15));
    title->setFrameOrigin({20, 130});
    auto email = std::make_shared<TextField>(Rect{20, 90, 320, 26}, "ann.lee@example.com");
    email->setFont(Font::systemFont(14));
    auto password = std::make_shared<SecureTextField>(Rect{20, 54, 320, 26});
    password->setFont(Font::systemFont(14));
    password->setStringValue("hunter22");
    auto placeholder = std::make_shared<TextField>(Rect{20, 18, 320, 26});
    placeholder->placeholderString = "Phone (optional)";
    placeholder->setFont(Font::systemFont(14));
    for (auto& v : std::vector<std::shared_ptr<View>>{title, email, password, placeholder})
        window->contentView().addSubview(v);
    window->makeFirstResponder(email.get());
    QWidget& q = widget(*window);
    // Paints at once instead of queueing it, so the editor is in place before it is fetched and
    // the picture is taken.
    q.repaint();
    QLineEdit* editor = qt::fieldEditor(*window);
    ASSERT_NE(editor, nullptr);
    // Removes the selection and puts the cursor at the end, so that the picture shows plain text
    // without a highlight.
    editor->deselect();
    editor->setCursorPosition(int(editor->text().size()));
    auto png = outDir() / "text-fields.png";
    std::filesystem::create_directories(png.parent_path());
    QImage fields = qt::grab(q, 2);
    ASSERT_TRUE(fields.save(QString::fromStdString(png.string())));
    EXPECT_EQ(fields.size(), q.size() * 2);
    // One bullet for each of the eight characters of "hunter22".
    EXPECT_EQ(password->displayedString(), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");

    auto alert = Alert::make();
    alert->messageText = "Reset Password";
    alert->informativeText = "Type in your email and we will send you a link to reset your password.";
    alert->addButton("Send");
    alert->addButton("Cancel");
    auto field = std::make_shared<TextField>(Rect{0, 0, 200, 24}, "ann.lee@example.com");
    alert->accessoryView = field;
    alert->window().setInitialFirstResponder(field.get());
    alert->beginSheetModal(*window, [](ModalResponse) {});
    QDialog* dialog = qt::sheetDialog(*alert);
    ASSERT_NE(dialog, nullptr);
    // Fits the dialog to the accessory field and the texts before it is captured.
    dialog->adjustSize();
    settle();
    auto alertPng = outDir() / "alert-accessory.png";
    ASSERT_TRUE(qt::grab(*dialog, 2).save(QString::fromStdString(alertPng.string())));
    window->endSheet(alert->window());

    auto popover = Popover::make();
    auto vc = std::make_shared<ViewController>();
    vc->setView(std::make_shared<View>(Rect{0, 0, 220, 90}));
    auto text = TextField::label("Audio problem?", Font::boldSystemFont(14));
    text->textColor = Color::whiteColor();
    text->setFrameOrigin({16, 52});
    vc->view().addSubview(text);
    popover->contentViewController = vc;
    // Replaces the popover's own background: a blue rounded panel, inset by 1 so the corners stay
    // clear, and a strip of white at a quarter strength on top.
    popover->frameView().drawBackground = [](GraphicsContext& ctx, const Rect& b) {
        ctx.fill(BezierPath::roundedRect(b.insetBy(1, 1), 12, 12), Color::rgb255(40, 120, 220));
        ctx.fill(BezierPath::roundedRect({b.minX() + 12, b.minY() + 12, b.width() - 24, 24}, 6, 6),
                 Color::rgb255(255, 255, 255, 0.25));
    };
    popover->show(email->bounds(), *email, RectEdge::MinY);
    auto popPng = outDir() / "popover.png";
    // Draws the popover's model window straight into an image, where the pictures above were
    // grabbed from widgets.
    QImage pop = qt::renderWindow(*popover->popoverWindow(), 2);
    ASSERT_TRUE(pop.save(QString::fromStdString(popPng.string())));
    EXPECT_EQ(pop.pixelColor(1, 1).alpha(), 0);  // outside the rounded corner: see-through
    QColor middle = pop.pixelColor(2 * 110, 2 * 60);
    // Holds with or without the pale strip at that point: (40, 120, 220) under a quarter of white
    // becomes about (94, 154, 229), and blue is still well above red.
    EXPECT_GT(middle.blue(), middle.red());
    std::cout << "snapshots: " << png << " " << alertPng << " " << popPng << "\n";
    popover->close();
}

}  // namespace
