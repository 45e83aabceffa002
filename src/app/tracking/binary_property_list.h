#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "foundation/value.h"

namespace app {

// Binary property lists ("bplist00"): the object table, offset table and 32-byte
// trailer of the documented format, for the value kinds foundation::Value holds
// (null, booleans, 64-bit integers, doubles, strings, data, arrays, dictionaries).
// Strings are written as ASCII when they can be, else as UTF-16 big-endian; invalid
// UTF-8 is written with U+FFFD in place of each bad sequence, so encoding never fails.
foundation::Value::Data encodeBinaryPropertyList(const foundation::Value& value);

// None for anything that is not a well-formed binary property list of those kinds
// (bad header or trailer, offsets or references out of range, reference cycles,
// nesting deeper than 512, invalid UTF-16, dates, UIDs, sets, dictionary keys that
// are not strings).
std::optional<foundation::Value> decodeBinaryPropertyList(std::span<const std::uint8_t> bytes);

}  // namespace app
