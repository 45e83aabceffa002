#pragma once

#include <memory>
#include <string>

#include "kestro_client/api_base.h"
#include "kestro_client/apis/endpoint.h"
#include "kestro_client/models/apple_link_request.h"
#include "kestro_client/models/create_user_request.h"
#include "kestro_client/models/facebook_link_request.h"
#include "kestro_client/models/login_request.h"
#include "kestro_client/models/login_response.h"
#include "kestro_client/models/meta_info.h"
#include "kestro_client/models/meta_info_value.h"
#include "kestro_client/models/password_change_request.h"
#include "kestro_client/models/password_reset_request.h"
#include "kestro_client/models/password_set_request.h"
#include "kestro_client/models/user.h"
#include "kestro_client/models/user_meta_info_name.h"

namespace kestro {

// Sign-in, sign-up, the user record, passwords, account links and the user's meta
// information. Each endpoint has a completion form, which sends at once, and a
// ...WithRequestBuilder form, which returns the prepared request unsent. Requests that
// carry a password or a third-party token never log their bodies; createUser and
// loginUser go without a signed-in user (a 401 or 403 to them runs no account hook).
// An empty id is refused with a 400 error of KestroErrorDomain before anything is sent.
class UserAPI : public APIBase {
public:
    // POST /user/password/
    static void changeMyPassword(const std::shared_ptr<PasswordChangeRequest>& body, EmptyCompletion completion);
    static EmptyRequestBuilder changeMyPasswordWithRequestBuilder(const std::shared_ptr<PasswordChangeRequest>& body);

    // POST /users/{id}/password/
    static void changePassword(const std::string& id, const std::shared_ptr<PasswordChangeRequest>& body,
                               EmptyCompletion completion);
    static EmptyRequestBuilder changePasswordWithRequestBuilder(const std::string& id,
                                                                const std::shared_ptr<PasswordChangeRequest>& body);

    // POST /users/ (no token; the account service reads 409 for a taken address)
    static void createUser(const std::shared_ptr<CreateUserRequest>& user, ModelCompletion<User> completion);
    static ModelRequestBuilder<User> createUserWithRequestBuilder(const std::shared_ptr<CreateUserRequest>& user);

    // DELETE /user/
    static void deleteMe(EmptyCompletion completion);
    static EmptyRequestBuilder deleteMeWithRequestBuilder();

    // GET /user/
    static void getMe(ModelCompletion<User> completion);
    static ModelRequestBuilder<User> getMeWithRequestBuilder();

    // GET /user/meta_infos/{name}/
    static void getMyMetaInfoByName(UserMetaInfoName name, ModelCompletion<MetaInfo> completion);
    static ModelRequestBuilder<MetaInfo> getMyMetaInfoByNameWithRequestBuilder(UserMetaInfoName name);

    // GET /user/meta_infos/
    static void getMyMetaInfos(ListCompletion<MetaInfo> completion);
    static ListRequestBuilder<MetaInfo> getMyMetaInfosWithRequestBuilder();

    // GET /users/{id}/
    static void getUser(const std::string& id, ModelCompletion<User> completion);
    static ModelRequestBuilder<User> getUserWithRequestBuilder(const std::string& id);

    // GET /users/{id}/meta_infos/{name}/
    static void getUserMetaInfoByName(const std::string& id, UserMetaInfoName name,
                                      ModelCompletion<MetaInfo> completion);
    static ModelRequestBuilder<MetaInfo> getUserMetaInfoByNameWithRequestBuilder(const std::string& id,
                                                                                  UserMetaInfoName name);

    // GET /users/{id}/meta_infos/
    static void getUserMetaInfos(const std::string& id, ListCompletion<MetaInfo> completion);
    static ListRequestBuilder<MetaInfo> getUserMetaInfosWithRequestBuilder(const std::string& id);

    // POST /user/apple_link/ (Booleans as text)
    static void linkMyApple(const std::shared_ptr<AppleLinkRequest>& body, ModelCompletion<User> completion);
    static ModelRequestBuilder<User> linkMyAppleWithRequestBuilder(const std::shared_ptr<AppleLinkRequest>& body);

    // POST /user/facebook_link/ (Booleans as text)
    static void linkMyFacebook(const std::shared_ptr<FacebookLinkRequest>& linkRequest,
                               ModelCompletion<User> completion);
    static ModelRequestBuilder<User> linkMyFacebookWithRequestBuilder(
        const std::shared_ptr<FacebookLinkRequest>& linkRequest);

    // POST /auth/login/ (no token, Booleans as text; the account service reads 400 and 401)
    static void loginUser(const std::shared_ptr<LoginRequest>& loginRequest,
                          ModelCompletion<LoginResponse> completion);
    static ModelRequestBuilder<LoginResponse> loginUserWithRequestBuilder(
        const std::shared_ptr<LoginRequest>& loginRequest);

    // POST /password_reset/
    static void resetPassword(const std::shared_ptr<PasswordResetRequest>& body, EmptyCompletion completion);
    static EmptyRequestBuilder resetPasswordWithRequestBuilder(const std::shared_ptr<PasswordResetRequest>& body);

    // PUT /user/meta_infos/{name}/ (the completion may be left out: the answer is dropped)
    static void setMyMetaInfoByName(UserMetaInfoName name, const std::shared_ptr<MetaInfoValue>& body,
                                    ModelCompletion<MetaInfo> completion = nullptr);
    static ModelRequestBuilder<MetaInfo> setMyMetaInfoByNameWithRequestBuilder(
        UserMetaInfoName name, const std::shared_ptr<MetaInfoValue>& body);

    // POST /auth/password/ (Booleans as text)
    static void setPassword(const std::shared_ptr<PasswordSetRequest>& body, EmptyCompletion completion);
    static EmptyRequestBuilder setPasswordWithRequestBuilder(const std::shared_ptr<PasswordSetRequest>& body);

    // PUT /users/{id}/meta_infos/{name}/
    static void setUserMetaInfoByName(const std::string& id, UserMetaInfoName name,
                                      const std::shared_ptr<MetaInfoValue>& body,
                                      ModelCompletion<MetaInfo> completion);
    static ModelRequestBuilder<MetaInfo> setUserMetaInfoByNameWithRequestBuilder(
        const std::string& id, UserMetaInfoName name, const std::shared_ptr<MetaInfoValue>& body);

    // PUT /user/
    static void updateMe(const std::shared_ptr<User>& user, ModelCompletion<User> completion);
    static ModelRequestBuilder<User> updateMeWithRequestBuilder(const std::shared_ptr<User>& user);

    // PUT /users/{id}/
    static void updateUser(const std::string& id, const std::shared_ptr<User>& user,
                           ModelCompletion<User> completion);
    static ModelRequestBuilder<User> updateUserWithRequestBuilder(const std::string& id,
                                                                  const std::shared_ptr<User>& user);
};

}  // namespace kestro
