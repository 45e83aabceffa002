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
    // The online hearing test.
    static const std::string& hearingTestURL();
    // The installer offered when the sound driver is missing.
    static const std::string& installerURL();
};

}  // namespace configuration
