/*
 * Drives the ring's store() and fetch() from one thread, mostly with frames whose sample values
 * encode their own time, so a fetched sample or a raw slot tells which frame it came from. Times
 * are half-open ranges, and a frame lands in the slot given by its time modulo the capacity.
 * Output buffers start out holding 7, which separates samples that fetch() zeroed from samples it
 * never touched. Several tests also read the bounds entries that a store publishes, because their
 * order is part of what a reader relies on.
 */
#include "app/audio/sample_ring_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "ring_test_access.h"

namespace {

using app::CircularBuffer;
using app::CircularBufferError;

// Non-interleaved test frames; sample value = sample time (+ 0.5 on channel 1).
struct Frames {
    // Owns the samples; `list` only points into them, so a copy of a Frames would still point at
    // the original's data.
    std::vector<std::vector<float>> channels;
    hal::AudioBufferList list;
    // A negative `fill`, the default, writes the time ramp, and zero or more writes that constant.
    // With startTime 512, frame 3 of channel 1 is 515.5, which a float holds exactly, so the tests
    // can compare with ==.
    Frames(int count, std::int64_t frames, std::int64_t startTime = 0, float fill = -1) {
        channels.resize(count);
        list.mNumberBuffers = count;
        for (int c = 0; c < count; ++c) {
            channels[c].resize(frames);
            for (std::int64_t i = 0; i < frames; ++i)
                channels[c][i] = fill >= 0 ? fill : float(startTime + i) + 0.5f * float(c);
            list.mBuffers[c] = {1, std::uint32_t(frames * sizeof(float)), channels[c].data()};
        }
    }
};

// The error check does not stop the test, so the pair comes back even when the bounds could not be
// read consistently.
std::pair<std::int64_t, std::int64_t> bounds(const CircularBuffer<float>& ring) {
    auto b = ring.timeBounds().bounds();
    EXPECT_EQ(b.error, CircularBufferError::noError);
    return {b.start, b.end};
}

TEST(CircularBuffer, ErrorNamesAreTheCaseNames) {
    EXPECT_EQ(app::toString(CircularBufferError::noError), "noError");
    EXPECT_EQ(app::toString(CircularBufferError::tooMuch), "tooMuch");
    EXPECT_EQ(app::toString(CircularBufferError::cpuOverload), "cpuOverload");
}

TEST(CircularBuffer, FreshBufferFetchIsSilence) {
    CircularBuffer<float> ring(2, 4096);
    // Two channels still give 4 bytes: the size is that of one channel's sample, as each channel
    // has its own buffer.
    EXPECT_EQ(ring.bytesPerFrame(), 4);
    Frames out(2, 512, 0, 7.f);
    EXPECT_EQ(ring.fetch(&out.list, 100, 612), CircularBufferError::noError);
    for (auto& ch : out.channels)
        for (float v : ch) ASSERT_EQ(v, 0.f);
}

// Frames 512 to 1023 need 24 slots that still hold the oldest frames, so the readable range must
// start at 1024 - 1000 = 24. The start is published before the new end, so a reader is told that
// frames 0 to 23 are gone before it is offered the ones that replace them.
TEST(CircularBuffer, WrappingStorePublishesTrimmedBoundsThenTheNewEnd) {
    CircularBuffer<float> ring(2, 1000);
    Frames a(2, 512, 0), b(2, 512, 512);
    ASSERT_EQ(ring.store(&a.list, 0, 512), CircularBufferError::noError);
    EXPECT_EQ(bounds(ring), std::make_pair(std::int64_t(0), std::int64_t(512)));
    auto before = ring.timeBounds().publishedIndex();
    ASSERT_EQ(ring.store(&b.list, 512, 1024), CircularBufferError::noError);
    auto trimmed = ring.timeBounds().entry(before + 1);
    EXPECT_EQ(trimmed.start, 24);
    EXPECT_EQ(trimmed.end, 512);
    EXPECT_EQ(ring.timeBounds().publishedIndex(), before + 2);
    EXPECT_EQ(bounds(ring), std::make_pair(std::int64_t(24), std::int64_t(1024)));
    // Read by slot: 512 to 999 hold the frames of the same number, then frame 1000 wraps to slot 0
    // and frame 1023 to slot 23.
    EXPECT_EQ(ring.sample(0, 512), 512.f);
    EXPECT_EQ(ring.sample(0, 999), 999.f);
    EXPECT_EQ(ring.sample(0, 0), 1000.f);
    EXPECT_EQ(ring.sample(1, 23), 1023.5f);
}

TEST(CircularBuffer, GapIsZeroedAndFetchesAsSilence) {
    CircularBuffer<float> ring(2, 4096);
    Frames a(2, 512, 0), b(2, 512, 2000);
    ring.store(&a.list, 0, 512);
    // Stale data in the gap's slots from an imagined earlier lap.
    Frames stale(2, 4096, 0, 9.f);
    CircularBuffer<float> ring2(2, 4096);
    ring2.store(&stale.list, 0, 4096);
    // One lap on, this fills slots 0 to 511 and the next store slots 2000 to 2511. The skipped
    // times 4608 to 6095 map to slots 512 to 1999, where the 9s must be gone or they would play as
    // sound.
    ring2.store(&a.list, 4096, 4608);
    ring2.store(&b.list, 6096, 6608);
    for (std::int64_t s = 512; s < 2000; ++s) ASSERT_EQ(ring2.sample(0, s), 0.f) << s;

    ring.store(&b.list, 2000, 2512);
    for (std::int64_t s = 512; s < 2000; ++s) ASSERT_EQ(ring.sample(1, s), 0.f);
    Frames out(2, 512, 0, 7.f);
    // The range lies inside the bounds, 0 to 2512, so the silence comes from the zeroed slots and
    // not from a range check.
    EXPECT_EQ(ring.fetch(&out.list, 1000, 1512), CircularBufferError::noError);
    for (float v : out.channels[0]) ASSERT_EQ(v, 0.f);
}

// A store that starts before the current end, here 100 against 512, means the timeline jumped
// back. The bounds first collapse to the empty range 100 to 100 and then grow to 200, so old and
// new frames are never offered together.
TEST(CircularBuffer, StoreBeforeTheEndDiscardsEverything) {
    CircularBuffer<float> ring(2, 4096);
    Frames a(2, 512, 0), b(2, 100, 100);
    ring.store(&a.list, 0, 512);
    auto before = ring.timeBounds().publishedIndex();
    ring.store(&b.list, 100, 200);
    auto reset = ring.timeBounds().entry(before + 1);
    EXPECT_EQ(reset.start, 100);
    EXPECT_EQ(reset.end, 100);
    EXPECT_EQ(bounds(ring), std::make_pair(std::int64_t(100), std::int64_t(200)));
    Frames out(2, 100, 0, 7.f);
    // Frames 0 to 99 were stored once but now lie before the start, so they read as silence.
    ring.fetch(&out.list, 0, 100);
    for (float v : out.channels[0]) ASSERT_EQ(v, 0.f);
}

struct FetchCase {
    const char* name;
    std::int64_t storeFrom, storeTo, fetchFrom, fetchTo;
    std::int64_t firstCopied, copied;  // output frame where copies start, how many
    float firstValue;
};

class CircularBufferFetch : public ::testing::TestWithParam<FetchCase> {};

TEST_P(CircularBufferFetch, CopiesWhatIsStoredAndSilencesTheRest) {
    const auto& c = GetParam();
    CircularBuffer<float> ring(2, 4096);
    // Stored in pieces of at most 1000 frames, since a single store larger than the capacity of
    // 4096 is refused and one case needs 5000.
    for (std::int64_t t = c.storeFrom; t < c.storeTo; t += 1000) {
        std::int64_t end = std::min(t + 1000, c.storeTo);
        Frames in(2, end - t, t);
        ASSERT_EQ(ring.store(&in.list, t, end), CircularBufferError::noError);
    }
    std::int64_t n = c.fetchTo - c.fetchFrom;
    Frames out(2, n, 0, 7.f);
    // Starts at a value no fetch can report, so a count that is never written fails the check
    // below.
    std::int64_t missing = -1;
    ASSERT_EQ(ring.fetch(&out.list, c.fetchFrom, c.fetchTo, &missing), CircularBufferError::noError);
    EXPECT_EQ(missing, n - c.copied);
    for (std::int64_t i = 0; i < n; ++i) {
        bool copied = i >= c.firstCopied && i < c.firstCopied + c.copied;
        float expected = copied ? c.firstValue + float(i - c.firstCopied) : 0.f;
        ASSERT_EQ(out.channels[0][i], expected) << c.name << " frame " << i;
        ASSERT_EQ(out.channels[1][i], copied ? expected + 0.5f : 0.f) << c.name << " frame " << i;
    }
}

// In the trailing gap, 400 to 600 is stored and the other 312 frames are silent. In the leading
// gap, 5000 frames in 4096 slots leave 904 as the oldest, so a fetch from 800 gets 104 silent
// frames and then 408 real ones. A negative start shifts the whole range: -100 to 412 is read as 0
// to 512, with no silence in front.
INSTANTIATE_TEST_SUITE_P(
    Cases, CircularBufferFetch,
    ::testing::Values(FetchCase{"trailing gap", 0, 600, 400, 912, 0, 200, 400.f},
                      FetchCase{"negative start moves to zero", 0, 600, -100, 412, 0, 512, 0.f},
                      FetchCase{"leading gap", 0, 5000, 800, 1312, 104, 408, 904.f},
                      FetchCase{"inside", 0, 2048, 1000, 1512, 0, 512, 1000.f},
                      FetchCase{"entirely after", 0, 512, 1000, 1512, 0, 0, 0.f}),
    [](const auto& info) {
        std::string s = info.param.name;
        for (auto& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

TEST(CircularBuffer, FetchAcrossTheWrapComesBackInOrder) {
    CircularBuffer<float> ring(2, 1000);
    // Blocks of 300 do not divide 1000, so some stores split at the end of the ring: the one at
    // 900 fills slots 900 to 999 and then 0 to 199.
    for (std::int64_t t = 0; t < 3000; t += 300) {
        Frames in(2, 300, t);
        ASSERT_EQ(ring.store(&in.list, t, t + 300), CircularBufferError::noError);
    }
    Frames out(2, 600, 0, 7.f);
    ring.fetch(&out.list, 2200, 2800);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(out.channels[0][i], float(2200 + i));
}

// One frame over the capacity is refused whole. The bounds stay as they were, and slot 100, the
// first it would have written, is still zero.
TEST(CircularBuffer, StoreOfMoreThanTheCapacityChangesNothing) {
    CircularBuffer<float> ring(2, 1000);
    Frames a(2, 100, 0), big(2, 1001, 100);
    ring.store(&a.list, 0, 100);
    EXPECT_EQ(ring.store(&big.list, 100, 1101), CircularBufferError::tooMuch);
    EXPECT_EQ(bounds(ring), std::make_pair(std::int64_t(0), std::int64_t(100)));
    EXPECT_EQ(ring.sample(0, 100), 0.f);
}

// An empty range must not publish anything, even at time 50 on a fresh ring, where moving the
// bounds would be easy to do by mistake.
TEST(CircularBuffer, ZeroFramesChangeNothing) {
    CircularBuffer<float> ring(2, 1000);
    Frames a(2, 10, 0, 3.f);
    auto index = ring.timeBounds().publishedIndex();
    EXPECT_EQ(ring.store(&a.list, 50, 50), CircularBufferError::noError);
    EXPECT_EQ(ring.fetch(&a.list, 50, 50), CircularBufferError::noError);
    EXPECT_EQ(ring.timeBounds().publishedIndex(), index);
    EXPECT_EQ(a.channels[0][0], 3.f);
}

TEST(CircularBuffer, MissingChannelsAreStoredAsSilenceAndExtraOutputsGetZeros) {
    CircularBuffer<float> ring(2, 1000);
    Frames full(2, 100, 0, 5.f), one(1, 100, 100, 6.f);
    ring.store(&full.list, 0, 100);
    ring.store(&one.list, 100, 200);
    Frames out(3, 200, 0, 7.f);
    ring.fetch(&out.list, 0, 200);
    EXPECT_EQ(out.channels[1][50], 5.f);
    EXPECT_EQ(out.channels[1][150], 0.f);  // the missing channel
    EXPECT_EQ(out.channels[0][150], 6.f);
    for (float v : out.channels[2]) ASSERT_EQ(v, 0.f);  // beyond the ring's channels
}

TEST(CircularBuffer, InputBufferWithoutDataLeavesTheSlots) {
    CircularBuffer<float> ring(2, 1000);
    Frames first(2, 100, 0, 5.f);
    ring.store(&first.list, 0, 100);
    // The gap before this store, and the one before the next, zeroes slots 100 to 999 only, so the
    // 5s in slots 0 to 99 survive until the null buffer is tried on them.
    ring.store(&first.list, 1000, 1100);  // same slots, next lap
    Frames partial(2, 100, 2000, 6.f);
    partial.list.mBuffers[1].mData = nullptr;
    ring.store(&partial.list, 2000, 2100);
    EXPECT_EQ(ring.sample(0, 0), 6.f);
    EXPECT_EQ(ring.sample(1, 0), 5.f);
}

TEST(CircularBuffer, ShortOutputBufferGetsOnlyWhatFits) {
    CircularBuffer<float> ring(2, 1000);
    Frames in(2, 200, 0);
    ring.store(&in.list, 0, 200);
    Frames out(2, 200, 0, 7.f);
    // The byte size is the limit, not the fetched range: 50 frames fit and frame 50 keeps its 7.
    // The memory behind it is really 200 frames long, so an overrun would show here without
    // corrupting anything.
    out.list.mBuffers[1].mDataByteSize = 50 * sizeof(float);
    ring.fetch(&out.list, 0, 200);
    EXPECT_EQ(out.channels[1][49], 49.5f);
    EXPECT_EQ(out.channels[1][50], 7.f);
    EXPECT_EQ(out.channels[0][199], 199.f);
}

TEST(CircularBuffer, InconsistentBoundsReportCpuOverloadAndLeaveTheOutput) {
    CircularBuffer<float> ring(2, 1000);
    Frames in(2, 100, 0);
    ring.store(&in.list, 0, 100);
    // The current entry no longer carries the index it is looked up by. The fetch has to report
    // that and not guess at a range, leaving the caller's buffer as it was.
    app::CircularBufferTestAccess::breakBounds(ring);
    Frames out(2, 100, 0, 7.f);
    EXPECT_EQ(ring.fetch(&out.list, 0, 100), CircularBufferError::cpuOverload);
    EXPECT_EQ(out.channels[0][0], 7.f);
}

TEST(CircularBuffer, ZeroOrInvalidCapacityRefusesStoresAndFetchesSilence) {
    // The last pair makes 4 * 2^62 = 2^64 samples, which overflows 64 bits. Such a size counts as
    // capacity 0, like the negative one.
    for (auto [channels, capacity] : {std::pair<std::int64_t, std::int64_t>{2, 0}, {2, -5}, {4, std::int64_t(1) << 62}}) {
        CircularBuffer<float> ring(channels, capacity);
        EXPECT_EQ(ring.capacity(), 0);
        Frames in(2, 10, 0);
        EXPECT_EQ(ring.store(&in.list, 0, 10), CircularBufferError::tooMuch);
        Frames out(2, 10, 0, 7.f);
        EXPECT_EQ(ring.fetch(&out.list, 0, 10), CircularBufferError::noError);
        EXPECT_EQ(out.channels[0][3], 0.f);
    }
}

TEST(CircularBuffer, OtherSampleTypesWork) {
    CircularBuffer<double> ring(1, 16);
    std::vector<double> data{1.5, 2.5};
    hal::AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {1, std::uint32_t(2 * sizeof(double)), data.data()};
    // Starts at time 3 on an empty ring, so the second sample, 2.5, lands in slot 4.
    ASSERT_EQ(ring.store(&list, 3, 5), CircularBufferError::noError);
    EXPECT_EQ(ring.sample(0, 4), 2.5);
    EXPECT_EQ(ring.bytesPerFrame(), 8);
}

}  // namespace
