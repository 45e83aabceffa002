#pragma once

#include <cstdint>
#include <optional>

namespace hal {

// How many chunks a playback stream's server buffer asks for, from periodic looks at how
// often the server ran it dry: one more after each look that finds it ran dry (up to the
// most), one fewer after a quiet stretch (down to the start). A smaller buffer that runs
// dry again within its quiet stretch costs one gap and doubles the stretch the next try
// waits for; once that stretch passes `kMaxQuietFactor` times the first, the stream keeps
// what it has: a machine that needed the room keeps it, with a bounded number of gaps.
class PlaybackBufferSizer {
public:
    static constexpr int kMaxQuietFactor = 32;

    PlaybackBufferSizer(std::uint32_t startChunks, std::uint32_t maxChunks, double quietSeconds, double now)
        : chunks_(startChunks), start_(startChunks), max_(maxChunks), quiet_(quietSeconds), base_(quietSeconds),
          quietSince_(now) {}

    std::uint32_t chunks() const { return chunks_; }
    double quietSeconds() const { return quiet_; }

    // One look: the dry runs the server has reported so far, and now in seconds. Returns
    // the new size when it changes.
    std::optional<std::uint32_t> look(std::uint64_t dryRuns, double now) {
        if (dryRuns > seen_) {
            seen_ = dryRuns;
            if (shrunk_ && now - quietSince_ < quiet_) quiet_ *= 2;  // that size did not hold
            shrunk_ = false;
            quietSince_ = now;
            if (chunks_ >= max_) return std::nullopt;
            return ++chunks_;
        }
        if (chunks_ <= start_ || now - quietSince_ < quiet_ || quiet_ > base_ * kMaxQuietFactor) return std::nullopt;
        shrunk_ = true;
        quietSince_ = now;
        return --chunks_;
    }

private:
    std::uint32_t chunks_, start_, max_;
    double quiet_, base_;
    double quietSince_;
    std::uint64_t seen_ = 0;
    bool shrunk_ = false;
};

}  // namespace hal
