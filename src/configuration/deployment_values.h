#pragma once

// Deployment values compiled in from the build's deployment file. Internal to the
// library; callers use Config and ServerOption.
namespace configuration::deployment {

struct Environment {
    const char* url;
    const char* appId;
    const char* appSecret;
};

extern const char* const kTelemetryAppId;
extern const char* const kFacebookAppId;
extern const char* const kFlatProfileId;
extern const char* const kSupportEmail;
extern const char* const kHelpPageURL;
extern const char* const kUpdateFeedURL;
extern const char* const kFacebookWebURL;
extern const char* const kAppleAuthorizeURL;
extern const char* const kAppleRedirectURL;
extern const char* const kAppleClientId;
extern const char* const kHearingTestURL;
extern const char* const kInstallerURL;
// Indexed by ServerOption raw value.
extern const Environment kEnvironments[3];

}  // namespace configuration::deployment
