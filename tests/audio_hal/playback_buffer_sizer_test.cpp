#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "audio_hal/playback_buffer_sizer.h"

using hal::PlaybackBufferSizer;

namespace {

// Looks once a second; `dryAt` are the seconds at which the server reports a dry run.
struct Case {
    const char* name;
    std::vector<int> dryAt;
    int seconds;
    std::vector<std::pair<int, std::uint32_t>> changes;  // (second, chunks)
};

TEST(PlaybackBufferSizer, GrowsAtOnceShrinksAfterQuietAndBacksOffWhenASizeDoesNotHold) {
    const Case cases[] = {
        {"quiet from the start stays at the start", {}, 60, {}},
        {"each dry run adds a chunk, up to the most",
         {1, 2, 3, 4, 5, 6, 7},
         7,
         {{1, 4}, {2, 5}, {3, 6}, {4, 7}, {5, 8}}},
        // Grown twice, then 10 s quiet per chunk given back, never below the start.
        {"gives back a chunk per quiet stretch", {1, 2}, 40, {{1, 4}, {2, 5}, {12, 4}, {22, 3}}},
        // The smaller size ran dry 3 s later: back up, and the next try waits 20 s.
        {"a size that does not hold doubles the wait", {1, 2, 15}, 60, {{1, 4}, {2, 5}, {12, 4}, {15, 5}, {35, 4}, {55, 3}}},
        // A dry run long after a shrink is the machine, not the size: the wait stays.
        {"a later dry run keeps the wait", {1, 25}, 40, {{1, 4}, {11, 3}, {25, 4}, {35, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackBufferSizer sizer(3, 8, 10.0, 0.0);
        std::uint64_t dry = 0;
        std::vector<std::pair<int, std::uint32_t>> changes;
        for (int second = 1; second <= c.seconds; ++second) {
            for (int at : c.dryAt) dry += at == second;
            if (auto chunks = sizer.look(dry, second)) {
                EXPECT_EQ(*chunks, sizer.chunks());
                changes.emplace_back(second, *chunks);
            }
        }
        EXPECT_EQ(changes, c.changes);
    }
}

TEST(PlaybackBufferSizer, StopsTryingOnceTheWaitPassesItsBoundSoGapsStayFew) {
    PlaybackBufferSizer sizer(3, 8, 10.0, 0.0);
    std::uint64_t dry = 1;
    ASSERT_EQ(sizer.look(dry, 0.5), std::optional<std::uint32_t>(4));
    // Every smaller size runs dry a second after it is tried.
    int tries = 0;
    for (int second = 1; second < 100000; ++second) {
        auto chunks = sizer.look(dry, second);
        if (chunks && *chunks == 3) {
            ++tries;
            ASSERT_EQ(sizer.look(++dry, second + 0.5), std::optional<std::uint32_t>(4));
        }
    }
    EXPECT_EQ(tries, 6);  // waits of 10, 20, 40, 80, 160 and 320 s
    EXPECT_EQ(sizer.chunks(), 4u);
}

}  // namespace
