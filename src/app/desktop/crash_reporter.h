#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Our own crash reports; nothing leaves the machine. install() opens this run's report
// file ahead of time and sets fatal-signal handlers that only write(2) the signal and a
// backtrace into it, then let the signal end the process as it would have. The next
// launch finds a report left by a run that is gone, keeps it with the newest 4 MiB of
// the logs beside it ("log.txt") under $XDG_STATE_HOME/aurvane-velliq/crashes/, and
// says so in the log.
class CrashReporter {
public:
    static constexpr std::size_t kMaximumKeptReports = 10;

    // $XDG_STATE_HOME/aurvane-velliq/crashes (falling back to ~/.local/state).
    static std::string defaultCrashesDirectory();

    struct PreviousRun {
        bool crashed = false;
        // The kept report of that crash, when there was one.
        std::optional<std::string> reportPath;
    };

    using LogSource = std::function<std::vector<std::uint8_t>()>;

    // Opens this run's report file and sets the handlers; nothing else (no logs read,
    // no earlier runs looked at), so main() can do it before anything can crash.
    // False when the file cannot be opened (said in the log). Once per process.
    static bool arm(const std::string& directory);
    static bool isArmed();
    // Collects what earlier runs left (logData gives the logs to keep beside a report),
    // then arms the handlers for this run unless they are armed already.
    static PreviousRun install(const std::string& directory, const std::vector<std::uint8_t>& logData);
    // Collection alone. The log source is read only when a report is kept.
    static PreviousRun collectPreviousRuns(const std::string& directory, const std::vector<std::uint8_t>& logData);
    static PreviousRun collectEarlierRuns(const std::string& directory, const LogSource& logData);
    // Marks this run as ended normally: its report file is removed.
    static void uninstall();

    // Reports kept in the folder, newest first (report files only).
    static std::vector<std::string> keptReportPaths();
    static std::vector<std::string> keptReportPaths(const std::string& directory);
};

}  // namespace app
