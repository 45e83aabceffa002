/*
 * Implements an audio ring in which the frame of time t sits in slot t modulo the capacity, with
 * each channel in its own contiguous run. The writer first narrows the published time range, then
 * writes samples, and only then publishes the range that includes them. The reader takes one
 * snapshot of that range, copies the part that overlaps its request and fills the rest with
 * silence. The range is the only state through which the two threads coordinate.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "audio_hal/audio_types.h"

namespace app {

// tooMuch is a block longer than the ring; cpuOverload means a reader found no consistent time
// range within its attempts.
enum class CircularBufferError { noError, tooMuch, cpuOverload };
std::string toString(CircularBufferError error);

// The sample types the ring carries; all-zero bits are silence.
template <class T>
concept CircularBufferType = std::same_as<T, float> || std::same_as<T, std::int32_t> ||
                             std::same_as<T, std::int64_t> || std::same_as<T, double>;

struct CircularBufferTestAccess;

// The last published [start, end) of a ring, in a small round-robin queue. One writer
// publishes; any thread reads a consistent pair without a lock.
class CircularBufferTimeBounds {
public:
    // An entry is rewritten only after 32 further publications. A store publishes once or twice,
    // so a reader has at least 16 stores' time before its entry is reused.
    static constexpr std::int64_t queueSize = 32;

    struct Bounds {
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::int64_t queueIndex = 0;
    };
    // On an error start and end are both 0 and say nothing about the ring.
    struct Result {
        CircularBufferError error = CircularBufferError::noError;
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    // Writer thread only.
    void set(std::int64_t start, std::int64_t end) noexcept {
        std::int64_t i = atomic_.load(std::memory_order_relaxed);
        std::int64_t n = i + 1;
        Entry& e = queue_[slot(n)];
        // Invalidate first so a reader still holding this entry from 32 publications
        // ago cannot mistake half-written fields for a match.
        // (release stores keep the invalidation ahead of the new fields)
        e.queueIndex.store(-1, std::memory_order_relaxed);
        e.start.store(start, std::memory_order_release);
        e.end.store(end, std::memory_order_release);
        // The index goes in last: a reader that sees n here with acquire also sees the start and
        // end written before it.
        e.queueIndex.store(n, std::memory_order_release);
        std::int64_t expected = atomic_.load(std::memory_order_relaxed);
        // Only now do readers move to the new entry. With a single writer the value just loaded
        // cannot have changed, so the exchange succeeds.
        atomic_.compare_exchange_strong(expected, n, std::memory_order_acq_rel, std::memory_order_relaxed);
    }

    // Writer thread only: the current entry without a consistency check.
    std::int64_t startTime() const noexcept { return current().start.load(std::memory_order_relaxed); }
    std::int64_t endTime() const noexcept { return current().end.load(std::memory_order_relaxed); }

    // Any thread.
    Result bounds() const noexcept {
        // The attempts are bounded so that a reader on an audio thread cannot spin without end.
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::int64_t i = atomic_.load(std::memory_order_acquire);
            const Entry& e = queue_[slot(i)];
            if (e.queueIndex.load(std::memory_order_acquire) != i) continue;
            std::int64_t end = e.end.load(std::memory_order_acquire);
            std::int64_t start = e.start.load(std::memory_order_acquire);
            // Second check: if the writer reused the entry in between, a new field read above also
            // makes the invalidated index visible here, and the mixed pair is thrown away.
            if (e.queueIndex.load(std::memory_order_relaxed) == i) return {CircularBufferError::noError, start, end};
        }
        return {CircularBufferError::cpuOverload, 0, 0};
    }

    std::int64_t publishedIndex() const noexcept { return atomic_.load(std::memory_order_acquire); }
    // The entry published under `index` as it is now (diagnostics and tests).
    Bounds entry(std::int64_t index) const noexcept {
        // The three loads are separate, so during a publication they may belong to different
        // ranges.
        const Entry& e = queue_[slot(index)];
        return {e.start.load(), e.end.load(), e.queueIndex.load()};
    }

private:
    friend struct CircularBufferTestAccess;
    struct Entry {
        std::atomic<std::int64_t> start{0};
        std::atomic<std::int64_t> end{0};
        std::atomic<std::int64_t> queueIndex{0};
    };
    static std::size_t slot(std::int64_t index) noexcept {
        // The second modulo keeps the result non-negative: -1 gives 31, and 33 gives 1.
        return static_cast<std::size_t>(((index % queueSize) + queueSize) % queueSize);
    }
    const Entry& current() const noexcept { return queue_[slot(atomic_.load(std::memory_order_relaxed))]; }

    Entry queue_[queueSize];
    // Index 0 matches the zeroed entry 0, so a fresh ring reads as the valid empty range [0, 0).
    std::atomic<std::int64_t> atomic_{0};
};

// Lock-free single-writer, single-reader ring of non-interleaved audio frames addressed
// by absolute sample time. Storing and fetching never block, allocate or log.
template <CircularBufferType T>
class CircularBuffer {
public:
    CircularBuffer(std::int64_t channelCount, std::int64_t capacity) : bytesPerFrame_(sizeof(T)) {
        // A size that is negative or overflows leaves an empty ring: every store fails
        // with tooMuch and every fetch is silence.
        if (channelCount > 0 && capacity > 0 &&
            capacity <= std::numeric_limits<std::int64_t>::max() / channelCount / std::int64_t(sizeof(T))) {
            channelCount_ = channelCount;
            capacity_ = capacity;
            // make_unique value-initialises the array, so the ring starts out silent.
            buffer_ = std::make_unique<T[]>(static_cast<std::size_t>(channelCount * capacity));
        } else {
            channelCount_ = std::max<std::int64_t>(channelCount, 0);
            capacity_ = 0;
        }
    }
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    std::int64_t channelCount() const noexcept { return channelCount_; }
    std::int64_t capacity() const noexcept { return capacity_; }
    std::int64_t bytesPerFrame() const noexcept { return bytesPerFrame_; }
    const CircularBufferTimeBounds& timeBounds() const noexcept { return timeBounds_; }
    // The ring slot k of channel c (tests and diagnostics; not synchronised).
    const T& sample(std::int64_t channel, std::int64_t slot) const noexcept { return buffer_[channel * capacity_ + slot]; }

    // Writer thread only.
    CircularBufferError store(const hal::AudioBufferList* list, std::int64_t from, std::int64_t to) noexcept {
        std::int64_t n = to - from;
        if (n <= 0) return CircularBufferError::noError;
        if (n > capacity_) return CircularBufferError::tooMuch;

        std::int64_t start = timeBounds_.startTime();
        std::int64_t end = timeBounds_.endTime();
        if (from < end) {
            // This also covers a block that overlaps held frames: with [0, 480) held, storing
            // [240, 720) leaves just [240, 720).
            timeBounds_.set(from, from);  // time went backwards: drop everything
        } else if (to - start > capacity_) {
            // Retires the oldest frames before their slots are overwritten. With capacity 1000 and
            // [0, 900) held, storing [900, 1200) first publishes [200, 900). If the block lies far
            // ahead, max() makes the range empty at the new start.
            timeBounds_.set(to - capacity_, std::max(to - capacity_, end));
        }

        // Read again, because either branch above may have moved the end.
        end = timeBounds_.endTime();
        // Frames skipped between the old end and this block become part of the published range, so
        // their slots must hold silence rather than audio from an earlier lap.
        if (end < from) {
            std::int64_t z0 = mod(end), z1 = mod(from);
            // after the adjustment above the gap is shorter than the ring
            if (z0 < z1) {
                zero(z0, z1 - z0);
            } else {
                // The gap wraps: with capacity 1000, from 600 to 1500 clears slots 600 to 999 and
                // then 0 to 499.
                zero(z0, capacity_ - z0);
                zero(0, z1);
            }
        }

        std::int64_t o0 = mod(from), o1 = mod(to);
        if (o0 < o1) {
            storePart(list, o0, 0, n);
        } else {
            // Equal offsets land here too: a block of exactly the ring's length fills it in two
            // parts, or in one when it starts at slot 0.
            storePart(list, o0, 0, capacity_ - o0);
            storePart(list, 0, capacity_ - o0, o1);
        }
        // Published after the samples are in place; the release stores inside make them visible to
        // a reader that picks up this range.
        timeBounds_.set(timeBounds_.startTime(), to);
        return CircularBufferError::noError;
    }

    // Reader thread only. `missingFrames` (optional) receives how many of the requested
    // frames were not in the ring and came out as silence.
    CircularBufferError fetch(hal::AudioBufferList* list, std::int64_t from, std::int64_t to,
                              std::int64_t* missingFrames = nullptr) const noexcept {
        if (missingFrames) *missingFrames = 0;
        std::int64_t n = to - from;
        if (n <= 0 || !list) return CircularBufferError::noError;
        // A negative start moves the request to 0 and keeps its length: [-100, 380) reads [0,
        // 480).
        std::int64_t s = std::max<std::int64_t>(from, 0);
        std::int64_t e = s + n;
        auto b = timeBounds_.bounds();
        // On this path nothing has been written to the list.
        if (b.error != CircularBufferError::noError) return b.error;
        if (b.end < s || e < b.start) {
            silence(list, 0, n);
            if (missingFrames) *missingFrames = n;
            return CircularBufferError::noError;
        }
        std::int64_t s1 = std::max(s, b.start), e1 = std::min(e, b.end);
        // Catches what the test above lets through, such as an empty range or a request that
        // begins exactly at the end.
        if (s1 >= e1) {
            silence(list, 0, n);
            if (missingFrames) *missingFrames = n;
            return CircularBufferError::noError;
        }
        if (s1 > s) silence(list, 0, std::min(s1 - s, n));
        if (e > e1) silence(list, (s1 - s) + (e1 - s1), e - e1);
        // With [100, 500) held, a request for [50, 562) gets 50 silent frames, 400 copied and 62
        // silent, so 112 are missing.
        if (missingFrames) *missingFrames = (s1 - s) + (e - e1);
        std::int64_t d = s1 - s;
        std::int64_t o0 = mod(s1), o1 = mod(e1);
        if (o0 < o1) {
            fetchPart(list, o0, d, o1 - o0);
        } else {
            fetchPart(list, o0, d, capacity_ - o0);
            // o1 is 0 when the copied range stops exactly at the ring's end, which leaves no
            // second part.
            if (o1 > 0) fetchPart(list, 0, d + (capacity_ - o0), o1);
        }
        return CircularBufferError::noError;
    }

    // Writer thread only: zeroes `count` slots from slot `from` in every channel.
    void zero(std::int64_t from, std::int64_t count) noexcept {
        // A span that does not fit is refused whole, not clipped; callers split at the wrap
        // themselves.
        if (count <= 0 || from < 0 || from + count > capacity_) return;
        for (std::int64_t c = 0; c < channelCount_; ++c)
            std::memset(&buffer_[c * capacity_ + from], 0, static_cast<std::size_t>(count) * sizeof(T));
    }

private:
    friend struct CircularBufferTestAccess;

    std::int64_t mod(std::int64_t t) const noexcept {
        // An empty ring has no slots, and the remainder by zero below would be undefined.
        if (capacity_ == 0) return 0;
        // The C++ remainder takes the sign of t, so with capacity 1000 time -1 gives -1 and is
        // moved to slot 999.
        std::int64_t m = t % capacity_;
        return m < 0 ? m + capacity_ : m;
    }

    void storePart(const hal::AudioBufferList* list, std::int64_t slot, std::int64_t sourceOffset,
                   std::int64_t frames) noexcept {
        if (frames <= 0) return;
        std::int64_t buffers = list ? std::min<std::int64_t>(list->mNumberBuffers, hal::kMaxBuffers) : 0;
        for (std::int64_t c = 0; c < channelCount_; ++c) {
            T* dst = &buffer_[c * capacity_ + slot];
            // Ring channels the source does not supply are stored as silence, so no earlier audio
            // remains in them.
            if (c >= buffers) {
                std::memset(dst, 0, static_cast<std::size_t>(frames) * sizeof(T));
                continue;
            }
            const auto& b = list->mBuffers[c];
            if (!b.mData) continue;
            // Samples left after the offset: a float buffer of 1920 bytes holds 480, so offset 400
            // leaves 80. This bounds the copy to the source buffer.
            std::int64_t available = std::int64_t(b.mDataByteSize / sizeof(T)) - sourceOffset;
            if (available <= 0) continue;
            std::int64_t count = std::min(available, frames);
            std::memcpy(dst, static_cast<const T*>(b.mData) + sourceOffset, static_cast<std::size_t>(count) * sizeof(T));
        }
    }

    void fetchPart(hal::AudioBufferList* list, std::int64_t slot, std::int64_t destOffset,
                   std::int64_t frames) const noexcept {
        std::uint32_t buffers = std::min<std::uint32_t>(list->mNumberBuffers, hal::kMaxBuffers);
        for (std::uint32_t i = 0; i < buffers; ++i) {
            auto& b = list->mBuffers[i];
            if (!b.mData) continue;
            std::int64_t have = std::int64_t(b.mDataByteSize / sizeof(T));
            if (have < destOffset) continue;
            std::int64_t count = std::min(have - destOffset, frames);
            if (count <= 0) continue;
            T* dst = static_cast<T*>(b.mData) + destOffset;
            // Output buffers beyond the ring's channels are cleared, so a mono ring fills only the
            // first buffer of a stereo list.
            if (std::int64_t(i) < channelCount_)
                std::memcpy(dst, &buffer_[std::int64_t(i) * capacity_ + slot], static_cast<std::size_t>(count) * sizeof(T));
            else
                std::memset(dst, 0, static_cast<std::size_t>(count) * sizeof(T));
        }
    }

    static void silence(hal::AudioBufferList* list, std::int64_t offset, std::int64_t frames) noexcept {
        if (frames <= 0) return;
        std::uint32_t buffers = std::min<std::uint32_t>(list->mNumberBuffers, hal::kMaxBuffers);
        for (std::uint32_t i = 0; i < buffers; ++i) {
            auto& b = list->mBuffers[i];
            if (!b.mData) continue;
            std::int64_t have = std::int64_t(b.mDataByteSize / sizeof(T));
            // Negative when the offset lies past the buffer's end; the check below then skips that
            // buffer.
            std::int64_t count = std::min(have - offset, frames);
            if (count <= 0) continue;
            std::memset(static_cast<T*>(b.mData) + offset, 0, static_cast<std::size_t>(count) * sizeof(T));
        }
    }

    std::int64_t channelCount_ = 0;
    std::int64_t capacity_ = 0;
    CircularBufferTimeBounds timeBounds_;
    std::int64_t bytesPerFrame_;
    std::unique_ptr<T[]> buffer_;
};

}  // namespace app
