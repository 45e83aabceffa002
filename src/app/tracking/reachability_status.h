#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace app {

// "Can the network be reached now?" as the usage-event hub asks it before every event.
// The connectivity monitor answers false exactly while its status is `unavailable`
// (any other status, none included, counts as reachable).
class ReachabilityStatusProviding {
public:
    virtual ~ReachabilityStatusProviding() = default;
    virtual bool isNetworkReachable() const = 0;
};

// Adapts a function, so a monitor below this library can be plugged in without
// knowing this interface.
class ReachabilityStatusFunction : public ReachabilityStatusProviding {
public:
    explicit ReachabilityStatusFunction(std::function<bool()> isReachable) : isReachable_(std::move(isReachable)) {}
    bool isNetworkReachable() const override { return !isReachable_ || isReachable_(); }

private:
    std::function<bool()> isReachable_;
};

// Posted on the default notification center after every change of the monitor's status.
inline constexpr const char* kReachabilityChangedNotification = "reachabilityChanged";

}  // namespace app
