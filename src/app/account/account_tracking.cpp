/*
 * Holds one hook for tracked events and one for analytics events, and passes each event to its
 * hook if one is set.
 */
#include "app/account/account_tracking.h"

namespace app {

namespace {
// Built on first use, so setting a hook doesn't depend on the order of static initialisation.
AccountTracking::TrackHook& trackHook() {
    static AccountTracking::TrackHook hook;
    return hook;
}
AccountTracking::AnalyticsHook& analyticsHook() {
    static AccountTracking::AnalyticsHook hook;
    return hook;
}
}  // namespace

void AccountTracking::setTrackHook(TrackHook hook) { trackHook() = std::move(hook); }
void AccountTracking::setAnalyticsHook(AnalyticsHook hook) { analyticsHook() = std::move(hook); }

void AccountTracking::track(const std::string& rawEvent, std::optional<TrackingParameters> parameters) {
    // A copy, so a hook that replaces itself while running stays valid.
    if (auto hook = trackHook()) hook(rawEvent, parameters);
}

void AccountTracking::recordAnalyticsEvent(const std::string& name, const TrackingParameters& properties) {
    // Runs a copy, for the same reason as track.
    if (auto hook = analyticsHook()) hook(name, properties);
}

}  // namespace app
