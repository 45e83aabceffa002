/*
 * Records page requests and hands them to a backend host built by one factory shared by all web
 * views. A host is made once the view has a window and a factory is set; until then load() only
 * stores the request. Results return through didFinishLoad() and didFailLoad(), which update the
 * state before they tell the delegate.
 */
#include "ui/web_view.h"

#include <cctype>

#include "foundation/logging.h"
#include "foundation/text.h"
#include "ui/window.h"

namespace ui {

namespace {

WebView::HostFactory& hostFactory() {
    // A function-local static is built on first use, so a factory can be registered even during
    // static initialization.
    static WebView::HostFactory factory;
    return factory;
}

std::string fileURL(const std::filesystem::path& file) {
    return "file://" + foundation::text::percentEncode(std::filesystem::absolute(file).string(), "/");
}

}  // namespace

WebView::WebView(const Rect& frame) : View(frame) {}

WebView::~WebView() = default;

void WebView::setHostFactory(HostFactory factory) { hostFactory() = std::move(factory); }

bool WebView::canShowPages() { return static_cast<bool>(hostFactory()); }

void WebView::ensureHost() {
    if (host_ || !window() || !hostFactory()) return;
    host_ = hostFactory()(*this);
}

void WebView::viewDidMoveToWindow() {
    ensureHost();
    if (host_) {
        host_->update();
        // Starts a load that was requested before there was a host. A move between windows during
        // a load issues the request again.
        if (loading_) host_->load(requestedURL_, timeout_);
    }
}

void WebView::viewDidChangeEffectiveVisibility() {
    if (host_) host_->update();
}

void WebView::setFrame(const Rect& frame) {
    View::setFrame(frame);
    if (host_) host_->update();
}

void WebView::load(const std::string& url, double timeoutSeconds) {
    requestedURL_ = url;
    timeout_ = timeoutSeconds;
    loading_ = true;
    ++loadCount_;
    ensureHost();
    if (host_) host_->load(url, timeoutSeconds);
}

void WebView::loadFile(const std::filesystem::path& file) { load(fileURL(file), 60); }

void WebView::stopLoading() {
    if (host_) host_->stop();
    loading_ = false;
}

bool WebView::shouldNavigate(const std::string& url) { return delegate ? delegate->webViewShouldNavigate(*this, url) : true; }

void WebView::didFinishLoad(const std::string& url) {
    // Cleared before the callback, so a delegate that starts another load from it keeps loading_
    // true.
    loading_ = false;
    if (delegate) delegate->webViewDidFinishLoad(*this, url);
}

void WebView::didFailLoad(const std::string& url, const std::string& error, WebLoadFailure failure) {
    loading_ = false;
    lastFailure_ = failure;
    if (delegate) delegate->webViewDidFailLoad(*this, url, error);
}

}  // namespace ui
