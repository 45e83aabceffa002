#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/account/reachability.h"
#include "ui/view_controller.h"
#include "ui/web_view.h"

namespace app {

// The help window's screen: a web view with the online help page, or the copy among
// the app's resources while the computer is offline or when the online page does not
// load.
class HelpViewController : public ui::ViewController, public ui::WebViewDelegate {
public:
    static constexpr const char* kIdentifier = "HelpViewController";
    static constexpr double kLoadTimeout = 60;
    static constexpr double kBottomMargin = 22;

    struct Options {
        std::function<Reachability::Connection()> currentStatus;  // empty: Services' reachability
        std::string cloudURL;                                      // empty: "Help.CloudURL" or the deployment's page
        std::filesystem::path localFile;                           // empty: "Help.FileURL" + ".html" in the resources
    };

    explicit HelpViewController(Options options = {});
    const char* className() const override { return "HelpViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    // Loads the page; called each time the help window is shown with a new screen.
    void loadHelp();

    const std::shared_ptr<ui::WebView>& webView() const { return webView_; }
    const std::string& helpFileCloudURL() const { return cloudURL_; }
    const std::filesystem::path& helpFileLocalURL() const { return localFile_; }
    bool showsLocalCopy() const { return showsLocalCopy_; }

    void webViewDidFailLoad(ui::WebView& view, const std::string& url, const std::string& error) override;

private:
    void loadLocalCopy();

    Options options_;
    std::string cloudURL_;
    std::filesystem::path localFile_;
    std::shared_ptr<ui::WebView> webView_;
    bool showsLocalCopy_ = false;
};

}  // namespace app
