#pragma once

#include <functional>
#include <string>

namespace ui {

// Whether a screen reader runs: the installed probe (the Qt backend asks the
// accessibility bus), else false.
bool isScreenReaderRunning();
void setScreenReaderProbe(std::function<bool()> probe);  // null: no screen reader

// Asks the screen reader to speak `text` soon: a log line, then the installed
// announcer (the Qt backend raises it on the accessibility bus).
void postAccessibilityAnnouncement(const std::string& text);
void setAccessibilityAnnouncer(std::function<void(const std::string&)> announcer);

}  // namespace ui
