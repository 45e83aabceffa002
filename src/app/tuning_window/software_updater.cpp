/*
 * Fetches the update feed away from the main thread, parses the answer and turns the outcome into
 * delegate calls, log lines and alerts. Both public checks go through check() and differ only in
 * its interactive flag. An answer passes through parseFeed and compareVersions to report, which
 * stores the result and tells the delegate; a failure goes to fail, which does neither. Callbacks
 * set in the options replace the download and the alerts built here. The updater's own fields have
 * no lock, so a fetcher has to deliver its answer on the main thread.
 */
#include "app/tuning_window/software_updater.h"

#include <curl/curl.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "app/common/app_info.h"
#include "app/desktop/desktop_launcher.h"
#include "configuration/config.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"
#include "ui/alert.h"
#include "ui/resources.h"

namespace app {
namespace {

// Guards the shared pointer only, not the state of the updater it points to.
std::mutex sharedMutex;
std::shared_ptr<SoftwareUpdater> sharedUpdater;

constexpr std::size_t kMaxFeedBytes = 64 * 1024;  // a feed is a few lines; anything bigger is not one

struct Download {
    std::string body;
    bool tooLarge = false;
};

// libcurl calls this once for each piece of the body. Returning less than it was offered makes
// libcurl abort the transfer with an error, and tooLarge then tells that abort from a network
// failure. With 60000 bytes held, a piece of 6000 would make 66000, over the limit of 65536, and
// is refused whole.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* download = static_cast<Download*>(user);
    if (download->body.size() + size * count > kMaxFeedBytes) {
        download->tooLarge = true;
        return 0;
    }
    download->body.append(data, size * count);
    return size * count;
}

// GET on a worker queue with short time limits; the answer comes back on main.
void curlFetch(const std::string& url, std::function<void(UpdateFeedResponse)> done) {
    foundation::globalQueue().async([url, done = std::move(done)] {
        UpdateFeedResponse response;
        if (CURL* curl = curl_easy_init()) {
            Download download;
            char error[CURL_ERROR_SIZE] = {};
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
            // A redirect is not followed, so an answer such as 302 ends up in the status branch
            // below and counts as a failure.
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
            // Keeps libcurl from using signals for its timeouts, which matters because this runs
            // on a worker thread.
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
            // A pointer to a local is enough because curl_easy_perform blocks until the transfer
            // is over.
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
            const CURLcode code = curl_easy_perform(curl);
            long status = 0;
            if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            if (code == CURLE_OK && status == 200) {
                response.body = std::move(download.body);
            } else if (code == CURLE_OK) {
                response.failure = "The update server answered with HTTP status " + std::to_string(status) + ".";
            } else if (download.tooLarge) {
                response.failure = "The update server's answer is too large to be an update feed.";
            } else {
                // The buffer stays empty when libcurl has no detail to give; the general text for
                // the code is used then.
                response.failure = "The update server could not be reached (" +
                                   std::string(*error ? error : curl_easy_strerror(code)) + ").";
            }
            curl_easy_cleanup(curl);
        } else {
            response.failure = "The update check could not start a request.";
        }
        foundation::mainQueue().async([done, response] { done(response); });
    });
}

// Replaces the first placeholder only, so nested calls fill a text from left to right: the inner
// call puts in the first value, the outer one the second. A text without a placeholder comes back
// unchanged.
std::string fill(std::string text, const std::string& value) {
    if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

void presentFoundAlert(const UpdateFeedItem& item) {
    // The item is copied into the closure because the alert runs after the caller has returned.
    // Queuing it also lets the check's callback finish before runModal blocks.
    foundation::mainQueue().async([item] {
        auto alert = ui::Alert::make();
        alert->alertStyle = ui::AlertStyle::Informational;
        alert->messageText = ui::localized("Update.Found.Title");
        alert->informativeText = fill(fill(ui::localized("Update.Found.Message"), item.version), appVersion());
        alert->addButton(ui::localized("Update.Open"));
        alert->addButton(ui::localized("Update.Later"));
        if (alert->runModal() == ui::AlertFirstButtonReturn) DesktopLauncher::openURL(item.pageURL);
    });
}

void presentCheckFailedAlert(const std::string& failure) {
    foundation::mainQueue().async([failure] {
        auto alert = ui::Alert::make();
        alert->alertStyle = ui::AlertStyle::Warning;
        alert->messageText = ui::localized("Update.Failed.Title");
        alert->informativeText = fill(ui::localized("Update.Failed.Message"), failure);
        alert->addButton(ui::localized("PopUp.OK"));
        alert->runModal();
    });
}

void presentNoUpdateAlert() {
    foundation::mainQueue().async([] {
        auto alert = ui::Alert::make();
        alert->alertStyle = ui::AlertStyle::Informational;
        alert->messageText = ui::localized("Update.None.Title");
        alert->informativeText = fill(ui::localized("Update.None.Message"), appVersion());
        alert->addButton(ui::localized("PopUp.OK"));
        alert->runModal();
    });
}

// Splits at the dots and reads the leading digits of each part: "1.10.0" gives 1, 10, 0, "2b3"
// gives 2 and "beta" gives 0. An empty string gives no parts at all.
std::vector<long> versionParts(const std::string& version) {
    std::vector<long> parts;
    std::stringstream in(version);
    std::string part;
    while (std::getline(in, part, '.')) {
        long value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') break;
            value = value * 10 + (c - '0');
            if (value > 1'000'000'000) break;
        }
        parts.push_back(value);
    }
    return parts;
}

}  // namespace

std::shared_ptr<SoftwareUpdater> SoftwareUpdater::create(Options options) {
    // The constructor is protected, which std::make_shared cannot reach, so the object is made
    // with new inside a member.
    return std::shared_ptr<SoftwareUpdater>(new SoftwareUpdater(std::move(options)));
}

std::shared_ptr<SoftwareUpdater> SoftwareUpdater::shared() {
    // Held while the updater is made, so two first callers get the same one.
    std::lock_guard lock(sharedMutex);
    if (!sharedUpdater) {
        Options options;
        options.feedURL = configuration::Config::updateFeedURL();
        options.currentVersion = appVersion();
        sharedUpdater = create(std::move(options));
    }
    return sharedUpdater;
}

void SoftwareUpdater::setShared(std::shared_ptr<SoftwareUpdater> updater) {
    std::lock_guard lock(sharedMutex);
    // Setting null makes the next shared() call build a fresh updater from the configuration.
    sharedUpdater = std::move(updater);
}

void SoftwareUpdater::probeForUpdateInformation() { check(false); }

void SoftwareUpdater::checkForUpdatesInBackground() { check(true); }

int SoftwareUpdater::compareVersions(const std::string& a, const std::string& b) {
    auto pa = versionParts(a), pb = versionParts(b);
    const std::size_t n = std::max(pa.size(), pb.size());
    // Padding with zeros makes "1.2" equal to "1.2.0". After that the first differing part
    // decides: for "1.10.0" against "1.9.3" that is 10 against 9, so the result is 1.
    pa.resize(n, 0);
    pb.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateFeedItem> SoftwareUpdater::parseFeed(const std::string& body) {
    // The last argument turns exceptions off; malformed text comes back as a discarded value
    // instead.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto version = json.find("version");
    auto url = json.find("url");
    if (version == json.end() || !version->is_string() || url == json.end() || !url->is_string()) return std::nullopt;
    UpdateFeedItem item{version->get<std::string>(), url->get<std::string>()};
    // Only a web page is handed to the browser.
    if (item.version.empty() || (item.pageURL.rfind("https://", 0) != 0 && item.pageURL.rfind("http://", 0) != 0)) {
        return std::nullopt;
    }
    return item;
}

void SoftwareUpdater::check(bool interactive) {
    auto report = [this, interactive](std::optional<UpdateFeedItem> found) {
        // Stored before the delegate is called, so the delegate can already read lastFoundItem().
        // An answer without a newer version clears an earlier find.
        lastFound_ = found;
        auto delegate = delegate_.lock();
        if (found) {
            VLOG_INFO("Update check: version " + found->version + " is available (running " +
                      options_.currentVersion + ")");
            if (delegate) delegate->updaterDidFindValidUpdate();
            if (interactive) {
                if (options_.presentUpdate) options_.presentUpdate(*found);
                else presentFoundAlert(*found);
            }
        } else {
            if (delegate) delegate->updaterDidNotFindUpdate();
            if (interactive) {
                if (options_.presentNoUpdate) options_.presentNoUpdate();
                else presentNoUpdateAlert();
            }
        }
    };
    // Without a feed the delegate is told before check() returns, not later from a callback.
    if (options_.feedURL.empty()) {
        report(std::nullopt);
        return;
    }
    // A failed check learnt nothing: what the user sees stays as the last answer left it.
    auto fail = [this, interactive](const std::string& failure) {
        VLOG_ERROR("Update check failed: the feed " + options_.feedURL + " could not be used: " + failure);
        if (!interactive) return;
        if (options_.presentCheckFailed) options_.presentCheckFailed(failure);
        else presentCheckFailedAlert(failure);
    };
    auto fetch = options_.fetch ? options_.fetch : UpdateFeedFetcher(curlFetch);
    // The updater holds the only lasting reference to this flag, so it expires with the updater.
    // The callback below captures a bare this and has to test the flag before it touches any
    // member.
    std::weak_ptr<bool> alive = alive_;
    fetch(options_.feedURL, [this, alive, report, fail](UpdateFeedResponse response) {
        if (alive.expired()) return;
        // An empty body still counts as an answer; it is then turned down by parseFeed.
        if (!response.body) {
            fail(response.failure.empty() ? "The update feed could not be read." : response.failure);
            return;
        }
        auto item = parseFeed(*response.body);
        if (!item) {
            fail("The update server's answer is not an update feed.");
            return;
        }
        // Only a strictly newer version counts. A feed with 1.2.0 while 1.2.0 or 1.3.0 is running
        // is reported as no update.
        report(compareVersions(item->version, options_.currentVersion) > 0 ? item : std::nullopt);
    });
}

}  // namespace app
