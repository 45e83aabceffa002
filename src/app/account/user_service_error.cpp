/*
 * Supplies the texts of account errors and converts these errors to and from the general error
 * value. The position of a case in the enum doubles as its error code, so reordering the cases
 * changes the codes. Only unknown carries a message of its own; the other cases get fixed texts.
 */
#include "app/account/user_service_error.h"

#include <map>

namespace app {

std::string localizedAccountString(const std::string& key) {
    // English is the only language so far.
    static const std::map<std::string, std::string> table{
        {"Errors.InvalidCredentials", "Invalid credentials."},
        {"Errors.UserNotAuthorized", "User is not authorized."},
        {"Errors.CanceledByUser", "Cancelled by user."},
        {"Errors.NoInternet", "No Internet connection."},
    };
    const auto it = table.find(key);
    return it == table.end() ? key : it->second;
}

std::string UserServiceError::localizedDescription() const {
    switch (case_) {
        case Case::unknown: return message_;
        case Case::invalidCredentials: return localizedAccountString("Errors.InvalidCredentials");
        case Case::userNotAuthorized: return localizedAccountString("Errors.UserNotAuthorized");
        case Case::userCancelled: return localizedAccountString("Errors.CanceledByUser");
        case Case::emailAlreadyInUse: return "Email is already in use.";
        case Case::noInternetConnection: return localizedAccountString("Errors.NoInternet");
    }
    return message_;
}

std::string UserServiceError::debugDescription() const {
    switch (case_) {
        case Case::unknown: return "unknown(message: \"" + message_ + "\")";
        case Case::invalidCredentials: return "invalidCredentials";
        case Case::userNotAuthorized: return "userNotAuthorized";
        case Case::userCancelled: return "userCancelled";
        case Case::emailAlreadyInUse: return "emailAlreadyInUse";
        case Case::noInternetConnection: return "noInternetConnection";
    }
    return "unknown";
}

// For example, invalidCredentials becomes code 1 with the description "Invalid credentials." and
// an empty "Message". The raw message has its own key because fromError reads it from there.
kestro::Error UserServiceError::asError() const {
    return kestro::Error(kErrorDomain, static_cast<std::int64_t>(case_),
                         {{kestro::Error::kLocalizedDescriptionKey, localizedDescription()},
                          {"Message", message_}});
}

// Gives none for a foreign domain or a code outside 0 to 5. The upper bound names the last
// enumerator, so a case appended after it has to move the bound too. The description is not read
// back: code 0 with "Message" set to "x" gives unknown("x"), and without that entry the message is
// empty.
std::optional<UserServiceError> UserServiceError::fromError(const kestro::Error& error) {
    if (error.domain != kErrorDomain) return std::nullopt;
    if (error.code < 0 || error.code > static_cast<std::int64_t>(Case::noInternetConnection)) return std::nullopt;
    const auto c = static_cast<Case>(error.code);
    std::string message;
    if (const auto it = error.userInfo.find("Message"); it != error.userInfo.end()) message = it->second;
    return UserServiceError(c, c == Case::unknown ? message : std::string());
}

}  // namespace app
