// Web views on Qt WebEngine under the test display: a page loads, a refused navigation
// is asked before it loads and fails, an address that does not answer fails, and on a
// machine without a connection a page fails as not connected.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"
#include "ui/web_view.h"
#include "ui/window.h"

namespace {

class Recorder : public ui::WebViewDelegate {
public:
    bool webViewShouldNavigate(ui::WebView&, const std::string& url) override {
        asked.push_back(url);
        return url.find("#refused") == std::string::npos;
    }
    void webViewDidFinishLoad(ui::WebView&, const std::string& url) override { finished.push_back(url); }
    void webViewDidFailLoad(ui::WebView& view, const std::string& url, const std::string&) override {
        failed.push_back(url);
        failures.push_back(view.lastLoadFailure());
    }
    std::vector<std::string> asked, finished, failed;
    std::vector<ui::WebLoadFailure> failures;
};

bool pump(const std::function<bool()>& done, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A shown window with a web view that reports to `recorder`; none when the window
// never got its desktop widget.
std::pair<std::shared_ptr<ui::Window>, std::shared_ptr<ui::WebView>> openWebWindow(Recorder& recorder) {
    ui::qt::install(ui::testing::Driver::application());
    auto window = ui::Window::make({100, 100, 400, 300});
    auto web = std::make_shared<ui::WebView>(ui::Rect{0, 0, 400, 278});
    web->delegate = &recorder;
    window->contentView().addSubview(web);
    window->makeKeyAndOrderFront();
    if (!pump([&] { return ui::qt::hostWidget(*window) != nullptr; }, 10)) return {};
    return {window, web};
}

TEST(WebViewTest, PagesLoadRefusedNavigationsFailAndDeadAddressesFail) {
    const auto page = std::filesystem::temp_directory_path() / "velliq-web-view-test.html";
    std::ofstream(page) << "<!DOCTYPE html><html><body><h1>Hello</h1></body></html>";

    Recorder recorder;
    auto [window, web] = openWebWindow(recorder);
    ASSERT_TRUE(window && web);

    web->loadFile(page);
    ASSERT_TRUE(pump([&] { return !recorder.finished.empty() || !recorder.failed.empty(); })) << "no answer";
    ASSERT_EQ(recorder.finished.size(), 1u);
    EXPECT_EQ(recorder.finished[0], web->requestedURL());
    ASSERT_FALSE(recorder.asked.empty());
    EXPECT_EQ(recorder.asked.back().rfind("file://", 0), 0u);

    // The delegate sees the whole address, fragment included, and refuses it.
    // Another document (a change of fragment alone is no navigation).
    const auto other = std::filesystem::temp_directory_path() / "velliq-web-view-other.html";
    std::ofstream(other) << "<!DOCTYPE html><html><body>Other</body></html>";
    const auto refused = "file://" + other.string() + "#refused";
    web->load(refused, 60);
    ASSERT_TRUE(pump([&] { return !recorder.failed.empty(); })) << "refused navigation reported no failure";
    EXPECT_EQ(recorder.asked.back(), refused);
    EXPECT_EQ(recorder.failed.back(), refused);

    // Assistive technology asks about every object, WebEngine's own among them (built
    // without run-time type information): a focus change into the page is such a question.
    if (QWidget* host = ui::qt::hostWidget(*window)) {
        host->activateWindow();
        for (QWidget* w : host->findChildren<QWidget*>()) w->setFocus();
    }
    QApplication::processEvents(QEventLoop::AllEvents, 100);
    std::vector<QObject*> objects;
    for (QWidget* w : QApplication::allWidgets()) {
        objects.push_back(w);
        for (QObject* o : w->findChildren<QObject*>()) objects.push_back(o);
    }
    for (QWindow* w : QGuiApplication::allWindows()) {
        objects.push_back(w);
        for (QObject* o : w->findChildren<QObject*>()) objects.push_back(o);
    }
    if (QObject* focus = QGuiApplication::focusObject()) objects.push_back(focus);
    int answered = 0;
    for (QObject* o : objects)
        if (QAccessible::queryAccessibleInterface(o)) ++answered;
    EXPECT_GT(answered, 0) << "the window itself has an accessible interface";

    web->load("http://127.0.0.1:9/", 60);
    ASSERT_TRUE(pump([&] { return recorder.failed.size() == 2; })) << "a dead address did not fail";
    EXPECT_EQ(recorder.finished.size(), 1u);
    EXPECT_EQ(recorder.failures.back(), ui::WebLoadFailure::other) << "a refused connection is not being offline";
    window->close();
    std::filesystem::remove(page);
    std::filesystem::remove(other);
}

// Run by CTest inside a network namespace with no interface up (the machine offline).
TEST(WebViewOfflineTest, APageOnAMachineWithoutAConnectionFailsAsNotConnected) {
    if (!std::getenv("VELLIQ_TEST_OFFLINE")) GTEST_SKIP() << "needs a machine without a connection";
    Recorder recorder;
    auto [window, web] = openWebWindow(recorder);
    ASSERT_TRUE(window && web);
    web->load("https://www.example.com/dialog", 60);
    ASSERT_TRUE(pump([&] { return !recorder.failed.empty() || !recorder.finished.empty(); })) << "no answer";
    ASSERT_EQ(recorder.failed.size(), 1u);
    EXPECT_EQ(recorder.failures[0], ui::WebLoadFailure::notConnected);
    window->close();
}

}  // namespace
