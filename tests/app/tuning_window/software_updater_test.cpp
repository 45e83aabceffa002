/*
 * Checks the update check from comparing version numbers up to the alert the user sees. Some tests
 * replace the fetch with a function that answers before it returns, so the result can be asserted
 * on the next line; others go over HTTP to a server on loopback and must advance the virtual clock
 * until the answer lands. A probe reports to the delegate without showing anything, while the
 * background check also shows its result. Counts in the recorder and the updater's last found item
 * carry over from one check to the next, so later assertions depend on the order of the calls
 * before them.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "app/tuning_window/software_updater.h"
#include "foundation/run_loop.h"
#include "support/dev_backend_process.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "ui/platform.h"
#include "ui/testing/driver.h"

using app::SoftwareUpdater;

namespace {

// The counts are never reset, so each expectation is a running total over all checks made so far,
// also when two updaters share one recorder.
struct Recorder : app::SoftwareUpdaterDelegate {
    void updaterDidFindValidUpdate() override { ++found; }
    void updaterDidNotFindUpdate() override { ++notFound; }
    int found = 0, notFound = 0;
};

// Version 0.1.0 checking a feed whose every fetch gives `answer`.
SoftwareUpdater::Options feedAnswering(app::UpdateFeedResponse answer) {
    SoftwareUpdater::Options options;
    // Not contacted, because the replaced fetch ignores the address it is handed.
    options.feedURL = "http://127.0.0.1:1/update-feed.json";
    options.currentVersion = "0.1.0";
    // The answer is captured by copy, so each check gets the same one, and `done` runs inside the
    // call, so no clock step is needed to deliver it.
    options.fetch = [answer](const std::string&, std::function<void(app::UpdateFeedResponse)> done) { done(answer); };
    return options;
}

}  // namespace

TEST(SoftwareUpdaterTest, VersionsCompareByNumericParts) {
    // Parts compare as numbers, so 10 beats 9 in "1.10.0" against "1.9.3", where a text comparison
    // would say the opposite. A missing part and a part that is no number both count as zero:
    // "1.2" and "1.2.x" equal "1.2.0", and the empty version is below "0.0.1".
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {{"1.10.0", "1.9.3", 1}, {"1.2", "1.2.0", 0}, {"0.1.0", "0.1.1", -1}, {"2", "10", -1},
                 {"1.2.x", "1.2.0", 0}, {"", "0.0.1", -1}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(SoftwareUpdater::compareVersions(c.a, c.b), c.expected);
    }
}

TEST(SoftwareUpdaterTest, FeedNeedsAVersionAndAWebPage) {
    auto item = SoftwareUpdater::parseFeed(R"({"version": "0.2.0", "url": "https://example.org/velliq"})");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->version, "0.2.0");
    EXPECT_EQ(item->pageURL, "https://example.org/velliq");
    // Each text fails at a different step: not JSON, not an object, no url, a version that is a
    // number instead of a string, and last two urls that are strings but not web addresses.
    for (const char* bad : {"", "[]", "{\"version\": \"0.2.0\"}", "{\"version\": 2, \"url\": \"https://x\"}",
                            "{\"version\": \"0.2.0\", \"url\": \"file:///etc/passwd\"}",
                            "{\"version\": \"0.2.0\", \"url\": \"--help\"}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SoftwareUpdater::parseFeed(bad));
    }
}

TEST(SoftwareUpdaterTest, ProbeTellsTheDelegateAndTheBackgroundCheckShowsTheResult) {
    foundation::VirtualClock clock;
    // The fetch captures this by reference, so assigning a new body changes what the next check
    // reads. Left empty it would mean a failed fetch, and the error text would be filled in
    // instead.
    std::optional<std::string> body;
    std::vector<std::string> shown;
    int nothingShown = 0;
    SoftwareUpdater::Options options;
    options.feedURL = "http://127.0.0.1:1/update-feed.json";
    options.currentVersion = "0.1.0";
    options.fetch = [&](const std::string&, std::function<void(app::UpdateFeedResponse)> done) {
        done({body, body ? "" : "The update server could not be reached."});
    };
    options.presentUpdate = [&](const app::UpdateFeedItem& item) { shown.push_back(item.version); };
    options.presentNoUpdate = [&] { ++nothingShown; };
    auto updater = SoftwareUpdater::create(options);
    auto delegate = std::make_shared<Recorder>();
    updater->setDelegate(delegate);

    body = R"({"version": "0.1.0", "url": "https://example.org"})";
    updater->probeForUpdateInformation();
    EXPECT_EQ(delegate->notFound, 1);
    body = R"({"version": "0.2.0", "url": "https://example.org"})";
    updater->probeForUpdateInformation();
    EXPECT_EQ(delegate->found, 1);
    // The probe did find 0.2.0, as the delegate's count shows, yet nothing reached the present
    // callbacks.
    EXPECT_TRUE(shown.empty());
    updater->checkForUpdatesInBackground();
    // Exactly one entry: the background check added it, and neither of the earlier probes did.
    EXPECT_EQ(shown, std::vector<std::string>{"0.2.0"});
    body = R"({"version": "0.1.0", "url": "https://example.org"})";
    updater->checkForUpdatesInBackground();
    // The background check tells the delegate too, which takes this total from 1 to 2.
    EXPECT_EQ(delegate->notFound, 2);
    EXPECT_EQ(nothingShown, 1);
}

#ifdef VELLIQ_DEV_BACKEND_BINARY
TEST(SoftwareUpdaterTest, TheLocalBackendAnnouncesANewerReleaseWhenToldTo) {
    foundation::VirtualClock clock;
    test_support::DevBackendProcess backend;
    SoftwareUpdater::Options options;
    options.feedURL = backend.base_url() + "/app/update-feed.json";
    options.currentVersion = "0.1.0";
    // No fetch is set in these options, so the updater makes real requests to the backend process
    // and the answers have to be waited for.
    auto updater = SoftwareUpdater::create(options);
    auto delegate = std::make_shared<Recorder>();
    updater->setDelegate(delegate);

    // At start it announces this build's own version: nothing newer.
    SoftwareUpdater::Options same = options;
    same.currentVersion = VELLIQ_PROJECT_VERSION;
    // A second updater with the same delegate. The first has not checked anything yet, so the
    // count awaited below can only come from this one.
    auto sameVersion = SoftwareUpdater::create(same);
    sameVersion->setDelegate(delegate);
    sameVersion->probeForUpdateInformation();
    ASSERT_TRUE(clock.advanceUntil([&] { return delegate->notFound == 1; }, 30.0, 0.05));

    httplib::Client client(backend.host(), backend.port());
    const auto res = client.Put("/__admin/update_feed/",
                                {{test_support::DevBackendProcess::kAdminTokenHeader, backend.admin_token()}},
                                R"({"version": "99.0.0", "url": "https://aurvane-velliq.example/release/99"})",
                                "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // Without the admin token header the change must be refused. The page address asserted at the
    // end shows that this body, which has no url, did not replace the accepted one.
    const auto refused = client.Put("/__admin/update_feed/", R"({"version": "99.0.0"})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);

    updater->probeForUpdateInformation();
    ASSERT_TRUE(clock.advanceUntil([&] { return delegate->found == 1; }, 30.0, 0.05));
    ASSERT_TRUE(updater->lastFoundItem());
    EXPECT_EQ(updater->lastFoundItem()->version, "99.0.0");
    EXPECT_EQ(updater->lastFoundItem()->pageURL, "https://aurvane-velliq.example/release/99");
}
#endif

TEST(SoftwareUpdaterTest, TheBackgroundCheckOwnDialogNamesTheNewVersion) {
    foundation::VirtualClock clock;
    ui::testing::Driver driver;
    const auto options = feedAnswering({R"({"version": "0.2.0", "url": "https://example.org/velliq"})", ""});
    // With no presentUpdate callback in the options, the updater puts up its own alert.
    auto updater = SoftwareUpdater::create(options);
    // The answer has to be queued before the check starts, since the alert takes it when it
    // appears.
    driver.answerNextAlert(ui::AlertSecondButtonReturn);  // "Later": nothing opens
    updater->checkForUpdatesInBackground();
    clock.advance(0.1);
    ASSERT_EQ(driver.alertsShown().size(), 1u);
    EXPECT_EQ(driver.alertsShown()[0], "A new version of Aurvane Velliq is available");
}

// A feed that fails tells nothing: the last answer, the delegate and what the user sees
// stay as they were, a log line says what went wrong, and only the check the user asked
// for says it could not check, and why.
TEST(SoftwareUpdaterTest, AFailedCheckChangesNothingAndOnlyTheAskedForCheckSaysWhy) {
    struct Case {
        const char* name;
        int status;  // 0: nothing listens any more
        const char* body;
        // A fragment to look for in the failure text, not the whole message.
        const char* why;
    };
    const Case cases[] = {
        {"server error", 500, R"({"error": "unavailable"})", "HTTP status 500"},
        {"malformed JSON", 200, R"({"version": "0.2.0", "url": )", "not an update feed"},
        {"no feed in the JSON", 200, R"({"versions": []})", "not an update feed"},
        {"connection refused", 0, "", "could not be reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        foundation::VirtualClock clock;
        auto server = std::make_unique<velliq_test::LoopbackServer>();
        // A good answer comes first, so that there is a found item and a delegate count which the
        // failure could wrongly change.
        server->reply("GET", "/update-feed.json", 200, R"({"version": "0.2.0", "url": "https://example.org/0.2"})");
        std::vector<std::string> failures;
        int answersShown = 0;
        SoftwareUpdater::Options options;
        options.feedURL = server->baseURL() + "/update-feed.json";
        options.currentVersion = "0.1.0";
        options.presentUpdate = [&](const app::UpdateFeedItem&) { ++answersShown; };
        options.presentNoUpdate = [&] { ++answersShown; };
        options.presentCheckFailed = [&](const std::string& failure) { failures.push_back(failure); };
        auto updater = SoftwareUpdater::create(options);
        auto delegate = std::make_shared<Recorder>();
        updater->setDelegate(delegate);
        updater->probeForUpdateInformation();
        ASSERT_TRUE(clock.advanceUntil([&] { return delegate->found == 1; }, 30.0, 0.05));

        // Status 0 destroys the server, so its port refuses connections; the options hold their
        // own copy of the address, which stays usable.
        if (c.status) server->reply("GET", "/update-feed.json", c.status, c.body);
        else server.reset();
        // Created after the successful probe, so that it records the failing checks alone.
        test_support::LogCapture log;
        updater->probeForUpdateInformation();
        // A failed probe calls neither the delegate nor a callback, so the log line is the one
        // sign that it has ended.
        EXPECT_TRUE(clock.advanceUntil([&] { return log.contains("Update check failed"); }, 30.0, 0.05));
        EXPECT_TRUE(failures.empty()) << "the silent probe shows nothing";
        updater->checkForUpdatesInBackground();
        ASSERT_TRUE(clock.advanceUntil([&] { return !failures.empty(); }, 30.0, 0.05));
        // Gives a second report time to arrive; without it the check for exactly one failure could
        // pass too early.
        clock.advance(0.1);

        EXPECT_EQ(delegate->found, 1);
        EXPECT_EQ(delegate->notFound, 0);
        ASSERT_TRUE(updater->lastFoundItem());
        EXPECT_EQ(updater->lastFoundItem()->version, "0.2.0");
        EXPECT_EQ(answersShown, 0);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find(c.why), std::string::npos) << failures[0];
        EXPECT_TRUE(log.contains("Update check failed: the feed " + options.feedURL + " could not be used: " +
                                 failures[0]));
    }
}

TEST(SoftwareUpdaterTest, TheOwnDialogOfAFailedCheckSaysItCouldNotCheckAndWhy) {
    foundation::VirtualClock clock;
    ui::testing::Driver driver;
    const auto options = feedAnswering({std::nullopt, "The update server answered with HTTP status 503."});
    auto updater = SoftwareUpdater::create(options);
    std::string informative;
    // A function instead of a fixed button, because the alert's text has to be copied while the
    // alert is open.
    driver.answerNextAlert([&](ui::Alert& alert) {
        informative = alert.informativeText;
        return ui::AlertFirstButtonReturn;
    });
    updater->checkForUpdatesInBackground();
    clock.advance(0.1);
    ASSERT_EQ(driver.alertsShown().size(), 1u);
    EXPECT_EQ(driver.alertsShown()[0], "Could not check for updates");
    EXPECT_NE(informative.find("could not find out whether a newer version is available"), std::string::npos)
        << informative;
    EXPECT_NE(informative.find("The update server answered with HTTP status 503."), std::string::npos) << informative;
    // A leftover "%@" would mean that a placeholder in the message was shown to the user instead
    // of being filled in.
    EXPECT_EQ(informative.find("%@"), std::string::npos);
}
