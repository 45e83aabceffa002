/*
 * Checks the parameter-set endpoints against a scripted transport, without a network. A table
 * pairs each request builder with its sending call and the expected request, and the fixture
 * compares them. The remaining tests queue an answer where the content matters, start the call,
 * pump until its completion has run, and then look at the result, the recorded requests or the
 * log. An answer must be queued before the call it is meant for. Calls that send a set share one
 * sample, so a single expected body serves them all.
 */
#include <gtest/gtest.h>

#include "kestro_client/apis/dsp_parameters_api.h"
#include "kestro_client/endpoint_fixture.h"

using namespace kestro;
using kestro_test::Done;
using kestro_test::EndpointCase;
using kestro_test::erase;
using kestro_test::listDone;
using kestro_test::modelDone;
using Json = nlohmann::json;

namespace {

using Set = GenericDspParameters;

class DspParametersAPITest : public kestro_test::EndpointTest {};

// Builds a new object on every call, so no case can change the set of another. The expected body
// below lists exactly the three fields filled here; the two must change together. The name also
// serves as a marker in the logging test.
std::shared_ptr<Set> set() {
    auto set = std::make_shared<Set>();
    set->name = "Kitchen";
    set->isDefault = false;
    set->parameters = Json{{"leftchannel-scaler", 0.5}};
    return set;
}
// Passed unchanged: no Boolean step, "parameters" nested.
const Json kSet = {{"name", "Kitchen"}, {"is_default", false}, {"parameters", {{"leftchannel-scaler", 0.5}}}};

// Written in lower case on purpose: the expected path has the same digits in upper case, which
// pins how a UUID is put into a path. The result is dereferenced unchecked, so the literal must be
// valid.
const UUID kUser = *UUID::fromString("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

// A row gives a label, the builder, the sending call, then the method, path, query, body and three
// flags. An answer and a byte limit may follow. The builder and the call must be given the same
// arguments, since both are held against one expectation. Rows for lists answer with "[]", because
// a list does not decode from an object.
std::vector<EndpointCase> cases() {
    // Expected queries are ordered by key, not by argument: ("x", "h", "y") becomes a=y&ht=h&u=x.
    // An argument of std::nullopt drops its key altogether, giving a=y&u=x, while false is still
    // sent as embed_is_default=false. A space in an id is escaped in the path, so "d 1" becomes
    // d%201. The third flag is false for addDspParamsForMe, getDspParamsForMe and
    // getDspParamsForUser; the first of these is the endpoint whose bodies the last test expects
    // to be absent from the log.
    return {
        {"addDspParamsForHearingProfile",
         [] { return erase(DspParametersAPI::addDspParamsForHearingProfileWithRequestBuilder("h1", set())); },
         [](Done d) { DspParametersAPI::addDspParamsForHearingProfile("h1", set(), modelDone<Set>(d)); },
         "POST", "/hearing_profiles/h1/dsp_params/", "", kSet, true, true, true},
        {"addDspParamsForMe", [] { return erase(DspParametersAPI::addDspParamsForMeWithRequestBuilder(set())); },
         [](Done d) { DspParametersAPI::addDspParamsForMe(set(), modelDone<Set>(d)); },
         "POST", "/user/dsp_params/", "", kSet, true, true, false},
        {"addDspParamsForUser (upper-case UUID)",
         [] { return erase(DspParametersAPI::addDspParamsForUserWithRequestBuilder(kUser, set())); },
         [](Done d) { DspParametersAPI::addDspParamsForUser(kUser, set(), modelDone<Set>(d)); },
         "POST", "/users/0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D/dsp_params/", "", kSet, true, true, true},
        {"deleteDspParams", [] { return erase(DspParametersAPI::deleteDspParamsWithRequestBuilder("d1")); },
         [](Done d) { DspParametersAPI::deleteDspParams("d1", d); },
         "DELETE", "/dsp_params/d1/", "", std::nullopt, true, true, true},
        {"getDefaultDspParamsForMe", [] { return erase(DspParametersAPI::getDefaultDspParamsForMeWithRequestBuilder()); },
         [](Done d) { DspParametersAPI::getDefaultDspParamsForMe(modelDone<Set>(d)); },
         "GET", "/user/dsp_params/default/", "", std::nullopt, false, true, true},
        {"getDefaultDspParamsForUser",
         [] { return erase(DspParametersAPI::getDefaultDspParamsForUserWithRequestBuilder("u1")); },
         [](Done d) { DspParametersAPI::getDefaultDspParamsForUser("u1", modelDone<Set>(d)); },
         "GET", "/users/u1/dsp_params/default/", "", std::nullopt, false, true, true},
        {"getDspParams without ht",
         [] { return erase(DspParametersAPI::getDspParamsWithRequestBuilder("x", std::nullopt, "y")); },
         [](Done d) { DspParametersAPI::getDspParams("x", std::nullopt, "y", listDone<Set>(d)); },
         "GET", "/dsp_params/", "a=y&u=x", std::nullopt, false, true, true, "[]"},
        {"getDspParams with all three",
         [] { return erase(DspParametersAPI::getDspParamsWithRequestBuilder("x", "h", "y")); },
         [](Done d) { DspParametersAPI::getDspParams("x", "h", "y", listDone<Set>(d)); },
         "GET", "/dsp_params/", "a=y&ht=h&u=x", std::nullopt, false, true, true, "[]"},
        {"getDspParamsByID", [] { return erase(DspParametersAPI::getDspParamsByIDWithRequestBuilder("d1")); },
         [](Done d) { DspParametersAPI::getDspParamsByID("d1", modelDone<Set>(d)); },
         "GET", "/dsp_params/d1/", "", std::nullopt, false, true, true},
        {"getDspParamsForHearingProfile",
         [] { return erase(DspParametersAPI::getDspParamsForHearingProfileWithRequestBuilder("h1")); },
         [](Done d) { DspParametersAPI::getDspParamsForHearingProfile("h1", listDone<Set>(d)); },
         "GET", "/hearing_profiles/h1/dsp_params/", "", std::nullopt, false, true, true, "[]"},
        {"getDspParamsForMe embedding the default",
         [] { return erase(DspParametersAPI::getDspParamsForMeWithRequestBuilder(true)); },
         [](Done d) { DspParametersAPI::getDspParamsForMe(true, listDone<Set>(d)); },
         "GET", "/user/dsp_params/", "embed_is_default=true", std::nullopt, false, true, false, "[]", kMaximumProfileListBytes},
        {"getDspParamsForMe bare",
         [] { return erase(DspParametersAPI::getDspParamsForMeWithRequestBuilder(std::nullopt)); },
         [](Done d) { DspParametersAPI::getDspParamsForMe(std::nullopt, listDone<Set>(d)); },
         "GET", "/user/dsp_params/", "", std::nullopt, false, true, false, "[]", kMaximumProfileListBytes},
        {"getDspParamsForUser",
         [] { return erase(DspParametersAPI::getDspParamsForUserWithRequestBuilder("u1", false)); },
         [](Done d) { DspParametersAPI::getDspParamsForUser("u1", false, listDone<Set>(d)); },
         "GET", "/users/u1/dsp_params/", "embed_is_default=false", std::nullopt, false, true, false, "[]", kMaximumProfileListBytes},
        {"updateDspParams with a space in the id",
         [] { return erase(DspParametersAPI::updateDspParamsWithRequestBuilder("d 1", set())); },
         [](Done d) { DspParametersAPI::updateDspParams("d 1", set(), modelDone<Set>(d)); },
         "PUT", "/dsp_params/d%201/", "", kSet, true, true, true},
    };
}

TEST_F(DspParametersAPITest, EveryEndpointSendsItsMethodPathQueryBodyAndFlags) {
    for (const auto& endpoint : cases()) checkEndpoint(endpoint);
}

TEST_F(DspParametersAPITest, EmptyIdIsRefusedWithoutSending) {
    // Covers the endpoints that put a string id into the path. addDspParamsForUser is left out
    // because it takes a UUID, which cannot be an empty string, and the arguments of getDspParams
    // go into the query.
    const std::vector<std::pair<std::string, std::function<void(Done)>>> calls = {
        {"addDspParamsForHearingProfile",
         [](Done d) { DspParametersAPI::addDspParamsForHearingProfile("", set(), modelDone<Set>(d)); }},
        {"deleteDspParams", [](Done d) { DspParametersAPI::deleteDspParams("", d); }},
        {"getDefaultDspParamsForUser", [](Done d) { DspParametersAPI::getDefaultDspParamsForUser("", modelDone<Set>(d)); }},
        {"getDspParamsByID", [](Done d) { DspParametersAPI::getDspParamsByID("", modelDone<Set>(d)); }},
        {"getDspParamsForHearingProfile",
         [](Done d) { DspParametersAPI::getDspParamsForHearingProfile("", listDone<Set>(d)); }},
        {"getDspParamsForUser", [](Done d) { DspParametersAPI::getDspParamsForUser("", true, listDone<Set>(d)); }},
        {"updateDspParams", [](Done d) { DspParametersAPI::updateDspParams("", set(), modelDone<Set>(d)); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Counted instead of flagged, so that a completion delivered twice during the pump is
        // caught.
        int count = 0;
        std::optional<Error> failure;
        call([&](std::optional<Error> error) {
            ++count;
            failure = std::move(error);
        });
        // The refusal is awaited like an ordinary answer, so the test does not depend on whether
        // the completion runs inside the call or later.
        pumpUntil([&] { return count > 0; });
        EXPECT_EQ(count, 1);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->domain, KestroErrorDomain);
        EXPECT_EQ(failure->code, rawValue(KestroErrorCode::invalidRequest));
    }
    // Checked after the loop, so it holds for every call above: none of them reached the
    // transport.
    EXPECT_TRUE(transport->requests().empty());
    // The empty id leaves two slashes in a row, and the log shows the URL as it would have been
    // sent.
    EXPECT_TRUE(logged("Refused DELETE request to URL " + base() + "/dsp_params//"));
}

TEST_F(DspParametersAPITest, DeleteCompletesWithNoneOrTheError) {
    // Collects the outcomes in order. The second delete starts only after the first has completed,
    // so index 0 is the success and index 1 the failure.
    std::vector<std::optional<Error>> results;
    DspParametersAPI::deleteDspParams("d1", [&](std::optional<Error> error) { results.push_back(error); });
    pumpUntil([&] { return results.size() == 1; });
    // Queued between the two deletes, so the first one still gets the transport's standard answer.
    transport->answer(404, R"({"message": "Not found"})");
    DspParametersAPI::deleteDspParams("d1", [&](std::optional<Error> error) { results.push_back(error); });
    pumpUntil([&] { return results.size() == 2; });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0]);
    ASSERT_TRUE(results[1]);
    EXPECT_EQ(results[1]->code, 404);
    // The description is taken from the "message" field of the error body.
    EXPECT_EQ(results[1]->localizedDescription(), "Not found");
}

TEST_F(DspParametersAPITest, ListIsDecodedInOrderAndMayBeEmpty) {
    // The ids run "b" then "a", so a list sorted by id would be noticed. The number 1 has to
    // decode as true, and null parameters have to end up as no value.
    transport->answer(200, R"([{"id": "b", "is_default": 1, "parameters": {"k": 1}},
                               {"id": "a", "is_default": false, "parameters": null}])");
    std::optional<std::vector<std::shared_ptr<Set>>> sets;
    DspParametersAPI::getDspParamsForMe(true, [&](auto data, std::optional<Error> error) {
        EXPECT_FALSE(error);
        sets = std::move(data);
    });
    // Waits for a value, not just for a completion, so a call that ended in an error would leave
    // sets empty and stop at the next assertion.
    pumpUntil([&] { return sets.has_value(); });
    ASSERT_EQ(sets->size(), 2u);
    EXPECT_EQ((*sets)[0]->id, "b");
    EXPECT_EQ((*sets)[0]->isDefault, true);
    EXPECT_EQ((*sets)[0]->parameters, Json({{"k", 1}}));
    EXPECT_EQ((*sets)[1]->isDefault, false);
    EXPECT_FALSE((*sets)[1]->parameters);

    transport->answer(200, "[]");
    // Without the reset the old list would satisfy the wait at once, and the check for emptiness
    // would look at the two sets from before.
    sets.reset();
    DspParametersAPI::getDspParamsForMe(true, [&](auto data, std::optional<Error>) { sets = std::move(data); });
    pumpUntil([&] { return sets.has_value(); });
    // An empty list is still a value; the wait above would not end on std::nullopt.
    EXPECT_TRUE(sets->empty());
}

TEST_F(DspParametersAPITest, UnloggedEndpointsKeepBodiesOutOfTheLog) {
    // The id is a marker for the answer body, as "Kitchen" is for the request body, so both
    // directions are checked.
    transport->answer(200, R"({"id": "secret-answer"})");
    int count = 0;
    DspParametersAPI::addDspParamsForMe(set(), [&](auto, auto) { ++count; });
    pumpUntil([&] { return count > 0; });
    // Has to come before the update below, which puts the same name into the log.
    EXPECT_FALSE(logged("Kitchen"));
    EXPECT_FALSE(logged("secret-answer"));

    // The same set goes through an endpoint that does log its bodies. Finding the name there shows
    // that the search works, and so that its absence above means something.
    DspParametersAPI::updateDspParams("d1", set(), [&](auto, auto) { ++count; });
    // The counter is shared with the first call, so the second completion brings it to 2.
    pumpUntil([&] { return count > 1; });
    EXPECT_TRUE(logged("Kitchen"));
}

}  // namespace
