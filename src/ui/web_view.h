#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ui/view.h"

namespace ui {

class WebView;

// Why a load failed, where the backend can tell.
enum class WebLoadFailure { other, timedOut, notConnected };

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // Asked before each navigation loads, with the whole address (fragment included);
    // false refuses it. A refused navigation also reports a failed load.
    virtual bool webViewShouldNavigate(WebView&, const std::string& url) {
        (void)url;
        return true;
    }
    virtual void webViewDidFinishLoad(WebView&, const std::string& url) { (void)url; }
    virtual void webViewDidFailLoad(WebView&, const std::string& url, const std::string& error) {
        (void)url;
        (void)error;
    }
};

// What a backend does for a web view: the page itself lives there.
class WebViewHost {
public:
    virtual ~WebViewHost() = default;
    virtual void load(const std::string& url, double timeoutSeconds) = 0;
    virtual void stop() = 0;
    // The view's frame or visibility changed.
    virtual void update() {}
};

// A web page inside a window. Its store is never persistent: nothing a page keeps
// (cookies, storage, cache) outlives the view. Without a backend (headless, tests) it
// only records what it was asked to load; tests report the page's answers through
// the backend calls below.
class WebView : public View {
public:
    explicit WebView(const Rect& frame = {});
    ~WebView() override;
    const char* className() const override { return "WebView"; }

    // Loads an address; a load still going after `timeoutSeconds` fails with "timed out".
    void load(const std::string& url, double timeoutSeconds = 60);
    // Loads a local file, with read access to that file only.
    void loadFile(const std::filesystem::path& file);
    void stopLoading();

    const std::string& requestedURL() const { return requestedURL_; }
    double requestedTimeout() const { return timeout_; }
    bool isLoading() const { return loading_; }
    int loadCount() const { return loadCount_; }

    WebViewDelegate* delegate = nullptr;

    // Backend calls.
    bool shouldNavigate(const std::string& url);
    void didFinishLoad(const std::string& url);
    void didFailLoad(const std::string& url, const std::string& error, WebLoadFailure failure = WebLoadFailure::other);
    // Of the last failed load, for the delegate while it hears of it (and after).
    WebLoadFailure lastLoadFailure() const { return lastFailure_; }

    // The backend makes a host for each web view that enters a window it shows.
    using HostFactory = std::function<std::unique_ptr<WebViewHost>(WebView&)>;
    static void setHostFactory(HostFactory factory);
    // True where a backend shows pages (not headless).
    static bool canShowPages();
    WebViewHost* host() const { return host_.get(); }

    void setFrame(const Rect& frame) override;
    void viewDidMoveToWindow() override;
    void viewDidChangeEffectiveVisibility() override;

private:
    void ensureHost();
    std::string requestedURL_;
    double timeout_ = 60;
    bool loading_ = false;
    WebLoadFailure lastFailure_ = WebLoadFailure::other;
    int loadCount_ = 0;
    std::unique_ptr<WebViewHost> host_;
};

}  // namespace ui
