#include "kestro_client/swagger_client_api.h"

#include <mutex>

#include "configuration/server_option.h"
#include "kestro_client/session_request_builder.h"

namespace kestro {

namespace {

struct Settings {
    std::mutex mutex;
    std::optional<URLCredential> credential;
    Headers customHeaders;
    std::optional<std::string> token;
    SwaggerClientAPI::ReloginClosure relogin;
    SwaggerClientAPI::InvalidCredentialsClosure invalidCredentials;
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
    std::lock_guard lock(s.mutex);
    return s.customHeaders;
}

void SwaggerClientAPI::setCustomHeaders(Headers headers) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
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
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    s.token = std::move(token);
    if (s.token && !s.token->empty()) {
        s.customHeaders["Authorization"] = "Bearer " + *s.token;
    } else {
        s.customHeaders.erase("Authorization");
    }
}

SwaggerClientAPI::ReloginClosure SwaggerClientAPI::reloginClosure() {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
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
    if (!s.transport) s.transport = makeCurlTransport();
    return s.transport;
}

void SwaggerClientAPI::setTransport(std::shared_ptr<HttpTransport> transport) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    s.transport = std::move(transport);
}

}  // namespace kestro
