// Sleep, wake and power-off from a stand-in login manager (tests/support/fake_logind)
// on a private bus that DBUS_SYSTEM_BUS_ADDRESS points at.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/dock_badge.h"
#include "app/desktop/system_power_monitor.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using test_support::ChildProcess;

namespace {

class PowerMonitorTest : public ::testing::Test {
protected:
    // The order of steps matters. The daemon has to have made its socket before anything can
    // connect, and the address has to be in the environment before the first use of the system
    // bus, because a D-Bus client reads it when it connects.
    static void SetUpTestSuite() {
        folder_ = new test_support::TempFolder("velliq-bus");
        const std::string pattern = folder_->path();
        const auto socket = pattern + "/system_bus_socket";
        bus_ = new ChildProcess({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket},
                                pattern + "/bus.out");
        ASSERT_TRUE(test_support::waitFor([&] { return fs::exists(socket); }, 20)) << bus_->output();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
        logind_ = new ChildProcess({VELLIQ_FAKE_LOGIND}, pattern + "/logind.out");
        // The child runs on its own time, so the ready line is the sign that calls to it can be
        // answered. On a timeout the failure shows what the child printed.
        ASSERT_TRUE(test_support::waitFor([] { return logind_->outputContains("fake-logind ready"); }, 20))
            << logind_->output();
        // QCoreApplication keeps a reference to argc and the argv pointer, so both are static and
        // live as long as the application object does.
        static int argc = 1;
        static char name[] = "power_monitor_test";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        // The client goes before the bus it is connected to, and the folder goes last because it
        // holds the socket and both output files.
        delete logind_;
        delete bus_;
        delete folder_;
        folder_ = nullptr;
    }

    // Runs Qt's events until done() or the time is up.
    static bool pump(const std::function<bool()>& done, double seconds = 10) {
        return test_support::waitFor(
            [&] {
                // D-Bus signals reach their handlers through Qt's event loop, so a wait that did
                // not run it would never see one. Each round handles events for up to 20 ms before
                // done() is asked again.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                return done();
            },
            seconds);
    }
    static QVariant control(const QString& method, QVariantList arguments = {}) {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                   QStringLiteral("/org/freedesktop/login1"),
                                                   QStringLiteral("org.velliq.FakeLogind"), method);
        call.setArguments(arguments);
        const auto reply = QDBusConnection::systemBus().call(call);
        return reply.arguments().value(0);
    }
    static unsigned heldLocks() { return control(QStringLiteral("HeldLocks")).toUInt(); }

    static test_support::TempFolder* folder_;
    static ChildProcess* bus_;
    static ChildProcess* logind_;
    static QCoreApplication* app_;
};

test_support::TempFolder* PowerMonitorTest::folder_ = nullptr;
ChildProcess* PowerMonitorTest::bus_ = nullptr;
ChildProcess* PowerMonitorTest::logind_ = nullptr;
QCoreApplication* PowerMonitorTest::app_ = nullptr;

TEST_F(PowerMonitorTest, SleepWakeAndPowerOffFollowTheLoginManagerWithTheLockHeldAroundSleep) {
    std::vector<std::string> events;
    // Starts at a count that no check expects, so the comparison with 1 below can pass only if the
    // sleep handler really asked.
    unsigned locksDuringSleepHandling = 99;
    app::SystemPowerMonitor monitor({
        .willSleep =
            [&] {
                events.push_back("sleep");
                // Asked from inside the handler: a count of 1 here shows that the lock is let go
                // only after willSleep has returned, not before it is called.
                locksDuringSleepHandling = heldLocks();
            },
        .didWake = [&] { events.push_back("wake"); },
        .willPowerOff = [&] { events.push_back("power-off"); },
    });
    ASSERT_TRUE(monitor.isFollowing());
    // The lock may arrive only while events are handled, so it is pumped for instead of checked
    // straight after the constructor.
    ASSERT_TRUE(pump([&] { return monitor.holdsSleepLock(); }));
    EXPECT_EQ(heldLocks(), 1u);

    control(QStringLiteral("EmitPrepareForSleep"), {true});
    ASSERT_TRUE(pump([&] { return !events.empty(); }));
    // The system waited for the sleep handling, then got the lock back.
    EXPECT_EQ(locksDuringSleepHandling, 1u);
    EXPECT_FALSE(monitor.holdsSleepLock());
    // The monitor knows at once that it let go, but the login manager is another process and
    // notices in its own time, so its count is polled.
    EXPECT_TRUE(pump([] { return heldLocks() == 0; }));

    control(QStringLiteral("EmitPrepareForSleep"), {false});
    ASSERT_TRUE(pump([&] { return events.size() == 2 && monitor.holdsSleepLock(); }));
    EXPECT_EQ(heldLocks(), 1u);
    // One call when the monitor was made and one after the wake, 1 + 1 = 2; a higher count would
    // mean that the lock was asked for again without need.
    EXPECT_EQ(control(QStringLiteral("InhibitCalls")).toUInt(), 2u);

    control(QStringLiteral("EmitPrepareForShutdown"), {true});
    ASSERT_TRUE(pump([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (std::vector<std::string>{"sleep", "wake", "power-off"}));
}

}  // namespace

namespace {

// The launcher badge goes out as the launcher-entry signal's count.
TEST_F(PowerMonitorTest, LauncherBadgeCountsFollowTheLabel) {
    // No label and an empty label give no count. A number is taken as it is, "3" giving 3, while
    // other text and negative numbers count as 1.
    EXPECT_EQ(app::DockBadge::countFor(std::nullopt), std::nullopt);
    EXPECT_EQ(app::DockBadge::countFor(std::string()), std::nullopt);
    EXPECT_EQ(app::DockBadge::countFor(std::string("3")), 3);
    EXPECT_EQ(app::DockBadge::countFor(std::string("New")), 1);
    EXPECT_EQ(app::DockBadge::countFor(std::string("-2")), 1);
    app::DockBadge::shared().setBadgeLabel(std::string("1"));
    EXPECT_EQ(app::DockBadge::shared().badgeLabel(), std::string("1"));
    // An empty label clears the badge: it reads back as no label, not as an empty string.
    app::DockBadge::shared().setBadgeLabel(std::string());
    EXPECT_EQ(app::DockBadge::shared().badgeLabel(), std::nullopt);
}

}  // namespace
