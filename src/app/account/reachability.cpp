/*
 * Turns raw reachability flags into a verdict of unavailable or wifi and tells listeners when the
 * flags change. Values pushed by the source hop onto a private serial queue and are stored in one
 * atomic word; a value that differs from the stored one goes on to the callbacks and then to the
 * notification. The first value usually comes from a direct read, made when the notifier starts or
 * when the connection is asked for before that. The class at the end is a source driven by hand,
 * whose mutex guards its flags, callback and read counter.
 */
#include "app/account/reachability.h"

#include "app/account/account_log.h"
#include "foundation/notification_center.h"

namespace app {

namespace {
// Keeps an all-clear flag word apart from no reading at all: flags 0 are stored as 0x100000000,
// while a plain 0 means nothing has been stored yet.
constexpr std::uint64_t kPresent = std::uint64_t{1} << 32;

std::string caseText(ReachabilityError::Case c) {
    switch (c) {
        case ReachabilityError::Case::failedToCreateWithAddress: return "failedToCreateWithAddress";
        case ReachabilityError::Case::failedToCreateWithHostname: return "failedToCreateWithHostname";
        case ReachabilityError::Case::unableToSetCallback: return "unableToSetCallback";
        case ReachabilityError::Case::unableToSetDispatchQueue: return "unableToSetDispatchQueue";
        case ReachabilityError::Case::unableToGetFlags: return "unableToGetFlags";
    }
    return "unknown";
}
}  // namespace

// The what() text holds the case and the code, as in "unableToGetFlags (-1)"; the target is left
// out of it and must be asked for separately.
ReachabilityError::ReachabilityError(Case c, std::int32_t code, std::string target)
    : std::runtime_error(caseText(c) + " (" + std::to_string(code) + ")"), case_(c), code_(code),
      target_(std::move(target)) {}

std::string Reachability::description(Connection connection) {
    switch (connection) {
        case Connection::none: return "unavailable";
        case Connection::unavailable: return "No Connection";
        case Connection::wifi: return "WiFi";
        case Connection::cellular: return "Cellular";
    }
    return "No Connection";
}

// A route that connects by itself passes even with connectionRequired set, unless intervention is
// needed: 0x2|0x4|0x8 gives wifi, while 0x2|0x4 and 0x2|0x4|0x8|0x10 give unavailable. With
// reachable alone, 0x2, the last test gives wifi.
Reachability::Connection Reachability::connectionForFlags(std::optional<std::uint32_t> flags) {
    using F = ReachabilityFlags;
    if (!flags || !(*flags & F::reachable)) return Connection::unavailable;
    const std::uint32_t f = *flags;
    if ((f & (F::connectionOnTraffic | F::connectionOnDemand)) && !(f & F::interventionRequired)) {
        return Connection::wifi;
    }
    if (!(f & F::connectionRequired)) return Connection::wifi;
    return Connection::unavailable;
}

Reachability::Reachability(std::shared_ptr<ReachabilityFlagSource> source, foundation::QualityOfService qos,
                           foundation::DispatchQueue* notificationQueue)
    : notificationCenter(&foundation::NotificationCenter::defaultCenter()),
      source_(std::move(source)),
      notificationQueue_(notificationQueue),
      serialQueue_(std::make_unique<foundation::SerialQueue>(kQueueLabel, qos)) {}

std::unique_ptr<Reachability> Reachability::forInternet(foundation::QualityOfService qos,
                                                        foundation::DispatchQueue* notificationQueue) {
    auto source = makeNetworkMonitorFlagSource();
    if (!source) throw ReachabilityError(ReachabilityError::Case::failedToCreateWithAddress, -1, "0.0.0.0:0");
    return std::make_unique<Reachability>(std::move(source), qos, notificationQueue);
}

// The order matters. Clearing the source's callback stops new work, released_ turns updates still
// queued into no-ops, and the empty sync waits for one already running. Dropping alive_ then makes
// deliveries still waiting on the notification queue return before they touch this object.
Reachability::~Reachability() {
    stopNotifier();
    released_ = true;
    // Let work already on the serial queue finish before the members go.
    serialQueue_->sync([] {});
    alive_.reset();
}

// The callback goes in before the first read, so a change arriving between the two is queued
// rather than missed. Whichever step fails, the callback is cleared and notifierRunning_ stays
// false, so a later call can try again.
void Reachability::startNotifier() {
    if (notifierRunning_) return;
    std::int32_t code = 0;
    const bool installed = source_->setCallback(
        [this](std::uint32_t flags) {
            // The source stops calling before this object is released (clearCallback).
            serialQueue_->async([this, flags] {
                if (released_) return;
                storeFlags(flags);
            });
        },
        code);
    if (!installed) {
        stopNotifier();
        throw ReachabilityError(ReachabilityError::Case::unableToSetCallback, code);
    }
    std::optional<ReachabilityError> failure;
    // The error is carried out of the block by value and thrown on the caller's side. Without a
    // notification queue a first delivery also runs inside this sync, so its callbacks still see
    // notifierRunning() as false.
    serialQueue_->sync([&] {
        try {
            refreshFlags();
        } catch (const ReachabilityError& error) {
            failure = error;
        }
    });
    if (failure) throw *failure;
    notifierRunning_ = true;
}

void Reachability::stopNotifier() {
    source_->clearCallback();
    notifierRunning_ = false;
}

std::optional<std::uint32_t> Reachability::flags() const {
    const auto value = flags_.load();
    if (!(value & kPresent)) return std::nullopt;
    return static_cast<std::uint32_t>(value & 0xFFFFFFFFu);
}

// Stored flags never go back to none, so the source is read here only until a first value is
// stored; later calls use that value. A successful read here goes through storeFlags and can
// therefore trigger the callbacks.
Reachability::Connection Reachability::connection() {
    if (!flags()) {
        const auto refresh = [this] {
            try {
                refreshFlags();
            } catch (const ReachabilityError&) {
                // No flags: unavailable.
            }
        };
        // A delivery without a notification queue already runs on the serial queue, so the refresh
        // is called directly there instead of waiting behind the very block that asks for it.
        if (serialQueue_->isCurrent()) {
            refresh();
        } else {
            serialQueue_->sync(refresh);
        }
    }
    return connectionForFlags(flags());
}

// A failed read also ends the watching, since the callback is removed before the throw. Flags
// stored earlier stay as they were.
void Reachability::refreshFlags() {
    std::int32_t code = 0;
    const auto read = source_->readFlags(code);
    if (!read) {
        stopNotifier();
        throw ReachabilityError(ReachabilityError::Case::unableToGetFlags, code);
    }
    storeFlags(*read);
}

// Compares flags, not connections: going from 0x2 to 0x20002 is reported although both map to
// wifi. The store comes before the report, so connection() inside the delivery finds flags and
// does not read the source again.
void Reachability::storeFlags(std::uint32_t newFlags) {
    const auto previous = flags();
    flags_.store(kPresent | newFlags);
    if (!previous || *previous != newFlags) handleFlagsChange();
}

void Reachability::handleFlagsChange() {
    // The connection is worked out when the delivery runs, not when it is queued, so two quick
    // changes may both report the later state.
    auto deliver = [this] {
        const auto current = connection();
        if (current == Connection::unavailable) {
            if (whenUnreachable) whenUnreachable(*this);
        } else {
            if (whenReachable) whenReachable(*this);
        }
        if (notificationCenter) notificationCenter->post(kChangedNotification, this);
    };
    if (!notificationQueue_) {
        deliver();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    notificationQueue_->async([alive, deliver] {
        if (alive.expired()) return;
        deliver();
    });
}

// The first dash is fixed and the rest follow the bits: 0x2 gives "-R -------" and 0x6 gives "-R
// c------".
std::string Reachability::flagsDescription() const {
    const auto current = flags();
    if (!current) return "unavailable flags";
    using F = ReachabilityFlags;
    const std::uint32_t f = *current;
    std::string text = "-";
    text += (f & F::reachable) ? 'R' : '-';
    text += ' ';
    text += (f & F::connectionRequired) ? 'c' : '-';
    text += (f & F::transientConnection) ? 't' : '-';
    text += (f & F::interventionRequired) ? 'i' : '-';
    text += (f & F::connectionOnTraffic) ? 'C' : '-';
    text += (f & F::connectionOnDemand) ? 'D' : '-';
    text += (f & F::isLocalAddress) ? 'l' : '-';
    text += (f & F::isDirect) ? 'd' : '-';
    return text;
}

// MARK: - Manual flag source

ManualReachabilityFlagSource::ManualReachabilityFlagSource(std::optional<std::uint32_t> flags) : flags_(flags) {}

// Failed reads are counted too; errorCode is written only when there are no flags.
std::optional<std::uint32_t> ManualReachabilityFlagSource::readFlags(std::int32_t& errorCode) {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (!flags_) errorCode = -1;
    return flags_;
}

// A refusal leaves a callback installed earlier in place.
bool ManualReachabilityFlagSource::setCallback(Callback callback, std::int32_t& errorCode) {
    std::lock_guard lock(mutex_);
    if (failCallback_) {
        errorCode = -2;
        return false;
    }
    callback_ = std::move(callback);
    return true;
}

void ManualReachabilityFlagSource::clearCallback() {
    std::lock_guard lock(mutex_);
    callback_ = nullptr;
}

// The callback runs under the mutex, so clearCallback cannot return while a call is in progress.
// In turn, the callback must not call back into this source, because the mutex is not recursive.
void ManualReachabilityFlagSource::deliver(std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    flags_ = flags;
    if (callback_) callback_(flags);
}

// Changes the flags silently: no callback runs, and the new value shows at the next read.
void ManualReachabilityFlagSource::setFlags(std::optional<std::uint32_t> flags) {
    std::lock_guard lock(mutex_);
    flags_ = flags;
}

void ManualReachabilityFlagSource::setFailCallback(bool fail) {
    std::lock_guard lock(mutex_);
    failCallback_ = fail;
}

bool ManualReachabilityFlagSource::hasCallback() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(callback_);
}

int ManualReachabilityFlagSource::readCount() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace app
