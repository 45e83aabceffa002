/*
 * Prepares and sends the requests for users, passwords, sign-in, account links and user meta
 * information. Each completion form gets a builder from its ...WithRequestBuilder twin and passes
 * it to run with the completion, so path, body and answer type are set in one place. The twin
 * joins a constant Endpoint, the values for its placeholders and, where there is one, a body made
 * from the model. The template argument of build must agree with the builder type returned.
 * Nothing is kept between calls.
 */
#include "kestro_client/apis/user_api.h"

#include "kestro_client/apis/endpoint_support.h"

namespace kestro {

using namespace endpoint_detail;

namespace {
// Requests with a password or a third-party token never log their bodies.
constexpr Endpoint kChangeMyPassword{"POST", "/user/password/", true, false};
// The first flag asks for the token, the second allows bodies in the log; this endpoint needs the
// token but keeps the passwords out of the log.
constexpr Endpoint kChangePassword{"POST", "/users/{id}/password/", true, false};
// A new user has no token yet, so this and kLoginUser are the two endpoints with the first flag
// false.
constexpr Endpoint kCreateUser{"POST", "/users/", false, false};
// The /user/ paths hold no id, so the token is what tells the server which user is meant.
constexpr Endpoint kDeleteMe{"DELETE", "/user/", true, true};
constexpr Endpoint kGetMe{"GET", "/user/", true, true};
constexpr Endpoint kGetMyMetaInfoByName{"GET", "/user/meta_infos/{name}/", true, true};
constexpr Endpoint kGetMyMetaInfos{"GET", "/user/meta_infos/", true, true};
constexpr Endpoint kGetUser{"GET", "/users/{id}/", true, true};
// Two placeholders: the call to build has to give a value for both.
constexpr Endpoint kGetUserMetaInfoByName{"GET", "/users/{id}/meta_infos/{name}/", true, true};
constexpr Endpoint kGetUserMetaInfos{"GET", "/users/{id}/meta_infos/", true, true};
constexpr Endpoint kLinkMyApple{"POST", "/user/apple_link/", true, false};
constexpr Endpoint kLinkMyFacebook{"POST", "/user/facebook_link/", true, false};
constexpr Endpoint kLoginUser{"POST", "/auth/login/", false, false};
constexpr Endpoint kResetPassword{"POST", "/password_reset/", true, true};
// Same path as kGetMyMetaInfoByName; only the method tells writing from reading.
constexpr Endpoint kSetMyMetaInfoByName{"PUT", "/user/meta_infos/{name}/", true, true};
constexpr Endpoint kSetPassword{"POST", "/auth/password/", true, false};
constexpr Endpoint kSetUserMetaInfoByName{"PUT", "/users/{id}/meta_infos/{name}/", true, true};
constexpr Endpoint kUpdateMe{"PUT", "/user/", true, true};
constexpr Endpoint kUpdateUser{"PUT", "/users/{id}/", true, true};
}  // namespace

void UserAPI::changeMyPassword(const std::shared_ptr<PasswordChangeRequest>& body, EmptyCompletion completion) {
    run(changeMyPasswordWithRequestBuilder(body), std::move(completion));
}
EmptyRequestBuilder UserAPI::changeMyPasswordWithRequestBuilder(const std::shared_ptr<PasswordChangeRequest>& body) {
    // The parameter body hides the helper of the same name, so the helper needs its namespace;
    // without it the line would try to call the shared_ptr and not compile.
    return build<Empty>(kChangeMyPassword, {}, endpoint_detail::body(body));
}

void UserAPI::changePassword(const std::string& id, const std::shared_ptr<PasswordChangeRequest>& body,
                             EmptyCompletion completion) {
    run(changePasswordWithRequestBuilder(id, body), std::move(completion));
}
EmptyRequestBuilder UserAPI::changePasswordWithRequestBuilder(const std::string& id,
                                                              const std::shared_ptr<PasswordChangeRequest>& body) {
    return build<Empty>(kChangePassword, {{"{id}", id}}, endpoint_detail::body(body));
}

void UserAPI::createUser(const std::shared_ptr<CreateUserRequest>& user, ModelCompletion<User> completion) {
    run(createUserWithRequestBuilder(user), std::move(completion));
}
ModelRequestBuilder<User> UserAPI::createUserWithRequestBuilder(const std::shared_ptr<CreateUserRequest>& user) {
    // Here the plain name body finds the helper, because the parameter is called user. Renaming
    // the parameter to body would break the line.
    return build<std::shared_ptr<User>>(kCreateUser, {}, body(user));
}

void UserAPI::deleteMe(EmptyCompletion completion) { run(deleteMeWithRequestBuilder(), std::move(completion)); }
// Neither placeholder nor body: the endpoint alone describes the request.
EmptyRequestBuilder UserAPI::deleteMeWithRequestBuilder() { return build<Empty>(kDeleteMe, {}); }

void UserAPI::getMe(ModelCompletion<User> completion) { run(getMeWithRequestBuilder(), std::move(completion)); }
ModelRequestBuilder<User> UserAPI::getMeWithRequestBuilder() { return build<std::shared_ptr<User>>(kGetMe, {}); }

void UserAPI::getMyMetaInfoByName(UserMetaInfoName name, ModelCompletion<MetaInfo> completion) {
    run(getMyMetaInfoByNameWithRequestBuilder(name), std::move(completion));
}
ModelRequestBuilder<MetaInfo> UserAPI::getMyMetaInfoByNameWithRequestBuilder(UserMetaInfoName name) {
    // rawValue turns the enum value into the text for the path, so callers pick from
    // UserMetaInfoName instead of passing free text.
    return build<std::shared_ptr<MetaInfo>>(kGetMyMetaInfoByName, {{"{name}", rawValue(name)}});
}

void UserAPI::getMyMetaInfos(ListCompletion<MetaInfo> completion) {
    run(getMyMetaInfosWithRequestBuilder(), std::move(completion));
}
ListRequestBuilder<MetaInfo> UserAPI::getMyMetaInfosWithRequestBuilder() {
    return build<std::vector<std::shared_ptr<MetaInfo>>>(kGetMyMetaInfos, {});
}

void UserAPI::getUser(const std::string& id, ModelCompletion<User> completion) {
    run(getUserWithRequestBuilder(id), std::move(completion));
}
ModelRequestBuilder<User> UserAPI::getUserWithRequestBuilder(const std::string& id) {
    return build<std::shared_ptr<User>>(kGetUser, {{"{id}", id}});
}

void UserAPI::getUserMetaInfoByName(const std::string& id, UserMetaInfoName name,
                                    ModelCompletion<MetaInfo> completion) {
    run(getUserMetaInfoByNameWithRequestBuilder(id, name), std::move(completion));
}
ModelRequestBuilder<MetaInfo> UserAPI::getUserMetaInfoByNameWithRequestBuilder(const std::string& id,
                                                                                UserMetaInfoName name) {
    // Values are matched to placeholders by key: with id "7" the path starts /users/7/meta_infos/
    // and the enum's text follows.
    return build<std::shared_ptr<MetaInfo>>(kGetUserMetaInfoByName, {{"{id}", id}, {"{name}", rawValue(name)}});
}

void UserAPI::getUserMetaInfos(const std::string& id, ListCompletion<MetaInfo> completion) {
    run(getUserMetaInfosWithRequestBuilder(id), std::move(completion));
}
ListRequestBuilder<MetaInfo> UserAPI::getUserMetaInfosWithRequestBuilder(const std::string& id) {
    return build<std::vector<std::shared_ptr<MetaInfo>>>(kGetUserMetaInfos, {{"{id}", id}});
}

void UserAPI::linkMyApple(const std::shared_ptr<AppleLinkRequest>& body, ModelCompletion<User> completion) {
    run(linkMyAppleWithRequestBuilder(body), std::move(completion));
}
ModelRequestBuilder<User> UserAPI::linkMyAppleWithRequestBuilder(const std::shared_ptr<AppleLinkRequest>& body) {
    // This endpoint takes Booleans as text, so the plain body helper would send them in the wrong
    // form. The longer helper name is not hidden by the parameter body, hence no namespace.
    return build<std::shared_ptr<User>>(kLinkMyApple, {}, bodyWithBooleansAsText(body));
}

void UserAPI::linkMyFacebook(const std::shared_ptr<FacebookLinkRequest>& linkRequest,
                             ModelCompletion<User> completion) {
    run(linkMyFacebookWithRequestBuilder(linkRequest), std::move(completion));
}
ModelRequestBuilder<User> UserAPI::linkMyFacebookWithRequestBuilder(
    const std::shared_ptr<FacebookLinkRequest>& linkRequest) {
    return build<std::shared_ptr<User>>(kLinkMyFacebook, {}, bodyWithBooleansAsText(linkRequest));
}

void UserAPI::loginUser(const std::shared_ptr<LoginRequest>& loginRequest, ModelCompletion<LoginResponse> completion) {
    run(loginUserWithRequestBuilder(loginRequest), std::move(completion));
}
ModelRequestBuilder<LoginResponse> UserAPI::loginUserWithRequestBuilder(
    const std::shared_ptr<LoginRequest>& loginRequest) {
    // Booleans go as text here too, and the answer is a LoginResponse rather than a User.
    return build<std::shared_ptr<LoginResponse>>(kLoginUser, {}, bodyWithBooleansAsText(loginRequest));
}

void UserAPI::resetPassword(const std::shared_ptr<PasswordResetRequest>& body, EmptyCompletion completion) {
    run(resetPasswordWithRequestBuilder(body), std::move(completion));
}
EmptyRequestBuilder UserAPI::resetPasswordWithRequestBuilder(const std::shared_ptr<PasswordResetRequest>& body) {
    return build<Empty>(kResetPassword, {}, endpoint_detail::body(body));
}

void UserAPI::setMyMetaInfoByName(UserMetaInfoName name, const std::shared_ptr<MetaInfoValue>& body,
                                  ModelCompletion<MetaInfo> completion) {
    // The header lets the completion default to nullptr, so run can be given an empty one here and
    // has to accept it.
    run(setMyMetaInfoByNameWithRequestBuilder(name, body), std::move(completion));
}
ModelRequestBuilder<MetaInfo> UserAPI::setMyMetaInfoByNameWithRequestBuilder(
    UserMetaInfoName name, const std::shared_ptr<MetaInfoValue>& body) {
    // The request carries a MetaInfoValue, but the answer is read as a MetaInfo.
    return build<std::shared_ptr<MetaInfo>>(kSetMyMetaInfoByName, {{"{name}", rawValue(name)}},
                                            endpoint_detail::body(body));
}

void UserAPI::setPassword(const std::shared_ptr<PasswordSetRequest>& body, EmptyCompletion completion) {
    run(setPasswordWithRequestBuilder(body), std::move(completion));
}
EmptyRequestBuilder UserAPI::setPasswordWithRequestBuilder(const std::shared_ptr<PasswordSetRequest>& body) {
    // Of the password requests, this one sends Booleans as text; the change and reset requests use
    // the plain helper.
    return build<Empty>(kSetPassword, {}, bodyWithBooleansAsText(body));
}

void UserAPI::setUserMetaInfoByName(const std::string& id, UserMetaInfoName name,
                                    const std::shared_ptr<MetaInfoValue>& body, ModelCompletion<MetaInfo> completion) {
    run(setUserMetaInfoByNameWithRequestBuilder(id, name, body), std::move(completion));
}
ModelRequestBuilder<MetaInfo> UserAPI::setUserMetaInfoByNameWithRequestBuilder(
    const std::string& id, UserMetaInfoName name, const std::shared_ptr<MetaInfoValue>& body) {
    // Differs from setMyMetaInfoByName by the id in the path; unlike there, the completion form
    // has no default completion.
    return build<std::shared_ptr<MetaInfo>>(kSetUserMetaInfoByName, {{"{id}", id}, {"{name}", rawValue(name)}},
                                            endpoint_detail::body(body));
}

void UserAPI::updateMe(const std::shared_ptr<User>& user, ModelCompletion<User> completion) {
    run(updateMeWithRequestBuilder(user), std::move(completion));
}
ModelRequestBuilder<User> UserAPI::updateMeWithRequestBuilder(const std::shared_ptr<User>& user) {
    // Sends and returns the same model, User, while createUser sends a CreateUserRequest.
    return build<std::shared_ptr<User>>(kUpdateMe, {}, body(user));
}

void UserAPI::updateUser(const std::string& id, const std::shared_ptr<User>& user, ModelCompletion<User> completion) {
    run(updateUserWithRequestBuilder(id, user), std::move(completion));
}
ModelRequestBuilder<User> UserAPI::updateUserWithRequestBuilder(const std::string& id,
                                                                const std::shared_ptr<User>& user) {
    // With id "7" this is PUT /users/7/, and the answer is read as a User.
    return build<std::shared_ptr<User>>(kUpdateUser, {{"{id}", id}}, body(user));
}

}  // namespace kestro
