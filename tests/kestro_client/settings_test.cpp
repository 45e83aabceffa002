/*
 * Checks the static settings of SwaggerClientAPI and how a request builder takes them over. The
 * tests write a setting, build a request where one is needed and read its fields; none is sent.
 * The settings belong to the whole process, so a change holds for code that runs later too.
 */
#include <gtest/gtest.h>

#include "configuration/server_option.h"
#include "kestro_client/client_fixture.h"

using configuration::ServerOption;
using kestro::SwaggerClientAPI;
using Json = nlohmann::json;

namespace {

class SettingsTest : public kestro_test::ClientTest {};

TEST_F(SettingsTest, TokenWritesSetAndRemoveTheAuthorizationHeader) {
    SwaggerClientAPI::setToken("abc");
    EXPECT_EQ(SwaggerClientAPI::customHeaders().at("Authorization"), "Bearer abc");
    EXPECT_EQ(SwaggerClientAPI::token(), "abc");
    // An empty token counts as no token: the header is removed, not sent as a bare "Bearer ".
    SwaggerClientAPI::setToken("");
    EXPECT_EQ(SwaggerClientAPI::customHeaders().count("Authorization"), 0u);
    // Sets a token again so that the std::nullopt below has a header to remove.
    SwaggerClientAPI::setToken("def");
    SwaggerClientAPI::setToken(std::nullopt);
    EXPECT_EQ(SwaggerClientAPI::customHeaders().count("Authorization"), 0u);
    EXPECT_EQ(SwaggerClientAPI::token(), std::nullopt);
}

TEST_F(SettingsTest, BuilderStartsFromCustomHeadersAndEditsItsOwnSet) {
    SwaggerClientAPI::setCustomHeaders({{"X-A", "1"}});
    auto request = builder<Json>("GET", "/x/", std::nullopt, false, true, true, kestro::Headers{{"X-A", "extra"}});
    EXPECT_EQ(request->headers.at("X-A"), "extra");  // the endpoint's own headers win at creation
    EXPECT_EQ(request->headers.count("Authorization"), 0u);

    // Returning the builder itself is what allows chained calls. An empty value is ignored, so
    // "extra" survives.
    EXPECT_EQ(&request->addHeader("X-A", ""), request.get());
    EXPECT_EQ(request->headers.at("X-A"), "extra");
    request->addHeader("X-B", "2").addHeader("X-C", "3");
    EXPECT_EQ(request->headers.at("X-C"), "3");
    request->addHeaders({{"X-B", "replaced"}});
    EXPECT_EQ(request->headers.at("X-B"), "replaced");

    // With no shared credential set, this leaves the request without one; it has to be called
    // again after setCredential.
    request->addCredential();
    EXPECT_FALSE(request->credential);
    SwaggerClientAPI::setCredential(kestro::URLCredential{"user", "pass"});
    request->addCredential();
    ASSERT_TRUE(request->credential);
    EXPECT_EQ(request->credential->user, "user");
}

TEST_F(SettingsTest, BasePathFollowsTheCurrentEnvironment) {
    EXPECT_EQ(SwaggerClientAPI::basePath(), server.baseURL() + "/v0");
    // The address is only compared, so nothing has to listen there.
    ServerOption::setURLOverride(ServerOption::staging, "http://127.0.0.1:1/v0");
    ServerOption::setCurrent(ServerOption::staging);
    EXPECT_EQ(SwaggerClientAPI::basePath(), "http://127.0.0.1:1/v0");
    ServerOption::setCurrent(ServerOption::production);
    ServerOption::setURLOverride(ServerOption::staging, std::nullopt);
    EXPECT_EQ(SwaggerClientAPI::basePath(), server.baseURL() + "/v0");
}

TEST_F(SettingsTest, TheFactoryIsMadeOnceAndYieldsSessionBuilders) {
    EXPECT_EQ(&SwaggerClientAPI::builderFactory(), &SwaggerClientAPI::builderFactory());
    auto request = SwaggerClientAPI::builderFactory().makeBuilder<kestro::Empty>("GET", "http://127.0.0.1:1/v0/x/",
                                                                                 std::nullopt, false);
    EXPECT_TRUE(request->needsToken);
    EXPECT_TRUE(request->logBody);
}

}  // namespace
