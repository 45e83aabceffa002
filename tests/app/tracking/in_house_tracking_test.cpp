/*
 * Drives in-house tracking with a fake sender: the interface turns events into numbered records,
 * hands them over as one batch and reports back the events worth keeping. The fake answers inside
 * `send`, so results can be checked as soon as `track` returns. Ids come from a counter in a
 * defaults file, which lets them continue across data sources and store objects. The other tests
 * cover the real sender's auth header and error mapping, and the readers of system facts and
 * locale names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/common/app_info.h"
#include "app/tracking/device_facts.h"
#include "app/tracking/in_house_tracking_data_source.h"
#include "app/tracking/in_house_tracking_events_sender.h"
#include "app/tracking/in_house_tracking_interface.h"
#include "configuration/server_option.h"
#include "foundation/logging.h"
#include "foundation/text.h"
#include "tracking_test_support.h"

namespace {

using app::InHouseEvent;
using app::InHouseTrackingEventsSenderError;
using Kind = InHouseTrackingEventsSenderError::Kind;

// Copies each batch and then answers at once, on the caller's thread, with whatever `answer`
// holds. An empty `answer` stands for success, so a test sets it before calling `track` and resets
// it to let sends succeed again.
class RecordingSender : public app::InHouseTrackingEventsSending {
public:
    void send(const std::vector<InHouseEvent>& events, app::InHouseSendCompletion completion) override {
        sends.push_back(events);
        if (completion) completion(answer);
    }
    std::vector<std::vector<InHouseEvent>> sends;
    std::optional<InHouseTrackingEventsSenderError> answer;
};

class InHouseTrackingTest : public testing::Test {
protected:
    void SetUp() override {
        sender_ = std::make_shared<RecordingSender>();
        interface_ = makeInterface();
    }
    // The first data source and those made by the factory share one store, so the event count
    // carries on when a source is replaced. The factory captures the raw store pointer by value
    // and does not depend on `this`.
    std::unique_ptr<app::InHouseTrackingInterface> makeInterface() {
        auto* store = defaults_.get();
        return std::make_unique<app::InHouseTrackingInterface>(
            sender_, std::make_shared<app::InHouseTrackingDataSourceImpl>(store),
            [store] { return std::make_shared<app::InHouseTrackingDataSourceImpl>(store); });
    }
    // Declared first and so destroyed last: the interface's factory keeps a raw pointer to this
    // store.
    tracking_test::TempDefaults defaults_;
    std::shared_ptr<RecordingSender> sender_;
    std::unique_ptr<app::InHouseTrackingInterface> interface_;
};

TEST_F(InHouseTrackingTest, EventIdsStartAtZeroAndContinueAcrossARestart) {
    interface_->track("A", std::nullopt, nullptr);
    interface_->track("B", std::nullopt, nullptr);
    ASSERT_EQ(sender_->sends.size(), 2u);
    // The defaults are fresh for each test, so counting starts at 0.
    EXPECT_EQ(sender_->sends[0][0].eventId, 0);
    EXPECT_EQ(sender_->sends[1][0].eventId, 1);
    // A new process: a fresh store object on the same file.
    foundation::UserDefaults nextRun(defaults_.path().string());
    app::InHouseTrackingDataSourceImpl source(&nextRun);
    EXPECT_EQ(source.nextEventId(), 2);
    // The stored number is the next free id, not the last one used: after handing out 2 the file
    // holds 3.
    EXPECT_EQ(nextRun.integerForKey("InHouseTracking_EventId"), 3);
}

// A full disk: the counter is read but cannot be saved. The ids must still differ
// (the backend keeps one event per id), and the first save that works again stores
// where they got to.
TEST_F(InHouseTrackingTest, EventIdsStayUniqueWhileTheCounterCannotBeSaved) {
    // The folder of this defaults file is a plain file: every save fails.
    const auto folder = defaults_.path().parent_path() / ("full-disk-" + defaults_.path().stem().string());
    // Clears what an aborted run may have left. A real directory here would let the saves succeed
    // and defeat the test.
    std::filesystem::remove_all(folder);
    // The temporary stream closes at the end of the statement, so the blocking file exists before
    // the store is first used.
    std::ofstream(folder) << "not a folder";
    const std::string path = (folder / "defaults.json").string();
    foundation::UserDefaults full(path);
    // The counter has to start from a registered default, since a value cannot be saved to this
    // path. The first id is therefore 3.
    full.registerDefaults({{app::InHouseTrackingDataSourceImpl::kEventIdKey, foundation::Value(3)}});
    auto log = std::make_shared<foundation::MemorySink>();
    foundation::Logger::shared().addSink(log);
    // Shares the fixture's sender but not its interface, so `sends` holds only the events tracked
    // here.
    app::InHouseTrackingInterface tracking(sender_, std::make_shared<app::InHouseTrackingDataSourceImpl>(&full),
                                           [&full] { return std::make_shared<app::InHouseTrackingDataSourceImpl>(&full); });
    for (const char* name : {"A", "B", "C", "D", "E"}) tracking.track(name, std::nullopt, nullptr);
    // Flushing before the sink is removed gets lines that are still queued into it.
    foundation::Logger::shared().flush();
    foundation::Logger::shared().removeSink(log);
    std::vector<std::int64_t> ids;
    for (const auto& send : sender_->sends) ids.push_back(send.at(0).eventId);
    // Ids go on from 3 to 7 although no save succeeds in between. Falling back to the unsaved
    // counter would give 3 again and again.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 4, 5, 6, 7}));
    EXPECT_TRUE(log->contains("Couldn't store the next event id"));

    // Space again: the next id is saved with the one after it.
    std::filesystem::remove(folder);
    // With the blocking file gone, the save can create the folder. F takes 8, and the file then
    // holds 9, which covers the ids used while saving failed.
    tracking.track("F", std::nullopt, nullptr);
    EXPECT_EQ(sender_->sends.back().at(0).eventId, 8);
    foundation::UserDefaults nextRun(path);
    EXPECT_EQ(nextRun.integerForKey(app::InHouseTrackingDataSourceImpl::kEventIdKey), 9);
    // The path is a directory with a file in it by now, so a plain `remove` would not do.
    std::filesystem::remove_all(folder);
}

TEST_F(InHouseTrackingTest, ABatchIsOneSendWithConsecutiveIdsStampedNow) {
    // The two readings bracket the call. The bounds are inclusive because all of it can happen
    // within one millisecond.
    const auto before = app::currentTimeMilliseconds();
    interface_->track(std::vector<app::DelayedEvent>{{"A", std::nullopt}, {"B", std::nullopt}, {"C", std::nullopt}},
                      nullptr);
    const auto after = app::currentTimeMilliseconds();
    ASSERT_EQ(sender_->sends.size(), 1u);
    const auto& records = sender_->sends[0];
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Ids follow the order of the batch: A gets 0, B gets 1 and C gets 2.
        EXPECT_EQ(records[i].eventId, static_cast<std::int64_t>(i));
        EXPECT_GE(records[i].eventTime, before);
        EXPECT_LE(records[i].eventTime, after);
    }
    EXPECT_EQ(records[2].eventType, "C");
}

TEST_F(InHouseTrackingTest, RecordsCarryTheFactsAndTheProperties) {
    // Set before the first event, because a record carries the user id in force when it is made.
    interface_->setUserID("user-7");
    interface_->track("ProcessingSession", app::EventParameters{{"duration", "42"}}, nullptr);
    interface_->track("ProfileSelected", app::EventParameters{{"profile_name", "K\xC3\xBC" "che"}}, nullptr);
    interface_->track("Bare", std::nullopt, nullptr);
    const auto& record = sender_->sends[0][0];
    EXPECT_EQ(record.propertiesJSON, "{\"duration\":\"42\"}");
    EXPECT_EQ(record.userId, "user-7");
    EXPECT_EQ(record.appVersion, app::appVersion());
    EXPECT_EQ(record.osName, "Linux");
    EXPECT_EQ(record.deviceModel, app::hardwareModel());
    // Facts that have no value here stay absent; they are not sent as empty strings.
    EXPECT_FALSE(record.carrier);
    EXPECT_FALSE(record.locationLat);
    EXPECT_FALSE(record.deviceId.empty());
    EXPECT_EQ(sender_->sends[1][0].propertiesJSON, "{\"profile_name\":\"K\xC3\xBC" "che\"}");
    // No parameters means no JSON at all, not an empty object `{}`.
    EXPECT_FALSE(sender_->sends[2][0].propertiesJSON);

    // The record keeps its properties as text, while the event for the wire holds a JSON object.
    // `{"duration":"42"}` is parsed back, and the value remains the string "42".
    const auto appEvent = app::InHouseTrackingEventsSender::makeAppEvent(record);
    EXPECT_EQ(appEvent->eventType, "ProcessingSession");
    EXPECT_EQ(appEvent->eventId, record.eventId);
    EXPECT_EQ(appEvent->sessionId, record.sessionId);
    EXPECT_EQ(appEvent->userId, "user-7");
    ASSERT_TRUE(appEvent->eventProperties);
    EXPECT_EQ(*appEvent->eventProperties, (nlohmann::json{{"duration", "42"}}));
    EXPECT_FALSE(app::InHouseTrackingEventsSender::makeAppEvent(sender_->sends[2][0])->eventProperties);
}

TEST_F(InHouseTrackingTest, ClearingTheUserIDLogsEmpty) {
    auto log = std::make_shared<foundation::MemorySink>();
    foundation::Logger::shared().addSink(log);
    interface_->setUserID("u");
    // Clearing goes through the same setter: an absent id is logged as the word "empty" and leaves
    // later records without a user id.
    interface_->setUserID(std::nullopt);
    interface_->track("A", std::nullopt, nullptr);
    foundation::Logger::shared().flush();
    foundation::Logger::shared().removeSink(log);
    EXPECT_TRUE(log->contains("Setting User ID: empty"));
    EXPECT_FALSE(sender_->sends[0][0].userId);
}

TEST_F(InHouseTrackingTest, ANewSessionChangesTheSessionIdButNotTheCount) {
    interface_->track("A", std::nullopt, nullptr);
    const auto firstSession = sender_->sends[0][0].sessionId;
    // Session ids are creation times in ms; make sure the next one is a later one.
    const auto wait = app::currentTimeMilliseconds();
    while (app::currentTimeMilliseconds() == wait) std::this_thread::yield();
    interface_->startNewSession();
    interface_->track("B", std::nullopt, nullptr);
    // Strictly greater holds only because of the wait above; two sessions begun within the same
    // millisecond could share an id.
    EXPECT_GT(sender_->sends[1][0].sessionId, firstSession);
    // The second event gets 1, so the count belongs to the store and not to the session.
    EXPECT_EQ(sender_->sends[1][0].eventId, 1);
}

TEST_F(InHouseTrackingTest, IdsNeverRepeatAcrossDataSourcesOnTwoThreads) {
    // Two sources over one store, as an old and a new session would have. A counter kept per
    // object would hand out the same ids twice.
    app::InHouseTrackingDataSourceImpl a(defaults_.get()), b(defaults_.get());
    // Each thread fills its own vector, and both are read only after the joins, so the test needs
    // no lock.
    std::vector<std::int64_t> fromA, fromB;
    std::thread ta([&] {
        for (int i = 0; i < 100; ++i) fromA.push_back(a.nextEventId());
    });
    std::thread tb([&] {
        for (int i = 0; i < 100; ++i) fromB.push_back(b.nextEventId());
    });
    ta.join();
    tb.join();
    std::set<std::int64_t> all(fromA.begin(), fromA.end());
    all.insert(fromB.begin(), fromB.end());
    // The set drops duplicates. 200 distinct ids with 199 as the highest also show that no number
    // was skipped.
    EXPECT_EQ(all.size(), 200u);
    EXPECT_EQ(*all.rbegin(), 199);
}

TEST_F(InHouseTrackingTest, FailuresComeBackAsUndeliveredEvents) {
    std::vector<app::DelayedEvent> undelivered;
    // Replaces the earlier result instead of adding to it. An empty list after a filled one thus
    // shows that the callback ran and had nothing to keep.
    auto keep = [&](std::vector<app::DelayedEvent> events) { undelivered = std::move(events); };
    const std::vector<app::DelayedEvent> batch{{"A", std::nullopt}, {"B", app::EventParameters{{"k", "v"}}},
                                               {"C", std::nullopt}};

    // Failures are retryable unless told otherwise, so the whole batch comes back in its original
    // order.
    sender_->answer = InHouseTrackingEventsSenderError::failed("offline");
    interface_->track(batch, keep);
    EXPECT_EQ(undelivered, batch);

    // Refused for good (bad client credentials): dropped, not kept for the next replay.
    sender_->answer = InHouseTrackingEventsSenderError::failed("Invalid client credentials", false);
    interface_->track(batch, keep);
    EXPECT_TRUE(undelivered.empty());

    // Ids 6, 7, 8 now: 7 may be sent again, 8 is refused for good.
    InHouseEvent seven, eight;
    seven.eventId = 7;
    eight.eventId = 8;
    // Failed records are matched to events by id. The first two batches used 0 to 5, so 7 is the
    // second event of this one. Id 6 is not listed and counts as delivered, and 8 is dropped.
    sender_->answer = InHouseTrackingEventsSenderError::someEventsFailed({{seven, true}, {eight, false}});
    interface_->track(batch, keep);
    EXPECT_EQ(undelivered, (std::vector<app::DelayedEvent>{batch[1]}));

    // Back to success. `undelivered` still holds an event from the step before, so the empty list
    // below must come from this send.
    sender_->answer.reset();
    interface_->track("Live", std::nullopt, keep);
    EXPECT_TRUE(undelivered.empty());
}

TEST(InHouseSenderTest, TheClientAuthHeaderFollowsTheEnvironment) {
    tracking_test::TempDefaults unused;  // makes sure the isolated defaults are in place
    // The current option is shared by the whole process, so it is put back at the end for the
    // tests that follow.
    const auto saved = configuration::ServerOption::current();
    for (const auto option : configuration::ServerOption::enumerate()) {
        configuration::ServerOption::setCurrent(option);
        std::string sentAuth;
        // Takes the place of the HTTP call: it notes the header value and answers at once with an
        // empty body and no error.
        app::InHouseTrackingEventsSender sender([&](const auto&, const std::string& auth, auto completion) {
            sentAuth = auth;
            completion(kestro::Empty{}, std::nullopt);
        });
        bool succeeded = false;
        sender.send({InHouseEvent{}}, [&](auto error) { succeeded = !error; });
        EXPECT_TRUE(succeeded);
        // The expected value is built here from id, colon and secret, so a wrong helper cannot
        // confirm itself; the next check ties the helper to the same value.
        EXPECT_EQ(sentAuth, foundation::text::base64Encode(option.kestroAppId() + ":" + option.kestroAppSecret()))
            << option.name();
        EXPECT_EQ(sentAuth, app::InHouseTrackingEventsSender::clientAuthorization(option));
    }
    configuration::ServerOption::setCurrent(saved);
}

// One row of the rejection table. `failed` lists the expected pairs of event id and retryable flag
// and counts only for a partial failure; `retryable` counts only for a complete one.
struct ErrorCase {
    const char* label;
    std::int64_t code;
    std::string description;
    Kind kind;
    std::vector<std::pair<std::int64_t, bool>> failed;
    bool retryable = true;  // of a `failed` answer
};

class SenderErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(SenderErrorTest, ReadsTheRejectionFormat) {
    const auto& c = GetParam();
    // The batch that was sent holds ids 5 and 6; ids in the answer are looked up among these.
    InHouseEvent five, six;
    five.eventId = 5;
    six.eventId = 6;
    const auto error = app::InHouseTrackingEventsSender::senderError(
        kestro::makeKestroError(c.code, c.description), {five, six});
    EXPECT_EQ(error.kind(), c.kind) << c.label;
    // A complete failure passes the description on unchanged as message and has no list to
    // compare, hence the early return.
    if (c.kind == Kind::failed) {
        EXPECT_EQ(error.message(), c.description);
        EXPECT_EQ(error.localizedDescription(), c.description);
        EXPECT_EQ(error.retryable(), c.retryable) << c.label;
        return;
    }
    std::vector<std::pair<std::int64_t, bool>> failed;
    // Reduced to id and flag, since these are what the table gives for a record.
    for (const auto& [record, retryable] : error.failedEvents()) failed.emplace_back(record.eventId, retryable);
    EXPECT_EQ(failed, c.failed) << c.label;
    EXPECT_EQ(error.localizedDescription(), "Some events failed [count: " + std::to_string(c.failed.size()) + "]");
}

// Only status 400 with a JSON object as text is a partial failure. Id 99 was not in the batch and
// is ignored, a flag that is missing or not a boolean means false, and the order follows the
// answer. A missing array, or one with a non-object in it, gives an empty list. Otherwise the
// whole batch failed: 400, 401, 403, 404 and 413 are final, while 408, 429, 500 and 503 may be
// tried again.
INSTANTIATE_TEST_SUITE_P(
    Table, SenderErrorTest,
    testing::Values(
        ErrorCase{"partial", 400, R"({"errors":[{"event_id":5,"retryable":true},{"event_id":99}]})",
                  Kind::someEventsFailed, {{5, true}}},
        ErrorCase{"retryable missing or odd", 400,
                  R"({"errors":[{"event_id":6},{"event_id":5,"retryable":"yes"}]})", Kind::someEventsFailed,
                  {{6, false}, {5, false}}},
        ErrorCase{"no errors array", 400, R"({"message":"bad"})", Kind::someEventsFailed, {}},
        ErrorCase{"errors not all objects", 400, R"({"errors":[{"event_id":5},3]})", Kind::someEventsFailed, {}},
        ErrorCase{"not JSON", 400, "Bad request", Kind::failed, {}, false},
        ErrorCase{"JSON but not an object", 400, "[1,2]", Kind::failed, {}, false},
        ErrorCase{"other status", 500, R"({"errors":[{"event_id":5,"retryable":true}]})", Kind::failed, {}},
        ErrorCase{"bad client credentials", 401, "Invalid client credentials", Kind::failed, {}, false},
        ErrorCase{"forbidden", 403, "Forbidden", Kind::failed, {}, false},
        ErrorCase{"gone", 404, "Not found", Kind::failed, {}, false},
        ErrorCase{"too large", 413, "Payload too large", Kind::failed, {}, false},
        ErrorCase{"time-out", 408, "Request timeout", Kind::failed, {}, true},
        ErrorCase{"too many", 429, "Slow down", Kind::failed, {}, true},
        ErrorCase{"unavailable", 503, "Service unavailable", Kind::failed, {}, true}));

TEST(InHouseSenderTest, FailuresOfTheTransportMayBeSentAgain) {
    // Neither code carries a verdict of the server on the events, so the batch stays retryable.
    for (const auto code : {kestro::HTTPClientErrorCode::transportFailed,
                            kestro::HTTPClientErrorCode::responseSerializationFailed}) {
        const auto error = app::InHouseTrackingEventsSender::senderError(kestro::makeHTTPClientError(code, "down"), {});
        EXPECT_EQ(error.kind(), Kind::failed);
        EXPECT_TRUE(error.retryable());
    }
}

TEST(DeviceFactsTest, ReadsOsReleaseAndDmiFiles) {
    tracking_test::TempDefaults scratch;
    const auto dir = scratch.path().parent_path() / "facts";
    std::filesystem::create_directories(dir);
    // VERSION_ID stands between other keys and in quotes here, and without quotes in the next
    // file. Both forms must give the bare value.
    std::ofstream(dir / "os-release") << "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n";
    std::ofstream(dir / "os-release-plain") << "VERSION_ID=22.04\n";
    std::ofstream(dir / "sys_vendor") << "LENOVO\n";
    EXPECT_EQ(app::osReleaseVersionId((dir / "os-release").string()), "12");
    EXPECT_EQ(app::osReleaseVersionId((dir / "os-release-plain").string()), "22.04");
    EXPECT_FALSE(app::osReleaseVersionId((dir / "missing").string()));
    // The line break at the end of the file is not part of the value.
    EXPECT_EQ(app::readDmiValue((dir / "sys_vendor").string()), "LENOVO");
    EXPECT_FALSE(app::readDmiValue((dir / "missing").string()));

    // The paths can be replaced, so the outcome does not depend on the machine running the test.
    app::DeviceFacts::Sources sources;
    sources.sysVendorPath = (dir / "missing").string();
    sources.productNamePath = (dir / "missing").string();
    sources.osReleasePath = (dir / "os-release").string();
    const auto facts = app::DeviceFacts::read(sources);
    // A missing vendor stays absent, whereas a missing product name gets a fixed fallback text.
    EXPECT_FALSE(facts.manufacturer);
    EXPECT_EQ(facts.model, "Unrecognized Model");
    EXPECT_EQ(facts.osName, "Linux");
    EXPECT_EQ(facts.osVersion, "12");
    EXPECT_FALSE(facts.deviceId.empty());
    std::filesystem::remove_all(dir);
}

TEST(DeviceFactsTest, LanguageCodeOfALocaleName) {
    EXPECT_EQ(app::localeLanguageCode("de_DE.UTF-8"), "de");
    EXPECT_EQ(app::localeLanguageCode("fr"), "fr");
    EXPECT_EQ(app::localeLanguageCode("sr_RS@latin"), "sr");
    // The C locale names no language and falls back to English, with or without a codeset. An
    // empty name gives no answer at all.
    EXPECT_EQ(app::localeLanguageCode("C"), "en");
    EXPECT_EQ(app::localeLanguageCode("C.UTF-8"), "en");
    EXPECT_FALSE(app::localeLanguageCode(""));
}

}  // namespace
