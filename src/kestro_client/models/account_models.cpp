/*
 * Converts the account models, such as users, logins and password changes, to JSON and back. Each
 * encodeToJSON pairs the wire keys with optional values and passes them to encodeObject; each
 * decode function reads the same keys into a new model. The two directions share no table of keys,
 * so a key changed in one must be changed in the other. User and CreateUserRequest have their
 * common fields handled by UserRecordFields. The decode functions are local to this source file
 * and are reached through the Registrar objects at its end.
 */
#include "kestro_client/models/user.h"
#include "kestro_client/models/login_request.h"
#include "kestro_client/models/login_response.h"
#include "kestro_client/models/create_user_request.h"
#include "kestro_client/models/apple_link_request.h"
#include "kestro_client/models/facebook_link_request.h"
#include "kestro_client/models/password_change_request.h"
#include "kestro_client/models/password_reset_request.h"
#include "kestro_client/models/password_set_request.h"

#include "kestro_client/models/model_support.h"

namespace kestro {

// Returns the pairs and not a finished object, so that CreateUserRequest can append its own before
// encoding. An optional that holds false is still a value: hideNumber set to false is written as
// false, and only none is left out.
OptionalValues UserRecordFields::encodedUserFields() const {
    return {
        {"id", kestro::encodeToJSON(id)},
        {"first_name", kestro::encodeToJSON(firstName)},
        {"last_name", kestro::encodeToJSON(lastName)},
        {"email", kestro::encodeToJSON(email)},
        {"phone", kestro::encodeToJSON(phone)},
        {"default_dsp_params_id", kestro::encodeToJSON(defaultDspParamsId)},
        {"facebook_id", kestro::encodeToJSON(facebookId)},
        {"apple_id", kestro::encodeToJSON(appleId)},
        {"hide_number", kestro::encodeToJSON(hideNumber)},
        {"phone_verified", kestro::encodeToJSON(phoneVerified)},
    };
}

// Assigns each of the ten fields that encodedUserFields writes, so nothing an object held before
// the call survives it. A new user field needs a line in both methods.
void UserRecordFields::decodeUserFields(const nlohmann::json& source) {
    id = Decoders::decodeOptional<std::string>(source, "id");
    firstName = Decoders::decodeOptional<std::string>(source, "first_name");
    lastName = Decoders::decodeOptional<std::string>(source, "last_name");
    email = Decoders::decodeOptional<std::string>(source, "email");
    phone = Decoders::decodeOptional<std::string>(source, "phone");
    defaultDspParamsId = Decoders::decodeOptional<std::string>(source, "default_dsp_params_id");
    facebookId = Decoders::decodeOptional<std::string>(source, "facebook_id");
    appleId = Decoders::decodeOptional<std::string>(source, "apple_id");
    hideNumber = Decoders::decodeOptional<bool>(source, "hide_number");
    phoneVerified = Decoders::decodeOptional<bool>(source, "phone_verified");
}

// A user is written with the shared fields alone; passwords and sign-in tokens have no key here
// and belong to the request models.
nlohmann::json User::encodeToJSON() const { return model_detail::encodeObject(encodedUserFields()); }

nlohmann::json LoginRequest::encodeToJSON() const {
    // The kestro:: prefix is needed in these methods: an unqualified encodeToJSON would find the
    // member of that name, which takes no argument, and hide the free functions.
    return model_detail::encodeObject({
        {"email", kestro::encodeToJSON(email)},
        {"password", kestro::encodeToJSON(password)},
        {"fb_token", kestro::encodeToJSON(fbToken)},
        {"apple_identity_token", kestro::encodeToJSON(appleIdentityToken)},
        {"refresh_token", kestro::encodeToJSON(refreshToken)},
    });
}

// Holds a whole user as a nested object beside the tokens, where the other models here have flat
// values only.
nlohmann::json LoginResponse::encodeToJSON() const {
    // user is a pointer and not an optional, so it goes through encodeNested. kestro::encodeToJSON
    // would turn a null pointer into a JSON null, which is a value and not none.
    return model_detail::encodeObject({
        {"token", kestro::encodeToJSON(token)},
        {"sip_password", kestro::encodeToJSON(sipPassword)},
        {"refresh_token", kestro::encodeToJSON(refreshToken)},
        {"user", model_detail::encodeNested(user)},
    });
}

// Writes one flat object: the user's fields and the sign-in fields stand side by side, with no
// nested user as in LoginResponse.
nlohmann::json CreateUserRequest::encodeToJSON() const {
    OptionalValues members = encodedUserFields();
    // None of these four keys repeats one of the shared ten; a key added here must keep that so.
    members.insert(members.end(), {
        {"password", kestro::encodeToJSON(password)},
        {"fb_token", kestro::encodeToJSON(fbToken)},
        {"apple_identity_token", kestro::encodeToJSON(appleIdentityToken)},
        {"apple_authorization_code", kestro::encodeToJSON(appleAuthorizationCode)},
    });
    return model_detail::encodeObject(members);
}

// The keys carry no apple_ prefix here, unlike apple_identity_token and apple_authorization_code
// in CreateUserRequest, so the pairs cannot be copied from one to the other.
nlohmann::json AppleLinkRequest::encodeToJSON() const {
    return model_detail::encodeObject({
        {"identity_token", kestro::encodeToJSON(identityToken)},
        {"authorization_code", kestro::encodeToJSON(authorizationCode)},
    });
}

// Uses the same fb_token key as LoginRequest and CreateUserRequest. With fbToken none there is
// nothing to write for it.
nlohmann::json FacebookLinkRequest::encodeToJSON() const {
    return model_detail::encodeObject({
        {"fb_token", kestro::encodeToJSON(fbToken)},
    });
}

// Two passwords travel together: current_password is the one in force, and password the one to
// replace it.
nlohmann::json PasswordChangeRequest::encodeToJSON() const {
    return model_detail::encodeObject({
        {"current_password", kestro::encodeToJSON(currentPassword)},
        {"password", kestro::encodeToJSON(password)},
    });
}

nlohmann::json PasswordResetRequest::encodeToJSON() const {
    return model_detail::encodeObject({
        {"email", kestro::encodeToJSON(email)},
    });
}

// Carries a token where PasswordChangeRequest carries the current password; the new one goes under
// the same password key in both.
nlohmann::json PasswordSetRequest::encodeToJSON() const {
    return model_detail::encodeObject({
        {"token", kestro::encodeToJSON(token)},
        {"password", kestro::encodeToJSON(password)},
    });
}

namespace {

// The pattern of all the decode functions: requireObject comes before the first field is read and
// gets the type's name, then a fresh model is filled and returned.
std::shared_ptr<User> decodeUser(const nlohmann::json& source) {
    model_detail::requireObject(source, User::kTypeName);
    auto model = std::make_shared<User>();
    model->decodeUserFields(source);
    return model;
}

// A key that is absent leaves its field none, so an object with just email and password gives a
// model that encodes back to those two keys.
std::shared_ptr<LoginRequest> decodeLoginRequest(const nlohmann::json& source) {
    model_detail::requireObject(source, LoginRequest::kTypeName);
    auto model = std::make_shared<LoginRequest>();
    model->email = Decoders::decodeOptional<std::string>(source, "email");
    model->password = Decoders::decodeOptional<std::string>(source, "password");
    model->fbToken = Decoders::decodeOptional<std::string>(source, "fb_token");
    model->appleIdentityToken = Decoders::decodeOptional<std::string>(source, "apple_identity_token");
    model->refreshToken = Decoders::decodeOptional<std::string>(source, "refresh_token");
    return model;
}

std::shared_ptr<LoginResponse> decodeLoginResponse(const nlohmann::json& source) {
    model_detail::requireObject(source, LoginResponse::kTypeName);
    auto model = std::make_shared<LoginResponse>();
    model->token = Decoders::decodeOptional<std::string>(source, "token");
    model->sipPassword = Decoders::decodeOptional<std::string>(source, "sip_password");
    model->refreshToken = Decoders::decodeOptional<std::string>(source, "refresh_token");
    // decodeOptional yields an optional pointer while the field is a plain one, so none becomes
    // null. Code that reads user must check it before use.
    model->user = Decoders::decodeOptional<std::shared_ptr<User>>(source, "user").value_or(nullptr);
    return model;
}

// Mirrors the encoder: the shared fields come through decodeUserFields and the four others are
// read from the same flat object, not from a nested one.
std::shared_ptr<CreateUserRequest> decodeCreateUserRequest(const nlohmann::json& source) {
    model_detail::requireObject(source, CreateUserRequest::kTypeName);
    auto model = std::make_shared<CreateUserRequest>();
    model->decodeUserFields(source);
    model->password = Decoders::decodeOptional<std::string>(source, "password");
    model->fbToken = Decoders::decodeOptional<std::string>(source, "fb_token");
    model->appleIdentityToken = Decoders::decodeOptional<std::string>(source, "apple_identity_token");
    model->appleAuthorizationCode = Decoders::decodeOptional<std::string>(source, "apple_authorization_code");
    return model;
}

// Reads the unprefixed keys, as AppleLinkRequest writes them; an object with apple_identity_token
// would leave identityToken none.
std::shared_ptr<AppleLinkRequest> decodeAppleLinkRequest(const nlohmann::json& source) {
    model_detail::requireObject(source, AppleLinkRequest::kTypeName);
    auto model = std::make_shared<AppleLinkRequest>();
    model->identityToken = Decoders::decodeOptional<std::string>(source, "identity_token");
    model->authorizationCode = Decoders::decodeOptional<std::string>(source, "authorization_code");
    return model;
}

std::shared_ptr<FacebookLinkRequest> decodeFacebookLinkRequest(const nlohmann::json& source) {
    model_detail::requireObject(source, FacebookLinkRequest::kTypeName);
    auto model = std::make_shared<FacebookLinkRequest>();
    model->fbToken = Decoders::decodeOptional<std::string>(source, "fb_token");
    return model;
}

std::shared_ptr<PasswordChangeRequest> decodePasswordChangeRequest(const nlohmann::json& source) {
    model_detail::requireObject(source, PasswordChangeRequest::kTypeName);
    auto model = std::make_shared<PasswordChangeRequest>();
    model->currentPassword = Decoders::decodeOptional<std::string>(source, "current_password");
    model->password = Decoders::decodeOptional<std::string>(source, "password");
    return model;
}

std::shared_ptr<PasswordResetRequest> decodePasswordResetRequest(const nlohmann::json& source) {
    model_detail::requireObject(source, PasswordResetRequest::kTypeName);
    auto model = std::make_shared<PasswordResetRequest>();
    model->email = Decoders::decodeOptional<std::string>(source, "email");
    return model;
}

// The token field is apart from LoginResponse's, although both use the key token: each decoder
// sees only the object it is given.
std::shared_ptr<PasswordSetRequest> decodePasswordSetRequest(const nlohmann::json& source) {
    model_detail::requireObject(source, PasswordSetRequest::kTypeName);
    auto model = std::make_shared<PasswordSetRequest>();
    model->token = Decoders::decodeOptional<std::string>(source, "token");
    model->password = Decoders::decodeOptional<std::string>(source, "password");
    return model;
}

// These objects are built during static initialization, each handing its decode function to the
// Registrar of its model type. The order of such initialization across source files is not fixed,
// so static initializers elsewhere should not count on these having run. A new model in this file
// needs its own line here, as nothing else refers to its decode function.
const model_detail::Registrar<User> kUserRegistrar(decodeUser);
const model_detail::Registrar<LoginRequest> kLoginRequestRegistrar(decodeLoginRequest);
const model_detail::Registrar<LoginResponse> kLoginResponseRegistrar(decodeLoginResponse);
const model_detail::Registrar<CreateUserRequest> kCreateUserRequestRegistrar(decodeCreateUserRequest);
const model_detail::Registrar<AppleLinkRequest> kAppleLinkRequestRegistrar(decodeAppleLinkRequest);
const model_detail::Registrar<FacebookLinkRequest> kFacebookLinkRequestRegistrar(decodeFacebookLinkRequest);
const model_detail::Registrar<PasswordChangeRequest> kPasswordChangeRequestRegistrar(decodePasswordChangeRequest);
const model_detail::Registrar<PasswordResetRequest> kPasswordResetRequestRegistrar(decodePasswordResetRequest);
const model_detail::Registrar<PasswordSetRequest> kPasswordSetRequestRegistrar(decodePasswordSetRequest);

}  // namespace

}  // namespace kestro
