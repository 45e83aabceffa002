// fake-logind: a stand-in for the login manager on a private bus (the tests point
// DBUS_SYSTEM_BUS_ADDRESS at it). It answers Inhibit with a real descriptor and counts
// the locks still held, and emits PrepareForSleep / PrepareForShutdown when told to
// through its control interface org.velliq.FakeLogind:
//   EmitPrepareForSleep(b), EmitPrepareForShutdown(b), HeldLocks() -> u, InhibitCalls() -> u
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>

#include <cstdio>
#include <vector>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kControl = QStringLiteral("org.velliq.FakeLogind");

// Both interfaces are served by this one object, told apart by the interface name in
// handleMessage(). Each granted lock is one pipe, and the controls report on held_ and
// inhibitCalls_.
class FakeLogind : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.login1.Manager\">"
            "<method name=\"Inhibit\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"h\" direction=\"out\"/></method>"
            "<signal name=\"PrepareForSleep\"><arg type=\"b\"/></signal>"
            "<signal name=\"PrepareForShutdown\"><arg type=\"b\"/></signal>"
            "</interface>");
    }

    // True means a reply or an error has been sent from here; false leaves it to Qt to answer the
    // caller with a D-Bus error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto member = message.member();
        if (message.interface() == kManager && member == QLatin1String("Inhibit")) {
            const auto args = message.arguments();
            // Only the first and last of the four arguments are compared, and exactly: "sleep"
            // with "delay" is granted, while "sleep:idle" or "block" gets InvalidArgs.
            if (args.size() != 4 || args[0].toString() != QLatin1String("sleep") ||
                args[3].toString() != QLatin1String("delay")) {
                connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("unexpected lock")));
                return true;
            }
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("no pipe")));
                return true;
            }
            // Counted only once the pipe exists, so refused calls leave the number alone;
            // releasing a lock does not lower it.
            ++inhibitCalls_;
            // The read end stays here to watch the lock. The caller gets the write end, and the
            // local copy of that must be closed, or the pipe would never report a hang-up.
            held_.push_back(fds[0]);
            connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
            ::close(fds[1]);  // the reply carries its own copy
            return true;
        }
        if (message.interface() == kControl) {
            if (member == QLatin1String("EmitPrepareForSleep") || member == QLatin1String("EmitPrepareForShutdown")) {
                // Dropping the four letters of "Emit" leaves the signal name:
                // "EmitPrepareForSleep" becomes "PrepareForSleep".
                const QString name = member.mid(4);
                auto signal = QDBusMessage::createSignal(kPath, kManager, name);
                // A call without an argument emits false, since value(0) then gives an invalid
                // QVariant.
                signal << message.arguments().value(0).toBool();
                connection.send(signal);
                connection.send(message.createReply());
                return true;
            }
            if (member == QLatin1String("HeldLocks")) {
                // The cast makes the reply carry the D-Bus type u.
                connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(heldLocks()))));
                return true;
            }
            if (member == QLatin1String("InhibitCalls")) {
                connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(inhibitCalls_))));
                return true;
            }
        }
        return false;
    }

private:
    // A lock is held while some copy of its write end is open.
    std::size_t heldLocks() {
        std::vector<int> still;
        for (const int fd : held_) {
            pollfd p{fd, POLLIN, 0};
            // The zero timeout makes this a check without waiting. POLLHUP appears once the last
            // write end is closed, also when its owner has died. With two locks granted and one
            // closed, one descriptor is closed here and the result is 1.
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLIN))) {
                ::close(fd);
            } else {
                still.push_back(fd);
            }
        }
        held_ = still;
        return held_.size();
    }

    // Read ends owned by this object; a released one stays open until the next heldLocks() call
    // finds it.
    std::vector<int> held_;
    unsigned inhibitCalls_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake-logind: no bus at DBUS_SYSTEM_BUS_ADDRESS\n");
        return 1;
    }
    FakeLogind logind;
    // The object is registered before the name, so a client that sees the service appear can
    // already call it.
    if (!bus.registerVirtualObject(kPath, &logind) || !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fake-logind: cannot register on the bus\n");
        return 1;
    }
    std::printf("fake-logind ready\n");
    // Stdout is fully buffered when it is a pipe, so without the flush a parent waiting for this
    // line would not see it.
    std::fflush(stdout);
    return app.exec();
}
