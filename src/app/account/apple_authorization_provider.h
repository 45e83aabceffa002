#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The Apple ID credential of a completed authorization.
struct AppleIDCredential {
    std::optional<std::vector<std::uint8_t>> identityToken;
    std::optional<std::vector<std::uint8_t>> authorizationCode;
    std::string user;
    std::optional<std::string> email;
    std::optional<std::string> givenName;
    std::optional<std::string> familyName;
};

// A completed authorization: an Apple ID credential, or a credential of another kind
// (credential empty).
struct AppleAuthorization {
    std::optional<AppleIDCredential> credential;
};

// A failed authorization. Authorization errors carry the system's codes (1000 unknown,
// 1001 canceled, 1003 not handled, ...).
struct AppleAuthorizationFailure {
    static constexpr std::int64_t kUnknown = 1000;
    static constexpr std::int64_t kCanceled = 1001;
    static constexpr std::int64_t kInvalidResponse = 1002;
    static constexpr std::int64_t kNotHandled = 1003;
    static constexpr std::int64_t kFailed = 1004;

    bool isAuthorizationError = true;
    std::int64_t code = kUnknown;
    std::string description;
};

enum class AppleIDCredentialState { revoked, authorized, notFound, transferred };

// The system's Sign in with Apple. Answers arrive on the main thread for requests and
// on any thread for credential states.
class AppleAuthorizationProvider {
public:
    using RequestDone = std::function<void(std::optional<AppleAuthorization>, std::optional<AppleAuthorizationFailure>)>;
    using StateDone = std::function<void(AppleIDCredentialState)>;

    virtual ~AppleAuthorizationProvider() = default;
    // False where the system has no Sign in with Apple; the other calls then must not be made.
    virtual bool isAvailable() const = 0;
    // Performs one Apple ID request with the scopes full name and e-mail.
    virtual void performRequest(RequestDone done) = 0;
    virtual void getCredentialState(const std::string& userId, StateDone done) = 0;
};

// This system's provider: the web authorization page (AppleWebAuthorizationProvider).
std::shared_ptr<AppleAuthorizationProvider> makeSystemAppleAuthorizationProvider();

// The message of every Apple path on an installation whose deployment has no Sign in
// with Apple settings.
inline constexpr const char* kSignInWithAppleUnsupportedMessage =
    "Sign in with Apple is not set up for this installation.";

}  // namespace app
