/*
 * Plays the browser side of Facebook and Apple sign-in for one fixed test identity each. A dialog
 * page carries the request in hidden fields; continuing issues a random token, stores its hash
 * with an expiry and sends the answer to the redirect address, while cancelling sends an error
 * there. The token owner lookups later accept only tokens recorded that way and not yet expired.
 * Issued tokens, the Facebook redirect mode and the record of earlier Apple authorizations are
 * shared between calls under one mutex. Nothing is sent to a redirect address outside the given
 * origin.
 */
#include "web_sign_in.h"

#include "crypto.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <utility>
#include <vector>

namespace dev_backend {

namespace {

// One hour, the same span as the expires_in=3600 in the Facebook redirect.
constexpr std::int64_t kTokenLifetimeMs = 60LL * 60 * 1000;

// Both quote characters are replaced too, so the result can stand inside a quoted attribute. Each
// input character is handled once, so the entities added here are not escaped again.
std::string html_escaped(const std::string& s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The URL form of Base64 used for token segments: padding is dropped, and '+' and '/' become '-'
// and '_', so a segment needs no percent-encoding.
std::string base64url(const std::string& in) {
  std::string out = base64_encode(in);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Only the value is escaped; the name goes in as it stands, so it must be a fixed, plain word.
std::string hidden(const char* name, const std::string& value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + html_escaped(value) + "\">";
}

// Two large buttons at fixed places, so a test can press them where a user would.
std::string page(const std::string& title, const std::string& text, const std::string& continue_action,
                 const std::string& cancel_action, const std::string& fields) {
  // The title and text are escaped here, but `fields` is finished markup and the actions are
  // inserted unchanged. Both forms repeat the same fields, so cancelling knows the redirect
  // address and state just as continuing does.
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + html_escaped(title) +
         "</title><style>"
         "body{margin:0;font:15px sans-serif;color:#1c1e21;background:#f0f2f5}"
         "h1{position:absolute;top:24px;left:30px;right:30px;margin:0;font-size:20px;text-align:center}"
         "p{position:absolute;top:60px;left:30px;right:30px;margin:0;text-align:center;color:#606770}"
         "form{margin:0}button{position:absolute;left:60px;width:300px;height:44px;border:0;border-radius:8px;"
         "font-size:16px}"
         "#continue{top:110px;background:#1877f2;color:#fff}#cancel{top:170px;background:#e4e6eb;color:#1c1e21}"
         "</style></head><body><h1>" +
         html_escaped(title) + "</h1><p>" + html_escaped(text) + "</p><form method=\"get\" action=\"" +
         continue_action + "\">" + fields + "<button id=\"continue\" type=\"submit\" autofocus>Continue</button></form>" +
         "<form method=\"get\" action=\"" + cancel_action + "\">" + fields +
         "<button id=\"cancel\" type=\"submit\">Cancel</button></form></body></html>";
}

}  // namespace

const WebSignIn::Identity& WebSignIn::facebook_identity() {
  static const Identity identity{"100000000000001", "facebook.tester@example.com", "Fay", "Tester"};
  return identity;
}

const WebSignIn::Identity& WebSignIn::apple_identity() {
  static const Identity identity{"000001.velliqdevbackend.0001", "apple.tester@example.com", "Alex", "Tester"};
  return identity;
}

// Keeps the unreserved URL characters and writes every other byte as % and two hex digits: a space
// (0x20) becomes %20. The bytes are read as unsigned so that those above 127 give valid table
// indexes; a two-byte UTF-8 character becomes two escapes.
std::string WebSignIn::url_encoded(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool WebSignIn::same_origin(const std::string& origin, const std::string& url) {
  return url.size() > origin.size() && url.compare(0, origin.size(), origin) == 0 && url[origin.size()] == '/';
}

// Affects later calls of facebook_continue, which reads the mode under the same mutex.
void WebSignIn::set_facebook_redirect(FacebookRedirect where) {
  std::lock_guard lock(mutex_);
  facebook_redirect_ = where;
}

std::string WebSignIn::facebook_dialog_page(const std::string& redirect_uri, const std::string& state) {
  return page("Log in with Facebook", "Test dialog of the local backend: " + facebook_identity().email,
              "/v2.12/dialog/oauth/confirm", "/v2.12/dialog/oauth/cancel",
              hidden("redirect_uri", redirect_uri) + hidden("state", state));
}

// Returns the address to redirect to, with the token in the fragment, or nothing when the redirect
// address is not on this origin. That check comes first, so a refused request records no token.
std::optional<std::string> WebSignIn::facebook_continue(const std::string& origin, const std::string& redirect_uri,
                                                        const std::string& state, std::int64_t now_ms) {
  if (!same_origin(origin, redirect_uri)) return std::nullopt;
  const std::string token = "EAAdev" + random_token();
  std::lock_guard lock(mutex_);
  // Only the hash is kept as the key; facebook_token_owner hashes what it is given to find it. The
  // code part stays empty, as this flow has none.
  facebook_tokens_[sha256_hex(token)] = {{}, now_ms + kTokenLifetimeMs};
  std::string target = redirect_uri;
  std::string echoed = state;
  // Both test modes still hand out a recorded, valid token; what changes is the page it arrives
  // at, or the state. The other page is on the same origin, and the forged state is "forged" plus
  // up to eight random characters.
  if (facebook_redirect_ == FacebookRedirect::elsewhere) target = origin + "/connect/elsewhere.html";
  if (facebook_redirect_ == FacebookRedirect::forged_state) echoed = "forged" + random_token().substr(0, 8);
  return target + "#access_token=" + token + "&data_access_expiration_time=0&expires_in=3600&state=" +
         url_encoded(echoed);
}

// Here the answer travels in the query, not the fragment, and no token is recorded, so no lock is
// needed.
std::optional<std::string> WebSignIn::facebook_cancel(const std::string& origin, const std::string& redirect_uri,
                                                      const std::string& state) {
  if (!same_origin(origin, redirect_uri)) return std::nullopt;
  return redirect_uri +
         "?error=access_denied&error_code=200&error_description=Permissions+error&error_reason=user_denied&state=" +
         url_encoded(state) + "#_=_";
}

// Checks the parameters and always returns a request; a problem is reported in its `error`, which
// is empty when all is well. The first problem found is kept. apple_continue and apple_cancel
// refuse a request whose error is set.
WebSignIn::AppleRequest WebSignIn::apple_request(const std::string& client_id, const std::string& redirect_uri,
                                                 const std::string& state, const std::string& nonce,
                                                 const std::string& response_type, const std::string& response_mode,
                                                 const std::string& scope) {
  AppleRequest r{client_id, redirect_uri, state, nonce, response_type, response_mode, scope, false, false, {}};
  std::string word;
  // Ends the current scope word. Empty words are skipped, so repeated separators do no harm, and a
  // later unknown word does not replace the first error.
  auto take = [&] {
    if (word.empty()) return;
    if (word == "name") r.wants_name = true;
    else if (word == "email") r.wants_email = true;
    else if (r.error.empty()) r.error = "invalid_scope: \"" + word + "\" is not a scope (only \"name\" and \"email\")";
    word.clear();
  };
  for (const char c : scope) {
    // A plus separates words as a space does: "name+email" sets both flags.
    if (c == ' ' || c == '+') take();
    else word += c;
  }
  // The last word has no separator after it and would be lost without this call.
  take();
  if (!r.error.empty()) return r;
  const bool with_token = response_type == "code id_token";
  if (client_id.empty() || nonce.empty()) {
    r.error = "invalid_request: \"client_id\" and \"nonce\" are required";
  } else if (response_type != "code" && !with_token) {
    r.error = "unsupported_response_type: \"response_type\" must be \"code\" or \"code id_token\"";
  } else if (response_mode != "query" && response_mode != "fragment" && response_mode != "form_post") {
    // The order decides which message is given. Asking for a scope with mode "query" is reported
    // as needing form_post, even when an identity token was requested too; the last test is
    // reached only without scopes.
    r.error = "invalid_request: \"response_mode\" must be \"query\", \"fragment\" or \"form_post\"";
  } else if ((r.wants_name || r.wants_email) && response_mode != "form_post") {
    r.error = "invalid_request: \"response_mode\" must be \"form_post\" when a scope is requested";
  } else if (with_token && response_mode == "query") {
    r.error = "invalid_request: an identity token is not sent with \"response_mode\" \"query\"";
  }
  return r;
}

// Carries the seven original parameters rather than the parsed flags, so the same request can be
// built again from the submitted form through apple_request.
std::string WebSignIn::apple_authorize_page(const AppleRequest& r) {
  return page("Sign in with Apple", "Test page of the local backend: " + apple_identity().email,
              "/auth/authorize/confirm", "/auth/authorize/cancel",
              hidden("client_id", r.client_id) + hidden("redirect_uri", r.redirect_uri) + hidden("state", r.state) +
                  hidden("nonce", r.nonce) + hidden("response_type", r.response_type) +
                  hidden("response_mode", r.response_mode) + hidden("scope", r.scope));
}

namespace {

// The answer as the real service sends it: in the redirect's query or fragment, or as
// a page whose form posts itself to the redirect page.
WebSignIn::AppleAnswer deliver(const WebSignIn::AppleRequest& r,
                               const std::vector<std::pair<std::string, std::string>>& fields) {
  // The answer holds either a redirect address or a page, never both. A form post cannot be
  // expressed as a redirect address, so it needs the page.
  if (r.response_mode == "form_post") {
    std::string inputs;
    for (const auto& [name, value] : fields) inputs += hidden(name.c_str(), value);
    return {std::nullopt,
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sign in with Apple</title></head>"
            "<body onload=\"document.forms[0].submit()\"><form method=\"post\" action=\"" +
                html_escaped(r.redirect_uri) + "\">" + inputs + "</form></body></html>"};
  }
  // The first field follows '?' or '#', later ones follow '&', as in "?state=s&code=c". Values are
  // encoded, names are not.
  std::string target = r.redirect_uri + (r.response_mode == "query" ? "?" : "#");
  for (std::size_t i = 0; i < fields.size(); ++i)
    target += (i ? "&" : "") + fields[i].first + "=" + WebSignIn::url_encoded(fields[i].second);
  return {target, std::nullopt};
}

}  // namespace

// Builds the token and code, records them, then leaves the transport to deliver. Returns nothing
// for a request with an error or a redirect address on another origin.
std::optional<WebSignIn::AppleAnswer> WebSignIn::apple_continue(const std::string& origin, const AppleRequest& r,
                                                                std::int64_t now_ms) {
  if (!r.error.empty() || !same_origin(origin, r.redirect_uri)) return std::nullopt;
  const auto& who = apple_identity();
  // The ordered JSON type keeps the claims in the order they are added.
  nlohmann::ordered_json claims{{"iss", origin}, {"aud", r.client_id}, {"sub", who.id}};
  // The e-mail is a claim of the token only when the request asked for it.
  if (r.wants_email) claims["email"] = who.email;
  claims["nonce"] = r.nonce;
  // Token times are in whole seconds: 1700000000500 ms gives 1700000000, with the expiry 3600
  // later.
  claims["iat"] = now_ms / 1000;
  claims["exp"] = now_ms / 1000 + kTokenLifetimeMs / 1000;
  // Not signed: the token counts here only because this server remembers handing it out.
  const std::string token = base64url(R"({"alg":"none","kid":"velliq-dev-backend"})") + "." +
                            base64url(claims.dump()) + "." + random_token();
  const std::string code = "c" + random_token();
  bool first_time = false;
  {
    std::lock_guard lock(mutex_);
    // The code is stored beside the token so that apple_token_owner can check that the two belong
    // together. This happens even when the response type is "code" and the token is not sent.
    apple_tokens_[sha256_hex(token)] = {code, now_ms + kTokenLifetimeMs};
    // The insert reports true only the first time this client and user are seen together, whatever
    // scopes were asked for. The test and the record are one step under the lock, so two
    // simultaneous requests cannot both count as first.
    first_time = apple_authorized_.insert(r.client_id + "\n" + who.id).second;
  }
  std::vector<std::pair<std::string, std::string>> fields{{"state", r.state}, {"code", code}};
  if (r.response_type == "code id_token") fields.emplace_back("id_token", token);
  // Name and e-mail are sent beside the token only on the first authorization; a repeated sign-in
  // by the same client gets no "user" field.
  if (first_time && (r.wants_name || r.wants_email)) {
    nlohmann::ordered_json user = nlohmann::ordered_json::object();
    if (r.wants_name) user["name"] = {{"firstName", who.first_name}, {"lastName", who.last_name}};
    if (r.wants_email) user["email"] = who.email;
    fields.emplace_back("user", user.dump());
  }
  return deliver(r, fields);
}

// Uses the same checks and transport as apple_continue, but changes no stored state, so a
// cancelled attempt does not count as the first authorization.
std::optional<WebSignIn::AppleAnswer> WebSignIn::apple_cancel(const std::string& origin, const AppleRequest& r) {
  if (!r.error.empty() || !same_origin(origin, r.redirect_uri)) return std::nullopt;
  return deliver(r, {{"state", r.state}, {"error", "user_cancelled_authorize"}});
}

// Moves the fields of a posted answer into the fragment of the redirect page, where its script can
// read them. Only the listed names are passed on, in this order, and absent ones are skipped.
std::string WebSignIn::apple_hand_on(const std::string& redirect_page, const std::map<std::string, std::string>& fields) {
  std::string target = redirect_page;
  char separator = '#';
  for (const char* name : {"state", "code", "id_token", "user", "error"}) {
    const auto it = fields.find(name);
    if (it == fields.end()) continue;
    // The name is made a std::string first; adding a char to a plain pointer would shift the
    // pointer instead of joining text.
    target += separator + std::string(name) + "=" + url_encoded(it->second);
    separator = '&';
  }
  return target;
}

std::string WebSignIn::landing_page(const std::string& title) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + html_escaped(title) +
         "</title></head><body><p>" + html_escaped(title) + "</p></body></html>";
}

// A token counts as expired from the exact millisecond of its expiry. The lookup does not use it
// up, so it can be presented again until then.
std::optional<WebSignIn::Identity> WebSignIn::facebook_token_owner(const std::string& token, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  const auto it = facebook_tokens_.find(sha256_hex(token));
  if (it == facebook_tokens_.end() || it->second.expires_ms <= now_ms) return std::nullopt;
  return facebook_identity();
}

std::optional<WebSignIn::Identity> WebSignIn::apple_token_owner(const std::string& token,
                                                                const std::optional<std::string>& code,
                                                                std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  const auto it = apple_tokens_.find(sha256_hex(token));
  if (it == apple_tokens_.end() || it->second.expires_ms <= now_ms) return std::nullopt;
  // The code is compared only when the caller gives one; a code issued with another token is
  // refused even if the token itself is valid.
  if (code && !constant_time_equal(*code, it->second.code)) return std::nullopt;
  return apple_identity();
}

}  // namespace dev_backend
