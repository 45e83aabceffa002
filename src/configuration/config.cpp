/*
 * Hands out the deployment's fixed identifiers and addresses as strings built once. Each accessor
 * fills a function-local static on its first call, so the returned reference stays valid until
 * static teardown. The three web sign-in addresses first pass through webAddress(), which lets an
 * environment variable replace the compiled-in value; a variable set after its accessor's first
 * call has no effect.
 */
#include "configuration/config.h"

#include "configuration/deployment_values.h"

#include <cstdlib>
#include <regex>

#include "foundation/logging.h"

namespace configuration {

namespace {

// A web address from the environment, held to the shape the deployment file must have.
std::string webAddress(const char* variable, const char* deployed) {
    const char* value = std::getenv(variable);
    // Unset and empty count the same and fall back without a log line.
    if (!value || !value[0]) return deployed;
    // Plain http passes for loopback hosts alone, so localhost:8080/auth is taken over http. A
    // query or fragment is refused under either scheme, since the path allows no ? or #.
    static const std::regex shape(
        R"(^(https://[A-Za-z0-9.-]+(:[0-9]+)?|http://(127\.0\.0\.1|localhost|\[::1\])(:[0-9]+)?)(/[A-Za-z0-9._/-]*)?$)");
    if (std::regex_match(value, shape)) return value;
    VLOG_ERROR(std::string("Ignoring ") + variable + ": not an https address, or http on the loopback interface");
    return deployed;
}

// Strips every trailing slash, not just one, and leaves an empty string empty.
std::string withoutTrailingSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

const std::string& Config::telemetryAppId() {
    static const std::string value = deployment::kTelemetryAppId;
    return value;
}

const std::string& Config::facebookAppId() {
    static const std::string value = deployment::kFacebookAppId;
    return value;
}

const std::string& Config::flatProfileId() {
    static const std::string value = deployment::kFlatProfileId;
    return value;
}

const std::string& Config::supportEmail() {
    static const std::string value = deployment::kSupportEmail;
    return value;
}

const std::string& Config::helpPageURL() {
    static const std::string value = deployment::kHelpPageURL;
    return value;
}

const std::string& Config::updateFeedURL() {
    static const std::string value = deployment::kUpdateFeedURL;
    return value;
}

const std::string& Config::hearingTestURL() {
    static const std::string value = deployment::kHearingTestURL;
    return value;
}

const std::string& Config::installerURL() {
    static const std::string value = deployment::kInstallerURL;
    return value;
}

}  // namespace configuration

namespace configuration {

const std::string& Config::facebookWebURL() {
    // The strip wraps the choice, so it covers the deployed value as well as an override;
    // webAddress() itself accepts a closing slash.
    static const std::string value =
        withoutTrailingSlash(webAddress("VELLIQ_FACEBOOK_WEB_URL", deployment::kFacebookWebURL));
    return value;
}

const std::string& Config::appleAuthorizeURL() {
    static const std::string value = webAddress("VELLIQ_APPLE_AUTHORIZE_URL", deployment::kAppleAuthorizeURL);
    return value;
}

const std::string& Config::appleRedirectURL() {
    static const std::string value = webAddress("VELLIQ_APPLE_REDIRECT_URL", deployment::kAppleRedirectURL);
    return value;
}

const std::string& Config::appleClientId() {
    static const std::string value = deployment::kAppleClientId;
    return value;
}

}  // namespace configuration
