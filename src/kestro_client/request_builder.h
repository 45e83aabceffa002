#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestro_client/error.h"
#include "kestro_client/http_transport.h"
#include "kestro_client/response.h"
#include "kestro_client/swagger_client_api.h"

namespace kestro {

// The description of one request and its header set. Abstract: SessionRequestBuilder
// sends it. Builders are shared objects (std::make_shared) so a running request keeps
// its builder alive; one thread at a time uses a builder's fields.
template <class T>
struct ListElement {
    using type = std::nullptr_t;  // not a list
};
template <class E>
struct ListElement<std::vector<E>> {
    using type = E;
};

template <class T>
class RequestBuilder : public std::enable_shared_from_this<RequestBuilder<T>> {
public:
    using Completion = std::function<void(std::shared_ptr<Response<T>>, std::optional<Error>)>;
    // Called on a worker thread with each element of a list answer that is decoded as
    // it arrives, and the element's index in the list; it may take the element (leave
    // it null), which then reaches the completion as null. Elements of an answer read
    // whole are not passed to it; an answer that fails after all may have passed some.
    using ElementHook = std::function<void(std::size_t index, typename ListElement<T>::type& element)>;

    // `parameters`: a JSON object, an array of objects, JSON null or none (null and
    // none both send no parameters). Starts from the current custom headers.
    RequestBuilder(std::string method, std::string URLString, std::optional<nlohmann::json> parameters,
                   bool isBody)
        : parameters(std::move(parameters)), isBody(isBody), method(std::move(method)),
          URLString(std::move(URLString)) {
        // Virtual calls from a constructor stay in this class; subclasses that widen
        // addHeaders apply their own headers in their constructor.
        RequestBuilder::addHeaders(SwaggerClientAPI::customHeaders());
    }
    virtual ~RequestBuilder() = default;

    // Pairs replace fields of the same name.
    virtual void addHeaders(const Headers& added) {
        for (const auto& [name, value] : added) headers[name] = value;
    }
    // An empty value changes nothing.
    virtual RequestBuilder& addHeader(const std::string& name, const std::string& value) {
        if (!value.empty()) headers[name] = value;
        return *this;
    }
    virtual RequestBuilder& addCredential() {
        credential = SwaggerClientAPI::credential();
        return *this;
    }
    // Sends the request; the base class does nothing.
    virtual void execute(Completion completion) { (void)completion; }

    std::optional<URLCredential> credential;
    // Largest answer body read (as decoded); a larger one fails the request.
    std::size_t maximumResponseBytes = kMaximumResponseBodyBytes;
    ElementHook elementHook;
    Headers headers;
    std::optional<nlohmann::json> parameters;
    bool isBody;
    std::string method;
    std::string URLString;
};

}  // namespace kestro
