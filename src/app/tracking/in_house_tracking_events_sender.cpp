/*
 * Turns event records into the client library's models, posts them as one batch and translates the
 * answer into either success or a typed error. send builds the authorisation and the models, then
 * hands them to the poster; when the answer comes, senderError sorts a failure into a whole-batch
 * error or a list of single refused events. isRetryable supplies the retry decision for
 * whole-batch errors only, since single events carry their own flag.
 */
#include "app/tracking/in_house_tracking_events_sender.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "foundation/logging.h"
#include "foundation/text.h"

namespace app {

InHouseTrackingEventsSenderError InHouseTrackingEventsSenderError::failed(std::string message, bool retryable) {
    InHouseTrackingEventsSenderError error;
    error.kind_ = Kind::failed;
    error.message_ = std::move(message);
    error.retryable_ = retryable;
    return error;
}

// Only the event list is filled here; the message stays empty and retryable() keeps its default of
// true, so callers must check kind() before using either.
InHouseTrackingEventsSenderError InHouseTrackingEventsSenderError::someEventsFailed(FailedEvents failedEvents) {
    InHouseTrackingEventsSenderError error;
    error.kind_ = Kind::someEventsFailed;
    error.failedEvents_ = std::move(failedEvents);
    return error;
}

std::string InHouseTrackingEventsSenderError::localizedDescription() const {
    if (kind_ == Kind::failed) return message_;
    return "Some events failed [count: " + std::to_string(failedEvents_.size()) + "]";
}

InHouseTrackingEventsSender::InHouseTrackingEventsSender(Poster poster) : poster_(std::move(poster)) {
    // An empty poster is replaced here so that send can call it without a check.
    if (!poster_) {
        poster_ = [](const auto& events, const auto& auth, auto completion) {
            kestro::AnalyticsAPI::recordEvents(events, auth, std::nullopt, std::nullopt, std::move(completion));
        };
    }
}

std::string InHouseTrackingEventsSender::clientAuthorization(configuration::ServerOption option) {
    return foundation::text::base64Encode(option.kestroAppId() + ":" + option.kestroAppSecret());
}

std::shared_ptr<kestro::AppEvent> InHouseTrackingEventsSender::makeAppEvent(const InHouseEvent& event) {
    auto appEvent = std::make_shared<kestro::AppEvent>();
    appEvent->eventId = event.eventId;
    appEvent->eventType = event.eventType;
    appEvent->sessionId = event.sessionId;
    appEvent->deviceId = event.deviceId;
    appEvent->appVersion = event.appVersion;
    appEvent->eventTime = event.eventTime;
    appEvent->carrier = event.carrier;
    appEvent->deviceManufacturer = event.deviceManufacturer;
    appEvent->deviceModel = event.deviceModel;
    appEvent->language = event.language;
    appEvent->locationLat = event.locationLat;
    appEvent->locationLng = event.locationLng;
    appEvent->osName = event.osName;
    appEvent->osVersion = event.osVersion;
    appEvent->userId = event.userId;
    if (event.propertiesJSON) {
        auto parsed = nlohmann::json::parse(*event.propertiesJSON, nullptr, false);
        // Text that does not parse is left out without an exception, and the rest of the record is
        // still sent.
        if (!parsed.is_discarded()) appEvent->eventProperties = std::move(parsed);
    }
    return appEvent;
}

bool InHouseTrackingEventsSender::isRetryable(const kestro::Error& error) {
    // Codes are read as HTTP statuses only within this domain; an error from another domain counts
    // as retryable whatever its number.
    if (error.domain != kestro::KestroErrorDomain) return true;
    const auto code = error.code;
    // For example, 503 is retryable here, 401 falls through and is final, and 429 falls through
    // but is let back in below.
    if (code < 400 || code > 499) return true;
    return code == 408 || code == 425 || code == 429;
}

InHouseTrackingEventsSenderError InHouseTrackingEventsSender::senderError(const kestro::Error& error,
                                                                          const std::vector<InHouseEvent>& sent) {
    const std::string description = error.localizedDescription();
    const auto body = nlohmann::json::parse(description, nullptr, false);
    // A 400 whose text is not a JSON object ends up here too, and in the service's domain
    // isRetryable makes it final for the whole batch.
    if (error.code != 400 || body.is_discarded() || !body.is_object()) {
        return InHouseTrackingEventsSenderError::failed(description, isRetryable(error));
    }
    InHouseTrackingEventsSenderError::FailedEvents failed;
    const auto errors = body.find("errors");
    // The array is accepted as a whole or not at all: a missing "errors" or one element that is
    // not an object gives an empty failure list, which names no event to send again.
    bool allObjects = errors != body.end() && errors->is_array();
    if (allObjects) {
        for (const auto& element : *errors) allObjects = allObjects && element.is_object();
    }
    if (!allObjects) return InHouseTrackingEventsSenderError::someEventsFailed(std::move(failed));
    for (const auto& element : *errors) {
        const auto id = element.find("event_id");
        // Elements that cannot be matched to a sent record are skipped. With records 7 and 8 sent,
        // errors for 7 (retryable true) and 9 give the single pair of record 7 and true.
        if (id == element.end() || !id->is_number_integer()) continue;
        const auto eventId = id->get<std::int64_t>();
        const auto record = std::find_if(sent.begin(), sent.end(), [&](const auto& e) { return e.eventId == eventId; });
        if (record == sent.end()) continue;
        const auto retryable = element.find("retryable");
        // The type is checked before the value is read, so a string "true" counts as not
        // retryable.
        failed.emplace_back(*record, retryable != element.end() && retryable->is_boolean() && retryable->get<bool>());
    }
    return InHouseTrackingEventsSenderError::someEventsFailed(std::move(failed));
}

void InHouseTrackingEventsSender::send(const std::vector<InHouseEvent>& events, InHouseSendCompletion completion) {
    // The environment is read at each send, so the header follows the current option rather than
    // the one at construction.
    const std::string auth = clientAuthorization(configuration::ServerOption::current());
    if (auth.empty()) {
        VLOG_ERROR("Sending events... Failed: Couldn't build auth header!");
        // This uses the default retryable flag, so the caller may keep the batch for later. The
        // completion runs before send returns.
        if (completion) completion(InHouseTrackingEventsSenderError::failed("Couldn't build auth header!"));
        return;
    }
    std::vector<std::shared_ptr<kestro::AppEvent>> appEvents;
    appEvents.reserve(events.size());
    for (const auto& event : events) appEvents.push_back(makeAppEvent(event));
    // The callback owns copies of the records and the completion because the answer may arrive
    // after the caller's vector is gone. It does not capture this and senderError is static, so
    // the sender need not outlive the request.
    poster_(appEvents, auth,
            [sent = events, completion = std::move(completion)](std::optional<kestro::Empty>,
                                                                std::optional<kestro::Error> error) {
                if (!error) {
                    if (completion) completion(std::nullopt);
                    return;
                }
                VLOG_ERROR("Sending events... Failed with error: " + error->localizedDescription());
                if (completion) completion(senderError(*error, sent));
            });
}

}  // namespace app
