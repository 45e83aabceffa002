#include "app/account/apple_authorization_provider.h"

#include "app/account/apple_web_authorization.h"
#include "configuration/config.h"

namespace app {

// Linux has no native Sign in with Apple: the web authorization page stands in for it,
// where the deployment names one.
std::shared_ptr<AppleAuthorizationProvider> makeSystemAppleAuthorizationProvider() {
    using configuration::Config;
    return std::make_shared<AppleWebAuthorizationProvider>(AppleWebAuthorizationRequest::Settings{
        Config::appleAuthorizeURL(), Config::appleClientId(), Config::appleRedirectURL()});
}

}  // namespace app
