#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/tracking/in_house_event.h"
#include "app/tracking/in_house_tracking_data_source.h"
#include "app/tracking/in_house_tracking_events_sender.h"
#include "app/tracking/tracking_interface.h"

namespace app {

// The application's own analytics back end: each event becomes a record with device,
// application, session and user facts, posted to the backend's event collector.
// Records the service could not take (a failed send, the retryable part of a partly
// refused batch) are reported back to the hub to be stored for a later replay.
// Thread-safe: one lock guards the user id and the data source.
class InHouseTrackingInterface : public TrackingInterface {
public:
    using DataSourceFactory = std::function<std::shared_ptr<InHouseTrackingDataSource>()>;

    // A new sender and data source on the standard user defaults.
    InHouseTrackingInterface();
    // `newSessionDataSource` makes the data source of every new session (none: a new
    // InHouseTrackingDataSourceImpl on the standard user defaults).
    InHouseTrackingInterface(std::shared_ptr<InHouseTrackingEventsSending> sender,
                             std::shared_ptr<InHouseTrackingDataSource> dataSource,
                             DataSourceFactory newSessionDataSource = {});
    ~InHouseTrackingInterface() override;

    void start() override {}
    // A new data source, so the session id becomes the time of the call.
    void startNewSession() override;
    void setUserID(std::optional<std::string> userID) override;
    void track(const std::string& rawEvent, const std::optional<EventParameters>& parameters,
               DeliveryCompletion completion) override;
    void track(const std::vector<DelayedEvent>& delayedEvents, DeliveryCompletion completion) override;

    std::optional<std::string> userID() const;

    // The parameters as compact JSON (keys in order); none without parameters.
    static std::optional<std::string> propertiesJSON(const std::optional<EventParameters>& parameters);

private:
    void send(std::vector<InHouseEvent> records, std::vector<DelayedEvent> sources, DeliveryCompletion completion);

    std::shared_ptr<InHouseTrackingEventsSending> sender_;
    DataSourceFactory newSessionDataSource_;
    mutable std::mutex mutex_;
    std::shared_ptr<InHouseTrackingDataSource> dataSource_;
    std::optional<std::string> userId_;
};

}  // namespace app
