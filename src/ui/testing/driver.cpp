/*
 * Plays a user against the window model: mouse and key calls build events in window coordinates
 * and send them through Window::sendEvent. Alerts and panels are answered from two queues held by
 * the installed presenter, so a test queues its answers before the action that opens them. The
 * rest reads windows back, as a text tree, a list of layout faults or a PNG that is checked for
 * those faults.
 */
#include "ui/testing/driver.h"

#include <QApplication>
#include <cstdlib>
#include <sstream>

#include <iostream>

#include "ui/fit_report.h"
#include "ui/qt/layer_painter.h"
#include "ui/testing/pending_layout_faults.h"

namespace ui::testing {

struct Driver::Presenter : ModalPresenter {
    std::deque<std::function<ModalResponse(Alert&)>> alerts;
    std::deque<std::pair<ModalResponse, std::vector<std::filesystem::path>>> panels;
    std::vector<std::string> shown;
    ModalResponse runAlert(Alert& a) override {
        shown.push_back(a.messageText);
        // An alert nobody queued an answer for gets its first button, while a panel without one is
        // cancelled. Neither waits for input.
        if (alerts.empty()) return AlertFirstButtonReturn;
        auto answer = std::move(alerts.front());
        // The answer leaves the queue before it runs, so an alert opened from inside it takes the
        // next answer and not this one again.
        alerts.pop_front();
        return answer(a);
    }
    // A sheet is only recorded and takes nothing from the queue; answerSheet ends it later.
    void sheetBegan(Alert& a, Window&) override { shown.push_back(a.messageText); }
    ModalResponse runPanel(SavePanel& p) override {
        if (panels.empty()) return ModalResponseCancel;
        auto [r, urls] = panels.front();
        panels.pop_front();
        if (r == ModalResponseOK) p.setURLs(urls);
        return r;
    }
};

Driver::Driver() : presenter_(std::make_shared<Presenter>()) { ModalPresenter::install(presenter_); }
Driver::~Driver() { ModalPresenter::install(nullptr); }

namespace {
Event mouse(EventType t, View& v, Point p, unsigned mods, int count) {
    Event e;
    e.type = t;
    // Callers give points in the view's own coordinates, so the conversion has to happen for each
    // event.
    e.locationInWindow = v.convertPointToWindow(p);
    e.modifierFlags = mods;
    e.clickCount = count;
    return e;
}
}  // namespace

void Driver::click(View& view, Point p, unsigned mods, int count) {
    // A view outside a window has nowhere to send events, so the call does nothing; the other
    // mouse helpers do the same.
    if (!view.window()) return;
    Window& w = *view.window();
    w.sendEvent(mouse(EventType::MouseMoved, view, p, mods, count));
    w.sendEvent(mouse(EventType::LeftMouseDown, view, p, mods, count));
    w.sendEvent(mouse(EventType::LeftMouseUp, view, p, mods, count));
}

void Driver::rightClick(View& view, Point p, unsigned mods) {
    if (!view.window()) return;
    view.window()->sendEvent(mouse(EventType::RightMouseDown, view, p, mods, 1));
    view.window()->sendEvent(mouse(EventType::RightMouseUp, view, p, mods, 1));
}

void Driver::drag(View& view, Point from, Point to, int steps) {
    if (!view.window()) return;
    Window& w = *view.window();
    w.sendEvent(mouse(EventType::LeftMouseDown, view, from, 0, 1));
    for (int i = 1; i <= steps; ++i) {
        // With 4 steps from x = 0 to x = 100 the drags land on 25, 50, 75 and 100, so the last one
        // is at the end point before the button is released. With 0 steps only the press and the
        // release are sent.
        double t = double(i) / steps;
        w.sendEvent(mouse(EventType::LeftMouseDragged, view, {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t}, 0, 1));
    }
    w.sendEvent(mouse(EventType::LeftMouseUp, view, to, 0, 1));
}

void Driver::moveMouse(View& view, Point p) {
    if (view.window()) view.window()->sendEvent(mouse(EventType::MouseMoved, view, p, 0, 1));
}

void Driver::type(Window& window, const std::string& text) {
    // One key per character, whole UTF-8 sequences at a time.
    for (std::size_t i = 0; i < text.size();) {
        // Bytes of the form 10xxxxxx continue a sequence: for "é" (C3 A9) n grows to 2 and both
        // bytes go out as one key.
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        key(window, 0, text.substr(i, n));
        i += n;
    }
}

void Driver::key(Window& window, std::uint16_t keyCode, const std::string& chars, unsigned mods) {
    Event e;
    e.type = EventType::KeyDown;
    e.keyCode = keyCode;
    e.characters = e.charactersIgnoringModifiers = chars;
    e.modifierFlags = mods;
    window.sendEvent(e);
    e.type = EventType::KeyUp;
    window.sendEvent(e);
}

void Driver::answerNextAlert(ModalResponse code) {
    presenter_->alerts.push_back([code](Alert&) { return code; });
}
void Driver::answerNextAlert(std::function<ModalResponse(Alert&)> answer) {
    presenter_->alerts.push_back(std::move(answer));
}

void Driver::typeInto(TextField& field, const std::string& text) {
    if (!field.window()) return;
    Rect b = field.bounds();
    // The click moves the focus to the field; the keys that follow are sent to the window, not to
    // the field itself.
    click(field, {b.midX(), b.midY()});
    type(*field.window(), text);
}
void Driver::answerNextPanel(ModalResponse code, std::vector<std::filesystem::path> urls) {
    presenter_->panels.emplace_back(code, std::move(urls));
}
const std::vector<std::string>& Driver::alertsShown() const { return presenter_->shown; }

void Driver::answerSheet(Window& window, ModalResponse code) {
    Window* sheet = window.attachedSheet();
    if (!sheet) return;
    // Codes count up from the first button, so AlertFirstButtonReturn + 1 presses button index 1.
    // A lower code, or a sheet that is no alert, ends the sheet directly with the code.
    if (sheet->sheetAlert && code >= AlertFirstButtonReturn) sheet->sheetAlert->clickButton(std::size_t(code - AlertFirstButtonReturn));
    else window.endSheet(*sheet, code);
}

std::string Driver::dumpTree(const View& view, int depth) {
    std::ostringstream s;
    s << std::string(depth * 2, ' ') << view.className() << " " << view.frame();
    if (view.isFlipped()) s << " flipped";
    if (view.isHidden()) s << " hidden";
    if (view.alphaValue() != 1) s << " alpha=" << view.alphaValue();
    if (!view.identifier.empty()) s << " id=" << view.identifier;
    s << "\n";
    for (auto& sub : view.subviews()) s << dumpTree(*sub, depth + 1);
    return s.str();
}

bool Driver::snapshot(Window& window, const std::filesystem::path& png, double scale) {
    std::filesystem::create_directories(png.parent_path());
    // Rendering displays the window first, so the check reads what was drawn.
    if (!qt::renderWindow(window, scale).save(QString::fromStdString(png.string()), "PNG")) return false;
    // The PNG is already written here, so a window that fails the check still leaves its picture
    // to look at.
    const std::string faults = layoutFaults(window);
    if (faults.empty()) return true;
    std::cerr << "Layout faults in " << png.filename().string() << ":\n" << faults;
    return false;
}

std::string Driver::layoutFaults(Window& window) {
    window.displayIfNeeded();
    std::string out;
    for (const auto& problem : fitReport(window).problems) {
        const std::string line = problem.describe();
        if (isPendingLayoutFault(line)) {
            std::cerr << "Pending layout fault (tolerated): " << line << "\n";
            continue;
        }
        out += "  " + line + "\n";
    }
    return out;
}

std::filesystem::path Driver::snapshotFolder() {
    const char* dir = std::getenv("VELLIQ_TEST_OUTPUT");
    // An empty variable counts as unset.
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::current_path() / "ui-snapshots";
}

QApplication& Driver::application() {
    // QApplication keeps references to argc and argv for as long as it lives, so they are static.
    // The name is an array because argv needs writable characters.
    static int argc = 1;
    static char name[] = "velliq-ui-tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace ui::testing
