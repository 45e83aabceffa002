#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/dispatch.h"

namespace foundation {
class NotificationCenter;
}

namespace app {

// Reachability flag bits, as the system's network-reachability API defines them.
struct ReachabilityFlags {
    static constexpr std::uint32_t transientConnection = 0x1;
    static constexpr std::uint32_t reachable = 0x2;
    static constexpr std::uint32_t connectionRequired = 0x4;
    static constexpr std::uint32_t connectionOnTraffic = 0x8;
    static constexpr std::uint32_t interventionRequired = 0x10;
    static constexpr std::uint32_t connectionOnDemand = 0x20;
    static constexpr std::uint32_t isLocalAddress = 0x10000;
    static constexpr std::uint32_t isDirect = 0x20000;
};

// Where the flags come from (the system's network monitor, or a test). Callbacks may
// arrive on any thread; none arrives after clearCallback returns.
class ReachabilityFlagSource {
public:
    using Callback = std::function<void(std::uint32_t flags)>;
    virtual ~ReachabilityFlagSource() = default;
    // The current flags, or none with the system's error code.
    virtual std::optional<std::uint32_t> readFlags(std::int32_t& errorCode) = 0;
    virtual bool setCallback(Callback callback, std::int32_t& errorCode) = 0;
    virtual void clearCallback() = 0;
};

class ReachabilityError : public std::runtime_error {
public:
    enum class Case { failedToCreateWithAddress, failedToCreateWithHostname, unableToSetCallback,
                      unableToSetDispatchQueue, unableToGetFlags };
    ReachabilityError(Case c, std::int32_t code, std::string target = {});
    Case caseValue() const { return case_; }
    std::int32_t code() const { return code_; }
    // The address or host name of the two creation cases.
    const std::string& target() const { return target_; }

private:
    Case case_;
    std::int32_t code_;
    std::string target_;
};

// Watches one network target and reports every change of its flags: the callbacks run
// on the notification queue (or on the private serial queue when there is none),
// followed by the notification "reachabilityChanged" with this object as sender.
class Reachability {
public:
    enum class Connection { none, unavailable, wifi, cellular };
    static constexpr const char* kChangedNotification = "reachabilityChanged";
    static constexpr const char* kQueueLabel = "com.velkora.streaming.reachability";

    // "unavailable", "No Connection", "WiFi", "Cellular".
    static std::string description(Connection connection);
    // The table of the flags: yields only unavailable and wifi.
    static Connection connectionForFlags(std::optional<std::uint32_t> flags);

    using Callback = std::function<void(Reachability&)>;

    Reachability(std::shared_ptr<ReachabilityFlagSource> source,
                 foundation::QualityOfService qos = foundation::QualityOfService::Default,
                 foundation::DispatchQueue* notificationQueue = nullptr);
    // The general internet route through the system's network monitor; throws
    // failedToCreateWithAddress when the system has none.
    static std::unique_ptr<Reachability> forInternet(foundation::QualityOfService qos,
                                                     foundation::DispatchQueue* notificationQueue);
    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    Callback whenReachable;
    Callback whenUnreachable;
    bool allowsCellularConnection = true;  // kept; the mapping never yields cellular
    foundation::NotificationCenter* notificationCenter;

    // Does nothing while running; throws ReachabilityError.
    void startNotifier();
    void stopNotifier();
    bool notifierRunning() const { return notifierRunning_.load(); }

    // Refreshes the flags first when there are none (a failure counts as no flags).
    Connection connection();
    std::optional<std::uint32_t> flags() const;
    // "nil" never (this object exists), "unavailable flags" before the first read,
    // else ten characters: "-R ctiCDld" with "-" for every clear flag.
    std::string flagsDescription() const;

private:
    void refreshFlags();  // serial queue; throws unableToGetFlags
    void storeFlags(std::uint32_t flags);  // serial queue
    void handleFlagsChange();  // serial queue

    std::shared_ptr<ReachabilityFlagSource> source_;
    foundation::DispatchQueue* notificationQueue_;
    std::unique_ptr<foundation::SerialQueue> serialQueue_;
    // Bit 32 marks "present"; written only on the serial queue.
    std::atomic<std::uint64_t> flags_{0};
    std::atomic<bool> notifierRunning_{false};
    std::atomic<bool> released_{false};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // main-thread view of the lifetime
};

// The reachability flags from GIO's GNetworkMonitor: no network or only local
// connectivity clear Reachable; limited connectivity needs a connection, a captive
// portal also needs intervention; full connectivity is Reachable. Signals are served on
// a private thread with its own GLib main context. None when GIO has no monitor.
std::shared_ptr<ReachabilityFlagSource> makeNetworkMonitorFlagSource();

// A flag source that tests (and tools) drive by hand.
class ManualReachabilityFlagSource : public ReachabilityFlagSource {
public:
    explicit ManualReachabilityFlagSource(std::optional<std::uint32_t> flags = ReachabilityFlags::reachable);
    std::optional<std::uint32_t> readFlags(std::int32_t& errorCode) override;
    bool setCallback(Callback callback, std::int32_t& errorCode) override;
    void clearCallback() override;

    // Changes the flags and calls the callback from the calling thread, as a system
    // callback would; none makes reads fail.
    void deliver(std::uint32_t flags);
    void setFlags(std::optional<std::uint32_t> flags);
    void setFailCallback(bool fail);
    bool hasCallback() const;
    int readCount() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::uint32_t> flags_;
    Callback callback_;
    bool failCallback_ = false;
    int reads_ = 0;
};

}  // namespace app
