/*
 * Turns tracked events into full records, sends them and reports back the ones worth storing for
 * another try. Both track overloads build their records under the lock, release it, and pass the
 * records together with the original events to the private send. Its callback matches the sender's
 * error to those originals by event id. A new session swaps the data source under the same lock,
 * so a record never mixes facts from two sessions.
 */
#include "app/tracking/in_house_tracking_interface.h"

#include <nlohmann/json.hpp>

#include "foundation/logging.h"

namespace app {

namespace {

// The caller must hold the interface's lock, because the source and user id passed in are its
// guarded members. Each call uses up one event id.
InHouseEvent makeRecord(InHouseTrackingDataSource& source, const std::optional<std::string>& userId,
                        const std::string& name, const std::optional<EventParameters>& parameters) {
    InHouseEvent record;
    record.eventId = source.nextEventId();
    record.eventType = name;
    record.sessionId = source.sessionId();
    record.deviceId = source.deviceId();
    record.appVersion = source.appVersion();
    // This is the time the record is made. A replayed event therefore gets a new id and the time,
    // session and user of the replay, not those of its first attempt.
    record.eventTime = currentTimeMilliseconds();
    record.carrier = source.carrier();
    record.deviceManufacturer = source.deviceManufacturer();
    record.deviceModel = source.deviceModel();
    record.language = source.language();
    record.osName = source.osName();
    record.osVersion = source.osVersion();
    record.userId = userId;
    record.propertiesJSON = InHouseTrackingInterface::propertiesJSON(parameters);
    return record;
}

}  // namespace

InHouseTrackingInterface::InHouseTrackingInterface()
    : InHouseTrackingInterface(std::make_shared<InHouseTrackingEventsSender>(),
                               std::make_shared<InHouseTrackingDataSourceImpl>()) {}

InHouseTrackingInterface::InHouseTrackingInterface(std::shared_ptr<InHouseTrackingEventsSending> sender,
                                                   std::shared_ptr<InHouseTrackingDataSource> dataSource,
                                                   DataSourceFactory newSessionDataSource)
    : sender_(std::move(sender)), newSessionDataSource_(std::move(newSessionDataSource)) {
    VLOG_INFO("Initializing in-house tracking interface...");
    if (!newSessionDataSource_) {
        newSessionDataSource_ = [] { return std::make_shared<InHouseTrackingDataSourceImpl>(); };
    }
    dataSource_ = std::move(dataSource);
    VLOG_INFO("Initializing in-house tracking interface... Done");
}

InHouseTrackingInterface::~InHouseTrackingInterface() { VLOG_INFO("Deinitialized in-house tracking interface"); }

void InHouseTrackingInterface::startNewSession() {
    // The factory runs before the lock is taken, so its work does not hold up other threads and it
    // may itself use this object. Only the swap needs the lock.
    auto next = newSessionDataSource_();
    std::lock_guard lock(mutex_);
    dataSource_ = std::move(next);
}

void InHouseTrackingInterface::setUserID(std::optional<std::string> userID) {
    VLOG_INFO("Setting User ID: " + (userID ? *userID : std::string("empty")));
    std::lock_guard lock(mutex_);
    userId_ = std::move(userID);
}

std::optional<std::string> InHouseTrackingInterface::userID() const {
    std::lock_guard lock(mutex_);
    return userId_;
}

std::optional<std::string> InHouseTrackingInterface::propertiesJSON(const std::optional<EventParameters>& parameters) {
    if (!parameters) return std::nullopt;
    // Starting from an explicit object makes an empty map give "{}"; a default json value would be
    // written as "null".
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : *parameters) object[key] = value;
    // Bad UTF-8 becomes U+FFFD instead of losing the whole text.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void InHouseTrackingInterface::track(const std::string& rawEvent, const std::optional<EventParameters>& parameters,
                                     DeliveryCompletion completion) {
    std::vector<InHouseEvent> records;
    {
        std::lock_guard lock(mutex_);
        records.push_back(makeRecord(*dataSource_, userId_, rawEvent, parameters));
    }
    // The lock is released by now because a sender may run its completion before returning. A
    // completion that called back into this object would otherwise block on the mutex, which is
    // not recursive.
    send(std::move(records), {{rawEvent, parameters}}, std::move(completion));
}

void InHouseTrackingInterface::track(const std::vector<DelayedEvent>& delayedEvents, DeliveryCompletion completion) {
    std::vector<InHouseEvent> records;
    records.reserve(delayedEvents.size());
    {
        // One lock spans the whole batch, so its records share one session and user id even if
        // another thread changes them meanwhile.
        std::lock_guard lock(mutex_);
        for (const auto& event : delayedEvents) {
            records.push_back(makeRecord(*dataSource_, userId_, event.name, event.parameters));
        }
    }
    send(std::move(records), delayedEvents, std::move(completion));
}

void InHouseTrackingInterface::send(std::vector<InHouseEvent> records, std::vector<DelayedEvent> sources,
                                    DeliveryCompletion completion) {
    // Entry i of the ids belongs to entry i of the sources; both track overloads build them in the
    // same order, and the matching below depends on it.
    auto ids = std::make_shared<std::vector<std::int64_t>>();
    ids->reserve(records.size());
    for (const auto& record : records) ids->push_back(record.eventId);
    // The callback holds all it needs and does not capture this, so the interface may be destroyed
    // before the answer arrives.
    sender_->send(records, [ids, sources = std::move(sources), completion = std::move(completion)](
                               std::optional<InHouseTrackingEventsSenderError> error) {
        std::vector<DelayedEvent> undelivered;
        if (error && error->kind() == InHouseTrackingEventsSenderError::Kind::failed) {
            // A batch refused for good (its client credentials, say) would come back
            // refused at every replay until the store's cap pushed it out.
            if (error->retryable()) {
                // The batch as a whole failed, so every event goes back, in the order it was sent.
                undelivered = sources;
            } else {
                VLOG_WARNING("Dropping " + std::to_string(sources.size()) +
                             " events the server refused for good: " + error->localizedDescription());
            }
        } else if (error) {
            // Only what the service would take again goes back; the rest is refused for good.
            for (std::size_t i = 0; i < ids->size(); ++i) {
                for (const auto& [record, retryable] : error->failedEvents()) {
                    // With ids 7, 8 and 9 and failures 8 (true) and 9 (false), only sources[1] is
                    // added. Going through the ids on the outside keeps the sending order, and the
                    // break keeps an event listed twice from being added twice.
                    if (retryable && record.eventId == (*ids)[i]) {
                        undelivered.push_back(sources[i]);
                        break;
                    }
                }
            }
            VLOG_WARNING(error->localizedDescription() + "; " + std::to_string(undelivered.size()) +
                         " of them can be sent again");
        }
        // This runs for every outcome. An empty list means there is nothing to store again: either
        // all was accepted or what failed was refused for good.
        if (completion) completion(std::move(undelivered));
    });
}

}  // namespace app
