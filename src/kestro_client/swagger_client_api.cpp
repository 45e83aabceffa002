/*
 * Keeps one process-wide set of client settings behind a single mutex and hands them out as
 * copies, so callers go on using them after the lock is released. setToken() stores the token, the
 * environment current at that moment and the matching Authorization header in one step.
 * customHeaders() later compares that environment with the current one and leaves the header out
 * of its copy when they differ. The transport is made at the first read that finds none and is
 * then shared by later callers.
 */
#include "kestro_client/swagger_client_api.h"

#include <mutex>

#include "configuration/server_option.h"
#include "foundation/logging.h"
#include "kestro_client/session_request_builder.h"

namespace kestro {

namespace {

struct Settings {
    std::mutex mutex;
    std::optional<URLCredential> credential;
    Headers customHeaders;
    // Kept beside the header built from it, so customHeaders() can tell that header from one a
    // caller wrote.
    std::optional<std::string> token;
    // The environment the token was issued for; warned once per token when it differs.
    configuration::ServerOption tokenOption = configuration::ServerOption::production;
    bool warnedOtherOption = false;
    SwaggerClientAPI::ReloginClosure relogin;
    SwaggerClientAPI::InvalidCredentialsClosure invalidCredentials;
    // Null until transport() is first called, and again after setTransport() is given null.
    std::shared_ptr<HttpTransport> transport;
};

Settings& settings() {
    static Settings* instance = new Settings;  // outlives requests still finishing at exit
    return *instance;
}

}  // namespace

std::string SwaggerClientAPI::basePath() {
    return configuration::ServerOption::current().URL();
}

std::optional<URLCredential> SwaggerClientAPI::credential() {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    return s.credential;
}

void SwaggerClientAPI::setCredential(std::optional<URLCredential> credential) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    s.credential = std::move(credential);
}

Headers SwaggerClientAPI::customHeaders() {
    auto& s = settings();
    Headers headers;
    configuration::ServerOption tokenOption = configuration::ServerOption::production;
    bool bearer = false;
    {
        std::lock_guard lock(s.mutex);
        headers = s.customHeaders;
        tokenOption = s.tokenOption;
        const auto it = headers.find("Authorization");
        // Only a header that matches the stored token exactly goes through the environment check.
        // With token "abc", "Bearer abc" is checked, while "Basic xyz" set through
        // setCustomHeaders() is returned as it is.
        bearer = s.token && !s.token->empty() && it != headers.end() && it->second == "Bearer " + *s.token;
    }
    if (!bearer) return headers;
    // Read outside the lock: it goes to the user defaults file.
    const auto current = configuration::ServerOption::current();
    if (current == tokenOption) return headers;
    // Removed from the local copy only. The stored header stays, so it is returned again once the
    // token's environment is current.
    headers.erase("Authorization");
    bool warn = false;
    {
        std::lock_guard lock(s.mutex);
        // Testing and setting the flag under one lock lets a single thread log when several find
        // the mismatch together.
        warn = !s.warnedOtherOption;
        s.warnedOtherOption = true;
    }
    if (warn) {
        VLOG_WARNING("Not sending the bearer token: it was issued for " + tokenOption.name() +
                     ", the current environment is " + current.name());
    }
    return headers;
}

void SwaggerClientAPI::setCustomHeaders(Headers headers) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    // Replaces the whole map, including an Authorization header written by setToken(); the stored
    // token itself does not change.
    s.customHeaders = std::move(headers);
}

void SwaggerClientAPI::modifyCustomHeaders(const std::function<void(Headers&)>& change) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    change(s.customHeaders);
}

std::optional<std::string> SwaggerClientAPI::token() {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    return s.token;
}

void SwaggerClientAPI::setToken(std::optional<std::string> token) {
    // Read before taking the lock, as in customHeaders(), so other threads do not wait on the
    // defaults file.
    const auto option = configuration::ServerOption::current();
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    s.token = std::move(token);
    s.tokenOption = option;
    s.warnedOtherOption = false;
    if (s.token && !s.token->empty()) {
        s.customHeaders["Authorization"] = "Bearer " + *s.token;
    } else {
        s.customHeaders.erase("Authorization");
    }
}

SwaggerClientAPI::ReloginClosure SwaggerClientAPI::reloginClosure() {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    // The caller runs its copy with the lock released. The mutex is not recursive, so a closure
    // run under it would deadlock on calling setToken().
    return s.relogin;
}

void SwaggerClientAPI::setReloginClosure(ReloginClosure closure) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    s.relogin = std::move(closure);
}

SwaggerClientAPI::InvalidCredentialsClosure SwaggerClientAPI::invalidCredentialsClosure() {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    return s.invalidCredentials;
}

void SwaggerClientAPI::setInvalidCredentialsClosure(InvalidCredentialsClosure closure) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    s.invalidCredentials = std::move(closure);
}

const SessionRequestBuilderFactory& SwaggerClientAPI::builderFactory() {
    static const SessionRequestBuilderFactory factory;
    return factory;
}

std::shared_ptr<HttpTransport> SwaggerClientAPI::transport() {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    // Made under the lock, so threads racing on the first call get the same transport.
    if (!s.transport) s.transport = makeCurlTransport();
    return s.transport;
}

void SwaggerClientAPI::setTransport(std::shared_ptr<HttpTransport> transport) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    // Whoever already holds the old pointer keeps that transport alive until letting go of it.
    s.transport = std::move(transport);
}

}  // namespace kestro
