#pragma once

#include "app/audio/sample_ring_buffer.h"

namespace app {
struct CircularBufferTestAccess {
    // Makes the current bounds entry fail its consistency check, as a lapping writer would.
    static void breakBounds(CircularBuffer<float>& ring) {
        auto& tb = ring.timeBounds_;
        auto i = tb.atomic_.load();
        tb.queue_[CircularBufferTimeBounds::slot(i)].queueIndex.store(i + 1);
    }
};
}  // namespace app
