/*
 * Hosts the model's windows, menus, alerts, file panels and tray items in Qt widgets and drives
 * the foundation run loop from Qt's. Qt events become model events that go to the model window,
 * after which the line edit over the focused field is synced and the widget repainted; the model
 * calls back through its host objects when its title, frame or focus changes. The model counts y
 * upwards, so positions are flipped against a height both ways. install() sets up screen, fonts
 * and text measuring before it registers the platform, and uninstall() takes the hooks out again.
 */
#include "ui/accessibility.h"
#include "ui/qt/screen_reader.h"
#include "ui/qt/qt_platform.h"
#include "ui/qt/accessible_views.h"
#include "ui/qt/qt_web_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHelpEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QStyle>
#include <QStyleHints>
#include <QWindow>
#include <map>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <set>

#include "foundation/run_loop.h"
#include "ui/alert.h"
#include "foundation/logging.h"
#include "ui/application.h"
#include "ui/click_counter.h"
#include "ui/font.h"
#include "ui/panel.h"
#include "ui/qt/layer_painter.h"
#include "ui/qt/pointer.h"
#include "ui/qt/styled_text.h"
#include "ui/status_item.h"

namespace ui::qt {

namespace {

// Runs the foundation loop from Qt's: posted work and timers wake it.
class LoopDriver : public QObject {
public:
    // Both the first pass and later wakes are queued. A wake from another thread then only posts
    // an event, and the work runs on the thread this object lives in, once Qt's loop turns.
    LoopDriver() {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { serve(); });
        foundation::RunLoop::adoptCurrentThreadAsMain();
        foundation::RunLoop::main().setWakeHandler(
            [this] { QMetaObject::invokeMethod(this, [this] { serve(); }, Qt::QueuedConnection); });
        QMetaObject::invokeMethod(this, [this] { serve(); }, Qt::QueuedConnection);
    }
    ~LoopDriver() override { foundation::RunLoop::main().setWakeHandler(nullptr); }
    // Runs what is due, then arms the one-shot timer for the next deadline; a negative result
    // starts no timer. The seconds are rounded up: 0.0042 becomes 5 ms, where 4 ms could fire
    // before the deadline and find nothing to do.
    void serve() {
        double next = foundation::RunLoop::main().processDue();
        if (next >= 0) timer_.start(static_cast<int>(std::ceil(next * 1000)));
    }

private:
    QTimer timer_;
};

// Ctrl+Shift gives ModifierCommand | ModifierShift; the Meta key stands in for the model's
// Control, which Ctrl no longer means.
unsigned modifiers(Qt::KeyboardModifiers m) {
    unsigned f = 0;
    if (m & Qt::ShiftModifier) f |= ModifierShift;
    if (m & Qt::ControlModifier) f |= ModifierCommand;  // Ctrl plays the Command key's part
    if (m & Qt::AltModifier) f |= ModifierOption;
    if (m & Qt::MetaModifier) f |= ModifierControl;
    return f;
}

// WindowWidget::key turns these into FlagsChanged events, in place of key-down and key-up.
bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

// Starts from the text Qt reports and replaces it where the model expects a fixed character, such
// as "\r" for Return. The editor's event filter builds its events here too, so Return, Tab and
// Escape look the same to the model with or without a line edit in front.
Event keyEvent(QKeyEvent* e, EventType type) {
    Event ev;
    ev.type = type;
    ev.characters = ev.charactersIgnoringModifiers = e->text().toStdString();
    ev.modifierFlags = modifiers(e->modifiers());
    ev.isARepeat = e->isAutoRepeat();
    ev.timestamp = double(e->timestamp()) / 1000;
    switch (e->key()) {
    case Qt::Key_Return: case Qt::Key_Enter: ev.keyCode = KeyCode::Return; ev.characters = ev.charactersIgnoringModifiers = "\r"; break;
    case Qt::Key_Tab: ev.keyCode = KeyCode::Tab; ev.characters = ev.charactersIgnoringModifiers = "\t"; break;
    // Qt reports Shift+Tab as a key of its own. The model gets a Tab with the Shift flag forced
    // on, so the flag alone tells the direction.
    case Qt::Key_Backtab: ev.keyCode = KeyCode::Tab; ev.modifierFlags |= ModifierShift; ev.characters = ev.charactersIgnoringModifiers = "\t"; break;
    case Qt::Key_Space: ev.keyCode = KeyCode::Space; break;
    case Qt::Key_Backspace: ev.keyCode = KeyCode::Delete; break;
    case Qt::Key_Escape: ev.keyCode = KeyCode::Escape; ev.characters = ev.charactersIgnoringModifiers = "\x1b"; break;
    case Qt::Key_Left: ev.keyCode = KeyCode::LeftArrow; break;
    case Qt::Key_Right: ev.keyCode = KeyCode::RightArrow; break;
    case Qt::Key_Up: ev.keyCode = KeyCode::UpArrow; break;
    case Qt::Key_Down: ev.keyCode = KeyCode::DownArrow; break;
    case Qt::Key_Comma: ev.keyCode = KeyCode::Comma; break;
    case Qt::Key_PageUp: ev.keyCode = KeyCode::PageUp; break;
    case Qt::Key_PageDown: ev.keyCode = KeyCode::PageDown; break;
    case Qt::Key_Home: ev.keyCode = KeyCode::Home; break;
    case Qt::Key_End: ev.keyCode = KeyCode::End; break;
    default:
        if (e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) {
            // Indexed by the letter's distance from A: C reads entry 2, which is 8. The range test
            // keeps the index below 26.
            static const std::uint16_t codes[26] = {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46,
                                                    45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
            ev.keyCode = codes[e->key() - Qt::Key_A];
            // Ctrl turns the text into control characters; the equivalents want the letter.
            ev.charactersIgnoringModifiers = std::string(1, char('a' + (e->key() - Qt::Key_A)));
        } else if (e->key() >= Qt::Key_1 && e->key() <= Qt::Key_3) {
            ev.keyCode = std::uint16_t(KeyCode::Key1 + (e->key() - Qt::Key_1));
        }
        break;
    }
    return ev;
}

void fillMenu(QMenu* q, Menu& menu);
QString menuText(const std::string& text);
QString buttonText(const std::string& text);

QMenu* buildMenu(Menu& menu, QWidget* parent);
void tieToModel(QMenu& shown, Menu& menu);

class WindowWidget;
QWidget* widgetOf(Window* w);

// The live window widgets. The accessibility factory is asked about every object, some
// from libraries built without run-time type information, where a dynamic_cast crashes.
std::set<const QObject*>& windowWidgets() {
    // WindowWidget enters itself when constructed and leaves when destroyed, so an address found
    // here can be cast statically to WindowWidget.
    static std::set<const QObject*> all;
    return all;
}

// Hosts one model window, either as a top-level window or embedded as the accessory area of an
// alert dialog. Embedded, it paints and takes events but leaves showing, activation and closing to
// the dialog. The model is held by reference and must outlive the widget; handlers that run model
// code hold a shared reference meanwhile, since that code may let the window go.
class WindowWidget : public QWidget, public WindowHost, public AccessibleWindow {
public:
    WindowWidget(Window& w, bool embedded) : window_(w), embedded_(embedded), watch_(*this) {
        windowWidgets().insert(this);
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_InputMethodEnabled, false);
        // About 62 frames a second while something animates. paintEvent() starts the timer; the
        // tick that finds nothing running asks for one last frame, which shows the end values, and
        // stops it.
        frameTimer_.setInterval(16);
        connect(&frameTimer_, &QTimer::timeout, this, [this] {
            update();
            if (!window_.hasRunningAnimations()) frameTimer_.stop();
        });
        QStyleHints* hints = QGuiApplication::styleHints();
        clicks_.setInterval(hints->mouseDoubleClickInterval() / 1000.0);
        clicks_.setDistance(hints->mouseDoubleClickDistance());
        if (!embedded) {
            Qt::WindowFlags flags = Qt::Window;
            if (w.styleMask() == WindowStyleBorderless) flags = Qt::FramelessWindowHint | Qt::Tool;
            // A child window (a popover in a window) stays above its parent only.
            if (w.level != WindowLevel::Normal && !w.parentWindow()) flags |= Qt::WindowStaysOnTopHint;
            setWindowFlags(flags);
            if (QWidget* parent = widgetOf(w.parentWindow())) {
                winId();
                if (windowHandle() && parent->windowHandle()) windowHandle()->setTransientParent(parent->windowHandle());
            }
            if (!w.opaque) setAttribute(Qt::WA_TranslucentBackground);
            // Before frameChanged() and sizeLimitsChanged(), which add the bar's height through
            // top().
            if (w.showsMenuBar()) buildMenuBar();
            alphaChanged();
        }
        titleChanged();
        frameChanged();
        sizeLimitsChanged();
    }
    ~WindowWidget() override {
        windowWidgets().erase(this);
        // The editor is a child, deleted by QWidget's destructor when this class's part has gone,
        // so it must stop filtering through this object now.
        if (editor_) editor_->removeEventFilter(this);
    }
    Window& modelWindow() const override { return window_; }
    QWidget& hostWidget() override { return *this; }
    QLineEdit* editor() const { return editor_; }
    QMenuBar* menuBar() const { return menuBar_; }

    void show() override {
        if (embedded_) return;
        QWidget::show();
        raise();
        raiseChildren();
    }
    void hide() override {
        if (!embedded_) QWidget::hide();
    }
    void activate() override {
        if (embedded_) return;
        // show() alone keeps a minimized window minimized. The children are raised last, or
        // raising this window would cover them.
        if (isMinimized()) showNormal();
        QWidget::show();
        raise();
        activateWindow();
        if (QWindow* h = windowHandle()) h->requestActivate();
        raiseChildren();
    }
    // Without a window manager nothing keeps a transient window above its parent.
    void raiseChildren() {
        for (const auto& child : window_.childWindows())
            if (child->isVisible())
                if (QWidget* c = widgetOf(child.get())) c->raise();
    }
    void titleChanged() override { setWindowTitle(QString::fromStdString(window_.title())); }
    // On a screen 1000 high, a frame at y 100 and 300 high has maxY 400, so its content starts 600
    // below the screen's top. The menu bar sits above that: the widget begins top() higher and is
    // top() taller, and the content stays where the model puts it.
    void frameChanged() override {
        Rect f = window_.frame();
        if (embedded_) {
            setFixedSize(int(std::lround(f.width())), int(std::lround(f.height())));
            return;
        }
        Rect s = Screen::main().frame;
        setGeometry(int(f.minX()), int(s.maxY() - f.maxY()) - top(), int(f.width()), int(f.height()) + top());
        // setGeometry() may still be held to the previous fixed size; this moves both limits and
        // so the size with them.
        if (!(window_.styleMask() & WindowStyleResizable)) setFixedSize(int(f.width()), int(f.height()) + top());
    }
    void sizeLimitsChanged() override {
        if (embedded_ || !(window_.styleMask() & WindowStyleResizable)) return;
        // Clamped before the cast, since a huge or infinite maximum does not fit an int. The
        // maximum is cut to Qt's limit again once the menu bar's height is added.
        auto dim = [](double v) { return int(std::clamp(v, 0.0, double(QWIDGETSIZE_MAX))); };
        Size mn = window_.minSize(), mx = window_.maxSize();
        setMinimumSize(dim(mn.width), dim(mn.height) + top());
        setMaximumSize(dim(mx.width), std::min(QWIDGETSIZE_MAX, dim(mx.height) + top()));
    }
    void alphaChanged() override {
        if (!embedded_) setWindowOpacity(window_.alphaValue());
    }
    void setMiniaturized(bool m) override {
        if (embedded_) return;
        if (m) showMinimized();
        else showNormal();
    }
    bool startMove() override {
        if (embedded_ || !windowHandle()) return false;
        return windowHandle()->startSystemMove();
    }
    void setNeedsDisplay() override { update(); }
    void firstResponderChanged() override {
        syncEditor();
        update();
        watch_.refresh();
        watch_.focusChanged();
    }

    // The content's top edge in the widget (below the menu bar).
    int top() const override { return menuBar_ ? menuBar_->sizeHint().height() : 0; }

protected:
    // Draws the whole model window as one image. The editor is synced here too, because model code
    // can change the field or its place and then only ask for a redraw.
    void paintEvent(QPaintEvent*) override {
        syncEditor();
        QPainter p(this);
        // Sharp on high-density screens: the layer tree is drawn in device pixels.
        double dpr = std::max(1.0, p.device()->devicePixelRatioF());
        // At a ratio of 2, a window of 300 by 200 points renders to 600 by 400 pixels; the ratio
        // set on the image makes it cover 300 by 200 again.
        QImage img = renderWindow(window_, dpr);
        img.setDevicePixelRatio(dpr);
        p.drawImage(QPointF(0, top()), img);
        drawFocusRing(p, *this);
        if (window_.hasRunningAnimations() && !frameTimer_.isActive()) frameTimer_.start();
        watch_.refresh();
    }
    // With content 200 high under a menu bar of 20, widget y 50 lies 30 below the content's top
    // and becomes 170.
    Point modelPoint(QPointF pos) const { return {pos.x(), window_.frame().height() - (pos.y() - top())}; }
    Event mouse(QMouseEvent* e, EventType type, int count) {
        Event ev;
        ev.type = type;
        ev.locationInWindow = modelPoint(e->position());
        ev.modifierFlags = modifiers(e->modifiers());
        ev.clickCount = count;
        ev.timestamp = double(e->timestamp()) / 1000;
        return ev;
    }
    static ClickCounter::Button counterButton(Qt::MouseButton b) {
        return b == Qt::LeftButton ? ClickCounter::Left : b == Qt::RightButton ? ClickCounter::Right : ClickCounter::Other;
    }
    void press(QMouseEvent* e) {
        auto b = counterButton(e->button());
        int count = clicks_.press(b, double(e->timestamp()) / 1000, {e->position().x(), e->position().y()});
        if (b == ClickCounter::Other) return;
        // Set before delivery, because the press may open a dialog or menu, and event() tests the
        // flag while that call is still running.
        buttonDown_ = true;
        deliver(mouse(e, b == ClickCounter::Right ? EventType::RightMouseDown : EventType::LeftMouseDown, count));
    }
    void mousePressEvent(QMouseEvent* e) override { press(e); }
    // Qt turns a second press into a double-click event; it is a press like any other.
    void mouseDoubleClickEvent(QMouseEvent* e) override { press(e); }
    void mouseMoveEvent(QMouseEvent* e) override {
        EventType t = (e->buttons() & Qt::LeftButton) ? EventType::LeftMouseDragged
                      : (e->buttons() & Qt::RightButton) ? EventType::RightMouseDragged : EventType::MouseMoved;
        deliver(mouse(e, t, 1));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        auto b = counterButton(e->button());
        if (b == ClickCounter::Other) return;
        if (!buttonDown_) return;  // its press went elsewhere, or the grab was lost
        // Releasing the right button during a left drag leaves the left in buttons(), so the flag
        // stays up and the left release is delivered too.
        buttonDown_ = e->buttons() & (Qt::LeftButton | Qt::RightButton);
        deliver(mouse(e, b == ClickCounter::Right ? EventType::RightMouseUp : EventType::LeftMouseUp, clicks_.current(b)));
    }
    void leaveEvent(QEvent*) override {
        // Whatever runs as the pointer leaves may close the window; this keeps it until the
        // handler ends.
        auto keep = window_.sharedFromThis();
        window_.mouseExitedWindow();
        update();
    }
    void wheelEvent(QWheelEvent* e) override {
        Event ev;
        ev.type = EventType::ScrollWheel;
        ev.locationInWindow = modelPoint(e->position());
        ev.modifierFlags = modifiers(e->modifiers());
        ev.timestamp = double(e->timestamp()) / 1000;
        // Pixel deltas, where given, are used as they are. Otherwise the angle is in eighths of a
        // degree: a usual wheel notch of 120 scrolls by 10.
        QPointF d = !e->pixelDelta().isNull() ? QPointF(e->pixelDelta()) : QPointF(e->angleDelta()) / 12.0;
        ev.scrollingDeltaX = d.x();
        ev.scrollingDeltaY = d.y();
        deliver(ev);
    }
    void keyPressEvent(QKeyEvent* e) override { key(e, EventType::KeyDown); }
    void keyReleaseEvent(QKeyEvent* e) override { key(e, EventType::KeyUp); }
    void key(QKeyEvent* e, EventType type) {
        if (embedded_ && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape)) {
            e->ignore();  // the alert's buttons answer these
            return;
        }
        if (isModifierKey(e->key())) {
            Event ev;
            ev.type = EventType::FlagsChanged;
            // The flags after the change (Qt reports them before it on press of some keys).
            ev.modifierFlags = modifiers(QGuiApplication::queryKeyboardModifiers());
            deliver(ev);
            return;
        }
        deliver(keyEvent(e, type));
    }
    // Sees events ahead of their handlers. A tool tip request ends here; the other cases do their
    // part and pass the event to the base class, so mouseMoveEvent() and the rest still run.
    bool event(QEvent* e) override {
        switch (e->type()) {
        case QEvent::ToolTip: {
            // Tool tips and the link cursor come from the model's views under the pointer.
            auto* help = static_cast<QHelpEvent*>(e);
            showModelToolTip(*this, window_, modelPoint(help->pos()), help->globalPos());
            return true;
        }
        case QEvent::MouseMove:
            showLinkCursor(*this, window_, modelPoint(static_cast<QMouseEvent*>(e)->position()));
            break;
        case QEvent::UngrabMouse:
        case QEvent::WindowBlocked:
        case QEvent::WindowDeactivate:
        case QEvent::Hide:
            // The mouse-up of a press under way will not come here.
            if (buttonDown_) {
                // Cleared first, so a Hide that follows a WindowDeactivate does not cancel a
                // second time, and a late release is dropped in mouseReleaseEvent().
                buttonDown_ = false;
                auto keep = window_.sharedFromThis();
                window_.cancelTracking();
                update();
            }
            break;
        case QEvent::WindowStateChange:
            if (!embedded_) window_.miniaturizedChanged(isMinimized());
            break;
        default: break;
        }
        return QWidget::event(e);
    }
    void resizeEvent(QResizeEvent*) override {
        if (menuBar_) menuBar_->setGeometry(0, 0, width(), top());
        if (embedded_) return;
        // Only a size that differs from the model's counts as the user's; for a whole-number
        // frame, the resize frameChanged() makes matches and is not reported back. The menu bar is
        // left out: a widget 320 high with a bar of 20 reports 300.
        Rect f = window_.frame();
        int h = height() - top();
        if (std::lround(f.width()) != width() || std::lround(f.height()) != h)
            window_.resizeByUser({double(width()), double(h)});
    }
    void closeEvent(QCloseEvent* e) override {
        // Qt's own close is refused each time and becomes a request to the model, which decides
        // whether the window goes.
        e->ignore();
        if (!embedded_) window_.performClose();
    }
    // Tab belongs to the model's key views, not to Qt's focus chain (inside an alert the
    // dialog's own chain moves between the field and the buttons).
    bool focusNextPrevChild(bool next) override { return embedded_ ? QWidget::focusNextPrevChild(next) : false; }
    // Gets the line edit's key presses before it does; true swallows the key. Copy and Cut are
    // held back for a secure field. Return, Tab and Escape go to the model, which handles them as
    // it would with no line edit there.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o != editor_ || e->type() != QEvent::KeyPress) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        if (isSecureEditor() && (k->matches(QKeySequence::Copy) || k->matches(QKeySequence::Cut))) return true;
        if (embedded_) return false;  // the dialog's buttons take Return and Escape
        switch (k->key()) {
        case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Tab: case Qt::Key_Backtab: case Qt::Key_Escape:
            deliver(keyEvent(k, EventType::KeyDown));
            return true;
        default: return false;
        }
    }

private:
    // Mouse, wheel and key events reach the model through here. A handler may close the window, so
    // a shared reference holds it for the calls after sendEvent(). Those follow because the
    // handler may have moved the focus, changed the field or altered what is shown.
    void deliver(const Event& ev) {
        auto keep = window_.sharedFromThis();
        window_.sendEvent(ev);
        syncEditor();
        update();
        watch_.refresh();
    }
    bool isSecureEditor() const { return editor_ && editor_->echoMode() != QLineEdit::Normal; }
    // A real line edit over the focused text field: cursor, selection, clipboard, input
    // methods and undo as the desktop has them; each edit goes back to the model.
    void syncEditor() {
        // Runs after each delivered event and on each paint, so running it again with nothing
        // changed must not disturb the typing.
        auto* field = dynamic_cast<TextField*>(window_.firstResponder());
        // No editable field shown in this window: the editor is hidden but kept for the next one.
        if (!field || !field->isEditable || !field->isEnabled() || field->isHiddenOrHasHiddenAncestor() ||
            field->window() != &window_) {
            if (editor_ && editor_->isVisible()) {
                // Asked before hide(), which takes the focus away. The widget then takes the
                // keyboard itself, so keys go on reaching the model.
                bool hadFocus = editor_->hasFocus();
                editor_->hide();
                if (hadFocus) setFocus();
            }
            editing_.reset();
            return;
        }
        if (!editor_) {
            editor_ = new QLineEdit(this);
            editor_->setFrame(false);
            editor_->installEventFilter(this);
            // textEdited comes from the user's edits and not from setText(), so text copied in
            // from the model below does not return as an edit. The field is held weakly and may be
            // gone by then.
            connect(editor_, &QLineEdit::textEdited, this, [this](const QString& text) {
                if (auto f = editing_.lock()) {
                    auto keep = window_.sharedFromThis();
                    static_cast<TextField&>(*f).replaceText(text.toStdString());
                    update();
                }
            });
        }
        // Compared before editing_ is overwritten. Only on arrival at another field is the text
        // selected; doing it on each sync would destroy the user's own selection.
        bool fresh = editing_.lock().get() != field;
        editing_ = field->sharedFromThis();
        Rect r = field->convertRectTo(field->bounds(), nullptr);
        // Inset by 3 at the sides and 2 above and below, leaving the field's drawn edge visible:
        // 100 by 22 gives an editor of 94 by 18. The top comes from maxY because the model's y
        // grows upwards.
        QRect g(int(std::lround(r.minX() + 3)), int(std::lround(window_.frame().height() - r.maxY() + 2)) + top(),
                int(std::lround(r.width() - 6)), int(std::lround(r.height() - 4)));
        editor_->setGeometry(g);
        editor_->setFont(toQFont(field->font()));  // the face the model draws the field in
        // One line edit serves secure and plain fields in turn, so the other branch has to put
        // echo mode, hints and context menu back. The echo mode is also what isSecureEditor()
        // reads.
        if (field->isSecure) {
            editor_->setEchoMode(QLineEdit::Password);
            editor_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                         Qt::ImhNoAutoUppercase);
            editor_->setContextMenuPolicy(Qt::NoContextMenu);
            editor_->setDragEnabled(false);
        } else {
            editor_->setEchoMode(QLineEdit::Normal);
            editor_->setInputMethodHints(Qt::ImhNone);
            editor_->setContextMenuPolicy(Qt::DefaultContextMenu);
        }
        QPalette pal = editor_->palette();
        // The base is opaque, since the editor covers the text the model draws beneath it; a field
        // with no background takes the window's colour.
        Color bg = field->drawsBackground ? field->backgroundColor : window_.backgroundColor;
        pal.setColor(QPalette::Base, QColor::fromRgbF(float(bg.red), float(bg.green), float(bg.blue), 1));
        pal.setColor(QPalette::Text, QColor::fromRgbF(float(field->textColor.red), float(field->textColor.green),
                                                      float(field->textColor.blue), 1));
        editor_->setPalette(pal);
        editor_->setPlaceholderText(QString::fromStdString(field->placeholderString));
        // Screen readers hear the field's own name when the line edit takes the keyboard.
        editor_->setAccessibleName(QString::fromStdString(
            !field->accessibilityLabel.empty() ? field->accessibilityLabel : field->placeholderString));
        QString text = QString::fromStdString(field->stringValue());
        // setText() moves the cursor to the end and clears the undo history, so it must not run
        // when the text already matches, as it does after the user's own edit.
        if (editor_->text() != text) editor_->setText(text);  // set by code, not typed
        if (fresh) editor_->selectAll();
        editor_->show();
        if (!editor_->hasFocus()) editor_->setFocus(Qt::OtherFocusReason);
    }
    void buildMenuBar() {
        auto menu = Application::shared().mainMenu();
        if (!menu) return;
        menuBar_ = new QMenuBar(this);
        for (const auto& item : menu->items()) {
            if (item->isHidden || !item->submenu) continue;
            auto* q = menuBar_->addMenu(QString::fromStdString(item->submenu->title.empty() ? item->title : item->submenu->title));
            std::weak_ptr<Menu> weak = item->submenu;
            // Filled each time it opens, so enabled states and titles are current.
            connect(q, &QMenu::aboutToShow, q, [q, weak] {
                if (auto m = weak.lock()) {
                    m->willOpen();
                    fillMenu(q, *m);
                }
            });
            connect(q, &QMenu::aboutToHide, q, [weak] { if (auto m = weak.lock()) m->didClose(); });
            fillMenu(q, *item->submenu);
        }
        menuBar_->setGeometry(0, 0, width(), top());
    }
    Window& window_;
    bool embedded_;
    QTimer frameTimer_;
    ClickCounter clicks_;
    bool buttonDown_ = false;
    QLineEdit* editor_ = nullptr;
    std::weak_ptr<View> editing_;
    QMenuBar* menuBar_ = nullptr;
    AccessibleChangeWatch watch_;
};

// clear() makes this repeatable on a menu already filled. Submenus are built in full at the same
// time, through buildMenu(), which calls back here for each level.
void fillMenu(QMenu* q, Menu& menu) {
    q->clear();
    for (const auto& item : menu.items()) {
        if (item->isHidden) continue;
        if (item->isSeparatorItem()) {
            q->addSeparator();
            continue;
        }
        if (item->submenu) {
            q->addMenu(buildMenu(*item->submenu, q));
            continue;
        }
        QString title = menuText(item->title);
        // A control character such as "\r" has no printable form and is left off. Modifiers are
        // put in front one by one, so "s" with all three reads Ctrl+Alt+Shift+S; the tab puts this
        // in the shortcut column.
        if (!item->keyEquivalent.empty() && item->keyEquivalent[0] >= 0x20) {
            // Shown beside the title only: the model handles the key itself.
            QString key = QString::fromStdString(item->keyEquivalent).toUpper();
            if (item->keyEquivalentModifierMask & ModifierShift) key = "Shift+" + key;
            if (item->keyEquivalentModifierMask & ModifierOption) key = "Alt+" + key;
            if (item->keyEquivalentModifierMask & ModifierCommand) key = "Ctrl+" + key;
            title += "\t" + key;
        }
        QAction* a = q->addAction(title);
        if (item->image) a->setIcon(QIcon(QPixmap::fromImage(toQImage(*item->image, {16, 16}, 2))));
        // An item with nothing to run shows disabled, as choosing it would do nothing.
        a->setEnabled(item->isEnabled && item->hasAction());
        a->setCheckable(item->state != ControlState::Off);
        a->setChecked(item->state == ControlState::On);
        // Held weakly through the signal and the queued call, so an item dropped before its turn
        // is not run.
        std::weak_ptr<MenuItem> weak = item;
        QObject::connect(a, &QAction::triggered, [weak] {
            // After the menu has closed, as the platform runs menu actions.
            QMetaObject::invokeMethod(qApp, [weak] { if (auto i = weak.lock()) i->perform(); }, Qt::QueuedConnection);
        });
    }
}

// A title shown as it is: "&" is not a mnemonic, a tab does not start a shortcut,
// direction overrides cannot reorder what follows, and a huge name is cut short.
QString menuText(const std::string& text) {
    constexpr int kLongest = 80;
    QString out;
    for (const QChar c : QString::fromStdString(text)) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r') out += QChar(u' ');
        else if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F) continue;
        else out += c;
    }
    if (out.size() > kLongest) {
        int cut = kLongest;
        // When unit 80 is the first half of a surrogate pair, the cut moves to 79, so no half
        // character stands before the ellipsis.
        if (out.at(cut - 1).isHighSurrogate()) --cut;
        out = out.left(cut) + QChar(0x2026);
    }
    // After the cut, which could otherwise split a doubled "&" and leave a mnemonic.
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

// A button title as it is: "&" is not a mnemonic.
QString buttonText(const std::string& text) {
    return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QMenu* buildMenu(Menu& menu, QWidget* parent) {
    auto* q = new QMenu(menuText(menu.title), parent);
    fillMenu(q, menu);
    return q;
}

// A shown menu and its model close together; a model menu that goes first (its window
// torn down while the menu is open) is never called back.
void tieToModel(QMenu& shown, Menu& menu) {
    Menu* m = &menu;
    QPointer<QMenu> guard(&shown);
    // Shared, because either side may be first to undo the connection. A hidden menu disconnects
    // so that it reports once; the closer disconnects before close(), so that aboutToHide does not
    // call a model menu that is going away.
    auto hidden = std::make_shared<QMetaObject::Connection>();
    *hidden = QObject::connect(&shown, &QMenu::aboutToHide, [m, hidden] {
        QObject::disconnect(*hidden);
        m->setHostCloser(nullptr);
        m->didClose();
    });
    menu.setHostCloser([guard, hidden] {
        QObject::disconnect(*hidden);
        if (guard) guard->close();
    });
}

QIcon iconFor(const ImageRef& image) {
    if (!image) return {};
    return QIcon(QPixmap::fromImage(toQImage(*image, {32, 32}, 1)));
}

// Left and right clicks both go to the status item, which can answer by calling popUpMenu(); the
// tray icon is given no menu of its own.
class TrayHost : public StatusItemHost {
public:
    explicit TrayHost(StatusItem& item) : item_(item) {
        QObject::connect(&tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::Context) item_.performClick();
        });
    }
    void update() override {
        // Set before the icon is made visible, as Qt warns about showing a tray entry that has
        // none.
        tray_.setIcon(iconFor(item_.button()->image()));
        tray_.setToolTip(QString::fromStdString(item_.button()->toolTip));
        tray_.setVisible(item_.isVisible());
    }
    Rect screenFrame() const override {
        QRect g = tray_.geometry();
        if (g.isEmpty()) return {};
        Rect s = Screen::main().frame;
        // QRect::bottom() is the last row inside, one less than y plus height. An icon at y 0, 24
        // high, on a screen 1000 high gives 1000 - 23 - 1 = 976.
        return {double(g.x()), s.maxY() - g.bottom() - 1, double(g.width()), double(g.height())};
    }
    void popUpMenu(Menu& menu) override {
        menu.didClose();  // one shown at a time
        menu.willOpen();
        QMenu* q = buildMenu(menu, nullptr);
        q->setAttribute(Qt::WA_DeleteOnClose);
        tieToModel(*q, menu);
        QRect g = tray_.geometry();
        q->popup(g.isEmpty() ? QCursor::pos() : g.bottomLeft());
        lastMenu = q;
    }
    QSystemTrayIcon tray_;
    QMenu* lastMenu = nullptr;

private:
    StatusItem& item_;
};

// An alert's own window lives inside its dialog: the dialog shows it, this forwards redraws.
class AlertWindowHost : public WindowHost {
public:
    void show() override {}
    void hide() override {}
    void frameChanged() override {}
    void setNeedsDisplay() override {
        if (body) body->update();
    }
    QPointer<QWidget> body;
};

// Our own alert dialog: icon, message, text, the accessory view and buttons answering 1000,
// 1001, ... Escape and the close box answer the alert's cancel code, once.
class AlertDialog : public QDialog {
public:
    AlertDialog(Alert& alert, QWidget* parent, std::function<void(ModalResponse)> answer)
        : QDialog(parent), window_(alert.windowRef()), answer_(std::move(answer)), cancel_(alert.cancelResponse()) {
        setWindowTitle(QString::fromStdString(alert.messageText));
        auto* outer = new QHBoxLayout(this);
        outer->setContentsMargins(20, 18, 20, 16);
        outer->setSpacing(16);
        auto* icon = new QLabel();
        icon->setObjectName("icon");
        const int iconSize = 48;
        QPixmap pix;
        if (alert.icon) {
            pix = QPixmap::fromImage(toQImage(*alert.icon, {double(iconSize), double(iconSize)}, 2));
            pix.setDevicePixelRatio(2);
        } else {
            QStyle::StandardPixmap sp = alert.alertStyle == AlertStyle::Critical ? QStyle::SP_MessageBoxCritical
                                        : alert.alertStyle == AlertStyle::Informational ? QStyle::SP_MessageBoxInformation
                                                                                         : QStyle::SP_MessageBoxWarning;
            pix = style()->standardIcon(sp).pixmap(QSize(iconSize, iconSize), 2.0);
        }
        icon->setPixmap(pix);
        outer->addWidget(icon, 0, Qt::AlignTop);
        auto* layout = new QVBoxLayout();
        layout->setSpacing(8);
        outer->addLayout(layout, 1);
        // Texts carry names and versions from outside: never read as markup.
        auto* title = new QLabel(QString::fromStdString(alert.messageText));
        title->setTextFormat(Qt::PlainText);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        title->setWordWrap(true);
        title->setObjectName("message");
        layout->addWidget(title);
        if (!alert.informativeText.empty()) {
            auto* info = new QLabel(QString::fromStdString(alert.informativeText));
            info->setTextFormat(Qt::PlainText);
            info->setWordWrap(true);
            info->setObjectName("informative");
            layout->addWidget(info);
        }
        if (alert.accessoryView) {
            body_ = new WindowWidget(*window_, true);
            layout->addWidget(body_, 0, Qt::AlignLeft);
            body_->firstResponderChanged();  // the line edit over the initial first responder
            // The alert's window keeps its AlertWindowHost as host; this widget paints it and
            // feeds it events. The link set here is how the model's redraw requests find the
            // widget.
            if (auto* h = dynamic_cast<AlertWindowHost*>(window_->host())) h->body = body_;
        }
        layout->addStretch();
        auto* row = new QHBoxLayout();
        row->addStretch();
        // The first button is the default one, at the trailing end as the desktop puts it.
        for (std::size_t n = alert.buttons().size(); n-- > 0;) {
            auto* b = new QPushButton(buttonText(alert.buttons()[n]->title()));
            b->setObjectName(QString("button%1").arg(n));
            if (n == 0) b->setDefault(true);
            // The code follows the button's index, not the order of adding: three buttons are
            // added with codes 1002, 1001 and 1000.
            ModalResponse code = AlertFirstButtonReturn + ModalResponse(n);
            connect(b, &QPushButton::clicked, this, [this, code] { respond(code); });
            row->addWidget(b);
            if (n == 0) defaultButton_ = b;
        }
        layout->addLayout(row);
        setMinimumWidth(420);
    }
    ~AlertDialog() override {
        // Cleared only if it still points at this dialog's widget, so a later dialog on the same
        // window keeps its own link.
        if (auto* h = dynamic_cast<AlertWindowHost*>(window_->host()); h && h->body == body_) h->body = nullptr;
    }
    // Gives one answer at most: the flag goes up first, as answering closes the dialog and can
    // lead back here. Editing ends before the answer, so the typed value is settled when the
    // alert's owner reads it. The local copy keeps the callable alive should answering do away
    // with the dialog.
    void respond(ModalResponse code) {
        if (answered_) return;
        answered_ = true;
        if (auto* field = dynamic_cast<TextField*>(window_->firstResponder())) field->endEditing();
        auto answer = answer_;
        answer(code);
    }
    void finishSilently() { answered_ = true; }
    QWidget* body() const { return body_; }

protected:
    void reject() override { respond(cancel_); }  // Escape
    void closeEvent(QCloseEvent* e) override {
        if (answered_) return QDialog::closeEvent(e);
        e->ignore();
        respond(cancel_);
    }
    void showEvent(QShowEvent* e) override {
        QDialog::showEvent(e);
        // The accessory's first responder takes the keyboard, else the default button.
        if (QLineEdit* editor = body_ ? body_->editor() : nullptr; editor && editor->isVisible()) editor->setFocus();
        else if (defaultButton_) defaultButton_->setFocus();
    }

private:
    std::shared_ptr<Window> window_;  // the accessory's window outlives the dialog's widgets
    std::function<void(ModalResponse)> answer_;
    ModalResponse cancel_;
    bool answered_ = false;
    QPointer<WindowWidget> body_;
    QPushButton* defaultButton_ = nullptr;
};

// Null for no window, no host, or a host that is not a widget, such as AlertWindowHost. The cast
// crosses from the host interface to QWidget, both bases of WindowWidget.
QWidget* widgetOf(Window* w) { return w ? dynamic_cast<QWidget*>(w->host()) : nullptr; }

class DialogPresenter : public ModalPresenter {
public:
    ModalResponse runAlert(Alert& alert) override {
        Window* key = Application::shared().keyWindow();
        // Starts as the cancel answer, for an exec() that ends without any answer, as when the
        // application exits.
        ModalResponse result = alert.cancelResponse();
        AlertDialog* dialog = nullptr;
        // The callback needs the dialog still being built, so it reads a pointer that is filled in
        // before exec(), when no answer can have come yet.
        AlertDialog d(alert, widgetOf(key), [&](ModalResponse code) {
            result = code;
            dialog->done(0);
        });
        dialog = &d;
        d.setWindowModality(Qt::ApplicationModal);
        d.exec();
        return result;
    }
    void sheetBegan(Alert& alert, Window& parent) override {
        Alert* a = &alert;
        // Returns without waiting, and keeps a plain pointer, so the alert must outlive its sheet.
        // With two buttons, 1000 and 1001 click them; another cancel code dismisses the alert.
        auto* d = new AlertDialog(alert, widgetOf(&parent), [a](ModalResponse code) {
            // Ends the model's sheet; that closes the dialog through sheetEnded.
            if (code >= AlertFirstButtonReturn && code < AlertFirstButtonReturn + ModalResponse(a->buttons().size()))
                a->clickButton(std::size_t(code - AlertFirstButtonReturn));
            else
                a->dismiss();
        });
        d->setWindowFlag(Qt::Sheet);
        d->setWindowModality(Qt::WindowModal);
        sheets_[&alert] = d;
        d->show();
        d->raise();
        d->activateWindow();
    }
    void sheetEnded(Alert& alert) override {
        auto it = sheets_.find(&alert);
        if (it == sheets_.end()) return;
        QPointer<AlertDialog> d = it->second;
        sheets_.erase(it);
        if (!d) return;
        // Before hide(), so that no closing event can answer a sheet the model has already ended.
        d->finishSilently();
        d->hide();
        d->deleteLater();  // we may be inside one of its own signals
    }
    QDialog* sheetDialog(Alert& alert) const {
        auto it = sheets_.find(&alert);
        return it == sheets_.end() ? nullptr : it->second.data();
    }
    ModalResponse runPanel(SavePanel& panel) override {
        QFileDialog d(widgetOf(Application::shared().keyWindow()), QString::fromStdString(panel.title),
                      QString::fromStdString(panel.directoryURL.string()));
        // Being an OpenPanel is what selects opening over saving; of its settings, choosing
        // directories wins over multiple selection.
        auto* open = dynamic_cast<OpenPanel*>(&panel);
        d.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        if (open) d.setFileMode(open->canChooseDirectories ? QFileDialog::Directory
                                : open->allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        // Types png and jpg give the single filter "*.png *.jpg", so both show together; without
        // types nothing is filtered.
        QStringList filters;
        for (auto& t : panel.allowedFileTypes) filters << QString::fromStdString("*." + t);
        if (!filters.isEmpty()) d.setNameFilter(filters.join(' '));
        if (!panel.nameFieldStringValue.empty()) d.selectFile(QString::fromStdString(panel.nameFieldStringValue));
        if (d.exec() != QDialog::Accepted) return ModalResponseCancel;
        std::vector<std::filesystem::path> urls;
        for (auto& f : d.selectedFiles()) urls.emplace_back(f.toStdString());
        panel.setURLs(urls);
        return ModalResponseOK;
    }

private:
    std::map<Alert*, QPointer<AlertDialog>> sheets_;
};

std::shared_ptr<DialogPresenter>& dialogs() {
    static std::shared_ptr<DialogPresenter> p;
    return p;
}

QAccessibleInterface* accessibleFactory(const QString&, QObject* object) {
    if (windowWidgets().count(object)) return makeWindowAccessible(*static_cast<WindowWidget*>(object));
    return nullptr;
}

class QtPlatform : public Platform {
public:
    QtPlatform() {
        // No context object ties this lambda to the platform, so the destructor disconnects it;
        // otherwise another install() would have each change handled twice.
        stateWatch_ = QObject::connect(qApp, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) Application::shared().activate();
            else if (state == Qt::ApplicationInactive) Application::shared().resignActive();
        });
    }
    ~QtPlatform() override { QObject::disconnect(stateWatch_); }
    std::unique_ptr<WindowHost> makeWindowHost(Window& w) override {
        if (w.sheetAlert) return std::make_unique<AlertWindowHost>();
        return std::make_unique<WindowWidget>(w, false);
    }
    std::unique_ptr<StatusItemHost> makeStatusItemHost(StatusItem& item) override { return std::make_unique<TrayHost>(item); }
    bool hasStatusBar() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    // Qt says whether a tray is there now but not when that changes: asked once a
    // second (an XEmbed tray's selection owner, or the status-notifier watcher).
    void watchStatusBar() override {
        if (trayWatch_) return;
        trayWatch_ = std::make_unique<QTimer>();
        trayWatch_->setInterval(1000);
        // Noted before the timer starts, so the first tick reports a change and not the state at
        // the outset.
        trayPresent_ = hasStatusBar();
        QObject::connect(trayWatch_.get(), &QTimer::timeout, [this] {
            const bool present = hasStatusBar();
            if (present == trayPresent_) return;
            trayPresent_ = present;
            StatusBar::system().availabilityChanged(present);
        });
        trayWatch_->start();
    }
    void popUpMenu(Menu& menu, Point at) override {
        menu.didClose();  // one shown at a time
        menu.willOpen();
        QMenu* q = buildMenu(menu, nullptr);
        q->setAttribute(Qt::WA_DeleteOnClose);
        tieToModel(*q, menu);
        Rect s = Screen::main().frame;
        q->popup(QPoint(int(at.x), int(s.maxY() - at.y)));
    }
    void activate() override {
        // From the background too: the key window (else the front-most one) comes up.
        Window* target = Application::shared().keyWindow();
        // The search does not stop at a match, so the last visible window in the list is taken.
        // Alert windows are passed over, as their dialogs do the showing.
        if (!target || !target->isVisible()) {
            target = nullptr;
            for (auto& w : Application::shared().windows())
                if (w->isVisible() && !w->sheetAlert) target = w.get();
        }
        if (target && target->host()) target->host()->activate();
    }
    // exit, not quit: quit asks every window to close first, and a window that keeps
    // itself (its close goes to the model) would cancel the termination.
    void terminate() override { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); }
    double backingScaleFactor() const override {
        return QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1;
    }
    std::unique_ptr<LoopDriver> driver = std::make_unique<LoopDriver>();

private:
    QMetaObject::Connection stateWatch_;
    std::unique_ptr<QTimer> trayWatch_;
    bool trayPresent_ = false;
};

// Spoken for the key window, else the first one shown; nothing without a shown window.
void announceToScreenReader(const std::string& text) {
    Window* target = Application::shared().keyWindow();
    QWidget* host = widgetOf(target);
    if (!host || !host->isVisible()) {
        host = nullptr;
        for (const auto& w : Application::shared().windows()) {
            QWidget* candidate = widgetOf(w.get());
            if (candidate && candidate->isVisible()) {
                host = candidate;
                break;
            }
        }
    }
    if (!host) {
        VLOG_DEBUG("No window to announce in");
        return;
    }
    announceIn(host, QString::fromStdString(text));
}

}  // namespace

// The platform comes after screen, fonts and measurer, which the windows it hosts need for layout.
void install(QApplication&) {
    installWebViews();
    if (auto* s = QGuiApplication::primaryScreen()) {
        QRect g = s->geometry(), a = s->availableGeometry();
        Screen::main().frame = {double(g.x()), 0, double(g.width()), double(g.height())};
        // With a panel 40 high at the bottom of a 1000-high screen, bottom() is 959 and the
        // visible frame starts at 1000 - 959 - 1 = 40.
        Screen::main().visibleFrame = {double(a.x()), double(g.height() - a.bottom() - 1), double(a.width()), double(a.height())};
        Screen::main().backingScaleFactor = s->devicePixelRatio();
    }
    registerResourceFonts();
    TextMeasurer::install(makeTextMeasurer());
    setLinkOpener(openLinkOnDesktop);
    setScreenReaderProbe(screenReaderEnabledOnAccessibilityBus);
    setAccessibilityAnnouncer(announceToScreenReader);
    dialogs() = std::make_shared<DialogPresenter>();
    ModalPresenter::install(dialogs());
    Platform::install(std::make_shared<QtPlatform>());
    static bool factoryInstalled = false;
    if (!factoryInstalled) {
        QAccessible::installFactory(accessibleFactory);
        factoryInstalled = true;
    }
}

void uninstall() {
    uninstallWebViews();
    Platform::install(nullptr);
    ModalPresenter::install(nullptr);
    // The presenter is held here and by ModalPresenter, so both have to let go.
    dialogs().reset();
    TextMeasurer::install(nullptr);
    setLinkOpener(nullptr);
    setScreenReaderProbe(nullptr);
    setAccessibilityAnnouncer(nullptr);
    unregisterResourceFonts();
}

QWidget* hostWidget(Window& window) { return widgetOf(&window); }

QDialog* sheetDialog(Alert& alert) { return dialogs() ? dialogs()->sheetDialog(alert) : nullptr; }

// Null until a field in the window has first had the focus; afterwards the editor stays, hidden
// when not in use.
QLineEdit* fieldEditor(Window& window) {
    auto* w = dynamic_cast<WindowWidget*>(window.host());
    return w ? w->editor() : nullptr;
}

QMenuBar* menuBar(Window& window) {
    auto* w = dynamic_cast<WindowWidget*>(window.host());
    return w ? w->menuBar() : nullptr;
}

QImage grab(QWidget& widget, double scale) {
    QImage img((QSizeF(widget.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    // A new QImage holds uninitialized memory, so what the widget leaves unpainted would otherwise
    // show noise.
    img.fill(Qt::transparent);
    widget.render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return img;
}

}  // namespace ui::qt
