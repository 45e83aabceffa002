/*
 * Pins down how a post reaches its observers: inside post(), in the order they were added, or
 * later through a queue given at registration. A registration lasts as long as its token, so the
 * tests hold the tokens and end registrations by resetting them or leaving their scope. Removal
 * also holds back deliveries that are under way or already queued.
 */
#include "foundation/notification_center.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/dispatch.h"
#include "foundation/run_loop.h"

using namespace foundation;

TEST(NotificationCenterTest, DeliversSynchronouslyWithObjectFilterAndUserInfo) {
    NotificationCenter center;
    int sender = 0, other = 0;
    std::vector<std::string> got;
    auto any = center.addObserver("Ping", [&](const Notification& n) {
        const std::string* id = n.info<std::string>("UserID");
        // The second post carries no user info, so the lookup gives null and "any:-" is recorded.
        got.push_back("any:" + (id ? *id : std::string("-")));
    });
    auto filtered = center.addObserver("Ping", &sender, nullptr, [&](const Notification&) { got.push_back("sender"); });
    auto otherName = center.addObserver("Pong", [&](const Notification&) { got.push_back("pong"); });
    // The object is &other, so the observer filtered on &sender stays silent; only the next post
    // reaches both.
    center.post("Ping", &other, {{"UserID", std::string("42")}});
    center.post("Ping", &sender);
    EXPECT_EQ(got, (std::vector<std::string>{"any:42", "any:-", "sender"}));
}

TEST(NotificationCenterTest, ObserversRemovedDuringDeliveryAreNotCalled) {
    NotificationCenter center;
    std::vector<std::string> got;
    ObserverToken late;
    ObserverToken second;
    ObserverToken self;
    self = center.addObserver("N", [&](const Notification&) {
        got.push_back("first");
        // The callback still uses its captures after this reset, so the running callable has to
        // stay alive until it returns.
        self.reset();    // removes itself
        second.reset();  // and the one after it
    });
    second = center.addObserver("N", [&](const Notification&) { got.push_back("second"); });
    auto third = center.addObserver("N", [&](const Notification&) {
        got.push_back("third");
        // adding during delivery is safe; the new one hears the next post
        if (!late) late = center.addObserver("N", [&](const Notification&) { got.push_back("late"); });
    });
    center.post("N");
    EXPECT_EQ(got, (std::vector<std::string>{"first", "third"}));
    got.clear();
    center.post("N");
    EXPECT_EQ(got, (std::vector<std::string>{"third", "late"}));
}

TEST(NotificationCenterTest, TokenDestructionRemovesObserverAndQueuedDeliveryChecksIt) {
    VirtualClock clock;
    NotificationCenter center;
    int calls = 0;
    {
        auto token = center.addObserver("N", nullptr, &mainQueue(), [&](const Notification&) { ++calls; });
        center.post("N");
        EXPECT_EQ(calls, 0) << "queued observers hear it on their queue";
        clock.runPending();
        EXPECT_EQ(calls, 1);
        // Queued while the observer is registered, but the token dies at the end of this block,
        // before the queue runs.
        center.post("N");
    }
    clock.runPending();
    EXPECT_EQ(calls, 1) << "a removed observer's pending delivery is dropped";
    EXPECT_EQ(center.observerCount(), 0u);
}
