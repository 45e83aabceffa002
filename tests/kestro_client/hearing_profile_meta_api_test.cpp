/*
 * Runs the hearing profile, algorithm and meta endpoints against a recording transport that
 * answers each request itself. Tables of cases go through checkEndpoint, which runs an endpoint
 * once by its builder form and once by its completion form and compares both requests with the
 * row. The other tests call the completion forms directly and pump the main queue until the
 * callbacks have run before they read what was captured.
 */
#include <gtest/gtest.h>

#include "kestro_client/apis/dsp_algorithm_api.h"
#include "kestro_client/apis/hearing_profile_api.h"
#include "kestro_client/apis/meta_api.h"
#include "kestro_client/endpoint_fixture.h"

using namespace kestro;
using kestro_test::Done;
using kestro_test::EndpointCase;
using kestro_test::erase;
using kestro_test::listDone;
using kestro_test::modelDone;
using Json = nlohmann::json;

namespace {

class HearingProfileMetaAPITest : public kestro_test::EndpointTest {};

// Returns a new object on each call, so the builder form and the completion form never share one.
// Only the name is set, which is why the expected bodies hold that one key.
std::shared_ptr<HearingProfile> profile() {
    auto profile = std::make_shared<HearingProfile>();
    profile->name = "Home";
    return profile;
}

TEST_F(HearingProfileMetaAPITest, HearingProfileEndpoints) {
    // The three booleans in a row are isBody, needsToken and logBody. Rows with a list result add
    // "[]" as the answer, because the default "{}" is an object and does not decode into a list.
    // The delete row has isBody true but no body: the flag is checked on the builder and the body
    // on the request, so the two are independent.
    const std::vector<EndpointCase> cases = {
        {"createHearingProfileForMe",
         [] { return erase(HearingProfileAPI::createHearingProfileForMeWithRequestBuilder(profile())); },
         [](Done d) { HearingProfileAPI::createHearingProfileForMe(profile(), modelDone<HearingProfile>(d)); },
         "POST", "/user/hearing_profiles/", "", Json{{"name", "Home"}}, true, true, true},
        {"createHearingProfileForUser",
         [] { return erase(HearingProfileAPI::createHearingProfileForUserWithRequestBuilder("u1", profile())); },
         [](Done d) { HearingProfileAPI::createHearingProfileForUser("u1", profile(), modelDone<HearingProfile>(d)); },
         "POST", "/users/u1/hearing_profiles/", "", Json{{"name", "Home"}}, true, true, true},
        {"deleteHearingProfile", [] { return erase(HearingProfileAPI::deleteHearingProfileWithRequestBuilder("h1")); },
         [](Done d) { HearingProfileAPI::deleteHearingProfile("h1", d); },
         "DELETE", "/hearing_profiles/h1/", "", std::nullopt, true, true, true},
        {"getHearingProfile", [] { return erase(HearingProfileAPI::getHearingProfileWithRequestBuilder("h1")); },
         [](Done d) { HearingProfileAPI::getHearingProfile("h1", modelDone<HearingProfile>(d)); },
         "GET", "/hearing_profiles/h1/", "", std::nullopt, false, true, true},
        {"getHearingProfilesForMe with l false",
         [] { return erase(HearingProfileAPI::getHearingProfilesForMeWithRequestBuilder(std::nullopt, false)); },
         [](Done d) { HearingProfileAPI::getHearingProfilesForMe(std::nullopt, false, listDone<HearingProfile>(d)); },
         "GET", "/user/hearing_profiles/", "l=false", std::nullopt, false, true, true, "[]"},
        {"getHearingProfilesForMe bare",
         [] { return erase(HearingProfileAPI::getHearingProfilesForMeWithRequestBuilder(std::nullopt, std::nullopt)); },
         [](Done d) {
             // With both arguments absent no query text may go out. An explicit false is
             // different: the row before expects l=false.
             HearingProfileAPI::getHearingProfilesForMe(std::nullopt, std::nullopt, listDone<HearingProfile>(d));
         },
         "GET", "/user/hearing_profiles/", "", std::nullopt, false, true, true, "[]"},
        {"getHearingProfilesForUser",
         [] { return erase(HearingProfileAPI::getHearingProfilesForUserWithRequestBuilder("u1", "audiogram", true)); },
         [](Done d) { HearingProfileAPI::getHearingProfilesForUser("u1", "audiogram", true, listDone<HearingProfile>(d)); },
         "GET", "/users/u1/hearing_profiles/", "l=true&t=audiogram", std::nullopt, false, true, true, "[]"},
    };
    // checkEndpoint scripts the answer and clears the recorded requests before each row, so rows
    // do not depend on their order. A fatal check inside it ends only that row, and the later ones
    // still run.
    for (const auto& endpoint : cases) checkEndpoint(endpoint);
}

TEST_F(HearingProfileMetaAPITest, AlgorithmAndMetaEndpoints) {
    // The name row shows the escaping in the path: "flat profile" must go out as flat%20profile,
    // and checkEndpoint compares the URL text without decoding it.
    const std::vector<EndpointCase> cases = {
        {"getDspAlgos", [] { return erase(DspAlgorithmAPI::getDspAlgosWithRequestBuilder()); },
         [](Done d) { DspAlgorithmAPI::getDspAlgos(listDone<DspAlgorithm>(d)); },
         "GET", "/dsp_algos/", "", std::nullopt, false, true, true, "[]"},
        {"getMetaInfoByName with a space",
         [] { return erase(MetaAPI::getMetaInfoByNameWithRequestBuilder("flat profile")); },
         [](Done d) { MetaAPI::getMetaInfoByName("flat profile", modelDone<MetaInfo>(d)); },
         "GET", "/meta_infos/flat%20profile/", "", std::nullopt, false, true, true},
        {"getMetaInfos", [] { return erase(MetaAPI::getMetaInfosWithRequestBuilder()); },
         [](Done d) { MetaAPI::getMetaInfos(listDone<MetaInfo>(d)); },
         "GET", "/meta_infos/", "", std::nullopt, false, true, true, "[]"},
        {"getVersion", [] { return erase(MetaAPI::getVersionWithRequestBuilder()); },
         [](Done d) { MetaAPI::getVersion(modelDone<Version>(d)); },
         "GET", "/version/", "", std::nullopt, false, true, true},
    };
    for (const auto& endpoint : cases) checkEndpoint(endpoint);
}

TEST_F(HearingProfileMetaAPITest, EmptyListsAndEmptyResultsComplete) {
    // The answer has to be scripted before the call, because the transport copies the status and
    // body while it handles the send.
    transport->answer(200, "[]");
    std::optional<std::vector<std::shared_ptr<DspAlgorithm>>> algos;
    std::optional<Error> failure;
    DspAlgorithmAPI::getDspAlgos([&](auto data, std::optional<Error> error) {
        algos = std::move(data);
        failure = std::move(error);
    });
    pumpUntil([&] { return algos.has_value(); });
    // An empty list arrives as a present list with no elements, not as an absent one.
    EXPECT_TRUE(algos->empty());
    EXPECT_FALSE(failure);

    transport->answer(200, "{}");
    int count = 0;
    // This completion carries nothing but an error, so a counter is needed to tell a success from
    // a callback that never ran.
    HearingProfileAPI::deleteHearingProfile("h1", [&](std::optional<Error> error) {
        ++count;
        EXPECT_FALSE(error);
    });
    pumpUntil([&] { return count > 0; });
    // pumpUntil goes on for a moment after its condition holds, so a second callback would be
    // counted here.
    EXPECT_EQ(count, 1);
}

TEST_F(HearingProfileMetaAPITest, EmptyIdOrNameIsRefusedWithoutSending) {
    // One vector takes the errors of five completions of different shapes. Each result has to pass
    // the same checks, so the order of arrival does not matter.
    std::vector<std::optional<Error>> results;
    HearingProfileAPI::deleteHearingProfile("", [&](std::optional<Error> error) { results.push_back(error); });
    HearingProfileAPI::getHearingProfile("", [&](auto, std::optional<Error> error) { results.push_back(error); });
    HearingProfileAPI::createHearingProfileForUser("", profile(), [&](auto, auto error) { results.push_back(error); });
    HearingProfileAPI::getHearingProfilesForUser("", std::nullopt, std::nullopt,
                                                 [&](auto, auto error) { results.push_back(error); });
    MetaAPI::getMetaInfoByName("", [&](auto, std::optional<Error> error) { results.push_back(error); });
    pumpUntil([&] { return results.size() == 5; });
    ASSERT_EQ(results.size(), 5u);
    for (const auto& error : results) {
        // The fatal check comes first because the next line dereferences the error.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, 400);
    }
    // The transport is created with the fixture and starts with no requests, so an empty record
    // means that none of the five calls got as far as sending.
    EXPECT_TRUE(transport->requests().empty());
}

TEST_F(HearingProfileMetaAPITest, HearingProfileDecodesWithNestedClientInfo) {
    transport->answer(200, R"({"id": "h1", "timestamp": "2021-03-04T05:06:07Z",
                               "client_info": {"user_agent": "x", "version": "1"}})");
    std::shared_ptr<HearingProfile> result;
    HearingProfileAPI::getHearingProfile("h1", [&](auto data, std::optional<Error> error) {
        EXPECT_FALSE(error);
        result = std::move(data);
    });
    pumpUntil([&] { return result != nullptr; });
    // Both pointers are checked before use: the profile itself and the nested client info, which
    // is null when the key is absent.
    ASSERT_TRUE(result && result->clientInfo);
    EXPECT_EQ(result->clientInfo->userAgent, "x");
    // The encoder writes milliseconds even when the input had none, so 05:06:07Z comes back as
    // 05:06:07.000Z.
    EXPECT_EQ(encodeDate(*result->timestamp), "2021-03-04T05:06:07.000Z");
}

}  // namespace
