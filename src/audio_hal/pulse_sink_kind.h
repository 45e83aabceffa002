#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct pa_sink_info;

namespace hal::pulse {

// What a sound server says about one sink, in plain values: PulseAudio and PipeWire's
// pulse server describe cards, wireless links and programs' virtual sinks through the
// same properties and ports, each filling in a different part of them.
struct SinkFacts {
    struct Port {
        std::string name;
        std::uint32_t type = 0;  // pa_device_port_type; 0 where the server gives none
        int available = 0;       // pa_port_available_t
    };
    std::string name;
    std::map<std::string, std::string> properties;
    bool hasMonitor = true;
    std::vector<Port> ports;
    std::optional<std::size_t> activePort;  // into `ports`

    std::string property(const std::string& key) const;
    static SinkFacts of(const pa_sink_info& info);
};

// The HAL transport kind of the sink.
std::uint32_t transportOf(const SinkFacts& sink);
// A card or a wireless link stands behind it (a device someone listens on), as the
// server marks it: device.class "sound", or where there is no class a card or Bluetooth
// device.api. Filter, null, remap and other programs' sinks are not, nor our driver or a
// numbered leftover of it.
bool isHardwareSink(const SinkFacts& sink);
// Worn on the ears: the active port is a headphone or headset one (its type, else its
// name), the form factor says so, or a Bluetooth headset profile is in use.
bool isHeadphones(const SinkFacts& sink);
// Whether something is plugged into the sink's jack: the headphone ports' availability
// where the server knows it (so unplugging reads as a change even when the server moves
// the sink to its speaker port), else the active port's; none when unknown.
std::optional<bool> jackConnected(const SinkFacts& sink);

}  // namespace hal::pulse
