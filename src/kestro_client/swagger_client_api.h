#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestro_client/error.h"
#include "kestro_client/http_transport.h"

namespace kestro {

class SessionRequestBuilderFactory;

// Client-wide settings, shared by every request. Any thread may read or write them;
// one lock guards them all and every read returns a copy.
class SwaggerClientAPI {
public:
    using ReloginCallback = std::function<void(std::optional<Error>)>;
    // Signs in again and calls the callback exactly once (no error only after the new
    // token has been stored).
    using ReloginClosure = std::function<void(ReloginCallback)>;
    using InvalidCredentialsClosure = std::function<void()>;

    // A request re-sends after a successful re-login at most this many times.
    static constexpr int kReloginResendLimit = 2;
    // Seconds (run-loop clock) a request waits for the re-login callback; a later
    // callback is ignored and the request fails with 401.
    static constexpr double kReloginCallbackTimeout = 30.0;

    SwaggerClientAPI() = delete;

    // Base URL of ServerOption::current(), worked out at every read.
    static std::string basePath();

    static std::optional<URLCredential> credential();
    static void setCredential(std::optional<URLCredential> credential);

    static Headers customHeaders();
    static void setCustomHeaders(Headers headers);
    // Edits the headers under the lock; `change` must not call back into this class.
    static void modifyCustomHeaders(const std::function<void(Headers&)>& change);

    // Writing a non-empty token sets "Authorization: Bearer <token>"; none or empty
    // removes it. Token and header change together under the lock. The token belongs
    // to the ServerOption current when it was set: while another one is current (for
    // instance switched by another process), customHeaders() leaves the header out.
    static std::optional<std::string> token();
    static void setToken(std::optional<std::string> token);

    static ReloginClosure reloginClosure();
    static void setReloginClosure(ReloginClosure closure);
    static InvalidCredentialsClosure invalidCredentialsClosure();
    static void setInvalidCredentialsClosure(InvalidCredentialsClosure closure);

    // Makes the builders that endpoint methods run (made on first use).
    static const SessionRequestBuilderFactory& builderFactory();

    // The HTTP client requests go through; libcurl unless a test or tool sets its own.
    // None restores libcurl.
    static std::shared_ptr<HttpTransport> transport();
    static void setTransport(std::shared_ptr<HttpTransport> transport);
};

}  // namespace kestro
