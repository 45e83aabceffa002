#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "configuration/config.h"

using configuration::Config;

TEST(ConfigTest, DeploymentIdentifiersHaveTheirForms) {
    const std::regex guid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    EXPECT_TRUE(std::regex_match(Config::telemetryAppId(), guid));
    EXPECT_TRUE(std::regex_match(Config::flatProfileId(), guid));
    EXPECT_TRUE(std::regex_match(Config::facebookAppId(), std::regex("^[0-9]{15}$")));
    EXPECT_EQ(&Config::flatProfileId(), &Config::flatProfileId());  // constant for the process
}

// Local runs point the web sign-in pages at their own server; only https, or http on the
// loopback interface, is taken. The values are read once, so this is the first to ask.
TEST(ConfigTest, WebSignInAddressesTakeOnlySafeOverrides) {
    ::setenv("VELLIQ_FACEBOOK_WEB_URL", "http://127.0.0.1:4567/", 1);
    ::setenv("VELLIQ_APPLE_AUTHORIZE_URL", "http://appleid.example/auth/authorize", 1);
    ::setenv("VELLIQ_APPLE_REDIRECT_URL", "https://www.example.com/apple\"redirect", 1);
    EXPECT_EQ(Config::facebookWebURL(), "http://127.0.0.1:4567");
    // Plain http off the machine, and a quote, are ignored for the deployment's values.
    EXPECT_EQ(Config::appleAuthorizeURL().find("appleid.example"), std::string::npos);
    EXPECT_EQ(Config::appleRedirectURL().find('"'), std::string::npos);
    const std::regex page(R"(^(https://[A-Za-z0-9.-]+(:[0-9]+)?|http://(127\.0\.0\.1|localhost|\[::1\])(:[0-9]+)?)/.*$)");
    EXPECT_TRUE(std::regex_match(Config::appleAuthorizeURL(), page)) << Config::appleAuthorizeURL();
    EXPECT_TRUE(std::regex_match(Config::appleRedirectURL(), page)) << Config::appleRedirectURL();
    EXPECT_TRUE(std::regex_match(Config::appleClientId(), std::regex("^[A-Za-z0-9._-]*$")));
}
