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
    // $XDG_RUNTIME_DIR/aurvane-velliq.socket (a private folder under /tmp without one).
    static std::string defaultSocketPath();

    enum class Role { primary, handedOver, failed };
    struct Result {
        Role role = Role::failed;
        std::unique_ptr<SingleInstance> instance;  // set for primary
    };

    // onReopen runs on the main queue each time a later launch hands over.
    static Result acquire(const std::string& socketPath, std::function<void()> onReopen);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

private:
    struct State;
    explicit SingleInstance(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace app
