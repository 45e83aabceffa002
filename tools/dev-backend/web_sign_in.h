#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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

  static std::string apple_authorize_page(const std::string& client_id, const std::string& redirect_uri,
                                          const std::string& state, const std::string& nonce);
  // `first_time`: the page hands out the name only while no account has this Apple id.
  std::optional<std::string> apple_continue(const std::string& origin, const std::string& client_id,
                                            const std::string& redirect_uri, const std::string& state,
                                            const std::string& nonce, bool first_time, std::int64_t now_ms);
  static std::optional<std::string> apple_cancel(const std::string& origin, const std::string& redirect_uri,
                                                 const std::string& state);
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
};

}  // namespace dev_backend
