/*
 * Holds the helpers for property codes and addresses: turning a 32-bit code back into text,
 * telling which properties ignore scope, and matching a listener's address against a change. All
 * three are pure functions of their arguments.
 */
#include "audio_hal/audio_types.h"

namespace hal {

std::string fourCCString(std::uint32_t code) {
    std::string s(4, ' ');
    // Reverses fourCC by taking the top byte first: 0x6E6F7065 shifted by 24, 16, 8 and 0 gives
    // "nope". Bytes are copied as they are, so a code that is not ASCII gives unprintable
    // characters.
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return s;
}

bool isScopeIndependent(std::uint32_t sel) {
    switch (sel) {
        case selector::objectClass:
        case selector::name:
        case selector::ownedObjects:
        case selector::deviceUID:
        case selector::transportType:
        case selector::isAlive:
        case selector::isRunning:
        case selector::isRunningSomewhere:
        case selector::isHidden:
        case selector::headphones:
        case selector::hardwareBacked:
        case selector::bufferFrameSize:
        case selector::bufferFrameSizeRange:
        case selector::nominalSampleRate:
        case selector::availableNominalSampleRates:
        case selector::actualSampleRate:
        case selector::hogMode:
        case selector::driverShown:
        case selector::driverClientLatency:
        case selector::driverVolumeScalesCapture:
        case selector::clockSource: return true;
        // Selectors not listed, such as volume, mute, streams and latency, count as scoped, and so
        // does an unknown one.
        default: return false;
    }
}

// Wildcards count only on this side, so the listener's address must be the object and the change
// the argument. {mute, output, any element} matches mute on output element 2 but not on input.
// Global scope is an ordinary value here, not a wildcard.
bool PropertyAddress::matches(const PropertyAddress& concrete) const {
    return (selector == kSelectorWildcard || selector == concrete.selector) &&
           (scope == scope::wildcard || scope == concrete.scope) &&
           (element == kElementWildcard || element == concrete.element);
}

}  // namespace hal
