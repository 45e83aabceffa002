#include "configuration/config.h"

#include "configuration/deployment_values.h"

namespace configuration {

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
