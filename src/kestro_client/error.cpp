/*
 * Builds the client's error values and turns them into text. Both factories put the description
 * into the user info under one shared key, and localizedDescription looks there first.
 */
#include "kestro_client/error.h"

namespace kestro {

std::string Error::localizedDescription() const {
    if (const auto it = userInfo.find(kLocalizedDescriptionKey); it != userInfo.end()) return it->second;
    // Code 404 in the client's domain ends in "(KestroClientError error 404.)".
    return "The operation could not be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

// A plain cast would also accept numbers without a named case; 500, which decoding errors carry,
// gives none here.
std::optional<KestroErrorCode> kestroErrorCodeFromRawValue(std::int64_t rawValue) {
    switch (rawValue) {
        case 0: return KestroErrorCode::unknownError;
        case 1: return KestroErrorCode::userNotAuthorised;
        case 400: return KestroErrorCode::invalidRequest;
        case 401: return KestroErrorCode::invalidCredentials;
        case 403: return KestroErrorCode::forbidden;
        case 404: return KestroErrorCode::notFound;
        case 409: return KestroErrorCode::conflict;
        default: return std::nullopt;
    }
}

Error makeKestroError(std::int64_t code, std::optional<std::string> description) {
    Error error(KestroErrorDomain, code);
    // Without a description the key stays absent, so localizedDescription falls back to its
    // generic text.
    if (description) error.userInfo[Error::kLocalizedDescriptionKey] = std::move(*description);
    return error;
}

Error makeHTTPClientError(HTTPClientErrorCode code, std::string description) {
    return Error(HTTPClientErrorDomain, static_cast<int>(code),
                 {{Error::kLocalizedDescriptionKey, std::move(description)}});
}

}  // namespace kestro
