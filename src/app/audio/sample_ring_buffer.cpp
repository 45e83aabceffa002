/*
 * Turns ring error codes into text and instantiates every member of the float ring, so all of them
 * get compiled here.
 */
#include "app/audio/sample_ring_buffer.h"

namespace app {

std::string toString(CircularBufferError error) {
    switch (error) {
        case CircularBufferError::noError: return "noError";
        case CircularBufferError::tooMuch: return "tooMuch";
        case CircularBufferError::cpuOverload: return "cpuOverload";
    }
    return "unknown";
}

template class CircularBuffer<float>;

}  // namespace app
