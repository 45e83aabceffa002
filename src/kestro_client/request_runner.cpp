/*
 * Sends one HTTP request and turns its outcome into a completion call on the main thread.
 * `runRequest` takes a snapshot from `prepare`, encodes the parameters, stores a session and
 * passes the request to `processRequest`, whose transport callback hops to the main queue for
 * `handleResponse`. There the body is parsed before the status is judged, and a 401 may go through
 * the re-login hook and back into `runRequest` with one resend fewer. An `Attempt` carries the
 * state of one round and is kept alive by the callbacks that capture it. The session map is shared
 * by all requests and touched only in barrier blocks on its queue.
 */
#include "kestro_client/request_runner.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "foundation/dispatch.h"
#include "foundation/run_loop.h"
#include "foundation/text.h"
#include "kestro_client/swagger_client_api.h"

namespace kestro::detail {

using foundation::LogLevel;

namespace {

// Log lines carry this fixed name whichever function here writes them; only the line number tells
// them apart.
constexpr const char* kFunctionName = "processRequest(_:_:_:)";
constexpr double kRequestTimeout = 60.0;

// A macro because `__LINE__` has to expand where the message is written; inside a function it
// would give the same line for every message.
#define KLOG(level, message) logRequestLine((level), __LINE__, (message))

// Levels compare as numbers, and a higher number is more detailed. Callers ask this before the
// UTF-8 scan and the redaction, so that work is skipped when the text would not be logged.
bool enabled(LogLevel level) {
    return static_cast<int>(level) <= static_cast<int>(foundation::Logger::shared().level());
}

// ---- the session store: keeps each request's session until its answer is handled ----

struct Session {
    Headers headers;
    // The stored session holds this reference until the answer is handled; the local pointer in
    // `processRequest` is gone as soon as that function returns.
    std::shared_ptr<HttpTransport> transport;
};

// Allocated once and not destroyed, so a callback that arrives while the process is exiting still
// finds a live queue.
foundation::ConcurrentQueue& storeQueue() {
    static auto* queue = new foundation::ConcurrentQueue("thread-safe-sync-queue");
    return *queue;
}

// The map has no lock of its own: read or change it only inside a barrier block on `storeQueue()`.
// Like the queue, it outlives static destruction.
std::map<std::string, std::shared_ptr<Session>>& sessionManagerStore() {
    static auto* store = new std::map<std::string, std::shared_ptr<Session>>;
    return *store;
}

// Returns before the entry is in the map. Ids are fresh for each attempt, so a resend does not
// overwrite the entry of the round before it.
void storeSession(const std::string& id, std::shared_ptr<Session> session) {
    storeQueue().asyncBarrier([id, session = std::move(session)] { sessionManagerStore()[id] = session; });
}

// Erasing an id that is not stored does nothing. This may drop the last reference to the session,
// which is then destroyed on the store's queue.
void removeSession(const std::string& id) {
    storeQueue().asyncBarrier([id] { sessionManagerStore().erase(id); });
}

// ---- helpers ----

void onMain(std::function<void()> work) {
    // On the main thread the work runs inside this call, so the caller's completion can run before
    // `onMain` returns. Code that must not re-enter its caller has to queue the work itself.
    if (foundation::RunLoop::isMainThread()) {
        work();
    } else {
        foundation::mainQueue().async(std::move(work));
    }
}

// The comparison is exact and case matters: "GET" is known, "get" is not and ends as an
// unsupported method.
bool isKnownMethod(const std::string& method) {
    static const std::set<std::string> methods{"OPTIONS", "GET", "HEAD", "POST", "PUT",
                                               "PATCH", "DELETE", "TRACE", "CONNECT"};
    return methods.count(method) > 0;
}

// Accepts absolute http and https URLs. With flags of 0, libcurl does not guess a missing scheme,
// so "host/path" fails to parse.
bool isValidURL(const std::string& url) {
    CURLU* handle = curl_url();
    if (!handle) return false;
    bool valid = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    if (valid) {
        char* scheme = nullptr;
        valid = curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
                (std::string(scheme) == "http" || std::string(scheme) == "https");
        // The string was allocated by libcurl and must go back through `curl_free`, which accepts
        // the null left by a failed read.
        curl_free(scheme);
    }
    curl_url_cleanup(handle);
    return valid;
}

// The four-iterator form of `std::equal` also compares lengths, so "Content" does not match
// "Content-Type". The casts matter because `tolower` is undefined for negative `char` values.
bool sameName(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Finds a name in any letter case, so a caller's "content-type" keeps the default Content-Type
// from being added beside it.
bool hasHeader(const Headers& headers, const std::string& name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& entry) { return sameName(entry.first, name); });
}

// Text for one scalar in a form or query. Strings are returned directly since `dump()` would put
// quotes around them; null becomes an empty value, as in "key=", and integers fall through to
// `dump()`.
std::string formValue(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_null()) return "";
    if (value.is_number_float()) return foundation::text::shortestDouble(value.get<double>());
    return value.dump();
}

// Keys in sorted order; arrays as key[]=v, nested objects as key[sub]=v.
void appendForm(std::string& out, const std::string& key, const nlohmann::json& value) {
    // Recurses until it reaches scalars: {"a":{"b":[1,2]}} gives a[b][]=1&a[b][]=2 before
    // percent-encoding. An empty object or array adds nothing, not even its key.
    if (value.is_object()) {
        for (const auto& [sub, element] : value.items()) appendForm(out, key + "[" + sub + "]", element);
    } else if (value.is_array()) {
        for (const auto& element : value) appendForm(out, key + "[]", element);
    } else {
        // `out` is shared by the whole recursion, so testing it here puts a separator between
        // pairs at any depth and none in front of the first.
        if (!out.empty()) out += '&';
        out += foundation::text::percentEncodePathSegment(key) + "=" +
               foundation::text::percentEncodePathSegment(formValue(value));
    }
}

std::string urlEncode(const nlohmann::json& object) {
    std::string out;
    for (const auto& [key, value] : object.items()) appendForm(out, key, value);
    return out;
}

// Checks the pattern of lead and continuation bytes: the lead byte tells how many must follow, so
// 0xE2 needs two bytes that start with the bits 10.
bool isValidUTF8(const std::string& text) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c >> 5) == 0x6) {
            extra = 1;
        } else if ((c >> 4) == 0xE) {
            extra = 2;
        } else if ((c >> 3) == 0x1E) {
            extra = 3;
        } else {
            return false;
        }
        // Must come before the loop, which would otherwise read past the end. `i < n` keeps the
        // subtraction from wrapping; a lead byte 0xE2 in last place needs 2 bytes where 0 remain
        // and is refused.
        if (extra > n - i - 1) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        }
        i += extra + 1;
    }
    return true;
}

// Matches anywhere in the lowercased key, so "accessToken" and "token_type" both count. `key` is a
// copy because it is changed in place.
bool isSensitiveKey(std::string key) {
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"password", "token", "secret", "authorization"}) {
        if (key.find(word) != std::string::npos) return true;
    }
    return false;
}

constexpr const char* kRedacted = "<redacted>";

// Changes the value in place, so pass a copy made for logging. A sensitive key loses its whole
// value, even an object or a list, while null stays so that the log still shows nothing was set.
void redactJSON(nlohmann::json& value) {
    if (value.is_object()) {
        for (auto& [key, element] : value.items()) {
            if (isSensitiveKey(key) && !element.is_null()) {
                element = kRedacted;
            } else {
                redactJSON(element);
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) redactJSON(element);
    }
}

// key=value pairs separated by '&' (a query or a form body).
std::string redactPairs(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        std::string pair = text.substr(start, end - start);
        const auto equals = pair.find('=');
        // "token=abc&page=2" becomes "token=<redacted>&page=2". A piece without '=' has no key to
        // judge and is copied unchanged.
        if (equals != std::string::npos && isSensitiveKey(pair.substr(0, equals))) {
            pair = pair.substr(0, equals + 1) + kRedacted;
        }
        out += pair;
        if (end == text.size()) break;
        out += '&';
        start = end + 1;
    }
    return out;
}

// Only the text after the first '?' is examined; the part before it is returned as it stands. For
// log and error texts, not for the URL that is sent.
std::string redactURL(const std::string& url) {
    const auto query = url.find('?');
    if (query == std::string::npos) return url;
    return url.substr(0, query + 1) + redactPairs(url.substr(query + 1));
}

// ---- one attempt of a request ----

struct Attempt {
    // Kept so that a resend can build the request anew instead of repeating the old headers.
    std::function<PreparedRequest()> prepare;
    RawCompletion completion;
    int resendsLeft = 0;
    // What `prepare` returned for this round; later changes to the builder's fields do not reach
    // it.
    PreparedRequest request;
    std::string requestId;
    std::string url;
    // Silences the routine progress lines and body texts of this request; failures are still
    // logged.
    bool eventUpload = false;
    std::string sending;     // S
    std::string processing;  // P
};

// The prefix is set before the outcome is moved into the closure. The typed builder uses it to log
// an answer that does not decode.
void complete(const std::shared_ptr<Attempt>& attempt, RawOutcome outcome) {
    outcome.logPrefix = attempt->processing;
    onMain([completion = attempt->completion, outcome = std::move(outcome)]() mutable { completion(std::move(outcome)); });
}

void completeWithError(const std::shared_ptr<Attempt>& attempt, Error error) {
    RawOutcome outcome;
    outcome.error = std::move(error);
    complete(attempt, std::move(outcome));
}

// Shared by the timeout and the hook's answer. Whichever first turns `settled` to true decides the
// request, and the other one backs off, so the completion is not called twice.
struct ReloginState {
    std::atomic<bool> settled{false};
    foundation::TimerRef timeout;
};

// Ends with a 401 when there is no hook or no resend left; otherwise the hook decides. With
// `resendsLeft` 1, the first 401 logs in and resends with 0, and a second 401 gives up.
void handleExpiredToken(const std::shared_ptr<Attempt>& attempt) {
    const auto& P = attempt->processing;
    KLOG(LogLevel::Info, P + "... Token expired");
    auto hook = SwaggerClientAPI::reloginClosure();
    if (!hook) {
        KLOG(LogLevel::Error, P + "... Failed: Token expired but handler is not set");
        completeWithError(attempt, makeKestroError(401));
        return;
    }
    if (attempt->resendsLeft <= 0) {
        KLOG(LogLevel::Error, P + "... Failed: Token expired again after re-login, giving up");
        completeWithError(attempt, makeKestroError(401));
        return;
    }
    KLOG(LogLevel::Info, P + "... Handling expired token...");
    auto state = std::make_shared<ReloginState>();
    // Scheduled before the hook is called, since a hook that answers at once already uses
    // `state->timeout` to cancel it.
    state->timeout = foundation::RunLoop::main().scheduleTimer(
        SwaggerClientAPI::kReloginCallbackTimeout, false,
        [state, attempt](foundation::Timer&) {
            // `exchange` returns the earlier value, so true means the hook has already answered.
            if (state->settled.exchange(true)) return;
            KLOG(LogLevel::Error, attempt->processing + "... Failed: Expired token handler did not answer in time");
            completeWithError(attempt, makeKestroError(401));
        },
        foundation::RunLoopMode::Common);
    // The hook may answer on another thread: `settled` is atomic and errors reach the completion
    // through `onMain`. A successful answer runs `prepare` on the thread that delivers it.
    hook([state, attempt](std::optional<Error> error) {
        const auto& P = attempt->processing;
        if (state->settled.exchange(true)) {
            KLOG(LogLevel::Warning, P + "... Ignoring late or repeated answer of the expired token handler");
            return;
        }
        state->timeout->invalidate();
        if (error) {
            KLOG(LogLevel::Info, P + "... Failed to handle expired token with error: " + error->localizedDescription());
            completeWithError(attempt, std::move(*error));
            return;
        }
        KLOG(LogLevel::Info, P + "... Done: Expired token succesfully handled, resending request");
        // `prepare` reads the custom headers again, which is how a token the hook has placed there
        // gets into the resent request. The completion moves on to the new attempt.
        runRequest(attempt->prepare, attempt->completion, attempt->resendsLeft - 1);
    });
}

// Main thread.
void handleResponse(const std::shared_ptr<Attempt>& attempt, HttpResult result) {
    // Done first so that every way out of this function releases the session. A resend stores its
    // own under a new id.
    removeSession(attempt->requestId);
    const auto& P = attempt->processing;
    const bool quiet = attempt->eventUpload;
    if (!quiet) KLOG(LogLevel::Info, P + "...");
    if (result.response && !result.response->body.empty() && attempt->request.logBody && !quiet &&
        enabled(LogLevel::Verbose) && isValidUTF8(result.response->body)) {
        KLOG(LogLevel::Verbose, "Response:\n" + redactSecrets(result.response->body));
    }

    // A result with neither error nor response is also treated as a transport failure.
    if (result.error || !result.response) {
        KLOG(LogLevel::Info, P + "... Done: Request failed");
        completeWithError(attempt, result.error ? *result.error
                                                : makeHTTPClientError(HTTPClientErrorCode::transportFailed, "No answer"));
        return;
    }
    HttpResponse& response = *result.response;
    // If the transport did not feed the body to the stream, the text is in `response.body` and the
    // stream is ignored.
    std::shared_ptr<ListBodyStream> stream = response.bodyConsumed ? attempt->request.listStream : nullptr;
    // The stream kept the text undecoded, so it takes the ordinary path: the text is parsed below,
    // and the cleared pointer makes the builder decode from `body`.
    if (stream && stream->heldWhole()) {
        response.body = stream->takeText();
        stream.reset();
    }
    // An empty body (a 204, say) reads as JSON null, so it passes as "no result".
    nlohmann::json body;
    if (stream) {
        // The stream has already decoded the elements, so only its result is checked here and
        // `body` stays null.
        if (const auto& fault = stream->syntaxError()) {
            KLOG(LogLevel::Info, P + "... Done: Request failed");
            completeWithError(attempt, makeHTTPClientError(HTTPClientErrorCode::responseSerializationFailed,
                                                           "Response is not JSON: " + *fault));
            return;
        }
        if (const std::size_t replaced = stream->replacedBytes(); replaced > 0) {
            KLOG(LogLevel::Warning, P + "... The response had " + std::to_string(replaced) +
                                        " bytes that are not UTF-8; they read as replacement characters");
        }
    } else if (!response.body.empty()) {
        // Parsing precedes the status checks, so a 502 with an HTML page ends as
        // `responseSerializationFailed` and not as a status error.
        try {
            body = nlohmann::json::parse(response.body);
        } catch (const nlohmann::json::parse_error& failure) {
            // One text that is not UTF-8 (a profile name, say) must not lose the whole
            // answer: its bad bytes read as replacement characters.
            std::size_t replaced = 0;
            const std::string repaired = foundation::text::repairUtf8(response.body, &replaced);
            // If no byte was replaced, the fault lies in the syntax and a second parse would fail
            // as well, so the value is marked discarded directly. The error text below quotes the
            // first parse.
            body = replaced > 0 ? nlohmann::json::parse(repaired, nullptr, false)
                                : nlohmann::json(nlohmann::json::value_t::discarded);
            if (body.is_discarded()) {
                KLOG(LogLevel::Info, P + "... Done: Request failed");
                completeWithError(attempt, makeHTTPClientError(HTTPClientErrorCode::responseSerializationFailed,
                                                               std::string("Response is not JSON: ") + failure.what()));
                return;
            }
            KLOG(LogLevel::Warning, P + "... The response had " + std::to_string(replaced) +
                                        " bytes that are not UTF-8; they read as replacement characters");
        }
    }
    // Only the parsed form is read from here on; a large list's text goes before it is
    // decoded into models.
    std::string().swap(response.body);

    const long status = response.statusCode;
    // A 401 of a request that does not need the token skips re-login and ends in the general error
    // branch below.
    if (status == 401 && attempt->request.needsToken) {
        handleExpiredToken(attempt);
        return;
    }
    // The hook runs before the completion, so the caller sees the error after the account code has
    // reacted. Unlike a 401, this is not resent.
    if (status == 403 && attempt->request.needsToken) {
        KLOG(LogLevel::Info, P + "... Forbidden (invalid credentials)");
        if (auto hook = SwaggerClientAPI::invalidCredentialsClosure()) {
            KLOG(LogLevel::Info, P + "... Handling invalid credentials...");
            hook();
        }
        completeWithError(attempt, makeKestroError(403));
        return;
    }
    // The server's "message" is used only if it is a string in a top-level object; anything else
    // leaves "unknown".
    if (status < 200 || status > 299) {
        KLOG(LogLevel::Info, P + "... Done: Error JSON response parsed");
        std::string message = "unknown";
        if (body.is_object()) {
            if (const auto it = body.find("message"); it != body.end() && it->is_string()) message = it->get<std::string>();
        }
        completeWithError(attempt, makeKestroError(status, message));
        return;
    }
    if (!quiet) KLOG(LogLevel::Info, P + "... Done: Successful JSON response parsed");
    RawOutcome outcome;
    outcome.response = std::move(response);
    outcome.body = std::move(body);
    outcome.listStream = std::move(stream);
    complete(attempt, std::move(outcome));
}

// Hands the request to the transport, logging as the request processor does.
void processRequest(const std::shared_ptr<Attempt>& attempt, HttpRequest request, std::shared_ptr<Session> session) {
    const bool quiet = attempt->eventUpload;
    if (!quiet) KLOG(LogLevel::Info, attempt->sending + "...");
    if (request.body && attempt->request.logBody && !quiet && enabled(LogLevel::Verbose) &&
        isValidUTF8(*request.body)) {
        KLOG(LogLevel::Verbose, "Body:\n" + redactSecrets(*request.body));
    }
    // The credential and the stream are copied from the snapshot here; `runRequest` does not set
    // them on the request.
    request.credential = attempt->request.credential;
    request.bodyConsumer = attempt->request.listStream;
    // The callback's reference to `attempt` also keeps the builder alive, through the closures
    // stored in it, while the request is running.
    session->transport->send(std::move(request), [attempt](HttpResult result) {
        // The last batches are decoded here, off the main thread.
        if (attempt->request.listStream) attempt->request.listStream->finish();
        // Queued only after `finish()` has returned, so `handleResponse` reads a stream that no
        // longer changes.
        foundation::mainQueue().async(
            [attempt, result = std::move(result)]() mutable { handleResponse(attempt, std::move(result)); });
    });
    // Means the request was handed over, not that it was answered.
    if (!quiet) KLOG(LogLevel::Info, attempt->sending + "... Done");
}

}  // namespace

void logRequestLine(LogLevel level, int line, std::string message) {
    foundation::Logger::shared().log(level, __FILE__, kFunctionName, line, std::move(message));
}

// When true, the builder leaves out the list stream, so the answer arrives as one text that
// `handleResponse` can log.
bool logsResponseText(bool logBody) { return logBody && enabled(LogLevel::Verbose); }

// Tries JSON first, then form pairs, then a pattern search. JSON is written back compactly with
// its keys sorted, so the logged text can differ from what was sent or received.
std::string redactSecrets(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_discarded()) {
        redactJSON(json);
        // The `replace` handler keeps `dump` from throwing on bytes that are not UTF-8.
        return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // A space, brace or quote rules out the form reading, since encoded pairs contain none of
    // them.
    if (text.find_first_of(" \t\r\n{}\"") == std::string::npos && text.find('=') != std::string::npos) {
        return redactPairs(text);
    }
    // Not JSON and not a form: hide quoted "…password…": "value" pairs all the same.
    static const std::regex quoted(R"re(("[^"]*(?:[Pp]assword|[Tt]oken|[Ss]ecret|[Aa]uthorization)[^"]*"\s*:\s*)"(?:[^"\\]|\\.)*")re");
    // `$1` puts back the key, the colon and the spacing, so only the quoted value changes:
    // "token": "abc" becomes "token": "<redacted>".
    return std::regex_replace(text, quoted, std::string("$1\"") + kRedacted + "\"");
}

// Runs one round: snapshot, checks, encoding, then sending. Called for the first send and again
// after each successful re-login; `prepare` runs on the calling thread before this returns.
void runRequest(std::function<PreparedRequest()> prepare, RawCompletion completion, int resendsLeft) {
    auto attempt = std::make_shared<Attempt>();
    attempt->prepare = std::move(prepare);
    attempt->completion = std::move(completion);
    attempt->resendsLeft = resendsLeft;
    attempt->request = attempt->prepare();
    attempt->requestId = foundation::text::uuidV4();
    PreparedRequest& prepared = attempt->request;

    HttpRequest request;
    request.method = prepared.method;
    request.headers = prepared.headers;
    request.timeout = kRequestTimeout;
    request.maximumResponseBytes = prepared.maximumResponseBytes;
    std::string url = prepared.URLString;
    // GET gets no JSON body even when `isBody` is set; its object goes into the query instead.
    const bool jsonEncoding = prepared.isBody && prepared.method != "GET";
    std::optional<Error> failure;

    if (!isKnownMethod(prepared.method)) {
        failure = makeHTTPClientError(HTTPClientErrorCode::unsupportedMethod,
                                      "Unsupported HTTP method \"" + prepared.method + "\"");
    } else if (!isValidURL(url)) {
        failure = makeHTTPClientError(HTTPClientErrorCode::invalidURL, "Invalid URL: " + redactURL(url));
    } else if (prepared.parameters && prepared.parameters->is_object()) {
        const auto& object = *prepared.parameters;
        if (jsonEncoding) {
            try {
                // `dump` throws when a string is not UTF-8, which ends the request with an
                // encoding error. An empty object is still sent here as "{}", while the form path
                // sends nothing for it.
                request.body = object.dump();
                if (!hasHeader(request.headers, "Content-Type")) request.headers["Content-Type"] = "application/json";
            } catch (const nlohmann::json::exception& error) {
                failure = makeHTTPClientError(HTTPClientErrorCode::parameterEncodingFailed,
                                              std::string("Parameters are not valid JSON: ") + error.what());
            }
        } else if (!object.empty()) {
            const std::string encoded = urlEncode(object);
            if (prepared.method == "GET" || prepared.method == "HEAD" || prepared.method == "DELETE") {
                // A URL that already has a query is extended: "/items?page=1" with {"size":5}
                // becomes "/items?page=1&size=5".
                url += (url.find('?') == std::string::npos ? "?" : "&") + encoded;
            } else {
                request.body = encoded;
                if (!hasHeader(request.headers, "Content-Type")) {
                    request.headers["Content-Type"] = "application/x-www-form-urlencoded; charset=utf-8";
                }
            }
        }
    } else if (prepared.parameters && prepared.parameters->is_array()) {
        // A list of objects goes as a JSON array whatever isBody says.
        try {
            // Serialised before the headers are touched, so if this throws the caller's
            // Content-Type is still in place.
            request.body = prepared.parameters->dump();
            // Removes the field in every letter case, so no other spelling is left beside the one
            // set below. Unlike for an object, a caller's own Content-Type does not survive.
            // `erase` returns the next entry, which keeps the iterator valid.
            for (auto it = request.headers.begin(); it != request.headers.end();) {
                it = sameName(it->first, "Content-Type") ? request.headers.erase(it) : std::next(it);
            }
            request.headers["Content-Type"] = "application/json";
        } catch (const nlohmann::json::exception&) {
            request.body.reset();  // cannot serialise: send it bare
        }
    }
    request.url = url;
    attempt->url = url;
    // Looks at the final URL, query included: one ending in "/events/" counts, "/events/?a=1" does
    // not. The size test keeps `size() - 8` from wrapping on short URLs.
    attempt->eventUpload = url.size() >= 8 && url.compare(url.size() - 8, 8, "/events/") == 0;
    const std::string shownURL = redactURL(url);
    attempt->sending = "Sending " + prepared.method + " request to URL " + shownURL;
    attempt->processing = "Processing " + prepared.method + " request to URL " + shownURL;

    if (failure) {
        KLOG(LogLevel::Error, attempt->sending + "... Failed: " + failure->localizedDescription());
        // Never inside the caller's execute call, even on the main thread.
        RawOutcome outcome;
        // Built by hand because `complete` would call the completion at once when already on the
        // main thread.
        outcome.error = std::move(*failure);
        outcome.logPrefix = attempt->processing;
        foundation::mainQueue().async([completion = attempt->completion, outcome = std::move(outcome)]() mutable {
            completion(std::move(outcome));
        });
        return;
    }

    auto session = std::make_shared<Session>();
    session->headers = request.headers;
    // Fetched for each attempt, so a resend uses the transport that is current by then.
    session->transport = SwaggerClientAPI::transport();
    // Must come before the send: the removal is then queued after this insertion, and no entry is
    // left behind by a fast answer.
    storeSession(attempt->requestId, session);
    processRequest(attempt, std::move(request), std::move(session));
}

}  // namespace kestro::detail
