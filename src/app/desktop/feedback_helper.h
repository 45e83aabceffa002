#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Opens the user's e-mail composer (xdg-email) with a message to support: subject
// "Feedback", a short diagnostics block and the log files attached, newest first, with
// the crash reports kept from earlier runs after them. When attachments are refused it
// sends the text alone; when no composer can be started it falls back to a plain
// mailto: address through xdg-open.
class FeedbackHelper {
public:
    struct Options {
        std::string supportEmail;                                      // empty: the deployment's address
        std::function<std::vector<std::string>()> logFilePaths;        // empty: LoggingService's, newest first
        std::function<std::vector<std::string>()> crashReportPaths;    // empty: the crash reporter's
        std::function<std::optional<std::string>()> accountEmail;      // empty: Services' user service
        std::string composer = "xdg-email";
        std::string opener = "xdg-open";
    };

    static FeedbackHelper& shared();
    explicit FeedbackHelper(Options options);

    const std::string& supportEmail() const { return options_.supportEmail; }
    // The signed-in account for the diagnostics block (the services container sets it).
    void setAccountEmailProvider(std::function<std::optional<std::string>()> provider) {
        options_.accountEmail = std::move(provider);
    }
    // The folder the Show Logs items open.
    std::string xrsLogsDirectoryPath() const;

    // Runs off the main thread; the log lines say how it went.
    void sendEmail();
    // Calls `done` on the main queue once the composer (or the fallback) has been started.
    void sendEmail(std::function<void()> done);

    std::string bodyText() const;
    std::vector<std::string> attachments() const;
    // "mailto:ADDRESS?subject=Feedback&body=...", percent-encoded.
    std::string mailtoURL() const;

private:
    Options options_;
};

}  // namespace app
