#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {

// What the update check tells the window.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;
    virtual void updaterDidFindValidUpdate() = 0;
    virtual void updaterDidNotFindUpdate() = 0;
};

// The newest release the feed announces.
struct UpdateFeedItem {
    std::string version;
    std::string pageURL;
};

// What a GET of the feed address gave: the body of its 200 answer, or why there is none.
struct UpdateFeedResponse {
    std::optional<std::string> body;
    std::string failure;  // without a body: a sentence for the log and the dialog
};
// Reads the feed; the answer comes back on the main queue.
using UpdateFeedFetcher = std::function<void(const std::string& url, std::function<void(UpdateFeedResponse)>)>;

// Our own update check: a small JSON feed ({"version": "1.2.0", "url": "https://..."})
// at the deployment's address is compared with the running version. The silent probe
// only tells the delegate; the background check also shows a dialog whose button opens
// the release page in the browser. A check that fails (the feed unreachable, an error
// status, an answer that is no feed) knows nothing new: it logs the failure and leaves
// the last result and the delegate alone; only the background check says so, in a
// dialog of its own. Main thread only.
class SoftwareUpdater {
public:
    struct Options {
        std::string feedURL;         // empty: no feed, every check finds nothing
        std::string currentVersion;  // the running app's version
        UpdateFeedFetcher fetch;     // empty: libcurl on a worker thread
        // Shows the found update (the background check's dialog); empty: our own alert.
        std::function<void(const UpdateFeedItem&)> presentUpdate;
        // Tells the user there is nothing newer (the background check); empty: our own alert.
        std::function<void()> presentNoUpdate;
        // Tells the user the background check could not find out, and why; empty: our own alert.
        std::function<void(const std::string& failure)> presentCheckFailed;
    };

    static std::shared_ptr<SoftwareUpdater> create(Options options);
    // The process's updater, made from the deployment values on first use.
    static std::shared_ptr<SoftwareUpdater> shared();
    static void setShared(std::shared_ptr<SoftwareUpdater> updater);

    virtual ~SoftwareUpdater() = default;

    // Held weakly.
    void setDelegate(std::weak_ptr<SoftwareUpdaterDelegate> delegate) { delegate_ = std::move(delegate); }
    // Looks for an update without any dialog.
    virtual void probeForUpdateInformation();
    // Looks for an update and shows the result.
    virtual void checkForUpdatesInBackground();

    // What the last check that got an answer found.
    const std::optional<UpdateFeedItem>& lastFoundItem() const { return lastFound_; }

    // "1.10.0" > "1.9.3"; missing parts count as 0, non-numeric parts as 0.
    static int compareVersions(const std::string& a, const std::string& b);
    // The item of a feed body; none when it is not the feed's JSON.
    static std::optional<UpdateFeedItem> parseFeed(const std::string& body);

protected:
    explicit SoftwareUpdater(Options options) : options_(std::move(options)) {}

private:
    void check(bool interactive);
    Options options_;
    std::weak_ptr<SoftwareUpdaterDelegate> delegate_;
    std::optional<UpdateFeedItem> lastFound_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
