#include "ui/qt/screen_reader.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace ui::qt {

// The accessibility bus's own flag, on the session bus; false without either bus.
bool screenReaderEnabledOnAccessibilityBus() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                               QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("ScreenReaderEnabled");
    // Short: the answer is wanted while a step is being shown.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 250);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    return value.toBool();
}

}  // namespace ui::qt
