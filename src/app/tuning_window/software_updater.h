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

// Reads the feed: the body of a GET of the feed address, or none when it failed.
using UpdateFeedFetcher = std::function<void(const std::string& url, std::function<void(std::optional<std::string>)>)>;

// Our own update check: a small JSON feed ({"version": "1.2.0", "url": "https://..."})
// at the deployment's address is compared with the running version. The silent probe
// only tells the delegate; the background check also shows a dialog whose button opens
// the release page in the browser. Main thread only.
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
