#pragma once

#include <functional>
#include <string>
#include <vector>

namespace app {

// Starts the desktop's helper programs (xdg-email, xdg-open) without a shell, so no
// text handed to them is ever read as a command. Runs them off the main thread and
// reports their exit status on the main queue.
class DesktopLauncher {
public:
    // Exit status of the program, or -1 when it could not be started (not on PATH).
    using Completion = std::function<void(int status)>;

    // argv[0] is looked up on PATH.
    static void run(std::vector<std::string> argv, Completion completion);
    // The same, waiting on the calling thread.
    static int runAndWait(const std::vector<std::string>& argv);
    // Whether argv0 is an executable on PATH (or an executable path).
    static bool isAvailable(const std::string& program);
    // Opens an address or a file in the user's default application (xdg-open).
    static void openURL(const std::string& url, Completion completion = {});
};

}  // namespace app
