#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Names, recognises, lists and prunes the log files of one folder. A log file is
// "<executable> yyyy-MM-dd HH-mm-ss.log" (or "Aurvane Velliq ..." as a prefix); nothing
// else in the folder is listed, joined, continued or removed.
class BrennLogFileManager {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr std::string_view kFallbackName = "Aurvane Velliq";
    static constexpr std::string_view kTimeStampPattern = "yyyy-MM-dd HH-mm-ss";

    // $XDG_STATE_HOME/aurvane-velliq/logs (falling back to ~/.local/state).
    static std::string defaultLogsDirectory();
    // Base name of the running executable, or "Aurvane Velliq" when it cannot be read.
    static std::string processExecutableName();

    // No folder: the default one. No name: the running executable's.
    explicit BrennLogFileManager(std::optional<std::string> logsDirectory = std::nullopt,
                                 std::optional<std::string> executableName = std::nullopt);

    const std::string& logsDirectory() const { return directory_; }
    const std::string& executableName() const { return executableName_; }

    std::size_t maximumNumberOfLogFiles() const { return maximumNumberOfLogFiles_; }
    void setMaximumNumberOfLogFiles(std::size_t count) { maximumNumberOfLogFiles_ = count; }

    // Name for a file begun at `now`, in the user's time zone.
    std::string newLogFileName(TimePoint now) const;
    // True exactly for names of the form newLogFileName gives.
    bool isLogFile(std::string_view fileName) const;
    // When a log file with this name was begun; nullopt for other names.
    std::optional<TimePoint> creationTime(std::string_view fileName) const;

    // Full paths of the log files, newest first.
    std::vector<std::string> sortedLogFilePaths() const;
    // Full paths in folder order.
    std::vector<std::string> unsortedLogFilePaths() const;

    // Creates the folder when needed; false when it cannot be made.
    bool ensureDirectory() const;
    // Removes the oldest log files until at most the maximum remain; `keep` is never removed.
    void deleteOldLogFiles(const std::string& keep = {}) const;

private:
    std::string directory_;
    std::string executableName_;
    std::size_t maximumNumberOfLogFiles_ = 5;
};

}  // namespace app
