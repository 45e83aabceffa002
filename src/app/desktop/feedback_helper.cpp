/*
 * Gathers a diagnostics text and a list of files, then hands both to an external mail composer.
 * Text, file list and mailto: address are built on the calling thread and copied into a background
 * task, which runs the helper programs one after another and waits for each. The task goes from
 * the full message to text alone and then to a mailto: address, stopping at the first that
 * succeeds. Sources for the log paths, crash reports and account are callbacks, so the defaults
 * can be replaced.
 */
#include "app/desktop/feedback_helper.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include "app/common/app_info.h"
#include "app/desktop/crash_reporter.h"
#include "app/desktop/desktop_launcher.h"
#include "app/common/logging_service.h"
#include "configuration/config.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/text.h"

namespace app {

namespace {

std::string operatingSystemVersion() {
    // PRETTY_NAME of os-release reads like the system's own version line.
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        // 12 is the length of "PRETTY_NAME=". The line PRETTY_NAME="Some Linux 12" becomes Some
        // Linux 12, followed by the kernel name and release in brackets when uname works.
        auto value = line.substr(12);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        utsname name{};
        if (uname(&name) == 0) value += std::string(" (") + name.sysname + " " + name.release + ")";
        return value;
    }
    // Reached when os-release cannot be read or has no such line; the kernel's own name and
    // release stand in.
    utsname name{};
    if (uname(&name) == 0) return std::string(name.sysname) + " " + name.release;
    return "unknown";
}

// Expects the message body as the first item and writes a placeholder for it, which keeps the
// account line out of the log. With one file the result is "[<body text>, /path/log.txt]".
std::string describe(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += ", ";
        text += i == 0 ? "<body text>" : items[i];
    }
    return text + "]";
}

}  // namespace

FeedbackHelper& FeedbackHelper::shared() {
    static FeedbackHelper* instance = new FeedbackHelper(Options{});
    return *instance;
}

// Fills the gaps in the options once, so the rest of the class can call the log and crash report
// sources without testing them. The account source may stay empty, and bodyText() checks for that.
FeedbackHelper::FeedbackHelper(Options options) : options_(std::move(options)) {
    if (options_.supportEmail.empty()) options_.supportEmail = configuration::Config::supportEmail();
    if (!options_.logFilePaths) options_.logFilePaths = [] { return LoggingService::shared().logFilePaths(); };
    if (!options_.crashReportPaths) options_.crashReportPaths = [] { return CrashReporter::keptReportPaths(); };
}

std::string FeedbackHelper::xrsLogsDirectoryPath() const { return LoggingService::shared().logsDirectory() + "/"; }

std::string FeedbackHelper::bodyText() const {
    std::string body = "\n\n";
    body += std::string(39, '_') + "\n";
    body += "Aurvane Velliq Version " + appVersion() + " (Build " + appBuildNumber() + ")\n";
    body += "Linux " + operatingSystemVersion() + "\n";
    body += "HW Model: " + hardwareModel() + "\n";
    std::optional<std::string> email;
    // No provider and a provider that returns nothing both end as "not authorized".
    if (options_.accountEmail) email = options_.accountEmail();
    body += "Account: " + email.value_or("not authorized") + "\n";
    return body;
}

std::vector<std::string> FeedbackHelper::attachments() const {
    auto files = options_.logFilePaths();
    // Crash reports go after the logs; the returned list is a temporary that lives through the
    // loop, so its strings can be moved out.
    for (auto& report : options_.crashReportPaths()) files.push_back(std::move(report));
    return files;
}

std::string FeedbackHelper::mailtoURL() const {
    return "mailto:" + options_.supportEmail + "?subject=Feedback&body=" + foundation::text::percentEncode(bodyText());
}

void FeedbackHelper::sendEmail() { sendEmail({}); }

void FeedbackHelper::sendEmail(std::function<void()> done) {
    VLOG_INFO("Sending feedback email...");
    // Everything the task needs is taken here by value. The task does not touch this object, so a
    // later setAccountEmailProvider() cannot race with it.
    const auto body = bodyText();
    const auto files = attachments();
    const auto options = options_;
    const auto mailto = mailtoURL();
    foundation::globalQueue().async([body, files, options, mailto, done = std::move(done)] {
        // Called on both ways out of the task, so `done` runs whether or not a composer opened; it
        // reports the end of the attempt, not its success.
        auto finish = [done] {
            if (done) foundation::mainQueue().async(done);
        };
        // Captures by reference, which holds because it is called within this task and never
        // stored.
        auto fallBack = [&] {
            const int status = DesktopLauncher::runAndWait({options.opener, mailto});
            if (status != 0)
                VLOG_ERROR("Sending feedback email... Failed with error: no application opens mailto: addresses (" +
                           options.opener + " ended with " + std::to_string(status) + ")");
            else
                VLOG_INFO("Sending feedback email... Done (compose window opened)");
        };
        if (!DesktopLauncher::isAvailable(options.composer)) {
            VLOG_ERROR("Sending feedback email... Failed: cannot compose email!");
            fallBack();
            finish();
            return;
        }
        // Each element reaches the composer as one argument, so line breaks and quotes in the body
        // need no escaping.
        std::vector<std::string> command = {options.composer, "--utf8", "--subject", "Feedback", "--body", body};
        for (const auto& file : files) {
            command.push_back("--attach");
            command.push_back(file);
        }
        command.push_back(options.supportEmail);

        std::vector<std::string> items = {body};
        items.insert(items.end(), files.begin(), files.end());
        VLOG_INFO("Sending feedback email... Can perform sharing with all included attachments");
        VLOG_INFO("Sending feedback email... Will share items: " + describe(items));
        int status = DesktopLauncher::runAndWait(command);
        // A second try makes sense just when files were attached; without them the command would
        // be the same again. With two logs, the first command carries two --attach pairs and the
        // second none.
        if (status != 0 && !files.empty()) {
            VLOG_WARNING(
                "Sending feedback email... Cannot perform sharing for included file attachments, proceeding with just "
                "text");
            status = DesktopLauncher::runAndWait(
                {options.composer, "--utf8", "--subject", "Feedback", "--body", body, options.supportEmail});
        }
        if (status == 0) {
            VLOG_INFO("Sending feedback email... Done (compose window opened)");
        } else {
            VLOG_ERROR("Sending feedback email... Failed: cannot perform sharing for any of included attachments");
            fallBack();
        }
        VLOG_INFO("Sending feedback email... Exit");
        finish();
    });
}

}  // namespace app
