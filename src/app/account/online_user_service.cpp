/*
 * Runs the user's session: signing in by e-mail, Facebook or Apple, restoring and renewing a
 * stored session, registering, logging out and updating the account. Logins of all kinds meet in
 * loginWithRequest, which lets one request at a time onto the wire; handleLoginAnswer then stores
 * the credentials and announces the session. A logout raises sessionGeneration_, and a login
 * answer that carries an older number is dropped. Asynchronous callbacks that use the service
 * check a weak reference to alive_ first. The state has no locks, so the methods belong on the
 * main thread.
 */
#include "app/account/online_user_service.h"

#include <utility>

#include "app/account/account_log.h"
#include "app/account/account_tracking.h"
#include "app/common/keychain_keys.h"
#include "foundation/dispatch.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"
#include "foundation/secret_store.h"
#include "foundation/user_defaults.h"
#include "kestro_client/apis/user_api.h"
#include "kestro_client/swagger_client_api.h"

#define USER_LOG(level, msg) ACCOUNT_LOG_AT("OnlineUserService", level, msg)
#define USER_ERROR(msg) USER_LOG(::foundation::LogLevel::Error, msg)
#define USER_WARNING(msg) USER_LOG(::foundation::LogLevel::Warning, msg)
#define USER_INFO(msg) USER_LOG(::foundation::LogLevel::Info, msg)
#define USER_VERBOSE(msg) USER_LOG(::foundation::LogLevel::Verbose, msg)

namespace app {

namespace {

using configuration::ServerOption;

const std::string kService(KeychainKeys::service);
const std::string kPasswordKey(KeychainKeys::passwordKey);
const std::string kFBTokenKey(KeychainKeys::fbTokenKey);
// The secret-store items carry the names an earlier version used in the user defaults.
const std::string kTokenKey(UserDefaultsKeys::tokenKey);
const std::string kRefreshTokenKey(UserDefaultsKeys::refreshTokenKey);
// These four values are kept in the plain user defaults, while the token, refresh token, password
// and Facebook token go to the secret store.
const std::string kUserIDKey(UserDefaultsKeys::userIDKey);
const std::string kEmailKey(UserDefaultsKeys::emailKey);
const std::string kDspParamsIDKey(UserDefaultsKeys::dspParamsID);
const std::string kUserAppleIDKey(UserDefaultsKeys::userAppleIDKey);

std::string orNil(const std::optional<std::string>& value) { return value ? *value : "nil"; }
// An empty string counts as missing, so a blank stored item does not pass for a credential.
bool filled(const std::optional<std::string>& value) { return value && !value->empty(); }

// All five fields must agree, absent ones included. A password login and a refresh token login for
// the same address therefore differ and are not merged.
bool sameCredentials(const kestro::LoginRequest& a, const kestro::LoginRequest& b) {
    return a.email == b.email && a.password == b.password && a.fbToken == b.fbToken &&
           a.appleIdentityToken == b.appleIdentityToken && a.refreshToken == b.refreshToken;
}

// The service whose hooks the client library holds (the last one constructed).
const OnlineUserService* hookOwner = nullptr;

// Posted without a sender, so observers receive it by name alone.
void postNotification(const char* name, foundation::UserInfo info = {}) {
    foundation::NotificationCenter::defaultCenter().post(name, nullptr, std::move(info));
}

}  // namespace

// A request that never reached the service while the network monitor says the machine
// is offline. A refused connection or an unknown host with the network up is the
// service's trouble, told in the error's own words.
bool isNotConnectedToInternet(const kestro::Error& error, const std::function<bool()>& isNetworkOffline) {
    if (error.domain != kestro::HTTPClientErrorDomain ||
        error.code != static_cast<int>(kestro::HTTPClientErrorCode::transportFailed)) {
        return false;
    }
    // Without a probe the answer is false, and the failure is then reported by its own
    // description.
    return isNetworkOffline && isNetworkOffline();
}

// The order of the checks matters to re-logins. A 400 or 401 from the service becomes
// invalidCredentials, on which finishRelogin ends the session; a transport failure while offline
// becomes noInternetConnection, which leaves the session stored for a later try. Having no error
// at all means that the answer carried no response either.
UserServiceError userServiceErrorForLoginFailure(const std::optional<kestro::Error>& error,
                                                 const std::function<bool()>& isNetworkOffline) {
    if (!error) return UserServiceError::unknown("Please try again later");
    if (error->domain == kestro::KestroErrorDomain && (error->code == 401 || error->code == 400)) {
        return UserServiceError::invalidCredentials;
    }
    if (isNotConnectedToInternet(*error, isNetworkOffline)) return UserServiceError::noInternetConnection;
    if (auto own = UserServiceError::fromError(*error)) return *own;
    return UserServiceError::unknown(error->localizedDescription());
}

// MARK: - Construction and stored values

OnlineUserService::OnlineUserService() : OnlineUserService(Environment{}) {}

OnlineUserService::OnlineUserService(Environment environment) : environment_(std::move(environment)) {
    // Collaborators left null get the system's own. The Apple helper below is handed the same
    // objects, so it has to be built after these lines. isNetworkOffline gets no default: left
    // empty, no failure is reported as being offline.
    if (!environment_.secrets) environment_.secrets = foundation::SecretStore::shared();
    if (!environment_.defaults) environment_.defaults = &foundation::UserDefaults::standard();
    if (!environment_.appleProvider) environment_.appleProvider = makeSystemAppleAuthorizationProvider();
    appleLoginHelper_ = std::make_unique<AppleLoginHelper>(AppleLoginHelper::Environment{
        environment_.appleProvider, environment_.secrets, environment_.defaults, this});

    USER_INFO("Initializing user service...");

    // Captured beside `this` by the callbacks below. It expires when the service is destroyed, and
    // from then on the captured `this` must not be used.
    std::weak_ptr<bool> alive = alive_;
    // Lets the client library ask for a renewed session and hear the outcome in its own error
    // type, where none means success. A destroyed service still answers with an error, so the
    // library is not left waiting.
    kestro::SwaggerClientAPI::setReloginClosure([alive, this](kestro::SwaggerClientAPI::ReloginCallback callback) {
        if (alive.expired()) {
            if (callback) callback(UserServiceError::unknown("Try again later").asError());
            return;
        }
        relogin([callback](std::optional<UserServiceError> error) {
            if (!callback) return;
            callback(error ? std::optional<kestro::Error>(error->asError()) : std::nullopt);
        });
    });
    kestro::SwaggerClientAPI::setInvalidCredentialsClosure([alive, this] {
        if (!alive.expired()) logout();
    });
    hookOwner = this;
    serverOptionObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        ServerOption::kDidChangeNotification, [alive, this](const foundation::Notification&) {
            auto signOut = [alive, this] {
                // Evaluated when it runs, not when the notification is posted. changeServerOption
                // logs out before it switches, so its own change finds nothing to do here. A login
                // in progress counts as well, because its answer would set up a session from the
                // previous server.
                if (alive.expired() || !(isAuthorized() || token_ || isLoginInProgress_)) return;
                USER_WARNING("Server environment changed while signed in: logging out");
                logout();
            };
            // The service is main-thread only; off it, the client already withholds the
            // token until the logout runs.
            if (foundation::RunLoop::isMainThread()) {
                signOut();
            } else {
                foundation::mainQueue().async(signOut);
            }
        });

    // A locked keyring would prompt, and the launch would wait on the user: the session
    // comes back once the keyring is unlocked instead.
    if (environment_.secrets->get(kService, kTokenKey).isLocked()) {
        USER_INFO("Initializing user service... The keyring is locked: restoring the session once it is unlocked");
        environment_.secrets->unlock([alive, this](bool unlocked) {
            if (alive.expired()) return;
            if (!unlocked) USER_WARNING("The keyring stays locked: the previous session is not restored");
            // A sign-in made meanwhile is the session now.
            if (token_ || isLoginInProgress_) return;
            restoreSession();
            // A re-login that fails at once, as for a session of another server, has already
            // logged out inside restoreSession() and left token_ empty, so no restored session is
            // announced.
            if (token_) postNotification(UserServiceNotification::didRestoreSession);
            // Posted even when nothing was restored, so that observers look at the state again
            // after the delayed start.
            postNotification(UserServiceNotification::didUpdate);
        });
        return;
    }
    restoreSession();
}

// Brings back the stored session and at once asks for a fresh one. The token, the user ID and the
// e-mail must all be present, and so must a credential to log in with; otherwise the members stay
// empty and the service starts signed out. Both migrations go first, so the values are looked up
// in their new places.
void OnlineUserService::restoreSession() {
    migrateLegacySecrets();
    AppleLoginHelper::migrateLegacyRecords(*environment_.secrets, *environment_.defaults);

    std::optional<std::string> storedToken, storedID, storedEmail;
    storedToken = secret(kTokenKey.c_str());
    if (filled(storedToken)) storedID = defaultString(kUserIDKey.c_str());
    if (filled(storedID)) storedEmail = defaultString(kEmailKey.c_str());
    if (!filled(storedToken) || !filled(storedID) || !filled(storedEmail)) {
        USER_INFO("Initializing user service... Done: no user auth data is found)");
        return;
    }
    if (canRelogin()) {
        USER_INFO("Initializing user service... User has enough info to relogin");
        // Assigned directly and not through setToken(): the value has just been read from the
        // store, and this service hands the client library a token once the re-login has
        // succeeded.
        token_ = storedToken;
        authorizedUserID_ = storedID;
        authorizedUserEmail_ = storedEmail;
        authorizedUserDspParamsId_ = defaultString(kDspParamsIDKey.c_str());
        // Must follow the assignments above. relogin() needs authorizedUserEmail_ for the password
        // and Apple branches, and the user ID already set makes a success count as didRelogin, not
        // didLogin.
        relogin();
    } else {
        USER_WARNING("Initializing user service... Warning: no password info is found)");
    }
    USER_INFO("Initializing user service... Done");
}

OnlineUserService::~OnlineUserService() {
    *alive_ = false;
    // The hooks belong to the whole process. If a second service was constructed after this one,
    // it has replaced them, and clearing them here would cut off the one still in use.
    if (hookOwner == this) {
        hookOwner = nullptr;
        kestro::SwaggerClientAPI::setReloginClosure(nullptr);
        kestro::SwaggerClientAPI::setInvalidCredentialsClosure(nullptr);
    }
}

// Looks in the secret store first and falls back to the user defaults if the item is not there. A
// read error gives none without the fallback, so a caller cannot tell it from a missing item
// except by the log.
std::optional<std::string> OnlineUserService::secret(const char* key) const {
    const auto result = environment_.secrets->get(kService, key);
    if (result.isFound()) return result.text();
    if (result.isError()) {
        USER_WARNING(std::string("Keychain item ") + key + " cannot be read: " + result.error);
        return std::nullopt;
    }
    // A value an earlier version left in the user defaults that could not be moved yet.
    return defaultString(key);
}

// None removes the item. While the keyring is locked, the change waits in lockedWrites_ under its
// key, where a later one replaces it: a password stored by a login and then cleared by a logout is
// replayed as a removal only.
void OnlineUserService::setSecret(const char* key, const std::optional<std::string>& value) {
    const auto result = value ? environment_.secrets->set(kService, key, *value) : environment_.secrets->remove(kService, key);
    if (!result && result.locked) {
        USER_INFO(std::string("Keychain item ") + key + " is written once the keyring is unlocked");
        // Must be taken before the insertion. The first waiting item asks for the unlock and later
        // ones join the map: if the token, the refresh token and the password are written in a
        // row, one unlock request serves all three.
        const bool unlockAsked = !lockedWrites_.empty();
        lockedWrites_[key] = value;
        if (!unlockAsked) {
            std::weak_ptr<bool> alive = alive_;
            environment_.secrets->unlock([alive, this](bool unlocked) {
                if (alive.expired()) return;
                // Emptied before the replay, because setSecret() may find the keyring locked
                // again. It then has to see an empty map to ask for another unlock. The clear() is
                // needed since a moved-from map has no guaranteed content.
                auto writes = std::move(lockedWrites_);
                lockedWrites_.clear();
                if (!unlocked) {
                    USER_WARNING("The keyring stays locked: " + std::to_string(writes.size()) +
                                 " keychain item(s) keep their earlier values");
                    return;
                }
                for (const auto& [name, latest] : writes) setSecret(name.c_str(), latest);
            });
        }
    } else if (!result) {
        USER_WARNING(std::string("Keychain item ") + key + " cannot be written: " + result.error);
    }
    // Never leave a secret in the plain settings.
    if (environment_.defaults->object(key)) environment_.defaults->removeObject(key);
}

// Moves secrets from the plain settings into the secret store, key by key. A key that fails keeps
// its settings copy, which secret() can still read, and is tried again at the next restore; the
// other keys go on.
void OnlineUserService::migrateLegacySecrets() {
    for (const std::string* key : {&kTokenKey, &kRefreshTokenKey, &kPasswordKey, &kFBTokenKey}) {
        const auto legacy = environment_.defaults->object(*key);
        if (!legacy) continue;
        const auto* text = legacy->stringValue();
        const auto existing = environment_.secrets->get(kService, *key);
        // It is unknown here whether the store already has a newer value, so nothing is written or
        // removed.
        if (existing.isError()) {
            USER_WARNING("Initializing user service... Stored " + *key + " stays in the settings until the keychain can be read");
            continue;
        }
        // A value already in the store wins over the settings copy, and a settings value that is
        // not text cannot be used. Both cases count as moved, which deletes the copy without
        // writing anything.
        bool moved = existing.isFound() || !text;
        if (!moved) moved = static_cast<bool>(environment_.secrets->set(kService, *key, *text));
        if (moved) {
            environment_.defaults->removeObject(*key);
            USER_INFO("Initializing user service... Moved " + *key + " from the settings into the keychain");
        } else {
            USER_WARNING("Initializing user service... Stored " + *key + " could not be moved into the keychain");
        }
    }
}

// These read the store on each call, so they reflect the last successful write. The Apple user ID
// further down comes from the user defaults instead.
std::optional<std::string> OnlineUserService::cachedPassword() const { return secret(kPasswordKey.c_str()); }
std::optional<std::string> OnlineUserService::cachedFBToken() const { return secret(kFBTokenKey.c_str()); }
std::optional<std::string> OnlineUserService::cachedRefreshToken() const { return secret(kRefreshTokenKey.c_str()); }
std::optional<std::string> OnlineUserService::cachedUserAppleID() const { return defaultString(kUserAppleIDKey.c_str()); }
void OnlineUserService::setCachedUserAppleID(const std::optional<std::string>& value) {
    setDefault(kUserAppleIDKey.c_str(), value);
}

void OnlineUserService::setDefault(const char* key, const std::optional<std::string>& value) {
    if (value) {
        environment_.defaults->set(key, foundation::Value(*value));
    } else {
        environment_.defaults->removeObject(key);
    }
}

// A value of another type reads as none, the same as a missing one.
std::optional<std::string> OnlineUserService::defaultString(const char* key) const {
    const auto value = environment_.defaults->object(key);
    if (!value) return std::nullopt;
    if (const auto* text = value->stringValue()) return *text;
    return std::nullopt;
}

// Keeps three holders of the token in step: the member, the client library and the secret store.
// None clears all three. With a locked keyring the first two change at once and the stored item
// follows after the unlock.
void OnlineUserService::setToken(std::optional<std::string> token) {
    token_ = token;
    kestro::SwaggerClientAPI::setToken(token);
    setSecret(kTokenKey.c_str(), token);
}

// Compares the server noted at the last login with the one selected now: a noted 1 against a
// current 2 gives true. With no note the session is taken to belong to the current server. A note
// that is not an integer counts as another server, so the credentials are held back.
bool OnlineUserService::sessionBelongsToOtherServer() const {
    const auto stored = environment_.defaults->object(kSessionServerOptionKey);
    if (!stored) return false;
    const auto* raw = stored->integerValue();
    return !raw || static_cast<std::uint64_t>(*raw) != ServerOption::current().rawValue();
}

// Joins the first and last name with a blank, which is left out when there is no first name. A
// user with neither name gives an empty string; none means that no user is loaded.
std::optional<std::string> OnlineUserService::authorizedUserName() const {
    if (!authorizedUser_) return std::nullopt;
    std::string name = authorizedUser_->firstName.value_or("");
    if (authorizedUser_->lastName) {
        if (!name.empty()) name += " ";
        name += *authorizedUser_->lastName;
    }
    return name;
}

// The single path by which a user returned by the service becomes the session's user, shared by
// logins, e-mail changes, Apple linking and refreshes. A field missing from the answer also clears
// its stored value, since setDefault() removes the key for none.
void OnlineUserService::updateAuthorizationDataForUser(const kestro::User& user) {
    USER_INFO("Updating authorization data for user...");
    // A copy of its own, because changeEmail() edits this object in place.
    authorizedUser_ = std::make_shared<kestro::User>(user);
    authorizedUserID_ = user.id;
    setCachedUserAppleID(user.appleId);
    authorizedUserEmail_ = user.email;
    authorizedUserDspParamsId_ = user.defaultDspParamsId;
    authorizedUserPhone_ = user.phone;
    isPhoneNumberVerified_ = user.phoneVerified.value_or(false);
    setDefault(kUserIDKey.c_str(), user.id);
    setDefault(kEmailKey.c_str(), user.email);
    setDefault(kDspParamsIDKey.c_str(), user.defaultDspParamsId);
    USER_INFO("User data: ID - " + orNil(authorizedUserID_) + ", default DSP params ID - " +
              orNil(authorizedUserDspParamsId_) + ", phone verified - " + (isPhoneNumberVerified_ ? "true" : "false") +
              ", hide number - " + (user.hideNumber.value_or(false) ? "true" : "false") + ", facebook ID - " +
              orNil(user.facebookId) + ", Apple ID - " + orNil(cachedUserAppleID()));
    // Posted after all members and settings are updated, so an observer reads one consistent user.
    postNotification(UserServiceNotification::didUpdate);
    USER_INFO("Updating authorization data for user... Done");
}

// MARK: - Login

void OnlineUserService::interactiveLogin(const char* phrase, const char* successEvent, const char* failureEvent,
                                         std::shared_ptr<kestro::LoginRequest> request, Completion completion) {
    // Adds log lines and usage events around loginWithRequest for the three interactive kinds of
    // login. The phrase is copied because the callback outlives this call. The event names are
    // captured as plain pointers, so callers must pass strings that last, such as literals.
    const std::string start(phrase);
    USER_INFO(start + "...");
    loginWithRequest(std::move(request), [start, successEvent, failureEvent,
                                          completion = std::move(completion)](std::optional<UserServiceError> error) {
        if (!error) {
            AccountTracking::track(successEvent);
            USER_INFO(start + "... Done");
        } else {
            const auto text = error->localizedDescription();
            AccountTracking::track(failureEvent, TrackingParameters{{"error", text}});
            USER_ERROR(start + "... Failed: " + text);
        }
        if (completion) completion(error);
    });
    // Marks the return of this call and not the end of the login, whose answer may come later. The
    // other "Exit" lines mean the same.
    USER_INFO(start + "... Exit");
}

// The password is stored only after the service has accepted it, in handleLoginAnswer, where it
// becomes the first choice for later re-logins.
void OnlineUserService::login(const std::string& email, const std::string& password, Completion completion) {
    auto request = std::make_shared<kestro::LoginRequest>();
    request->email = email;
    request->password = password;
    interactiveLogin("Logging in with email", "UserAuthEmailLoginSuccess", "UserAuthEmailLoginError",
                     std::move(request), std::move(completion));
}

void OnlineUserService::loginWithFacebookToken(const std::string& token, Completion completion) {
    // The token becomes a re-login credential only once the backend has accepted it.
    auto request = std::make_shared<kestro::LoginRequest>();
    request->fbToken = token;
    interactiveLogin("Logging in with Facebook", "UserAuthFacebookLoginSuccess", "UserAuthFacebookLoginError",
                     std::move(request), std::move(completion));
}

// The identity token itself is not stored. A later re-login uses the refresh token that comes with
// the answer, together with the Apple user ID.
void OnlineUserService::loginWithAppleIdentityToken(const std::string& identityToken, Completion completion) {
    auto request = std::make_shared<kestro::LoginRequest>();
    request->appleIdentityToken = identityToken;
    interactiveLogin("Logging in with Apple", "UserAuthAppleLoginSuccess", "UserAuthAppleLoginError",
                     std::move(request), std::move(completion));
}

// Sends, joins or queues a login. If A is on the wire and A, B and B arrive, the first joins the
// running request, the second is queued and the third joins the queued one: two requests in all,
// each answering two callers. A request therefore has a list of completions, and they share one
// outcome.
void OnlineUserService::loginWithRequest(std::shared_ptr<kestro::LoginRequest> request, Completion completion) {
    USER_INFO("Logging in...");
    if (!isLoginInProgress_) {
        // The flag and inFlight_ are set before sending, so an answer delivered before sendLogin()
        // returns would already find its callers.
        isLoginInProgress_ = true;
        inFlight_ = PendingLogin{request, {std::move(completion)}};
        sendLogin(request);
        return;
    }
    if (inFlight_ && sameCredentials(*inFlight_->request, *request)) {
        USER_INFO("Logging in... Skipped: login is already in progress");
        inFlight_->completions.push_back(std::move(completion));
        return;
    }
    for (auto& waiting : queued_) {
        if (sameCredentials(*waiting.request, *request)) {
            USER_INFO("Logging in... Skipped: login is already in progress");
            waiting.completions.push_back(std::move(completion));
            return;
        }
    }
    // Other credentials are never answered with someone else's session: they go out
    // on their own once the login on the wire has finished.
    USER_INFO("Logging in... Queued: another login is in progress");
    queued_.push_back(PendingLogin{std::move(request), {std::move(completion)}});
}

// The generation and the server are taken at sending time, as both may have changed when the
// answer arrives.
void OnlineUserService::sendLogin(const std::shared_ptr<kestro::LoginRequest>& request) {
    const auto generation = sessionGeneration_;
    const auto server = ServerOption::current();
    std::weak_ptr<bool> alive = alive_;
    kestro::UserAPI::loginUser(request, [alive, this, generation, server, request](
                                            std::shared_ptr<kestro::LoginResponse> response,
                                            std::optional<kestro::Error> error) {
        if (alive.expired()) return;
        // A note written after a logout would bring back the key that logout removed, so the
        // generation is checked first. The value is the server the request was sent under, even if
        // another is selected by now.
        if (generation == sessionGeneration_ && !error && response) {
            environment_.defaults->set(kSessionServerOptionKey,
                                       foundation::Value(static_cast<std::int64_t>(server.rawValue())));
        }
        handleLoginAnswer(generation, request, std::move(response), std::move(error));
    });
}

// Sends the oldest waiting login. An observer or a completion may have started a login of its own
// meanwhile; the queue then stays as it is, and that login's answer calls this again.
void OnlineUserService::startNextQueuedLogin() {
    if (isLoginInProgress_ || queued_.empty()) return;
    inFlight_ = std::move(queued_.front());
    queued_.pop_front();
    isLoginInProgress_ = true;
    sendLogin(inFlight_->request);
}

// Settles one login in a fixed order: take the callers out, judge the answer, store the session or
// log the failure, send the next queued login, and answer the callers last. Failure leaves the
// stored credentials as they were.
void OnlineUserService::handleLoginAnswer(std::uint64_t generation, const std::shared_ptr<kestro::LoginRequest>& request,
                                          std::shared_ptr<kestro::LoginResponse> response,
                                          std::optional<kestro::Error> error) {
    if (generation != sessionGeneration_) {
        // A logout came in between; its callers were answered then.
        USER_INFO("Logging in... Dropped: the user logged out while the login was in flight");
        return;
    }
    // Taken out before the session is stored, because that posts notifications. An observer may
    // log in again, which refills inFlight_, or log out, which must not answer these callers a
    // second time.
    std::vector<Completion> completions;
    if (inFlight_) completions = std::move(inFlight_->completions);
    inFlight_.reset();

    std::optional<UserServiceError> failure;
    if (error || !response) {
        failure = userServiceErrorForLoginFailure(error, environment_.isNetworkOffline);
    } else if (!response->token || !response->user || !filled(response->user->id)) {
        // Without a token, a user and a non-empty ID there is nothing to build a session on, so an
        // answer that came without an error still counts as a failure.
        USER_ERROR("Logging in... Failed: the login response has no token or no user");
        failure = UserServiceError::unknown("Please try again later");
    }

    if (!failure) {
        setToken(response->token);
        // The refresh token and the password are overwritten even with none. After a Facebook
        // login this removes an old password, which relogin() would otherwise try before the
        // Facebook token.
        setSecret(kRefreshTokenKey.c_str(), response->refreshToken);
        setSecret(kPasswordKey.c_str(), request->password);
        // Written only when this login used one; relogin() tries it after the other credentials.
        if (request->fbToken) setSecret(kFBTokenKey.c_str(), request->fbToken);
        // Cleared before the notifications below, so observers find no login in progress and one
        // they start is sent at once.
        isLoginInProgress_ = false;
        handleSuccessfulLogin(*response);
        AccountTracking::recordAnalyticsEvent(
            "Logic Success", {{"User ID - Email", orNil(authorizedUserID_) + " - " + orNil(authorizedUserEmail_)}});
    } else {
        USER_ERROR("Logging in... Failed: " + failure->debugDescription());
        isLoginInProgress_ = false;
    }
    // Goes before the callers are answered, so a completion that logs in with other credentials
    // lines up behind the logins already waiting.
    startNextQueuedLogin();
    // Uses local values only: a completion can log out or start a login without disturbing this
    // loop.
    for (auto& completion : completions) {
        if (completion) completion(failure);
    }
}

void OnlineUserService::handleSuccessfulLogin(const kestro::LoginResponse& response) {
    // Read before the update fills in the ID. One that is already there, from an earlier login or
    // from restoreSession(), makes this a re-login.
    const bool wasAuthorized = authorizedUserID_.has_value();
    updateAuthorizationDataForUser(*response.user);
    foundation::UserInfo info;
    if (authorizedUserID_) info[UserServiceNotification::userIDKey] = *authorizedUserID_;
    postNotification(wasAuthorized ? UserServiceNotification::didRelogin : UserServiceNotification::didLogin,
                     std::move(info));
}

// Tests the credentials in the order in which relogin() uses them: password, Apple ID with refresh
// token, Facebook token. An Apple ID without a refresh token is not enough. The e-mail, which the
// first two also need, is not tested here; restoreSession() has checked it before.
bool OnlineUserService::canRelogin() {
    if (filled(cachedPassword())) {
        USER_VERBOSE("User service can relogin with cached user's password");
        return true;
    }
    if (filled(cachedUserAppleID()) && filled(cachedRefreshToken())) {
        USER_VERBOSE("User service can relogin with cached user's Apple ID and refresh token");
        return true;
    }
    if (filled(cachedFBToken())) {
        USER_VERBOSE("User service can relogin with cached FB token");
        return true;
    }
    USER_VERBOSE("User service doesn't have cached info to relogin");
    return false;
}

// Logs in again with the first stored credential that fits. The branches pass their outcome to
// resultStep, and finishRelogin then decides whether the session survives. The request still goes
// through loginWithRequest, so several re-logins with the same credentials share one request.
void OnlineUserService::relogin(Completion completion) {
    USER_INFO("Relogging...");
    const auto generation = sessionGeneration_;
    std::weak_ptr<bool> alive = alive_;
    auto resultStep = [alive, this, generation, completion](std::optional<UserServiceError> error) {
        if (alive.expired()) {
            // With the service gone there is no session left to end, but the caller still gets its
            // answer.
            if (completion) completion(error);
            return;
        }
        finishRelogin(generation, error, completion);
    };
    const auto password = cachedPassword();
    const auto appleID = cachedUserAppleID();
    const auto refreshToken = cachedRefreshToken();
    const auto fbToken = cachedFBToken();
    if (sessionBelongsToOtherServer()) {
        // Credentials of one environment are never sent to another.
        USER_ERROR("Relogging... Failed: the stored session belongs to another server environment");
        // Reported as refused credentials on purpose of effect: finishRelogin logs out on this
        // error, which removes the foreign session and its server note.
        resultStep(UserServiceError::invalidCredentials);
    } else if (authorizedUserEmail_ && password) {
        login(*authorizedUserEmail_, *password, resultStep);
    } else if (authorizedUserEmail_ && filled(appleID) && filled(refreshToken)) {
        loginWithAppleRefreshToken(*authorizedUserEmail_, *appleID, *refreshToken, resultStep);
    } else if (filled(fbToken)) {
        loginWithFacebookToken(*fbToken, resultStep);
    } else {
        USER_ERROR("Relogging... Failed: this method shouldn't have been called without authorization data");
        // An unknown error with this text does not make finishRelogin log out.
        resultStep(UserServiceError::unknown("Try again later"));
    }
    USER_INFO("Relogging... Exit");
}

void OnlineUserService::finishRelogin(std::uint64_t generation, std::optional<UserServiceError> error,
                                      const Completion& completion) {
    if (!error) {
        USER_INFO("Relogging... Done");
        if (completion) completion(std::nullopt);
        return;
    }
    USER_ERROR("Relogging... Failed: " + error->localizedDescription());
    // The caller hears the error before a logout starts. If it logs out itself, the generation has
    // moved on and the check below skips the second logout.
    if (completion) completion(error);
    // An Apple session this installation cannot renew would fail every request: it ends
    // like a refused one.
    const bool appleUnavailable = *error == UserServiceError::unknown({}) &&
                                  error->localizedDescription() == kSignInWithAppleUnsupportedMessage;
    if (*error == UserServiceError::invalidCredentials || appleUnavailable) {
        // Several re-logins may share one refused login: the session ends once.
        if (generation == sessionGeneration_) {
            // With two re-logins started at generation 3 and sharing one request, the first
            // refusal logs out and makes it 4. The second compares 3 with 4 and leaves alone
            // whatever session has been started since.
            logout();
        } else {
            USER_INFO("Relogging... Logout skipped: already logged out");
        }
    }
}

// Asks the Apple provider about the ID first and sends the refresh token to the service
// afterwards. The ID is used for that question only and is not part of the login request.
void OnlineUserService::loginWithAppleRefreshToken(const std::string& email, const std::string& userAppleId,
                                                   const std::string& refreshToken, Completion completion) {
    USER_INFO("Logging in with email and refresh token...");
    if (!environment_.appleProvider->isAvailable()) {
        USER_ERROR(std::string("Logging in with email and refresh token... Failed: ") + kSignInWithAppleUnsupportedMessage);
        // finishRelogin recognises this case by comparing the text with the same constant, and
        // then ends the session. Another text here would leave a session in place that cannot be
        // renewed.
        if (completion) completion(UserServiceError::unknown(kSignInWithAppleUnsupportedMessage));
        return;
    }
    const auto generation = sessionGeneration_;
    std::weak_ptr<bool> alive = alive_;
    environment_.appleProvider->getCredentialState(userAppleId, [alive, this, generation, email, refreshToken,
                                                                 completion](AppleIDCredentialState state) {
        // The state of the service is touched on the main queue, whatever thread the provider
        // answers on. The checks have to be inside this block, since a logout or the destructor
        // may run before it does.
        foundation::mainQueue().async([alive, this, generation, email, refreshToken, completion, state] {
            if (alive.expired()) return;
            // While the provider was being asked, this login was neither in flight nor queued, so
            // logout() could not cancel it. Its caller is answered here instead.
            if (generation != sessionGeneration_) {
                USER_INFO("Logging in with email and refresh token... Dropped: the user logged out meanwhile");
                if (completion) completion(UserServiceError::userCancelled);
                return;
            }
            // These two states end the attempt, and as invalidCredentials they also end the
            // session when a re-login asked. With any other state the login goes ahead and the
            // service decides.
            if (state == AppleIDCredentialState::revoked || state == AppleIDCredentialState::notFound) {
                USER_ERROR("Logging in with email and refresh token... Failed: Apple ID credential is either revoked or was not found.");
                if (completion) completion(UserServiceError::invalidCredentials);
                return;
            }
            auto request = std::make_shared<kestro::LoginRequest>();
            request->email = email;
            request->refreshToken = refreshToken;
            // Called directly and not through interactiveLogin, so none of the success or error
            // events of the interactive logins is tracked for this path.
            loginWithRequest(request, [completion](std::optional<UserServiceError> error) {
                if (!error) {
                    USER_INFO("Logging in with email and refresh token... Done");
                } else {
                    USER_ERROR("Logging in with email and refresh token... Failed: " + error->localizedDescription());
                }
                if (completion) completion(error);
            });
        });
    });
    USER_INFO("Logging in with email and refresh token... Exit");
}

// MARK: - Registration

void OnlineUserService::registerWithEmail(const std::string& email, const std::string& password,
                                          const std::string& name, const std::string& surname,
                                          const std::optional<std::string>& phone, Completion completion) {
    // Two steps: the account is created, then a normal login with the same address and password
    // opens the session. The completion gets the login's result, so an error there can mean that
    // the account exists but the login failed.
    USER_INFO("Registering with email...");
    auto request = std::make_shared<kestro::CreateUserRequest>();
    request->firstName = name;
    request->lastName = surname;
    request->email = email;
    request->password = password;
    request->phone = phone;
    std::weak_ptr<bool> alive = alive_;
    kestro::UserAPI::createUser(request, [alive, this, email, password, completion](std::shared_ptr<kestro::User>,
                                                                                    std::optional<kestro::Error> error) {
        if (!error) {
            USER_INFO("Registering with email... Done");
            AccountTracking::track("UserAuthRegistrationSuccess");
            AccountTracking::track("UserAuthEmailRegistrationSuccess");
            if (alive.expired()) return;
            login(email, password, completion);
            return;
        }
        const auto description = error->localizedDescription();
        AccountTracking::track("UserAuthEmailRegistrationError", TrackingParameters{{"error", description}});
        // The conflict status gets an error kind of its own, so a caller can tell a taken address
        // from other failures without reading the text.
        if (error->domain == kestro::KestroErrorDomain && error->code == 409) {
            USER_ERROR("Registering with email... Failed: email is already in use");
            if (completion) completion(UserServiceError::emailAlreadyInUse);
        } else {
            USER_ERROR("Registering with email... Failed: " + description);
            if (completion) completion(UserServiceError::unknown(description));
        }
    });
    USER_INFO("Registering with email... Exit");
}

void OnlineUserService::registerWithFacebookToken(const std::string& token, const std::string& email,
                                                  const std::string& name, const std::string& surname,
                                                  const std::optional<std::string>& phone, Completion completion) {
    // The request carries the Facebook token in place of a password. The same token then logs the
    // new user in, and the caller's completion is handed on to that login.
    USER_INFO("Registering with Facebook...");
    auto request = std::make_shared<kestro::CreateUserRequest>();
    request->firstName = name;
    request->lastName = surname;
    request->email = email;
    request->phone = phone;
    request->fbToken = token;
    std::weak_ptr<bool> alive = alive_;
    kestro::UserAPI::createUser(request, [alive, this, token, completion](std::shared_ptr<kestro::User>,
                                                                          std::optional<kestro::Error> error) {
        if (!error) {
            USER_INFO("Registering with Facebook... Done");
            AccountTracking::track("UserAuthRegistrationSuccess");
            AccountTracking::track("UserAuthFacebookRegistrationSuccess");
            if (alive.expired()) return;
            loginWithFacebookToken(token, completion);
            return;
        }
        const auto description = error->localizedDescription();
        AccountTracking::track("UserAuthFacebookRegistrationError", TrackingParameters{{"error", description}});
        USER_ERROR("Registering with Facebook... Failed: " + description);
        if (completion) completion(UserServiceError::unknown(description));
    });
    USER_INFO("Registering with Facebook... Exit");
}

void OnlineUserService::registerWithAppleIdentityToken(const std::string& identityToken, const std::string& authCode,
                                                       const std::string& email, const std::string& name,
                                                       const std::string& surname, Completion completion) {
    USER_INFO("Registering with Apple...");
    // Shared by both steps, creating the user and logging in, so a failure of either is logged and
    // answered in the same way.
    auto fail = [completion](const UserServiceError& error) {
        USER_ERROR("Registering with Apple... Failed: " + error.localizedDescription());
        if (completion) completion(error);
    };
    USER_INFO("Registering with Apple... Creating new user on KESTRO...");
    auto request = std::make_shared<kestro::CreateUserRequest>();
    request->firstName = name;
    request->lastName = surname;
    request->email = email;
    request->appleIdentityToken = identityToken;
    request->appleAuthorizationCode = authCode;
    std::weak_ptr<bool> alive = alive_;
    kestro::UserAPI::createUser(request, [alive, this, identityToken, completion, fail](
                                             std::shared_ptr<kestro::User>, std::optional<kestro::Error> error) {
        if (error) {
            const auto description = error->localizedDescription();
            AccountTracking::track("UserAuthAppleRegistrationError", TrackingParameters{{"error", description}});
            USER_ERROR("Registering with Apple... Creating new user on KESTRO failed: " + description);
            fail(UserServiceError::unknown(description));
            return;
        }
        USER_INFO("Registering with Apple... Creating new user on KESTRO finished.");
        AccountTracking::track("UserAuthRegistrationSuccess");
        AccountTracking::track("UserAuthAppleRegistrationSuccess");
        if (alive.expired()) return;
        USER_INFO("Registering with Apple... Logging new user in...");
        // The identity token used for the registration serves again for the login; the
        // authorization code is sent with the registration only.
        loginWithAppleIdentityToken(identityToken, [completion, fail](std::optional<UserServiceError> loginError) {
            if (loginError) {
                const auto text = loginError->localizedDescription();
                USER_ERROR("Registering with Apple... Logging new user in failed: " + text);
                // Passes on the text of the login error but not its kind: a refused login also
                // reaches the caller as unknown.
                fail(UserServiceError::unknown(text));
                return;
            }
            USER_INFO("Registering with Apple... Logging new user in finished.");
            USER_INFO("Registering with Apple... Done");
            if (completion) completion(std::nullopt);
        });
    });
    USER_INFO("Registering with Apple... Exit");
}

// MARK: - Logout, password reset, Apple linking and account updates

void OnlineUserService::logout() {
    // Ends the session in a fixed order: invalidate the logins under way, clear members and stored
    // values between the two notifications, then answer the callers that were waiting. It does not
    // require a signed-in user, so it can also be used to cancel a first login.
    USER_INFO("Logging out...");
    // Logins still on the wire lose: their answers are dropped and their callers told.
    ++sessionGeneration_;
    // Collected before any notification goes out, because an observer may start a login that fills
    // inFlight_ and queued_ again. One request with two callers and a queued one with a single
    // caller leave three completions here.
    std::vector<Completion> cancelled;
    if (inFlight_) cancelled = std::move(inFlight_->completions);
    for (auto& waiting : queued_) {
        for (auto& completion : waiting.completions) cancelled.push_back(std::move(completion));
    }
    inFlight_.reset();
    queued_.clear();
    isLoginInProgress_ = false;

    // Posted while the user's data is still in place, so observers can read whose session is
    // ending. By the time of didLogout all of it has been cleared.
    postNotification(UserServiceNotification::willLogout);
    authorizedUser_.reset();
    authorizedUserID_.reset();
    setCachedUserAppleID(std::nullopt);
    authorizedUserEmail_.reset();
    setSecret(kPasswordKey.c_str(), std::nullopt);
    setSecret(kFBTokenKey.c_str(), std::nullopt);
    authorizedUserDspParamsId_.reset();
    authorizedUserPhone_.reset();
    isPhoneNumberVerified_ = false;
    setSecret(kRefreshTokenKey.c_str(), std::nullopt);
    // Through setToken(), so that the client library loses the token together with the member and
    // the store.
    setToken(std::nullopt);
    environment_.defaults->removeObject(kUserIDKey);
    environment_.defaults->removeObject(kEmailKey);
    environment_.defaults->removeObject(kDspParamsIDKey);
    // Removed with the session it describes; the next successful login writes a new one.
    environment_.defaults->removeObject(kSessionServerOptionKey);
    postNotification(UserServiceNotification::didLogout);
    AccountTracking::track("UserAuthLogout");
    USER_INFO("Logging out... Done");

    if (!cancelled.empty()) USER_INFO("Logging in... Cancelled: the user logged out");
    // Runs after the session has been emptied, so a completion that logs in again starts from a
    // signed-out state and is not cleared by this logout.
    for (auto& completion : cancelled) {
        if (completion) completion(UserServiceError::userCancelled);
    }
}

// Works without a session and changes none. The callback does not capture the service, so it needs
// no check of alive_ and answers even after the service is gone.
void OnlineUserService::resetPassword(const std::string& email, Completion completion) {
    USER_INFO("Resetting password...");
    auto request = std::make_shared<kestro::PasswordResetRequest>();
    request->email = email;
    kestro::UserAPI::resetPassword(request, [completion](std::optional<kestro::Error> error) {
        if (!error) {
            AccountTracking::track("UserAuthResetPasswordSuccess");
            USER_INFO("Resetting password... Done");
            if (completion) completion(std::nullopt);
            return;
        }
        const auto description = error->localizedDescription();
        AccountTracking::track("UserAuthResetPasswordError", TrackingParameters{{"error", description}});
        USER_ERROR("Resetting password... Failed: " + description);
        if (completion) completion(UserServiceError::unknown(description));
    });
    USER_INFO("Resetting password... Exit");
}

// Reports no result to the caller; a success shows as the didUpdate notification.
void OnlineUserService::changeEmail(const std::string& email) {
    USER_INFO("Changing email...");
    if (!authorizedUser_) {
        USER_WARNING("Changing email... Skipped: user is not authorized");
        return;
    }
    authorizedUser_->email = email;
    std::weak_ptr<bool> alive = alive_;
    // Sends the whole user, not just the address. authorizedUserEmail_ and the stored e-mail,
    // which re-logins use, change once the service has returned the updated user.
    kestro::UserAPI::updateMe(authorizedUser_, [alive, this](std::shared_ptr<kestro::User> user,
                                                             std::optional<kestro::Error> error) {
        if (user && !error) {
            USER_INFO("Changing email... Done");
            if (!alive.expired()) updateAuthorizationDataForUser(*user);
            return;
        }
        USER_ERROR("Changing email... Faied: " + (error ? error->localizedDescription() : std::string("unknown")));
    });
    USER_INFO("Changing email... Exit");
}

// Asks the service to delete the account first and touches the local session only after it has
// agreed. A failure leaves the user signed in.
void OnlineUserService::deleteAccount(Completion completion) {
    USER_INFO("Deleting account...");
    std::weak_ptr<bool> alive = alive_;
    kestro::UserAPI::deleteMe([alive, this, completion](std::optional<kestro::Error> error) {
        if (error) {
            const auto description = error->localizedDescription();
            USER_ERROR("Deleting account... Failed: " + description);
            if (completion) completion(UserServiceError::unknown(description));
            return;
        }
        USER_INFO("Deleting account... Done");
        // Comes before the completion, so the caller already finds the session gone.
        if (!alive.expired()) logout();
        if (completion) completion(std::nullopt);
    });
    USER_INFO("Deleting account... Exit");
}

// Gets a token from Apple, then links it to the signed-in account. The completion receives whether
// the link was made and, for a real failure, the error. The loading handler covers the second step
// only, not the time in which the user deals with Apple's own dialog.
void OnlineUserService::linkWithApple(std::function<void(bool)> loadingHandler, LinkCompletion completionHandler) {
    USER_INFO("Linking with Apple...");
    // Shared pointers let the nested callbacks use one copy of each handler. Either handler may be
    // empty, so each is tested before it is called.
    auto loading = std::make_shared<std::function<void(bool)>>(std::move(loadingHandler));
    auto done = std::make_shared<LinkCompletion>(std::move(completionHandler));
    auto complete = [done](bool linked, std::optional<UserServiceError> error) {
        if (*done) (*done)(linked, std::move(error));
    };
    std::weak_ptr<bool> alive = alive_;
    appleLoginHelper_->getAppleToken([alive, this, loading, complete](std::optional<AppleUserInfo> info,
                                                                      std::optional<UserServiceError> error) {
        if (error) {
            if (*error == UserServiceError::userCancelled) {
                USER_INFO("Linking with Apple... Skipped: user canceled");
                // Cancelling is not a failure: the caller gets false with no error and has nothing
                // to show.
                complete(false, std::nullopt);
            } else {
                USER_ERROR("Linking with Apple... Failed: " + error->localizedDescription());
                complete(false, error);
            }
            return;
        }
        if (!info) {
            USER_ERROR("Linking with Apple... Failed: Apple user info is empty");
            complete(false, UserServiceError::unknown("Apple user info is empty"));
            return;
        }
        auto request = std::make_shared<kestro::AppleLinkRequest>();
        request->identityToken = info->identityToken;
        request->authorizationCode = info->authCode;
        // Both outcomes of the request below call the handler with false before they complete, so
        // a progress display is closed first.
        if (*loading) (*loading)(true);
        kestro::UserAPI::linkMyApple(request, [alive, this, loading, complete](std::shared_ptr<kestro::User> user,
                                                                               std::optional<kestro::Error> linkError) {
            if (user && !linkError) {
                USER_INFO("Linking with Apple... Done");
                // Done before the completion, so a caller that reads the user there sees the
                // linked Apple ID.
                if (!alive.expired()) updateAuthorizationDataForUser(*user);
                AccountTracking::track("UserAuthAppleLinkingSuccess");
                if (*loading) (*loading)(false);
                complete(true, std::nullopt);
                return;
            }
            const std::string text = linkError ? linkError->localizedDescription() : "unknown";
            USER_ERROR("Linking with Apple... Failed: " + text);
            AccountTracking::track("UserAuthAppleLinkingError", TrackingParameters{{"error", text}});
            if (*loading) (*loading)(false);
            complete(false, UserServiceError::unknown(text));
        });
    });
    USER_INFO("Linking with Apple... Exit");
}

// Fetches the user again and renews the session data from the answer. Without a signed-in user no
// request is sent, and the completion runs before this method returns.
void OnlineUserService::updateAuthorizedUser(std::function<void(std::optional<kestro::Error>)> completion) {
    USER_INFO("Updating authorized user...");
    if (!isAuthorized()) {
        USER_WARNING("Updating authorized user... Skipped: user is not authorized");
        if (completion) {
            completion(kestro::makeKestroError(kestro::rawValue(kestro::KestroErrorCode::userNotAuthorised),
                                               "User is not authorized"));
        }
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    kestro::UserAPI::getMe([alive, this, completion](std::shared_ptr<kestro::User> user,
                                                     std::optional<kestro::Error> error) {
        if (user && !error) {
            USER_INFO("Updating authorized user... Done");
            // The check covers only the update of the members; the completion is called in either
            // case.
            if (!alive.expired()) updateAuthorizationDataForUser(*user);
            if (completion) completion(std::nullopt);
            return;
        }
        // An answer with neither a user nor an error still counts as a failure, reported with code
        // 500.
        const auto failure = error.value_or(kestro::makeKestroError(500, "Please try again later"));
        USER_ERROR("Updating authorized user... Failed: " + failure.localizedDescription());
        if (completion) completion(failure);
    });
    USER_INFO("Updating authorized user... Exit");
}

// Refreshes the whole user to get one value. None can mean a failed refresh, a service that is
// gone or a user without default DSP parameters; the log tells a failure apart.
void OnlineUserService::updateAuthorizedUserDspParametersId(std::function<void(std::optional<std::string>)> completion) {
    USER_INFO("Updating authorized user DSP parameters ID...");
    std::weak_ptr<bool> alive = alive_;
    updateAuthorizedUser([alive, this, completion](std::optional<kestro::Error> error) {
        if (error) {
            USER_INFO("Updating authorized user DSP parameters ID... Failed with error - " + error->localizedDescription());
            if (completion) completion(std::nullopt);
            return;
        }
        USER_INFO("Updating authorized user DSP parameters ID... Done");
        // The refresh has already stored the new user at this point, so the member holds the
        // fetched ID.
        if (completion) completion(alive.expired() ? std::nullopt : authorizedUserDspParamsId_);
    });
    USER_INFO("Updating authorized user DSP parameters ID... Exit");
}

void OnlineUserService::changeServerOption(ServerOption option) {
    USER_INFO("Changing server environment to " + option.name() + "...");
    // Goes before the switch, so the token and the stored credentials of the old server are
    // cleared while that server is still the current one. A restored token or a login under way is
    // enough to require it, even with no authorized user yet.
    if (isAuthorized() || token_ || isLoginInProgress_) logout();
    ServerOption::setCurrent(option);
    USER_INFO("Changing server environment to " + option.name() + "... Done");
}

}  // namespace app
