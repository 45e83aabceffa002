// The Facebook dialog's address, its parameter lookup and the rules applied to each
// page before it loads.
#include "app/account/facebook_login_request.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using app::FacebookLoginRequest;
using app::URLParts;
using Kind = FacebookLoginRequest::Decision::Kind;

TEST(FacebookLoginRequestTest, TheDialogAddressCarriesTheRedirectUnescapedAndOurState) {
    // The base address ends in a slash here and has none in the response test below. Either way
    // the dialog and redirect paths must follow it with a single slash.
    FacebookLoginRequest request("https://www.facebook.example/", "1234567890", "s7");
    EXPECT_EQ(request.dialogURL(),
              "https://www.facebook.example/v2.12/dialog/oauth?client_id=1234567890&display=popup&response_type=token"
              "&redirect_uri=https://www.facebook.example/connect/login_success.html&state=s7");
    EXPECT_EQ(request.redirectURL(), "https://www.facebook.example/connect/login_success.html");
}

// Twenty states of 32 lowercase hex digits, 128 bits each, must all differ. The set drops
// duplicates, so one repeat would leave 19 entries and fail the last check.
TEST(FacebookLoginRequestTest, EachDialogGetsAFreshRandomState) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto state = FacebookLoginRequest::randomState();
        EXPECT_EQ(state.size(), 32u);
        EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(state);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(FacebookLoginRequestTest, ParameterLookup) {
    struct Case {
        const char* url;
        const char* name;
        // An absent parameter gives no value, which is not the same as an empty string.
        std::optional<std::string> value;
    };
    // The query is searched before the fragment, and the first match wins within it. A name
    // without "=" counts as not found, so "?y#y=fragment" falls through to the fragment, while
    // "#y" alone gives nothing.
    const Case cases[] = {
        {"https://a.example/p?x=1&y=2", "y", "2"},
        {"https://a.example/p#x=1&y=2", "y", "2"},
        {"https://a.example/p?y=query#y=fragment", "y", "query"},          // the query wins
        {"https://a.example/p?y#y=fragment", "y", "fragment"},             // a query item without value
        {"https://a.example/p#y=a=b", "y", "a"},                           // cut at a further "="
        {"https://a.example/p?y=a%20b%2Bc", "y", "a b+c"},                 // the query is decoded
        {"https://a.example/p#y=a%20b", "y", "a%20b"},                     // the fragment is not
        {"https://a.example/p?Y=1", "y", std::nullopt},                    // names are case-sensitive
        {"https://a.example/p#y", "y", std::nullopt},
        {"https://a.example/p?y=first&y=second", "y", "first"},
        {"https://a.example/p", "y", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parts = URLParts::split(c.url);
        // Guards the dereference below. A failure here ends the whole test, so later rows would
        // not be tried.
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->parameterValue(c.name), c.value);
    }
    // The first has no scheme and the second no host; both must be rejected, not split into empty
    // parts.
    EXPECT_FALSE(URLParts::split("not a url"));
    EXPECT_FALSE(URLParts::split("https://"));
    // A user part would make the host another one than it looks.
    EXPECT_FALSE(URLParts::split("https://www.facebook.example@evil.example/connect/login_success.html"));
}

TEST(FacebookLoginRequestTest, TheResponseRules) {
    FacebookLoginRequest request("https://www.facebook.example", "42", "good-state");
    const std::string redirect = request.redirectURL();
    // One row per page: the address about to load, the expected decision, and the token or message
    // it should carry. Both texts stay empty for decisions that have none.
    struct Case {
        const char* name;
        // Optional because a navigation may have no address at all, which must be allowed.
        std::optional<std::string> url;
        Kind kind;
        std::string token;
        std::string message;
    };
    // A token counts only on the exact redirect page, scheme and host included, and with our
    // state; anywhere else it is refused, not ignored. An error needs both "error" and
    // "error_description" to count, and the reason "user_denied" turns it into a cancel. The error
    // rows carry no state and still end the login. Decoding follows the lookup rules:
    // "Something+broke" in the query becomes "Something broke", but "No+reason" and "EAAB%2Fx" in
    // the fragment stay as they are.
    const Case cases[] = {
        {"no address", std::nullopt, Kind::allow, "", ""},
        {"the dialog itself, whatever it carries", request.dialogURL(), Kind::allow, "", ""},
        {"not an address", std::string("::"), Kind::allow, "", ""},
        {"token with our state", redirect + "#access_token=EAAB%2Fx&expires_in=5183&state=good-state", Kind::login,
         "EAAB%2Fx", ""},
        {"token and state in the query", redirect + "?access_token=T1&state=good-state", Kind::login, "T1", ""},
        {"token without state", redirect + "#access_token=T1", Kind::refused, "", ""},
        {"token with another state", redirect + "#access_token=T1&state=forged", Kind::refused, "", ""},
        {"token on another page", "https://www.facebook.example/other#access_token=T1&state=good-state",
         Kind::refused, "", ""},
        {"token on another host", "https://evil.example/connect/login_success.html#access_token=T1&state=good-state",
         Kind::refused, "", ""},
        {"token over plain http", "http://www.facebook.example/connect/login_success.html#access_token=T1&state=good-state",
         Kind::refused, "", ""},
        {"an ordinary page", "https://www.facebook.example/login.php?skip_api_login=1", Kind::allow, "", ""},
        {"error without description", redirect + "?error=access_denied", Kind::allow, "", ""},
        {"description without error", redirect + "?error_description=x", Kind::allow, "", ""},
        {"user cancelled", redirect + "?error=access_denied&error_reason=user_denied&error_description=Permissions+error",
         Kind::cancelled, "", ""},
        {"other failure", redirect + "?error=server_error&error_reason=boom&error_description=Something+broke",
         Kind::failed, "", "Something broke"},
        {"failure without reason", redirect + "#error=x&error_description=No+reason", Kind::failed, "", "No+reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decision = request.decide(c.url);
        EXPECT_EQ(decision.kind, c.kind);
        // Compared for every row, so a refused page that still handed out its token would fail
        // here.
        EXPECT_EQ(decision.token, c.token);
        EXPECT_EQ(decision.message, c.message);
        // Every decision but allow stops the page from loading, a successful login too: its token
        // has been read from the address, so the page itself isn't needed.
        EXPECT_EQ(decision.cancelsNavigation(), c.kind != Kind::allow);
    }
}

}  // namespace
