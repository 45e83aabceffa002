/*
 * Turns the login manager's D-Bus signals into the owner's handlers and keeps a delay lock while
 * the system is awake. The constructor subscribes to both signals and, if that succeeds, requests
 * the lock asynchronously. Going to sleep runs the handler and then drops the lock; waking runs
 * the other handler and requests a new one.
 */
#include "app/desktop/system_power_monitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "foundation/logging.h"

namespace app {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
}  // namespace

SystemPowerMonitor::SystemPowerMonitor(Handlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)) {
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        VLOG_WARNING("Sleep, wake and power-off are not followed: no system bus (" +
                     bus.lastError().message().toStdString() + ")");
        return;
    }
    const bool sleep = bus.connect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), this,
                                   SLOT(onPrepareForSleep(bool)));
    // Attempted even if the first subscription failed. With just one of the two in place,
    // isFollowing() stays false and no lock is taken.
    const bool shutdown = bus.connect(kService, kPath, kInterface, QStringLiteral("PrepareForShutdown"), this,
                                      SLOT(onPrepareForShutdown(bool)));
    following_ = sleep && shutdown;
    if (!following_) {
        VLOG_WARNING("Sleep, wake and power-off are not followed: the login manager's signals cannot be subscribed");
        return;
    }
    takeSleepLock();
}

SystemPowerMonitor::~SystemPowerMonitor() = default;

void SystemPowerMonitor::takeSleepLock() {
    // Allows one lock and one pending request at a time, so a wake signal arriving before the
    // reply does not ask twice.
    if (lock_.isValid() || lockRequested_) return;
    lockRequested_ = true;
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Aurvane Velliq")
         << QStringLiteral("Hands the sound output back before the system sleeps") << QStringLiteral("delay");
    // Asynchronous, so a slow login manager does not block the event loop. The watcher is a child
    // of this object, so a reply after destruction reaches nobody.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        finished->deleteLater();
        // Cleared before the error check, so that after a failure the next wake can ask again.
        lockRequested_ = false;
        if (reply.isError()) {
            VLOG_WARNING("The system may sleep before the sound output is handed back: no sleep delay lock (" +
                         reply.error().message().toStdString() + ")");
            return;
        }
        lock_ = reply.value();
        VLOG_INFO("Holding a sleep delay lock");
    });
}

void SystemPowerMonitor::releaseSleepLock() {
    if (!lock_.isValid()) return;
    // Closing our copy of the descriptor lets the system go on.
    lock_ = QDBusUnixFileDescriptor();
    VLOG_INFO("Released the sleep delay lock");
}

void SystemPowerMonitor::onPrepareForSleep(bool start) {
    if (start) {
        // The handler must finish its work before it returns, because the release right after it
        // lets the system sleep.
        if (handlers_.willSleep) handlers_.willSleep();
        releaseSleepLock();
    } else {
        if (handlers_.didWake) handlers_.didWake();
        takeSleepLock();
    }
}

void SystemPowerMonitor::onPrepareForShutdown(bool start) {
    // The signal also comes with false, when a shutdown is called off; nothing is done then.
    if (start && handlers_.willPowerOff) handlers_.willPowerOff();
}

}  // namespace app
