/*
 * Judges each address the sign-in page is about to visit and turns the first final decision into
 * one answer for the waiting caller. The provider creates a request, stores it with its callback,
 * and hands the authorize address to a presenter it holds weakly. Navigations then pass through
 * shouldNavigate to decide, which allows pages until the redirect page answers or another page
 * presents a token or code. Those outcomes, a closed page and an unreachable page all go through
 * finish, which ends the request before calling back. A set request_ marks a request as pending,
 * so late calls change nothing.
 */
#include "app/account/apple_web_authorization.h"

#include <nlohmann/json.hpp>

#include "foundation/logging.h"

namespace app {

namespace {

// Base64 of the URL alphabet, padding optional; none for anything else.
std::optional<std::string> base64URLDecoded(std::string_view in) {
    // The buffer gathers six bits per character and gives up a byte once eight are waiting. "TWE"
    // brings 18 bits: the bytes "M" and "a", with the last two bits dropped. Bits shifted out of
    // the top of the unsigned buffer have already been written.
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '-' || c == '+') v = 62;
        else if (c == '_' || c == '/') v = 63;
        else if (c == '=') break;
        else return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A member of another type counts as absent, so callers handle one case for both.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

AppleAuthorizationFailure failure(std::int64_t code, std::string description) {
    return AppleAuthorizationFailure{true, code, std::move(description)};
}

}  // namespace

// State and nonce go into the address as they stand, so a caller passing its own must use
// characters that need no escaping; the default ones are hex digits.
AppleWebAuthorizationRequest::AppleWebAuthorizationRequest(Settings settings, std::string state, std::string nonce)
    : settings_(std::move(settings)), state_(std::move(state)), nonce_(std::move(nonce)) {
    // The name and e-mail come only when asked for, and then only posted to the redirect
    // page; that page hands the posted answer on in its own fragment, where the web
    // view sees it before it loads.
    authorizeURL_ = settings_.authorizeURL + (settings_.authorizeURL.find('?') == std::string::npos ? "?" : "&") +
                    "client_id=" + URLParts::percentEncoded(settings_.clientId) +
                    "&redirect_uri=" + URLParts::percentEncoded(settings_.redirectURL) +
                    "&response_type=code%20id_token&response_mode=form_post&scope=name%20email&state=" + state_ +
                    "&nonce=" + nonce_;
    if (auto parts = URLParts::split(settings_.redirectURL)) redirect_ = *parts;
    else VLOG_ERROR("The Sign in with Apple redirect address is not an absolute address");
}

std::optional<AppleWebAuthorizationRequest::TokenClaims> AppleWebAuthorizationRequest::readIdentityToken(
    const std::string& token) {
    const auto first = token.find('.');
    // A token reads header.payload.signature, and the part between the first two dots is decoded.
    // If the first dot is missing, npos is passed on, so one test covers both dots.
    const auto second = first == std::string::npos ? first : token.find('.', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const auto payload = base64URLDecoded(std::string_view(token).substr(first + 1, second - first - 1));
    if (!payload) return std::nullopt;
    const auto claims = nlohmann::json::parse(*payload, nullptr, false);
    if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
    auto subject = stringMember(claims, "sub");
    // The subject becomes the credential's user id, so a token without one counts as unreadable.
    if (!subject || subject->empty()) return std::nullopt;
    return TokenClaims{*subject, stringMember(claims, "email"), stringMember(claims, "nonce")};
}

AppleWebAuthorizationRequest::Decision AppleWebAuthorizationRequest::decide(const std::string& url) const {
    using Kind = Decision::Kind;
    if (url == authorizeURL_) return {};
    const auto parts = URLParts::split(url);
    // An address without "://", such as about:blank, has no parts and is let through.
    if (!parts) return {};
    const auto value = [&](const char* name) -> std::optional<std::string> {
        auto v = parts->parameterValue(name);
        if (v) return URLParts::percentDecoded(*v);
        return std::nullopt;
    };
    const auto refused = [](const std::string& why) {
        VLOG_ERROR("Sign in with Apple refused: " + why);
        return Decision{Kind::refused, std::nullopt,
                        failure(AppleAuthorizationFailure::kInvalidResponse,
                                "The Sign in with Apple answer did not come from the page this request expects.")};
    };
    // An error counts as an answer on the redirect page; on another page an error alone is let
    // through, while a token or code is refused.
    const bool answer = value("id_token") || value("code") || value("error");
    if (!redirect_.isSamePage(*parts)) {
        // Only the redirect page may answer; anything else that looks like an answer is a forgery.
        if (value("id_token") || value("code")) {
            return refused("an answer came from " + parts->scheme + "://" + parts->host + parts->path +
                           ", not from the redirect page");
        }
        return {};
    }
    if (!answer) return {};
    const auto state = value("state");
    // The state is compared before the error is read, so even a cancellation with another state
    // ends as refused.
    if (!state || *state != state_) {
        return refused(std::string("the redirect ") + (state ? "carries another state" : "carries no state") +
                       " than the request was made with");
    }
    if (auto error = value("error")) {
        if (*error == "user_cancelled_authorize") {
            VLOG_INFO("Sign in with Apple cancelled by the user");
            return {Kind::cancelled, std::nullopt, failure(AppleAuthorizationFailure::kCanceled, "Cancelled by user.")};
        }
        VLOG_ERROR("Sign in with Apple failed with error: " + *error);
        return {Kind::failed, std::nullopt, failure(AppleAuthorizationFailure::kFailed, *error)};
    }
    AppleIDCredential credential;
    const auto token = value("id_token");
    const auto code = value("code");
    if (token && !token->empty()) {
        const auto claims = readIdentityToken(*token);
        if (!claims) {
            VLOG_ERROR("Sign in with Apple failed: the identity token cannot be read");
            return {Kind::failed, std::nullopt,
                    failure(AppleAuthorizationFailure::kInvalidResponse, "The identity token cannot be read.")};
        }
        // A token without a nonce fails here as well, because an empty optional compares unequal
        // to a string.
        if (claims->nonce != nonce_) {
            return refused(std::string("the identity token ") +
                           (claims->nonce ? "carries another nonce" : "carries no nonce") +
                           " than the request was made with");
        }
        credential.identityToken = bytes(*token);
        credential.user = claims->subject;
        credential.email = claims->email;
    }
    if (code && !code->empty()) credential.authorizationCode = bytes(*code);
    // The page hands out the name (and e-mail) only on the first authorization of this app.
    if (auto user = value("user")) {
        // Unreadable details just log a warning and do not undo the authorization, which rests on
        // the token and code read above.
        const auto info = nlohmann::json::parse(*user, nullptr, false);
        if (info.is_object()) {
            // An e-mail in the user details replaces the one from the token; without it the
            // token's stays.
            if (auto email = stringMember(info, "email")) credential.email = email;
            if (const auto name = info.find("name"); name != info.end() && name->is_object()) {
                credential.givenName = stringMember(*name, "firstName");
                credential.familyName = stringMember(*name, "lastName");
            }
        } else {
            VLOG_WARNING("Sign in with Apple: the user details of the answer cannot be read");
        }
    }
    VLOG_INFO("Got Sign in with Apple authorization in response!");
    return {Kind::authorized, AppleAuthorization{std::move(credential)}, {}};
}

AppleWebAuthorizationProvider::AppleWebAuthorizationProvider(AppleWebAuthorizationRequest::Settings settings)
    : settings_(std::move(settings)) {}

bool AppleWebAuthorizationProvider::isAvailable() const {
    return !settings_.clientId.empty() && URLParts::split(settings_.authorizeURL) &&
           URLParts::split(settings_.redirectURL);
}

void AppleWebAuthorizationProvider::performRequest(RequestDone done) {
    // The old caller hears of its cancellation before anything of the new request is stored; in
    // the other order finish would take the new callback.
    if (request_) finish(std::nullopt, failure(AppleAuthorizationFailure::kCanceled, "Cancelled by user."));
    if (!isAvailable()) {
        // Callers check first; answer anyway so nobody waits forever.
        if (done) done(std::nullopt, AppleAuthorizationFailure{false, 0, kSignInWithAppleUnsupportedMessage});
        return;
    }
    auto presenter = presenter_.lock();
    if (!presenter) {
        if (done) done(std::nullopt, failure(AppleAuthorizationFailure::kFailed, "No window can show the Sign in with Apple page."));
        return;
    }
    // Request and callback are in place before the page is shown, so a presenter that navigates at
    // once already has its addresses judged by this request.
    request_.emplace(settings_);
    done_ = std::move(done);
    presenter->showAuthorizationPage(request_->authorizeURL());
}

void AppleWebAuthorizationProvider::getCredentialState(const std::string&, StateDone done) {
    if (done) done(AppleIDCredentialState::authorized);
}

bool AppleWebAuthorizationProvider::shouldNavigate(const std::string& url) {
    using Kind = AppleWebAuthorizationRequest::Decision::Kind;
    if (!request_) return true;
    // The decision is a value of its own, so it outlives the request that finish resets.
    auto decision = request_->decide(url);
    if (decision.kind == Kind::allow) return true;
    if (decision.kind == Kind::authorized) finish(std::move(decision.authorization), std::nullopt);
    else finish(std::nullopt, decision.failure);
    // The address has already given up its answer, so the page behind it is not loaded.
    return false;
}

void AppleWebAuthorizationProvider::cancel() {
    if (!request_) return;
    VLOG_INFO("Sign in with Apple page closed by the user");
    finish(std::nullopt, failure(AppleAuthorizationFailure::kCanceled, "Cancelled by user."));
}

void AppleWebAuthorizationProvider::pageUnreachable(const std::string& description) {
    if (!request_) return;
    VLOG_WARNING("Sign in with Apple page could not be reached: " + description);
    finish(std::nullopt, failure(AppleAuthorizationFailure::kFailed, description));
}

// Request and callback are cleared first, so the callback may start a new request and a repeated
// cancel finds nothing pending. The page closes before the callback runs; the other way round, it
// would close a page the callback had just opened.
void AppleWebAuthorizationProvider::finish(std::optional<AppleAuthorization> authorization,
                                           std::optional<AppleAuthorizationFailure> failure) {
    request_.reset();
    auto done = std::move(done_);
    done_ = nullptr;
    if (auto presenter = presenter_.lock()) presenter->closeAuthorizationPage();
    if (done) done(std::move(authorization), std::move(failure));
}

}  // namespace app
