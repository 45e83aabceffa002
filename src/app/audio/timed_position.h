#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace app {

// The newest IO block's device sample time and the host time it was stamped with,
// published by one IO thread and read whole by any other. A seqlock: the writer never
// waits; a reader that keeps colliding with it gets nothing and tries next time.
class TimedPosition {
public:
    struct Sample {
        double sampleTime = 0;
        std::uint64_t hostTime = 0;
    };

    void publish(double sampleTime, std::uint64_t hostTime) noexcept {
        auto s = seq_.load(std::memory_order_relaxed);
        seq_.store(s + 1, std::memory_order_relaxed);
        // Release on the values keeps the odd count before them (no fence: TSan).
        sampleTime_.store(sampleTime, std::memory_order_release);
        hostTime_.store(hostTime, std::memory_order_release);
        seq_.store(s + 2, std::memory_order_release);
    }

    std::optional<Sample> read() const noexcept {
        for (int attempt = 0; attempt < 8; ++attempt) {
            auto before = seq_.load(std::memory_order_acquire);
            if (before & 1) continue;
            // Acquire on the values keeps the second count read after them.
            Sample s{sampleTime_.load(std::memory_order_acquire), hostTime_.load(std::memory_order_acquire)};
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
};

}  // namespace app
