/*
 * Sends a batch of events as a single POST. The builder form encodes events and headers and
 * returns the request unsent; the completion form executes that same request and translates its
 * outcome into data or an error.
 */
#include "kestro_client/apis/analytics_api.h"

#include "kestro_client/apis/endpoint_support.h"

namespace kestro {

using namespace endpoint_detail;

namespace {
constexpr Endpoint kRecordEvents{"POST", "/events/", true, false};
}

void AnalyticsAPI::recordEvents(const std::vector<std::shared_ptr<AppEvent>>& events,
                                const std::string& xXrClientAuth, const std::optional<std::string>& xRealIp,
                                const std::optional<std::string>& xForwardedFor, RecordEventsCompletion completion) {
    // The shared run helper for empty answers passes on only an error, so the result is adapted
    // here: the absence of an error alone counts as success.
    recordEventsWithRequestBuilder(events, xXrClientAuth, xRealIp, xForwardedFor)
        ->execute([completion = std::move(completion)](std::shared_ptr<Response<Empty>>, std::optional<Error> error) {
            if (!completion) return;
            if (error) {
                completion(std::nullopt, std::move(error));
            } else {
                completion(Empty{}, std::nullopt);
            }
        });
}

EmptyRequestBuilder AnalyticsAPI::recordEventsWithRequestBuilder(const std::vector<std::shared_ptr<AppEvent>>& events,
                                                                 const std::string& xXrClientAuth,
                                                                 const std::optional<std::string>& xRealIp,
                                                                 const std::optional<std::string>& xForwardedFor) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& event : events) {
        // A missing event still takes its place, as an empty object.
        array.push_back(event ? event->encodeToJSON() : nlohmann::json::object());
    }
    // The client value is wrapped unconditionally, so even an empty one reaches the header map,
    // while an unset address stays an empty optional and is dropped.
    const Headers headers = APIHelper::dropNilHeaders({{"X-XR-Client-Auth", nlohmann::json(xXrClientAuth)},
                                                       {"X-Real-Ip", optionalJSON(xRealIp)},
                                                       {"X-Forwarded-For", optionalJSON(xForwardedFor)}});
    // The array is passed directly because body() takes a single model that encodes to an object;
    // POST makes build treat it as the body.
    return build<Empty>(kRecordEvents, {}, std::move(array), headers);
}

}  // namespace kestro
