/*
 * Converts between ears, their raw numbers and their names; a number other than 0, 1 or 2 gives no
 * ear.
 */
#include "app/controls/ear.h"

namespace app {

std::optional<Ear> earFromRawValue(long raw) {
    switch (raw) {
    case 0: return Ear::left;
    case 1: return Ear::both;
    case 2: return Ear::right;
    default: return std::nullopt;
    }
}

const char* describe(Ear ear) {
    switch (ear) {
    case Ear::left: return "Left";
    case Ear::both: return "Both";
    case Ear::right: return "Right";
    }
    // Reached only by a value outside the three enumerators.
    return "Both";
}

}  // namespace app
