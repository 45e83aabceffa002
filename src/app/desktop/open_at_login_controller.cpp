/*
 * Decides whether the app starts at login by reading the .desktop files in the autostart
 * directory, and changes that by writing or deleting such files. An entry counts by the program
 * its Exec line resolves to, not by its file name, so entries made by other tools are recognised
 * too. The directory is the one source of truth: nothing is cached, and each query scans it again.
 * A background thread may follow the directory through inotify and posts to the main queue, where
 * observers are told to look again. Stopping wakes and joins that thread before its descriptors
 * are closed.
 */
#include "app/desktop/open_at_login_controller.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/dispatch.h"
#include "foundation/logging.h"

namespace fs = std::filesystem;

namespace app {

namespace {

std::string defaultAutostartDirectory() {
    // A variable that is set but empty counts as unset, here and for HOME below.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/autostart";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config/autostart";
}

std::string runningExecutable() {
    // The kernel's link names the running binary whatever argv[0] said; on failure the path stays
    // empty.
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

// Both paths as the file system resolves them, so a link to the binary counts as it.
bool samePath(const std::string& a, const std::string& b) {
    // Equal strings need no file system lookup. Otherwise an error on either side means "not the
    // same", so an unresolvable path does not match by accident.
    if (a == b) return true;
    std::error_code ea, eb;
    auto ca = fs::weakly_canonical(a, ea);
    auto cb = fs::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

std::string trim(const std::string& text) {
    // Carriage returns are stripped too, so entries with Windows line endings read the same.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The entry format's string escapes (\s \n \t \r \\).
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // Unknown escapes keep their backslash, so "\$" reaches the Exec parser whole and is
            // undone there.
            default: out += '\\'; out += next; break;
        }
    }
    return out;
}

// The defaults are what a missing key means: a file with neither flag is a live entry.
struct Entry {
    std::string exec;
    bool hidden = false;
    bool enabled = true;
};

std::optional<Entry> readEntry(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    Entry entry;
    // Keys count just inside [Desktop Entry]; an Exec line in an action group such as [Desktop
    // Action New] must not be taken for the main one. If a key is repeated, the last one wins.
    bool inMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        const auto text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        if (text.front() == '[') {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        const auto key = trim(text.substr(0, equals));
        const auto value = trim(text.substr(equals + 1));
        if (key == "Exec") entry.exec = value;
        else if (key == "Hidden") entry.hidden = value == "true";
        else if (key == "X-GNOME-Autostart-enabled") entry.enabled = value != "false";
    }
    return entry;
}

}  // namespace

// State shared by the controller, the watcher thread and tasks waiting on the main queue. Each
// holds a shared_ptr, so a task that runs after the controller is gone still finds a valid object
// and a null owner.
struct OpenAtLoginController::Watch {
    // Reset on the main thread when the controller goes; posted work checks it there.
    OpenAtLoginController* owner = nullptr;
    int inotifyFd = -1;
    int stopFd = -1;
};

OpenAtLoginController& OpenAtLoginController::sharedController() {
    static OpenAtLoginController* instance = new OpenAtLoginController(Options{});
    return *instance;
}

OpenAtLoginController::OpenAtLoginController(Options options)
    : directory_(options.autostartDirectory.empty() ? defaultAutostartDirectory() : options.autostartDirectory),
      executable_(options.executablePath.empty() ? runningExecutable() : options.executablePath),
      searchPath_(std::move(options.searchPath)) {
    if (options.watch) startWatching();
}

OpenAtLoginController::~OpenAtLoginController() { stopWatching(); }

std::string OpenAtLoginController::entryPath() const { return directory_ + "/" + kEntryFileName; }

// Undoes quotedExec() in reverse order: string escapes first, then quoting, then doubled percent
// signs. The value "/opt/My App/run" --quiet, quotes included, gives /opt/My App/run; arguments
// are dropped.
std::string OpenAtLoginController::execProgram(const std::string& execValue) {
    const auto value = unescapeValue(execValue);
    std::string program;
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i < value.size() && value[i] == '"') {
        for (++i; i < value.size() && value[i] != '"'; ++i) {
            // Inside quotes a backslash makes the next character literal, so \" does not end the
            // program name.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            program += value[i];
        }
        if (i >= value.size()) return {};  // unterminated quote: no program
    } else {
        for (; i < value.size() && value[i] != ' ' && value[i] != '\t'; ++i) program += value[i];
    }
    // "%%" is a literal percent in an Exec line.
    std::string unpercent;
    // Copies the first percent sign of a pair and skips the second: "a%%b" becomes "a%b", while a
    // single one stays.
    for (std::size_t k = 0; k < program.size(); ++k) {
        unpercent += program[k];
        if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%') ++k;
    }
    return unpercent;
}

// Two layers of escaping, which execProgram() must be able to reverse. The path /opt/a $b is first
// quoted as "/opt/a \$b", then its backslash is doubled, giving "/opt/a \\$b". An empty path is
// not plain and comes out as a pair of quotes.
std::string OpenAtLoginController::quotedExec(const std::string& path) {
    bool plain = !path.empty();
    // unsigned char matters: isalnum is undefined for the negative values a plain char may hold
    // for non-ASCII bytes.
    for (const unsigned char c : path)
        if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+')) plain = false;
    if (plain) return path;
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The value itself is a string of the entry format: its backslashes are escaped once more.
    std::string escaped;
    for (const char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// The first executable file of that name along the search path, as the desktop's
// launcher starts it; empty when there is none.
std::string OpenAtLoginController::resolveInSearchPath(const std::string& program) const {
    if (program.empty()) return {};
    std::string path;
    // A search path given in the options replaces PATH altogether, even when it is an empty
    // string.
    if (searchPath_) path = *searchPath_;
    else if (const char* env = std::getenv("PATH")) path = env;
    std::size_t start = 0;
    // The bound includes size() so that the last part is handled like the others. For
    // "/usr/bin:/bin" (13 characters) start goes 0, 9, 14, and 14 ends the loop.
    while (start <= path.size()) {
        const auto end = std::min(path.find(':', start), path.size());
        const auto folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;  // an empty part would mean the launcher's own folder
        const auto candidate = folder + "/" + program;
        std::error_code error;
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Looks at the program alone and ignores the hidden and enabled flags. appStartsAtLogin() tests
// those itself, while switching off relies on disabled entries being matched as well.
bool OpenAtLoginController::entryStartsThisBinary(const std::string& path) const {
    const auto entry = readEntry(path);
    if (!entry || entry->exec.empty()) return false;
    auto program = execProgram(entry->exec);
    // A bare name such as "tool" is looked up as a launcher would; a name with a slash is compared
    // as written.
    if (program.find('/') == std::string::npos) program = resolveInSearchPath(program);
    return !program.empty() && samePath(program, executable_);
}

bool OpenAtLoginController::appStartsAtLogin() const {
    std::error_code error;
    // With the error code passed in, a missing directory gives an empty loop and the answer false
    // instead of an exception.
    for (const auto& item : fs::directory_iterator(directory_, error)) {
        if (item.path().extension() != ".desktop") continue;
        const auto entry = readEntry(item.path().string());
        if (!entry || entry->hidden || !entry->enabled) continue;
        if (entryStartsThisBinary(item.path().string())) return true;
    }
    return false;
}

void OpenAtLoginController::setAppStartsAtLogin(bool value) {
    if (value) {
        // A live entry for this binary is left alone, whatever its file name. Hidden or disabled
        // ones do not count, so a fresh entry is written in that case.
        if (!appStartsAtLogin()) {
            std::error_code error;
            fs::create_directories(directory_, error);
            const auto target = entryPath();
            // Written beside the target and renamed over it, so a reader sees the old entry or the
            // whole new one. The .tmp extension keeps the unfinished file out of the scans and the
            // watcher's filter.
            const auto temporary = target + ".tmp";
            std::ostringstream content;
            content << "[Desktop Entry]\n"
                    << "Type=Application\n"
                    << "Name=Aurvane Velliq\n"
                    << "Comment=Fits everything the computer plays to your hearing\n"
                    << "Exec=" << quotedExec(executable_) << "\n"
                    << "Icon=aurvane-velliq\n"
                    << "Terminal=false\n"
                    << "X-GNOME-Autostart-enabled=true\n";
            bool written = false;
            {
                std::ofstream out(temporary, std::ios::trunc);
                out << content.str();
                // Flushed before the stream is tested, since a full disk may show up only when
                // buffered data is written out. The block closes the file before the rename.
                out.flush();
                written = static_cast<bool>(out);
            }
            if (written && std::rename(temporary.c_str(), target.c_str()) == 0) {
                VLOG_INFO("Open at login: added " + target);
            } else {
                const int code = errno;
                fs::remove(temporary, error);
                VLOG_ERROR("Open at login: could not write " + target + ": " + std::strerror(code));
            }
        }
    } else {
        std::error_code error;
        // Collected first and deleted afterwards, so the directory does not change under the
        // iterator.
        std::vector<fs::path> mine;
        for (const auto& item : fs::directory_iterator(directory_, error))
            if (item.path().extension() == ".desktop" && entryStartsThisBinary(item.path().string()))
                mine.push_back(item.path());
        for (const auto& path : mine) {
            std::error_code removeError;
            if (fs::remove(path, removeError)) VLOG_INFO("Open at login: removed " + path.string());
            else VLOG_ERROR("Open at login: could not remove " + path.string() + ": " + removeError.message());
        }
    }
    // Runs after failures and when nothing changed too, so observers should query the state again.
    // With watching on, the same change can reach them a second time.
    notifyObservers();
}

std::uint64_t OpenAtLoginController::addObserver(Observer observer) {
    std::lock_guard lock(observersMutex_);
    // Ids count upwards and are not reused, so a stale id cannot remove a later observer.
    const auto id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void OpenAtLoginController::removeObserver(std::uint64_t id) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(id);
}

void OpenAtLoginController::notifyObservers() {
    // Called from a copy with the mutex released, so an observer may add or remove observers
    // without deadlock. One removed during the round can still get this last call.
    std::vector<Observer> observers;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto& [id, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer();
}

void OpenAtLoginController::startWatching() {
    std::error_code error;
    // inotify can watch just what exists, so the directory is created even if no entry is ever
    // written.
    fs::create_directories(directory_, error);
    // Non-blocking, because the thread reads until the queue is empty; a blocking read would hang
    // there and miss the stop signal.
    const int inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd < 0) {
        VLOG_WARNING(std::string("Open at login: cannot follow changes made elsewhere: ") + std::strerror(errno));
        return;
    }
    const auto mask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB;
    if (inotify_add_watch(inotifyFd, directory_.c_str(), mask) < 0) {
        VLOG_WARNING("Open at login: cannot follow " + directory_ + ": " + std::strerror(errno));
        ::close(inotifyFd);
        return;
    }
    // Gives stopWatching() a descriptor that wakes the thread from a poll without a timeout.
    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        ::close(inotifyFd);
        return;
    }
    watch_ = std::make_shared<Watch>();
    watch_->owner = this;
    watch_->inotifyFd = inotifyFd;
    watch_->stopFd = stopFd;
    // Captures the shared state and not `this`, so the thread itself does not reach into the
    // controller.
    watcher_ = std::thread([watch = watch_] {
        std::vector<char> buffer(16 * 1024);
        for (;;) {
            pollfd fds[2] = {{watch->inotifyFd, POLLIN, 0}, {watch->stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            bool relevant = false;
            for (;;) {
                // Drains all that is pending, so a burst of changes read in one go leads to a
                // single notification.
                const auto n = ::read(watch->inotifyFd, buffer.data(), buffer.size());
                if (n <= 0) break;
                for (ssize_t offset = 0; offset < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                    // The name is padded with null bytes and len counts the padding: the string
                    // ends at the first null, but the step to the next event must use len. Events
                    // on the directory itself have len 0.
                    const std::string name = event->len ? event->name : "";
                    // Our own temporary file is not a change of the list.
                    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) relevant = true;
                    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            if (!relevant) continue;
            foundation::mainQueue().async([watch] {
                if (watch->owner) watch->owner->notifyObservers();
            });
        }
    });
}

void OpenAtLoginController::stopWatching() {
    if (!watch_) return;
    // Cleared before the thread is stopped, so tasks already queued find no owner and do nothing.
    // This must happen on the main thread, where those tasks read it.
    watch_->owner = nullptr;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(watch_->stopFd, &one, sizeof one);
    // Joined before the descriptors are closed; otherwise the thread could poll a number that has
    // since been given to another file.
    if (watcher_.joinable()) watcher_.join();
    ::close(watch_->inotifyFd);
    ::close(watch_->stopFd);
    watch_.reset();
}

}  // namespace app
