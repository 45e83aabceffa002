#pragma once

#include <optional>
#include <string>

#include "kestro_client/error.h"

namespace app {

// The error of every account operation; the text is what the sign-in windows show.
class UserServiceError {
public:
    enum class Case { unknown, invalidCredentials, userNotAuthorized, userCancelled, emailAlreadyInUse,
                      noInternetConnection };

    // Domain of the general error form (asError) of an account error.
    static constexpr const char* kErrorDomain = "UserServiceError";

    static UserServiceError unknown(std::string message) { return UserServiceError(Case::unknown, std::move(message)); }
    static const UserServiceError invalidCredentials;
    static const UserServiceError userNotAuthorized;
    static const UserServiceError userCancelled;
    static const UserServiceError emailAlreadyInUse;
    static const UserServiceError noInternetConnection;

    Case caseValue() const { return case_; }
    // The payload of unknown; empty for the other cases.
    const std::string& message() const { return message_; }

    // The user-visible text (unknown: its message).
    std::string localizedDescription() const;
    // The case name, for unknown followed by (message: "...").
    std::string debugDescription() const;

    // Same case; the message of unknown takes no part.
    bool operator==(const UserServiceError& other) const { return case_ == other.case_; }

    // The error as a general error value (for the client library's re-login callback
    // and other error-typed paths), and back.
    kestro::Error asError() const;
    static std::optional<UserServiceError> fromError(const kestro::Error& error);

private:
    UserServiceError(Case c, std::string message = {}) : case_(c), message_(std::move(message)) {}
    Case case_;
    std::string message_;
};

inline const UserServiceError UserServiceError::invalidCredentials{Case::invalidCredentials};
inline const UserServiceError UserServiceError::userNotAuthorized{Case::userNotAuthorized};
inline const UserServiceError UserServiceError::userCancelled{Case::userCancelled};
inline const UserServiceError UserServiceError::emailAlreadyInUse{Case::emailAlreadyInUse};
inline const UserServiceError UserServiceError::noInternetConnection{Case::noInternetConnection};

// The localised text of a key; the English entry is the table's, a missing key shows itself.
std::string localizedAccountString(const std::string& key);

}  // namespace app
