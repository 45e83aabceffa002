#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace dev_backend {

// The outside sign-in pages the app shows in its web view, as test stand-ins: the
// Facebook login dialog and Sign in with Apple's authorize page. Each hands out
// tokens for one fixed test identity, and only the tokens handed out here (unexpired)
// are taken back by the login and sign-up routes.
class WebSignIn {
 public:
  struct Identity {
    std::string id, email, first_name, last_name;
  };
  static const Identity& facebook_identity();
  static const Identity& apple_identity();

  // Where the Facebook dialog's Continue sends its token (set by the test controls):
  // the redirect page itself, another page of the same server, or the redirect page
  // with a state the app did not send.
  enum class FacebookRedirect { redirect_page, elsewhere, forged_state };
  void set_facebook_redirect(FacebookRedirect where);

  // The dialog and authorize pages (HTML) and what their buttons answer: the address
  // to send the browser to. `origin` is this server's "http://host:port"; a redirect
  // address elsewhere is refused (std::nullopt) like an unregistered one.
  static std::string facebook_dialog_page(const std::string& redirect_uri, const std::string& state);
  std::optional<std::string> facebook_continue(const std::string& origin, const std::string& redirect_uri,
                                               const std::string& state, std::int64_t now_ms);
  static std::optional<std::string> facebook_cancel(const std::string& origin, const std::string& redirect_uri,
                                                    const std::string& state);

  // What an authorize request asked for, checked as the real service checks it:
  // `scope` names only "name" and "email"; any scope needs response_mode form_post
  // (the names and the e-mail never travel in an address); an identity token is never
  // sent in a query. `error` says what is wrong, empty when nothing is.
  struct AppleRequest {
    std::string client_id, redirect_uri, state, nonce, response_type, response_mode, scope;
    bool wants_name = false, wants_email = false;
    std::string error;
  };
  static AppleRequest apple_request(const std::string& client_id, const std::string& redirect_uri,
                                    const std::string& state, const std::string& nonce,
                                    const std::string& response_type, const std::string& response_mode,
                                    const std::string& scope);
  static std::string apple_authorize_page(const AppleRequest& request);
  // What Continue answers: a redirect address (query and fragment modes) or a page that
  // posts the answer to the redirect page (form_post). The user's name and e-mail come
  // only with the scopes that ask for them, and only on the first authorization of
  // that user for that client, as the real service does.
  struct AppleAnswer {
    std::optional<std::string> redirect;
    std::optional<std::string> page;
  };
  std::optional<AppleAnswer> apple_continue(const std::string& origin, const AppleRequest& request,
                                            std::int64_t now_ms);
  static std::optional<AppleAnswer> apple_cancel(const std::string& origin, const AppleRequest& request);
  // The deployment's redirect page: it takes the posted answer and hands it on to the
  // app's web view in the fragment of the same page (never seen by a server again).
  static std::string apple_hand_on(const std::string& redirect_page, const std::map<std::string, std::string>& fields);
  static std::string landing_page(const std::string& title);

  // The identity behind a token handed out here, while it lasts.
  std::optional<Identity> facebook_token_owner(const std::string& token, std::int64_t now_ms);
  // For an Apple identity token; with `code`, only when it came with that code.
  std::optional<Identity> apple_token_owner(const std::string& token, const std::optional<std::string>& code,
                                            std::int64_t now_ms);

  static std::string url_encoded(const std::string& s);
  static bool same_origin(const std::string& origin, const std::string& url);

 private:
  struct Issued {
    std::string code;
    std::int64_t expires_ms = 0;
  };
  std::mutex mutex_;
  FacebookRedirect facebook_redirect_ = FacebookRedirect::redirect_page;
  std::map<std::string, Issued> facebook_tokens_;  // by SHA-256 of the token
  std::map<std::string, Issued> apple_tokens_;
  std::set<std::string> apple_authorized_;  // client id + user id, once authorized
};

}  // namespace dev_backend
