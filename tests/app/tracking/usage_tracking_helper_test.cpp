/*
 * Checks how polls of "sound is audible" or "silent" become sessions whose length in whole seconds
 * is tracked as a ProcessingSession event. The tests move a virtual clock, so hours pass at once
 * and timers fire at exact moments. A session ends after ten seconds of silence or at sleep, and
 * its length runs to where the sound stopped. Sessions that are too short are dropped, and
 * implausibly long ones are dropped too, with an alert for some users. Results are read from the
 * recording back end behind a real hub.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tracking/tracking_service.h"
#include "app/tracking/usage_tracking_helper.h"
#include "foundation/run_loop.h"
#include "tracking_test_support.h"

namespace {

using app::UsageTrackingHelper;

class UsageTrackingHelperTest : public testing::Test {
protected:
    void SetUp() override {
        backEnd_ = std::make_shared<tracking_test::RecordingBackEnd>();
        hub_ = app::TrackingService::create({backEnd_}, nullptr, {defaults_.get(), &center_, nullptr});
        UsageTrackingHelper::Hooks hooks;
        // The hooks read the fixture's members when called, so a test can change email_ midway
        // without building a new helper.
        hooks.tracking = [this] { return hub_; };
        hooks.authorizedUserEmail = [this] { return email_; };
        hooks.showAlert = [this](const std::string& title, const std::string& message, const std::string& button,
                                 std::function<void()> completion) {
            alerts_.push_back(title + "|" + message + "|" + button);
            // The alert is only noted and its completion kept, so a test decides when the button
            // is pressed.
            alertCompletion_ = std::move(completion);
        };
        hooks.sendLogs = [this] { ++logsSent_; };
        helper_ = std::make_unique<UsageTrackingHelper>(hooks);
    }

    // The poller: one call every 0.5 s for `seconds`.
    void poll(bool audible, double seconds) {
        // The poll comes before the step, so after poll(true, 60) the last audible poll was at
        // 59.5 while the clock stands at 60, where the next call polls first. Steps of 0.5 are
        // exact in binary and add up without drift.
        for (double t = 0; t < seconds; t += 0.5) {
            helper_->updateUsage(audible);
            clock_.advance(0.5);
        }
    }
    std::vector<std::string> durations() const {
        std::vector<std::string> out;
        for (const auto& e : backEnd_->singles) {
            // Checks the name here so that each test using the durations also notices a stray
            // event.
            EXPECT_EQ(e.name, "ProcessingSession");
            if (e.parameters) out.push_back(e.parameters->at("duration"));
        }
        return out;
    }

    // Members are destroyed in reverse order: the helper goes first, while what its hooks reach
    // still exists, and the hub goes before the defaults and the center it was given.
    foundation::VirtualClock clock_;
    tracking_test::TempDefaults defaults_;
    foundation::NotificationCenter center_;
    std::shared_ptr<tracking_test::RecordingBackEnd> backEnd_;
    std::shared_ptr<app::TrackingService> hub_;
    std::optional<std::string> email_;
    std::vector<std::string> alerts_;
    std::function<void()> alertCompletion_;
    int logsSent_ = 0;
    std::unique_ptr<UsageTrackingHelper> helper_;
};

TEST_F(UsageTrackingHelperTest, SixtySecondsOfSoundReportSixty) {
    poll(true, 60);
    // The first silent poll at 60 sets the deadline to 70. This call stops at 69.5, with nothing
    // reported yet, and the next one crosses the deadline.
    poll(false, 9.5);
    EXPECT_TRUE(durations().empty());
    poll(false, 1);
    EXPECT_EQ(durations(), std::vector<std::string>{"60"});
    EXPECT_FALSE(helper_->isSessionRunning());
}

TEST_F(UsageTrackingHelperTest, AShortGapNeitherEndsNorSplitsASession) {
    poll(true, 20);
    poll(false, 4);
    poll(true, 20);
    poll(false, 30);
    // Sound returns at 24, before the deadline at 30, so the session goes on and the gap counts:
    // 20 + 4 + 20 = 44.
    EXPECT_EQ(durations(), std::vector<std::string>{"44"});
}

TEST_F(UsageTrackingHelperTest, ShortSessionsAreDroppedAndTheNextSoundStartsAnew) {
    poll(true, 2);
    poll(false, 15);
    EXPECT_TRUE(durations().empty());
    EXPECT_FALSE(helper_->isSessionRunning());
    poll(true, 10);
    poll(false, 15);
    EXPECT_EQ(durations(), std::vector<std::string>{"10"});
}

// The limit is tested on the exact length and the fraction is cut afterwards: 3 is not enough,
// while 3.5 passes and is reported as 3.
TEST_F(UsageTrackingHelperTest, ThreeSecondsAreDroppedThreeAndAHalfReportThree) {
    poll(true, 3);
    poll(false, 15);
    EXPECT_TRUE(durations().empty());
    poll(true, 3.5);
    poll(false, 15);
    EXPECT_EQ(durations(), std::vector<std::string>{"3"});
}

TEST_F(UsageTrackingHelperTest, ManySilentPollsArmOneTimer) {
    helper_->updateUsage(true);
    clock_.advance(20);
    // This poll at 20 sets the deadline to 30. Had the one at 25 moved it to 35, nothing would be
    // reported yet when the clock reaches 30.
    helper_->updateUsage(false);
    clock_.advance(5);
    helper_->updateUsage(false);  // keeps the first deadline
    clock_.advance(5);
    EXPECT_EQ(durations(), std::vector<std::string>{"20"});
}

TEST_F(UsageTrackingHelperTest, AnImplausibleSessionAlertsAnInternalUserOnly) {
    email_ = "qa@aurvane.com";
    helper_->updateUsage(true);
    // 90061 seconds, which the alert must show as 25h 1m 1s.
    clock_.advance(25 * 3600 + 60 + 1);
    helper_->updateUsage(false);
    clock_.advance(10);
    EXPECT_TRUE(durations().empty());
    // Must stop the test on failure, since calling an empty completion below would throw.
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0],
              "Uh oh|Application tries to track usage duration that seems implausible (25h 1m 1s). Please share you "
              "logs and describe the steps.|Send Logs");
    alertCompletion_();
    EXPECT_EQ(logsSent_, 1);
    // Measuring goes on normally.
    poll(true, 5);
    poll(false, 11);
    EXPECT_EQ(durations(), std::vector<std::string>{"5"});

    // With no account, or with an outside address, the long session is still ended and dropped,
    // but no second alert appears.
    for (std::optional<std::string> other : {std::optional<std::string>(), std::optional<std::string>("a@b.com")}) {
        email_ = other;
        helper_->updateUsage(true);
        clock_.advance(25 * 3600);
        helper_->updateUsage(false);
        clock_.advance(10);
        // Runs whatever is still queued, so that a late alert would be counted by the check below.
        clock_.runPending();
        EXPECT_EQ(alerts_.size(), 1u);
        EXPECT_FALSE(helper_->isSessionRunning());
    }
    EXPECT_EQ(durations().size(), 1u);
}

TEST_F(UsageTrackingHelperTest, TheWindowsAlertHooksArriveLaterAndKeepTheOthers) {
    // As at launch: the services set tracking and the account, the windows the alert.
    UsageTrackingHelper::Hooks early;
    early.tracking = [this] { return hub_; };
    early.authorizedUserEmail = [this] { return email_; };
    // Replaces the helper from SetUp, which already had its alert hooks, with one that has none.
    helper_ = std::make_unique<UsageTrackingHelper>(early);
    std::vector<std::string> shown;
    helper_->setAlertHooks(
        [&](const std::string& title, const std::string&, const std::string& button, std::function<void()> done) {
            shown.push_back(title + "|" + button);
            done();
        },
        [this] { ++logsSent_; });
    email_ = "qa@aurvane.com";
    helper_->updateUsage(true);
    // Five seconds over a day is already enough to raise the alert.
    clock_.advance(24 * 3600 + 5);
    helper_->updateUsage(false);
    clock_.advance(10);
    EXPECT_EQ(shown, std::vector<std::string>{"Uh oh|Send Logs"});
    EXPECT_EQ(logsSent_, 1);
    poll(true, 5);
    poll(false, 11);
    // A normal session still reaches the hub, so setting the alert hooks left the tracking hook in
    // place.
    EXPECT_EQ(durations(), std::vector<std::string>{"5"});
}

TEST_F(UsageTrackingHelperTest, SleepEndsTheSessionAtTheSleep) {
    poll(true, 30);
    helper_->sleep();
    // Reported at once, without the ten seconds of silence, and up to the moment of sleep, not the
    // last audible poll at 29.5.
    EXPECT_EQ(durations(), std::vector<std::string>{"30"});
    EXPECT_FALSE(helper_->isExpirationPending());
    // Polls while asleep are ignored; after waking the next sound starts a new session.
    helper_->updateUsage(true);
    clock_.advance(3600);
    EXPECT_FALSE(helper_->isSessionRunning());
    helper_->wake();
    poll(true, 8);
    poll(false, 11);
    EXPECT_EQ(durations(), (std::vector<std::string>{"30", "8"}));
}

TEST_F(UsageTrackingHelperTest, SleepDuringTheSilenceEndsTheSessionWhereTheSoundStopped) {
    poll(true, 12);
    poll(false, 4);
    helper_->sleep();
    clock_.advance(7200);
    // The silence began at 12 and sleep came at 16, so 12 is reported. The single entry after two
    // hours shows that the pending deadline did not report the session again.
    EXPECT_EQ(durations(), std::vector<std::string>{"12"});
}

TEST(UsageTrackingHelperMessageTest, SplitsHoursMinutesSeconds) {
    // 90061.7 less 25 hours (90000) leaves 61.7, which is 1 minute and 1 second; the fraction is
    // cut.
    EXPECT_EQ(UsageTrackingHelper::implausibleDurationMessage(90061.7),
              "Application tries to track usage duration that seems implausible (25h 1m 1s). Please share you logs "
              "and describe the steps.");
    // Parts that are zero are still written out.
    EXPECT_NE(UsageTrackingHelper::implausibleDurationMessage(86400).find("(24h 0m 0s)"), std::string::npos);
}

}  // namespace
