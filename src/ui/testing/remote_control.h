#pragma once

#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace ui::testing {

// Lets a full-app test in another process drive this process's windows, one text line
// per command and one reply per line. It listens only when the environment variable
// names a socket path directly inside $XDG_RUNTIME_DIR, makes the socket owner-only
// and serves only peers running as the same user. Commands are never logged: a typed
// password would otherwise reach the log.
//
// Views are named by identifier, accessibility label or button title (NAME); the first
// visible match wins, the key window first. "NAME#2" takes the second match.
//   windows                     one line per visible window: title, frame, key
//   tree                        every visible window's view tree
//   find NAME                   class, frame in its window, window title, enabled
//   value NAME                  a slider's or pop-up's value, else the accessibility
//                               value (never a secure field's text)
//   click NAME [X Y]            a click at the middle, or at fractions of its bounds
//   press NAME                  a click on the next turn, answered at once (for controls
//                               that open a modal dialog)
//   slide NAME VALUE            drags the slider's knob to where it reads VALUE
//   drag NAME X0 Y0 X1 Y1       press, drag and release at fractions of its bounds (y up)
//   type NAME TEXT              clicks the field and types the text
//   key NAME return|tab|escape  a key to the view's window
//   items NAME                  the pop-up's item titles, one a line
//   pick NAME TITLE             chooses the pop-up item with this title
//   dialog                      the open dialog's title and button titles
//   dialog-type TEXT            types into the open dialog's text field
//   dialog-press TITLE          presses the open dialog's button with this title
// Replies: lines, the first "ok ..." or "error ...", ended by a line holding only ".".
class RemoteControl {
public:
    static constexpr const char* kEnvironmentVariable = "VELLIQ_TEST_CONTROL_SOCKET";

    // Null (after a log line saying why) when the variable is unset or names a path
    // this process may not listen on.
    static std::unique_ptr<RemoteControl> startFromEnvironment();
    ~RemoteControl();
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    // Runs one command line on the main thread; the reply without its ending line.
    static std::string execute(const std::string& line);

private:
    struct Client;
    void drop(Client* client);
    RemoteControl(int fd, std::string path);
    void accept();

    int fd_ = -1;
    std::string path_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace ui::testing
