// The help screen: which page it asks for, its web view's frame, and the fall back to
// the bundled copy.
#include "app/shell/help_view_controller.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using Connection = app::Reachability::Connection;

// The status is fixed when the screen is made. view() is called for its effect, so the view has
// been asked for before a test reaches for webView() or its frame.
std::shared_ptr<app::HelpViewController> helpScreen(Connection status) {
    app::HelpViewController::Options options;
    options.currentStatus = [status] { return status; };
    options.cloudURL = "https://help.example.org/linux_help.html";
    auto controller = std::make_shared<app::HelpViewController>(options);
    controller->view();
    return controller;
}

TEST(HelpViewControllerTest, OfflineTheBundledPageElseTheOnlineOne) {
    // Only `unavailable` leads to the bundled page. `none` goes online like the two real
    // connections, so an undecided status does not keep the user from the current page.
    for (const auto status : {Connection::unavailable, Connection::none, Connection::wifi, Connection::cellular}) {
        auto help = helpScreen(status);
        help->loadHelp();
        const auto& url = help->webView()->requestedURL();
        if (status == Connection::unavailable) {
            EXPECT_EQ(url.rfind("file://", 0), 0u) << url;
            EXPECT_NE(url.find("/help/aurvane_help.html"), std::string::npos) << url;
            EXPECT_TRUE(std::filesystem::exists(help->helpFileLocalURL()));
        } else {
            EXPECT_EQ(url, "https://help.example.org/linux_help.html");
            EXPECT_EQ(help->webView()->requestedTimeout(), 60);
        }
    }
}

TEST(HelpViewControllerTest, TheWebViewIsTwentyTwoPointsShorterThanItsContainer) {
    auto help = helpScreen(Connection::wifi);
    const auto container = help->view().bounds();
    const auto frame = help->webView()->frame();
    EXPECT_EQ(frame.origin.x, 0);
    EXPECT_EQ(frame.origin.y, 0);
    EXPECT_EQ(frame.size.width, container.size.width);
    EXPECT_EQ(frame.size.height, container.size.height - 22);
}

TEST(HelpViewControllerTest, AnOnlinePageThatFailsFallsBackToTheBundledCopyOnce) {
    auto help = helpScreen(Connection::wifi);
    help->loadHelp();
    auto& web = *help->webView();
    // The failure is reported by hand, with the address now being requested, so the fall back is
    // tested without waiting for a network.
    web.didFailLoad(web.requestedURL(), "Host not found");
    EXPECT_TRUE(help->showsLocalCopy());
    EXPECT_EQ(web.requestedURL().rfind("file://", 0), 0u);
    // The stop that ended the first load reports once more: nothing further happens.
    web.didFailLoad("https://help.example.org/linux_help.html", "Operation canceled");
    // Two loads in all: the online page and the bundled copy. A late report about the first
    // address must not start a third.
    EXPECT_EQ(web.loadCount(), 2);
    // A failure of the bundled copy itself is left on screen.
    web.didFailLoad(web.requestedURL(), "gone");
    EXPECT_EQ(web.loadCount(), 2);
}

TEST(HelpViewControllerTest, EachOpeningMakesANewScreenThatLoadsAgain) {
    auto first = helpScreen(Connection::wifi);
    first->loadHelp();
    auto second = helpScreen(Connection::wifi);
    second->loadHelp();
    // Both screens are alive here, so different pointers mean two web views, and the count of one
    // shows that the second did not inherit the first one's load.
    EXPECT_NE(first->webView(), second->webView());
    EXPECT_EQ(second->webView()->loadCount(), 1);
}

}  // namespace
