#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/text.h"
#include "kestro_client/api_helper.h"
#include "kestro_client/apis/endpoint.h"
#include "kestro_client/session_request_builder.h"
#include "kestro_client/swagger_client_api.h"

// The construction every endpoint method follows. Used by the endpoint sources only.
namespace kestro::endpoint_detail {

struct Placeholder {
    const char* token;  // "{id}" or "{name}"
    std::string value;
};

// Replaces every occurrence of each placeholder, in the given order, by its value as one
// percent-encoded path segment. False when a value is empty: the request would address
// another resource ("/dsp_params//").
inline bool fillPath(std::string& path, std::initializer_list<Placeholder> placeholders) {
    bool complete = true;
    for (const auto& placeholder : placeholders) {
        if (placeholder.value.empty()) complete = false;
        const std::string token = placeholder.token;
        const std::string segment = foundation::text::percentEncodePathSegment(placeholder.value);
        for (auto at = path.find(token); at != std::string::npos; at = path.find(token, at + segment.size())) {
            path.replace(at, token.size(), segment);
        }
    }
    return complete;
}

// A request that is never sent: it completes with a 400 error on the main queue.
template <class T>
class RefusedRequestBuilder : public RequestBuilder<T> {
public:
    RefusedRequestBuilder(std::string method, std::string URLString, std::string reason)
        : RequestBuilder<T>(std::move(method), std::move(URLString), std::nullopt, false),
          reason_(std::move(reason)) {}

    void execute(typename RequestBuilder<T>::Completion completion) override {
        VLOG_ERROR("Refused " + this->method + " request to URL " + this->URLString + ": " + reason_);
        Error error = makeKestroError(rawValue(KestroErrorCode::invalidRequest), reason_);
        foundation::mainQueue().async([completion = std::move(completion), error] {
            if (completion) completion(nullptr, error);
        });
    }

private:
    std::string reason_;
};

// A model body: its JSON object, or no parameters.
template <class M>
std::optional<nlohmann::json> body(const std::shared_ptr<M>& model) {
    if (!model) return std::nullopt;
    nlohmann::json encoded = model->encodeToJSON();
    if (!encoded.is_object()) return std::nullopt;
    return encoded;
}

// A model body whose top-level Booleans become "true" / "false".
template <class M>
std::optional<nlohmann::json> bodyWithBooleansAsText(const std::shared_ptr<M>& model) {
    return APIHelper::stringifyBooleans(body(model));
}

struct Endpoint {
    const char* method;
    const char* path;  // template, relative to the base path
    bool needsToken;
    bool logBody;
    std::size_t maximumResponseBytes = kMaximumResponseBodyBytes;
};

// Builder form: URL from the current base path, flags, parameters and extra headers.
// "GET" goes with isBody false, every other method with isBody true.
template <class T>
std::shared_ptr<RequestBuilder<T>> build(const Endpoint& endpoint, std::initializer_list<Placeholder> placeholders,
                                         std::optional<nlohmann::json> parameters = std::nullopt,
                                         std::optional<Headers> headers = std::nullopt) {
    std::string path = endpoint.path;
    const bool complete = fillPath(path, placeholders);
    std::string url = SwaggerClientAPI::basePath() + path;
    if (!complete) {
        return std::make_shared<RefusedRequestBuilder<T>>(endpoint.method, std::move(url),
                                                          "an identifier in the path is empty");
    }
    const bool isBody = std::string(endpoint.method) != "GET";
    auto builder = SwaggerClientAPI::builderFactory().makeBuilder<T>(std::string(endpoint.method), std::move(url),
                                                                     std::move(parameters), isBody,
                                                                     endpoint.needsToken, endpoint.logBody,
                                                                     std::move(headers));
    builder->maximumResponseBytes = endpoint.maximumResponseBytes;
    return builder;
}

// Completion forms: run the builder and hand the body (or none) and the error on.
template <class M>
void run(const ModelRequestBuilder<M>& builder, ModelCompletion<M> completion) {
    builder->execute([completion = std::move(completion)](std::shared_ptr<Response<std::shared_ptr<M>>> response,
                                                          std::optional<Error> error) {
        if (!completion) return;
        completion(response ? response->body() : nullptr, std::move(error));
    });
}

template <class M>
void run(const ListRequestBuilder<M>& builder, ListCompletion<M> completion) {
    builder->execute([completion = std::move(completion)](
                         std::shared_ptr<Response<std::vector<std::shared_ptr<M>>>> response,
                         std::optional<Error> error) {
        if (!completion) return;
        std::optional<std::vector<std::shared_ptr<M>>> data;
        if (response) data = response->body();
        completion(std::move(data), std::move(error));
    });
}

inline void run(const EmptyRequestBuilder& builder, EmptyCompletion completion) {
    builder->execute([completion = std::move(completion)](std::shared_ptr<Response<Empty>>, std::optional<Error> error) {
        if (completion) completion(std::move(error));
    });
}

// Query parameters: the given arguments, none when nothing is given.
inline std::optional<nlohmann::json> query(const OptionalValues& values) { return APIHelper::dropNilValues(values); }

inline std::optional<nlohmann::json> optionalJSON(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return nlohmann::json(*value);
}
inline std::optional<nlohmann::json> optionalJSON(std::optional<bool> value) {
    if (!value) return std::nullopt;
    return nlohmann::json(*value);
}

}  // namespace kestro::endpoint_detail
