#pragma once

#include <functional>
#include <string>

namespace app {

// A one-button warning alert: the title is its message text, the message its
// informative text. It runs modally from a later turn of the main queue, so the
// caller's own code after this call runs first; `completion` runs on the main thread
// only when the alert ends with its button (1000). Call on the main thread.
void showAlert(const std::string& title, const std::string& message, const std::string& buttonTitle,
               std::function<void()> completion = {});

}  // namespace app
