/*
 * Turns a text label into the number a launcher can show and broadcasts it as a D-Bus signal. The
 * label is stored first, then mapped to an optional count; an absent count goes out as 0 with the
 * badge marked invisible.
 */
#include "app/desktop/dock_badge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <cerrno>
#include <cstdlib>

#include "foundation/logging.h"

namespace app {

DockBadge& DockBadge::shared() {
    static DockBadge* instance = new DockBadge();
    return *instance;
}

std::optional<long long> DockBadge::countFor(const std::optional<std::string>& label) {
    if (!label || label->empty()) return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success. "12" gives 12, while "0",
    // "-3", "3 new" and a number too large for long long all fall through to 1.
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(label->c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0' && number > 0) return number;
    return 1;
}

void DockBadge::setBadgeLabel(const std::optional<std::string>& label) {
    // Stored before the bus is looked at, so badgeLabel() is right without a session bus too.
    label_ = label && !label->empty() ? label : std::nullopt;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;  // no session bus, no dock to tell
    const auto count = countFor(label_);
    auto signal = QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/aurvane_velliq"),
                                             QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                             QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(count.value_or(0)));
    properties.insert(QStringLiteral("count-visible"), count.has_value());
    signal << QStringLiteral("application://") + QString::fromLatin1(kDesktopEntry) << properties;
    if (!bus.send(signal)) VLOG_WARNING("Launcher badge: the session bus refused the update");
}

}  // namespace app
