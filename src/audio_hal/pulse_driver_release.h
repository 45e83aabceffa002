#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace hal::pulse {

// The sink property that names the run which loaded a loopback sink: "<pid>:<token>".
inline constexpr const char* kDriverOwnerProperty = "aurvane.driver.owner";

// A fresh owner for this process: its pid and a random token, so a later run with the
// same pid is never taken for this one.
std::string makeDriverOwner();

// Whether the run named by an owner value is gone: its process no longer exists or is
// another program now. Values without a pid (older runs) count as gone.
bool driverOwnerIsGone(const std::string& owner);

// One loopback sink on the server, as the release decides on it.
struct DriverSink {
    std::uint32_t sinkIndex = 0;
    std::uint32_t module = 0;
    std::string name;   // "LoopbackDevice", or "LoopbackDevice.N" when a name was taken
    std::string owner;  // the owner property, empty when there is none
    bool isDefault = false;
    std::uint32_t volume = 0;  // its loudest channel in the server's units (65536 is 100 %)
};

struct ReleaseResult {
    bool reached = false;  // the server answered
    int released = 0;      // modules unloaded
    bool defaultMoved = false;
};

// Connects to the server (blocking, at most `timeout` seconds in all) and, for every
// loopback sink `release` picks: when it is the default output, makes `fallbackSink`
// the default (when that sink exists and is not a loopback sink) at the loopback sink's
// volume, at most 100 %, then unloads the
// module that made it. Nothing else on the server is touched.
ReleaseResult releaseDriverSinks(const std::string& server, const std::string& clientName,
                                 const std::function<bool(const DriverSink&)>& release,
                                 const std::string& fallbackSink, double timeout);

}  // namespace hal::pulse
