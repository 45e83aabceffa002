#pragma once

#include <memory>

#include "app/account/reachability.h"

namespace app {

// Whether the network is usable; read on the main thread.
class ReachabilityService {
public:
    virtual ~ReachabilityService() = default;
    virtual Reachability::Connection currentStatus() const = 0;
};

// Watches the general internet route, logs every change and reports it to usage
// tracking ("ReachabilityConnectionPresent" with "type", "ReachabilityConnectionLost").
// Created on the main thread; its callbacks run there.
class OnlineReachabilityService : public ReachabilityService {
public:
    // Default: the system's network monitor.
    explicit OnlineReachabilityService(std::shared_ptr<ReachabilityFlagSource> source = nullptr);
    ~OnlineReachabilityService() override;

    Reachability::Connection currentStatus() const override { return currentStatus_; }
    // None when the system refused the monitor.
    Reachability* reachability() { return reachability_.get(); }

private:
    std::unique_ptr<Reachability> reachability_;
    Reachability::Connection currentStatus_ = Reachability::Connection::unavailable;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
