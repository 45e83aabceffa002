/*
 * Sends usage events to the back ends or into a persistent store, depending on reachability at the
 * moment of the call. Events a back end could not deliver come back through a DeliveryAggregate,
 * which waits for the answer of every back end, and go into the same store. Once the network
 * returns, a replay sends the stored events as one batch while they stay stored, and
 * finishReplay() then swaps them for what was not delivered. storeMutex_ guards the store and
 * inFlight_; it is released before back ends are called, because their answers take it again.
 */
#include "app/tracking/tracking_service.h"

#include <algorithm>
#include <utility>

#include "app/tracking/trackable_event.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/user_defaults.h"
#include "ui/screen_tracking.h"

namespace app {

namespace {

// These must match the posted notification names and the info key character for character; a
// differing name still compiles, but its handler never runs.
constexpr const char* kDidLogin = "KestroClient_UserDidLoginNotification";
constexpr const char* kDidRelogin = "KestroClient_UserDidReloginNotification";
constexpr const char* kDidLogout = "KestroClient_UserDidLogoutNotification";
constexpr const char* kUserIDKey = "UserID";

// Collects the answers of every back end to one send; an event is kept when any
// back end could not deliver it. Each back end's list is a subsequence of the batch.
class DeliveryAggregate {
public:
    using Done = std::function<void(std::vector<DelayedEvent> kept)>;
    // The count must equal the number of answer() calls to come. With zero expected, done_ never
    // runs, so callers deal with an empty back-end list themselves.
    DeliveryAggregate(std::vector<DelayedEvent> batch, std::size_t answers, Done done)
        : batch_(std::move(batch)), keep_(batch_.size(), false), remaining_(answers), done_(std::move(done)) {}

    void answer(const std::vector<DelayedEvent>& undelivered) {
        std::vector<DelayedEvent> kept;
        {
            std::lock_guard lock(mutex_);
            // One forward pass pairs the list with the batch, so duplicates mark separate
            // positions: for the batch A, B, A the list A, A marks 0 and 2, and B, A marks 1 and
            // 2. An event not found further on ends the pass.
            std::size_t at = 0;
            for (const auto& event : undelivered) {
                while (at < batch_.size() && !(batch_[at] == event)) ++at;
                if (at == batch_.size()) break;
                keep_[at++] = true;
            }
            // Earlier answers only leave their marks. A surplus call finds zero and returns, so
            // done_ cannot run twice and the unsigned counter cannot wrap.
            if (remaining_ == 0 || --remaining_ > 0) return;
            for (std::size_t i = 0; i < batch_.size(); ++i) {
                if (keep_[i]) kept.push_back(batch_[i]);
            }
        }
        // Runs after mutex_ is released, since done_ goes on to take the hub's store lock.
        done_(std::move(kept));
    }

private:
    std::mutex mutex_;
    std::vector<DelayedEvent> batch_;
    std::vector<bool> keep_;
    std::size_t remaining_;
    Done done_;
};

// Drops the oldest events beyond the limit; returns how many went.
std::size_t trimToLimit(std::vector<DelayedEvent>& events) {
    // The oldest events are at the front: of 1003 events the first 3 go and 3 is returned.
    if (events.size() <= TrackingService::kMaximumDelayedEvents) return 0;
    const std::size_t excess = events.size() - TrackingService::kMaximumDelayedEvents;
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(excess));
    return excess;
}

// Passes screen-open reports to the hub. The pointer is weak, so being the registered sink does
// not keep a hub alive.
class HubScreenTracking : public ui::ScreenTracking {
public:
    explicit HubScreenTracking(std::weak_ptr<TrackingService> hub) : hub_(std::move(hub)) {}
    void track(const std::string& name, const std::map<std::string, std::string>& parameters) override {
        if (auto hub = hub_.lock()) hub->track(name, parameters);
    }

private:
    std::weak_ptr<TrackingService> hub_;
};

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<TrackingService>& sharedSlot() {
    static std::shared_ptr<TrackingService> s;
    return s;
}

}  // namespace

std::shared_ptr<TrackingService> TrackingService::create(std::vector<std::shared_ptr<TrackingInterface>> interfaces,
                                                         std::shared_ptr<const ReachabilityStatusProviding> reachability,
                                                         Environment environment) {
    // The constructor is private, so make_shared cannot call it. Observers are registered only
    // once the shared_ptr owns the hub, because their handlers can reach weak_from_this(), which
    // is empty before that.
    std::shared_ptr<TrackingService> service(
        new TrackingService(std::move(interfaces), std::move(reachability), environment));
    service->registerObservers();
    return service;
}

TrackingService::TrackingService(std::vector<std::shared_ptr<TrackingInterface>> interfaces,
                                 std::shared_ptr<const ReachabilityStatusProviding> reachability,
                                 Environment environment)
    : interfaces_(std::move(interfaces)), reachability_(std::move(reachability)), environment_(environment) {
    VLOG_INFO("Tracking service initialized");
}

TrackingService::~TrackingService() = default;

void TrackingService::registerObservers() {
    auto& center = environment_.center ? *environment_.center : foundation::NotificationCenter::defaultCenter();
    // The tokens die with the hub, so the handlers never see a destroyed one.
    observers_.push_back(center.addObserver(kDidLogin, [this](const auto& n) { handleLogin(n); }));
    observers_.push_back(center.addObserver(kDidRelogin, [this](const auto& n) { handleLogin(n); }));
    observers_.push_back(center.addObserver(kDidLogout, [this](const auto& n) { handleLogout(n); }));
    observers_.push_back(
        center.addObserver(kReachabilityChangedNotification, [this](const auto&) { handleReachabilityChange(); }));
}

void TrackingService::add(std::shared_ptr<TrackingInterface> interface) {
    if (!interface) return;
    // interfaces_ has no lock of its own; growing it while a send loops over it could invalidate
    // that loop's iterators.
    interfaces_.push_back(interface);
    interface->start();
}

bool TrackingService::isReachable() const { return !reachability_ || reachability_->isNetworkReachable(); }

foundation::UserDefaults& TrackingService::defaults() const {
    return environment_.defaults ? *environment_.defaults : foundation::UserDefaults::standard();
}

void TrackingService::track(const std::string& rawEvent, const std::optional<EventParameters>& parameters) {
    VLOG_VERBOSE("Tracking event: " + describeEvent(rawEvent, parameters));
    if (isReachable()) {
        // With no back end nobody would answer, so the event ends here, logged but not stored.
        if (interfaces_.empty()) return;
        std::weak_ptr<TrackingService> weak = weak_from_this();
        auto aggregate = std::make_shared<DeliveryAggregate>(
            std::vector<DelayedEvent>{{rawEvent, parameters}}, interfaces_.size(), [weak](auto kept) {
                if (kept.empty()) return;
                if (auto self = weak.lock()) self->postpone(std::move(kept));
            });
        for (const auto& interface : interfaces_) {
            interface->track(rawEvent, parameters, [aggregate](auto undelivered) { aggregate->answer(undelivered); });
        }
        return;
    }
    VLOG_VERBOSE(rawEvent + "... Postponed: no internet connection.");
    postpone({{rawEvent, parameters}});
}

void TrackingService::track(const TrackableEvent& event, const std::optional<EventParameters>& parameters) {
    track(event.name(), parameters);
}

void TrackingService::postpone(std::vector<DelayedEvent> events) {
    // Reading, appending and writing back share one lock; otherwise two threads could start from
    // the same list and the later write would lose the other's events.
    std::lock_guard lock(storeMutex_);
    auto stored = readLocked();
    stored.insert(stored.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    writeLocked(std::move(stored));
}

void TrackingService::trackDelayedEvents() {
    std::weak_ptr<TrackingService> weak = weak_from_this();
    auto& queue = environment_.replayQueue ? *environment_.replayQueue
                                           : static_cast<foundation::DispatchQueue&>(
                                                 foundation::globalQueue(foundation::QualityOfService::Default));
    // A weak pointer goes onto the queue, so a replay still waiting when the hub dies does
    // nothing.
    queue.async([weak] {
        if (auto self = weak.lock()) self->replay();
    });
}

void TrackingService::replay() {
    std::vector<DelayedEvent> batch;
    std::size_t storedNow = 0;
    {
        std::lock_guard lock(storeMutex_);
        auto stored = readLocked();
        VLOG_INFO("Tracking delayed events (" + std::to_string(stored.size()) + "..");
        // A replay still waiting for its answers owns the front of the store; this one
        // hands over nothing, and what was postponed meanwhile waits for the next.
        if (inFlight_ == 0) {
            batch = stored;
            inFlight_ = batch.size();
        }
    }
    if (!batch.empty()) {
        const std::size_t sent = batch.size();
        std::weak_ptr<TrackingService> weak = weak_from_this();
        auto aggregate =
            std::make_shared<DeliveryAggregate>(batch, interfaces_.size(), [weak, sent](auto kept) {
                if (auto self = weak.lock()) self->finishReplay(sent, std::move(kept));
            });
        // No back end means no answer, so the replay is finished directly; otherwise inFlight_
        // would stay above zero and block later replays.
        if (interfaces_.empty()) {
            finishReplay(sent, {});
        } else {
            for (const auto& interface : interfaces_) {
                interface->track(batch, [aggregate](auto undelivered) { aggregate->answer(undelivered); });
            }
        }
    }
    {
        std::lock_guard lock(storeMutex_);
        storedNow = readLocked().size();
    }
    VLOG_INFO("Tracking delayed events (" + std::to_string(storedNow) + ".. Done");
}

void TrackingService::finishReplay(std::size_t sent, std::vector<DelayedEvent> undelivered) {
    std::lock_guard lock(storeMutex_);
    auto stored = readLocked();
    // The sent events are still the front of the store unless the limit pushed some out.
    const std::size_t front = std::min({sent, inFlight_, stored.size()});
    stored.erase(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(front));
    // Cleared before writeLocked(), whose trimming would otherwise lower a count that no longer
    // describes the store.
    inFlight_ = 0;
    if (!undelivered.empty()) {
        VLOG_WARNING("Keeping " + std::to_string(undelivered.size()) + " undelivered events for a later replay");
        stored.insert(stored.begin(), std::make_move_iterator(undelivered.begin()),
                      std::make_move_iterator(undelivered.end()));
    }
    writeLocked(std::move(stored));
}

void TrackingService::startNewSession() {
    for (const auto& interface : interfaces_) interface->startNewSession();
}

void TrackingService::handleLogin(const foundation::Notification& notification) {
    const auto* userID = notification.info<std::string>(kUserIDKey);
    if (!userID) {
        VLOG_ERROR("Missing User ID in Login/Relogin notification!");
        return;
    }
    for (const auto& interface : interfaces_) interface->setUserID(*userID);
}

void TrackingService::handleLogout(const foundation::Notification&) {
    for (const auto& interface : interfaces_) interface->setUserID(std::nullopt);
}

void TrackingService::handleReachabilityChange() {
    // The notification comes after any status change, losing the network included.
    if (!isReachable()) return;
    bool anyStored = false;
    {
        std::lock_guard lock(storeMutex_);
        // Checked under the lock, which ends before the replay is scheduled; an empty store causes
        // no queue work.
        anyStored = !readLocked().empty();
    }
    if (anyStored) trackDelayedEvents();
}

std::vector<DelayedEvent> TrackingService::delayedEvents() const {
    std::lock_guard lock(storeMutex_);
    return readLocked();
}

std::vector<DelayedEvent> TrackingService::readLocked() const {
    const auto stored = defaults().object(kDelayedEventsKey);
    if (!stored) return {};
    // A value of another type and data that fails to decode both fall through to the warning; a
    // missing value returns quietly above.
    if (const auto* data = stored->dataValue()) {
        if (auto events = decodeDelayedEvents(*data)) return std::move(*events);
    }
    VLOG_WARNING(std::string("Stored events under ") + kDelayedEventsKey +
                 " are unreadable; they count as none until the next event replaces them");
    return {};
}

void TrackingService::writeLocked(std::vector<DelayedEvent> events) {
    if (const auto dropped = trimToLimit(events)) {
        // Trimming removes from the front, where the events being sent are. The min keeps the
        // unsigned count from wrapping: 2 in flight and 5 dropped gives 0.
        inFlight_ -= std::min(inFlight_, dropped);
        VLOG_WARNING("Dropped the " + std::to_string(dropped) + " oldest stored events (limit " +
                     std::to_string(kMaximumDelayedEvents) + ")");
    }
    if (!defaults().set(kDelayedEventsKey, encodeDelayedEvents(events))) {
        VLOG_ERROR("Couldn't store " + std::to_string(events.size()) + " delayed events");
    }
}

std::shared_ptr<TrackingService> TrackingService::shared() {
    std::lock_guard lock(sharedMutex());
    return sharedSlot();
}

void TrackingService::setShared(std::shared_ptr<TrackingService> service) {
    {
        std::lock_guard lock(sharedMutex());
        // Copied, not moved, because the pointer is needed again below for the screen sink.
        sharedSlot() = service;
    }
    ui::ScreenTracking::setShared(service ? std::make_shared<HubScreenTracking>(service) : nullptr);
}

}  // namespace app
