#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <functional>

namespace app {

// Follows the login manager's sleep and power-off signals on the system bus (logind:
// PrepareForSleep, PrepareForShutdown). It holds a "sleep" delay lock from start, so
// the system waits until willSleep has run (the audio engine stopped) before it
// sleeps; the lock is taken again after wake. Needs a running Qt event loop.
class SystemPowerMonitor : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void()> willSleep;
        std::function<void()> didWake;
        std::function<void()> willPowerOff;
    };

    explicit SystemPowerMonitor(Handlers handlers, QObject* parent = nullptr);
    ~SystemPowerMonitor() override;

    // Whether the system bus answered and the signals are followed.
    bool isFollowing() const { return following_; }
    bool holdsSleepLock() const { return lock_.isValid(); }

private slots:
    void onPrepareForSleep(bool start);
    void onPrepareForShutdown(bool start);

private:
    void takeSleepLock();
    void releaseSleepLock();

    Handlers handlers_;
    bool following_ = false;
    bool lockRequested_ = false;
    QDBusUnixFileDescriptor lock_;
};

}  // namespace app
