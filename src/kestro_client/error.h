#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kestro {

// An error value: domain, integer code and user info (string keys and values).
struct Error {
    static constexpr const char* kLocalizedDescriptionKey = "LocalizedDescription";

    std::string domain;
    std::int64_t code = 0;
    std::map<std::string, std::string> userInfo;

    Error() = default;
    Error(std::string domain, std::int64_t code, std::map<std::string, std::string> userInfo = {})
        : domain(std::move(domain)), code(code), userInfo(std::move(userInfo)) {}

    // The user-info description, or a generic text naming domain and code.
    std::string localizedDescription() const;
    bool operator==(const Error&) const = default;
};

// Errors the client makes itself: the code is the HTTP status of the answer, or 500
// when a successful answer does not decode.
inline constexpr const char* KestroErrorDomain = "KestroClientError";

enum class KestroErrorCode : int {
    unknownError = 0,
    userNotAuthorised = 1,
    invalidRequest = 400,
    invalidCredentials = 401,
    forbidden = 403,
    notFound = 404,
    conflict = 409,
};

// The case with that raw value, none for any other integer.
std::optional<KestroErrorCode> kestroErrorCodeFromRawValue(std::int64_t rawValue);
constexpr int rawValue(KestroErrorCode code) { return static_cast<int>(code); }

// Error in the client's domain; with a description unless it is empty.
Error makeKestroError(std::int64_t code, std::optional<std::string> description = std::nullopt);

// Errors of the HTTP client layer: the request could not be made, the transfer failed
// or the body is not JSON. They reach callers unchanged.
inline constexpr const char* HTTPClientErrorDomain = "HTTPClientError";

enum class HTTPClientErrorCode : int {
    invalidURL = 1,
    unsupportedMethod = 2,
    parameterEncodingFailed = 3,
    transportFailed = 4,          // user info "TransportCode": the transport's own code
    responseSerializationFailed = 5,
};

Error makeHTTPClientError(HTTPClientErrorCode code, std::string description);

}  // namespace kestro
