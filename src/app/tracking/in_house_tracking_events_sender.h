#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/tracking/in_house_event.h"
#include "configuration/server_option.h"
#include "kestro_client/apis/analytics_api.h"
#include "kestro_client/error.h"
#include "kestro_client/models/app_event.h"

namespace app {

// Why a send failed: the whole batch (`failed`, with the error's text and whether the
// batch may be sent again), or some of its events, each with whether the service
// would take it again (`someEventsFailed`).
class InHouseTrackingEventsSenderError {
public:
    enum class Kind { failed, someEventsFailed };
    using FailedEvents = std::vector<std::pair<InHouseEvent, bool>>;

    static InHouseTrackingEventsSenderError failed(std::string message, bool retryable = true);
    static InHouseTrackingEventsSenderError someEventsFailed(FailedEvents failedEvents);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // For `failed`: false when the service refused the batch for good.
    bool retryable() const { return retryable_; }
    const FailedEvents& failedEvents() const { return failedEvents_; }
    // The message, or "Some events failed [count: N]".
    std::string localizedDescription() const;

private:
    Kind kind_ = Kind::failed;
    std::string message_;
    bool retryable_ = true;
    FailedEvents failedEvents_;
};

// None on success.
using InHouseSendCompletion = std::function<void(std::optional<InHouseTrackingEventsSenderError>)>;

class InHouseTrackingEventsSending {
public:
    virtual ~InHouseTrackingEventsSending() = default;
    virtual void send(const std::vector<InHouseEvent>& events, InHouseSendCompletion completion) = 0;
};

// Posts records to the backend's "/events/" with the client-authorisation header of
// the current environment. Holds no state beyond the way it posts.
class InHouseTrackingEventsSender : public InHouseTrackingEventsSending {
public:
    using Poster = std::function<void(const std::vector<std::shared_ptr<kestro::AppEvent>>& events,
                                      const std::string& clientAuthorization,
                                      kestro::AnalyticsAPI::RecordEventsCompletion completion)>;

    // No poster: AnalyticsAPI::recordEvents without real-IP or forwarded-for values.
    explicit InHouseTrackingEventsSender(Poster poster = {});

    // Calls the completion once (on the main queue when the request was made).
    void send(const std::vector<InHouseEvent>& events, InHouseSendCompletion completion) override;

    // Standard Base64 of "<client app id>:<client app secret>" of the environment.
    static std::string clientAuthorization(configuration::ServerOption option);
    static std::shared_ptr<kestro::AppEvent> makeAppEvent(const InHouseEvent& event);
    // A 400 whose description is a JSON object gives someEventsFailed: each element of
    // its "errors" array that names a sent record's "event_id", with its "retryable"
    // (false unless a boolean true). Anything else gives failed with the description,
    // retryable unless the service answered with a status that will not change on
    // its own (see isRetryable).
    // Only a refusal by the service is final: a 4xx other than 408 (time-out),
    // 425 (too early) or 429 (too many requests). Transport failures, undecodable
    // answers and 5xx may go through later.
    static bool isRetryable(const kestro::Error& error);
    static InHouseTrackingEventsSenderError senderError(const kestro::Error& error,
                                                        const std::vector<InHouseEvent>& sent);

private:
    Poster poster_;
};

}  // namespace app
