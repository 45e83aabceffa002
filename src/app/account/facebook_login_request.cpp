/*
 * Splits addresses into parts, looks up parameters in them, and judges the addresses a Facebook
 * login page visits. A request builds the dialog address around its state and keeps the parts of
 * its redirect page, which decide compares with later addresses. A token counts when it arrives on
 * that page with the same state; the lookup tries the query first and then the fragment. The
 * address helpers and randomState also serve the Apple web authorization.
 */
#include "app/account/facebook_login_request.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <vector>

#include "foundation/logging.h"
#include "foundation/text.h"

namespace app {

namespace {

// Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which it
// does not accept.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string URLParts::percentEncoded(std::string_view s) { return foundation::text::percentEncode(s); }

// Query values as the web sees them.
std::string URLParts::percentDecoded(std::string_view s) {
    // A percent sign without two hex digits after it is kept as text: "a%20b+c" gives "a b c", and
    // "50%" stays "50%".
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

namespace {

// The views point into s, so its text must outlive them. Empty pieces are kept: "a&&b" gives "a",
// "" and "b", and an empty text gives one empty piece, so callers can read the first piece without
// a check.
std::vector<std::string_view> splitAt(std::string_view s, char c) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = s.find(c, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

}  // namespace

std::optional<URLParts> URLParts::split(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    URLParts parts;
    parts.scheme = lower(std::string(url.substr(0, colon)));
    for (char c : parts.scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    std::string_view rest = url.substr(colon + 3);
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    const auto slash = rest.find('/');
    // The host is lowercased like the scheme, while the path keeps its case; a port stays part of
    // the host.
    parts.host = lower(std::string(rest.substr(0, slash)));
    parts.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    // No user part: "https://good.example@evil.example/" names another host.
    if (parts.host.empty() || parts.host.find('@') != std::string::npos) return std::nullopt;
    return parts;
}

std::optional<std::string> URLParts::parameterValue(std::string_view name) const {
    if (query) {
        // The first item of that name decides, and "x=" gives an empty string, not none.
        for (auto item : splitAt(*query, '&')) {
            const auto eq = item.find('=');
            if (percentDecoded(item.substr(0, eq)) != name) continue;
            if (eq == std::string_view::npos) break;  // no value: the fragment may have one
            return percentDecoded(item.substr(eq + 1));
        }
    }
    if (fragment) {
        for (auto piece : splitAt(*fragment, '&')) {
            auto halves = splitAt(piece, '=');
            // Fragment names and values are taken as they stand, without the decoding that query
            // items get.
            if (halves.size() >= 2 && halves[0] == name) return std::string(halves[1]);
        }
    }
    return std::nullopt;
}

FacebookLoginRequest::FacebookLoginRequest(std::string webAddress, std::string appId, std::string state)
    : state_(std::move(state)) {
    while (!webAddress.empty() && webAddress.back() == '/') webAddress.pop_back();
    redirectURL_ = webAddress + "/connect/login_success.html";
    // The redirect address goes in unescaped, as the dialog expects it.
    dialogURL_ = webAddress + "/v2.12/dialog" + "/oauth?client_id=" + appId +
                 "&display=popup&response_type=token&redirect_uri=" + redirectURL_ + "&state=" + state_;
    if (auto parts = URLParts::split(redirectURL_)) redirect_ = *parts;
    else VLOG_ERROR("The Facebook web address is not an absolute address");
}

std::string FacebookLoginRequest::randomState() {
    std::random_device source;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Each hex digit carries four bits, so 32 digits make 128.
    for (int i = 0; i < 32; ++i) out += kHex[source() % 16];
    return out;
}

FacebookLoginRequest::Decision FacebookLoginRequest::decide(const std::optional<std::string>& url) const {
    using Kind = Decision::Kind;
    if (!url) {
        VLOG_WARNING("No response URL is found!");
        return {};
    }
    if (*url == dialogURL_) return {};
    auto parts = URLParts::split(*url);
    if (!parts) {
        VLOG_ERROR("Response URL doesn't have parameters!");
        return {};
    }
    // A token is looked for before an error, so an address carrying both is judged by its token.
    if (auto token = parts->parameterValue("access_token")) {
        // Only the redirect page itself, with the state this dialog was opened with.
        const bool redirectPage = redirect_.isSamePage(*parts);
        const auto state = parts->parameterValue("state");
        if (!redirectPage) {
            VLOG_ERROR("Facebook login refused: a token came from " + parts->scheme + "://" + parts->host +
                       parts->path + ", not from the login redirect page");
            return {Kind::refused, {}, {}};
        }
        if (!state || *state != state_) {
            VLOG_ERROR(std::string("Facebook login refused: the redirect ") +
                       (state ? "carries another state" : "carries no state") + " than the dialog was opened with");
            return {Kind::refused, {}, {}};
        }
        VLOG_INFO("Got token info in response!");
        return {Kind::login, *token, {}};
    }
    // An error without a description does not end the login: the page loads.
    if (!parts->parameterValue("error")) return {};
    auto description = parts->parameterValue("error_description");
    if (!description) return {};
    // A missing reason compares unequal to the text, so the answer ends as failed, not cancelled.
    if (parts->parameterValue("error_reason") == std::optional<std::string>("user_denied")) {
        VLOG_INFO("Facebook login cancelled by the user");
        return {Kind::cancelled, {}, {}};
    }
    VLOG_ERROR("Facebook login failed with error: " + *description);
    return {Kind::failed, {}, *description};
}

}  // namespace app
