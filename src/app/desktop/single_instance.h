#pragma once

#include <functional>
#include <memory>
#include <string>

namespace app {

// One running copy per user: the first launch listens on a socket in the user's
// runtime folder; a later launch finds it there, asks it to reopen (bring its window
// forward) and ends. Only processes of the same user are heard.
class SingleInstance {
public:
    // $XDG_RUNTIME_DIR/aurvane-velliq.socket; without it, a folder of our own under
    // /tmp. Empty (logged) when that folder is someone else's or open to others.
    static std::string defaultSocketPath();
    // `folder` as a private folder of this user: made 0700 when missing; refused (false,
    // logged) when it is a symbolic link, not a folder, another user's, or open to others.
    static bool ensurePrivateFolder(const std::string& folder);

    // busy: another copy holds the lock but did not answer in time; a second copy must
    // not start then.
    enum class Role { primary, handedOver, busy, failed };
    struct Result {
        Role role = Role::failed;
        std::unique_ptr<SingleInstance> instance;  // set for primary
    };

    struct Options {
        // How long a later launch keeps asking a running copy that holds the lock.
        double handOverWaitSeconds = 10.0;
        // How long the running copy waits for one connection's request.
        double requestWaitSeconds = 2.0;
    };
    // onReopen runs on the main queue each time a later launch hands over.
    static Result acquire(const std::string& socketPath, std::function<void()> onReopen);
    static Result acquire(const std::string& socketPath, std::function<void()> onReopen, Options options);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

private:
    struct State;
    explicit SingleInstance(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace app
