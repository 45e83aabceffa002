#pragma once

#include <string>

namespace configuration {

// Fixed deployment identifiers of the application, supplied with the build.
class Config {
public:
    Config() = delete;

    // App secret for the usage-analytics and crash-report SDK (lowercase GUID).
    static const std::string& telemetryAppId();
    // Client id for the Facebook login dialog (15 digits).
    static const std::string& facebookAppId();
    // The backend's flat (neutral) hearing profile (lowercase GUID).
    static const std::string& flatProfileId();
    // The address feedback e-mails go to.
    static const std::string& supportEmail();
    // The online help page.
    static const std::string& helpPageURL();
    // Where the app looks for a newer release; empty when the deployment has none.
    static const std::string& updateFeedURL();

    // The web sign-in pages. Local runs and tests point them at another server with
    // VELLIQ_FACEBOOK_WEB_URL, VELLIQ_APPLE_AUTHORIZE_URL and VELLIQ_APPLE_REDIRECT_URL
    // (https, or http on the loopback interface; anything else is ignored with a log line).
    // The base of the Facebook login dialog and of its redirect page, no trailing slash.
    static const std::string& facebookWebURL();
    // Sign in with Apple's web authorization page and the page it redirects to.
    static const std::string& appleAuthorizeURL();
    static const std::string& appleRedirectURL();
    // The client id the authorize page knows this app by; empty: no Sign in with Apple.
    static const std::string& appleClientId();
    // The online hearing test.
    static const std::string& hearingTestURL();
    // The installer offered when the sound driver is missing.
    static const std::string& installerURL();
};

}  // namespace configuration
