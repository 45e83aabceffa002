/*
 * Shows one help page in a web view, taken from the web or from a file. The constructor settles
 * both sources, viewDidLoad() creates the web view and loadHelp() then picks a source, so a call
 * before viewDidLoad() does nothing. showsLocalCopy_ keeps the choice, and the failure callback
 * reads it.
 */
#include "app/shell/help_view_controller.h"

#include "app/desktop/services.h"
#include "configuration/config.h"
#include "foundation/logging.h"
#include "ui/resources.h"

namespace app {

HelpViewController::HelpViewController(Options options) : options_(std::move(options)) {
    cloudURL_ = options_.cloudURL.empty() ? ui::localized("Help.CloudURL", configuration::Config::helpPageURL())
                                          : options_.cloudURL;
    if (!options_.localFile.empty()) {
        localFile_ = options_.localFile;
    } else {
        // If the resource is not found, localFile_ stays empty and loadLocalCopy() later leaves
        // the web view as it is.
        const auto name = ui::localized("Help.FileURL", "aurvane_help") + ".html";
        if (auto found = ui::Resources::shared().find(name)) localFile_ = *found;
        else VLOG_ERROR("The bundled help page " + name + " is missing from the resources");
    }
    if (!options_.currentStatus) {
        options_.currentStatus = [] {
            auto& reachability = Services::shared().reachability;
            // No reachability object counts as offline, so loadHelp() goes straight to the file.
            return reachability ? reachability->currentStatus() : Reachability::Connection::unavailable;
        };
    }
    title = ui::localized("Help.WindowTitle", "Aurvane Velliq Help");
    preferredContentSize = {760, 600};
}

void HelpViewController::loadView() { setView(std::make_shared<ui::View>(ui::Rect{0, 0, 760, 600})); }

void HelpViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    // The page keeps its first size; the strip below it stays the window's own.
    const auto bounds = view().bounds();
    // A view 600 high gives a page of 600 - 22 = 578; max() prevents a negative height when the
    // view is lower than the margin.
    webView_ = std::make_shared<ui::WebView>(
        ui::Rect{0, 0, bounds.size.width, std::max(0.0, bounds.size.height - kBottomMargin)});
    webView_->delegate = this;
    view().addSubview(webView_);
}

void HelpViewController::loadHelp() {
    if (!webView_) return;
    // Cleared on each call, so a screen that fell back earlier tries the online page again.
    showsLocalCopy_ = false;
    if (options_.currentStatus() == Reachability::Connection::unavailable) {
        loadLocalCopy();
        return;
    }
    webView_->load(cloudURL_, kLoadTimeout);
}

void HelpViewController::loadLocalCopy() {
    if (localFile_.empty()) return;
    showsLocalCopy_ = true;
    webView_->loadFile(localFile_);
}

void HelpViewController::webViewDidFailLoad(ui::WebView&, const std::string& url, const std::string& error) {
    // Only the online page falls back, once: stopping a load reports a second failure.
    if (showsLocalCopy_ || url != cloudURL_) return;
    VLOG_WARNING("The online help page did not load (" + error + "): showing the bundled copy");
    loadLocalCopy();
}

}  // namespace app
