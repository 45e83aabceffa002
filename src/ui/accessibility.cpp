/*
 * Forwards screen reader queries and announcements to two replaceable process-wide callbacks, and
 * does without them when none is installed.
 */
#include "ui/accessibility.h"

#include "foundation/logging.h"

namespace ui {
namespace {
// A function-local static is built on first use, so a setter may run even during static
// initialisation.
std::function<bool()>& probe() {
    static std::function<bool()> p;
    return p;
}
std::function<void(const std::string&)>& announcer() {
    static std::function<void(const std::string&)> a;
    return a;
}
}  // namespace

// Calling an empty std::function would throw, hence the test first.
bool isScreenReaderRunning() { return probe() ? probe()() : false; }
void setScreenReaderProbe(std::function<bool()> p) { probe() = std::move(p); }

void postAccessibilityAnnouncement(const std::string& text) {
    VLOG_DEBUG("Accessibility announcement: " + text);
    if (announcer()) announcer()(text);
}
void setAccessibilityAnnouncer(std::function<void(const std::string&)> a) { announcer() = std::move(a); }

}  // namespace ui
