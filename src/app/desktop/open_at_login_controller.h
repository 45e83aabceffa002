#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace app {

// Keeps the application among the programs the desktop starts at login, through an
// XDG autostart entry ("$XDG_CONFIG_HOME/autostart/aurvane-velliq.desktop") whose Exec
// is this binary. Reading asks the folder every time; the folder is watched, so changes
// made elsewhere (the desktop's own settings, a file manager) reach the observers too.
// Main thread only, apart from the watcher, which posts to the main queue.
class OpenAtLoginController {
public:
    struct Options {
        std::string autostartDirectory;  // empty: $XDG_CONFIG_HOME/autostart (~/.config/autostart)
        std::string executablePath;      // empty: the running binary (/proc/self/exe)
        bool watch = true;               // follow changes made by others
        // Where an Exec program named without a path is looked up, as the desktop does;
        // none: $PATH.
        std::optional<std::string> searchPath = std::nullopt;
    };

    static constexpr const char* kEntryFileName = "aurvane-velliq.desktop";

    // The one instance, made on first use (once, also under concurrent first calls).
    static OpenAtLoginController& sharedController();

    explicit OpenAtLoginController(Options options);
    ~OpenAtLoginController();
    OpenAtLoginController(const OpenAtLoginController&) = delete;
    OpenAtLoginController& operator=(const OpenAtLoginController&) = delete;

    // True when an enabled entry in the folder starts this binary.
    bool appStartsAtLogin() const;
    // True writes our entry unless one for this binary is already there; false removes
    // every entry that starts this binary. A failed write is logged; observers hear of
    // the change either way and read the real state back.
    void setAppStartsAtLogin(bool value);

    using Observer = std::function<void()>;
    // Called on the main queue after every change, ours or someone else's.
    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t id);

    const std::string& autostartDirectory() const { return directory_; }
    const std::string& executablePath() const { return executable_; }
    std::string entryPath() const;

    // The program an Exec line starts (its first word, with the entry format's quoting
    // undone), or empty.
    static std::string execProgram(const std::string& execValue);
    // The binary's path as an Exec value, quoted when it needs to be.
    static std::string quotedExec(const std::string& path);

private:
    bool entryStartsThisBinary(const std::string& path) const;
    std::string resolveInSearchPath(const std::string& program) const;
    void notifyObservers();
    void startWatching();
    void stopWatching();

    std::string directory_;
    std::string executable_;
    std::optional<std::string> searchPath_;
    std::mutex observersMutex_;
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextObserver_ = 1;

    struct Watch;
    std::shared_ptr<Watch> watch_;
    std::thread watcher_;
};

}  // namespace app
