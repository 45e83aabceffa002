// Sign in with Apple through its web page: the authorize address, the identity token's
// claims and the checks on the redirect (page, state, nonce) before anything counts.
#include "app/account/apple_web_authorization.h"

#include <gtest/gtest.h>

namespace {

using app::AppleWebAuthorizationProvider;
using app::AppleWebAuthorizationRequest;
using Kind = AppleWebAuthorizationRequest::Decision::Kind;

// Order is authorize address, client identifier, redirect address. The two addresses sit on
// different hosts, so the tests can tell a page of the sign-in from the page that may carry an
// answer.
const AppleWebAuthorizationRequest::Settings kSettings{"https://appleid.example/auth/authorize", "app.client",
                                                       "https://www.aurvane-velliq.example/apple/redirect"};

// Encodes bytes with the URL-safe alphabet and no "=" padding, the form the parts of a JSON web
// token use. One byte "a" (0x61) gives "YQ": its top six bits are 24, "Y", and the two left over
// become 16, "Q".
std::string base64URL(const std::string& in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char c : in) {
        // Old bits are not cleared. At most four are still waiting when a byte comes in, so twelve
        // matter at a time; the mask with 63 hides the rest, and unsigned overflow merely drops
        // them.
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(buffer >> bits) & 63];
        }
    }
    // Two or four bits may be left over; they are moved to the top of a last six-bit group and
    // filled with zeros. Input whose length is a multiple of three leaves none.
    if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
    return out;
}

// Builds a three-part token around the given claims. The last part is a constant, not computed
// from the claims, so the tests may vary the claims freely and exercise only how they are read and
// compared.
std::string token(const std::string& claims) {
    return base64URL(R"({"alg":"HS256"})") + "." + base64URL(claims) + ".c2lnbmF0dXJl";
}

TEST(AppleWebAuthorizationTest, TheAuthorizeAddressCarriesClientRedirectStateAndNonce) {
    AppleWebAuthorizationRequest request(kSettings, "s1", "n1");
    // State and nonce are passed in, which makes the whole address predictable. Spaces must come
    // out as %20, and the redirect's colon and slashes must be escaped as well.
    EXPECT_EQ(request.authorizeURL(),
              "https://appleid.example/auth/authorize?client_id=app.client"
              "&redirect_uri=https%3A%2F%2Fwww.aurvane-velliq.example%2Fapple%2Fredirect"
              "&response_type=code%20id_token&response_mode=form_post&scope=name%20email&state=s1&nonce=n1");
    // Without given values the request makes its own state and nonce. They have to differ from
    // each other, since one is compared with the redirect and the other with the token.
    AppleWebAuthorizationRequest fresh(kSettings);
    EXPECT_EQ(fresh.state().size(), 32u);
    EXPECT_EQ(fresh.nonce().size(), 32u);
    EXPECT_NE(fresh.state(), fresh.nonce());
}

TEST(AppleWebAuthorizationTest, IdentityTokenClaims) {
    auto claims = AppleWebAuthorizationRequest::readIdentityToken(
        token(R"({"sub":"001.apple","email":"ann@example.com","nonce":"n1"})"));
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->subject, "001.apple");
    EXPECT_EQ(claims->email, "ann@example.com");
    EXPECT_EQ(claims->nonce, "n1");
    // In order: no dots at all, only two parts, claims that are an array instead of an object, an
    // object without "sub", and a middle part with characters outside the alphabet. Each must give
    // an empty result.
    for (const std::string& bad : {std::string("not-a-token"), std::string("a.b"), token("[1]"), token(R"({"email":"x"})"),
                                  std::string("e30.%%%.sig")}) {
        EXPECT_FALSE(AppleWebAuthorizationRequest::readIdentityToken(bad)) << bad;
    }
}

TEST(AppleWebAuthorizationTest, OnlyTheRedirectWithOurStateAndNonceAuthorizes) {
    AppleWebAuthorizationRequest request(kSettings, "s1", "n1");
    const std::string redirect = kSettings.redirectURL;
    const std::string good = token(R"({"sub":"001.apple","email":"ann@example.com","nonce":"n1"})");
    // Percent-encoded JSON with the first and last name nested under "name". It holds no email,
    // which forces the credential to take the address from the token.
    const std::string user = "%7B%22name%22%3A%7B%22firstName%22%3A%22Ann%22%2C%22lastName%22%3A%22Lee%22%7D%7D";
    struct Case {
        const char* name;
        std::string url;
        Kind kind;
    };
    // The state is judged before the content: a cancel with state "zz" is refused, while the same
    // cancel with "s1" counts as cancelled. A token that can't be read is a failure, but a
    // readable one with a wrong or absent nonce is refused. The bare redirect page carries nothing
    // to judge, so it loads.
    const Case cases[] = {
        {"the authorize page", request.authorizeURL(), Kind::allow},
        {"a page of the sign-in", "https://appleid.example/auth/signin?x=1", Kind::allow},
        {"answer", redirect + "#state=s1&code=C1&id_token=" + good + "&user=" + user, Kind::authorized},
        {"answer in the query", redirect + "?state=s1&code=C1&id_token=" + good, Kind::authorized},
        {"another page", "https://evil.example/apple/redirect#state=s1&code=C1&id_token=" + good, Kind::refused},
        {"another path", "https://www.aurvane-velliq.example/other#state=s1&code=C1&id_token=" + good, Kind::refused},
        {"no state", redirect + "#code=C1&id_token=" + good, Kind::refused},
        {"another state", redirect + "#state=s2&code=C1&id_token=" + good, Kind::refused},
        {"another nonce", redirect + "#state=s1&code=C1&id_token=" + token(R"({"sub":"x","nonce":"n2"})"),
         Kind::refused},
        {"no nonce", redirect + "#state=s1&code=C1&id_token=" + token(R"({"sub":"x"})"), Kind::refused},
        {"unreadable token", redirect + "#state=s1&code=C1&id_token=garbage", Kind::failed},
        {"cancelled", redirect + "#state=s1&error=user_cancelled_authorize", Kind::cancelled},
        {"error", redirect + "#state=s1&error=invalid_client", Kind::failed},
        {"forged cancel", redirect + "#state=zz&error=user_cancelled_authorize", Kind::refused},
        {"the redirect page without an answer", redirect, Kind::allow},
    };
    for (const auto& c : cases) {
        const auto decision = request.decide(c.url);
        EXPECT_EQ(decision.kind, c.kind) << c.name;
        // An authorization must be present for the authorized kind and absent for every other, so
        // a caller can't pick up a credential from a refused page.
        EXPECT_EQ(decision.authorization.has_value(), c.kind == Kind::authorized) << c.name;
    }
    const auto answer = request.decide(redirect + "#state=s1&code=C1&id_token=" + good + "&user=" + user);
    ASSERT_TRUE(answer.authorization && answer.authorization->credential);
    const auto& credential = *answer.authorization->credential;
    EXPECT_EQ(credential.user, "001.apple");
    // The credential keeps the token's text byte for byte, still encoded, not the claims read from
    // it.
    EXPECT_EQ(credential.identityToken, std::vector<std::uint8_t>(good.begin(), good.end()));
    EXPECT_EQ(credential.authorizationCode, (std::vector<std::uint8_t>{'C', '1'}));
    EXPECT_EQ(credential.email, "ann@example.com");  // from the token when the user details have none
    EXPECT_EQ(credential.givenName, "Ann");
    EXPECT_EQ(credential.familyName, "Lee");
    // The codes the sign-in maps to its errors.
    EXPECT_EQ(request.decide(redirect + "#state=s1&error=user_cancelled_authorize").failure.code,
              app::AppleAuthorizationFailure::kCanceled);
    EXPECT_EQ(request.decide(redirect + "#state=s1&error=invalid_client").failure.description, "invalid_client");
}

// Stands in for the window: it opens nothing and records the calls in order. The test plays the
// browser itself by calling shouldNavigate.
struct RecordingPresenter : app::AppleAuthorizationPagePresenter {
    std::vector<std::string> calls;
    void showAuthorizationPage(const std::string& url) override { calls.push_back("show " + url); }
    void closeAuthorizationPage() override { calls.push_back("close"); }
};

TEST(AppleWebAuthorizationTest, TheProviderEndsEachRequestOnceAndClosesThePage) {
    AppleWebAuthorizationProvider provider(kSettings);
    EXPECT_TRUE(provider.isAvailable());
    // An empty client identifier is enough to make the provider unavailable, even with both
    // addresses set.
    EXPECT_FALSE(AppleWebAuthorizationProvider({kSettings.authorizeURL, "", kSettings.redirectURL}).isAvailable());

    int answers = 0;
    std::optional<app::AppleAuthorizationFailure> failure;
    // Counts the answers and keeps the latest failure. The count must rise by exactly one per
    // request, which is how a doubled or lost completion shows up.
    auto done = [&](std::optional<app::AppleAuthorization>, std::optional<app::AppleAuthorizationFailure> f) {
        ++answers;
        failure = f;
    };
    // No window to show the page in: an error at once.
    provider.performRequest(done);
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(failure);

    auto presenter = std::make_shared<RecordingPresenter>();
    provider.setPresenter(presenter);
    provider.performRequest(done);
    ASSERT_TRUE(provider.isPending());
    ASSERT_EQ(presenter->calls.size(), 1u);
    EXPECT_EQ(presenter->calls[0], "show " + provider.pendingRequest()->authorizeURL());
    EXPECT_TRUE(provider.shouldNavigate("https://appleid.example/auth/signin"));
    // Copied before the next call ends the request. The provider's state is made afresh for the
    // request, so a fixed value here would be refused instead of cancelling.
    const auto state = provider.pendingRequest()->state();
    // False keeps the redirect page from loading. The completion runs inside this same call, so
    // the count can be checked right after it.
    EXPECT_FALSE(provider.shouldNavigate(kSettings.redirectURL + "#state=" + state + "&error=user_cancelled_authorize"));
    EXPECT_EQ(answers, 2);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, app::AppleAuthorizationFailure::kCanceled);
    EXPECT_EQ(presenter->calls.back(), "close");
    EXPECT_FALSE(provider.isPending());
    // Later pages load as they like and answer nobody.
    EXPECT_TRUE(provider.shouldNavigate(kSettings.redirectURL + "#state=" + state + "&error=x"));
    EXPECT_EQ(answers, 2);

    // The user leaves the page.
    provider.performRequest(done);
    provider.cancel();
    EXPECT_EQ(answers, 3);
    EXPECT_EQ(failure->code, app::AppleAuthorizationFailure::kCanceled);
    // With no request pending a second cancel has nobody to answer, and the count stays at three.
    provider.cancel();
    EXPECT_EQ(answers, 3);

    // A refreshed session is the backend's to check.
    std::optional<app::AppleIDCredentialState> state2;
    provider.getCredentialState("001", [&](app::AppleIDCredentialState s) { state2 = s; });
    EXPECT_EQ(state2, app::AppleIDCredentialState::authorized);
}

}  // namespace
