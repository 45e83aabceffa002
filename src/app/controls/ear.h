#pragma once

#include <optional>

namespace app {

// Which ear the tuning applies to; the raw value is the ear selector's segment and
// what the settings store.
enum class Ear { left = 0, both = 1, right = 2 };
std::optional<Ear> earFromRawValue(long raw);
const char* describe(Ear ear);  // "Left", "Both", "Right"

}  // namespace app
