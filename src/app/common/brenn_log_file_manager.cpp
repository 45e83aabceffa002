/*
 * Ties a log file to its start time through its name alone: the executable's name and a local time
 * stamp go in, and reading the name back gives the time. Recognising a name decides what is
 * listed, the list is sorted by the times read, and that order decides what pruning removes. The
 * folder is read anew for each listing, so nothing is cached between calls.
 */
#include "app/common/brenn_log_file_manager.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "foundation/date_format.h"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".log";
constexpr std::size_t kStampLength = 19;  // yyyy-MM-dd HH-mm-ss

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits, "2024" going 2, 20, 202, 2024; nothing is checked here, so the caller must
// have verified digits and length.
int number(std::string_view s, std::size_t pos, std::size_t count) {
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) v = v * 10 + (s[pos + i] - '0');
    return v;
}

// Fields of "yyyy-MM-dd HH-mm-ss" in fixed ASCII digits (Gregorian calendar), so a
// name written under any locale reads back; nullopt for any other text.
std::optional<std::tm> parseStamp(std::string_view s) {
    if (s.size() != kStampLength) return std::nullopt;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool sep = i == 4 || i == 7 || i == 13 || i == 16;
        if (i == 10) {
            if (s[i] != ' ') return std::nullopt;
        } else if (sep) {
            if (s[i] != '-') return std::nullopt;
        } else if (!isDigit(s[i])) {
            return std::nullopt;
        }
    }
    // Range check (month lengths, leap years) through the ISO parser.
    std::string iso(s);
    // Only the copy is reshaped: "2024-02-30 10-20-30" becomes "2024-02-30T10:20:30Z", well formed
    // but no real day. The parsed moment is dropped, since Z means UTC while the stamp is local
    // time.
    iso[10] = 'T';
    iso[13] = ':';
    iso[16] = ':';
    iso += 'Z';
    if (!foundation::DateFormat::parseIso8601(iso)) return std::nullopt;
    std::tm tm{};
    tm.tm_year = number(s, 0, 4) - 1900;
    tm.tm_mon = number(s, 5, 2) - 1;
    tm.tm_mday = number(s, 8, 2);
    tm.tm_hour = number(s, 11, 2);
    tm.tm_min = number(s, 14, 2);
    tm.tm_sec = number(s, 17, 2);
    // Minus one lets mktime work out whether summer time applied on that date; the name does not
    // record it.
    tm.tm_isdst = -1;
    return tm;
}

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && home[0]) return home;
    if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
    return "/tmp";
}

}  // namespace

std::string BrennLogFileManager::defaultLogsDirectory() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    std::string base = xdg && xdg[0] == '/' ? std::string(xdg) : homeDirectory() + "/.local/state";
    return base + "/aurvane-velliq/logs";
}

std::string BrennLogFileManager::processExecutableName() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::string name = ec ? std::string() : exe.filename().string();
    return name.empty() ? std::string(kFallbackName) : name;
}

BrennLogFileManager::BrennLogFileManager(std::optional<std::string> logsDirectory,
                                         std::optional<std::string> executableName)
    : directory_(logsDirectory ? std::move(*logsDirectory) : defaultLogsDirectory()),
      executableName_(executableName && !executableName->empty() ? std::move(*executableName)
                                                                 : processExecutableName()) {}

std::string BrennLogFileManager::newLogFileName(TimePoint now) const {
    return executableName_ + " " +
           foundation::DateFormat::format(std::chrono::time_point_cast<std::chrono::seconds>(now),
                                          kTimeStampPattern, foundation::DateFormat::Zone::Local) +
           std::string(kExtension);
}

bool BrennLogFileManager::isLogFile(std::string_view fileName) const { return creationTime(fileName).has_value(); }

std::optional<BrennLogFileManager::TimePoint> BrennLogFileManager::creationTime(std::string_view name) const {
    // The 2 covers at least one prefix character and the blank, so the index below stays in range.
    // In "app 2024-05-01 10-20-30.log", 27 characters long, the stamp starts at 4, the blank is at
    // 3 and the prefix is "app".
    if (name.size() < kStampLength + kExtension.size() + 2) return std::nullopt;
    if (!name.ends_with(kExtension)) return std::nullopt;
    const std::size_t stampAt = name.size() - kExtension.size() - kStampLength;
    if (name[stampAt - 1] != ' ') return std::nullopt;
    std::string_view prefix = name.substr(0, stampAt - 1);
    if (prefix != executableName_ && prefix != kFallbackName) return std::nullopt;
    auto tm = parseStamp(name.substr(stampAt, kStampLength));
    if (!tm) return std::nullopt;
    std::time_t t = std::mktime(&*tm);  // the name is in the user's zone
    // mktime reports failure as -1, so the one second before 1970 that has this value is refused
    // too.
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

std::vector<std::string> BrennLogFileManager::unsortedLogFilePaths() const {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(directory_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Each entry gets its own error code, so one that cannot be examined is skipped without
        // ending the walk; a missing folder sets ec at once and gives an empty list.
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc)) continue;
        const std::string name = it->path().filename().string();
        if (isLogFile(name)) out.push_back(it->path().string());
    }
    return out;
}

std::vector<std::string> BrennLogFileManager::sortedLogFilePaths() const {
    struct Entry {
        TimePoint created;
        std::string path;
    };
    std::vector<Entry> entries;
    for (auto& path : unsortedLogFilePaths()) {
        auto created = creationTime(fs::path(path).filename().string());
        // The dereference relies on the listing having kept only names whose creation time could
        // be read.
        entries.push_back({*created, std::move(path)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Names hold whole seconds, so two files can tie, for instance one under each prefix; the
        // path then fixes the order.
        if (a.created != b.created) return a.created > b.created;
        return a.path > b.path;
    });
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.path));
    return out;
}

bool BrennLogFileManager::ensureDirectory() const {
    std::error_code ec;
    // A folder that already exists keeps its permissions; the mode is set only after creating one.
    if (fs::is_directory(directory_, ec)) return true;
    fs::create_directories(directory_, ec);
    if (ec) return false;
    // Lines may carry the signed-in e-mail address: keep the folder private.
    ::chmod(directory_.c_str(), 0700);
    return true;
}

void BrennLogFileManager::deleteOldLogFiles(const std::string& keep) const {
    // Zero switches pruning off rather than removing everything.
    if (maximumNumberOfLogFiles_ == 0) return;
    auto paths = sortedLogFilePaths();
    std::size_t kept = 0;
    for (const auto& path : paths) {
        // With a maximum of 5 and seven files, the first five stay and the two oldest go. A keep
        // file further down the list stays as well, on top of the maximum.
        if (kept < maximumNumberOfLogFiles_ || path == keep) {
            ++kept;
            continue;
        }
        std::error_code ec;
        fs::remove(path, ec);
    }
}

}  // namespace app
