/*
 * Leaves a report behind when the process dies of a fatal signal and sorts such reports on a later
 * start. arm opens a file named after the process and prepares the header, the stack and the
 * handlers; onFatalSignal then writes through the open descriptor. A later collectEarlierRuns
 * drops the empty files of ended processes and moves the filled ones into crash folders with a log
 * beside them. The descriptor gReportFd also serves as the armed flag.
 */
#include "app/desktop/crash_reporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/common/app_info.h"
#include "foundation/logging.h"

namespace fs = std::filesystem;

namespace app {

namespace {

// arm builds the file name from these two and parseRunningPid takes it apart again, so both must
// keep using them.
constexpr const char* kRunningPrefix = "running-";
constexpr const char* kRunningSuffix = ".report";
constexpr const char* kReportName = "report.txt";
constexpr const char* kLogName = "log.txt";
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

// Everything the handler touches is ready before a signal can arrive.
int gReportFd = -1;
char gHeader[512];
std::size_t gHeaderLength = 0;
std::string gRunningPath;
std::string gDirectory;
// Guards gDirectory alone. The handler takes no lock, as the interrupted thread might be holding
// it.
std::mutex gDirectoryMutex;

// Carries on after a partial write and retries one that a signal interrupted. Any other failure
// ends it silently, since the handler has nowhere to report it.
void writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const auto n = ::write(fd, data, length);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

// Formats by hand because the printf family is not async-signal-safe. Digits fill the buffer from
// its end, so -45 is stored as 5, 4 and then the sign; the do loop makes 0 print as one digit.
void writeNumber(int fd, long value) {
    char digits[24];
    int i = sizeof digits;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the smallest long, whose positive value does
    // not fit a long.
    unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[--i] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude && i > 1);
    if (negative) digits[--i] = '-';
    writeAll(fd, digits + i, sizeof digits - static_cast<std::size_t>(i));
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        default: return "signal";
    }
}

// Async-signal-safe: write(2), time(2), backtrace into the preopened file, then the
// default action (the handler was reset by SA_RESETHAND).
void onFatalSignal(int signal, siginfo_t* info, void*) {
    const int fd = gReportFd;
    if (fd >= 0) {
        writeAll(fd, gHeader, gHeaderLength);
        writeText(fd, "Signal: ");
        writeNumber(fd, signal);
        writeText(fd, " (");
        writeText(fd, signalName(signal));
        writeText(fd, ")\nFault address: ");
        // The address comes out as a signed decimal number, not in hexadecimal.
        writeNumber(fd, info ? static_cast<long>(reinterpret_cast<std::uintptr_t>(info->si_addr)) : 0);
        writeText(fd, "\nTime: ");
        writeNumber(fd, static_cast<long>(::time(nullptr)));
        writeText(fd, "\nBacktrace:\n");
        void* frames[64];
        const int count = backtrace(frames, 64);
        // Writes straight to the descriptor, whereas backtrace_symbols would allocate memory,
        // which a handler must not do.
        backtrace_symbols_fd(frames, count, fd);
        ::fsync(fd);
    }
    ::raise(signal);
}

// Accepts names such as running-123.report, giving 123. At least one digit is required and nothing
// but digits may stand between prefix and suffix. Zero is refused; kill would take it as the whole
// process group.
bool parseRunningPid(const std::string& name, long& pid) {
    const std::string prefix = kRunningPrefix, suffix = kRunningSuffix;
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    pid = std::strtol(digits.c_str(), nullptr, 10);
    return pid > 0;
}

// A run of this program that is still going owns its file.
bool isLiveInstance(long pid) {
    if (pid == static_cast<long>(::getpid())) return true;
    // Signal 0 delivers nothing and just tests for existence. Errors other than ESRCH, such as a
    // lack of permission, still mean that a process is there.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    std::error_code a, b;
    // A process number can be reused by another program, so the executables are compared as well.
    // If either link cannot be read, the process does not count as a live instance.
    const auto theirs = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", a);
    const auto ours = fs::read_symlink("/proc/self/exe", b);
    return !a && !b && theirs == ours;
}

// The file's last change stands for the time of the crash, or the present time if it cannot be
// read. The text is UTC, of fixed width and runs from year to second, so sorting by name sorts by
// time.
std::string stampOf(const fs::path& path) {
    struct stat info {};
    std::time_t when = ::stat(path.c_str(), &info) == 0 ? info.st_mtime : std::time(nullptr);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

void pruneKeptReports(const std::string& directory) {
    std::vector<fs::path> kept;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(directory, error))
        if (item.is_directory() && item.path().filename().string().rfind("crash-", 0) == 0) kept.push_back(item.path());
    // The stamp in the name puts the oldest folder first, and removal starts there. An entry
    // leaves the list even if its folder could not be deleted, so the loop ends.
    std::sort(kept.begin(), kept.end());
    while (kept.size() > CrashReporter::kMaximumKeptReports) {
        fs::remove_all(kept.front(), error);
        kept.erase(kept.begin());
    }
}

}  // namespace

std::string CrashReporter::defaultCrashesDirectory() {
    // An empty variable is treated like an unset one, here and for HOME below.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::string(xdg) + "/aurvane-velliq/crashes";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/aurvane-velliq/crashes";
}

CrashReporter::PreviousRun CrashReporter::collectPreviousRuns(const std::string& directory,
                                                              const std::vector<std::uint8_t>& logData) {
    return collectEarlierRuns(directory, [&logData] { return logData; });
}

CrashReporter::PreviousRun CrashReporter::collectEarlierRuns(const std::string& directory, const LogSource& logSource) {
    PreviousRun previous;
    std::optional<std::vector<std::uint8_t>> logData;
    std::error_code error;
    std::vector<fs::path> leftovers;
    // The names are gathered before anything is moved, because it is unspecified whether a running
    // directory_iterator notices entries that are added or removed.
    for (const auto& item : fs::directory_iterator(directory, error)) {
        long pid = 0;
        if (!item.is_regular_file() || !parseRunningPid(item.path().filename().string(), pid)) continue;
        // This process counts as live, so its own file is left alone and arm may run before the
        // collecting.
        if (isLiveInstance(pid)) continue;
        leftovers.push_back(item.path());
    }
    std::sort(leftovers.begin(), leftovers.end());
    for (const auto& path : leftovers) {
        std::error_code sizeError;
        const auto size = fs::file_size(path, sizeError);
        if (sizeError || size == 0) {
            // Ended without a word (killed, power lost): nothing to keep.
            fs::remove(path, error);
            continue;
        }
        long pid = 0;
        parseRunningPid(path.filename().string(), pid);
        // The process number keeps two crashes of the same second in separate folders.
        const fs::path folder = fs::path(directory) / ("crash-" + stampOf(path) + "-" + std::to_string(pid));
        fs::create_directories(folder, error);
        std::error_code renameError;
        fs::rename(path, folder / kReportName, renameError);
        // The file stays under its running name after a failed move, so a later collection finds
        // it again.
        if (renameError) {
            VLOG_ERROR("Crash report " + path.string() + " could not be kept: " + renameError.message());
            continue;
        }
        // Read once, and only for a report worth keeping.
        if (!logData) logData = logSource ? logSource() : std::vector<std::uint8_t>{};
        std::ofstream log(folder / kLogName, std::ios::binary | std::ios::trunc);
        log.write(reinterpret_cast<const char*>(logData->data()), static_cast<std::streamsize>(logData->size()));
        previous.crashed = true;
        // With several leftovers the last one in name order sets the path that is returned.
        previous.reportPath = (folder / kReportName).string();
        VLOG_INFO("Kept the crash report of an earlier run in " + folder.string());
    }
    pruneKeptReports(directory);
    return previous;
}

CrashReporter::PreviousRun CrashReporter::install(const std::string& directory,
                                                  const std::vector<std::uint8_t>& logData) {
    // The result of arm is not needed here: earlier reports are collected even when this run
    // cannot write one.
    if (!isArmed()) arm(directory);
    return collectPreviousRuns(directory, logData);
}

bool CrashReporter::isArmed() { return gReportFd >= 0; }

bool CrashReporter::arm(const std::string& directory) {
    if (isArmed()) return true;
    std::error_code error;
    fs::create_directories(directory, error);
    ::chmod(directory.c_str(), 0700);
    {
        std::lock_guard lock(gDirectoryMutex);
        // Stored before the file is opened, so keptReportPaths looks in this directory even if
        // arming fails.
        gDirectory = directory;
    }

    gRunningPath = directory + "/" + kRunningPrefix + std::to_string(::getpid()) + kRunningSuffix;
    // The file stays empty unless the handler writes to it, which is how a later run tells a crash
    // from another end. O_CLOEXEC keeps the descriptor out of programs started from here.
    gReportFd = ::open(gRunningPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (gReportFd < 0) {
        VLOG_ERROR("Crash reports are off: cannot open " + gRunningPath + ": " + std::strerror(errno));
        return false;
    }
    const std::string header = "Aurvane Velliq crash report\nVersion: " + appVersion() + " (" + appBuildNumber() +
                               ")\nProcess: " + std::to_string(::getpid()) + "\n";
    // A header longer than the 512-byte buffer is cut, and the handler relies on the stored
    // length, not on a terminating zero.
    gHeaderLength = std::min(header.size(), sizeof gHeader);
    std::memcpy(gHeader, header.data(), gHeaderLength);

    // The first backtrace() loads its unwinder; do that now, not inside a handler.
    void* warmUp[4];
    backtrace(warmUp, 4);

    // Its own stack, so a stack overflow can still be reported.
    static std::vector<char> alternateStack(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
    stack_t stack{};
    // The system keeps this pointer after arm returns, which is why the buffer is static.
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    // An alternate stack belongs to one thread, the one that calls arm.
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // The handlers go in last, when the descriptor, the header and the stack they depend on are
    // ready.
    for (const int signal : kFatalSignals) sigaction(signal, &action, nullptr);
    return true;
}

void CrashReporter::uninstall() {
    if (gReportFd < 0) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    // The default actions come back before the descriptor is closed, so a signal in between cannot
    // reach a handler that writes to a closed file.
    for (const int signal : kFatalSignals) sigaction(signal, &action, nullptr);
    ::close(gReportFd);
    // Marks the reporter as unarmed, so a later arm sets everything up again.
    gReportFd = -1;
    ::unlink(gRunningPath.c_str());
}

std::vector<std::string> CrashReporter::keptReportPaths() {
    std::string directory;
    {
        std::lock_guard lock(gDirectoryMutex);
        // Before any call of arm the default directory is searched. The lock covers this copy and
        // is released before the disk is read.
        directory = gDirectory.empty() ? defaultCrashesDirectory() : gDirectory;
    }
    return keptReportPaths(directory);
}

std::vector<std::string> CrashReporter::keptReportPaths(const std::string& directory) {
    std::vector<std::string> reports;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(directory, error)) {
        if (!item.is_directory() || item.path().filename().string().rfind("crash-", 0) != 0) continue;
        const auto report = item.path() / kReportName;
        if (fs::exists(report, error)) reports.push_back(report.string());
    }
    // Sorting through reverse iterators gives descending order, and with the stamp at the start of
    // the folder names the newest report comes first.
    std::sort(reports.rbegin(), reports.rend());
    return reports;
}

}  // namespace app
