#include "ui/qt/qt_web_view.h"

#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdint>
#include <memory>

#include "ui/qt/qt_platform.h"
#include "ui/web_view.h"
#include "ui/window.h"

namespace ui::qt {

namespace {

// Asks the view before each main-frame navigation; a refused one also ends in a
// failed load, which the view's delegate tells apart by its address.
class GuardedPage : public QWebEnginePage {
public:
    GuardedPage(QWebEngineProfile* profile, WebView& view, QObject* parent)
        : QWebEnginePage(profile, parent), view_(&view) {}
    void forget() { view_ = nullptr; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (!isMainFrame || !view_) return true;
        return view_->shouldNavigate(url.toString(QUrl::FullyEncoded).toStdString());
    }

private:
    WebView* view_;
};

class QtWebViewHost : public WebViewHost {
public:
    explicit QtWebViewHost(WebView& view) : view_(view) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (!loading_) return;
            loading_ = false;
            if (widget_) widget_->stop();
            view_.didFailLoad(current_, "timed out", WebLoadFailure::timedOut);
        });
    }
    ~QtWebViewHost() override {
        timer_.stop();
        if (page_) page_->forget();
        delete widget_.data();  // the page goes with it, before its profile
    }

    void load(const std::string& url, double timeoutSeconds) override {
        ensureWidget();
        if (!widget_) return;
        current_ = url;
        loading_ = true;
        failure_ = WebLoadFailure::other;
        ++loads_;  // a failure still to be told of an earlier load is dropped
        place();
        widget_->load(QUrl(QString::fromStdString(url)));
        timer_.start(static_cast<int>(timeoutSeconds * 1000));
    }
    void stop() override {
        timer_.stop();
        loading_ = false;
        if (widget_) widget_->stop();
    }
    void update() override {
        ensureWidget();
        place();
    }

private:
    void ensureWidget() {
        if (widget_) return;
        Window* window = view_.window();
        QWidget* host = window ? hostWidget(*window) : nullptr;
        if (!host) return;
        // A profile without a storage name is off the record.
        profile_ = std::make_unique<QWebEngineProfile>();
        widget_ = new QWebEngineView(host);
        page_ = new GuardedPage(profile_.get(), view_, widget_);
        widget_->setPage(page_);
        // Why a load failed comes with the page's loading info, which may follow the
        // failure itself: the failure is told once both are in.
        QObject::connect(page_, &QWebEnginePage::loadingChanged, [this](const QWebEngineLoadingInfo& info) {
            if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
            failure_ = info.errorDomain() == QWebEngineLoadingInfo::ConnectionErrorDomain &&
                               info.errorCode() == kInternetDisconnected
                           ? WebLoadFailure::notConnected
                           : WebLoadFailure::other;
        });
        QObject::connect(widget_, &QWebEngineView::loadFinished, [this](bool ok) {
            if (!loading_) return;
            loading_ = false;
            timer_.stop();
            if (ok) {
                view_.didFinishLoad(current_);
                return;
            }
            QMetaObject::invokeMethod(
                widget_,
                [this, load = loads_] {
                    if (load == loads_) view_.didFailLoad(current_, "the page did not load", failure_);
                },
                Qt::QueuedConnection);
        });
        place();
    }

    // The view's frame in the window (y up) as the widget's geometry (y down, below
    // the menu bar when the window has one).
    void place() {
        Window* window = view_.window();
        if (!widget_ || !window) return;
        const Rect r = view_.convertRectTo(view_.bounds(), nullptr);
        const double height = window->contentView().frame().height();
        QMenuBar* bar = menuBar(*window);
        const int top = bar && bar->isVisible() ? bar->height() : 0;
        widget_->setGeometry(int(r.minX()), top + int(height - r.maxY()), int(r.width()), int(r.height()));
        const bool shown = !view_.isHiddenOrHasHiddenAncestor();
        if (widget_->isVisible() != shown) widget_->setVisible(shown);
        // A page that shows takes the keyboard, so Return and Tab work in it at once.
        if (shown && window->isKeyWindow()) widget_->setFocus(Qt::OtherFocusReason);
    }

    WebView& view_;
    std::unique_ptr<QWebEngineProfile> profile_;
    QPointer<QWebEngineView> widget_;
    QPointer<GuardedPage> page_;
    QTimer timer_;
    std::string current_;
    bool loading_ = false;
    WebLoadFailure failure_ = WebLoadFailure::other;
    std::uint64_t loads_ = 0;
    // The browser's network error for a machine with no connection at all.
    static constexpr int kInternetDisconnected = -106;
};

}  // namespace

void installWebViews() {
    WebView::setHostFactory([](WebView& view) { return std::make_unique<QtWebViewHost>(view); });
}

void uninstallWebViews() { WebView::setHostFactory(nullptr); }

}  // namespace ui::qt
