/*
 * Drives a development backend over HTTP and checks its answers, stored data and log from the
 * outside. GoogleTest builds a new fixture object per test, and the fixture starts its own backend
 * with one seeded account, so counts such as eight parameter sets are absolute and tests cannot
 * disturb one another. The usual path is login, then a bearer token passed to the get, put, post
 * or del helpers. The admin helpers use another header and steer the server's state: clock, token
 * expiry, event rules, bulk seeding. Two derived fixtures add command-line options, and the last
 * test starts the backend without a fixture because it expects the start to fail.
 */
#include "support/dev_backend_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <regex>
#include <set>

namespace {

using json = nlohmann::json;
using test_support::DevBackendOptions;
using test_support::DevBackendProcess;

constexpr const char* kEmail = "a@b.c";
// Distinctive on purpose of the log test, which searches the whole log for this text; a short
// common word could turn up there by chance.
constexpr const char* kPassword = "pw-Secret-123";

// The order counts: the new-user test compares this with the list answer element by element. The
// flat set is not here, since that test appends it as the eighth and last entry.
const std::vector<std::string> kSampleStableIds = {
    "light_speech_clarity_stereo", "speech_clarity_stereo", "enhanced_speech_clarity_stereo",
    "louder_and_slight_stereo",    "louder_and_fuller_stereo", "strong_speech_stereo",
    "stronger_speech_stereo"};

// Both ends belong to the range; the check uses "at least min" and "at most max".
struct Range {
  double min;
  double max;
};

// Every stereo key string with the declared range of the control it drives.
std::map<std::string, Range> expected_stereo_keys() {
  // Each side gets 7 single keys (scaler, two gains, four limiter values) and 5 keys for each of
  // 10 bands, so 7 + 50 = 57, and both sides together 114. The new-user test checks that total, so
  // a key added here changes the number there.
  std::map<std::string, Range> keys;
  // The explicit std::string type turns the literals into strings, so that the + below joins text.
  for (const std::string ch : {"left", "right"}) {
    // The side appears twice in most keys, once in this prefix and once further in, for example
    // "leftchannel-gain-0-left-band-gain". The scaler is the exception: "leftchannel-scaler".
    const std::string p = ch + "channel-";
    keys[p + "scaler"] = {0, 1};
    keys[p + "input-gain-" + ch] = {-80, 0};
    keys[p + "output-gain-" + ch] = {-40, 40};
    const std::string lim = p + "outputlimiter-" + ch + "-outputlimiter-";
    keys[lim + "threshold"] = {-60, 0};
    keys[lim + "ratio"] = {1, 100};
    keys[lim + "attack"] = {0.00001, 1};
    keys[lim + "release"] = {0.001, 1};
    for (int i = 0; i < 10; ++i) {
      const std::string band = std::to_string(i);
      keys[p + "gain-" + band + "-" + ch + "-band-gain"] = {0, 100};
      const std::string comp = p + "compressor-" + band + "-" + ch + "-compressor-";
      keys[comp + "threshold"] = {-60, 0};
      keys[comp + "ratio"] = {1, 100};
      // The lower bound differs from the limiter's attack above, 0.001 here against 0.00001 there,
      // so the two groups cannot share one range.
      keys[comp + "attack"] = {0.001, 1};
      keys[comp + "release"] = {0.001, 1};
    }
  }
  return keys;
}

// Gives derived fixtures a single expression to pass to the base constructor from their
// initializer list. It leaves seed_users alone; the fixture adds its account itself.
DevBackendOptions with_args(std::vector<std::string> args) {
  DevBackendOptions options;
  options.extra_args = std::move(args);
  return options;
}

// Owns one backend and one client for the length of a test. Helpers that take a path without "/v0"
// are for the product routes; the admin helpers and direct client_ calls need the whole path.
class DevBackendTest : public ::testing::Test {
 protected:
  // Takes the options by value so that the seed account can be added to whatever a derived fixture
  // passed. The entry has the form "e-mail:password". The backend has to be started before the
  // client is made, because host and port are asked from the running process.
  explicit DevBackendTest(DevBackendOptions options = {}) {
    options.seed_users.push_back(std::string(kEmail) + ":" + kPassword);
    backend_ = std::make_unique<DevBackendProcess>(std::move(options));
    client_ = std::make_unique<httplib::Client>(backend_->host(), backend_->port());
  }

  static std::string v0(const std::string& path) { return "/v0" + path; }

  // Takes headers instead of a token because callers differ: login sends none, profile calls send
  // a bearer, event calls send a client header. When no answer arrives the result is empty and
  // must not be dereferenced, hence the ASSERT_TRUE checks on results in the tests.
  httplib::Result post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers = {}) {
    return client_->Post(v0(path).c_str(), headers, body, "application/json");
  }
  httplib::Result put(const std::string& path, const std::string& body, const std::string& token) {
    return client_->Put(v0(path).c_str(), auth(token), body, "application/json");
  }
  httplib::Result get(const std::string& path, const std::string& token) {
    return client_->Get(v0(path).c_str(), auth(token));
  }
  httplib::Result del(const std::string& path, const std::string& token) {
    return client_->Delete(v0(path).c_str(), auth(token));
  }
  // The admin token comes from the running backend and is unrelated to the bearer tokens of
  // signed-in users, so admin calls keep working after those have expired.
  httplib::Headers admin_headers() const {
    return {{DevBackendProcess::kAdminTokenHeader, backend_->admin_token()}};
  }
  // The path goes out as given, without the "/v0" prefix that post() adds.
  httplib::Result admin(const std::string& path, const std::string& body) {
    return client_->Post(path.c_str(), admin_headers(), body, "application/json");
  }
  httplib::Result admin_put(const std::string& path, const std::string& body) {
    return client_->Put(path.c_str(), admin_headers(), body, "application/json");
  }
  // Reads back what the server has kept, so tests can tell an event that was answered with 200
  // from one that was really stored.
  json stored_events() { return body(client_->Get("/__admin/events/", admin_headers())); }

  static httplib::Headers auth(const std::string& token) {
    // An empty token means no Authorization header at all, not a header with an empty bearer.
    // Tests use this to send requests from someone who is not signed in.
    if (token.empty()) return {};
    return {{"Authorization", "Bearer " + token}};
  }

  // Uses EXPECT and an explicit return because GoogleTest's ASSERT macros return without a value
  // and do not compile in a function that returns json. With no answer the result is a null json.
  json login_response(const std::string& email = kEmail, const std::string& password = kPassword) {
    auto res = post("/auth/login/", json{{"email", email}, {"password", password}}.dump());
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << res->body;
    return json::parse(res->body);
  }
  std::string login(const std::string& email = kEmail, const std::string& password = kPassword) {
    // An answer object without a token gives an empty string. A null answer makes value() throw,
    // which ends the test as failed.
    return login_response(email, password).value("token", "");
  }

  // Dereferences the result unchecked and throws when the body is not JSON, so callers test the
  // result first wherever a missing answer should give a clear message.
  static json body(const httplib::Result& res) { return json::parse(res->body); }

  // Declared before the client, so it is destroyed after it: the connection goes away first, then
  // the server.
  std::unique_ptr<DevBackendProcess> backend_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(DevBackendTest, LoginIssuesBearerAndRefreshTokenWithTheUser) {
  const json answer = login_response();
  ASSERT_TRUE(answer["token"].is_string());
  // regex_match has to cover the whole string, so this demands exactly 64 lower-case hexadecimal
  // digits and nothing around them.
  EXPECT_TRUE(std::regex_match(answer["token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  ASSERT_TRUE(answer["refresh_token"].is_string());
  EXPECT_NE(answer["refresh_token"], answer["token"]);
  const json& user = answer["user"];
  EXPECT_EQ(user["email"], kEmail);
  EXPECT_TRUE(user["id"].is_string());
  EXPECT_TRUE(user["default_dsp_params_id"].is_string());
  EXPECT_EQ(user["hide_number"], false);
  EXPECT_FALSE(answer.contains("password"));

  // Using the token shows that it is really accepted, and comparing the ids shows that it stands
  // for the user named in the login answer.
  auto me = get("/user/", answer["token"]);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(body(me)["id"], user["id"]);
}

TEST_F(DevBackendTest, LoginFailuresAnswerWithStatusAndMessage) {
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  // The two statuses separate the causes. A readable login whose credentials do not match gives
  // 401; a body that cannot be read as a login, because a field is missing, has the wrong type or
  // the JSON is broken, gives 400. The row with the e-mail in other case carries a wrong password:
  // ignoring case must not weaken the password check.
  const std::vector<Case> cases = {
      {"wrong password", json{{"email", kEmail}, {"password", "nope"}}.dump(), 401},
      {"unknown e-mail", json{{"email", "x@y.z"}, {"password", kPassword}}.dump(), 401},
      {"e-mail in other case", json{{"email", "A@B.C"}, {"password", "nope"}}.dump(), 401},
      {"no password", json{{"email", kEmail}}.dump(), 400},
      {"password of wrong type", json{{"email", kEmail}, {"password", 5}}.dump(), 400},
      {"facebook token it never issued", json{{"fb_token", "t"}}.dump(), 401},
      {"apple token it never issued", json{{"apple_identity_token", "a.b.c"}}.dump(), 401},
      {"malformed JSON", "{\"email\": \"a@b.c\", \"password\": ", 400},
      {"array body", "[]", 400},
      {"empty body", "", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post("/auth/login/", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // With exceptions switched off, a body that is not JSON becomes a discarded value. It then
    // fails is_object() below and the raw body is printed, instead of an exception ending the
    // loop.
    const json answer = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << res->body;
    EXPECT_TRUE(answer["message"].is_string());
    EXPECT_FALSE(answer.contains("token"));
  }
}

// What a browser is sent to by a page's button: the Location of its answer.
std::string location(const httplib::Result& res) {
  EXPECT_TRUE(res);
  if (!res) return {};
  // The client does not follow redirects unless told to, so the 302 itself arrives here and its
  // target can be read.
  EXPECT_EQ(res->status, 302) << res->body;
  return res->get_header_value("Location");
}

std::string parameter(const std::string& url, const std::string& name) {
  std::smatch m;
  if (std::regex_search(url, m, std::regex("[#?&]" + name + "=([^&#]*)"))) return m[1];
  return {};
}

TEST_F(DevBackendTest, TheFacebookTestDialogHandsOutTokensItsLoginTakes) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(backend_->port());
  // The address holds no &, # or %, so it can be put into the query strings below without
  // encoding.
  const std::string redirect = origin + "/connect/login_success.html";
  auto dialog = client_->Get("/v2.12/dialog/oauth?client_id=1&display=popup&response_type=token&redirect_uri=" +
                             redirect + "&state=s1");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->status, 200);
  // Both buttons have to be in the page; what they lead to is requested directly further down, as
  // the client runs no page.
  EXPECT_NE(dialog->body.find("id=\"continue\""), std::string::npos);
  EXPECT_NE(dialog->body.find("id=\"cancel\""), std::string::npos);
  // A redirect to another server is refused, as an unregistered one is.
  EXPECT_EQ(client_->Get("/v2.12/dialog/oauth?response_type=token&redirect_uri=http://evil.example/x&state=s")->status,
            400);

  const auto answer = location(client_->Get("/v2.12/dialog/oauth/confirm?redirect_uri=" + redirect + "&state=s1"));
  // rfind with position 0 can match only at the very start, so this is a "starts with" test. The
  // token must be the first thing in the fragment of the requested address.
  EXPECT_EQ(answer.rfind(redirect + "#access_token=", 0), 0u) << answer;
  EXPECT_EQ(parameter(answer, "state"), "s1");
  const auto token = parameter(answer, "access_token");
  // The first sign-in makes the account; the next finds it.
  const auto first = post("/auth/login/", json{{"fb_token", token}}.dump());
  ASSERT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(body(first)["user"]["email"], "facebook.tester@example.com");
  const auto again = post("/auth/login/", json{{"fb_token", token}}.dump());
  EXPECT_EQ(body(again)["user"]["id"], body(first)["user"]["id"]);
  // One extra character makes a token that was never handed out, which shows that the login looks
  // at the whole token and not just its beginning.
  EXPECT_EQ(post("/auth/login/", json{{"fb_token", token + "0"}}.dump())->status, 401);

  const auto cancel = location(client_->Get("/v2.12/dialog/oauth/cancel?redirect_uri=" + redirect + "&state=s1"));
  EXPECT_EQ(parameter(cancel, "error"), "access_denied");
  EXPECT_EQ(parameter(cancel, "error_reason"), "user_denied");
  EXPECT_FALSE(parameter(cancel, "error_description").empty());

  // The test controls send the token elsewhere, or with a state nobody sent.
  ASSERT_EQ(admin_put("/__admin/facebook_dialog/", R"({"redirect": "elsewhere"})")->status, 200);
  // The request is the same as before; only the admin setting changes where the answer goes. The
  // token now lands on another page of the same server.
  const auto elsewhere = location(client_->Get("/v2.12/dialog/oauth/confirm?redirect_uri=" + redirect + "&state=s1"));
  EXPECT_EQ(elsewhere.rfind(origin + "/connect/elsewhere.html#access_token=", 0), 0u) << elsewhere;
  ASSERT_EQ(admin_put("/__admin/facebook_dialog/", R"({"redirect": "forged_state"})")->status, 200);
  const auto forged = location(client_->Get("/v2.12/dialog/oauth/confirm?redirect_uri=" + redirect + "&state=s1"));
  EXPECT_NE(parameter(forged, "state"), "s1");
  // An unknown setting is refused, so a misspelt value in a test shows up as an error and is not
  // silently ignored.
  EXPECT_EQ(admin_put("/__admin/facebook_dialog/", R"({"redirect": "x"})")->status, 400);
}

// The claims of an (unsigned) identity token.
json claims_of(const std::string& token) {
  // Cuts out the part between the first and the last dot. For "aa.bbbb.cc" the dots are at 2 and
  // 7, so it takes 7 - 2 - 1 = 4 characters from position 3, which is "bbbb".
  const auto payload = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
  std::string b64 = payload, decoded;
  // Token parts use the URL form of base64. Changing - to + and _ to / lets the standard alphabet
  // below serve for the lookup.
  for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each character adds 6 bits at the low end, and as soon as 8 are waiting the oldest 8 become
  // one byte. "eyJ" is 30, 50, 9: after two characters 12 bits give 0x7B, an opening brace, and
  // leave 4; the third makes 10, gives 0x22, a quote, and leaves 2. Old bits run off the top of
  // the unsigned buffer and the mask drops what remains of them.
  unsigned buffer = 0;
  int bits = 0;
  for (char c : b64) {
    // Padding is optional in tokens. The loop ends here if it is present and otherwise at the end
    // of the text; leftover bits that do not fill a byte are dropped.
    if (c == '=') break;
    buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      decoded += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return json::parse(decoded, nullptr, false);
}

// The fields a form_post answer page posts, and where to.
struct PostedAnswer {
  // Stays empty when the page has no form of the expected shape, so a comparison with the redirect
  // address fails plainly.
  std::string action;
  std::map<std::string, std::string> fields;
};
// Reads the page with regular expressions that fix the order of attributes and the quoting. A
// change in how the server writes its form or hidden inputs has to be followed here, or fields
// will seem to be missing.
PostedAnswer posted_answer(const httplib::Result& res) {
  PostedAnswer answer;
  EXPECT_TRUE(res);
  if (!res) return answer;
  EXPECT_EQ(res->status, 200) << res->body;
  // Undoes HTML escaping. The ampersand comes last: "&amp;lt;" stands for the text "&lt;", and
  // replacing &amp; first would go on to turn it into "<".
  const auto unescaped = [](std::string v) {
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
      // The search goes on after the inserted text, so a replacement is never read again:
      // "&amp;amp;" becomes "&amp;" and not a lone "&".
      for (auto at = v.find(from); at != std::string::npos; at = v.find(from, at + to.size()))
        v.replace(at, from.size(), to);
    }
    return v;
  };
  std::smatch m;
  if (std::regex_search(res->body, m, std::regex("<form method=\"post\" action=\"([^\"]*)\">")))
    answer.action = unescaped(m[1]);
  // Has to be a named object that outlives the loop, because the iterator keeps a pointer to it.
  const std::regex input("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\">");
  for (auto it = std::sregex_iterator(res->body.begin(), res->body.end(), input); it != std::sregex_iterator(); ++it)
    answer.fields[(*it)[1]] = unescaped((*it)[2]);
  return answer;
}

TEST_F(DevBackendTest, TheAppleTestPageFollowsTheAuthorizeRules) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(backend_->port());
  const std::string redirect = origin + "/auth/apple/redirect";
  // Holds what the cases have in common. The nonce is left to the rows, as one of them checks that
  // leaving it out is refused.
  const std::string base = "/auth/authorize?client_id=app.client&redirect_uri=" + redirect + "&state=s1";
  struct Case {
    const char* name;
    std::string query;
    int status;
  };
  // The accepted rows show which pairs go together: scopes need form_post, the query may carry a
  // code but no id_token, and a code must be part of the response type. The refused rows each
  // break one of these rules, name an unknown scope, or leave out the response mode or the nonce.
  const Case cases[] = {
      {"scopes, posted", "&nonce=n1&response_type=code%20id_token&response_mode=form_post&scope=name%20email", 200},
      {"one scope, posted", "&nonce=n1&response_type=code%20id_token&response_mode=form_post&scope=email", 200},
      {"no scope, in the fragment", "&nonce=n1&response_type=code%20id_token&response_mode=fragment", 200},
      {"a code alone, in the query", "&nonce=n1&response_type=code&response_mode=query", 200},
      {"scopes in the fragment", "&nonce=n1&response_type=code%20id_token&response_mode=fragment&scope=name%20email",
       400},
      {"scopes in the query", "&nonce=n1&response_type=code&response_mode=query&scope=email", 400},
      {"a token in the query", "&nonce=n1&response_type=code%20id_token&response_mode=query", 400},
      {"an unknown scope", "&nonce=n1&response_type=code%20id_token&response_mode=form_post&scope=phone", 400},
      {"no response mode", "&nonce=n1&response_type=code%20id_token", 400},
      {"a token alone", "&nonce=n1&response_type=id_token&response_mode=fragment", 400},
      {"no nonce", "&response_type=code%20id_token&response_mode=fragment", 400},
  };
  for (const auto& c : cases) {
    const auto res = client_->Get(base + c.query);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
  }
}

TEST_F(DevBackendTest, TheAppleTestPageHandsOutTheNameOnlyWhenAskedAndOnlyTheFirstTime) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(backend_->port());
  const std::string redirect = origin + "/auth/apple/redirect";
  // Asks for both scopes and so has to use form_post. The string starts at the question mark, so
  // that it can follow the confirm path as well as the cancel path.
  const std::string scoped = "?client_id=app.client&redirect_uri=" + redirect +
                             "&state=s1&nonce=n1&response_type=code%20id_token&response_mode=form_post"
                             "&scope=name%20email";

  // Without scopes: neither the name nor the e-mail, not even the first time.
  const std::string plain = "?client_id=other.client&redirect_uri=" + redirect +
                            "&state=s0&nonce=n0&response_type=code%20id_token&response_mode=fragment";
  // Runs before any scoped request, so the missing name cannot be put down to an earlier
  // authorization having used it up.
  const auto bare = location(client_->Get("/auth/authorize/confirm" + plain));
  EXPECT_EQ(bare.rfind(redirect + "#state=s0&", 0), 0u) << bare;
  EXPECT_TRUE(parameter(bare, "user").empty());
  EXPECT_FALSE(claims_of(parameter(bare, "id_token")).contains("email"));

  // With them the first answer is a page that posts itself to the redirect page.
  const auto first = posted_answer(client_->Get("/auth/authorize/confirm" + scoped));
  EXPECT_EQ(first.action, redirect);
  // at() throws when a field is missing, which ends the test right there instead of comparing
  // against an empty string.
  EXPECT_EQ(first.fields.at("state"), "s1");
  const auto token = first.fields.at("id_token");
  const auto code = first.fields.at("code");
  ASSERT_EQ(first.fields.count("user"), 1u) << "the name comes with the first authorization";
  // The user field is a JSON text inside a form field and needs a parse of its own.
  const json user = json::parse(first.fields.at("user"), nullptr, false);
  EXPECT_EQ(user["name"]["firstName"], "Alex");
  EXPECT_EQ(user["name"]["lastName"], "Tester");
  EXPECT_EQ(user["email"], "apple.tester@example.com");
  const json claims = claims_of(token);
  ASSERT_TRUE(claims.is_object());
  // The nonce and the client id of the request must come back inside the token, which is how a
  // client ties the token to its own request.
  EXPECT_EQ(claims["nonce"], "n1");
  EXPECT_EQ(claims["aud"], "app.client");
  EXPECT_EQ(claims["email"], "apple.tester@example.com");

  // The redirect page hands the posted answer on in its fragment.
  httplib::Params form(first.fields.begin(), first.fields.end());
  // Passing Params makes the client send the fields form-encoded, as a browser does when it
  // submits the page.
  const auto handed = client_->Post("/auth/apple/redirect", form);
  ASSERT_TRUE(handed);
  // 303 tells a browser to fetch the next address with GET, so the posted fields are not sent a
  // second time.
  EXPECT_EQ(handed->status, 303);
  const auto onward = handed->get_header_value("Location");
  EXPECT_EQ(onward.rfind(redirect + "#state=s1&", 0), 0u) << onward;
  EXPECT_EQ(parameter(onward, "id_token"), token);
  EXPECT_EQ(parameter(onward, "code"), code);
  EXPECT_FALSE(parameter(onward, "user").empty());

  // Unknown to the backend until it signs up with the token and its code.
  EXPECT_EQ(post("/auth/login/", json{{"apple_identity_token", token}}.dump())->status, 401);
  const json signUp{{"apple_identity_token", token}, {"email", "apple.tester@example.com"}, {"first_name", "Alex"},
                    {"last_name", "Tester"}};
  // The wrong code is tried first and must leave nothing behind: the same sign-up with the right
  // code expects 201 afterwards, and would meet a conflict if the first attempt had made the
  // account.
  auto wrongCode = signUp;
  wrongCode["apple_authorization_code"] = code + "0";
  EXPECT_EQ(post("/users/", wrongCode.dump())->status, 401);
  auto rightCode = signUp;
  rightCode["apple_authorization_code"] = code;
  const auto made = post("/users/", rightCode.dump());
  ASSERT_EQ(made->status, 201) << made->body;
  // The account is tied to the token's subject, which is why a login with the identity token alone
  // works from here on.
  EXPECT_EQ(body(made)["apple_id"], claims["sub"]);
  const auto in = post("/auth/login/", json{{"apple_identity_token", token}}.dump());
  ASSERT_EQ(in->status, 200) << in->body;
  EXPECT_EQ(body(in)["user"]["email"], "apple.tester@example.com");
  EXPECT_EQ(post("/users/", rightCode.dump())->status, 409);

  // Later authorizations of that user no longer hand out the name.
  const auto again = posted_answer(client_->Get("/auth/authorize/confirm" + scoped));
  EXPECT_EQ(again.fields.count("user"), 0u);
  EXPECT_EQ(again.fields.count("id_token"), 1u);

  // A cancelled request is answered in the mode it asked for: the scoped one with a page that
  // posts the error, the plain one with a redirect that carries it in the fragment.
  const auto cancel = posted_answer(client_->Get("/auth/authorize/cancel" + scoped));
  EXPECT_EQ(cancel.fields.at("error"), "user_cancelled_authorize");
  EXPECT_EQ(cancel.fields.at("state"), "s1");
  const auto fragmentCancel = location(client_->Get("/auth/authorize/cancel" + plain));
  EXPECT_EQ(parameter(fragmentCancel, "error"), "user_cancelled_authorize");
}

TEST_F(DevBackendTest, LoginIsCaseInsensitiveOnTheEmail) {
  EXPECT_FALSE(login("A@B.C").empty());
}

TEST_F(DevBackendTest, NewUserHasTheSevenSampleProfilesAndTheFlatSetWithFullStereoSets) {
  // The whole login answer is kept, not just the token, because the user's id and default set are
  // compared with the list below.
  const json me = login_response();
  auto res = get("/user/dsp_params/?embed_is_default=true", me["token"]);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const json sets = body(res);
  ASSERT_TRUE(sets.is_array());
  // Seven sample profiles and the flat set.
  ASSERT_EQ(sets.size(), 8u);

  const auto keys = expected_stereo_keys();
  ASSERT_EQ(keys.size(), 114u);
  std::vector<std::string> stable_ids;
  int defaults = 0;
  for (const auto& set : sets) {
    SCOPED_TRACE(set.value("stable_id", "?"));
    stable_ids.push_back(set["stable_id"]);
    EXPECT_TRUE(set["id"].is_string());
    EXPECT_EQ(set["user_id"], me["user"]["id"]);
    EXPECT_EQ(set["type"], "GenericDspParameters");
    EXPECT_EQ(set["processing_algorithm_id"], "fb_comp_stereo");
    // The flat set differs from the samples in three ways checked below: its optimization id, its
    // link to the flat hearing profile, and band gains of zero.
    const bool flat = set["stable_id"] == "flat_stereo";
    EXPECT_EQ(set["optimization_algorithm_id"], flat ? "xr_initial_defaults" : "xr_preset");
    if (flat) {
      EXPECT_EQ(set.value("hearing_profile_id", ""), DevBackendProcess::kFlatProfileId);
    } else {
      EXPECT_FALSE(set.contains("hearing_profile_id"));
    }
    EXPECT_FALSE(set["name"].get<std::string>().empty());
    EXPECT_TRUE(std::regex_match(set["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    ASSERT_TRUE(set["is_default"].is_boolean());
    // The flag in the list and the id in the user record are two views of one fact. They must name
    // the same set, and the counter checks after the loop that exactly one set carries the flag.
    if (set["is_default"].get<bool>()) {
      ++defaults;
      EXPECT_EQ(set["id"], me["user"]["default_dsp_params_id"]);
    }
    const json& params = set["parameters"];
    // Equal sizes here and the contains() check for each expected key below together prove that
    // the two key sets are the same, with no extra keys.
    ASSERT_EQ(params.size(), keys.size());
    for (const auto& [key, range] : keys) {
      ASSERT_TRUE(params.contains(key)) << key;
      ASSERT_TRUE(params[key].is_number()) << key;
      const double v = params[key];
      EXPECT_GE(v, range.min) << key;
      EXPECT_LE(v, range.max) << key;
      // The range alone would let a gain go up to 100, so the flat set gets this stricter check.
      if (flat && key.find("band-gain") != std::string::npos) {
        EXPECT_EQ(v, 0) << "the flat set lifts nothing";
      }
      // Both ears carry a value for every control.
      if (key.rfind("left", 0) == 0) {
        // Replaces both places where the side is named: "leftchannel-gain-0-left-band-gain"
        // becomes "rightchannel-gain-0-right-band-gain".
        std::string right = std::regex_replace(key, std::regex("left"), "right");
        EXPECT_TRUE(params.contains(right)) << right;
      }
    }
  }
  auto expected = kSampleStableIds;
  expected.push_back("flat_stereo");  // oldest, so last
  // Compares order as well as content, so the list has to come back in the sequence of the sample
  // ids.
  EXPECT_EQ(stable_ids, expected);
  EXPECT_EQ(defaults, 1);
}

TEST_F(DevBackendTest, SpeechPresetsLiftTheSpeechBandsInOrderOfStrength) {
  auto res = get("/user/dsp_params/", login());
  ASSERT_TRUE(res);
  // Keyed by stable id, because the tests of strength below name presets and do not depend on list
  // order.
  std::map<std::string, json> by_stable;
  for (const auto& set : body(res)) by_stable[set["stable_id"]] = set["parameters"];
  // Adds up four band gains of the left ear as a measure of strength. If a preset is missing, the
  // lookup leads to a null value and get<double>() throws, so a missing preset cannot pass as one
  // with gain 0.
  auto speech_gain = [&](const std::string& id) {
    double sum = 0;
    for (int band = 4; band <= 7; ++band) {  // 1.5 to 4 kHz
      sum += by_stable[id]["leftchannel-gain-" + std::to_string(band) + "-left-band-gain"]
                 .get<double>();
    }
    return sum;
  };
  const std::vector<std::string> speech = {"light_speech_clarity_stereo", "speech_clarity_stereo",
                                           "enhanced_speech_clarity_stereo", "strong_speech_stereo",
                                           "stronger_speech_stereo"};
  // Starts at 1 so that each preset is compared with the one before it. The comparison is strict:
  // two presets of equal strength fail.
  for (std::size_t i = 1; i < speech.size(); ++i) {
    EXPECT_LT(speech_gain(speech[i - 1]), speech_gain(speech[i])) << speech[i];
  }
  // The two "louder" presets are told apart by the lowest band, not by the speech bands, so they
  // are compared on their own and are not part of the chain above.
  auto low_gain = [&](const std::string& id) {
    return by_stable[id]["leftchannel-gain-0-left-band-gain"].get<double>();
  };
  EXPECT_LT(low_gain("louder_and_slight_stereo"), low_gain("louder_and_fuller_stereo"));
}

TEST_F(DevBackendTest, ListWithoutEmbedLeavesOutIsDefault) {
  const std::string token = login();
  // Leaving the parameter out, "false" and "0" must all mean the same. A word that is not a truth
  // value is refused below and not taken for false.
  for (const char* path : {"/user/dsp_params/", "/user/dsp_params/?embed_is_default=false",
                           "/user/dsp_params/?embed_is_default=0"}) {
    SCOPED_TRACE(path);
    auto res = get(path, token);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    for (const auto& set : body(res)) EXPECT_FALSE(set.contains("is_default"));
  }
  auto bad = get("/user/dsp_params/?embed_is_default=maybe", token);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

// The list is written as text, the stored parameters spliced in: each element must be
// what the set's own answer says, in the list's order.
TEST_F(DevBackendTest, ListElementsMatchEachSetsOwnAnswer) {
  const std::string token = login();
  // is_default is asked for because whole objects are compared with each set's own answer, and a
  // member missing on one side would make them differ.
  const json list = body(get("/user/dsp_params/?embed_is_default=true", token));
  ASSERT_EQ(list.size(), 8u);
  for (const auto& set : list) {
    auto own = get("/dsp_params/" + set["id"].get<std::string>() + "/", token);
    ASSERT_TRUE(own);
    ASSERT_EQ(own->status, 200);
    EXPECT_EQ(body(own), set);
    EXPECT_EQ(body(own).dump(), set.dump()) << "same members in the same order";
  }
}

// Loopback answers are never compressed: the list of a large account took longer to
// pack than to send.
TEST_F(DevBackendTest, AnswersComeUncompressedWhateverTheClientAccepts) {
  const std::string token = login();
  for (const char* accepted : {"br", "gzip", "gzip, deflate, br, zstd"}) {
    SCOPED_TRACE(accepted);
    // The get() helper has no room for extra headers, so the bearer is prepared here and the
    // client is called directly with full paths.
    httplib::Headers headers = auth(token);
    headers.emplace("Accept-Encoding", accepted);
    for (const char* path : {"/v0/user/dsp_params/?embed_is_default=true", "/v0/meta_infos/"}) {
      auto res = client_->Get(path, headers);
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 200);
      EXPECT_FALSE(res->has_header("Content-Encoding")) << path;
      // Checks only the beginning, so a charset may follow the media type.
      EXPECT_EQ(res->get_header_value("Content-Type").rfind("application/json", 0), 0u);
      EXPECT_TRUE(json::accept(res->body)) << path;
    }
  }
}

TEST_F(DevBackendTest, AdminSeedsALargeAccountInOneRequest) {
  const std::string token = login();
  auto seeded = admin("/__admin/profiles/", json{{"email", kEmail}, {"count", 1500}}.dump());
  ASSERT_TRUE(seeded);
  ASSERT_EQ(seeded->status, 200) << seeded->body;
  EXPECT_EQ(body(seeded), (json{{"added", 1500}}));

  const json list = body(get("/user/dsp_params/?embed_is_default=true", token));
  // 1500 added to the 8 sets the account already had.
  ASSERT_EQ(list.size(), 1508u);
  // Sets drop duplicates, so a size equal to the list's proves that no id or stable id occurs
  // twice.
  std::set<std::string> ids, stableIds, names;
  for (const auto& set : list) {
    ids.insert(set["id"].get<std::string>());
    stableIds.insert(set["stable_id"].get<std::string>());
    names.insert(set["name"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), list.size());
  EXPECT_EQ(stableIds.size(), list.size());
  // Numbering runs from 1 to the count, both ends included.
  EXPECT_TRUE(names.count("Profile 1") && names.count("Profile 1500"));
  for (const auto& set : list) {
    if (set["name"] != "Profile 1") continue;
    EXPECT_EQ(set["optimization_algorithm_id"], "xr_manual");
    EXPECT_EQ(set["processing_algorithm_id"], "fb_comp_stereo");
    EXPECT_EQ(set["is_default"], false);
    EXPECT_EQ(set["parameters"].size(), expected_stereo_keys().size());
  }

  struct Refused {
    const char* label;
    json body;
    bool withToken;
    int status;
  };
  // Covers the edges of the count: 0 is too small, 1.5 is not whole, and 20001 lies beyond the
  // cap. An unknown account is 404, unlike a missing e-mail, which is 400.
  const Refused refused[] = {
      {"no count", {{"email", kEmail}}, true, 400},
      {"zero", {{"email", kEmail}, {"count", 0}}, true, 400},
      {"a fraction", {{"email", kEmail}, {"count", 1.5}}, true, 400},
      {"beyond the cap", {{"email", kEmail}, {"count", 20001}}, true, 400},
      {"no e-mail", {{"count", 1}}, true, 400},
      {"unknown account", {{"email", "nobody@b.c"}, {"count", 1}}, true, 404},
      {"without the admin token", {{"email", kEmail}, {"count", 1}}, false, 401},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    auto res = c.withToken ? admin("/__admin/profiles/", c.body.dump())
                           : client_->Post("/__admin/profiles/", c.body.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }
  // The number is still the one from the successful request, so none of the refused ones added
  // part of its sets.
  EXPECT_EQ(body(get("/user/dsp_params/", token)).size(), 1508u);
}

TEST_F(DevBackendTest, AddUpdateAndDeleteAProfile) {
  const std::string token = login();
  // Gives two parameters instead of the full 114. The server must keep them as sent and not fill
  // in the rest. The stable id is that of a sample on purpose, to see that the new set gets
  // another.
  const json new_set = {{"type", "GenericDspParameters"},
                        {"stable_id", "light_speech_clarity_stereo"},
                        {"optimization_algorithm_id", "xr_manual"},
                        {"processing_algorithm_id", "fb_comp_stereo"},
                        {"name", "Kitchen"},
                        {"is_default", false},
                        {"parameters", {{"leftchannel-scaler", 0.5}, {"rightchannel-scaler", 0.6}}}};
  auto created = post("/user/dsp_params/", new_set.dump(), auth(token));
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  const json set = body(created);
  const std::string id = set["id"];
  EXPECT_EQ(set["name"], "Kitchen");
  EXPECT_EQ(set["optimization_algorithm_id"], "xr_manual");
  EXPECT_EQ(set["is_default"], false);
  EXPECT_EQ(set["parameters"], new_set["parameters"]);
  // A copy must not pass for the preset it came from.
  EXPECT_NE(set["stable_id"], "light_speech_clarity_stereo");

  auto list = get("/user/dsp_params/", token);
  ASSERT_TRUE(list);
  ASSERT_EQ(body(list).size(), 9u);
  EXPECT_EQ(body(list)[0]["id"], id) << "newest first";

  // Holds one parameter where the stored set has two. The later comparison demands exactly this
  // object, so an update replaces the parameters as a whole: rightchannel-scaler is gone
  // afterwards and is not merged in.
  const json change = {{"name", "Kitchen 2"},
                       {"optimization_algorithm_id", "xr_manual"},
                       {"parameters", {{"leftchannel-scaler", 0.25}}}};
  auto updated = put("/dsp_params/" + id + "/", change.dump(), token);
  ASSERT_TRUE(updated);
  ASSERT_EQ(updated->status, 200) << updated->body;
  EXPECT_EQ(body(updated)["id"], id);
  // The change does not mention the stable id, so it must stay as it was given at creation.
  EXPECT_EQ(body(updated)["stable_id"], set["stable_id"]);

  auto fetched = get("/dsp_params/" + id + "/", token);
  ASSERT_TRUE(fetched);
  ASSERT_EQ(fetched->status, 200);
  EXPECT_EQ(body(fetched)["name"], "Kitchen 2");
  EXPECT_EQ(body(fetched)["parameters"], change["parameters"]);

  auto deleted = del("/dsp_params/" + id + "/", token);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 200);
  EXPECT_EQ(body(deleted), json::object());
  // Wrapped in functions so that the requests are sent one by one inside the loop, after the
  // deletion. Reading, deleting again and updating must all report that the set is gone.
  const std::vector<std::function<httplib::Result()>> gone = {
      [&] { return get("/dsp_params/" + id + "/", token); },
      [&] { return del("/dsp_params/" + id + "/", token); },
      [&] { return put("/dsp_params/" + id + "/", change.dump(), token); }};
  for (const auto& call : gone) {
    auto res = call();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_TRUE(body(res)["message"].is_string());
  }
  EXPECT_EQ(body(get("/user/dsp_params/", token)).size(), 8u);
}

TEST_F(DevBackendTest, BadProfileBodiesAreRefusedWithMessage) {
  const std::string token = login();
  const std::string id = body(get("/user/dsp_params/", token))[0]["id"];
  // One body per kind of error: broken JSON, an array in place of an object, a name that is not
  // text, parameters that are not an object, and a parameter value that is not a number.
  const std::vector<std::string> bodies = {"{\"name\": ", "[1]", R"({"name": 3})",
                                           R"({"parameters": [1, 2]})",
                                           R"({"parameters": {"leftchannel-scaler": "loud"}})"};
  for (const auto& b : bodies) {
    SCOPED_TRACE(b);
    // Sends the same body once as a new set and once as a change to an existing one, as both
    // routes must refuse it alike.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto res = attempt == 0 ? post("/user/dsp_params/", b, auth(token))
                              : put("/dsp_params/" + id + "/", b, token);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 400);
      EXPECT_TRUE(body(res)["message"].is_string());
    }
  }
  EXPECT_EQ(body(get("/user/dsp_params/", token)).size(), 8u) << "nothing half-written";
}

TEST_F(DevBackendTest, DeletingTheDefaultClearsItOnTheUser) {
  const json me = login_response();
  const std::string token = me["token"];
  const std::string default_id = me["user"]["default_dsp_params_id"];
  ASSERT_EQ(del("/dsp_params/" + default_id + "/", token)->status, 200);
  // The member disappears from the user record. No other set is made the default in its place.
  EXPECT_FALSE(body(get("/user/", token)).contains("default_dsp_params_id"));
}

TEST_F(DevBackendTest, SetsOfOtherUsersAreNotVisible) {
  const std::string token = login();
  const std::string id = body(get("/user/dsp_params/", token))[0]["id"];
  ASSERT_EQ(post("/users/", json{{"email", "other@b.c"}, {"password", "pw2"}}.dump())->status, 201);
  const std::string other = login("other@b.c", "pw2");
  // The answer is 404, the same as for an id that does not exist, so it does not reveal that the
  // set belongs to someone else.
  EXPECT_EQ(get("/dsp_params/" + id + "/", other)->status, 404);
  EXPECT_EQ(del("/dsp_params/" + id + "/", other)->status, 404);
  // The owner can still read the set, which proves that the other user's delete was refused in
  // fact and not only in its status.
  EXPECT_EQ(get("/dsp_params/" + id + "/", token)->status, 200);
}

TEST_F(DevBackendTest, AddingForAHearingProfile) {
  const std::string token = login();
  auto profile = post("/user/hearing_profiles/",
                      json{{"name", "Home"}, {"type", "audiogram"},
                           {"client_info", {{"version", "1.0"}, {"user_agent", "test"}}}}
                          .dump(),
                      auth(token));
  ASSERT_TRUE(profile);
  ASSERT_EQ(profile->status, 201) << profile->body;
  const std::string hp = body(profile)["id"];
  EXPECT_EQ(body(profile)["client_info"]["user_agent"], "test");

  // Says nothing about a hearing profile; the link has to come from the path of the request. The
  // same body serves all three calls below.
  const std::string set = json{{"name", "For profile"}, {"parameters", json::object()}}.dump();
  auto created = post("/hearing_profiles/" + hp + "/dsp_params/", set, auth(token));
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  EXPECT_EQ(body(created)["hearing_profile_id"], hp);

  // The flat profile can be used although this test never created it.
  auto flat = post(std::string("/hearing_profiles/") + DevBackendProcess::kFlatProfileId +
                       "/dsp_params/",
                   set, auth(token));
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->status, 201);
  auto unknown = post("/hearing_profiles/no-such-profile/dsp_params/", set, auth(token));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(DevBackendTest, RegisteringAnExistingEmailIsAConflict) {
  // The second spelling makes sure that registration ignores case just as login does; otherwise
  // one address could own two accounts.
  for (const char* email : {kEmail, "A@B.C"}) {
    SCOPED_TRACE(email);
    auto res = post("/users/", json{{"email", email}, {"password", "x"}}.dump());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_TRUE(body(res)["message"].is_string());
  }
  auto created = post("/users/", json{{"email", "new@b.c"},
                                      {"password", "pw"},
                                      {"first_name", "Ada"},
                                      {"last_name", "L"},
                                      {"phone", "123"}}
                                     .dump());
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  EXPECT_EQ(body(created)["first_name"], "Ada");
  EXPECT_FALSE(body(created).contains("password"));
  // An account made through the API gets the same eight starting sets as the seeded one.
  EXPECT_EQ(body(get("/user/dsp_params/", login("new@b.c", "pw"))).size(), 8u);

  // One body lacks the e-mail, one has an address without an at sign, and one lacks the password.
  for (const auto& bad : {json{{"password", "pw"}}, json{{"email", "no-at-sign"}, {"password", "pw"}},
                          json{{"email", "z@b.c"}}}) {
    EXPECT_EQ(post("/users/", bad.dump())->status, 400) << bad.dump();
  }
}

TEST_F(DevBackendTest, UserRecordCanBeChangedAndDeleted) {
  const std::string token = login();
  // A second account is needed to provoke the conflict when the first one tries to take over its
  // address.
  ASSERT_EQ(post("/users/", json{{"email", "taken@b.c"}, {"password", "pw"}}.dump())->status, 201);

  auto changed = put("/user/", json{{"first_name", "Bo"}, {"hide_number", true}}.dump(), token);
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->status, 200);
  EXPECT_EQ(body(changed)["first_name"], "Bo");
  EXPECT_EQ(body(changed)["hide_number"], true);
  // Fields that are not in the request keep their value.
  EXPECT_EQ(body(changed)["email"], kEmail);

  // A taken address is a conflict, 409, while a default that names no known set and broken JSON
  // are bad requests, 400.
  EXPECT_EQ(put("/user/", json{{"email", "taken@b.c"}}.dump(), token)->status, 409);
  EXPECT_EQ(put("/user/", json{{"default_dsp_params_id", "nope"}}.dump(), token)->status, 400);
  EXPECT_EQ(put("/user/", "{", token)->status, 400);

  auto moved = put("/user/", json{{"email", "moved@b.c"}}.dump(), token);
  ASSERT_EQ(moved->status, 200);
  // The new address works with the old password, so changing the e-mail does not touch the
  // credentials.
  EXPECT_FALSE(login("moved@b.c").empty());

  ASSERT_EQ(del("/user/", token)->status, 200);
  // Deleting the account also ends its tokens. The login afterwards gives 401, the same as for an
  // address that never existed.
  EXPECT_EQ(get("/user/", token)->status, 401);
  EXPECT_EQ(post("/auth/login/", json{{"email", "moved@b.c"}, {"password", kPassword}}.dump())->status,
            401);
}

TEST_F(DevBackendTest, PasswordResetAnswersAlikeForKnownAndUnknownAccounts) {
  // Both addresses get 200, so the answer does not tell whether an account exists. A request
  // without an e-mail is still refused.
  for (const char* email : {kEmail, "nobody@b.c"}) {
    auto res = post("/password_reset/", json{{"email", email}}.dump());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  EXPECT_EQ(post("/password_reset/", "{}")->status, 400);
}

TEST_F(DevBackendTest, RequestsWithoutAValidBearerAre401) {
  // The empty token sends no header, "0000" is a token that was never issued, and "Bearer" sends
  // the scheme word twice.
  for (const char* token : {"", "0000", "Bearer"}) {
    auto res = get("/user/dsp_params/", token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_TRUE(body(res)["message"].is_string());
  }
  auto raw = client_->Get("/v0/user/", {{"Authorization", login()}});  // no "Bearer " in front
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 401);
}

TEST_F(DevBackendTest, ExpiredTokensNeedANewLogin) {
  const json first = login_response();
  const std::string token = first["token"];
  ASSERT_EQ(get("/user/", token)->status, 200);

  // An empty body expires the access tokens only. The refresh token is still good further down and
  // ends with the second call, which asks for it explicitly.
  ASSERT_EQ(admin("/__admin/expire_tokens/", "")->status, 200);
  auto refused = get("/user/", token);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_TRUE(body(refused)["message"].is_string());

  const std::string again = login();
  EXPECT_NE(again, token);
  EXPECT_EQ(get("/user/", again)->status, 200);

  // The refresh token survives an access-token expiry and signs in silently.
  auto silent = post("/auth/login/",
                     json{{"email", kEmail}, {"refresh_token", first["refresh_token"]}}.dump());
  ASSERT_TRUE(silent);
  ASSERT_EQ(silent->status, 200);
  EXPECT_EQ(get("/user/", body(silent)["token"])->status, 200);

  // A refresh token is bound to its account: with another e-mail it is refused, although the token
  // itself was issued by this server.
  auto wrong_owner = post("/auth/login/", json{{"email", "x@y.z"},
                                               {"refresh_token", first["refresh_token"]}}
                                              .dump());
  EXPECT_EQ(wrong_owner->status, 401);
  ASSERT_EQ(admin("/__admin/expire_tokens/", R"({"refresh": true})")->status, 200);
  EXPECT_EQ(post("/auth/login/",
                 json{{"email", kEmail}, {"refresh_token", first["refresh_token"]}}.dump())
                ->status,
            401);
}

// The same fixture with tokens that live for 60 seconds; everything else, the seeded account
// included, comes from the base.
class DevBackendTtlTest : public DevBackendTest {
 protected:
  DevBackendTtlTest() : DevBackendTest(with_args({"--token-ttl", "60"})) {}
};

TEST_F(DevBackendTtlTest, TokenExpiresAfterItsTimeToLive) {
  const std::string token = login();
  // Moves the server's clock so that no waiting is needed. The steps add up: after 59 seconds the
  // token is still inside its 60, and 2 more make 61. The exact limit is not tried.
  ASSERT_EQ(admin("/__admin/clock/", R"({"advance_seconds": 59})")->status, 200);
  EXPECT_EQ(get("/user/", token)->status, 200);
  ASSERT_EQ(admin("/__admin/clock/", R"({"advance_seconds": 2})")->status, 200);
  EXPECT_EQ(get("/user/", token)->status, 401);
  // A new login succeeds after the clock was moved, so the lifetime counts from the moment of
  // issue.
  EXPECT_EQ(get("/user/", login())->status, 200);
}

TEST_F(DevBackendTest, EventsNeedTheClientAuthHeader) {
  // One event used for the refused and the accepted requests alike, so that the headers are the
  // only difference between them. The LL suffix keeps the time in milliseconds a 64-bit number.
  const std::string batch =
      json::array({{{"event_id", 1}, {"event_type", "AppLaunch"}, {"device_id", "d1"},
                    {"event_time", 1700000000000LL}, {"event_properties", {{"value", "On"}}}}})
          .dump();
  const std::string good = DevBackendProcess::client_auth_header();
  ASSERT_EQ(good.size(), 108u);
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  // The header value goes out bare. The last row shows that a scheme word in front, usual for
  // Authorization, makes it invalid here.
  const std::vector<Case> cases = {
      {"missing", {}, 401},
      {"wrong secret", {{"X-XR-Client-Auth", DevBackendProcess::base64("devClientAppId01:nope")}}, 401},
      {"with scheme word", {{"X-XR-Client-Auth", "Basic " + good}}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post("/events/", batch, c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_TRUE(body(res)["message"].is_string());
  }
  // Checked before the first good request, because afterwards the count could no longer show
  // whether a refused batch had been stored.
  EXPECT_EQ(stored_events().size(), 0u);

  httplib::Headers headers = {{"X-XR-Client-Auth", good}};
  auto ok = post("/events/", batch, headers);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  // Signed in, the bearer goes along too.
  headers.emplace("Authorization", "Bearer " + login());
  EXPECT_EQ(post("/events/", "[]", headers)->status, 200);
  // A resent batch is stored once.
  EXPECT_EQ(post("/events/", batch, headers)->status, 200);

  const json stored = stored_events();
  // One event, although the batch was sent twice and an empty batch came between.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["event_properties"]["value"], "On");
  EXPECT_EQ(stored[0]["event_time"], 1700000000000LL);

  // Broken JSON, an object in place of the list, an element that is not an object, and an event
  // that has a text for an id and lacks the other fields.
  for (const char* bad : {"[", "{}", "[1]", R"([{"event_id": "7"}])"}) {
    EXPECT_EQ(post("/events/", bad, headers)->status, 400) << bad;
  }
}

// Starts the backend with two rules in the command-line form: a bare event type is refused for
// good, and the suffix ":retryable" marks it as worth sending again.
class DevBackendRejectTest : public DevBackendTest {
 protected:
  DevBackendRejectTest()
      : DevBackendTest(with_args({"--reject-events", "BadEvent,Flaky:retryable"})) {}
};

TEST_F(DevBackendRejectTest, RejectedEventsComeBackInTheBatchErrorForm) {
  const json batch = json::array({{{"event_id", 1}, {"event_type", "AppLaunch"}, {"device_id", "d"}},
                                  {{"event_id", 2}, {"event_type", "BadEvent"}, {"device_id", "d"}},
                                  {{"event_id", 3}, {"event_type", "Flaky"}, {"device_id", "d"}}});
  const httplib::Headers headers = {{"X-XR-Client-Auth", DevBackendProcess::client_auth_header()}};
  auto res = post("/events/", batch.dump(), headers);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 400);
  const json answer = body(res);
  ASSERT_TRUE(answer["message"].is_string());
  // The message is a string that itself contains JSON, so it is parsed a second time. It names the
  // refused events only.
  const json detail = json::parse(answer["message"].get<std::string>());
  EXPECT_EQ(detail, json::parse(R"({"errors": [{"event_id": 2, "retryable": false},
                                               {"event_id": 3, "retryable": true}]})"));
  // Status 400 does not mean that the whole batch was lost: event 1 is stored while 2 and 3 are
  // not.
  json stored = stored_events();
  ASSERT_EQ(stored.size(), 1u) << "accepted events of the batch are kept";
  EXPECT_EQ(stored[0]["event_id"], 1);

  // Rules can be changed while running; the retried batch then goes through.
  auto cleared = admin_put("/__admin/reject_events/", R"({"rules": []})");
  ASSERT_TRUE(cleared);
  ASSERT_EQ(cleared->status, 200);
  EXPECT_EQ(post("/events/", batch.dump(), headers)->status, 200);
  stored = stored_events();
  // The whole batch was sent again, yet there are three events and not four, since event 1 was
  // already there and is not stored twice.
  EXPECT_EQ(stored.size(), 3u);

  // The new list replaces the old rules. Event 1 is reported below although it is already stored,
  // so being a known duplicate does not shield an event from the rules.
  ASSERT_EQ(admin_put("/__admin/reject_events/",
                      R"({"rules": [{"event_type": "AppLaunch", "retryable": true}]})")
                ->status,
            200);
  auto again = post("/events/", batch.dump(), headers);
  ASSERT_EQ(again->status, 400);
  EXPECT_EQ(json::parse(body(again)["message"].get<std::string>()),
            json::parse(R"({"errors": [{"event_id": 1, "retryable": true}]})"));
}

TEST_F(DevBackendTest, MetaInformationAndVersion) {
  const std::string token = login();
  auto flat = get("/meta_infos/flat_profile_id/", token);
  ASSERT_TRUE(flat);
  ASSERT_EQ(flat->status, 200);
  EXPECT_EQ(body(flat), json({{"name", "flat_profile_id"}, {"value", DevBackendProcess::kFlatProfileId}}));
  EXPECT_EQ(get("/meta_infos/nothing_here/", token)->status, 404);
  auto version = get("/version/", token);
  ASSERT_TRUE(version);
  ASSERT_EQ(version->status, 200);
  EXPECT_TRUE(body(version)["version"].is_string());
  EXPECT_TRUE(body(version)["git_sha"].is_string());
}

TEST_F(DevBackendTest, UnknownRoutesAnswer404WithMessage) {
  // Sent without a bearer: an unknown route is 404 even for someone who is not signed in, not 401.
  auto res = get("/no/such/route/", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_TRUE(body(res)["message"].is_string());
}

TEST_F(DevBackendTest, LogHasOneLinePerRequestAndNoSecrets) {
  const json answer = login_response();
  get("/user/", answer["token"]);
  post("/auth/login/", json{{"email", kEmail}, {"password", "wrong-Guess-9"}}.dump());
  // The log is read after the backend has been stopped, so no request is still being written while
  // the text is searched.
  backend_->stop();
  const std::string log = backend_->log();
  // The line break right after the status pins the end of the line, so nothing else may follow it
  // in the log.
  EXPECT_NE(log.find("POST /v0/auth/login/ 200\n"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /v0/user/ 200\n"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /v0/auth/login/ 401"), std::string::npos) << log;
  // A password that was refused must stay out of the log as well, since a mistyped one may be
  // close to the real one.
  for (const std::string& secret : {std::string(kPassword), std::string("wrong-Guess-9"),
                                   answer["token"].get<std::string>(),
                                   answer["refresh_token"].get<std::string>()}) {
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
}

TEST_F(DevBackendTest, DataSurvivesARestart) {
  const std::string token = login();
  auto created = post("/user/dsp_params/", json{{"name", "Kept"}}.dump(), auth(token));
  ASSERT_EQ(created->status, 201);
  backend_->restart();
  // The client is made again because it holds the old host and port, which are asked anew from the
  // restarted process.
  client_ = std::make_unique<httplib::Client>(backend_->host(), backend_->port());
  // The seed account is not made twice and the token is still good.
  EXPECT_NE(backend_->log().find("user already present: a@b.c"), std::string::npos);
  auto fetched = get("/dsp_params/" + body(created)["id"].get<std::string>() + "/", token);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
  // Eight starting sets and the one added before the restart; had the samples been created again,
  // there would be more.
  EXPECT_EQ(body(get("/user/dsp_params/", token)).size(), 9u);
}

}  // namespace

namespace {

TEST_F(DevBackendTest, HearingProfileTimestampsAreReadInTheClientsDateForms) {
  const std::string token = login();
  struct Case {
    // A json value, so that the table can hold text, numbers and a boolean.
    json timestamp;
    int status;
    const char* stored;
  };
  // Accepted forms are stored in UTC with milliseconds: 05:06:07.890 at +01:00 becomes
  // 04:06:07.890Z, a date alone becomes midnight, and the number 1500 counts milliseconds since
  // 1970 and becomes 00:00:01.500Z. Other date orders, digits without dashes and a boolean are
  // refused.
  const std::vector<Case> cases = {
      {"2021-03-04T05:06:07.890+01:00", 201, "2021-03-04T04:06:07.890Z"},
      {"2021-03-04T05:06:07Z", 201, "2021-03-04T05:06:07.000Z"},
      {"2021-03-04", 201, "2021-03-04T00:00:00.000Z"},
      {1500, 201, "1970-01-01T00:00:01.500Z"},
      {"04.03.2021", 400, nullptr},
      {"20210304", 400, nullptr},
      {true, 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamp.dump());
    auto res = post("/user/hearing_profiles/", json{{"name", "T"}, {"timestamp", c.timestamp}}.dump(),
                    auth(token));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // Rows with a null text are the refused ones and have no stored time to compare.
    if (c.stored) {
      EXPECT_EQ(body(res)["timestamp"], c.stored);
    }
  }
}

// Uses TEST without the fixture, whose constructor would start a backend with valid options first.
TEST(DevBackendStartTest, BadFlagsOrDeploymentStopTheServerWithAReason) {
  struct Case {
    std::vector<std::string> args;
    std::string deployment;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {{"--port", "seventy"}, "", "--port"},
      {{"--token-ttl", "-5"}, "", "--token-ttl"},
      {{"--bogus", "1"}, "", "unknown option"},
      {{}, "/nonexistent/deployment.json", "cannot read deployment file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    DevBackendOptions options = with_args(c.args);
    options.deployment_file = c.deployment;
    try {
      // Construction starts the server, and a failed start is expected to arrive as a
      // std::runtime_error. The next line is reached only when nothing was thrown.
      DevBackendProcess backend(options);
      ADD_FAILURE() << "server started";
    } catch (const std::runtime_error& e) {
      // Looks for the reason anywhere in the message, so the surrounding wording may change as
      // long as the option or the cause is still named.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
