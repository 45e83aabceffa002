/*
 * Runs the tracking service with the real in-house sender against a development backend process
 * and reads back what the backend stored through its admin endpoint. While the network counts as
 * reachable an event goes out over HTTP; otherwise it waits in the defaults store until a
 * reachability notification starts a replay. Answers arrive at their own pace, so tests poll until
 * stored and delayed events reach the expected state. The current server option and its URL
 * overrides are process-wide, and each test has to leave them restored.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/common/app_info.h"
#include "app/tracking/in_house_tracking_data_source.h"
#include "app/tracking/in_house_tracking_events_sender.h"
#include "app/tracking/in_house_tracking_interface.h"
#include "app/tracking/tracking_service.h"
#include "configuration/server_option.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"
#include "support/dev_backend_process.h"
#include "tracking_test_support.h"

namespace {

using configuration::ServerOption;

// The service must accept the client credentials this build sends, so its deployment
// file is written from them.
std::string writeDeployment(const std::filesystem::path& dir) {
    // An output stream does not create missing directories, so the file below could not be written
    // without this.
    std::filesystem::create_directories(dir);
    nlohmann::json environments = nlohmann::json::object();
    for (const auto option : ServerOption::enumerate()) {
        // Production's credentials stay unknown to the service: a build pointed there
        // sends events it refuses for good.
        if (option == ServerOption::production) continue;
        std::string key = option.name();
        // `tolower` is undefined for negative values, which a plain `char` can have; hence the
        // `unsigned char` parameter.
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        // The tests do not connect through this URL: they override the option's address with the
        // backend's `base_url()`.
        environments[key] = {{"url", "http://127.0.0.1:8787/v0"},
                             {"clientAppId", option.kestroAppId()},
                             {"clientAppSecret", option.kestroAppSecret()}};
    }
    const nlohmann::json doc = {{"environments", environments},
                                {"telemetryAppId", "00000000-0000-4000-8000-000000000001"},
                                {"facebookAppId", "000000000000000"},
                                {"flatProfileId", test_support::DevBackendProcess::kFlatProfileId},
                                {"passthroughDspParametersId", test_support::DevBackendProcess::kPassthroughId}};
    const auto path = dir / "deployment.json";
    // The stream is a temporary, so the file is complete and closed before its path is handed to
    // the backend.
    std::ofstream(path) << doc.dump();
    return path.string();
}

class TrackingDevBackendTest : public testing::Test {
protected:
    void SetUp() override {
        // Derived from the defaults file's own path, which keeps the folder beside it and apart
        // from other fixtures' folders.
        deploymentDir_ = defaults_.path().string() + ".deployment";
        test_support::DevBackendOptions options;
        options.deployment_file = writeDeployment(deploymentDir_);
        // The backend refuses events named Flaky but allows another try, and refuses Broken for
        // good. Other names are accepted.
        options.extra_args = {"--reject-events", "Flaky:retryable,Broken"};
        backend_ = std::make_unique<test_support::DevBackendProcess>(options);
        // The sender is given no address or credentials, so what it uses follows from the current
        // option and its override. Both are set before the first event.
        ServerOption::setCurrent(ServerOption::staging);
        ASSERT_TRUE(ServerOption::setURLOverride(ServerOption::staging, backend_->base_url()));

        auto* store = defaults_.get();
        inHouse_ = std::make_shared<app::InHouseTrackingInterface>(
            std::make_shared<app::InHouseTrackingEventsSender>(),
            std::make_shared<app::InHouseTrackingDataSourceImpl>(store),
            [store] { return std::make_shared<app::InHouseTrackingDataSourceImpl>(store); });
        reachability_ = std::make_shared<tracking_test::SwitchableReachability>();
        // No replay queue is passed, so there is none for a test to wait on, and `waitFor` polls
        // instead.
        hub_ = app::TrackingService::create({inHouse_}, reachability_, {store, &center_, nullptr});
    }
    void TearDown() override {
        // The hub goes first, while the backend, the store and the notification center it works
        // with still exist.
        tracking_test::releaseHub(hub_, clock_);
        ServerOption::setURLOverride(ServerOption::staging, std::nullopt);
        ServerOption::setCurrent(ServerOption::production);
        backend_.reset();
        std::filesystem::remove_all(deploymentDir_);
    }

    // A failed request or a status other than 200 reads as an empty array, so a poll simply tries
    // again. A malformed body gives a discarded JSON value instead of an exception.
    nlohmann::json storedEvents() {
        httplib::Client client(backend_->host(), backend_->port());
        const auto res = client.Get("/__admin/events/",
                                   {{test_support::DevBackendProcess::kAdminTokenHeader, backend_->admin_token()}});
        if (!res || res->status != 200) return nlohmann::json::array();
        return nlohmann::json::parse(res->body, nullptr, false);
    }
    std::vector<std::string> storedTypes() {
        std::vector<std::string> types;
        for (const auto& e : storedEvents()) types.push_back(e.value("event_type", ""));
        return types;
    }
    // Moves the virtual clock on while real HTTP traffic runs. The result tells whether `done`
    // came true, so callers must assert it.
    bool waitFor(const std::function<bool()>& done) { return clock_.advanceUntil(done, 30.0, 0.05); }

    foundation::VirtualClock clock_;
    tracking_test::TempDefaults defaults_;
    foundation::NotificationCenter center_;
    std::filesystem::path deploymentDir_;
    std::unique_ptr<test_support::DevBackendProcess> backend_;
    std::shared_ptr<app::InHouseTrackingInterface> inHouse_;
    std::shared_ptr<tracking_test::SwitchableReachability> reachability_;
    std::shared_ptr<app::TrackingService> hub_;
};

TEST_F(TrackingDevBackendTest, EventsArriveWithTheirFields) {
    // The login comes first because the user id is taken when the event is tracked, not added
    // afterwards.
    center_.post("KestroClient_UserDidLoginNotification", nullptr, {{"UserID", std::string("user-42")}});
    hub_->track("ProcessingSession", app::EventParameters{{"duration", "42"}});
    ASSERT_TRUE(waitFor([&] { return storedEvents().size() == 1; }));
    const auto event = storedEvents()[0];
    EXPECT_EQ(event["event_type"], "ProcessingSession");
    EXPECT_EQ(event["event_id"], 0);
    EXPECT_EQ(event["user_id"], "user-42");
    EXPECT_EQ(event["event_properties"], (nlohmann::json{{"duration", "42"}}));
    EXPECT_EQ(event["app_version"], app::appVersion());
    EXPECT_EQ(event["os_name"], "Linux");
    EXPECT_EQ(event["device_model"], app::hardwareModel());
    EXPECT_TRUE(event["session_id"].is_number_integer());
    EXPECT_TRUE(event["event_time"].is_number_integer());
    EXPECT_TRUE(event["device_id"].is_string());
    // The field may be missing or null; only a real value would be wrong.
    EXPECT_FALSE(event.contains("carrier") && !event["carrier"].is_null());
}

TEST_F(TrackingDevBackendTest, OfflineEventsArriveInOrderWhenTheNetworkReturns) {
    reachability_->reachable = false;
    hub_->track("First");
    hub_->track("Second", app::EventParameters{{"value", "On"}});
    hub_->track("Third");
    // Gives a send that should not happen time to show up before the backend is checked.
    clock_.advance(1);
    EXPECT_TRUE(storedEvents().empty());
    reachability_->reachable = true;
    center_.post(app::kReachabilityChangedNotification);
    // Both conditions are needed: the backend stores the events before its answer arrives, and
    // only that answer empties the delayed list.
    ASSERT_TRUE(waitFor([&] { return storedEvents().size() == 3 && hub_->delayedEvents().empty(); }));
    EXPECT_EQ(storedTypes(), (std::vector<std::string>{"First", "Second", "Third"}));
    const auto events = storedEvents();
    // Compared with its neighbour, so the check is about ids being consecutive and not about where
    // they start.
    EXPECT_EQ(events[1]["event_id"], events[0]["event_id"].get<int>() + 1);
    EXPECT_EQ(events[1]["event_properties"], (nlohmann::json{{"value", "On"}}));
}

TEST_F(TrackingDevBackendTest, RefusedEventsAreKeptOnlyWhenRetryable) {
    reachability_->reachable = false;
    hub_->track("Good");
    hub_->track("Flaky");
    hub_->track("Broken");
    reachability_->reachable = true;
    center_.post(app::kReachabilityChangedNotification);
    // Starts with three delayed events and none stored. One of each can only be reached after the
    // answer was handled: Good is stored, Flaky is kept and Broken is gone from both.
    ASSERT_TRUE(waitFor([&] { return hub_->delayedEvents().size() == 1 && storedEvents().size() == 1; }));
    EXPECT_EQ(storedTypes(), std::vector<std::string>{"Good"});
    EXPECT_EQ(hub_->delayedEvents(), (std::vector<app::DelayedEvent>{{"Flaky", std::nullopt}}));
}

TEST_F(TrackingDevBackendTest, ABatchRefusedForItsClientCredentialsIsDroppedNotKept) {
    auto log = std::make_shared<foundation::MemorySink>();
    foundation::Logger::shared().addSink(log);
    // Counts the matching log lines; each comparison adds 1 or 0. The flush makes sure that queued
    // lines are included.
    auto dropLines = [&] {
        foundation::Logger::shared().flush();
        std::size_t n = 0;
        for (const auto& line : log->lines()) n += line.find("events the server refused for good") != std::string::npos;
        return n;
    };
    // The deployment file leaves this option out, so the backend refuses its credentials and with
    // them the whole batch.
    ServerOption::setCurrent(ServerOption::production);
    ASSERT_TRUE(ServerOption::setURLOverride(ServerOption::production, backend_->base_url()));
    reachability_->reachable = false;
    hub_->track("First");
    hub_->track("Second");
    reachability_->reachable = true;
    center_.post(app::kReachabilityChangedNotification);
    // Expected and not asserted, so that a failure here still reaches the cleanup at the end.
    EXPECT_TRUE(waitFor([&] { return dropLines() == 1; }));
    clock_.advance(1);
    // Not stored again, so the next network change has nothing to send.
    EXPECT_TRUE(hub_->delayedEvents().empty());
    center_.post(app::kReachabilityChangedNotification);
    clock_.advance(1);
    // Still one line after the second notification, so no further batch was sent and refused.
    EXPECT_EQ(dropLines(), 1u);
    EXPECT_TRUE(storedEvents().empty());
    foundation::Logger::shared().removeSink(log);
    // `TearDown` clears only the staging override, so this one has to be removed here.
    ServerOption::setURLOverride(ServerOption::production, std::nullopt);
}

TEST_F(TrackingDevBackendTest, ADeadServerLosesNothing) {
    backend_->stop();
    hub_->track("WhileDown");
    // The event was sent live, since the network counts as reachable; it is stored only once that
    // send has failed.
    ASSERT_TRUE(waitFor([&] { return hub_->delayedEvents().size() == 1; }));
    backend_->restart();
    // The address is read again, as it may differ after a restart.
    ASSERT_TRUE(ServerOption::setURLOverride(ServerOption::staging, backend_->base_url()));
    center_.post(app::kReachabilityChangedNotification);
    ASSERT_TRUE(waitFor([&] { return hub_->delayedEvents().empty() && storedEvents().size() == 1; }));
    EXPECT_EQ(storedTypes(), std::vector<std::string>{"WhileDown"});
}

}  // namespace
