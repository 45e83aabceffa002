/*
 * Lets another process of the same user drive the running app over a Unix socket, with one command
 * per line and each reply closed by a line holding a single dot. startFromEnvironment checks the
 * place of the socket and starts listening; accept then gives each connection a Client, whose read
 * handler cuts the input into lines and hands them to execute. From there run looks up views by
 * name and works them through Driver, or works Qt dialogs directly. Socket handling hangs on Qt
 * notifiers, so commands run on the event loop's thread and must not block it.
 */
#include "ui/testing/remote_control.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "foundation/logging.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/pop_up_button.h"
#include "ui/testing/driver.h"

namespace ui::testing {

namespace {

constexpr std::size_t kMaxLine = 4096;

std::string describe(const Rect& r) {
    std::ostringstream s;
    s << r.minX() << " " << r.minY() << " " << r.width() << " " << r.height();
    return s.str();
}

bool matches(const View& view, const std::string& name) {
    // A view answers to its identifier, its accessibility label or, for a button, its title,
    // compared whole and with case.
    if (view.identifier == name || view.accessibilityLabel == name) return true;
    auto* button = dynamic_cast<const Button*>(&view);
    return button && button->title() == name;
}

void collect(View& view, const std::string& name, std::vector<View*>& found) {
    // A hidden view takes its whole subtree out of the search. Parents are added before their
    // children, and this order is what the #n suffix counts in.
    if (view.isHidden()) return;
    if (matches(view, name)) found.push_back(&view);
    for (auto& sub : view.subviews()) collect(*sub, name, found);
}

// The visible windows, the key window first.
std::vector<Window*> visibleWindows() {
    std::vector<Window*> list;
    auto* key = Application::shared().keyWindow();
    if (key && key->isVisible()) list.push_back(key);
    for (auto& w : Application::shared().windows())
        if (w && w->isVisible() && w.get() != key) list.push_back(w.get());
    return list;
}

View* findView(std::string name) {
    std::size_t nth = 1;
    // "Save#2" asks for the second match, counted across windows with the key window first. The
    // suffix counts only when digits alone follow the last '#', so "Save#" is a plain name, and a
    // view really called "Item#2" is reached as "Item#2#1". Number 0 or one past the last match
    // finds nothing.
    if (auto hash = name.rfind('#'); hash != std::string::npos && hash + 1 < name.size() &&
                                     name.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
        nth = std::strtoul(name.c_str() + hash + 1, nullptr, 10);
        name.resize(hash);
    }
    std::vector<View*> found;
    for (auto* w : visibleWindows()) collect(w->contentView(), name, found);
    return nth >= 1 && nth <= found.size() ? found[nth - 1] : nullptr;
}

// "NAME rest": NAME may not hold a space unless quoted with double quotes.
std::pair<std::string, std::string> splitName(const std::string& args) {
    // For "Sound level" 0.2 0.5 with the quotes, the name is Sound level and the rest is 0.2 0.5;
    // close + 2 steps over the quote and the space after it. Without a closing quote everything is
    // the name.
    if (!args.empty() && args[0] == '"') {
        auto close = args.find('"', 1);
        if (close == std::string::npos) return {args.substr(1), {}};
        auto rest = close + 1 < args.size() ? args.substr(close + 2) : std::string();
        return {args.substr(1, close - 1), rest};
    }
    auto space = args.find(' ');
    if (space == std::string::npos) return {args, {}};
    return {args.substr(0, space), args.substr(space + 1)};
}

Point pointIn(const View& view, double fx, double fy) {
    // Fractions run from the minimum corner of the bounds: 0.25 of a width of 200 is 50 past minX.
    // They are not clamped, so values outside 0 to 1 give points outside the view.
    Rect b = view.bounds();
    return {b.minX() + fx * b.width(), b.minY() + fy * b.height()};
}

// The point along the slider's axis where its cell reads `value` (the cell may be drawn
// its own way, so its own mapping is searched rather than assumed).
Point pointForValue(Slider& slider, double value) {
    // The cell is used unchecked, so the caller makes sure there is one.
    auto* cell = slider.sliderCell();
    Rect b = slider.bounds();
    const bool vertical = slider.isVertical();
    double lo = vertical ? b.minY() : b.minX(), hi = vertical ? b.maxY() : b.maxX();
    auto at = [&](double t) { return vertical ? Point{b.midX(), t} : Point{t, b.midY()}; };
    // A cell may read higher values towards either end of the axis, so the direction is measured
    // at both ends first.
    const bool rising = cell->valueForPoint(at(hi), slider) >= cell->valueForPoint(at(lo), slider);
    // Halves the range until it is down to rounding error. On a rising axis from 0 to 100 that
    // reads its own position, a value of 30 tries 50 and lowers hi, then tries 25 and raises lo.
    // On a falling axis the two moves swap. A value beyond the slider's range ends up at the
    // nearer end.
    for (int i = 0; i < 60; ++i) {
        double mid = (lo + hi) / 2;
        bool below = cell->valueForPoint(at(mid), slider) < value;
        if (below == rising) lo = mid;
        else hi = mid;
    }
    return at((lo + hi) / 2);
}

// The view tree with what names each view, so a test can see what to ask for.
void dump(const View& view, int depth, std::ostringstream& s) {
    // Skips what collect skips, so the tree lists just the views that a name can reach.
    if (view.isHidden()) return;
    s << std::string(depth * 2, ' ') << view.className() << " (" << describe(view.frame()) << ")";
    if (!view.identifier.empty()) s << " id=\"" << view.identifier << "\"";
    if (!view.accessibilityLabel.empty()) s << " label=\"" << view.accessibilityLabel << "\"";
    if (auto* button = dynamic_cast<const Button*>(&view); button && !button->title().empty())
        s << " title=\"" << button->title() << "\"";
    if (auto* control = dynamic_cast<const Control*>(&view); control && !control->isEnabled()) s << " disabled";
    if (view.alphaValue() != 1) s << " alpha=" << view.alphaValue();
    s << "\n";
    for (auto& sub : view.subviews()) dump(*sub, depth + 1, s);
}

QDialog* openDialog() {
    // The active modal dialog wins; otherwise the first visible top-level dialog is taken. These
    // are Qt widgets outside the view tree, hence the separate dialog commands.
    if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) return modal;
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

std::string run(const std::string& command, const std::string& args) {
    // The window and dialog commands come before any name lookup, since they address no view.
    if (command == "windows") {
        std::ostringstream s;
        s << "ok";
        for (auto* w : visibleWindows())
            s << "\n" << w->title() << " | " << describe(w->frame()) << (w->isKeyWindow() ? " | key" : "");
        return s.str();
    }
    if (command == "tree") {
        std::ostringstream s;
        s << "ok";
        for (auto* w : visibleWindows()) {
            s << "\nwindow \"" << w->title() << "\"\n";
            dump(w->contentView(), 1, s);
        }
        return s.str();
    }
    if (command == "dialog") {
        auto* d = openDialog();
        if (!d) return "error no dialog";
        std::string reply = "ok " + d->windowTitle().toStdString();
        for (auto* b : d->findChildren<QPushButton*>()) reply += " | " + b->text().toStdString();
        return reply;
    }
    if (command == "dialog-type") {
        auto* d = openDialog();
        auto* edit = d ? d->findChild<QLineEdit*>() : nullptr;
        if (!edit) return "error no dialog with a text field";
        edit->setFocus();
        // The text travels in the event and the key code stays 0. sendEvent delivers at once, so
        // the field has handled the keys when the reply is made.
        for (const QChar c : QString::fromStdString(args)) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
            QApplication::sendEvent(edit, &release);
        }
        return "ok";
    }
    if (command == "dialog-press") {
        auto* d = openDialog();
        if (!d) return "error no dialog";
        // The argument must equal the button's text as the dialog command lists it, including any
        // & that marks a mnemonic.
        for (auto* b : d->findChildren<QPushButton*>())
            if (b->text().toStdString() == args) {
                b->click();
                return "ok";
            }
        return "error no button " + args;
    }

    auto [name, rest] = splitName(args);
    // These commands take nothing after the name, so a name with spaces works unquoted: "press
    // Sound level" would otherwise look for "Sound".
    if ((command == "find" || command == "value" || command == "items" || command == "press") && !rest.empty())
        name = args;
    View* view = findView(name);
    if (!view) return "error no view " + name;
    Window* window = view->window();
    if (command == "find") {
        auto* control = dynamic_cast<Control*>(view);
        // Views that are not controls report as enabled. Transparent refers to this view's own
        // alpha being exactly 0, not to that of its ancestors.
        return std::string("ok ") + view->className() + " | " + describe(view->convertRectTo(view->bounds(), nullptr)) +
               " | " + (window ? window->title() : std::string()) +
               (control && !control->isEnabled() ? " | disabled" : " | enabled") +
               (view->alphaValue() == 0 ? " | transparent" : "");
    }
    if (command == "value") {
        if (auto* slider = dynamic_cast<Slider*>(view)) {
            std::ostringstream s;
            // The default of 6 significant digits would turn 1234.5678 into 1234.57.
            s.precision(10);
            s << "ok " << slider->doubleValue();
            return s.str();
        }
        if (auto* popUp = dynamic_cast<PopUpButton*>(view)) return "ok " + popUp->titleOfSelectedItem();
        return "ok " + view->accessibilityValue();
    }
    if (!window) return "error view not in a window";
    if (command == "click") {
        std::istringstream in(rest);
        double fx = 0.5, fy = 0.5;
        // Without fractions the click goes to the centre; a single one is an error.
        if (!rest.empty() && !(in >> fx >> fy)) return "error click wants two fractions or none";
        Driver::click(*view, pointIn(*view, fx, fy));
        return "ok";
    }
    if (command == "press") {
        // The control may open a modal dialog, whose loop must not run inside this reply.
        std::weak_ptr<View> weak = view->sharedFromThis();
        // The click waits for a later turn of the event loop, so "ok" means it is queued, not
        // done. The view may be destroyed or taken out of its window by then, which is why it is
        // held weakly and checked again.
        QTimer::singleShot(0, [weak] {
            if (auto target = weak.lock(); target && target->window()) Driver::click(*target, pointIn(*target, 0.5, 0.5));
        });
        return "ok";
    }
    if (command == "drag") {
        std::istringstream in(rest);
        double x0, y0, x1, y1;
        if (!(in >> x0 >> y0 >> x1 >> y1)) return "error drag wants four fractions";
        Driver::drag(*view, pointIn(*view, x0, y0), pointIn(*view, x1, y1), 8);
        return "ok";
    }
    if (command == "slide") {
        auto* slider = dynamic_cast<Slider*>(view);
        char* end = nullptr;
        const double value = std::strtod(rest.c_str(), &end);
        if (!slider || !slider->sliderCell()) return "error not a slider";
        // strtod also accepts "inf" and "nan", which the search for a point could not use. An
        // unmoved end pointer means that no number was read.
        if (end == rest.c_str() || !std::isfinite(value)) return "error slide wants a value";
        Rect knob = slider->sliderCell()->knobRect(*slider);
        // The drag starts on the knob where it is now and passes through the slider's normal mouse
        // handling.
        Driver::drag(*slider, {knob.midX(), knob.midY()}, pointForValue(*slider, value), 8);
        return "ok";
    }
    if (command == "type") {
        auto* field = dynamic_cast<TextField*>(view);
        if (!field) return "error not a text field";
        Driver::typeInto(*field, rest);
        return "ok";
    }
    if (command == "key") {
        // 0xFFFF stands for a name not in the list and is turned into an error below.
        const std::uint16_t code = rest == "return" ? KeyCode::Return
                                   : rest == "tab"  ? KeyCode::Tab
                                   : rest == "escape" ? KeyCode::Escape
                                                      : 0xFFFF;
        if (code == 0xFFFF) return "error unknown key " + rest;
        // The key goes to the window, so whatever has the focus there receives it; the named view
        // only picks the window.
        Driver::key(*window, code, code == KeyCode::Return ? "\r" : code == KeyCode::Tab ? "\t" : "\x1b");
        return "ok";
    }
    if (command == "items") {
        auto* popUp = dynamic_cast<PopUpButton*>(view);
        if (!popUp) return "error not a pop-up button";
        std::string reply = "ok";
        for (std::size_t i = 0; i < popUp->numberOfItems(); ++i) reply += "\n" + popUp->itemAt(i)->title;
        return reply;
    }
    if (command == "pick") {
        auto* popUp = dynamic_cast<PopUpButton*>(view);
        if (!popUp) return "error not a pop-up button";
        // The first item with exactly this title is chosen, so later duplicates cannot be reached
        // by title.
        for (std::size_t i = 0; i < popUp->numberOfItems(); ++i)
            if (popUp->itemAt(i)->title == rest) {
                popUp->chooseItem(i);
                return "ok";
            }
        return "error no item " + rest;
    }
    // Reached only once a view was found: an unknown command with an unknown name gets the "no
    // view" error instead.
    return "error unknown command " + command;
}

}  // namespace

// One connection: it owns the descriptor, the input not yet cut into lines and the two notifiers
// that watch the descriptor.
struct RemoteControl::Client {
    int fd = -1;
    std::string pending;
    // Replies not yet taken by the peer; sent as it reads, never waited for.
    std::string outgoing;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QSocketNotifier> writable;
    ~Client() {
        // Members are destroyed only after this body, so the notifiers are reset by hand to stop
        // watching the descriptor before it is closed.
        writable.reset();
        notifier.reset();
        if (fd >= 0) ::close(fd);
    }
    // Sends what the socket takes now; false once the peer is gone or has left more
    // unread than a test ever needs.
    bool flush() {
        while (!outgoing.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
            // would end the app; MSG_DONTWAIT keeps a full socket from stalling the event loop.
            const ssize_t w = ::send(fd, outgoing.data(), outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                outgoing.erase(0, std::size_t(w));
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return false;
        }
        // A socket with room is always ready for writing, so the notifier is on only while
        // something is left to send; otherwise it would fire without end.
        writable->setEnabled(!outgoing.empty());
        return outgoing.size() <= kMaxUnreadReply;
    }
    // Bytes, so 1,048,576; it is compared with what remains after sending, and not with the size
    // of a reply.
    static constexpr std::size_t kMaxUnreadReply = 1 << 20;
};

std::string RemoteControl::execute(const std::string& line) {
    auto space = line.find(' ');
    // Splits at the first space: "click Save 0.5 0.5" gives the command click and the arguments
    // "Save 0.5 0.5". Without a space, substr with npos takes the whole line.
    auto reply = run(line.substr(0, space), space == std::string::npos ? std::string() : line.substr(space + 1));
    // As after real input, the windows repaint what the command changed.
    for (auto* w : visibleWindows()) w->setNeedsDisplay();
    return reply;
}

std::unique_ptr<RemoteControl> RemoteControl::startFromEnvironment() {
    const char* wanted = std::getenv(kEnvironmentVariable);
    if (!wanted || !*wanted) return nullptr;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path path(wanted);
    // Both folders are compared in canonical form, so symbolic links and ".." cannot make
    // different places look alike or the same place look different. A folder that cannot be
    // resolved is refused too.
    const auto folder = runtime && *runtime ? fs::canonical(runtime, error) : fs::path();
    if (folder.empty() || error || fs::canonical(path.parent_path(), error) != folder || error) {
        VLOG_WARNING("Test control refused: its socket must lie directly in $XDG_RUNTIME_DIR");
        return nullptr;
    }
    struct stat info {};
    // The mask covers all group and other bits: mode 0700 passes, while 0750 leaves 050 and is
    // refused.
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        VLOG_WARNING("Test control refused: $XDG_RUNTIME_DIR is not this user's own private folder");
        return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= keeps a byte for the terminating zero, which the strcpy below relies on.
    if (path.string().size() >= sizeof address.sun_path) {
        VLOG_WARNING("Test control refused: the socket path is too long");
        return nullptr;
    }
    std::strcpy(address.sun_path, path.c_str());
    // Never in place of a file: only a socket of ours that nobody listens on any more
    // (left by a run that was killed) is replaced.
    struct stat existing {};
    // lstat does not follow links, so a symbolic link at this path is seen as a link, fails the
    // socket test and is left alone.
    if (::lstat(path.c_str(), &existing) == 0) {
        bool stale = false;
        if (S_ISSOCK(existing.st_mode) && existing.st_uid == ::getuid()) {
            const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Only a refused connection proves that nobody listens. A connection that succeeds, or
            // fails in another way, keeps the existing socket. errno is read before close can
            // change it.
            stale = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                    errno == ECONNREFUSED;
            if (probe >= 0) ::close(probe);
        }
        if (!stale) {
            VLOG_WARNING("Test control refused: " + path.string() + " already exists");
            return nullptr;
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    // Owner-only from the moment it exists.
    const mode_t previous = ::umask(077);
    // bind creates the socket file, so the tight umask must be in force here. The umask belongs to
    // the whole process and is put back whether or not bind worked.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    // Nobody can connect before listen, so the mode is settled first.
    if (!bound || ::chmod(path.c_str(), 0700) != 0 || ::listen(fd, 4) != 0) {
        VLOG_WARNING(std::string("Test control not started: ") + std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    VLOG_INFO("Test control listening at " + path.string());
    return std::unique_ptr<RemoteControl>(new RemoteControl(fd, path.string()));
}

// Takes over the listening descriptor and the socket file; the destructor closes the one and
// removes the other.
RemoteControl::RemoteControl(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { accept(); });
}

RemoteControl::~RemoteControl() {
    // Clients go first, as their handlers call back into this object. Resetting the notifier then
    // discards removals that drop has queued on it, and it must stop watching before the
    // descriptor is closed.
    clients_.clear();
    notifier_.reset();
    ::close(fd_);
    ::unlink(path_.c_str());
}

void RemoteControl::accept() {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, so the user id does not depend on anything the peer
    // sends.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        VLOG_WARNING("Test control: refused a peer of another user");
        ::close(client);
        return;
    }
    auto entry = std::make_unique<Client>();
    entry->fd = client;
    entry->notifier = std::make_unique<QSocketNotifier>(client, QSocketNotifier::Read);
    entry->writable = std::make_unique<QSocketNotifier>(client, QSocketNotifier::Write);
    entry->writable->setEnabled(false);
    // The handlers can hold a plain pointer because they are connected to notifiers that this same
    // Client owns.
    Client* raw = entry.get();
    QObject::connect(raw->notifier.get(), &QSocketNotifier::activated, [this, raw] {
        char buffer[1024];
        const ssize_t n = ::read(raw->fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // A read of 0 bytes means that the peer has closed its end. EAGAIN and EINTR returned
        // above, as the notifier fires again when there is data.
        bool gone = n <= 0;
        if (!gone) raw->pending.append(buffer, std::size_t(n));
        // One read may bring part of a line or several: "windows\ntr" runs windows and keeps "tr"
        // for the next read. Once the peer is gone, the lines left over are not run.
        for (auto end = raw->pending.find('\n'); !gone && end != std::string::npos; end = raw->pending.find('\n')) {
            std::string line = raw->pending.substr(0, end);
            raw->pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Replies can span several lines, so the dot on its own line tells the peer where one
            // ends.
            raw->outgoing += execute(line) + "\n.\n";
            if (!raw->flush()) gone = true;
        }
        // Checked after whole lines are taken out, so it limits an unfinished line and not the
        // number of commands sent together.
        if (raw->pending.size() > kMaxLine) gone = true;
        if (!gone) return;
        drop(raw);
    });
    QObject::connect(raw->writable.get(), &QSocketNotifier::activated, [this, raw] {
        if (!raw->flush()) drop(raw);
    });
    clients_.push_back(std::move(entry));
}

void RemoteControl::drop(Client* raw) {
    // Removed on the next turn: the calling lambda belongs to a notifier being removed.
    raw->notifier->setEnabled(false);
    // With both notifiers off, neither handler can run again before the removal, so a client is
    // dropped once.
    raw->writable->setEnabled(false);
    // The notifier serves as the context object, so the queued call dies with it and never reaches
    // a destroyed RemoteControl.
    QMetaObject::invokeMethod(
        notifier_.get(),
        [this, raw] { std::erase_if(clients_, [raw](const auto& c) { return c.get() == raw; }); },
        Qt::QueuedConnection);
}

}  // namespace ui::testing
