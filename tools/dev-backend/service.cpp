/*
 * Answers the REST calls of a client app during development: accounts and sign-in, DSP parameter
 * sets, hearing profiles, events, and admin calls that steer a test run. Service owns the settings
 * and shared state; Routes holds the handlers and reaches that state through a reference. A
 * request first meets the pre-routing checks, then with_body reads a body if the route takes one,
 * then wrap, authed or admin guards the handler, which throws HttpError to refuse. Records live in
 * the Store, and times come from now_ms, whose offset an admin call can move. The host check needs
 * the real port from set_listening_port.
 */
#include "service.h"

#include "guarded_server.h"
#include "sample_profiles.h"
#include "timestamps.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string_view>

namespace dev_backend {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using httplib::Request;
using httplib::Response;

// Thrown by handlers; becomes a {"message": ...} answer with the status.
struct HttpError {
  // Sent as the HTTP status as it stands; the message goes to the client and also into the log
  // line.
  int status;
  std::string message;
};

// The charset parameter also keeps httplib from compressing the answer: it only
// compresses a bare "application/json", at its slowest settings, and on loopback
// that costs far more time than the bytes it saves.
// Profiles one seeding request may add; more than any account the app is built for.
constexpr std::int64_t kMaximumSeededProfiles = 20000;
// Marks seeded sets as user-made, unlike the presets that create_account adds under
// kPresetOptimization.
constexpr const char* kManualOptimization = "xr_manual";

constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// dump() throws on a string that is not valid UTF-8. Inside wrap that ends as a 500, since
// send_error then overwrites the status set here.
void send_json(Response& res, int status, const ordered_json& body) {
  res.status = status;
  res.set_content(body.dump(), kJsonContentType);
}

void send_error(Response& res, int status, const std::string& message) {
  send_json(res, status, ordered_json{{"message", message}});
}

void send_empty(Response& res) { send_json(res, 200, ordered_json::object()); }

// Deeper documents are refused before parsing: the parser's values and dump()
// recurse per level, and no request of the service nests beyond a few.
constexpr int kMaximumJsonDepth = 64;

// Longest text a string field may hold; names and ids are far shorter.
constexpr std::size_t kMaximumStringBytes = 4096;

// The deepest nesting of arrays and objects in `text`, counting no bracket
// inside a string; stops counting past `limit`.
int json_depth(std::string_view text, int limit) {
  // One pass without recursion, so the check itself cannot exhaust the stack. The text {"a":[1]}
  // gives 2. With a limit of 64, a 65th level returns 65 at once and parse_body refuses it, while
  // 64 levels pass. A stray closing bracket makes the count too low, but the parser stops at that
  // bracket and refuses the text anyway.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // A backslash shields exactly one character: an escaped quote does not end the string, but a
      // quote after an escaped backslash does.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Accepts any JSON value, arrays included; parse_object narrows it to objects. The depth check has
// to come before the parse it protects. With exceptions turned off, a syntax error yields a
// discarded value, which becomes the 400.
json parse_body(const Request& req) {
  if (json_depth(req.body, kMaximumJsonDepth) > kMaximumJsonDepth) {
    throw HttpError{400, "JSON body nests deeper than " + std::to_string(kMaximumJsonDepth) + " levels"};
  }
  // The parser's own message quotes the input, which may hold a password: keep it out.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) throw HttpError{400, "Malformed JSON body"};
  return body;
}

// An empty body counts as malformed JSON, so a handler that allows one has to test for it before
// calling this.
json parse_object(const Request& req) {
  json body = parse_body(req);
  if (!body.is_object()) throw HttpError{400, "Request body must be a JSON object"};
  return body;
}

// An absent key and an explicit null both give nullopt, so a client cannot clear a field by
// sending null. An empty string is a value of its own, and callers decide what it means. A wrong
// type or too long a text ends the request with 400.
std::optional<std::string> opt_string(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw HttpError{400, std::string("\"") + key + "\" must be a string"};
  // Measured through a reference, so an overlong string is refused without being copied first. The
  // limit counts bytes, not characters: 4096 bytes pass and 4097 do not.
  if (it->get_ref<const std::string&>().size() > kMaximumStringBytes) {
    throw HttpError{400, std::string("\"") + key + "\" is longer than " +
                             std::to_string(kMaximumStringBytes) + " bytes"};
  }
  return it->get<std::string>();
}

// Same rule as the client's decoder: true/false, or a number equal to 1 or 0.
std::optional<bool> opt_bool(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) {
    const double v = it->get<double>();
    // 1 and 1.0 both give true. Other numbers, such as 2 or 0.5, match neither test and fall
    // through to the 400, as does the string "true".
    if (v == 1.0) return true;
    if (v == 0.0) return false;
  }
  throw HttpError{400, std::string("\"") + key + "\" must be a boolean"};
}

// A plausibility check, not a full address grammar: one "@" with something on both sides, no
// spaces or control characters, at most 254 bytes. So "a@b" passes, while "@b", "a@", "a@b@c" and
// the empty string fail.
bool valid_email(const std::string& email) {
  const auto at = email.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == email.size()) return false;
  if (email.find('@', at + 1) != std::string::npos) return false;
  for (const char c : email) {
    // Compared as unsigned, so bytes from 0x80 up, as in UTF-8 letters, pass. Where char is signed
    // they would be negative and count as below the space.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return email.size() <= 254;
}

template <typename T>
void put_optional(ordered_json& out, const char* key, const std::optional<T>& value) {
  // An empty optional leaves the key out instead of writing null, so clients see a missing field.
  if (value) out[key] = *value;
}

ordered_json user_json(const UserRecord& u) {
  ordered_json out;
  out["id"] = u.id;
  put_optional(out, "first_name", u.first_name);
  put_optional(out, "last_name", u.last_name);
  out["email"] = u.email;
  put_optional(out, "phone", u.phone);
  put_optional(out, "default_dsp_params_id", u.default_dsp_params_id);
  put_optional(out, "facebook_id", u.facebook_id);
  put_optional(out, "apple_id", u.apple_id);
  out["hide_number"] = u.hide_number;
  out["phone_verified"] = u.phone_verified;
  return out;
}

// Everything of a set but its parameters, shared by set_json and append_set_text so that both
// write the same fields in the same order. Without a value for is_default the key is left out,
// which differs from false. The id is written unconditionally, so the object is never empty;
// append_set_text relies on that.
ordered_json set_fields_json(const DspSetRecord& s, std::optional<bool> is_default) {
  ordered_json out;
  out["id"] = s.id;
  put_optional(out, "stable_id", s.stable_id);
  out["user_id"] = s.user_id;
  put_optional(out, "hearing_profile_id", s.hearing_profile_id);
  put_optional(out, "type", s.type);
  put_optional(out, "optimization_algorithm_id", s.optimization_algorithm_id);
  put_optional(out, "processing_algorithm_id", s.processing_algorithm_id);
  put_optional(out, "name", s.name);
  put_optional(out, "is_default", is_default);
  out["timestamp"] = format_timestamp(s.timestamp_ms);
  return out;
}

ordered_json set_json(const DspSetRecord& s, std::optional<bool> is_default) {
  ordered_json out = set_fields_json(s, is_default);
  // Parsed into an ordered document, so the keys come back in the order in which they were stored.
  if (s.parameters_json) out["parameters"] = ordered_json::parse(*s.parameters_json);
  return out;
}

// The same text as set_json(s).dump(), with the stored parameters text spliced in
// as it is: a large account's list is written without a document per set.
void append_set_text(std::string& out, const DspSetRecord& s, std::optional<bool> is_default) {
  const std::string fields = set_fields_json(s, is_default).dump();
  if (!s.parameters_json) {
    out += fields;
    return;
  }
  // {"id":"a"} loses its last character, then gets a comma, the parameters key, the stored text
  // and a new brace: {"id":"a","parameters":{...}}. The comma is right because the fields are
  // never empty. The stored text goes out unchecked, so what is saved in parameters_json must be a
  // complete JSON value.
  out.append(fields, 0, fields.size() - 1);  // without the closing brace
  out += ",\"parameters\":";
  out += *s.parameters_json;
  out += '}';
}

ordered_json profile_json(const HearingProfileRecord& p) {
  ordered_json out;
  out["id"] = p.id;
  out["user_id"] = p.user_id;
  put_optional(out, "type", p.type);
  put_optional(out, "name", p.name);
  out["timestamp"] = format_timestamp(p.timestamp_ms);
  // client_info appears as soon as one of its two parts is known and is left out otherwise, so
  // clients do not get an empty object.
  if (p.client_version || p.client_user_agent) {
    ordered_json info = ordered_json::object();
    put_optional(info, "version", p.client_version);
    put_optional(info, "user_agent", p.client_user_agent);
    out["client_info"] = info;
  }
  return out;
}

// Overlays the set fields present in a request body. Identity fields (id, user,
// stable id) are the caller's business.
void apply_set_fields(const json& body, DspSetRecord& set) {
  // A field that is absent or null keeps what the set already had, which lets create_set and
  // update_set share this code. Fields are written one by one, so a 400 halfway leaves the record
  // partly changed; both callers pass a local copy and save it after this returns.
  if (auto v = opt_string(body, "hearing_profile_id")) set.hearing_profile_id = v;
  if (auto v = opt_string(body, "type")) set.type = v;
  if (auto v = opt_string(body, "optimization_algorithm_id")) set.optimization_algorithm_id = v;
  if (auto v = opt_string(body, "processing_algorithm_id")) set.processing_algorithm_id = v;
  if (auto v = opt_string(body, "name")) set.name = v;
  const auto params = body.find("parameters");
  if (params != body.end() && !params->is_null()) {
    if (!params->is_object()) throw HttpError{400, "\"parameters\" must be an object of numbers"};
    // Checks the values' type but neither the key names nor their ranges. Since each value must be
    // a number, the object is also flat. An empty object passes.
    for (const auto& [key, value] : params->items()) {
      if (!value.is_number()) {
        throw HttpError{400, "\"parameters\" must be an object of numbers"};
      }
    }
    // Replaces the stored parameters as a whole: keys missing from the request are gone
    // afterwards, not merged. The plain json type sorts its keys, so this text is in alphabetical
    // order, unlike the presets' text.
    set.parameters_json = params->dump();
  }
}

// Returns an empty string for a missing header, another scheme or "Bearer " with nothing after it,
// so callers have one case to test. The prefix is compared with exact case and a single space.
std::string bearer_token(const Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) {
    return {};
  }
  return header.substr(kPrefix.size());
}

bool is_loopback(const Request& req) {
  return req.remote_addr == "127.0.0.1" || req.remote_addr == "::1" ||
         req.remote_addr.rfind("127.", 0) == 0 || req.remote_addr == "::ffff:127.0.0.1";
}

// Fallback texts for answers that have no message of their own, used by the error handler and
// no_route. An unlisted status gives a general text: 503 reads "Internal server error" and 418
// "Request failed".
std::string reason_for(int status) {
  switch (status) {
    case 400: return "Bad request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not found";
    case 405: return "Method not allowed";
    case 409: return "Conflict";
    case 408: return "Request timeout";
    case 413: return "Payload too large";
    case 429: return "Too many requests";
    case 415: return "Unsupported media type";
    case 421: return "Misdirected request";
    default: return status >= 500 ? "Internal server error" : "Request failed";
  }
}

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

// Requests are served on several threads, so the lock keeps the text and its newline together. The
// flush makes each line appear at once when stdout is a pipe or a file.
void log_line(const std::string& line) {
  std::lock_guard lock(log_mutex());
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

// The handlers and their registration. The lambdas given to the server capture this object's
// address, so it must live as long as the server can call them; Service::install keeps it in
// routes_ for that reason.
struct Service::Routes {
  Service& s;

  using Fn = std::function<void(const Request&, Response&)>;

  // Turns exceptions into answers. HttpError does not derive from std::exception, so it needs a
  // catch of its own. For other errors the details go to stderr and the client gets a fixed text.
  // A handler may therefore throw at any point before its answer is complete.
  httplib::Server::Handler wrap(Fn fn) {
    return [fn = std::move(fn)](const Request& req, Response& res) {
      try {
        fn(req, res);
      } catch (const HttpError& e) {
        send_error(res, e.status, e.message);
      } catch (const std::exception& e) {
        std::cerr << "velliq-dev-backend: " << req.method << " " << req.path
                  << " failed: " << e.what() << std::endl;
        send_error(res, 500, "Internal server error");
      }
    };
  }

  // A handler that needs the signed-in user's id.
  httplib::Server::Handler authed(std::function<void(const Request&, Response&, const std::string&)> fn) {
    // require_user is evaluated before fn is entered, so a bad token gives 401 before the handler
    // looks at the body. By then with_body has already read it.
    return wrap([this, fn = std::move(fn)](const Request& req, Response& res) {
      fn(req, res, require_user(req));
    });
  }

  // Every route with a body reads it through here, so the cap holds however the
  // body is framed: the library checks only a declared length, and read chunked
  // or compressed bodies whole.
  httplib::Server::HandlerWithContentReader with_body(httplib::Server::Handler handler) {
    // Collects the body piece by piece, then calls the handler as if the library had filled
    // req.body. It wraps the outside of wrap, authed and admin, so its own failures are answered
    // directly with send_error and not by throwing.
    return [handler = std::move(handler)](const Request& req, Response& res,
                                          const httplib::ContentReader& reader) {
      std::string body;
      bool too_large = false;
      const bool read = reader([&](const char* data, std::size_t size) {
        // Written as a subtraction so that the sum cannot overflow; body.size() never passes the
        // cap, so the difference cannot go below zero. With 10 bytes left, a piece of 10 is taken
        // and one of 11 stops the reading.
        if (size > kMaximumBodyBytes - body.size()) {
          too_large = true;
          return false;
        }
        body.append(data, size);
        return true;
      });
      if (!read) {
        // What is left of the body must not be taken for the next request.
        GuardedServer::close_after_response();
        // The library refuses a declared length over the cap itself, with 413.
        if (too_large || res.status == 413) {
          send_error(res, 413, "Request body is larger than " +
                                   std::to_string(kMaximumBodyBytes / (1024 * 1024)) + " MiB");
        } else {
          send_error(res, 400, "Request body could not be read");
        }
        return;
      }
      // The library leaves the body empty on reader routes; this call owns the request.
      const_cast<Request&>(req).body = std::move(body);
      handler(req, res);
    };
  }

  // Any other route with a body: its body is never read.
  httplib::Server::HandlerWithContentReader no_route() {
    // The body stays unread on the connection, so the connection is closed after the answer;
    // otherwise the leftover bytes would be parsed as the next request.
    return [](const Request&, Response& res, const httplib::ContentReader&) {
      GuardedServer::close_after_response();
      send_error(res, 404, reason_for(404));
    };
  }

  static bool json_content_type(const Request& req) {
    std::string type = req.get_header_value("Content-Type");
    // "Application/JSON ; charset=utf-8" becomes "application/json": the parameters are cut at the
    // semicolon, trailing spaces go, and the rest is lowered. Without a semicolon find gives npos
    // and substr keeps the whole text. A missing header gives an empty type, which does not match.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type == "application/json";
  }

  // Test controls: loopback, the run's token, and JSON bodies only, so that no web
  // page can drive them with a plain cross-origin form or text POST.
  httplib::Server::Handler admin(Fn fn) {
    // The checks run from cheapest to most specific: peer address (403), token (401), then content
    // type (415). The last one skips GET, which carries no body here. The handler runs after all
    // of them have passed.
    return wrap([this, fn = std::move(fn)](const Request& req, Response& res) {
      if (!is_loopback(req)) throw HttpError{403, "Admin endpoints answer on loopback only"};
      // An unset token closes the admin endpoints altogether. Without this test an absent header,
      // which reads as an empty string, would be compared with an empty token.
      if (s.admin_token_.empty() ||
          !constant_time_equal(req.get_header_value(kAdminTokenHeader), s.admin_token_)) {
        throw HttpError{401, std::string("Admin endpoints need the token printed at start in \"") +
                                 kAdminTokenHeader + "\""};
      }
      if (req.method != "GET" && !json_content_type(req)) {
        throw HttpError{415, "Admin endpoints take an application/json body"};
      }
      fn(req, res);
    });
  }

  // The store is asked by the token's SHA-256, the form in which issue_tokens saved it. Asking for
  // TokenKind::access keeps a refresh token from working as a bearer. Unknown and expired tokens
  // get the same message.
  std::string require_user(const Request& req) {
    const std::string token = bearer_token(req);
    if (token.empty()) throw HttpError{401, "Missing bearer token"};
    auto user = s.store_.user_for_token(sha256_hex(token), TokenKind::access, s.now_ms());
    if (!user) throw HttpError{401, "Invalid or expired token"};
    return *user;
  }

  // The plain tokens leave in this answer alone; the store receives their hashes, so they cannot
  // be read back later. Both lifetimes count from the same instant, and the access and refresh
  // kinds keep each token to its own use.
  ordered_json issue_tokens(const UserRecord& user) {
    const std::string token = random_token();
    const std::string refresh = random_token();
    const auto now = s.now_ms();
    s.store_.add_token(sha256_hex(token), user.id, TokenKind::access, now + s.token_ttl_ms_);
    s.store_.add_token(sha256_hex(refresh), user.id, TokenKind::refresh, now + s.refresh_ttl_ms_);
    ordered_json out;
    out["token"] = token;
    out["refresh_token"] = refresh;
    out["user"] = user_json(user);
    return out;
  }

  // Tries the ways to sign in in a fixed order and lets the first one present decide: Facebook
  // token, Apple token, password, refresh token. A body with both a password and a refresh token
  // is therefore judged by the password alone. An empty e-mail, password or refresh token counts
  // as missing and leads to the final 400.
  void login(const Request& req, Response& res) {
    const json body = parse_object(req);
    // Read before a way is chosen, so a wrong type in one of these gives 400 even when a Facebook
    // or Apple token is present.
    const auto email = opt_string(body, "email");
    const auto password = opt_string(body, "password");
    const auto refresh = opt_string(body, "refresh_token");
    if (const auto fb = opt_string(body, "fb_token")) {
      const auto who = s.web_sign_in_.facebook_token_owner(*fb, s.now_ms());
      if (!who) throw HttpError{401, "Invalid Facebook token"};
      auto user = s.store_.find_linked_user(Store::Link::facebook, who->id);
      if (!user) {
        // The first Facebook sign-in makes the account, unless the address has one already.
        UserRecord made;
        made.email = who->email;
        made.first_name = who->first_name;
        made.last_name = who->last_name;
        made.facebook_id = who->id;
        // The account needs some password hash, so it gets a random password that is not kept or
        // sent, and password sign-in stays closed to it. A false result means the address is
        // taken. The existing account is not linked silently; the caller gets 401.
        if (!s.create_account(made, random_token())) {
          throw HttpError{401, "No account is linked with this Facebook user"};
        }
        // create_account filled in made.id, and the record is read back so that the answer shows
        // what the store holds.
        user = s.store_.find_user(made.id);
      }
      send_json(res, 200, issue_tokens(*user));
      return;
    }
    if (const auto apple = opt_string(body, "apple_identity_token")) {
      const auto who = s.web_sign_in_.apple_token_owner(*apple, std::nullopt, s.now_ms());
      if (!who) throw HttpError{401, "Invalid Apple identity token"};
      // An Apple user without an account signs up with the token first.
      const auto user = s.store_.find_linked_user(Store::Link::apple, who->id);
      if (!user) throw HttpError{401, "No account is linked with this Apple user"};
      send_json(res, 200, issue_tokens(*user));
      return;
    }
    if (email && !email->empty() && password && !password->empty()) {
      // The pair is the user record and the stored password hash. A wrong password and an unknown
      // e-mail end in the same 401.
      const auto found = s.store_.find_login(*email);
      bool ok = false;
      if (found) {
        ok = verify_password(*password, found->second);
      } else {
        verify_password(*password, s.dummy_hash_);  // same cost as a real check
      }
      if (!ok) throw HttpError{401, "Invalid e-mail or password"};
      send_json(res, 200, issue_tokens(found->first));
      return;
    }
    if (email && !email->empty() && refresh && !refresh->empty()) {
      // The refresh token alone is not enough: the e-mail sent with it must belong to the same
      // user. An unknown token leaves user empty, an unknown address leaves owner empty, and all
      // three failures share one message.
      const auto user_id =
          s.store_.user_for_token(sha256_hex(*refresh), TokenKind::refresh, s.now_ms());
      const auto user = user_id ? s.store_.find_user(*user_id) : std::nullopt;
      const auto owner = s.store_.find_login(*email);
      if (!user || !owner || owner->first.id != user->id) {
        throw HttpError{401, "Invalid or expired refresh token"};
      }
      send_json(res, 200, issue_tokens(*user));
      return;
    }
    throw HttpError{400, "\"email\" and \"password\" are required"};
  }

  // Chooses between the Apple, Facebook and password forms, in that order. The linked forms verify
  // the token first and then share register_linked. The password form checks all its fields before
  // create_account, so a refused request leaves no account behind.
  void register_user(const Request& req, Response& res) {
    const json body = parse_object(req);
    if (const auto apple = opt_string(body, "apple_identity_token")) {
      const auto code = opt_string(body, "apple_authorization_code");
      // A missing code is treated like a bad token and ends in the 401 below; sign-up needs the
      // code, while login passes nullopt for it.
      const auto who = code ? s.web_sign_in_.apple_token_owner(*apple, code, s.now_ms()) : std::nullopt;
      if (!who) throw HttpError{401, "Invalid Apple identity token or authorization code"};
      register_linked(body, Store::Link::apple, who->id, res);
      return;
    }
    if (const auto fb = opt_string(body, "fb_token")) {
      const auto who = s.web_sign_in_.facebook_token_owner(*fb, s.now_ms());
      if (!who) throw HttpError{401, "Invalid Facebook token"};
      register_linked(body, Store::Link::facebook, who->id, res);
      return;
    }
    // A code without its identity token is an incomplete Apple request. Without this line it would
    // go on as a password sign-up and get a misleading message.
    if (opt_string(body, "apple_authorization_code")) throw HttpError{400, "\"apple_identity_token\" is required"};
    UserRecord user;
    // Missing fields become empty strings, which the two checks below refuse, so absent and empty
    // get the same answer.
    user.email = opt_string(body, "email").value_or("");
    const std::string password = opt_string(body, "password").value_or("");
    if (!valid_email(user.email)) throw HttpError{400, "\"email\" must be an e-mail address"};
    if (password.empty()) throw HttpError{400, "\"password\" is required"};
    user.first_name = opt_string(body, "first_name");
    user.last_name = opt_string(body, "last_name");
    user.phone = opt_string(body, "phone");
    user.hide_number = opt_bool(body, "hide_number").value_or(false);
    // Fills in user.id, which the lookup for the answer below needs.
    if (!s.create_account(user, password)) {
      throw HttpError{409, "An account with this e-mail already exists"};
    }
    send_json(res, 201, user_json(*s.store_.find_user(user.id)));
  }

  // An account for a Facebook or Apple user: no password of its own.
  void register_linked(const json& body, Store::Link link, const std::string& provider_id, Response& res) {
    // Tested before the e-mail, so a second sign-up with the same provider user gets this message
    // even if it names a new address. The provider id comes from the verified token, not from the
    // request body.
    if (s.store_.find_linked_user(link, provider_id)) {
      throw HttpError{409, "An account is already linked with this user"};
    }
    UserRecord user;
    user.email = opt_string(body, "email").value_or("");
    if (!valid_email(user.email)) throw HttpError{400, "\"email\" must be an e-mail address"};
    user.first_name = opt_string(body, "first_name");
    user.last_name = opt_string(body, "last_name");
    (link == Store::Link::apple ? user.apple_id : user.facebook_id) = provider_id;
    // A random password, not kept anywhere in plain form, fills the required hash; the user signs
    // in through the linked provider instead.
    if (!s.create_account(user, random_token())) {
      throw HttpError{409, "An account with this e-mail already exists"};
    }
    send_json(res, 201, user_json(*s.store_.find_user(user.id)));
  }

  // Host names this server: a loopback name, with the port the server listens on or
  // none. A rebinding page's requests carry its own host name, which is never one of these.
  static bool host_is_this_server(const Request& req, int listening_port) {
    // A port of 0 or less matches no host at all. When listening on 8080, "localhost" and
    // "localhost:8080" match, while "localhost:9090" and "LOCALHOST" do not, since the comparison
    // is exact.
    if (listening_port <= 0) return false;
    const std::string host = req.get_header_value("Host");
    const std::string port = ":" + std::to_string(listening_port);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
      if (host == name || host == std::string(name) + port) return true;
    }
    return false;
  }

  // This server's own address as the browser reached it (checked by host_is_this_server).
  static std::string origin_of(const Request& req) {
    return "http://" + req.get_header_value("Host");
  }

  static void send_html(Response& res, const std::string& html) {
    res.status = 200;
    res.set_content(html, "text/html; charset=utf-8");
  }

  // An empty location is how the sign-in calls report a return address they refuse, so it becomes
  // a 400 and no redirect is sent.
  static void send_redirect(Response& res, const std::optional<std::string>& location) {
    if (!location) throw HttpError{400, "\"redirect_uri\" must be a page of this server"};
    res.status = 302;
    res.set_header("Location", *location);
  }

  // The stand-ins of the Facebook login dialog and of Sign in with Apple's authorize page.
  void install_web_sign_in(httplib::Server& svr) {
    // Names the Service member itself, so the lambdas that capture it by reference stay valid
    // after this method returns.
    auto& web = s.web_sign_in_;
    // Shows the dialog without deciding anything. The redirect address and the state go into the
    // page, and the confirm and cancel routes below expect them back as query parameters. The
    // address is checked here already, so no page is shown for a foreign one.
    svr.Get("/v2.12/dialog/oauth", wrap([](auto& q, auto& r) {
              if (q.get_param_value("response_type") != "token") {
                throw HttpError{400, "\"response_type\" must be \"token\""};
              }
              if (!WebSignIn::same_origin(origin_of(q), q.get_param_value("redirect_uri"))) {
                throw HttpError{400, "\"redirect_uri\" must be a page of this server"};
              }
              send_html(r, WebSignIn::facebook_dialog_page(q.get_param_value("redirect_uri"),
                                                           q.get_param_value("state")));
            }));
    // Needs the clock, unlike the cancel route, which calls a static function and so captures
    // nothing.
    svr.Get("/v2.12/dialog/oauth/confirm", wrap([this, &web](auto& q, auto& r) {
              send_redirect(r, web.facebook_continue(origin_of(q), q.get_param_value("redirect_uri"),
                                                     q.get_param_value("state"), s.now_ms()));
            }));
    svr.Get("/v2.12/dialog/oauth/cancel", wrap([](auto& q, auto& r) {
              send_redirect(r, WebSignIn::facebook_cancel(origin_of(q), q.get_param_value("redirect_uri"),
                                                          q.get_param_value("state")));
            }));
    // Rebuilds the whole Apple request from the query. The page, confirm and cancel routes each
    // call it, so no sign-in state has to be kept between the requests.
    const auto apple_request = [](const Request& q) {
      return WebSignIn::apple_request(q.get_param_value("client_id"), q.get_param_value("redirect_uri"),
                                      q.get_param_value("state"), q.get_param_value("nonce"),
                                      q.get_param_value("response_type"), q.get_param_value("response_mode"),
                                      q.get_param_value("scope"));
    };
    // An answer is either a page to show or an address to go to, with the page taking precedence.
    // No answer at all reaches send_redirect as nullopt and becomes its 400, which works because
    // this runs inside wrap.
    const auto send_apple = [](Response& r, const std::optional<WebSignIn::AppleAnswer>& answer) {
      if (answer && answer->page) send_html(r, *answer->page);
      else send_redirect(r, answer ? answer->redirect : std::nullopt);
    };
    svr.Get("/auth/authorize", wrap([apple_request](auto& q, auto& r) {
              const auto request = apple_request(q);
              if (!request.error.empty()) throw HttpError{400, request.error};
              if (!WebSignIn::same_origin(origin_of(q), request.redirect_uri)) {
                throw HttpError{400, "\"redirect_uri\" must be a page of this server"};
              }
              send_html(r, WebSignIn::apple_authorize_page(request));
            }));
    svr.Get("/auth/authorize/confirm", wrap([this, &web, apple_request, send_apple](auto& q, auto& r) {
              send_apple(r, web.apple_continue(origin_of(q), apple_request(q), s.now_ms()));
            }));
    svr.Get("/auth/authorize/cancel", wrap([apple_request, send_apple](auto& q, auto& r) {
              send_apple(r, WebSignIn::apple_cancel(origin_of(q), apple_request(q)));
            }));
    // The deployment's redirect page: a posted answer goes on to the web view in the
    // fragment of the same page.
    post(svr, "/auth/apple/redirect", wrap([](auto& q, auto& r) {
           // The body is form-encoded and not JSON, so it goes through httplib's query parser.
           // Params can hold a name several times; the map keeps one value for each.
           httplib::Params posted;
           httplib::detail::parse_query_text(q.body, posted);
           std::map<std::string, std::string> fields(posted.begin(), posted.end());
           // 303 makes the browser follow with a GET, which the landing route below answers at the
           // same path. A browser does not send the fragment to the server, so the fields stay on
           // its side.
           r.status = 303;
           r.set_header("Location", WebSignIn::apple_hand_on(origin_of(q) + "/auth/apple/redirect", fields));
         }));
    for (const char* landing : {"/connect/login_success.html", "/connect/elsewhere.html", "/auth/apple/redirect"}) {
      svr.Get(landing, wrap([](auto&, auto& r) { send_html(r, WebSignIn::landing_page("Signed in")); }));
    }
  }

  // A token can pass while its user is missing from the store, so the lookup is checked again and
  // gives 404 rather than reading an empty optional.
  UserRecord current_user(const std::string& user_id) {
    auto user = s.store_.find_user(user_id);
    if (!user) throw HttpError{404, "User not found"};
    return *user;
  }

  // Loads the full record, overlays the fields that were sent and writes the record back. Absent
  // and null fields keep their value. The answer is read again from the store after the write, so
  // it shows the saved state.
  void update_me(const Request& req, Response& res, const std::string& user_id) {
    const json body = parse_object(req);
    UserRecord user = current_user(user_id);
    if (auto email = opt_string(body, "email")) {
      if (!valid_email(*email)) throw HttpError{400, "\"email\" must be an e-mail address"};
      user.email = *email;
    }
    if (auto v = opt_string(body, "first_name")) user.first_name = v;
    if (auto v = opt_string(body, "last_name")) user.last_name = v;
    if (auto v = opt_string(body, "phone")) user.phone = v;
    if (auto v = opt_string(body, "default_dsp_params_id")) {
      // An empty string is the way to remove the default, since null means "not sent".
      user.default_dsp_params_id = v->empty() ? std::nullopt : v;
    }
    if (auto v = opt_bool(body, "hide_number")) user.hide_number = *v;
    if (auto v = opt_bool(body, "phone_verified")) user.phone_verified = *v;
    // The default is checked where it is written: a set deleted meanwhile never becomes it.
    switch (s.store_.update_user(user, s.deployment_.passthrough_dsp_parameters_id)) {
      case Store::UserUpdate::done: break;
      case Store::UserUpdate::email_taken:
        throw HttpError{409, "An account with this e-mail already exists"};
      case Store::UserUpdate::no_such_set:
        throw HttpError{400, "\"default_dsp_params_id\" names no parameter set of this user"};
    }
    send_json(res, 200, user_json(current_user(user_id)));
  }

  void password_reset(const Request& req, Response& res) {
    const json body = parse_object(req);
    const auto email = opt_string(body, "email");
    // Only the form of the address is checked; a well-formed one gets the same empty object in any
    // case.
    if (!email || !valid_email(*email)) throw HttpError{400, "\"email\" must be an e-mail address"};
    // Same answer whether or not the account exists: the endpoint must not reveal accounts.
    s.store_.record_password_reset(*email, s.now_ms());
    send_empty(res);
  }

  // The flag is worked out by comparing the user's default id with the set's id. Handlers call
  // this after set_default, so the answer shows the outcome. The result holds a value in every
  // case: a missing user gives false.
  std::optional<bool> default_flag(const DspSetRecord& set, const std::string& user_id) {
    const auto user = s.store_.find_user(user_id);
    return user && user->default_dsp_params_id == set.id;
  }

  // One statement each way, so marking a set that a concurrent request deletes
  // cannot leave the user's default naming it.
  void set_default(const std::string& user_id, const DspSetRecord& set, std::optional<bool> flag) {
    // Three cases: no flag leaves the default as it is, false clears this set as the default, and
    // true makes it the default. The 404 covers a set that is gone by the time the store is asked.
    if (!flag) return;
    if (!*flag) {
      s.store_.clear_default_set(user_id, set.id);
    } else if (!s.store_.make_default_set(user_id, set.id)) {
      throw HttpError{404, "Parameter set not found"};
    }
  }

  // A set may belong to the flat profile or to one of the user's own hearing profiles.
  void check_hearing_profile(const json& body, const std::string& user_id) {
    const auto named = opt_string(body, "hearing_profile_id");
    // The app sends "" for a set made from no hearing profile (a sample's copy).
    if (!named || named->empty()) return;
    // The flat profile is known by the deployment's id, so it is accepted without a lookup among
    // the user's own profiles.
    const bool flat = !s.deployment_.flat_profile_id.empty() && *named == s.deployment_.flat_profile_id;
    if (!flat && !s.store_.find_hearing_profile(*named, user_id)) {
      throw HttpError{400, "\"hearing_profile_id\" names no hearing profile of this user"};
    }
  }

  // Writes the JSON array as text, one append_set_text per set, and so avoids building one large
  // document. The is_default key appears if the query asks for it; other values than true, 1,
  // false and 0 give 400. An account without sets gets "[]".
  void list_sets(const Request& req, Response& res, const std::string& user_id) {
    bool embed = false;
    if (req.has_param("embed_is_default")) {
      const std::string v = req.get_param_value("embed_is_default");
      if (v == "true" || v == "1") {
        embed = true;
      } else if (v != "false" && v != "0") {
        throw HttpError{400, "\"embed_is_default\" must be true or false"};
      }
    }
    const auto user = current_user(user_id);
    const auto sets = s.store_.list_sets(user_id);
    // An estimate for reserve: 2 for the brackets, and per set 512 for the fields and comma plus
    // the parameters text. Three sets of 4000 bytes each give 2 + 3 * 4512 = 13538. If the
    // estimate is too low the string simply grows, so it affects speed and not the result.
    std::size_t size = 2;
    for (const auto& set : sets) size += 512 + (set.parameters_json ? set.parameters_json->size() : 0);
    std::string out;
    out.reserve(size);
    out += '[';
    for (const auto& set : sets) {
      // A size above 1 means that something follows the opening bracket, so this is not the first
      // set and needs a comma.
      if (out.size() > 1) out += ',';
      append_set_text(out, set, embed ? std::optional<bool>(user.default_dsp_params_id == set.id)
                                      : std::nullopt);
    }
    out += ']';
    res.status = 200;
    res.body = std::move(out);  // set_content would copy it
    res.set_header("Content-Type", kJsonContentType);
  }

  // Serves two routes. With an id from the path, the route has already checked the profile, and
  // that id wins over one in the body. Without it, the body's own id is checked here. The id, the
  // user and the timestamp are set by the server and not taken from the request.
  void create_set(const Request& req, Response& res, const std::string& user_id,
                  std::optional<std::string> hearing_profile_id) {
    const json body = parse_object(req);
    DspSetRecord set;
    set.id = new_uuid();
    set.user_id = user_id;
    apply_set_fields(body, set);
    if (hearing_profile_id) {
      // Has to come after apply_set_fields, which may just have copied a different id from the
      // body.
      set.hearing_profile_id = hearing_profile_id;
    } else {
      check_hearing_profile(body, user_id);
    }
    if (!set.type) set.type = kGenericType;
    // A copy of an existing set (a preset, say) must not pass for the original.
    const auto stable = opt_string(body, "stable_id");
    // The client's stable id is kept if this user has no set with it yet. A copy that still
    // carries "light_speech_clarity_stereo" gets a new UUID while the original exists. A missing
    // or empty one gets a UUID as well.
    set.stable_id = (stable && !stable->empty() && !s.store_.stable_id_in_use(user_id, *stable))
                        ? *stable
                        : new_uuid();
    set.timestamp_ms = s.now_ms();
    // The set must exist before set_default names it as the user's default.
    s.store_.insert_set(set);
    set_default(user_id, set, opt_bool(body, "is_default"));
    send_json(res, 201, set_json(set, default_flag(set, user_id)));
  }

  // The id comes from the first capture group of the route pattern. The lookup takes the user id
  // too, so another user's set gets the same 404 as an unknown one.
  DspSetRecord own_set(const Request& req, const std::string& user_id) {
    auto set = s.store_.find_set(req.matches[1].str(), user_id);
    if (!set) throw HttpError{404, "Parameter set not found"};
    return *set;
  }

  // Starts from the stored record, so fields that are not sent keep their values, and an unknown
  // set gives 404 before the body is parsed. The stable id cannot be changed here, as
  // apply_set_fields does not touch it.
  void update_set(const Request& req, Response& res, const std::string& user_id) {
    DspSetRecord set = own_set(req, user_id);
    const json body = parse_object(req);
    apply_set_fields(body, set);
    // Works on the local copy's source, the body, before the store is written, so a refused
    // profile id is not saved.
    check_hearing_profile(body, user_id);
    // Renewed on each update, even one that changes no field.
    set.timestamp_ms = s.now_ms();
    s.store_.update_set(set);
    set_default(user_id, set, opt_bool(body, "is_default"));
    send_json(res, 200, set_json(set, default_flag(set, user_id)));
  }

  void create_hearing_profile(const Request& req, Response& res, const std::string& user_id) {
    const json body = parse_object(req);
    HearingProfileRecord p;
    p.id = new_uuid();
    p.user_id = user_id;
    p.type = opt_string(body, "type");
    p.name = opt_string(body, "name");
    // The default if the client sends no timestamp. An integer replaces it as it stands, so it has
    // to be in milliseconds. A string goes through parse_timestamp, and one that cannot be read
    // gives 400, as do fractions and other types.
    p.timestamp_ms = s.now_ms();
    if (const auto ts = body.find("timestamp"); ts != body.end() && !ts->is_null()) {
      if (ts->is_number_integer()) {
        p.timestamp_ms = ts->get<std::int64_t>();
      } else if (auto parsed = ts->is_string() ? parse_timestamp(ts->get<std::string>())
                                               : std::nullopt) {
        p.timestamp_ms = *parsed;
      } else {
        throw HttpError{400, "\"timestamp\" must be a date string"};
      }
    }
    if (const auto info = body.find("client_info"); info != body.end() && !info->is_null()) {
      if (!info->is_object()) throw HttpError{400, "\"client_info\" must be an object"};
      p.client_version = opt_string(*info, "version");
      p.client_user_agent = opt_string(*info, "user_agent");
    }
    s.store_.insert_hearing_profile(p);
    send_json(res, 201, profile_json(p));
  }

  // Builds a list of name and value pairs from the deployment settings. An id that is not
  // configured is left out instead of being listed as empty, so clients have to expect a missing
  // entry.
  ordered_json meta_infos() {
    ordered_json out = ordered_json::array();
    if (!s.deployment_.flat_profile_id.empty()) {
      // The outer braces hold two pairs that each start with a string, which the JSON library
      // turns into one object and not into a nested array.
      out.push_back({{"name", "flat_profile_id"}, {"value", s.deployment_.flat_profile_id}});
    }
    if (!s.deployment_.passthrough_dsp_parameters_id.empty()) {
      out.push_back({{"name", "passthrough_dsp_parameters_id"},
                     {"value", s.deployment_.passthrough_dsp_parameters_id}});
    }
    ordered_json ids = ordered_json::array();
    for (const auto& sample : sample_profiles()) ids.push_back(sample.stable_id);
    out.push_back({{"name", "sample_profile_stable_ids"}, {"value", ids}});
    return out;
  }

  // Works in passes over the batch: client check, validation, quota, then storing. Nothing is
  // written until the earlier passes have accepted the whole batch, so a malformed last event or a
  // full quota stores none of it. Reject rules act per event in the last pass and may leave a
  // batch partly stored.
  void record_events(const Request& req, Response& res) {
    const std::string client_auth = req.get_header_value("X-XR-Client-Auth");
    bool client_ok = false;
    for (const auto& client : s.deployment_.clients) {
      // The comparison stands to the left of the "or" so that it runs for each client. The other
      // way round, the first match would skip the rest, and the time taken would depend on the
      // position in the list.
      client_ok = constant_time_equal(client_auth, client.header_value) || client_ok;
    }
    if (client_auth.empty()) throw HttpError{401, "Missing client credentials"};
    if (!client_ok) throw HttpError{401, "Invalid client credentials"};
    // parse_body rather than parse_object, because the body is an array.
    const json body = parse_body(req);
    if (!body.is_array()) throw HttpError{400, "Request body must be a JSON array of events"};
    // The app sends at most its 1,000 kept events in one batch, each a few hundred bytes.
    if (body.size() > kMaxEventsPerRequest) throw HttpError{413, "Too many events in one request"};
    for (const auto& event : body) {
      if (!event.is_object()) throw HttpError{400, "Every event must be a JSON object"};
      // Measures the event written out again without spaces, so the client's formatting does not
      // count against it.
      if (event.dump().size() > kMaxEventBytes) throw HttpError{413, "An event is too large"};
      const auto id = event.find("event_id");
      if (id != event.end() && !id->is_null() && !id->is_number_integer()) {
        throw HttpError{400, "\"event_id\" must be an integer"};
      }
      // Called for their checks; the results are dropped. A wrong type or an overlong text throws
      // here, before anything is stored.
      opt_string(event, "event_type");
      opt_string(event, "device_id");
      opt_string(event, "user_id");
    }
    // The bearer is optional here: events are sent signed out too.
    std::optional<std::string> token_user;
    // A bearer that is unknown or expired does not fail the request; the events then count as sent
    // without a signed-in user.
    if (const std::string token = bearer_token(req); !token.empty()) {
      token_user = s.store_.user_for_token(sha256_hex(token), TokenKind::access, s.now_ms());
    }
    // Every owner (a user, or a device while signed out) keeps at most its quota.
    std::map<std::string, std::int64_t> incoming;
    // Groups the batch by owner: the event's own user_id, else the token's user, else its device.
    // The prefix keeps a user and a device with the same id apart. An event with none of the three
    // is counted under an empty device id.
    for (const auto& event : body) {
      auto owner = opt_string(event, "user_id");
      if (!owner) owner = token_user;
      incoming[owner ? "user:" + *owner : "device:" + opt_string(event, "device_id").value_or("")]++;
    }
    for (const auto& [owner, count] : incoming) {
      const bool user = owner.rfind("user:", 0) == 0;
      // Cuts at the first colon, so an id with colons of its own stays whole: "user:a:b" gives
      // "a:b".
      const std::string id = owner.substr(owner.find(':') + 1);
      // Reaching the quota is allowed, passing it is not: with a quota of 100 and 95 stored, 5
      // more pass and 6 are refused. One owner over the limit refuses the whole batch. Events that
      // a reject rule will turn away are counted as well, since the rules apply later.
      if (s.store_.count_events(user ? std::optional<std::string>(id) : std::nullopt,
                                user ? std::nullopt : std::optional<std::string>(id)) + count > s.event_quota_) {
        throw HttpError{429, "Too many events stored for this user"};
      }
    }
    // A copy, so the lock is not held during the store writes and an admin call can replace the
    // rules meanwhile. The rule pointer used below points into this copy.
    std::vector<RejectRule> rules;
    {
      std::lock_guard lock(s.rules_mutex_);
      rules = s.reject_rules_;
    }
    ordered_json errors = ordered_json::array();
    for (const auto& event : body) {
      EventRecord record;
      record.device_id = opt_string(event, "device_id");
      if (const auto id = event.find("event_id"); id != event.end() && !id->is_null()) {
        record.event_id = id->get<std::int64_t>();
      }
      record.event_type = opt_string(event, "event_type");
      record.user_id = opt_string(event, "user_id");
      if (!record.user_id) record.user_id = token_user;
      const RejectRule* rule = nullptr;
      // There is no break, so the last of several rules for the same type wins. An event without a
      // type matches no rule.
      for (const auto& r : rules) {
        if (record.event_type == r.event_type) rule = &r;
      }
      if (rule) {
        ordered_json error;
        // Without an event_id the entry carries just the retryable flag, and the client cannot
        // tell from it which event was meant.
        if (record.event_id) error["event_id"] = *record.event_id;
        error["retryable"] = rule->retryable;
        errors.push_back(error);
        continue;
      }
      record.received_ms = s.now_ms();
      // Keeps the entire event as text, including keys that are not read here; the admin event
      // list parses it back.
      record.body_json = event.dump();
      s.store_.insert_event(record);
    }
    // The other events of the batch are stored by now, even though the status is 400. The list
    // names the refused ones and says whether sending them again makes sense.
    if (!errors.empty()) {
      const ordered_json detail{{"errors", errors}};
      // The list travels as text inside the message string, as in
      // {"message":"{\"errors\":[...]}"}, so a client has to parse it a second time.
      send_error(res, 400, detail.dump());
      return;
    }
    send_empty(res);
  }

  // Routes with a body should be registered through post, put or del and not on the server
  // directly, or the size cap of with_body is skipped.
  void post(httplib::Server& svr, const std::string& pattern, httplib::Server::Handler handler) {
    svr.Post(pattern, with_body(std::move(handler)));
  }
  void put(httplib::Server& svr, const std::string& pattern, httplib::Server::Handler handler) {
    svr.Put(pattern, with_body(std::move(handler)));
  }
  void del(httplib::Server& svr, const std::string& pattern, httplib::Server::Handler handler) {
    svr.Delete(pattern, with_body(std::move(handler)));
  }

  // Registers all routes and the server-wide hooks. httplib tries the patterns of a method in the
  // order they were added and takes the first that matches the full path, so the order of the
  // calls matters. The "/?" at the end of a pattern allows a trailing slash.
  void install(httplib::Server& svr) {
    const std::string v0 = "/v0";
    // Captures one path segment; a slash ends it, so longer paths do not match. Handlers read it
    // as matches[1].
    const std::string id = "([^/]+)";

    post(svr, v0 + "/auth/login/?", wrap([this](auto& q, auto& r) { login(q, r); }));
    post(svr, v0 + "/users/?", wrap([this](auto& q, auto& r) { register_user(q, r); }));
    svr.Get(v0 + "/user/?", authed([this](auto&, auto& r, auto& u) {
              send_json(r, 200, user_json(current_user(u)));
            }));
    put(svr, v0 + "/user/?", authed([this](auto& q, auto& r, auto& u) { update_me(q, r, u); }));
    del(svr, v0 + "/user/?", authed([this](auto&, auto& r, auto& u) {
                 s.store_.delete_user(u);
                 send_empty(r);
               }));
    post(svr, v0 + "/password_reset/?", wrap([this](auto& q, auto& r) { password_reset(q, r); }));

    svr.Get(v0 + "/user/dsp_params/?",
            authed([this](auto& q, auto& r, auto& u) { list_sets(q, r, u); }));
    post(svr, v0 + "/user/dsp_params/?",
             authed([this](auto& q, auto& r, auto& u) { create_set(q, r, u, std::nullopt); }));
    svr.Get(v0 + "/dsp_params/" + id + "/?", authed([this](auto& q, auto& r, auto& u) {
              const auto set = own_set(q, u);
              send_json(r, 200, set_json(set, default_flag(set, u)));
            }));
    put(svr, v0 + "/dsp_params/" + id + "/?",
            authed([this](auto& q, auto& r, auto& u) { update_set(q, r, u); }));
    del(svr, v0 + "/dsp_params/" + id + "/?", authed([this](auto& q, auto& r, auto& u) {
                 if (!s.store_.delete_set(q.matches[1].str(), u)) {
                   throw HttpError{404, "Parameter set not found"};
                 }
                 send_empty(r);
               }));
    post(svr, v0 + "/hearing_profiles/" + id + "/dsp_params/?",
             authed([this](auto& q, auto& r, auto& u) {
               const std::string profile = q.matches[1].str();
               // create_set takes an id from the path without checking it, so the check is done
               // here. An unknown profile gives 404, as it is part of the address; the same
               // mistake in a body gives 400.
               const bool flat =
                   !s.deployment_.flat_profile_id.empty() && profile == s.deployment_.flat_profile_id;
               if (!flat && !s.store_.find_hearing_profile(profile, u)) {
                 throw HttpError{404, "Hearing profile not found"};
               }
               create_set(q, r, u, profile);
             }));

    post(svr, v0 + "/user/hearing_profiles/?",
             authed([this](auto& q, auto& r, auto& u) { create_hearing_profile(q, r, u); }));
    svr.Get(v0 + "/user/hearing_profiles/?", authed([this](auto&, auto& r, auto& u) {
              ordered_json out = ordered_json::array();
              for (const auto& p : s.store_.list_hearing_profiles(u)) out.push_back(profile_json(p));
              send_json(r, 200, out);
            }));
    svr.Get(v0 + "/hearing_profiles/" + id + "/?", authed([this](auto& q, auto& r, auto& u) {
              const auto p = s.store_.find_hearing_profile(q.matches[1].str(), u);
              if (!p) throw HttpError{404, "Hearing profile not found"};
              send_json(r, 200, profile_json(*p));
            }));

    svr.Get(v0 + "/meta_infos/?", wrap([this](auto&, auto& r) { send_json(r, 200, meta_infos()); }));
    svr.Get(v0 + "/meta_infos/" + id + "/?", wrap([this](auto& q, auto& r) {
              // The list is built anew for each request and searched by name. An id that is not
              // configured is absent from it and so gets the same 404 as an unknown name.
              for (const auto& entry : meta_infos()) {
                if (entry["name"] == q.matches[1].str()) {
                  send_json(r, 200, entry);
                  return;
                }
              }
              throw HttpError{404, "Unknown meta information name"};
            }));
    svr.Get(v0 + "/version/?", wrap([](auto&, auto& r) {
              send_json(r, 200,
                        ordered_json{{"version", VELLIQ_DEV_BACKEND_VERSION},
                                     {"build", "dev-backend"},
                                     {"git_sha", "unknown"}});
            }));
    post(svr, v0 + "/events/?", wrap([this](auto& q, auto& r) { record_events(q, r); }));
    // The app's update feed: the newest release and its download page.
    svr.Get(v0 + "/app/update-feed.json", wrap([this](auto&, auto& r) {
              // Held while both values are read, so the answer cannot pair a new version with an
              // old address.
              std::lock_guard lock(s.feed_mutex_);
              send_json(r, 200, ordered_json{{"version", s.feed_version_}, {"url", s.feed_url_}});
            }));

    install_web_sign_in(svr);
    install_admin(svr);
    // Last, so they match only what no route above took.
    svr.Post(".*", no_route());
    svr.Put(".*", no_route());
    svr.Patch(".*", no_route());
    svr.Delete(".*", no_route());
    // Requests are never compressed by the app; an unpacked body could outgrow any cap.
    svr.set_pre_routing_handler([this](const Request& req, Response& res) {
      // A web page can reach 127.0.0.1 under a name of its own (DNS rebinding); the
      // sign-in pages build their redirects from Host, so only our own address is served.
      if (!host_is_this_server(req, s.port_.load())) {
        GuardedServer::close_after_response();
        send_error(res, 421, "This server answers only to its own loopback address");
        return httplib::Server::HandlerResponse::Handled;
      }
      const std::string encoding = req.get_header_value("Content-Encoding");
      if (encoding.empty() || encoding == "identity") return httplib::Server::HandlerResponse::Unhandled;
      GuardedServer::close_after_response();
      send_error(res, 415, "Compressed request bodies are not accepted");
      return httplib::Server::HandlerResponse::Handled;
    });

    svr.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const Request&, Response& res) {
          // Fills in a JSON message when the library itself refused the request, for example a GET
          // that no route matches. An answer that already has a body keeps it.
          if (res.body.empty()) send_error(res, res.status, reason_for(res.status));
          return httplib::Server::HandlerResponse::Handled;
        }));
    // A last resort for what wrap does not catch, such as exceptions outside std::exception or
    // thrown by code that runs outside it.
    svr.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
      send_error(res, 500, "Internal server error");
    });
    // Logs the method, the path without its query, and the status. For errors the message is taken
    // back out of the answer's JSON; a body that is not such an object just leaves the line
    // shorter.
    svr.set_logger([](const Request& req, const Response& res) {
      std::string line = req.method + " " + req.path + " " + std::to_string(res.status);
      if (res.status >= 400) {
        // Messages are the service's own texts, never request content.
        const auto body = json::parse(res.body, nullptr, false);
        if (body.is_object() && body.contains("message") && body["message"].is_string()) {
          line += " " + body["message"].get<std::string>();
        }
      }
      log_line(line);
    });
  }

  void install_admin(httplib::Server& svr) {
    post(svr, "/__admin/expire_tokens/?", admin([this](auto& q, auto& r) {
               // An empty body is allowed and means that refresh tokens are left out. The content
               // type is still required, because admin has checked it before this runs.
               const json body = q.body.empty() ? json::object() : parse_object(q);
               s.store_.expire_tokens(s.now_ms(), opt_bool(body, "refresh").value_or(false));
               send_empty(r);
             }));
    post(svr, "/__admin/clock/?", admin([this](auto& q, auto& r) {
               const json body = parse_object(q);
               const auto it = body.find("advance_seconds");
               if (it == body.end() || !it->is_number_integer() || it->template get<std::int64_t>() < 0) {
                 throw HttpError{400, "\"advance_seconds\" must be a non-negative integer"};
               }
               // Each call adds to the offset: 60 and then 30 put the clock 90 seconds ahead.
               // Negative steps are refused, so time moves forward only. Token expiry and new
               // timestamps follow, since both use now_ms.
               s.clock_offset_ms_ += it->template get<std::int64_t>() * 1000;
               send_json(r, 200, ordered_json{{"now", format_timestamp(s.now_ms())}});
             }));
    put(svr, "/__admin/reject_events/?", admin([this](auto& q, auto& r) {
              const json body = parse_object(q);
              const auto it = body.find("rules");
              if (it == body.end() || !it->is_array()) throw HttpError{400, "\"rules\" must be an array"};
              // Built and checked in full before the lock is taken, so a bad rule leaves the old
              // list in force. The new list replaces the old one, and an empty array removes all
              // rules.
              std::vector<RejectRule> rules;
              for (const auto& rule : *it) {
                if (!rule.is_object()) throw HttpError{400, "every rule must be an object"};
                const auto type = opt_string(rule, "event_type");
                if (!type) throw HttpError{400, "\"event_type\" is required"};
                rules.push_back({*type, opt_bool(rule, "retryable").value_or(false)});
              }
              std::lock_guard lock(s.rules_mutex_);
              s.reject_rules_ = std::move(rules);
              send_empty(r);
            }));
    put(svr, "/__admin/update_feed/?", admin([this](auto& q, auto& r) {
              const json body = parse_object(q);
              const auto version = opt_string(body, "version");
              // Checks the characters only: digits and dots.
              if (!version || version->empty() || version->find_first_not_of("0123456789.") != std::string::npos) {
                throw HttpError{400, "\"version\" must be dotted numbers, e.g. \"1.2.0\""};
              }
              const auto url = opt_string(body, "url");
              if (url && url->rfind("https://", 0) != 0 && url->rfind("http://", 0) != 0) {
                throw HttpError{400, "\"url\" must be an http or https address"};
              }
              std::lock_guard lock(s.feed_mutex_);
              s.feed_version_ = *version;
              // Without a url the former address stays. Both values change under the one lock that
              // the feed route also takes.
              if (url) s.feed_url_ = *url;
              send_json(r, 200, ordered_json{{"version", s.feed_version_}, {"url", s.feed_url_}});
            }));
    put(svr, "/__admin/facebook_dialog/?", admin([this](auto& q, auto& r) {
              const json body = parse_object(q);
              // A missing value becomes an empty string and so ends in the same 400 as an unknown
              // name.
              const auto redirect = opt_string(body, "redirect").value_or("");
              if (redirect == "redirect_page") s.web_sign_in_.set_facebook_redirect(WebSignIn::FacebookRedirect::redirect_page);
              else if (redirect == "elsewhere") s.web_sign_in_.set_facebook_redirect(WebSignIn::FacebookRedirect::elsewhere);
              else if (redirect == "forged_state") s.web_sign_in_.set_facebook_redirect(WebSignIn::FacebookRedirect::forged_state);
              else throw HttpError{400, "\"redirect\" must be \"redirect_page\", \"elsewhere\" or \"forged_state\""};
              send_empty(r);
            }));
    // A large account without thousands of requests: copies of the presets, named
    // "Profile 1" and on, user-made, dated a millisecond apart (the first now).
    post(svr, "/__admin/profiles/?", admin([this](auto& q, auto& r) {
               const json body = parse_object(q);
               const auto email = opt_string(body, "email");
               if (!email) throw HttpError{400, "\"email\" is required"};
               const auto count = body.find("count");
               if (count == body.end() || !count->is_number_integer() || count->template get<std::int64_t>() < 1 ||
                   count->template get<std::int64_t>() > kMaximumSeededProfiles) {
                 throw HttpError{400, "\"count\" must be an integer from 1 to " +
                                          std::to_string(kMaximumSeededProfiles)};
               }
               const auto login = s.store_.find_login(*email);
               if (!login) throw HttpError{404, "No account has this e-mail"};
               // Each preset is written to text once and the text is reused, so seeding 20000 sets
               // does not serialize 20000 documents.
               std::vector<std::string> parameters;
               for (const auto& sample : sample_profiles()) parameters.push_back(sample.parameters.dump());
               const auto n = count->template get<std::int64_t>();
               const auto now = s.now_ms();
               std::vector<DspSetRecord> sets;
               sets.reserve(static_cast<std::size_t>(n));
               for (std::int64_t i = 0; i < n; ++i) {
                 DspSetRecord set;
                 set.id = new_uuid();
                 set.user_id = login->first.id;
                 // A fresh stable id, so the copies do not pass for the presets whose values they
                 // carry.
                 set.stable_id = new_uuid();
                 set.type = kGenericType;
                 set.optimization_algorithm_id = kManualOptimization;
                 set.processing_algorithm_id = kStereoProcessing;
                 set.name = "Profile " + std::to_string(i + 1);
                 set.timestamp_ms = now - i;
                 // Goes round the seven presets: i = 0 gives "Profile 1" with the first preset,
                 // and i = 7 gives "Profile 8" with the first one again, dated 7 ms before now.
                 set.parameters_json = parameters[static_cast<std::size_t>(i) % parameters.size()];
                 sets.push_back(std::move(set));
               }
               // Handed over in one call, after all the sets have been built.
               s.store_.insert_sets(sets);
               send_json(r, 200, ordered_json{{"added", n}});
             }));
    svr.Get("/__admin/events/?", admin([this](auto&, auto& r) {
              ordered_json out = ordered_json::array();
              // The stored texts are parsed again so that they become objects in the array and not
              // quoted strings.
              for (const auto& e : s.store_.list_events()) out.push_back(ordered_json::parse(e.body_json));
              send_json(r, 200, out);
            }));
  }
};

// Lifetimes come in seconds and are kept in milliseconds, so 3600 becomes 3600000. The dummy hash
// is made with the same iteration count as real passwords, which is what makes the check for an
// unknown e-mail cost the same. It reads the count from options, so it does not depend on the
// order in which the members are initialized.
Service::Service(Store& store, Deployment deployment, const Options& options)
    : store_(store),
      deployment_(std::move(deployment)),
      token_ttl_ms_(options.token_ttl_seconds * 1000),
      refresh_ttl_ms_(options.refresh_ttl_seconds * 1000),
      iterations_(options.pbkdf2_iterations),
      event_quota_(options.event_quota),
      dummy_hash_(hash_password("", options.pbkdf2_iterations)),
      admin_token_(options.admin_token),
      reject_rules_(options.reject_events),
      feed_version_(VELLIQ_DEV_BACKEND_VERSION) {}

// The one clock for token expiry and record timestamps: the system time plus the offset set by the
// admin call. Code that read the system clock directly would disagree with it after a clock
// change.
std::int64_t Service::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() +
         clock_offset_ms_.load();
}

// Creates the user together with the starting sets and returns false if the e-mail is taken. It
// writes the new id into user, which callers use to read the record back.
bool Service::create_account(UserRecord& user, const std::string& password) {
  // Saves the costly password hash when the address is already known. The result of create_user at
  // the end still decides, since another request may take the address in between.
  if (store_.email_exists(user.email)) return false;
  user.id = new_uuid();
  const auto hash = hash_password(password, iterations_);
  std::vector<DspSetRecord> sets;
  const auto now = now_ms();
  // Counts up by 1 ms per set to fix the order: the seven presets get now to now - 6, and the flat
  // set gets now - 7. With equal timestamps the order would be undefined.
  std::int64_t age = 0;
  for (const auto& sample : sample_profiles()) {
    DspSetRecord set;
    set.id = new_uuid();
    set.user_id = user.id;
    // The same in each account, and the id that meta_infos lists, so a client can recognize the
    // presets.
    set.stable_id = sample.stable_id;
    set.type = kGenericType;
    set.optimization_algorithm_id = kPresetOptimization;
    set.processing_algorithm_id = kStereoProcessing;
    set.name = sample.name;
    // Newest first lists the lightest preset first.
    set.timestamp_ms = now - age++;
    set.parameters_json = sample.parameters.dump();
    sets.push_back(std::move(set));
  }
  // The flat profile's neutral set, oldest of all: the wizard's starting point.
  if (!deployment_.flat_profile_id.empty()) {
    // Added if the deployment has a flat profile, because the set refers to it through
    // hearing_profile_id.
    DspSetRecord flat;
    flat.id = new_uuid();
    flat.user_id = user.id;
    flat.stable_id = flat_profile().stable_id;
    flat.hearing_profile_id = deployment_.flat_profile_id;
    flat.type = kGenericType;
    flat.optimization_algorithm_id = kInitialDefaultsOptimization;
    flat.processing_algorithm_id = kStereoProcessing;
    flat.name = flat_profile().name;
    flat.timestamp_ms = now - age++;
    flat.parameters_json = flat_profile().parameters.dump();
    sets.push_back(std::move(flat));
  }
  return store_.create_user(user, hash, sets);
}

// Goes through the same path as a sign-up, so the account also gets the starting sets. False means
// that the e-mail exists already.
bool Service::seed_user(const std::string& email, const std::string& password) {
  UserRecord user;
  user.email = email;
  return create_account(user, password);
}

// Defined here, where Routes is complete, because the unique_ptr in routes_ needs the full type to
// delete it.
Service::~Service() = default;

void Service::install(httplib::Server& server) {
  // Stored before the routes are registered, since the handlers keep its address. A second call
  // would destroy the object that handlers on an earlier server still point to.
  routes_ = std::make_unique<Routes>(Routes{*this});
  routes_->install(server);
}

// Atomic, because request threads read it in the host check. Call it with the port the server
// really got; with a wrong one, hosts that name the port are answered with 421.
void Service::set_listening_port(int port) { port_.store(port); }

}  // namespace dev_backend
