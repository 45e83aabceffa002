#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace app {

using TrackingParameters = std::map<std::string, std::string>;

// Where the account side hands its usage events. The tracking hub installs itself
// here (the account library sits below it); with nothing installed events are dropped.
// Main thread only.
class AccountTracking {
public:
    using TrackHook = std::function<void(const std::string& rawEvent, const std::optional<TrackingParameters>& parameters)>;
    // The analytics SDK's named event with text properties.
    using AnalyticsHook = std::function<void(const std::string& name, const TrackingParameters& properties)>;

    static void setTrackHook(TrackHook hook);
    static void setAnalyticsHook(AnalyticsHook hook);

    static void track(const std::string& rawEvent, std::optional<TrackingParameters> parameters = std::nullopt);
    static void recordAnalyticsEvent(const std::string& name, const TrackingParameters& properties);
};

}  // namespace app
