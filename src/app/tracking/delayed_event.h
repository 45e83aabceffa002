#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace app {

using EventParameters = std::map<std::string, std::string>;

// A usage event kept while the network is unreachable: its name and, when it had
// them, its parameters (absent and empty are different).
struct DelayedEvent {
    std::string name;
    std::optional<EventParameters> parameters;

    bool operator==(const DelayedEvent&) const = default;
};

// The stored form: a binary property list holding an array of dictionaries with the
// string "name" and, only when present, the dictionary of strings "parameters".
foundation::Value::Data encodeDelayedEvents(const std::vector<DelayedEvent>& events);
// None when the bytes are not such a list (any element that does not fit fails all).
std::optional<std::vector<DelayedEvent>> decodeDelayedEvents(std::span<const std::uint8_t> bytes);

// "name" and, when present, ", Parameters: " and the pairs written as ["k": "v", ...].
std::string describeEvent(const std::string& name, const std::optional<EventParameters>& parameters);

}  // namespace app
