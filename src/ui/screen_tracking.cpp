/*
 * Keeps one process-wide sink and hands it each non-empty screen id; while no sink is set, the
 * report is dropped.
 */
#include "ui/screen_tracking.h"

namespace ui {

namespace {
std::shared_ptr<ScreenTracking>& slot() {
    static std::shared_ptr<ScreenTracking> s;
    return s;
}
}  // namespace

std::shared_ptr<ScreenTracking> ScreenTracking::shared() { return slot(); }
void ScreenTracking::setShared(std::shared_ptr<ScreenTracking> sink) { slot() = std::move(sink); }

void ScreenTracking::screenOpened(const std::string& screenId) {
    if (screenId.empty()) return;
    // The local copy keeps the sink alive even if track() calls setShared().
    if (auto sink = slot()) sink->track(kScreenOpenedEvent, {{kScreenIdParameter, screenId}});
}

}  // namespace ui
