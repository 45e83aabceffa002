#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "kestro_client/decoders.h"
#include "kestro_client/request_builder.h"
#include "kestro_client/request_runner.h"

namespace kestro {

// The request builder that sends over the HTTP client: one session per request,
// completions on the main thread, 401/403 handling through the account hooks.
template <class T>
class SessionRequestBuilder : public RequestBuilder<T> {
public:
    using typename RequestBuilder<T>::Completion;

    // `headers`: the endpoint's extra fields; they win over custom headers of the same
    // name.
    SessionRequestBuilder(std::string method, std::string URLString, std::optional<nlohmann::json> parameters,
                          bool isBody, bool needsToken = true, bool logBody = true,
                          std::optional<Headers> headers = std::nullopt)
        : RequestBuilder<T>(std::move(method), std::move(URLString), std::move(parameters), isBody),
          needsToken(needsToken), logBody(logBody) {
        if (headers) this->addHeaders(*headers);
    }

    void execute(Completion completion) override {
        auto self = std::static_pointer_cast<SessionRequestBuilder<T>>(this->shared_from_this());
        detail::runRequest([self] { return self->prepare(); },
                           [self, completion = std::move(completion)](detail::RawOutcome outcome) {
                               self->finish(std::move(outcome), completion);
                           },
                           SwaggerClientAPI::kReloginResendLimit);
    }

    // Custom headers as they are now replace the builder's fields; the result is laid
    // over the HTTP client's defaults.
    virtual Headers buildHeaders() {
        this->addHeaders(SwaggerClientAPI::customHeaders());
        Headers result = defaultHTTPHeaders();
        for (const auto& [name, value] : this->headers) result[name] = value;
        return result;
    }

    bool needsToken;
    bool logBody;

private:
    detail::PreparedRequest prepare() {
        detail::PreparedRequest request;
        request.headers = buildHeaders();
        request.method = this->method;
        request.URLString = this->URLString;
        request.parameters = this->parameters;
        request.isBody = this->isBody;
        request.needsToken = needsToken;
        request.logBody = logBody;
        request.credential = this->credential;
        request.maximumResponseBytes = this->maximumResponseBytes;
        if constexpr (detail::IsModelList<T>::value) {
            // A logged answer is read whole, to be logged.
            if (Decoders::decodesListByElement<T>() && !detail::logsResponseText(logBody)) {
                request.listStream =
                    std::make_shared<detail::TypedListBodyStream<typename detail::IsModelList<T>::Model>>(this->elementHook);
            }
        }
        return request;
    }

    void finish(detail::RawOutcome outcome, const Completion& completion) {
        if (outcome.error) {
            completion(nullptr, std::move(outcome.error));
            return;
        }
        if constexpr (std::is_same_v<T, Empty>) {
            completion(std::make_shared<Response<T>>(*outcome.response, Empty{}), std::nullopt);
        } else {
            std::optional<T> body;
            std::optional<Error> error;
            try {
                if constexpr (detail::IsModelList<T>::value) {
                    if (outcome.listStream) {
                        auto& stream = static_cast<detail::TypedListBodyStream<typename detail::IsModelList<T>::Model>&>(
                            *outcome.listStream);
                        if (const auto& failure = stream.decodingError()) throw *failure;
                        body = stream.takeList();
                    }
                }
                if (!body) body = Decoders::decodeConsuming<T>(std::move(outcome.body));
            } catch (const DecodingError& failure) {
                // The description quotes the body, which may hold secrets: log the type only.
                detail::logRequestLine(foundation::LogLevel::Error, __LINE__, outcome.logPrefix + "... Failed: Response does not decode into " +
                                                        TypeName<T>::name());
                error = failure.error();
            }
            if (error) {
                completion(nullptr, std::move(error));
            } else {
                completion(std::make_shared<Response<T>>(*outcome.response, std::move(*body)), std::nullopt);
            }
        }
    }
};

// Yields the builder class of the endpoint methods. (Builders cannot be chosen through
// a virtual call in C++, since the result type is a template argument.)
class SessionRequestBuilderFactory {
public:
    template <class T>
    using Builder = SessionRequestBuilder<T>;

    template <class T, class... Args>
    std::shared_ptr<SessionRequestBuilder<T>> makeBuilder(Args&&... args) const {
        return std::make_shared<SessionRequestBuilder<T>>(std::forward<Args>(args)...);
    }
};

}  // namespace kestro
