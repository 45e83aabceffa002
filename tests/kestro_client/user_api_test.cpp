/*
 * Checks that the UserAPI endpoints turn their arguments into the right requests and hand the
 * decoded result or the error to the completion. cases() lists the endpoints as table rows, each
 * with a builder form and a direct form, and checkEndpoint tests them against the expected method,
 * path, body and flags. The other tests work against transport: answer sets what it replies and
 * requests lists what was sent. Completions come later on the main queue, so a test calls
 * pumpUntil before it looks at results.
 */
#include <gtest/gtest.h>

#include "kestro_client/apis/user_api.h"
#include "kestro_client/endpoint_fixture.h"

using namespace kestro;
using kestro_test::Built;
using kestro_test::Done;
using kestro_test::EndpointCase;
using kestro_test::erase;
using kestro_test::listDone;
using kestro_test::modelDone;
using Json = nlohmann::json;

namespace {

class UserAPITest : public kestro_test::EndpointTest {};

// Makes a new object on every call, so the lambdas in the table need no capture for it and
// requests do not share a body.
std::shared_ptr<PasswordChangeRequest> passwordChange() {
    auto body = std::make_shared<PasswordChangeRequest>();
    body->currentPassword = "old";
    body->password = "new";
    return body;
}
// The JSON that passwordChange() must produce: the property currentPassword goes out under the key
// current_password.
const Json kPasswordChange = {{"current_password", "old"}, {"password", "new"}};

// Fields left unset must be missing from the JSON, as kUser has just these three keys, while
// hideNumber, set to false, must still be sent.
std::shared_ptr<User> user() {
    auto user = std::make_shared<User>();
    user->email = "a@b.c";
    user->hideNumber = false;
    user->phoneVerified = true;
    return user;
}
// No Boolean step on the user endpoints: real JSON Booleans.
const Json kUser = {{"email", "a@b.c"}, {"hide_number", false}, {"phone_verified", true}};

std::shared_ptr<MetaInfoValue> metaValue() {
    auto value = std::make_shared<MetaInfoValue>();
    value->value = true;
    return value;
}

// The request objects are shared pointers that [=] copies into the lambdas, so they outlive this
// function. Both forms of a row use the same object.
std::vector<EndpointCase> cases() {
    auto createUser = std::make_shared<CreateUserRequest>();
    createUser->email = "n@b.c";
    createUser->password = "pw";
    auto apple = std::make_shared<AppleLinkRequest>();
    apple->identityToken = "it";
    apple->authorizationCode = "ac";
    auto facebook = std::make_shared<FacebookLinkRequest>();
    facebook->fbToken = "fb";
    auto login = std::make_shared<LoginRequest>();
    login->email = "a@b.c";
    login->password = "pw";
    auto reset = std::make_shared<PasswordResetRequest>();
    reset->email = "a@b.c";
    auto set = std::make_shared<PasswordSetRequest>();
    set->token = "t";
    set->password = "pw";
    // In the paths below this name must be written as wearing_hearing_aid.
    const auto name = UserMetaInfoName::wearingHearingAid;

    // After the two forms a row gives method, path, query, body and three flags: parameters as
    // body, token needed, body logged. createUser and loginUser need no token. The last flag is
    // false where the body carries a password or a sign-in token, so a new row of that kind needs
    // it too. The list endpoints add "[]" because they decode an array. The id "4/2" must become
    // 4%2F2, or its slash would split it into two path segments.
    return {
        {"changeMyPassword", [] { return erase(UserAPI::changeMyPasswordWithRequestBuilder(passwordChange())); },
         [](Done d) { UserAPI::changeMyPassword(passwordChange(), d); },
         "POST", "/user/password/", "", kPasswordChange, true, true, false},
        {"changePassword", [] { return erase(UserAPI::changePasswordWithRequestBuilder("42", passwordChange())); },
         [](Done d) { UserAPI::changePassword("42", passwordChange(), d); },
         "POST", "/users/42/password/", "", kPasswordChange, true, true, false},
        {"changePassword with a slash in the id",
         [] { return erase(UserAPI::changePasswordWithRequestBuilder("4/2", passwordChange())); },
         [](Done d) { UserAPI::changePassword("4/2", passwordChange(), d); },
         "POST", "/users/4%2F2/password/", "", kPasswordChange, true, true, false},
        {"createUser", [=] { return erase(UserAPI::createUserWithRequestBuilder(createUser)); },
         [=](Done d) { UserAPI::createUser(createUser, modelDone<User>(d)); },
         "POST", "/users/", "", Json{{"email", "n@b.c"}, {"password", "pw"}}, true, false, false},
        {"deleteMe", [] { return erase(UserAPI::deleteMeWithRequestBuilder()); },
         [](Done d) { UserAPI::deleteMe(d); },
         "DELETE", "/user/", "", std::nullopt, true, true, true},
        {"getMe", [] { return erase(UserAPI::getMeWithRequestBuilder()); },
         [](Done d) { UserAPI::getMe(modelDone<User>(d)); },
         "GET", "/user/", "", std::nullopt, false, true, true},
        {"getMyMetaInfoByName", [=] { return erase(UserAPI::getMyMetaInfoByNameWithRequestBuilder(name)); },
         [=](Done d) { UserAPI::getMyMetaInfoByName(name, modelDone<MetaInfo>(d)); },
         "GET", "/user/meta_infos/wearing_hearing_aid/", "", std::nullopt, false, true, true},
        {"getMyMetaInfos", [] { return erase(UserAPI::getMyMetaInfosWithRequestBuilder()); },
         [](Done d) { UserAPI::getMyMetaInfos(listDone<MetaInfo>(d)); },
         "GET", "/user/meta_infos/", "", std::nullopt, false, true, true, "[]"},
        {"getUser", [] { return erase(UserAPI::getUserWithRequestBuilder("u1")); },
         [](Done d) { UserAPI::getUser("u1", modelDone<User>(d)); },
         "GET", "/users/u1/", "", std::nullopt, false, true, true},
        {"getUserMetaInfoByName", [=] { return erase(UserAPI::getUserMetaInfoByNameWithRequestBuilder("u1", name)); },
         [=](Done d) { UserAPI::getUserMetaInfoByName("u1", name, modelDone<MetaInfo>(d)); },
         "GET", "/users/u1/meta_infos/wearing_hearing_aid/", "", std::nullopt, false, true, true},
        {"getUserMetaInfos", [] { return erase(UserAPI::getUserMetaInfosWithRequestBuilder("u1")); },
         [](Done d) { UserAPI::getUserMetaInfos("u1", listDone<MetaInfo>(d)); },
         "GET", "/users/u1/meta_infos/", "", std::nullopt, false, true, true, "[]"},
        {"linkMyApple", [=] { return erase(UserAPI::linkMyAppleWithRequestBuilder(apple)); },
         [=](Done d) { UserAPI::linkMyApple(apple, modelDone<User>(d)); },
         "POST", "/user/apple_link/", "", Json{{"identity_token", "it"}, {"authorization_code", "ac"}}, true, true,
         false},
        {"linkMyFacebook", [=] { return erase(UserAPI::linkMyFacebookWithRequestBuilder(facebook)); },
         [=](Done d) { UserAPI::linkMyFacebook(facebook, modelDone<User>(d)); },
         "POST", "/user/facebook_link/", "", Json{{"fb_token", "fb"}}, true, true, false},
        {"loginUser", [=] { return erase(UserAPI::loginUserWithRequestBuilder(login)); },
         [=](Done d) { UserAPI::loginUser(login, modelDone<LoginResponse>(d)); },
         "POST", "/auth/login/", "", Json{{"email", "a@b.c"}, {"password", "pw"}}, true, false, false},
        {"resetPassword", [=] { return erase(UserAPI::resetPasswordWithRequestBuilder(reset)); },
         [=](Done d) { UserAPI::resetPassword(reset, d); },
         "POST", "/password_reset/", "", Json{{"email", "a@b.c"}}, true, true, true},
        {"setMyMetaInfoByName", [=] { return erase(UserAPI::setMyMetaInfoByNameWithRequestBuilder(name, metaValue())); },
         [=](Done d) { UserAPI::setMyMetaInfoByName(name, metaValue(), modelDone<MetaInfo>(d)); },
         "PUT", "/user/meta_infos/wearing_hearing_aid/", "", Json{{"value", true}}, true, true, true},
        {"setPassword", [=] { return erase(UserAPI::setPasswordWithRequestBuilder(set)); },
         [=](Done d) { UserAPI::setPassword(set, d); },
         "POST", "/auth/password/", "", Json{{"token", "t"}, {"password", "pw"}}, true, true, false},
        {"setUserMetaInfoByName",
         [=] { return erase(UserAPI::setUserMetaInfoByNameWithRequestBuilder("u1", name, metaValue())); },
         [=](Done d) { UserAPI::setUserMetaInfoByName("u1", name, metaValue(), modelDone<MetaInfo>(d)); },
         "PUT", "/users/u1/meta_infos/wearing_hearing_aid/", "", Json{{"value", true}}, true, true, true},
        {"updateMe", [] { return erase(UserAPI::updateMeWithRequestBuilder(user())); },
         [](Done d) { UserAPI::updateMe(user(), modelDone<User>(d)); },
         "PUT", "/user/", "", kUser, true, true, true},
        {"updateUser", [] { return erase(UserAPI::updateUserWithRequestBuilder("u1", user())); },
         [](Done d) { UserAPI::updateUser("u1", user(), modelDone<User>(d)); },
         "PUT", "/users/u1/", "", kUser, true, true, true},
    };
}

// The loop covers what the table lists, so a new endpoint is tested only once it has a row in
// cases().
TEST_F(UserAPITest, EveryEndpointSendsItsMethodPathBodyAndFlags) {
    for (const auto& endpoint : cases()) checkEndpoint(endpoint);
}

TEST_F(UserAPITest, EmptyIdIsRefusedWithoutSending) {
    // These are the endpoints whose path contains a user id. An empty one would leave an empty
    // segment, /users// for getUser, so the client must refuse the call itself with code 400.
    const std::vector<std::pair<std::string, std::function<void(Done)>>> calls = {
        {"changePassword", [](Done d) { UserAPI::changePassword("", passwordChange(), d); }},
        {"getUser", [](Done d) { UserAPI::getUser("", modelDone<User>(d)); }},
        {"getUserMetaInfoByName",
         [](Done d) { UserAPI::getUserMetaInfoByName("", UserMetaInfoName::wearingHearingAid, modelDone<MetaInfo>(d)); }},
        {"getUserMetaInfos", [](Done d) { UserAPI::getUserMetaInfos("", listDone<MetaInfo>(d)); }},
        {"setUserMetaInfoByName",
         [](Done d) {
             UserAPI::setUserMetaInfoByName("", UserMetaInfoName::wearingHearingAid, metaValue(), modelDone<MetaInfo>(d));
         }},
        {"updateUser", [](Done d) { UserAPI::updateUser("", user(), modelDone<User>(d)); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // The completion refers to these locals of the loop body, so it has to come before the
        // pass ends; pumpUntil waits for it.
        int count = 0;
        bool onMain = false;
        std::optional<Error> failure;
        call([&](std::optional<Error> error) {
            ++count;
            onMain = foundation::RunLoop::isMainThread();
            failure = std::move(error);
        });
        pumpUntil([&] { return count > 0; });
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(onMain);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->domain, KestroErrorDomain);
        EXPECT_EQ(failure->code, 400);
    }
    // Checked after the loop, so it covers all the calls: none of them reached the transport.
    EXPECT_TRUE(transport->requests().empty());
}

TEST_F(UserAPITest, SetMyMetaInfoWithoutCompletionStillSends) {
    UserAPI::setMyMetaInfoByName(UserMetaInfoName::wearingHearingAid, metaValue());
    // Without a completion there is nothing to wait on, so the test waits until the transport has
    // recorded the request.
    pumpUntil([&] { return !transport->requests().empty(); });
    ASSERT_EQ(transport->requests().size(), 1u);
    EXPECT_EQ(transport->requests()[0].method, "PUT");
}

// Login needs no token, so a 401 here means refused credentials and not an expired session: the
// server's message is kept and no relogin runs. The hook would report success, so a relogin
// started by mistake would also show as a second request.
TEST_F(UserAPITest, LoginRefusedWith401ReportsTheStatusAndRunsNoHook) {
    bool hookRan = false;
    SwaggerClientAPI::setReloginClosure([&](SwaggerClientAPI::ReloginCallback callback) {
        hookRan = true;
        callback(std::nullopt);
    });
    transport->answer(401, R"({"message": "Invalid credentials"})");
    int count = 0;
    std::optional<Error> failure;
    // Starts as a real object, so the check for null below proves that the completion delivered
    // null and did not just leave data untouched.
    std::shared_ptr<LoginResponse> data = std::make_shared<LoginResponse>();
    UserAPI::loginUser(std::make_shared<LoginRequest>(), [&](std::shared_ptr<LoginResponse> d, std::optional<Error> e) {
        ++count;
        data = std::move(d);
        failure = std::move(e);
    });
    pumpUntil([&] { return count > 0; });
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(data);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, 401);
    EXPECT_EQ(failure->localizedDescription(), "Invalid credentials");
    EXPECT_FALSE(hookRan);
    EXPECT_EQ(transport->requests().size(), 1u);
}

TEST_F(UserAPITest, ResultsAreDecodedAndHandedOn) {
    // The number 1 must be accepted as true for hide_number, and the unknown key extra must not
    // make the decoding fail.
    transport->answer(200, R"({"id": "u1", "email": "a@b.c", "hide_number": 1, "extra": [1]})");
    std::shared_ptr<User> me;
    int count = 0;
    UserAPI::getMe([&](std::shared_ptr<User> data, std::optional<Error> error) {
        ++count;
        EXPECT_FALSE(error);
        me = std::move(data);
    });
    pumpUntil([&] { return count > 0; });
    ASSERT_TRUE(me);
    EXPECT_EQ(me->id, "u1");
    EXPECT_EQ(me->hideNumber, true);

    // An entry's value is kept as the JSON it came in, here an object. The second entry has no
    // value and must decode with it empty instead of failing the whole list.
    transport->answer(200, R"([{"name": "wearing_hearing_aid", "value": {"on": true}}, {"name": "b"}])");
    std::optional<std::vector<std::shared_ptr<MetaInfo>>> infos;
    UserAPI::getMyMetaInfos([&](auto data, std::optional<Error>) { infos = std::move(data); });
    pumpUntil([&] { return infos.has_value(); });
    ASSERT_EQ(infos->size(), 2u);
    EXPECT_EQ((*infos)[0]->value, Json({{"on", true}}));
    EXPECT_EQ((*infos)[1]->name, "b");
    EXPECT_FALSE((*infos)[1]->value);

    // A body that does not decode: no result, code 500.
    transport->answer(200, R"({"email": 42})");
    // A number is not accepted as an email, although 1 was accepted as a Boolean above. The server
    // answered 200; the 500 stands for the failed decoding.
    std::optional<Error> failure;
    UserAPI::getMe([&](std::shared_ptr<User> data, std::optional<Error> error) {
        EXPECT_FALSE(data);
        failure = std::move(error);
    });
    pumpUntil([&] { return failure.has_value(); });
    EXPECT_EQ(failure->code, 500);
}

TEST_F(UserAPITest, BaseURLIsReadWhenTheRequestIsBuilt) {
    ASSERT_TRUE(configuration::ServerOption::setURLOverride(configuration::ServerOption::staging,
                                                            "http://127.0.0.1:9/staging"));
    // The URL is fixed when the builder is made: first keeps the production address although
    // staging becomes current afterwards, and second gets the staging one. Neither is sent, so the
    // staging address need not answer.
    const auto first = UserAPI::getMeWithRequestBuilder();
    configuration::ServerOption::setCurrent(configuration::ServerOption::staging);
    const auto second = UserAPI::getMeWithRequestBuilder();
    // Both settings outlive this test's locals, so they are undone by hand.
    configuration::ServerOption::setCurrent(configuration::ServerOption::production);
    configuration::ServerOption::setURLOverride(configuration::ServerOption::staging, std::nullopt);
    EXPECT_EQ(first->URLString, base() + "/user/");
    EXPECT_EQ(second->URLString, "http://127.0.0.1:9/staging/user/");
}

TEST_F(UserAPITest, TokenSetAfterBuildingStillReachesTheRequest) {
    const auto request = UserAPI::getMeWithRequestBuilder();
    // Unlike the URL, the Authorization header is settled at the send, so a builder made before
    // the token was set still carries it.
    SwaggerClientAPI::setToken("late");
    int count = 0;
    request->execute([&](auto, auto) { ++count; });
    pumpUntil([&] { return count > 0; });
    ASSERT_EQ(transport->requests().size(), 1u);
    EXPECT_EQ(transport->requests()[0].headers.at("Authorization"), "Bearer late");
}

}  // namespace
