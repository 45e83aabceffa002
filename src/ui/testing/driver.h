#pragma once

#include <deque>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ui/alert.h"
#include "ui/panel.h"
#include "ui/view.h"
#include "ui/window.h"

class QApplication;

namespace ui::testing {

// Drives the model as a user would, at view coordinates, and answers alerts and panels
// from a queue. Installs itself as the modal presenter for its lifetime.
class Driver {
public:
    Driver();
    ~Driver();

    static void click(View& view, Point p, unsigned modifiers = 0, int clickCount = 1);
    static void rightClick(View& view, Point p, unsigned modifiers = 0);
    static void drag(View& view, Point from, Point to, int steps = 4);
    static void moveMouse(View& view, Point p);
    static void type(Window& window, const std::string& text);
    static void key(Window& window, std::uint16_t keyCode, const std::string& chars = {}, unsigned modifiers = 0);

    // Types into a field as a user would: clicks it (it becomes first responder) and types.
    static void typeInto(TextField& field, const std::string& text);

    void answerNextAlert(ModalResponse code);
    // Answers the next alert by running `answer` while it shows (to type into its accessory).
    void answerNextAlert(std::function<ModalResponse(Alert&)> answer);
    void answerNextPanel(ModalResponse code, std::vector<std::filesystem::path> urls = {});
    // Ends the sheet on `window` as a press of the button with this code would.
    void answerSheet(Window& window, ModalResponse code);
    const std::vector<std::string>& alertsShown() const;  // message texts, in order

    // The view tree as indented text: class, frame, hidden, alpha.
    static std::string dumpTree(const View& view, int depth = 0);
    // Renders through the Qt backend (needs a QApplication) and writes a PNG. False, with
    // the faults on stderr, also when the window's layout check (fitReport) finds a text
    // that does not fit or a misplaced view, except the ones listed as pending.
    static bool snapshot(Window& window, const std::filesystem::path& png, double scale = 2);
    // The window's layout faults (after a display pass) less the pending ones, one line
    // each; empty when all is well.
    static std::string layoutFaults(Window& window);
    // Where snapshots go: $VELLIQ_TEST_OUTPUT, else ui-snapshots in the working folder.
    static std::filesystem::path snapshotFolder();
    // The one QApplication of a Qt test binary, made on first use and never destroyed
    // (Qt's font database may go first at exit, and the application would then free
    // the app's fonts twice).
    static QApplication& application();

private:
    struct Presenter;
    std::shared_ptr<Presenter> presenter_;
};

}  // namespace ui::testing
