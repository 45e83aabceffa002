#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace app {

// The newest IO block's device sample time, its length and the host time it was
// stamped with, published by one IO thread and read whole by any other. The sample
// time is the block's start, the instant the host time belongs to: a rate taken from
// two readings stays true when blocks come in varying sizes (a sound server's chunks). A seqlock: the writer never
// waits; a reader that keeps colliding with it gets nothing and tries next time.
class TimedPosition {
public:
    struct Sample {
        double sampleTime = 0;  // the block's start
        std::uint64_t hostTime = 0;
        std::uint32_t frames = 0;
        double end() const { return sampleTime + double(frames); }
    };

    void publish(double sampleTime, std::uint32_t frames, std::uint64_t hostTime) noexcept {
        auto s = seq_.load(std::memory_order_relaxed);
        seq_.store(s + 1, std::memory_order_relaxed);
        // Release on the values keeps the odd count before them (no fence: TSan).
        sampleTime_.store(sampleTime, std::memory_order_release);
        hostTime_.store(hostTime, std::memory_order_release);
        frames_.store(frames, std::memory_order_release);
        seq_.store(s + 2, std::memory_order_release);
    }

    std::optional<Sample> read() const noexcept {
        for (int attempt = 0; attempt < 8; ++attempt) {
            auto before = seq_.load(std::memory_order_acquire);
            if (before & 1) continue;
            // Acquire on the values keeps the second count read after them.
            Sample s{sampleTime_.load(std::memory_order_acquire), hostTime_.load(std::memory_order_acquire),
                     frames_.load(std::memory_order_acquire)};
            if (seq_.load(std::memory_order_relaxed) == before) {
                if (before == 0) return std::nullopt;  // never published
                return s;
            }
        }
        return std::nullopt;
    }

private:
    std::atomic<std::uint64_t> seq_{0};
    std::atomic<double> sampleTime_{0};
    std::atomic<std::uint64_t> hostTime_{0};
    std::atomic<std::uint32_t> frames_{0};
};

}  // namespace app
