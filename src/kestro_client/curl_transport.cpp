/*
 * Sends HTTP requests with libcurl's blocking interface on a shared worker queue. send moves the
 * request into a job; perform sets up one curl handle, runs the transfer and gives back either a
 * response or an error, which the worker passes to done. During the transfer curl calls
 * writeHeader and writeBody, which fill the response that perform holds on its stack. The body
 * goes into that response or, when the request's BodyConsumer accepts it, straight to the
 * consumer. The global curl setup has to come first, and the transport's constructor sees to it.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "foundation/dispatch.h"
#include "kestro_client/http_transport.h"

namespace kestro {

namespace {

void initialiseCurl() {
    // curl_global_init must run once before handles are made, even when several threads create
    // transports.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Borrows everything it points to; perform keeps the sink and the response alive until
// curl_easy_perform returns.
struct BodySink {
    std::string* body;
    std::size_t maximum;
    CURL* curl;
    BodyConsumer* consumer = nullptr;  // null when the body is kept
    bool* consumed = nullptr;
    std::size_t received = 0;
    bool sized = false;
    bool tooLarge = false;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    // received never exceeds maximum, so the subtraction cannot wrap. With maximum 100 and 90
    // received, 10 more bytes pass and 11 are refused. The bytes are counted after unpacking.
    if (n > sink.maximum - sink.received) {
        // Anything but n makes curl end the transfer with a write error.
        sink.tooLarge = true;
        return 0;
    }
    sink.received += n;
    // The first chunk decides where the body goes; the status is known by then because headers
    // come before the body.
    if (!sink.sized) {
        sink.sized = true;
        long status = 0;
        curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
        if (sink.consumer && sink.consumer->begin(status)) {
            *sink.consumed = true;
        } else {
            sink.consumer = nullptr;
            // A large list would otherwise be copied over and over as the string doubles,
            // and end with up to twice its size reserved. An unpacked body may outgrow the
            // length on the wire; it then grows as usual.
            curl_off_t length = -1;
            if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
                sink.body->reserve(std::min(static_cast<std::size_t>(length), sink.maximum));
            }
        }
    }
    if (sink.consumer) {
        sink.consumer->consume(data, n);
    } else {
        sink.body->append(data, n);
    }
    return n;
}

std::string trim(std::string text) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

std::size_t writeHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    const std::string line(data, size * count);
    // A new status line (redirect, 100 Continue) starts a new header block.
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        // Splits at the first colon, so a value may hold more of them; trim also takes off the
        // line's CR LF. Repeated headers stay separate entries.
        headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * count;
}

HttpResult perform(const HttpRequest& request) {
    HttpResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = makeHTTPClientError(HTTPClientErrorCode::transportFailed, "Cannot create a transfer");
        return result;
    }
    HttpResponse response;
    curl_slist* headerList = nullptr;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's spelling of a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        headerList = curl_slist_append(headerList, line.c_str());
    }
    // An empty Expect header stops curl from sending Expect: 100-continue and waiting for the
    // answer before a larger body.
    headerList = curl_slist_append(headerList, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Transfers run on worker threads, where curl must not use signals for its timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // Seconds to milliseconds, for the whole transfer with its redirects: 30 becomes 30000.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout * 1000));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    BodySink bodySink{&response.body, request.maximumResponseBytes, curl, request.bodyConsumer.get(),
                      &response.bodyConsumed};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bodySink);
    // Refuses at once what announces its size; the sink catches the rest.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maximumResponseBytes));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);

    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method != "POST") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        // curl does not copy these bytes, so request must outlive the transfer. The explicit size
        // lets the body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
        // Setting POSTFIELDS is what makes curl send a POST; without it, a POST with no body would
        // go out as a GET.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }
    if (request.credential) {
        // CURLAUTH_ANY makes curl ask first without the password and then choose a method the
        // server offers.
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(curl, CURLOPT_USERNAME, request.credential->user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, request.credential->password.c_str());
    }

    const CURLcode code = curl_easy_perform(curl);
    // An HTTP status such as 404 is still CURLE_OK and comes back as a response, not an error.
    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.statusCode);
        result.response = std::move(response);
    } else if (bodySink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        // Reached by either limit: the announced size, or the count in writeBody, which curl
        // itself reports as a plain write error.
        Error error = makeHTTPClientError(HTTPClientErrorCode::transportFailed,
                                          responseBodyTooLargeDescription(request.maximumResponseBytes));
        error.userInfo["TransportCode"] = std::to_string(static_cast<int>(code));
        result.error = std::move(error);
    } else {
        Error error = makeHTTPClientError(HTTPClientErrorCode::transportFailed, curl_easy_strerror(code));
        error.userInfo["TransportCode"] = std::to_string(static_cast<int>(code));
        result.error = std::move(error);
    }
    curl_slist_free_all(headerList);
    curl_easy_cleanup(curl);
    return result;
}

class CurlTransport : public HttpTransport {
public:
    CurlTransport() { initialiseCurl(); }

    void send(HttpRequest request, std::function<void(HttpResult)> done) override {
        // done runs on the worker and holds it until it returns, so a slow one delays waiting
        // transfers.
        workers().async([request = std::move(request), done = std::move(done)] { done(perform(request)); });
    }

private:
    // Blocking transfers, one per worker; shared by every transport instance.
    static foundation::ConcurrentQueue& workers() {
        static foundation::ConcurrentQueue queue("kestro-http-transfers", 4, foundation::QualityOfService::Utility);
        return queue;
    }
};

}  // namespace

std::string responseBodyTooLargeDescription(std::size_t maximumBytes) {
    // Whole division rounds down: 10485760 bytes read as 10 MiB, 1572864 as 1 MiB.
    return "The server's answer is larger than " + std::to_string(maximumBytes / (1024 * 1024)) +
           " MiB; it was not read";
}

std::shared_ptr<HttpTransport> makeCurlTransport() {
    return std::make_shared<CurlTransport>();
}

const Headers& defaultHTTPHeaders() {
    static const Headers headers{
        {"Accept-Language", "en;q=1.0"},
        {"User-Agent", "AurvaneVelliq KestroClient (libcurl)"},
    };
    return headers;
}

}  // namespace kestro
