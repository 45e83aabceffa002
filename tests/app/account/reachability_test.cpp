// The reachability monitor with flags fed by the test.
#include <gtest/gtest.h>

#include <atomic>

#include "account_fixture.h"
#include "app/account/reachability_service.h"

namespace account_test {
namespace {

using app::ManualReachabilityFlagSource;
using app::Reachability;
using app::ReachabilityFlags;
using Connection = app::Reachability::Connection;
using F = app::ReachabilityFlags;

// Checks the reachability monitor without depending on the network: first the plain mapping from a
// flag word to a connection, then a service fed through a manual flag source. The fixture writes
// tracking calls and change notifications into one shared log, each tagged with the status read at
// that moment, so a test can check order as well as content. Changes are handled later on the main
// queue, so tests drain it with settle() or poll with waitFor() before reading the log. A test
// prepares the source before it builds the service, because construction already reads the flags
// and starts the notifier.
TEST(ReachabilityFlagsTest, TableOfFlags) {
    struct Case {
        std::optional<std::uint32_t> flags;
        Connection expected;
    };
    // A required connection blocks reachability unless it can come up by itself, on demand or on
    // traffic. Reachable plus required gives unavailable, adding on-demand turns it into wifi, and
    // adding intervention turns it back. Without the reachable bit the other flags count for
    // nothing, as the last row shows.
    const std::vector<Case> cases{
        {std::nullopt, Connection::unavailable},
        {0, Connection::unavailable},
        {F::reachable, Connection::wifi},
        {F::reachable | F::connectionRequired, Connection::unavailable},
        {F::reachable | F::connectionRequired | F::connectionOnDemand, Connection::wifi},
        {F::reachable | F::connectionRequired | F::connectionOnTraffic, Connection::wifi},
        {F::reachable | F::connectionRequired | F::connectionOnDemand | F::interventionRequired, Connection::unavailable},
        {F::reachable | F::isDirect | F::isLocalAddress, Connection::wifi},
        {F::connectionOnTraffic, Connection::unavailable},
    };
    for (const auto& c : cases) {
        // Missing flags print as 4294967295 on failure, which tells that row apart from the one
        // whose flags are really 0.
        EXPECT_EQ(Reachability::connectionForFlags(c.flags), c.expected) << (c.flags ? *c.flags : 0xFFFFFFFFu);
    }
    EXPECT_EQ(Reachability::description(Connection::none), "unavailable");
    EXPECT_EQ(Reachability::description(Connection::unavailable), "No Connection");
    EXPECT_EQ(Reachability::description(Connection::wifi), "WiFi");
    EXPECT_EQ(Reachability::description(Connection::cellular), "Cellular");
}

class ReachabilityTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        changes = foundation::NotificationCenter::defaultCenter().addObserver(
            Reachability::kChangedNotification, [this](const foundation::Notification& n) {
                ++notificationCount;
                log.push_back("notification:" + statusText());
                lastSender = n.object;
            });
        // An entry reads name, status at the time of the call, then the optional type. In
        // "ReachabilityConnectionPresent:No Connection:WiFi" the middle part is the old status and
        // the last part the new connection.
        app::AccountTracking::setTrackHook([this](const std::string& name, const std::optional<app::TrackingParameters>& p) {
            std::string entry = name + ":" + statusText();
            if (p && p->count("type")) entry += ":" + p->at("type");
            log.push_back(entry);
        });
    }
    void TearDown() override {
        // The observer goes first, so nothing announced while the service is being destroyed can
        // reach the log. The service then goes before the base fixture is torn down.
        changes.reset();
        service.reset();
        AccountTest::TearDown();
    }
    std::string statusText() const {
        // The dash stands for the time before the pointer is assigned, which includes the whole
        // run of the service's constructor.
        return service ? Reachability::description(service->currentStatus()) : "-";
    }

    std::shared_ptr<ManualReachabilityFlagSource> source = std::make_shared<ManualReachabilityFlagSource>(F::reachable);
    std::unique_ptr<app::OnlineReachabilityService> service;
    foundation::ObserverToken changes;
    std::vector<std::string> log;
    int notificationCount = 0;
    const void* lastSender = nullptr;
};

TEST_F(ReachabilityTest, FirstChangeArrivesOnceAfterLaunch) {
    service = std::make_unique<app::OnlineReachabilityService>(source);
    EXPECT_EQ(service->currentStatus(), Connection::wifi);
    EXPECT_TRUE(log.empty()) << "handled on the main queue after launch";
    settle();
    EXPECT_EQ(log, (std::vector<std::string>{"ReachabilityConnectionPresent:WiFi:WiFi", "notification:WiFi"}));
    // The sender of the notification is the inner monitor, not the service that owns it.
    EXPECT_EQ(lastSender, service->reachability());
    EXPECT_TRUE(service->reachability()->notifierRunning());
    EXPECT_TRUE(loggedInOrder({"Initializing reachability service...",
                               "Initializing reachability service... Done",
                               "Reachability status has changed to - Reachable via WiFi"}));
}

TEST_F(ReachabilityTest, OutageTracksLostAfterAndPresentBeforeTheStatusChanges) {
    service = std::make_unique<app::OnlineReachabilityService>(source);
    settle();
    log.clear();
    source->deliver(0);
    // The launch change was notification 1, so the outage is number 2 and the recovery number 3.
    // Waiting between the deliveries keeps the two changes apart.
    ASSERT_TRUE(waitFor([&] { return notificationCount == 2; }));
    source->deliver(F::reachable);
    ASSERT_TRUE(waitFor([&] { return notificationCount == 3; }));
    // Lost is tracked once offline (so it is held); Present while still offline (held
    // too) and the notification that follows finds the status usable again.
    EXPECT_EQ(log, (std::vector<std::string>{"ReachabilityConnectionLost:No Connection", "notification:No Connection",
                                             "ReachabilityConnectionPresent:No Connection:WiFi", "notification:WiFi"}));
    EXPECT_EQ(service->currentStatus(), Connection::wifi);
    EXPECT_TRUE(logged("Reachability status has changed to - Not Reachable"));
}

TEST_F(ReachabilityTest, SameFlagsAreOneChangeAndOtherFlagsAnother) {
    service = std::make_unique<app::OnlineReachabilityService>(source);
    settle();
    source->deliver(F::reachable);
    source->deliver(F::reachable);
    settle();
    // The one notification comes from launch. Both repeats carry the flags already known and add
    // nothing, while the extra direct bit below counts as a change although the connection stays
    // WiFi.
    EXPECT_EQ(notificationCount, 1);
    source->deliver(F::reachable | F::isDirect);
    ASSERT_TRUE(waitFor([&] { return notificationCount == 2; }));
    EXPECT_EQ(log.back(), "notification:WiFi");
    EXPECT_EQ(log[log.size() - 2], "ReachabilityConnectionPresent:WiFi:WiFi");
    EXPECT_EQ(service->reachability()->flagsDescription(), "-R ------d");
}

TEST_F(ReachabilityTest, StartingTwiceDoesNothing) {
    service = std::make_unique<app::OnlineReachabilityService>(source);
    // Construction has already started the notifier. An unchanged read count shows that the second
    // start returns without reading the flags again.
    const int reads = source->readCount();
    EXPECT_NO_THROW(service->reachability()->startNotifier());
    EXPECT_EQ(source->readCount(), reads);
}

TEST_F(ReachabilityTest, FailedStartLeavesTheStatusAsRead) {
    // Both settings must precede construction, since that is when the flags are read and the
    // callback is registered.
    source->setFailCallback(true);
    source->setFlags(0);
    service = std::make_unique<app::OnlineReachabilityService>(source);
    EXPECT_TRUE(logged("Initializing reachability service... Failed: unable to start notifier!"));
    EXPECT_FALSE(service->reachability()->notifierRunning());
    EXPECT_EQ(service->currentStatus(), Connection::unavailable);
    source->deliver(F::reachable);
    settle();
    EXPECT_EQ(service->currentStatus(), Connection::unavailable);
}

TEST_F(ReachabilityTest, UnreadableFlagsCountAsUnavailable) {
    source->setFlags(std::nullopt);
    // The bare monitor is used here because its start throws. Asking for the connection does not:
    // it reports missing flags as unavailable.
    Reachability reachability(source);
    EXPECT_EQ(reachability.connection(), Connection::unavailable);
    EXPECT_EQ(reachability.flagsDescription(), "unavailable flags");
    try {
        reachability.startNotifier();
        FAIL() << "expected unableToGetFlags";
    } catch (const app::ReachabilityError& error) {
        EXPECT_EQ(error.caseValue(), app::ReachabilityError::Case::unableToGetFlags);
    }
    EXPECT_FALSE(reachability.notifierRunning());
}

TEST_F(ReachabilityTest, ReleasedMonitorLeavesNoCallbackBehind) {
    {
        auto reachability = std::make_unique<Reachability>(source, foundation::QualityOfService::Default,
                                                           &foundation::mainQueue());
        std::atomic<int> calls{0};
        reachability->whenReachable = [&](Reachability&) { ++calls; };
        reachability->startNotifier();
        EXPECT_TRUE(source->hasCallback());
        // The callback holds a reference to the local counter, so the monitor is released while
        // that counter still exists. Draining the queue afterwards shows that the first change was
        // not run.
        reachability.reset();
        EXPECT_FALSE(source->hasCallback());
        settle();
        EXPECT_EQ(calls.load(), 0) << "the queued first change died with the monitor";
    }
    source->deliver(0);
    settle();
    EXPECT_EQ(notificationCount, 0);
}

TEST_F(ReachabilityTest, SystemMonitorComesUpWithAValue) {
    service = std::make_unique<app::OnlineReachabilityService>();
    const auto status = service->currentStatus();
    // With no source given the answer depends on the machine running the test, so both outcomes
    // are accepted.
    EXPECT_TRUE(status == Connection::wifi || status == Connection::unavailable);
    settle();
}

}  // namespace
}  // namespace account_test
