// Announcements on a real accessibility bus: a private one (at-spi-bus-launcher and its
// registry, on the private session bus of with-xvfb-tray) with a listener registered the
// way a screen reader registers, so Qt's bridge sends what our live region raises.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QObject>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "support/child_process.h"
#include "ui/accessibility.h"
#include "ui/application.h"
#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"
#include "ui/window.h"

namespace {

std::unique_ptr<test_support::ChildProcess> launcher;

std::string accessibilityBusAddress() {
    std::string out = test_support::shellOutput(
        "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress");
    // ('unix:path=...',)
    const auto open = out.find('\''), close = out.rfind('\'');
    return open == std::string::npos || close <= open ? std::string() : out.substr(open + 1, close - open - 1);
}

// Runs Qt's loop until `done` or the limit (the bus answers on it).
bool pumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace

// What a screen reader hears of our app: object events with their detail and data.
class BusListener : public QObject {
    Q_OBJECT
public:
    struct Heard {
        QString member, detail, path;
        int detail1 = 0;
        QVariant data;
        QString sender;
    };
    std::vector<Heard> heard;

public slots:
    void onEvent(const QDBusMessage& m) {
        const auto args = m.arguments();
        if (args.size() < 4) return;
        // The event's data is a variant, sometimes wrapped once more.
        QVariant data = args[3];
        for (int depth = 0; depth < 4; ++depth) {
            if (data.userType() == qMetaTypeId<QDBusVariant>()) {
                data = data.value<QDBusVariant>().variant();
            } else if (data.userType() == qMetaTypeId<QDBusArgument>()) {
                const auto inner = data.value<QDBusArgument>();
                if (inner.currentType() != QDBusArgument::VariantType) break;
                QDBusVariant v;
                inner >> v;
                data = v.variant();
            } else {
                break;
            }
        }
        heard.push_back({m.member(), args[0].toString(), m.path(), args[1].toInt(), data, m.service()});
    }
};

TEST(AccessibilityBus, AnAnnouncementIsShownWithItsWordsToAListeningScreenReader) {
    const std::string address = accessibilityBusAddress();
    if (!launcher || address.empty()) GTEST_SKIP() << "no accessibility bus (at-spi2-core)";
    QApplication& app = ui::testing::Driver::application();
    ui::qt::install(app);
    auto window = ui::Window::make({100, 100, 300, 200});
    window->makeKeyAndOrderFront();

    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), "velliq-screen-reader");
    ASSERT_TRUE(bus.isConnected());
    BusListener listener;
    for (const char* member : {"StateChanged", "PropertyChange"})
        ASSERT_TRUE(bus.connect(QString(), QString(), "org.a11y.atspi.Event.Object", member, &listener,
                                SLOT(onEvent(QDBusMessage))));
    for (const char* event : {"object:state-changed:showing", "object:property-change:accessible-name"}) {
        auto call = QDBusMessage::createMethodCall("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                   "org.a11y.atspi.Registry", "RegisterEvent");
        call << QString(event) << QStringList() << QString();
        ASSERT_EQ(bus.call(call, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
    }
    ASSERT_TRUE(pumpUntil([] { return QAccessible::isActive(); }, 5000));
    pumpUntil([] { return false; }, 500);  // the bridge hears of the new listener

    ui::postAccessibilityAnnouncement("Move the Boost slider");
    auto heardShown = [&] {
        for (const auto& h : listener.heard)
            if (h.member == "StateChanged" && h.detail == "showing" && h.detail1 == 1) return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil(heardShown, 5000));
    QString shownPath, owner;
    for (const auto& h : listener.heard)
        if (h.member == "StateChanged" && h.detail == "showing" && h.detail1 == 1) {
            shownPath = h.path;
            owner = h.sender;
        }
    // Its name changed before it was shown.
    bool renamed = false;
    for (const auto& h : listener.heard)
        if (h.member == "PropertyChange" && h.detail == "accessible-name" && h.path == shownPath) renamed = true;
    EXPECT_TRUE(renamed);

    // What the screen reader reads of the shown object: a notification with the words.
    // Asked without blocking: the answer comes from this very process's loop.
    auto ask = [&](const QString& interface, const QString& method, const QVariantList& args) {
        auto call = QDBusMessage::createMethodCall(owner, shownPath, interface, method);
        call.setArguments(args);
        QDBusPendingCall pending = bus.asyncCall(call, 5000);
        pumpUntil([&] { return pending.isFinished(); }, 5000);
        const QDBusMessage reply = pending.reply();
        return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first();
    };
    const QVariant name = ask("org.freedesktop.DBus.Properties", "Get", {QString("org.a11y.atspi.Accessible"), QString("Name")});
    EXPECT_EQ(name.value<QDBusVariant>().variant().toString(), "Move the Boost slider");
    EXPECT_EQ(ask("org.a11y.atspi.Accessible", "GetRoleName", {}).toString(), "notification");
    window->orderOut();
    ui::qt::uninstall();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A private accessibility bus on this session bus, switched on as a screen reader would.
    const char* path = "/usr/libexec/at-spi-bus-launcher";
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") && ::access(path, X_OK) == 0) {
        launcher = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{path, "--launch-immediately"});
        if (test_support::waitFor([] { return !accessibilityBusAddress().empty(); }, 10)) {
            test_support::shellOutput("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
                                      "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>'");
        } else {
            launcher.reset();
        }
    }
    const int result = RUN_ALL_TESTS();
    launcher.reset();
    return result;
}

#include "qt_a11y_bus_test.moc"
