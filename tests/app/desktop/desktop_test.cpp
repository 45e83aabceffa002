// Open at login, the feedback e-mail and crash reports against the real file system and
// stand-in desktop helpers that record how they were called.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/desktop/crash_reporter.h"
#include "app/desktop/feedback_helper.h"
#include "app/desktop/open_at_login_controller.h"
#include "app/desktop/single_instance.h"
#include "foundation/logging.h"
#include "support/log_capture.h"
#include "foundation/run_loop.h"
#include "support/scoped_environment.h"
#include "support/shell_test_support.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A file that can't be opened gives an empty string, not an error, so a missing record or report
// shows up as a failed comparison in the test.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the content but doesn't create parent folders, and a failed open passes unnoticed, so
// callers create the folder first. The stream closes on return; a script still open for writing
// could not be run.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

using Folder = test_support::TempFolder;

using test_support::LogCapture;

// ---------------------------------------------------------------- open at login

class OpenAtLoginTest : public ::testing::Test {
protected:
    // Watching is off unless a test asks for it, and the autostart folder is named but not
    // created, so a controller must cope with its absence.
    app::OpenAtLoginController::Options options(bool watch = false) {
        return {.autostartDirectory = folder.path() + "/autostart", .executablePath = binary, .watch = watch};
    }
    void entry(const std::string& name, const std::string& body) {
        fs::create_directories(folder.path() + "/autostart");
        writeFile(folder.path() + "/autostart/" + name, "[Desktop Entry]\nType=Application\n" + body);
    }
    std::vector<std::string> desktopFiles() {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder.path() + "/autostart"))
            names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    foundation::VirtualClock clock;
    Folder folder;
    // The space matters: an Exec without quotes would end at /opt/aurvane, so this path makes
    // quoting necessary.
    const std::string binary = "/opt/aurvane velliq/bin/aurvane-velliq";
};

TEST_F(OpenAtLoginTest, ReadsOnlyEnabledEntriesForThisBinary) {
    struct Case {
        const char* what;
        std::string body;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"another copy at another path", "Exec=/usr/bin/aurvane-velliq\n", false},
        {"this binary, quoted", "Exec=\"/opt/aurvane velliq/bin/aurvane-velliq\" --hidden\n", true},
        {"this binary, disabled by the desktop", "Exec=\"/opt/aurvane velliq/bin/aurvane-velliq\"\nHidden=true\n", false},
        {"this binary, switched off in the session settings",
         "Exec=\"/opt/aurvane velliq/bin/aurvane-velliq\"\nX-GNOME-Autostart-enabled=false\n", false},
        {"unterminated quote", "Exec=\"/opt/aurvane velliq/bin/aurvane-velliq\n", false},
    };
    for (const auto& c : cases) {
        // Each case starts without the folder, which must read as false. The controller is made
        // before the entry is written, so the state has to be read from disk on each call, not
        // stored at construction.
        fs::remove_all(folder.path() + "/autostart");
        app::OpenAtLoginController controller(options());
        EXPECT_FALSE(controller.appStartsAtLogin()) << c.what << ": empty folder";
        // The file name says nothing about the program, so the match has to come from the Exec
        // line.
        entry("someone.desktop", c.body);
        EXPECT_EQ(controller.appStartsAtLogin(), c.expected) << c.what;
    }
}

// The desktop's own tools copy the launcher entry, whose Exec names the program
// without a path; the desktop finds it through PATH, and so must we.
TEST_F(OpenAtLoginTest, AnExecWithoutAPathIsFoundThroughTheSearchPath) {
    const auto bin = folder.path() + "/bin";
    const auto elsewhere = folder.path() + "/elsewhere";
    fs::create_directories(bin);
    fs::create_directories(elsewhere);
    const auto installed = bin + "/aurvane-velliq";
    writeFile(installed, "#!/bin/sh\n");
    // The execute bit is what sets this file apart from the one of the same name in elsewhere; the
    // first case lists elsewhere first, so the search has to pass over that file and go on to bin.
    fs::permissions(installed, fs::perms::owner_all);
    writeFile(elsewhere + "/aurvane-velliq", "not executable");

    struct Case {
        const char* what;
        std::string searchPath;
        std::string body;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"found on the path", elsewhere + ":" + bin, "Exec=aurvane-velliq\n", true},
        {"with arguments", bin, "Exec=aurvane-velliq --hidden %U\n", true},
        {"hidden by the desktop", bin, "Exec=aurvane-velliq\nHidden=true\n", false},
        {"switched off in the session settings", bin, "Exec=aurvane-velliq\nX-GNOME-Autostart-enabled=false\n", false},
        {"not on the path", elsewhere, "Exec=aurvane-velliq\n", false},
        {"another program of the same folder", bin, "Exec=other\n", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder.path() + "/autostart");
        app::OpenAtLoginController controller(
            {.autostartDirectory = folder.path() + "/autostart", .executablePath = installed, .watch = false,
             .searchPath = c.searchPath});
        entry("aurvane-velliq.desktop", c.body);
        EXPECT_EQ(controller.appStartsAtLogin(), c.expected) << c.what;
        if (!c.expected) continue;
        // Turning it off removes that entry too, so the app stops starting at login.
        controller.setAppStartsAtLogin(false);
        EXPECT_FALSE(controller.appStartsAtLogin()) << c.what;
        EXPECT_FALSE(fs::exists(folder.path() + "/autostart/aurvane-velliq.desktop")) << c.what;
    }
}

TEST_F(OpenAtLoginTest, WritingTrueAddsOneEntryAndFalseRemovesEveryEntryOfThisBinary) {
    app::OpenAtLoginController controller(options());
    int changes = 0;
    controller.addObserver([&] { ++changes; });

    // The autostart folder doesn't exist yet, so the controller has to create it along with the
    // entry.
    controller.setAppStartsAtLogin(true);
    EXPECT_TRUE(controller.appStartsAtLogin());
    const auto text = readFile(controller.entryPath());
    const auto exec = text.find("\nExec=");
    ASSERT_NE(exec, std::string::npos);
    // exec points at the newline before Exec=, and "\nExec=" is 6 characters long, so the value
    // starts at exec + 6. The end is searched from exec + 1 to skip that same newline: with exec
    // at 30 and the next newline at 70, the value is 70 - 30 - 6 = 34 characters from 36.
    const auto line = text.substr(exec + 6, text.find('\n', exec + 1) - exec - 6);
    EXPECT_EQ(app::OpenAtLoginController::execProgram(line), binary);

    // An entry for this binary is already there: nothing is added.
    controller.setAppStartsAtLogin(true);
    EXPECT_THAT(desktopFiles(), ElementsAre("aurvane-velliq.desktop"));

    // A second entry someone else made for it, and one for another program.
    entry("copy.desktop", "Exec=" + app::OpenAtLoginController::quotedExec(binary) + "\n");
    entry("other.desktop", "Exec=/usr/bin/other\n");
    controller.setAppStartsAtLogin(false);
    EXPECT_FALSE(controller.appStartsAtLogin());
    EXPECT_THAT(desktopFiles(), ElementsAre("other.desktop"));
    // One notice for each of the three calls, also for the second, which changed nothing, and a
    // single one for the last, which removed two files.
    EXPECT_EQ(changes, 3);
}

TEST_F(OpenAtLoginTest, ExecQuotingRoundTrips) {
    // The paths cover what Exec treats specially: space, double quote, dollar, backslash and
    // backtick need quoting or escaping, and a percent sign would otherwise start a field code
    // such as %U.
    for (const std::string path : {"/usr/bin/aurvane-velliq", "/home/a b/app", "/tmp/q\"uote", "/tmp/dollar$HOME",
                                   "/tmp/back\\slash", "/tmp/100%", "/tmp/tick`x`"}) {
        EXPECT_EQ(app::OpenAtLoginController::execProgram(app::OpenAtLoginController::quotedExec(path)), path) << path;
    }
    EXPECT_EQ(app::OpenAtLoginController::quotedExec("/usr/bin/aurvane-velliq"), "/usr/bin/aurvane-velliq");
}

TEST_F(OpenAtLoginTest, AFailedWriteIsLoggedAndReadsBackFalse) {
    LogCapture log;
    // A plain file stands where a parent folder is needed, so creating the folder below it fails
    // whatever rights the test runs with.
    writeFile(folder.path() + "/not-a-folder", "x");
    app::OpenAtLoginController controller(
        {.autostartDirectory = folder.path() + "/not-a-folder/autostart", .executablePath = binary, .watch = false});
    int changes = 0;
    controller.addObserver([&] { ++changes; });
    controller.setAppStartsAtLogin(true);
    EXPECT_FALSE(controller.appStartsAtLogin());
    // The observers hear of the failed attempt too, so a listener that rereads the state gets the
    // false that is really on disk.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(log.contains("Open at login: could not write"));
}

TEST_F(OpenAtLoginTest, ChangesMadeElsewhereReachTheObservers) {
    app::OpenAtLoginController controller(options(true));
    std::vector<bool> seen;
    controller.addObserver([&] { seen.push_back(controller.appStartsAtLogin()); });

    // The desktop's settings write an entry for us, then switch it off.
    entry("aurvane-velliq.desktop", "Exec=" + app::OpenAtLoginController::quotedExec(binary) + "\n");
    // Writing an entry may give several notices, since the file is created before it is filled, so
    // the last value counts and not the number. back() on an empty vector is undefined, hence the
    // check; once this assertion has passed, the later wait can do without it.
    ASSERT_TRUE(clock.advanceUntil([&] { return !seen.empty() && seen.back(); }, 5.0));
    fs::remove(folder.path() + "/autostart/aurvane-velliq.desktop");
    ASSERT_TRUE(clock.advanceUntil([&] { return !seen.back(); }, 5.0));
}

// ---------------------------------------------------------------- feedback e-mail

// A stand-in for xdg-email or xdg-open: records its arguments one per line, a blank
// line after each call, and exits with the status given.
void standIn(const fs::path& bin, const std::string& name, const fs::path& record, int status) {
    const auto path = bin / name;
    writeFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() +
                        "'; done\necho >> '" + record.string() + "'\nexit " + std::to_string(status) + "\n");
    fs::permissions(path, fs::perms::owner_all);
}

class FeedbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin = fs::path(folder.path()) / "bin";
        fs::create_directories(bin);
        path_.emplace("PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
        logs = {folder.path() + "/Aurvane Velliq 2026-12-19.log", folder.path() + "/Aurvane Velliq 2026-12-18.log"};
    }
    void TearDown() override { path_.reset(); }

    // The log and report lists are read when the helper asks for them, so a test may change them
    // after this call; the callbacks use the fixture, which must outlive the helper. Leaving out
    // the account gives "not authorized" in the body.
    app::FeedbackHelper helper(std::optional<std::string> account = std::nullopt, std::string composer = "xdg-email") {
        return app::FeedbackHelper({.supportEmail = "help@example.org",
                                    .logFilePaths = [this] { return logs; },
                                    .crashReportPaths = [this] { return reports; },
                                    .accountEmail = [account] { return account; },
                                    .composer = std::move(composer)});
    }
    std::string send(app::FeedbackHelper& h) {
        bool done = false;
        // sendEmail reports its end through the callback, so the loop has to run until then; 10
        // seconds is the limit before the test fails.
        h.sendEmail([&] { done = true; });
        EXPECT_TRUE(clock.advanceUntil([&] { return done; }, 10.0));
        return readFile(record);
    }

    foundation::VirtualClock clock;
    Folder folder;
    fs::path bin;
    fs::path record = fs::path(shell_test::makeTempDirectory()) / "calls.txt";
    std::vector<std::string> logs;
    std::vector<std::string> reports;

private:
    std::optional<test_support::ScopedEnvironment> path_;
};

TEST_F(FeedbackTest, BodyHasTheDiagnosticsBlock) {
    const auto body = helper().bodyText();
    EXPECT_EQ(body.rfind("\n\n" + std::string(39, '_') + "\nAurvane Velliq Version ", 0), 0u);
    EXPECT_THAT(body, HasSubstr("\nHW Model: "));
    EXPECT_THAT(body, ::testing::EndsWith("\nAccount: not authorized\n"));
    EXPECT_THAT(helper("ann@example.org").bodyText(), ::testing::EndsWith("\nAccount: ann@example.org\n"));
}

TEST_F(FeedbackTest, ComposesWithLogsNewestFirstThenCrashReports) {
    LogCapture log;
    standIn(bin, "xdg-email", record, 0);
    reports = {folder.path() + "/crashes/crash-1/report.txt"};
    auto h = helper("ann@example.org");
    const auto recorded = send(h);
    std::vector<std::string> attached;
    std::stringstream lines(recorded);
    std::string line, previous;
    while (std::getline(lines, line)) {
        // Arguments lie one per line, so the line after --attach is its value: --attach, a.log,
        // --attach, b.log yields a.log and b.log in that order.
        if (previous == "--attach") attached.push_back(line);
        previous = line;
    }
    EXPECT_THAT(attached, ElementsAre(logs[0], logs[1], reports[0]));
    EXPECT_THAT(recorded, HasSubstr("--subject\nFeedback\n"));
    EXPECT_THAT(recorded, HasSubstr("\nhelp@example.org\n"));
    EXPECT_TRUE(log.contains("Sending feedback email... Can perform sharing with all included attachments"));
    EXPECT_TRUE(log.contains("Sending feedback email... Done (compose window opened)"));
    EXPECT_TRUE(log.contains("Sending feedback email... Exit"));
}

TEST_F(FeedbackTest, RefusedAttachmentsFallBackToTheTextAlone) {
    LogCapture log;
    // Refuses anything with an attachment, takes the text alone.
    writeFile(bin / "xdg-email", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() +
                                     "'; [ \"$a\" = --attach ] && exit 3; done\nexit 0\n");
    fs::permissions(bin / "xdg-email", fs::perms::owner_all);
    auto h = helper();
    // Both calls append to one record. The first stops at its first --attach, so the check below
    // cuts the record at the last --utf8 to look at the second call alone.
    const auto recorded = send(h);
    EXPECT_TRUE(log.contains(
        "Sending feedback email... Cannot perform sharing for included file attachments, proceeding with just text"));
    EXPECT_TRUE(log.contains("Sending feedback email... Done (compose window opened)"));
    // The second call carries the address and no attachment.
    EXPECT_THAT(recorded.substr(recorded.rfind("--utf8")), ::testing::Not(HasSubstr("--attach")));
}

TEST_F(FeedbackTest, WithoutAComposerAPlainMailtoOpens) {
    LogCapture log;
    standIn(bin, "xdg-open", record, 0);
    auto h = helper(std::nullopt, "velliq-no-such-composer");
    const auto recorded = send(h);
    EXPECT_TRUE(log.contains("Sending feedback email... Failed: cannot compose email!"));
    // The body opens with two newlines and a row of underscores, which become %0A%0A and plain
    // underscores; further on, the colon is %3A and the space %20.
    EXPECT_THAT(recorded, ::testing::StartsWith("mailto:help@example.org?subject=Feedback&body=%0A%0A___"));
    EXPECT_THAT(recorded, HasSubstr("Account%3A%20not%20authorized%0A"));
}

TEST_F(FeedbackTest, AComposerThatFailsEndsInTheMailtoFallback) {
    LogCapture log;
    standIn(bin, "xdg-email", record, 4);
    standIn(bin, "xdg-open", record, 0);
    // With no logs and no reports there is nothing to attach, yet the composer is still tried: the
    // newline before mailto in the last check means that something was recorded ahead of it.
    logs.clear();
    auto h = helper();
    const auto recorded = send(h);
    EXPECT_TRUE(log.contains("Sending feedback email... Failed: cannot perform sharing for any of included attachments"));
    EXPECT_THAT(recorded, HasSubstr("\nmailto:help@example.org?subject=Feedback"));
}

// ---------------------------------------------------------------- crash reports

TEST(CrashReporterTest, AFatalSignalLeavesAReportThatTheNextRunKeepsWithTheLogs) {
    Folder folder;
    const auto directory = folder.path() + "/crashes";
    // The signal has to end a process, so a child takes it; the handler is installed there alone
    // and leaves the test process as it was.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        app::CrashReporter::install(directory, {});
        ::raise(SIGSEGV);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // After the report is written the signal must still end the process, so that the parent sees a
    // death by SIGSEGV and not a normal exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    const std::vector<std::uint8_t> logData = {'l', 'o', 'g', '\n'};
    LogCapture log;
    // waitpid has reaped the child by now, so its process is gone; the file of a process that
    // still runs would be left alone.
    const auto previous = app::CrashReporter::collectPreviousRuns(directory, logData);
    ASSERT_TRUE(previous.crashed);
    ASSERT_TRUE(previous.reportPath);
    const auto report = readFile(*previous.reportPath);
    EXPECT_THAT(report, HasSubstr("Aurvane Velliq crash report\n"));
    EXPECT_THAT(report, HasSubstr("Signal: 11 (SIGSEGV)\n"));
    EXPECT_THAT(report, HasSubstr("Backtrace:\n"));
    EXPECT_EQ(readFile(fs::path(*previous.reportPath).parent_path() / "log.txt"), "log\n");
    EXPECT_THAT(app::CrashReporter::keptReportPaths(directory), ElementsAre(*previous.reportPath));

    // Found once: the run after that one has nothing to report.
    EXPECT_FALSE(app::CrashReporter::collectPreviousRuns(directory, logData).crashed);
}

TEST(CrashReporterTest, QuietEndsAndLiveRunsAreNotCrashes) {
    Folder folder;
    const auto directory = folder.path() + "/crashes";
    fs::create_directories(directory);
    // Killed without a word: an empty file, removed.
    writeFile(directory + "/running-999999.report", "");
    // This very process: still running, left alone.
    const auto mine = directory + "/running-" + std::to_string(::getpid()) + ".report";
    // The text makes this file look like a crash, so it's the running process id in its name that
    // has to protect it.
    writeFile(mine, "in use");
    const auto previous = app::CrashReporter::collectPreviousRuns(directory, {});
    EXPECT_FALSE(previous.crashed);
    EXPECT_FALSE(fs::exists(directory + "/running-999999.report"));
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(app::CrashReporter::keptReportPaths(directory).empty());
}

TEST(CrashReporterTest, TheLogsAreReadOnlyForAReportToKeep) {
    Folder folder;
    const auto directory = folder.path() + "/crashes";
    fs::create_directories(directory);
    int reads = 0;
    // The logs come as a function, so the cost of reading them is paid once a report is worth
    // keeping.
    const auto logs = [&reads] {
        ++reads;
        return std::vector<std::uint8_t>{'l', '\n'};
    };
    writeFile(directory + "/running-999997.report", "");
    EXPECT_FALSE(app::CrashReporter::collectEarlierRuns(directory, logs).crashed);
    EXPECT_EQ(reads, 0) << "a quiet end keeps nothing";
    writeFile(directory + "/running-999996.report", "Signal: 11\n");
    writeFile(directory + "/running-999995.report", "Signal: 6\n");
    EXPECT_TRUE(app::CrashReporter::collectEarlierRuns(directory, logs).crashed);
    EXPECT_EQ(reads, 1) << "read once for both reports";
    for (const auto& report : app::CrashReporter::keptReportPaths(directory))
        EXPECT_EQ(readFile(fs::path(report).parent_path() / "log.txt"), "l\n");
}

TEST(CrashReporterTest, KeepsOnlyTheNewestReports) {
    Folder folder;
    const auto directory = folder.path() + "/crashes";
    for (int i = 0; i < 12; ++i) {
        // 10 + i runs from 10 to 21, so the folders carry the dates 20250110 to 20250121 and sort
        // by age.
        const auto kept = directory + "/crash-202501" + std::to_string(10 + i) + "-000000-1";
        fs::create_directories(kept);
        writeFile(kept + "/report.txt", "r");
    }
    writeFile(directory + "/running-999998.report", "Signal: 6\n");
    app::CrashReporter::collectPreviousRuns(directory, {});
    const auto kept = app::CrashReporter::keptReportPaths(directory);
    // Twelve old reports and one new make thirteen, and the limit holds with the new one counted
    // in.
    ASSERT_EQ(kept.size(), app::CrashReporter::kMaximumKeptReports);
    // The one just kept carries today's date and sorts first.
    EXPECT_THAT(readFile(kept.front()), HasSubstr("Signal: 6"));
}

}  // namespace

// ---------------------------------------------------------------- one instance

TEST(SingleInstanceTest, ALaterLaunchHandsOverToTheRunningOne) {
    foundation::VirtualClock clock;
    Folder folder;
    const auto socket = folder.path() + "/app.socket";
    int reopened = 0;
    auto first = app::SingleInstance::acquire(socket, [&] { ++reopened; });
    ASSERT_EQ(first.role, app::SingleInstance::Role::primary);

    for (int launch = 1; launch <= 2; ++launch) {
        auto later = app::SingleInstance::acquire(socket, [] { FAIL() << "a later launch never listens"; });
        EXPECT_EQ(later.role, app::SingleInstance::Role::handedOver);
        EXPECT_FALSE(later.instance);
        // The running copy hears of the launch through its run loop, so the clock has to move
        // before the count rises; equality with launch shows one callback per launch.
        ASSERT_TRUE(clock.advanceUntil([&] { return reopened == launch; }, 10.0));
    }

    // Once the running copy is gone the next launch is the running one, whatever it left.
    first.instance.reset();
    // A plain file at the socket path with nobody behind it must not stop acquire from taking
    // over. It's written after the reset, so that the first instance can't clean it away.
    writeFile(socket, "stale");
    auto next = app::SingleInstance::acquire(socket, [] {});
    EXPECT_EQ(next.role, app::SingleInstance::Role::primary);
}
