#include <gtest/gtest.h>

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
