/*
 * Signs a user in with an Apple ID and registers an account when the login is refused for invalid
 * credentials. Control runs from signInWithApple through getAppleToken, the provider's answer on
 * the main queue, afterToken and afterLogin to finishSignIn, which hands the outcome to the
 * caller. Name and e-mail are kept in the secret store under the Apple user id until registration
 * succeeds, because a later authorization may come without them. tokenCompletionHandler_ links a
 * request to its answer, and weak pointers to alive_ tell late callbacks whether the helper still
 * exists.
 */
#include "app/account/apple_login_helper.h"

#include "app/account/account_log.h"
#include "app/account/account_tracking.h"
#include "app/common/keychain_keys.h"
#include "foundation/dispatch.h"
#include "foundation/secret_store.h"
#include "foundation/user_defaults.h"

// Macros rather than functions, so that the function name and line in the log are those of the
// calling code.
#define APPLE_LOG(level, msg) ACCOUNT_LOG_AT("AppleLoginHelper", level, msg)
#define APPLE_INFO(msg) APPLE_LOG(::foundation::LogLevel::Info, msg)
#define APPLE_WARNING(msg) APPLE_LOG(::foundation::LogLevel::Warning, msg)
#define APPLE_ERROR(msg) APPLE_LOG(::foundation::LogLevel::Error, msg)

namespace app {

namespace {

// Service name shared by all records here; the account name, a prefix plus the Apple user id,
// tells them apart.
const std::string kService(KeychainKeys::service);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decodeUTF8Lossy(const std::vector<std::uint8_t>& bytes) {
    static const std::string kReplacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // The lead byte gives the sequence length and the top bits of the code point; each
        // following byte adds six. E2 82 AC starts with 0x02, becomes 0x82 and ends as 0x20AC, the
        // euro sign.
        const std::uint8_t b = bytes[i];
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            cp = b & 0x07;
        }
        // The length stays 0 for a continuation byte with no lead and for F8 to FF. The bounds
        // test comes first, so a sequence cut off at the end is never read past the last byte.
        bool valid = length > 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        if (valid) {
            // Well-formed bits can still be invalid: a code point written longer than needed (C0
            // 80 for 0), a surrogate (ED A0 80 is D800), or a value above 10FFFF.
            const bool overlong = (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
            valid = !overlong && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            out.append(reinterpret_cast<const char*>(&bytes[i]), length);
            i += length;
        } else {
            // Skips a single byte, so that a good character right after a broken lead is kept: E2
            // 41 gives U+FFFD and then "A". C0 80 gives two replacements, one per byte.
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

}  // namespace

AppleLoginHelper::AppleLoginHelper() : AppleLoginHelper(Environment{}) {}

// Fills in the system's provider, secret store and defaults where the caller left them out. The
// account service gets no default; afterToken reports an error when it is null.
AppleLoginHelper::AppleLoginHelper(Environment environment) : environment_(std::move(environment)) {
    if (!environment_.provider) environment_.provider = makeSystemAppleAuthorizationProvider();
    if (!environment_.secrets) environment_.secrets = foundation::SecretStore::shared();
    if (!environment_.defaults) environment_.defaults = &foundation::UserDefaults::standard();
}

// Callbacks hold weak pointers to alive_ and test whether they have expired, which happens when
// this member is destroyed with the helper.
AppleLoginHelper::~AppleLoginHelper() { *alive_ = false; }

bool AppleLoginHelper::isSignInWithAppleAvailable() const { return environment_.provider->isAvailable(); }

// Only one request may be under way at a time: the completion sits in a single member, and a new
// call replaces the one waiting there.
void AppleLoginHelper::getAppleToken(TokenCompletion completion) {
    APPLE_INFO("Getting Apple Identity token...");
    // Wraps the completion so that each outcome is tracked before the caller hears of it. A cancel
    // gets its own event and is not counted as an error.
    tokenCompletionHandler_ = [completion = std::move(completion)](std::optional<AppleUserInfo> info,
                                                                  std::optional<UserServiceError> error) {
        if (!error) {
            AccountTracking::track("UserAuthAppleSignInRequestSuccess");
        } else if (*error == UserServiceError::userCancelled) {
            AccountTracking::track("UserAuthAppleSignInRequestCanceled");
        } else {
            AccountTracking::track("UserAuthAppleSignInRequestError",
                                   TrackingParameters{{"error", error->localizedDescription()}});
        }
        if (completion) completion(std::move(info), std::move(error));
    };
    std::weak_ptr<bool> alive = alive_;
    // Answers always come back through the main queue, after this call has returned.
    environment_.provider->performRequest([alive, this](std::optional<AppleAuthorization> authorization,
                                                        std::optional<AppleAuthorizationFailure> failure) {
        foundation::mainQueue().async([alive, this, authorization = std::move(authorization),
                                       failure = std::move(failure)] {
            if (alive.expired()) return;
            if (authorization) {
                didCompleteWithAuthorization(*authorization);
            } else {
                // If the provider gives neither a result nor a failure, a default failure stands
                // in. Its code is kUnknown, so the caller gets userNotAuthorized.
                didCompleteWithError(failure.value_or(AppleAuthorizationFailure{}));
            }
        });
    });
    APPLE_INFO("Getting Apple Identity token... Exit");
}

void AppleLoginHelper::finishCredentialRequest(std::optional<AppleUserInfo> info, std::optional<UserServiceError> error) {
    // The member is cleared before the handler runs. The handler can then start a new request
    // without losing that request's completion, and a second answer to the same request finds
    // nothing to call. The explicit null is needed because a moved-from std::function has an
    // unspecified state.
    auto handler = std::move(tokenCompletionHandler_);
    tokenCompletionHandler_ = nullptr;
    if (handler) handler(std::move(info), std::move(error));
}

void AppleLoginHelper::didCompleteWithAuthorization(const AppleAuthorization& authorization) {
    if (!authorization.credential) {
        finishCredentialRequest(std::nullopt, UserServiceError::unknown("Apple authorization credential is empty"));
        return;
    }
    const auto& credential = *authorization.credential;
    // Login needs the identity token and a registration that may follow needs the code as well, so
    // both are required up front.
    if (!credential.identityToken || !credential.authorizationCode) {
        finishCredentialRequest(std::nullopt, UserServiceError::unknown("Apple identity token or auth code is empty"));
        return;
    }
    AppleUserInfo info{decodeUTF8Lossy(*credential.identityToken), decodeUTF8Lossy(*credential.authorizationCode),
                       credential.user, credential.email, credential.givenName, credential.familyName};
    // Stored before the login starts. If registration fails later, a new attempt that brings only
    // the token and code can still find the name and e-mail.
    if (info.hasFullInfo()) cacheUserInfo(info);
    finishCredentialRequest(std::move(info), std::nullopt);
}

// Turns the system's codes into account errors. The code counts only for authorization errors:
// another kind of failure with code 1001 is not a cancel and becomes unknown with its description,
// as does kFailed.
void AppleLoginHelper::didCompleteWithError(const AppleAuthorizationFailure& failure) {
    APPLE_ERROR("Sign in with Apple failed with error: " + failure.description);
    std::optional<UserServiceError> error;
    if (failure.isAuthorizationError && failure.code == AppleAuthorizationFailure::kUnknown) {
        error = UserServiceError::userNotAuthorized;
    } else if (failure.isAuthorizationError && failure.code == AppleAuthorizationFailure::kCanceled) {
        error = UserServiceError::userCancelled;
    } else if (failure.isAuthorizationError && failure.code == AppleAuthorizationFailure::kNotHandled) {
        error = UserServiceError::noInternetConnection;
    } else {
        error = UserServiceError::unknown(failure.description);
    }
    finishCredentialRequest(std::nullopt, error);
}

void AppleLoginHelper::signInWithApple(LoadingHandler loadingHandler, UserService::Completion completion) {
    APPLE_INFO("Signing in with Apple...");
    // Both handlers are shared because they pass through several nested callbacks, which all have
    // to reach the same two functions.
    auto loading = std::make_shared<LoadingHandler>(std::move(loadingHandler));
    auto done = std::make_shared<UserService::Completion>(std::move(completion));
    APPLE_INFO("Signing in with Apple... Getting Apple token...");
    std::weak_ptr<bool> alive = alive_;
    getAppleToken([alive, this, loading, done](std::optional<AppleUserInfo> info, std::optional<UserServiceError> error) {
        if (alive.expired()) return;
        afterToken(std::move(info), std::move(error), loading, done);
    });
    APPLE_INFO("Signing in with Apple... Exit");
}

void AppleLoginHelper::afterToken(std::optional<AppleUserInfo> info, std::optional<UserServiceError> error,
                                  const std::shared_ptr<LoadingHandler>& loading,
                                  const std::shared_ptr<UserService::Completion>& done) {
    // Token errors go on unchanged, so the caller can still tell a cancel from a failure.
    if (error) {
        APPLE_ERROR("Signing in with Apple... Getting Apple token failed: " + error->localizedDescription());
        finishSignIn(error, done);
        return;
    }
    if (!info) {
        APPLE_ERROR("Signing in with Apple... Getting Apple token failed: Apple user info is empty");
        finishSignIn(UserServiceError::unknown("Apple user info is empty"), done);
        return;
    }
    APPLE_INFO("Signing in with Apple... Login started");
    // Loading is switched on only after the Apple prompt has been answered. From here on, each way
    // out has to switch it off before finishSignIn; a new branch must do the same.
    if (*loading) (*loading)(true);
    UserService* service = environment_.userService;
    if (!service) {
        APPLE_ERROR("Signing in with Apple... Login failed with error: no account service");
        if (*loading) (*loading)(false);
        finishSignIn(UserServiceError::unknown("Try again later"), done);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    service->loginWithAppleIdentityToken(
        info->identityToken, [alive, this, info = *info, loading, done](std::optional<UserServiceError> loginError) {
            if (alive.expired()) {
                // The helper is gone: the outcome still reaches the caller.
                if (*loading) (*loading)(false);
                finishSignIn(loginError ? std::optional(UserServiceError::unknown(loginError->localizedDescription()))
                                        : std::nullopt,
                             done);
                return;
            }
            afterLogin(info, loginError, loading, done);
        });
}

// Decides what a login answer means. invalidCredentials is taken as "no account yet" and leads to
// registration. Other errors end the sign-in as unknown with the original text, so the caller
// can't tell their kinds apart.
void AppleLoginHelper::afterLogin(const AppleUserInfo& info, std::optional<UserServiceError> error,
                                  const std::shared_ptr<LoadingHandler>& loading,
                                  const std::shared_ptr<UserService::Completion>& done) {
    if (!error) {
        APPLE_INFO("Signing in with Apple... Login finished successfully");
        if (*loading) (*loading)(false);
        finishSignIn(std::nullopt, done);
        return;
    }
    if (*error != UserServiceError::invalidCredentials) {
        const auto text = error->localizedDescription();
        APPLE_ERROR("Signing in with Apple... Login failed with error: " + text);
        if (*loading) (*loading)(false);
        finishSignIn(UserServiceError::unknown(text), done);
        return;
    }
    APPLE_INFO("Signing in with Apple... Registration started");
    // Starts from the new answer and takes only e-mail and names from the cache, so registration
    // uses the current token and authorization code, not stored ones.
    AppleUserInfo registration = info;
    if (info.hasFullInfo()) {
        APPLE_INFO("Signing in with Apple... Full user info was provided by the system (first SiwA attempt)");
    } else if (auto cached = cachedUserInfo(info.userId); cached && cached->hasFullInfo()) {
        APPLE_INFO("Signing in with Apple... Only token and auth code were provided by the system, getting full info from cache");
        registration.email = cached->email;
        registration.firstName = cached->firstName;
        registration.lastName = cached->lastName;
    } else {
        const std::string text = "Apple user info doesn't have all the fields filled in";
        APPLE_ERROR("Signing in with Apple... Registration failed: " + text);
        if (*loading) (*loading)(false);
        finishSignIn(UserServiceError::unknown(text), done);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    // Dereferencing the three optionals relies on the branches above: execution gets here only
    // with full info from the system or from the cache.
    environment_.userService->registerWithAppleIdentityToken(
        registration.identityToken, registration.authCode, *registration.email, *registration.firstName,
        *registration.lastName, [alive, this, userId = info.userId, loading, done](std::optional<UserServiceError> regError) {
            if (!regError) {
                APPLE_INFO("Signing in with Apple... Registration finished successfully");
                // The record has done its job once the account exists. After a failed registration
                // it stays for the next attempt.
                if (!alive.expired()) removeCachedUserInfo(userId);
                if (*loading) (*loading)(false);
                finishSignIn(std::nullopt, done);
            } else {
                APPLE_ERROR("Signing in with Apple... Registration failed with error: " + regError->localizedDescription());
                if (*loading) (*loading)(false);
                // Unlike a login error, a registration error reaches the caller with its kind
                // intact.
                finishSignIn(regError, done);
            }
        });
}

// Last step of each sign-in path. Success is an empty error, and the caller's completion may
// itself be empty.
void AppleLoginHelper::finishSignIn(std::optional<UserServiceError> error,
                                    const std::shared_ptr<UserService::Completion>& done) {
    if (!error) {
        APPLE_INFO("Signing in with Apple... Done");
    } else {
        APPLE_ERROR("Signing in with Apple... Failed: " + error->debugDescription());
    }
    if (*done) (*done)(std::move(error));
}

// Looks in the secret store first and falls back to the user defaults only when the store says
// there is no record. A record found in the defaults is moved on the way.
std::optional<AppleUserInfo> AppleLoginHelper::cachedUserInfo(const std::string& userId) {
    const std::string account = kCachedRecordPrefix + userId;
    const auto result = environment_.secrets->get(kService, account);
    if (result.isFound()) {
        // A record that doesn't decode counts as none, and afterLogin then reports the missing
        // fields.
        auto info = AppleUserInfo::fromJSON(result.text());
        if (!info) APPLE_WARNING("Cached Apple user info does not decode; ignoring it");
        return info;
    }
    // A failed read does not mean there is no record, so the older copy is neither used nor
    // written over what the store may hold.
    if (result.isError()) {
        APPLE_WARNING("Cached Apple user info cannot be read: " + result.error);
        return std::nullopt;
    }
    // An earlier version kept the record in the user defaults.
    const auto legacy = environment_.defaults->stringForKey(account);
    if (!legacy) return std::nullopt;
    auto info = AppleUserInfo::fromJSON(*legacy);
    // Stores first and deletes second: if the store refuses, the old record stays where it is and
    // the next call tries again. The text moves as it is, whether or not it decoded.
    if (environment_.secrets->set(kService, account, *legacy)) {
        environment_.defaults->removeObject(account);
    } else {
        APPLE_WARNING("Cached Apple user info could not be moved into the keychain");
    }
    return info;
}

// Writes under the same name that cachedUserInfo reads, so a user has one record. A failed write
// is only logged, since the running sign-in has the info in hand.
void AppleLoginHelper::cacheUserInfo(const AppleUserInfo& info) {
    const std::string account = kCachedRecordPrefix + info.userId;
    if (!environment_.secrets->set(kService, account, info.toJSON())) {
        APPLE_WARNING("Apple user info could not be cached");
    }
    environment_.defaults->removeObject(account);
}

// Clears both places. If the copy in the defaults were left, the next cachedUserInfo would find it
// and put it back into the secret store.
void AppleLoginHelper::removeCachedUserInfo(const std::string& userId) {
    const std::string account = kCachedRecordPrefix + userId;
    environment_.secrets->remove(kService, account);
    environment_.defaults->removeObject(account);
}

// Moves the old records of all users at once, where cachedUserInfo moves only the one it is asked
// for. It works on the stores passed in, not on the helper's environment.
void AppleLoginHelper::migrateLegacyRecords(foundation::SecretStore& secrets, foundation::UserDefaults& defaults) {
    const std::string prefix = kCachedRecordPrefix;
    for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
        // rfind with position 0 matches only at the start of the key, so other settings that
        // merely contain the prefix are left alone.
        if (key.rfind(prefix, 0) != 0) continue;
        const auto* text = value.stringValue();
        // Records are JSON text, so a value of another type under this prefix can't be one and is
        // dropped.
        if (!text) {
            defaults.removeObject(key);
            continue;
        }
        const auto existing = secrets.get(kService, key);
        if (existing.isError()) continue;  // try again at the next launch
        // A record already in the store wins over the old one. Otherwise the old text is copied,
        // and it leaves the defaults only if that succeeded.
        if (existing.isFound() || secrets.set(kService, key, *text)) defaults.removeObject(key);
    }
}

}  // namespace app
