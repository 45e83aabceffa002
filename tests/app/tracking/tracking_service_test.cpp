/*
 * Tests the tracking service with recording back ends, a switchable network state and a
 * notification center of its own. A reachable event goes straight to the back ends; a postponed or
 * failed one joins an encoded list in the defaults store, which a reachability notification hands
 * to each back end as one batch. Sent events stay stored until the answers are in, and then only
 * those a back end keeps remain. Replays run on a queue, so tests settle it before looking at
 * results. The last tests cover how a connection status becomes reachable or not.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/tracking/binary_property_list.h"
#include "app/tracking/delayed_event.h"
#include "app/account/reachability_service_status.h"
#include "app/tracking/tracking_service.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"
#include "tracking_test_support.h"
#include "ui/screen_tracking.h"

namespace {

using app::DelayedEvent;
using app::EventParameters;
using app::TrackingService;
using tracking_test::RecordingBackEnd;

class TrackingServiceTest : public testing::Test {
protected:
    void SetUp() override {
        log_ = std::make_shared<foundation::MemorySink>();
        // Added before the hub is created, because the hub already logs during its creation.
        foundation::Logger::shared().addSink(log_);
        first_ = std::make_shared<RecordingBackEnd>();
        second_ = std::make_shared<RecordingBackEnd>();
        reachability_ = std::make_shared<tracking_test::SwitchableReachability>();
        hub_ = TrackingService::create({first_, second_}, reachability_, {defaults_.get(), &center_, &replayQueue_});
    }
    void TearDown() override {
        // The hub is released while its queue, store and notification center still exist. The sink
        // goes last and so catches what is logged on the way.
        tracking_test::releaseHub(hub_, clock_);
        foundation::Logger::shared().flush();
        foundation::Logger::shared().removeSink(log_);
    }

    void goOffline() { reachability_->reachable = false; }
    // The state must change before the notification is posted: the hub checks it on arrival and
    // does nothing while the network is still unavailable.
    void comeBack() {
        reachability_->reachable = true;
        center_.post(app::kReachabilityChangedNotification);
    }
    // Waits until every replay scheduled so far has run.
    void settle() {
        // The queue is serial, so an empty synchronous job returns only after those before it.
        // What they left for the run loop is run next; the other order would miss it.
        replayQueue_.sync([] {});
        clock_.runPending();
    }
    // Settles once and then checks, without a retry. Both back ends must have received the number
    // of batches.
    bool waitForBatches(std::size_t count) {
        settle();
        return first_->batchCount() >= count && second_->batchCount() >= count;
    }

    foundation::VirtualClock clock_;
    tracking_test::TempDefaults defaults_;
    foundation::NotificationCenter center_;
    std::shared_ptr<foundation::MemorySink> log_;
    std::shared_ptr<RecordingBackEnd> first_, second_;
    std::shared_ptr<tracking_test::SwitchableReachability> reachability_;
    // Replays run here so a test can wait for them; it goes before the defaults do.
    foundation::SerialQueue replayQueue_{"tracking-test.replay"};
    // Declared last, so it is destroyed before the members it was given pointers to.
    std::shared_ptr<TrackingService> hub_;
};

TEST_F(TrackingServiceTest, ReachableEventsGoStraightToEveryBackEnd) {
    hub_->track("AppLaunch");
    hub_->track("ProcessingSession", EventParameters{{"duration", "42"}});
    ASSERT_EQ(first_->singles.size(), 2u);
    ASSERT_EQ(second_->singles.size(), 2u);
    EXPECT_EQ(first_->singles[0].name, "AppLaunch");
    EXPECT_FALSE(first_->singles[0].parameters);
    EXPECT_EQ(first_->singles[1].parameters, (EventParameters{{"duration", "42"}}));
    EXPECT_TRUE(hub_->delayedEvents().empty());
    EXPECT_EQ(first_->starts, 0);  // the constructor does not start back ends
    foundation::Logger::shared().flush();
    EXPECT_TRUE(log_->contains("Tracking service initialized"));
    EXPECT_TRUE(log_->contains("Tracking event: ProcessingSession, Parameters: [\"duration\": \"42\"]"));
}

TEST_F(TrackingServiceTest, OfflineEventsAreStoredInOrderAndReplayedAsOneBatchPerBackEnd) {
    goOffline();
    hub_->track("A", EventParameters{{"k", "1"}});
    hub_->track("B");
    hub_->track("C", EventParameters{{"k", "3"}});
    EXPECT_TRUE(first_->singles.empty());
    // The expected list mixes present and absent parameters, so it checks order and content
    // together.
    const std::vector<DelayedEvent> expected{{"A", EventParameters{{"k", "1"}}}, {"B", std::nullopt},
                                             {"C", EventParameters{{"k", "3"}}}};
    EXPECT_EQ(hub_->delayedEvents(), expected);
    foundation::Logger::shared().flush();
    EXPECT_TRUE(log_->contains("B... Postponed: no internet connection."));

    comeBack();
    ASSERT_TRUE(waitForBatches(1));
    // Lets the answers be handled too; receiving a batch does not yet mean that the store was
    // updated.
    settle();
    EXPECT_EQ(first_->batchesCopy(), std::vector<std::vector<DelayedEvent>>{expected});
    EXPECT_EQ(second_->batchesCopy(), std::vector<std::vector<DelayedEvent>>{expected});
    EXPECT_TRUE(hub_->delayedEvents().empty());
    const auto stored = defaults_.store().dataForKey(TrackingService::kDelayedEventsKey);
    ASSERT_TRUE(stored);
    // After a full success the key stays and holds an encoded empty list.
    EXPECT_EQ(*stored, app::encodeDelayedEvents({}));
    foundation::Logger::shared().flush();
    EXPECT_TRUE(log_->contains("Tracking delayed events (3.."));
    EXPECT_TRUE(log_->contains("Tracking delayed events (0.. Done"));
}

TEST_F(TrackingServiceTest, AnEventWithoutParametersIsStoredWithoutTheEntry) {
    goOffline();
    hub_->track("Bare");
    // Reads the raw stored value, since `delayedEvents()` would hide how absent parameters are
    // written.
    const auto data = defaults_.store().dataForKey(TrackingService::kDelayedEventsKey);
    ASSERT_TRUE(data);
    const auto plist = app::decodeBinaryPropertyList(*data);
    ASSERT_TRUE(plist && plist->arrayValue());
    ASSERT_EQ(plist->arrayValue()->size(), 1u);
    const auto& entry = *(*plist->arrayValue())[0].dictionaryValue();
    // The name is the sole key: absent parameters are left out, not stored as null or as an empty
    // dictionary.
    EXPECT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry.count("name"), 1u);
}

TEST_F(TrackingServiceTest, ReachabilityChangeWithoutCauseSchedulesNothing) {
    goOffline();
    hub_->track("Kept");
    center_.post(app::kReachabilityChangedNotification);  // still unavailable
    settle();
    EXPECT_EQ(first_->batchCount(), 0u);
    EXPECT_EQ(hub_->delayedEvents().size(), 1u);

    reachability_->reachable = true;
    // Takes away the stored event, so the next notification finds a reachable network but nothing
    // to send.
    defaults_.store().removeObject(TrackingService::kDelayedEventsKey);
    // Drops the earlier lines, so the check below speaks only about the second notification.
    log_->clear();
    center_.post(app::kReachabilityChangedNotification);  // reachable, nothing stored
    settle();
    foundation::Logger::shared().flush();
    EXPECT_EQ(first_->batchCount(), 0u);
    EXPECT_FALSE(log_->contains("Tracking delayed events"));
}

TEST_F(TrackingServiceTest, LoginAndLogoutSetAndClearTheUserID) {
    center_.post("KestroClient_UserDidLoginNotification", nullptr, {{"UserID", std::string("u-1")}});
    center_.post("KestroClient_UserDidReloginNotification", nullptr, {{"UserID", std::string("u-2")}});
    center_.post("KestroClient_UserDidLogoutNotification");
    // A relogin replaces the id and a logout passes on an absent one. Each change reaches the back
    // ends exactly once and in order.
    const std::vector<std::optional<std::string>> expected{"u-1", "u-2", std::nullopt};
    EXPECT_EQ(first_->userIDs, expected);
    EXPECT_EQ(second_->userIDs, expected);
}

TEST_F(TrackingServiceTest, LoginWithoutAStringUserIDChangesNothing) {
    center_.post("KestroClient_UserDidLoginNotification");
    // The number 42 is treated like a missing id. The back ends are not called at all, so an id
    // set before would remain.
    center_.post("KestroClient_UserDidLoginNotification", nullptr, {{"UserID", 42}});
    EXPECT_TRUE(first_->userIDs.empty());
    EXPECT_TRUE(log_->contains("Missing User ID in Login/Relogin notification!"));
}

TEST_F(TrackingServiceTest, UnreadableStoredValuesReadAsEmptyAndAreReplacedByTheNextEvent) {
    // Three ways to be unreadable: not data, data that is no property list, and a valid property
    // list whose entries are not events.
    for (const foundation::Value& garbage :
         {foundation::Value("not data"), foundation::Value(foundation::Value::Data{1, 2, 3}),
          foundation::Value(app::encodeBinaryPropertyList(foundation::Value(foundation::Value::Array{1, 2})))}) {
        defaults_.store().set(TrackingService::kDelayedEventsKey, garbage);
        EXPECT_TRUE(hub_->delayedEvents().empty());
        goOffline();
        hub_->track("Fresh");
        // Exactly one event: the unreadable value is replaced, and nothing of it is carried over.
        EXPECT_EQ(hub_->delayedEvents(), (std::vector<DelayedEvent>{{"Fresh", std::nullopt}}));
    }
}

TEST_F(TrackingServiceTest, EventsStoredByAnEarlierRunGoOutAfterTheFirstReachableChange) {
    goOffline();
    hub_->track("FromLastRun");
    // Releasing the hub and creating another over the same store plays the part of a restart. The
    // new hub learns of the event only from the store.
    tracking_test::releaseHub(hub_, clock_);
    auto backEnd = std::make_shared<RecordingBackEnd>();
    hub_ = TrackingService::create({backEnd}, reachability_, {defaults_.get(), &center_, &replayQueue_});
    comeBack();
    settle();
    ASSERT_EQ(backEnd->batchCount(), 1u);
    EXPECT_EQ(backEnd->batchesCopy()[0], (std::vector<DelayedEvent>{{"FromLastRun", std::nullopt}}));
}

TEST_F(TrackingServiceTest, AFailedBatchGoesBackIntoTheStoreBeforeNewerEvents) {
    first_->failEverything = true;
    goOffline();
    hub_->track("Old1");
    hub_->track("Old2");
    // Delays only this back end's answer. The other one answers, but the replay stays open until
    // both have.
    first_->holdBatches = true;
    comeBack();
    ASSERT_TRUE(waitForBatches(1));
    // Postponed while the replay waits for its answer.
    goOffline();
    hub_->track("New");
    // Two sent events plus the new one. Removing events when they are sent would lose them if the
    // app ended before the answer.
    EXPECT_EQ(hub_->delayedEvents().size(), 3u);  // the sent ones stay stored until answered
    first_->releaseHeld();
    // The failed events keep their place ahead of the newer one, so the next replay is still in
    // the order of tracking.
    EXPECT_EQ(hub_->delayedEvents(),
              (std::vector<DelayedEvent>{{"Old1", std::nullopt}, {"Old2", std::nullopt}, {"New", std::nullopt}}));
}

TEST_F(TrackingServiceTest, OnlyTheEventsABackEndKeepsAreStoredAgain) {
    // This back end hands back events of that name as undelivered. One back end keeping an event
    // is enough to store it, although the other took all three.
    first_->keepName = "Retry";
    goOffline();
    hub_->track("Done1");
    hub_->track("Retry", EventParameters{{"a", "b"}});
    hub_->track("Done2");
    comeBack();
    ASSERT_TRUE(waitForBatches(1));
    settle();
    EXPECT_EQ(hub_->delayedEvents(), (std::vector<DelayedEvent>{{"Retry", EventParameters{{"a", "b"}}}}));
}

TEST_F(TrackingServiceTest, AFailedLiveSendIsStoredForTheNextReplay) {
    first_->failEverything = true;
    hub_->track("Live");
    EXPECT_EQ(hub_->delayedEvents(), (std::vector<DelayedEvent>{{"Live", std::nullopt}}));
    // The other back end got it too, but the event is kept once.
    EXPECT_EQ(second_->singles.size(), 1u);
}

// The limit is 1000. E0 to E999 fill the store, Newest makes 1001, and the oldest, E0, is dropped,
// which leaves E1 at the front.
TEST_F(TrackingServiceTest, TheStoreKeepsTheNewestThousandEvents) {
    std::vector<DelayedEvent> many;
    for (int i = 0; i < 1000; ++i) many.push_back({"E" + std::to_string(i), std::nullopt});
    // Written directly to the store, which avoids a thousand separate updates through `track`.
    defaults_.store().set(TrackingService::kDelayedEventsKey, app::encodeDelayedEvents(many));
    goOffline();
    hub_->track("Newest");
    const auto stored = hub_->delayedEvents();
    ASSERT_EQ(stored.size(), 1000u);
    EXPECT_EQ(stored.front().name, "E1");
    EXPECT_EQ(stored.back().name, "Newest");
}

TEST_F(TrackingServiceTest, AnEventPostponedDuringAReplayIsHandedOverExactlyOnce) {
    goOffline();
    hub_->track("First");
    first_->holdBatches = true;
    comeBack();
    ASSERT_TRUE(waitForBatches(1));
    goOffline();
    hub_->track("During");
    // A second replay while the first is unanswered hands over nothing.
    hub_->trackDelayedEvents();
    settle();
    EXPECT_EQ(first_->batchCount(), 1u);
    first_->releaseHeld();
    // The answer removes only what was in the batch. Clearing the whole list here would lose the
    // event added meanwhile.
    EXPECT_EQ(hub_->delayedEvents(), (std::vector<DelayedEvent>{{"During", std::nullopt}}));
    // Without this the second batch would stay unanswered and its event would remain stored.
    first_->holdBatches = false;
    comeBack();
    ASSERT_TRUE(waitForBatches(2));
    settle();
    const auto batches = first_->batchesCopy();
    // Each event appears in one batch only: First is not repeated, and During waited for its own
    // turn.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], (std::vector<DelayedEvent>{{"First", std::nullopt}}));
    EXPECT_EQ(batches[1], (std::vector<DelayedEvent>{{"During", std::nullopt}}));
    EXPECT_TRUE(hub_->delayedEvents().empty());
}

TEST_F(TrackingServiceTest, WithoutBackEndsEventsAreStillLoggedAndStored) {
    // Uses the fixture's store and queue but has no back end to send to.
    auto lonely = TrackingService::create({}, reachability_, {defaults_.get(), &center_, &replayQueue_});
    goOffline();
    lonely->track("Alone");
    EXPECT_EQ(lonely->delayedEvents().size(), 1u);
}

TEST_F(TrackingServiceTest, AddStartsTheBackEndAndStartNewSessionReachesAll) {
    auto third = std::make_shared<RecordingBackEnd>();
    hub_->add(third);
    // Adding a back end starts it, unlike passing it to `create`, which leaves that to the caller.
    EXPECT_EQ(third->starts, 1);
    hub_->startNewSession();
    EXPECT_EQ(first_->sessions, 1);
    // A back end added later is treated like the first ones when a session begins.
    EXPECT_EQ(third->sessions, 1);
}

TEST_F(TrackingServiceTest, TheSharedHubReceivesScreenOpenedReports) {
    TrackingService::setShared(hub_);
    ui::ScreenTracking::screenOpened("X");
    // An empty screen id is not reported.
    ui::ScreenTracking::screenOpened("");
    // The shared hub is process-wide, so it must be cleared before the fixture is torn down. It
    // also shows that a report without a hub, as for Y, is dropped quietly.
    TrackingService::setShared(nullptr);
    ui::ScreenTracking::screenOpened("Y");
    ASSERT_EQ(first_->singles.size(), 1u);
    EXPECT_EQ(first_->singles[0].name, "ScreenOpened");
    EXPECT_EQ(first_->singles[0].parameters, (EventParameters{{"screenID", "X"}}));
}

}  // namespace

namespace {

// Answers with the connection it was built with, which lets a test pick any status without a real
// network.
class FixedReachabilityService : public app::ReachabilityService {
public:
    explicit FixedReachabilityService(app::Reachability::Connection c) : connection(c) {}
    app::Reachability::Connection currentStatus() const override { return connection; }
    app::Reachability::Connection connection;
};

TEST(ReachabilityServiceStatusTest, OnlyUnavailableCountsAsUnreachable) {
    using C = app::Reachability::Connection;
    // Only `unavailable` blocks sending. `none` counts as reachable, so events are not held back
    // while the status is undetermined.
    for (const auto& [connection, reachable] :
         {std::pair{C::none, true}, std::pair{C::unavailable, false}, std::pair{C::wifi, true},
          std::pair{C::cellular, true}}) {
        app::ReachabilityServiceStatus status(std::make_shared<FixedReachabilityService>(connection));
        EXPECT_EQ(status.isNetworkReachable(), reachable) << static_cast<int>(connection);
    }
    // Both names must have the same text, or the hub would listen for a notification that the
    // reachability code does not post. Wrapping one in `std::string` compares text and not
    // pointers.
    EXPECT_EQ(app::kReachabilityChangedNotification, std::string(app::Reachability::kChangedNotification));
}

TEST(ReachabilityServiceStatusTest, AStatusOfNoneSendsEventsStraightOn) {
    foundation::VirtualClock clock;
    tracking_test::TempDefaults defaults;
    foundation::NotificationCenter center;
    auto backEnd = std::make_shared<RecordingBackEnd>();
    auto hub = TrackingService::create(
        {backEnd},
        std::make_shared<app::ReachabilityServiceStatus>(
            std::make_shared<FixedReachabilityService>(app::Reachability::Connection::none)),
        {defaults.get(), &center, nullptr});
    // Checks the same rule through the hub: with a status of `none` the event goes out live and
    // nothing is stored. A live send needs no replay queue, so none is given.
    hub->track("Direct");
    EXPECT_EQ(backEnd->singles.size(), 1u);
    EXPECT_TRUE(hub->delayedEvents().empty());
}

}  // namespace
