#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestro_client/api_base.h"
#include "kestro_client/apis/endpoint.h"
#include "kestro_client/models/app_event.h"

namespace kestro {

// Upload of usage events to the backend's event collector.
class AnalyticsAPI : public APIBase {
public:
    // The empty value and no error on success; none and the error on failure.
    using RecordEventsCompletion = std::function<void(std::optional<Empty> data, std::optional<Error> error)>;

    // POST /events/ with the events as one JSON array (in order; "[]" when empty). Headers
    // "X-XR-Client-Auth" (sent as given: the caller's Base64 of "<app id>:<app secret>"),
    // and "X-Real-Ip" / "X-Forwarded-For" only when given. Needs the token; the body is
    // never logged. A rejected batch fails with code 400 and the service's "message" text.
    static void recordEvents(const std::vector<std::shared_ptr<AppEvent>>& events, const std::string& xXrClientAuth,
                             const std::optional<std::string>& xRealIp,
                             const std::optional<std::string>& xForwardedFor, RecordEventsCompletion completion);
    static EmptyRequestBuilder recordEventsWithRequestBuilder(const std::vector<std::shared_ptr<AppEvent>>& events,
                                                              const std::string& xXrClientAuth,
                                                              const std::optional<std::string>& xRealIp = std::nullopt,
                                                              const std::optional<std::string>& xForwardedFor =
                                                                  std::nullopt);
};

}  // namespace kestro
