#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/account/apple_authorization_provider.h"
#include "app/account/facebook_login_request.h"

namespace app {

// One Sign in with Apple web authorization: the authorize page's address, with a
// random state and nonce of its own, and what to do with each page its web view is
// about to show. The identity token and authorization code count only on the redirect
// page, with this request's state, and with a token that carries this request's nonce.
class AppleWebAuthorizationRequest {
public:
    struct Settings {
        std::string authorizeURL;  // the authorize page
        std::string clientId;
        std::string redirectURL;   // the page the answer is sent to
    };
    explicit AppleWebAuthorizationRequest(Settings settings, std::string state = FacebookLoginRequest::randomState(),
                                          std::string nonce = FacebookLoginRequest::randomState());

    const std::string& authorizeURL() const { return authorizeURL_; }
    const std::string& state() const { return state_; }
    const std::string& nonce() const { return nonce_; }

    struct Decision {
        enum class Kind {
            allow,       // load the page
            authorized,  // the redirect with our state and nonce: `authorization` holds the credential
            cancelled,   // the user cancelled on the page
            failed,      // the page reported an error (`failure`)
            refused,     // an answer from anywhere else, or with another state or nonce (`failure`)
        };
        Kind kind = Kind::allow;
        std::optional<AppleAuthorization> authorization;
        AppleAuthorizationFailure failure;
    };
    // Applied to every navigation before it loads; logs its own lines, never a token.
    Decision decide(const std::string& url) const;

    // The claims of an identity token (a JWT) this app reads: none when it cannot be read.
    struct TokenClaims {
        std::string subject;
        std::optional<std::string> email, nonce;
    };
    static std::optional<TokenClaims> readIdentityToken(const std::string& token);

private:
    Settings settings_;
    std::string state_, nonce_, authorizeURL_;
    URLParts redirect_;
};

// Where the authorize page shows: the sign-in screen's web view.
class AppleAuthorizationPagePresenter {
public:
    virtual ~AppleAuthorizationPagePresenter() = default;
    virtual void showAuthorizationPage(const std::string& url) = 0;
    virtual void closeAuthorizationPage() = 0;
};

// Sign in with Apple through its web authorization page, for systems without a native
// provider. Main thread only; one request at a time, a new one ends the old one.
class AppleWebAuthorizationProvider : public AppleAuthorizationProvider {
public:
    explicit AppleWebAuthorizationProvider(AppleWebAuthorizationRequest::Settings settings);

    // Available where the deployment names a client id and both pages.
    bool isAvailable() const override;
    void performRequest(RequestDone done) override;
    // The web flow keeps no credential here; the backend checks the refresh token.
    void getCredentialState(const std::string& userId, StateDone done) override;

    void setPresenter(std::weak_ptr<AppleAuthorizationPagePresenter> presenter) { presenter_ = std::move(presenter); }
    bool isPending() const { return request_.has_value(); }
    const AppleWebAuthorizationRequest* pendingRequest() const { return request_ ? &*request_ : nullptr; }
    // Each navigation of the page while a request is pending: true loads it.
    bool shouldNavigate(const std::string& url);
    // The user closed the page: the request ends as cancelled.
    void cancel();
    // The page could not be reached (no connection): the request fails with this text.
    void pageUnreachable(const std::string& description);

private:
    void finish(std::optional<AppleAuthorization> authorization, std::optional<AppleAuthorizationFailure> failure);

    AppleWebAuthorizationRequest::Settings settings_;
    std::weak_ptr<AppleAuthorizationPagePresenter> presenter_;
    std::optional<AppleWebAuthorizationRequest> request_;
    RequestDone done_;
};

}  // namespace app
