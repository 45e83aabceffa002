#include "ui/qt/qt_platform.h"

#include <QApplication>
#include <QHelpEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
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

#include "foundation/run_loop.h"
#include "ui/alert.h"
#include "ui/application.h"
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
    LoopDriver() {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { serve(); });
        foundation::RunLoop::adoptCurrentThreadAsMain();
        foundation::RunLoop::main().setWakeHandler(
            [this] { QMetaObject::invokeMethod(this, [this] { serve(); }, Qt::QueuedConnection); });
        QMetaObject::invokeMethod(this, [this] { serve(); }, Qt::QueuedConnection);
    }
    ~LoopDriver() override { foundation::RunLoop::main().setWakeHandler(nullptr); }
    void serve() {
        double next = foundation::RunLoop::main().processDue();
        if (next >= 0) timer_.start(static_cast<int>(std::ceil(next * 1000)));
    }

private:
    QTimer timer_;
};

unsigned modifiers(Qt::KeyboardModifiers m) {
    unsigned f = 0;
    if (m & Qt::ShiftModifier) f |= ModifierShift;
    if (m & Qt::ControlModifier) f |= ModifierCommand;  // Ctrl plays the Command key's part
    if (m & Qt::AltModifier) f |= ModifierOption;
    if (m & Qt::MetaModifier) f |= ModifierControl;
    return f;
}

class WindowWidget : public QWidget, public WindowHost {
public:
    explicit WindowWidget(Window& w) : window_(w) {
        setMouseTracking(true);
        frameTimer_.setInterval(16);
        connect(&frameTimer_, &QTimer::timeout, this, [this] {
            update();
            if (!window_.hasRunningAnimations()) frameTimer_.stop();
        });
        if (w.styleMask() == WindowStyleBorderless) setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
        titleChanged();
        frameChanged();
    }
    void show() override { QWidget::show(); raise(); }
    void hide() override { QWidget::hide(); }
    void titleChanged() override { setWindowTitle(QString::fromStdString(window_.title())); }
    void frameChanged() override {
        Rect f = window_.frame();
        Rect s = Screen::main().frame;
        setGeometry(int(f.minX()), int(s.maxY() - f.maxY()), int(f.width()), int(f.height()));
    }
    void setNeedsDisplay() override { update(); }

protected:
    bool event(QEvent* e) override {
        // Tool tips and the link cursor come from the model's views under the pointer.
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            showModelToolTip(*this, window_, {double(help->pos().x()), window_.frame().height() - help->pos().y()}, help->globalPos());
            return true;
        }
        if (e->type() == QEvent::MouseMove) {
            QPointF pos = static_cast<QMouseEvent*>(e)->position();
            showLinkCursor(*this, window_, {pos.x(), window_.frame().height() - pos.y()});
        }
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, renderWindow(window_, 1));
        if (window_.hasRunningAnimations() && !frameTimer_.isActive()) frameTimer_.start();
    }
    Event mouse(QMouseEvent* e, EventType type) {
        Event ev;
        ev.type = type;
        ev.locationInWindow = {e->position().x(), window_.frame().height() - e->position().y()};
        ev.modifierFlags = modifiers(e->modifiers());
        return ev;
    }
    void mousePressEvent(QMouseEvent* e) override {
        window_.sendEvent(mouse(e, e->button() == Qt::RightButton ? EventType::RightMouseDown : EventType::LeftMouseDown));
        update();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        window_.sendEvent(mouse(e, (e->buttons() & Qt::LeftButton) ? EventType::LeftMouseDragged : EventType::MouseMoved));
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        window_.sendEvent(mouse(e, e->button() == Qt::RightButton ? EventType::RightMouseUp : EventType::LeftMouseUp));
        update();
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        Event ev = mouse(e, EventType::LeftMouseDown);
        ev.clickCount = 2;
        window_.sendEvent(ev);
    }
    void keyPressEvent(QKeyEvent* e) override {
        Event ev;
        ev.type = EventType::KeyDown;
        ev.characters = ev.charactersIgnoringModifiers = e->text().toStdString();
        ev.modifierFlags = modifiers(e->modifiers());
        switch (e->key()) {
        case Qt::Key_Return: case Qt::Key_Enter: ev.keyCode = KeyCode::Return; ev.characters = "\r"; break;
        case Qt::Key_Backspace: ev.keyCode = KeyCode::Delete; break;
        case Qt::Key_Escape: ev.keyCode = KeyCode::Escape; ev.characters = "\x1b"; break;
        case Qt::Key_Left: ev.keyCode = KeyCode::LeftArrow; break;
        case Qt::Key_Right: ev.keyCode = KeyCode::RightArrow; break;
        case Qt::Key_Up: ev.keyCode = KeyCode::UpArrow; break;
        case Qt::Key_Down: ev.keyCode = KeyCode::DownArrow; break;
        default: break;
        }
        window_.sendEvent(ev);
        update();
    }
    void resizeEvent(QResizeEvent*) override {
        Rect f = window_.frame();
        if (std::lround(f.width()) != width() || std::lround(f.height()) != height())
            window_.resizeByUser({double(width()), double(height())});
    }
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        window_.performClose();
    }

private:
    Window& window_;
    QTimer frameTimer_;
};

QMenu* buildMenu(Menu& menu, QWidget* parent) {
    auto* q = new QMenu(QString::fromStdString(menu.title), parent);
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
        QAction* a = q->addAction(QString::fromStdString(item->title));
        if (item->image) a->setIcon(QIcon(QPixmap::fromImage(toQImage(*item->image, {16, 16}, 2))));
        a->setEnabled(item->isEnabled);
        a->setCheckable(item->state != ControlState::Off);
        a->setChecked(item->state == ControlState::On);
        std::weak_ptr<MenuItem> weak = item;
        QObject::connect(a, &QAction::triggered, [weak] {
            // After the menu has closed, as the platform runs menu actions.
            QMetaObject::invokeMethod(qApp, [weak] { if (auto i = weak.lock()) i->perform(); }, Qt::QueuedConnection);
        });
    }
    return q;
}

QIcon iconFor(const ImageRef& image) {
    if (!image) return {};
    return QIcon(QPixmap::fromImage(toQImage(*image, {32, 32}, 1)));
}

class TrayHost : public StatusItemHost {
public:
    explicit TrayHost(StatusItem& item) : item_(item) {
        QObject::connect(&tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::Context) item_.performClick();
        });
    }
    void update() override {
        tray_.setIcon(iconFor(item_.button()->image()));
        tray_.setToolTip(QString::fromStdString(item_.button()->toolTip));
        tray_.setVisible(item_.isVisible());
    }
    Rect screenFrame() const override {
        QRect g = tray_.geometry();
        if (g.isEmpty()) return {};
        Rect s = Screen::main().frame;
        return {double(g.x()), s.maxY() - g.bottom() - 1, double(g.width()), double(g.height())};
    }
    void popUpMenu(Menu& menu) override {
        menu.willOpen();
        QMenu* q = buildMenu(menu, nullptr);
        q->setAttribute(Qt::WA_DeleteOnClose);
        Menu* m = &menu;
        QObject::connect(q, &QMenu::aboutToHide, [m] { m->didClose(); });
        QRect g = tray_.geometry();
        q->popup(g.isEmpty() ? QCursor::pos() : g.bottomLeft());
        lastMenu = q;
    }
    QSystemTrayIcon tray_;
    QMenu* lastMenu = nullptr;

private:
    StatusItem& item_;
};

// Our own alert dialog: message, text, accessory-free buttons answering 1000, 1001, ...
class DialogPresenter : public ModalPresenter {
public:
    ModalResponse runAlert(Alert& alert) override {
        QDialog d;
        build(d, alert, [&d](long code) { d.done(int(code)); });
        return d.exec();
    }
    void sheetBegan(Alert& alert, Window&) override {
        auto* d = new QDialog();
        d->setAttribute(Qt::WA_DeleteOnClose);
        build(*d, alert, [&alert](long code) { alert.clickButton(std::size_t(code - AlertFirstButtonReturn)); });
        sheets_[&alert] = d;
        d->show();
    }
    void sheetEnded(Alert& alert) override {
        if (auto it = sheets_.find(&alert); it != sheets_.end()) {
            it->second->close();
            sheets_.erase(it);
        }
    }
    ModalResponse runPanel(SavePanel& panel) override {
        QFileDialog d(nullptr, QString::fromStdString(panel.title), QString::fromStdString(panel.directoryURL.string()));
        auto* open = dynamic_cast<OpenPanel*>(&panel);
        d.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        if (open) d.setFileMode(open->canChooseDirectories ? QFileDialog::Directory
                                : open->allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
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
    void build(QDialog& d, Alert& alert, std::function<void(long)> answer) {
        auto* layout = new QVBoxLayout(&d);
        auto* title = new QLabel(QString::fromStdString(alert.messageText));
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        title->setWordWrap(true);
        layout->addWidget(title);
        if (!alert.informativeText.empty()) {
            auto* info = new QLabel(QString::fromStdString(alert.informativeText));
            info->setWordWrap(true);
            layout->addWidget(info);
        }
        auto* row = new QHBoxLayout();
        row->addStretch();
        for (std::size_t i = 0; i < alert.buttons().size(); ++i) {
            auto* b = new QPushButton(QString::fromStdString(alert.buttons()[i]->title()));
            if (i == 0) b->setDefault(true);
            long code = AlertFirstButtonReturn + long(i);
            QObject::connect(b, &QPushButton::clicked, [answer, code] { answer(code); });
            row->addWidget(b);
        }
        layout->addLayout(row);
        d.setWindowTitle(QString::fromStdString(alert.messageText));
    }
    std::map<Alert*, QDialog*> sheets_;
};

class QtPlatform : public Platform {
public:
    std::unique_ptr<WindowHost> makeWindowHost(Window& w) override { return std::make_unique<WindowWidget>(w); }
    std::unique_ptr<StatusItemHost> makeStatusItemHost(StatusItem& item) override { return std::make_unique<TrayHost>(item); }
    bool hasStatusBar() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void popUpMenu(Menu& menu, Point at) override {
        menu.willOpen();
        QMenu* q = buildMenu(menu, nullptr);
        q->setAttribute(Qt::WA_DeleteOnClose);
        Menu* m = &menu;
        QObject::connect(q, &QMenu::aboutToHide, [m] { m->didClose(); });
        Rect s = Screen::main().frame;
        q->popup(QPoint(int(at.x), int(s.maxY() - at.y)));
    }
    void activate() override {
        if (auto* w = QApplication::activeWindow()) w->activateWindow();
    }
    void terminate() override { QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection); }
    double backingScaleFactor() const override {
        return QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1;
    }
    std::unique_ptr<LoopDriver> driver = std::make_unique<LoopDriver>();
};

}  // namespace

void install(QApplication&) {
    if (auto* s = QGuiApplication::primaryScreen()) {
        QRect g = s->geometry(), a = s->availableGeometry();
        Screen::main().frame = {double(g.x()), 0, double(g.width()), double(g.height())};
        Screen::main().visibleFrame = {double(a.x()), double(g.height() - a.bottom() - 1), double(a.width()), double(a.height())};
        Screen::main().backingScaleFactor = s->devicePixelRatio();
    }
    registerResourceFonts();
    TextMeasurer::install(makeTextMeasurer());
    setLinkOpener(openLinkOnDesktop);
    ModalPresenter::install(std::make_shared<DialogPresenter>());
    Platform::install(std::make_shared<QtPlatform>());
}

void uninstall() {
    Platform::install(nullptr);
    ModalPresenter::install(nullptr);
    TextMeasurer::install(nullptr);
    setLinkOpener(nullptr);
    unregisterResourceFonts();
}

}  // namespace ui::qt
