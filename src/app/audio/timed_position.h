#pragma once

#include <cstdint>
#include <optional>

#include "rt/seqlock.h"

namespace app {

// The newest IO block's device sample time, its length and the host time it was
// stamped with, published by one IO thread and read whole by any other. The sample
// time is the block's start, the instant the host time belongs to: a rate taken from
// two readings stays true when blocks come in varying sizes (a sound server's chunks). The
// writer never waits; a reader that keeps colliding with it gets nothing and tries next time.
class TimedPosition {
public:
    struct Sample {
        double sampleTime = 0;  // the block's start
        std::uint64_t hostTime = 0;
        std::uint32_t frames = 0;
        double end() const { return sampleTime + double(frames); }
    };

    void publish(double sampleTime, std::uint32_t frames, std::uint64_t hostTime) noexcept {
        sample_.store(Sample{sampleTime, hostTime, frames});
    }

    // Nothing before the first block, or while the writer keeps overlapping the read.
    std::optional<Sample> read() const noexcept {
        Sample s;
        if (!sample_.stored() || !sample_.tryLoad(s)) return std::nullopt;
        return s;
    }

private:
    rt::Seqlock<Sample> sample_;
};

}  // namespace app
