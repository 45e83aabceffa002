#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/logging.h"
#include "kestro_client/error.h"
#include "kestro_client/http_transport.h"
#include "kestro_client/list_body_stream.h"

// The untyped half of SessionRequestBuilder: sending, logging, status handling and
// re-login. Kept out of the template so every result type shares one copy.
namespace kestro::detail {

// What a builder looks like at sending time.
struct PreparedRequest {
    std::string method;
    std::string URLString;
    std::optional<nlohmann::json> parameters;
    bool isBody = false;
    bool needsToken = true;
    bool logBody = true;
    std::optional<URLCredential> credential;
    std::size_t maximumResponseBytes = kMaximumResponseBodyBytes;
    Headers headers;  // already laid over the HTTP client's defaults
    // Decodes a 2xx list answer while it arrives (see list_body_stream.h).
    std::shared_ptr<ListBodyStream> listStream;
};

// A 2xx answer (response and parsed body) or the error the request ends with.
struct RawOutcome {
    std::optional<Error> error;
    std::optional<HttpResponse> response;
    nlohmann::json body;
    std::string logPrefix;  // "Processing <method> request to URL <url>"
    // Set when the list was decoded as it arrived: `body` is then null.
    std::shared_ptr<ListBodyStream> listStream;
};

using RawCompletion = std::function<void(RawOutcome)>;

// Sends prepare() and calls `completion` once, on the main thread. A 401 of a request
// that needs the token runs the re-login hook and, after it succeeded, sends prepare()
// again (at most `resendsLeft` more times).
void runRequest(std::function<PreparedRequest()> prepare, RawCompletion completion, int resendsLeft);

// Response texts are logged for this request (so they are read whole).
bool logsResponseText(bool logBody);

// Log text with password, token and secret values replaced (JSON, form or query text).
std::string redactSecrets(const std::string& text);

// Logs one line as coming from the request processor.
void logRequestLine(foundation::LogLevel level, int line, std::string message);

}  // namespace kestro::detail
