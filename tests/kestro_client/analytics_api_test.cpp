/*
 * Exercises one client call, the posting of a batch of app events, and checks the request that
 * goes out and the result that comes back. Requests are read back from the fixture's transport,
 * which also supplies the answers. The call completes asynchronously, so the tests pump until
 * their callbacks have run before looking at what was stored. The batch test instead hands a table
 * of cases to the shared endpoint check.
 */
#include <gtest/gtest.h>

#include "kestro_client/apis/analytics_api.h"
#include "kestro_client/endpoint_fixture.h"

using namespace kestro;
using kestro_test::Done;
using kestro_test::EndpointCase;
using kestro_test::erase;
using Json = nlohmann::json;

namespace {

class AnalyticsAPITest : public kestro_test::EndpointTest {};

std::shared_ptr<AppEvent> event(std::int64_t id, const std::string& type) {
    auto event = std::make_shared<AppEvent>();
    event->eventId = id;
    event->eventType = type;
    return event;
}

// Adapts a callback that wants just the error to the two-argument completion of the call. The
// empty value is dropped, since it carries no data, and the callback is captured by copy so the
// result does not depend on the argument's lifetime.
AnalyticsAPI::RecordEventsCompletion recordDone(Done done) {
    return [done](std::optional<Empty>, std::optional<Error> error) { done(std::move(error)); };
}

TEST_F(AnalyticsAPITest, RecordEventsPostsTheBatchAsOneArray) {
    const std::vector<std::shared_ptr<AppEvent>> events = {event(1, "AppLaunch"), event(2, "ProfileChanged")};
    // Each case pairs a builder with the matching direct call, so both routes are held to the same
    // method, path and body. The lambdas of the first case borrow the event list by reference, so
    // it must outlive the table.
    const std::vector<EndpointCase> cases = {
        {"two events", [&] { return erase(AnalyticsAPI::recordEventsWithRequestBuilder(events, "YXBwOnNlY3JldA==")); },
         [&](Done d) { AnalyticsAPI::recordEvents(events, "YXBwOnNlY3JldA==", std::nullopt, std::nullopt, recordDone(d)); },
         "POST", "/events/", "",
         Json::array({{{"event_id", 1}, {"event_type", "AppLaunch"}}, {{"event_id", 2}, {"event_type", "ProfileChanged"}}}),
         true, true, false},
        {"no events", [] { return erase(AnalyticsAPI::recordEventsWithRequestBuilder({}, "auth")); },
         [](Done d) { AnalyticsAPI::recordEvents({}, "auth", std::nullopt, std::nullopt, recordDone(d)); },
         "POST", "/events/", "", Json::array(), true, true, false},
    };
    for (const auto& endpoint : cases) checkEndpoint(endpoint);
    // Reads the last request sent, so the case without events must stay last in the table. An
    // empty batch still has a body, the two characters of an empty array.
    EXPECT_EQ(*transport->requests().back().body, "[]");
}

TEST_F(AnalyticsAPITest, HeadersCarryClientAuthAndOnlyTheGivenForwardingFields) {
    SwaggerClientAPI::setToken("tok");
    int count = 0;
    // All three calls share this counter by reference, so the test must not return before it
    // reaches 3.
    const auto done = [&](std::optional<Empty>, std::optional<Error>) { ++count; };
    AnalyticsAPI::recordEvents({}, "auth", std::nullopt, std::nullopt, done);
    AnalyticsAPI::recordEvents({}, "auth", "10.0.0.1", std::nullopt, done);
    AnalyticsAPI::recordEvents({}, "auth", "10.0.0.1", "1.2.3.4", done);
    pumpUntil([&] { return count == 3; });
    const auto requests = transport->requests();
    // Stops the test here on a mismatch, because the checks below index the requests by call
    // order.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.headers.at("X-XR-Client-Auth"), "auth");
        EXPECT_EQ(request.headers.at("Authorization"), "Bearer tok");
        EXPECT_EQ(request.headers.at("Content-Type"), "application/json");
    }
    // Absence is tested with count, as at would throw for a missing key. Request 0 has neither
    // field, request 1 has just the real address and request 2 adds the forwarded one.
    EXPECT_EQ(requests[0].headers.count("X-Real-Ip"), 0u);
    EXPECT_EQ(requests[0].headers.count("X-Forwarded-For"), 0u);
    EXPECT_EQ(requests[1].headers.at("X-Real-Ip"), "10.0.0.1");
    EXPECT_EQ(requests[1].headers.count("X-Forwarded-For"), 0u);
    EXPECT_EQ(requests[2].headers.at("X-Forwarded-For"), "1.2.3.4");
}

TEST_F(AnalyticsAPITest, CompletionGetsTheEmptyValueOrTheError) {
    std::vector<std::pair<std::optional<Empty>, std::optional<Error>>> results;
    const auto done = [&](std::optional<Empty> data, std::optional<Error> error) { results.emplace_back(data, error); };
    AnalyticsAPI::recordEvents({event(7, "AppLaunch")}, "auth", std::nullopt, std::nullopt, done);
    // The first call must finish before the answer changes to 400, or it could receive the
    // rejection meant for the second.
    pumpUntil([&] { return results.size() == 1; });
    // The rejection is itself JSON, but it travels as a string inside the message field. Dumping
    // escapes its quotes, and the description checked below must give back the unescaped text.
    const std::string rejection = R"({"errors":[{"event_id":7,"retryable":false}]})";
    transport->answer(400, Json{{"message", rejection}}.dump());
    AnalyticsAPI::recordEvents({event(7, "AppLaunch")}, "auth", std::nullopt, std::nullopt, done);
    pumpUntil([&] { return results.size() == 2; });

    ASSERT_EQ(results.size(), 2u);
    // Exactly one side of each pair is set: the value on success, the error on rejection.
    EXPECT_TRUE(results[0].first.has_value());
    EXPECT_FALSE(results[0].second);
    EXPECT_FALSE(results[1].first.has_value());
    ASSERT_TRUE(results[1].second);
    EXPECT_EQ(results[1].second->code, 400);
    EXPECT_EQ(results[1].second->localizedDescription(), rejection);
    EXPECT_FALSE(logged("AppLaunch"));  // event bodies never reach the log
}

}  // namespace
