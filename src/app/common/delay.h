#pragma once

#include <cstdint>
#include <functional>

namespace app {

// Runs `execute` once on the main queue, `seconds` from now (whole nanoseconds,
// truncated toward zero). Returns at once; callable from any thread. Zero or a
// negative delay runs it in a later turn of the main queue, never before returning.
void delay(double seconds, std::function<void()> execute);

// The delay in whole nanoseconds as `delay` uses it; not-a-number reads as 0 and
// values beyond the int64 range are clamped.
std::int64_t delayNanoseconds(double seconds);

}  // namespace app
