#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestro_client/error.h"

namespace kestro {

// Credential a request authenticates with when the server asks (HTTP authentication).
struct URLCredential {
    std::string user;
    std::string password;
    bool operator==(const URLCredential&) const = default;
};

using Headers = std::map<std::string, std::string>;

// No answer of the service but the profile list comes near this; a larger body (as
// decoded, so a small compressed one that unpacks beyond it too) stops the transfer
// with a transportFailed error instead of growing without bound in memory.
inline constexpr std::size_t kMaximumResponseBodyBytes = 16u * 1024 * 1024;

// Takes an answer's body as it arrives, on the transfer's thread, in place of
// HttpResponse::body.
class BodyConsumer {
public:
    virtual ~BodyConsumer() = default;
    // Before the first bytes of the answer's body: false keeps the body in
    // HttpResponse::body as usual.
    virtual bool begin(long statusCode) = 0;
    virtual void consume(const char* data, std::size_t size) = 0;
};

// One request as it goes on the wire.
struct HttpRequest {
    std::string method;      // exact name, e.g. "GET"
    std::string url;         // absolute, query included
    Headers headers;         // complete header set
    std::optional<std::string> body;
    double timeout = 60.0;   // seconds for the whole exchange
    std::optional<URLCredential> credential;
    // Largest body the answer may have, as decoded (kMaximumResponseBodyBytes unless
    // the endpoint says otherwise).
    std::size_t maximumResponseBytes = kMaximumResponseBodyBytes;
    // When set, may take the body (a transport that cannot stream leaves it unused).
    std::shared_ptr<BodyConsumer> bodyConsumer;
};

struct HttpResponse {
    long statusCode = 0;
    // In arrival order; a name may repeat.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The body went to the request's BodyConsumer instead of `body`.
    bool bodyConsumed = false;
};

// Either a response or a transport error.
struct HttpResult {
    std::optional<HttpResponse> response;
    std::optional<Error> error;
};

// The HTTP client the request machinery sends through. `send` may call `done` on any
// thread, exactly once.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual void send(HttpRequest request, std::function<void(HttpResult)> done) = 0;
};


// The cap of the user's whole profile list. The cache is built for accounts of up to
// 10,000 profiles; one takes about 6.4 KB as the service sends it (114 values), so
// such an account's list is some 64 MB, and twice that leaves room for long names.
inline constexpr std::size_t kMaximumProfileListBytes = 128u * 1024 * 1024;

// "The server's answer is larger than 16 MiB; it was not read"
std::string responseBodyTooLargeDescription(std::size_t maximumBytes = kMaximumResponseBodyBytes);

// libcurl behind the interface above; transfers run on a small pool of worker threads.
std::shared_ptr<HttpTransport> makeCurlTransport();

// Header fields every request starts from; a request's own fields win.
const Headers& defaultHTTPHeaders();

}  // namespace kestro
