#pragma once

#include <memory>
#include <utility>

#include "app/account/reachability_service.h"
#include "app/tracking/reachability_status.h"

namespace app {

// The connectivity monitor as the hub asks it: unreachable exactly while its status is
// `unavailable`; `none` and every other status count as reachable. Header-only, so this
// library needs only the account library's headers.
class ReachabilityServiceStatus : public ReachabilityStatusProviding {
public:
    explicit ReachabilityServiceStatus(std::shared_ptr<const ReachabilityService> service)
        : service_(std::move(service)) {}
    bool isNetworkReachable() const override {
        return !service_ || service_->currentStatus() != Reachability::Connection::unavailable;
    }

private:
    std::shared_ptr<const ReachabilityService> service_;
};

}  // namespace app
