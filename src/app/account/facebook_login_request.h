#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// An absolute address split into the pieces the Facebook redirect rules look at.
struct URLParts {
    std::string scheme, host, path;  // scheme and host lower-cased; path as written
    std::optional<std::string> query, fragment;

    // None for a text that is not scheme://host[/path][?query][#fragment].
    static std::optional<URLParts> split(std::string_view url);
    // The value of a named parameter: the first query item of that name with a value
    // (percent-decoded), else the first fragment piece name=value (as written, cut at
    // a further "="), else none.
    std::optional<std::string> parameterValue(std::string_view name) const;
    // "+" a blank, %XX a byte; a broken escape stays as written.
    static std::string percentDecoded(std::string_view s);
    // Everything but unreserved characters escaped, for a query value.
    static std::string percentEncoded(std::string_view s);
    // Scheme, host and path equal: the same page whatever its query and fragment.
    bool isSamePage(const URLParts& other) const {
        return !host.empty() && scheme == other.scheme && host == other.host && path == other.path;
    }
};

// One Facebook login dialog: its address, with a random state of its own, and what
// to do with each page the dialog's web view is about to show.
class FacebookLoginRequest {
public:
    // `webAddress` is the https base of the dialog and of its redirect page.
    FacebookLoginRequest(std::string webAddress, std::string appId, std::string state = randomState());

    const std::string& dialogURL() const { return dialogURL_; }
    const std::string& redirectURL() const { return redirectURL_; }
    const std::string& state() const { return state_; }

    struct Decision {
        enum class Kind {
            allow,      // load the page
            login,      // a token from the redirect page with our state: sign in with it
            cancelled,  // the user cancelled in the dialog: close it, show nothing
            failed,     // the dialog reported an error: close it and show `message`
            refused,    // a token from anywhere else, or without our state: close, no login
        };
        Kind kind = Kind::allow;
        std::string token;    // login only; never logged
        std::string message;  // failed only
        bool cancelsNavigation() const { return kind != Kind::allow; }
    };
    // Applied to every navigation before it loads; logs its own lines.
    Decision decide(const std::optional<std::string>& url) const;

    // 32 hex digits from the system's random source.
    static std::string randomState();

private:
    std::string redirectURL_;
    std::string state_;
    std::string dialogURL_;
    URLParts redirect_;
};

}  // namespace app
