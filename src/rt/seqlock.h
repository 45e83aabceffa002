#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rt {

// A value one thread publishes and any other reads whole, without a lock.
//
// store(): one writer thread only; never waits. load(): retries until it reads a
// value no store overlapped (a writer is never paused mid-store for long, so the
// spin is short). tryLoad(): gives up after a few overlapped attempts and reports
// it, for a reader that would rather skip a turn than spin. Readers write nothing
// shared, so there may be any number of them.
//
// The value is kept in 64-bit atomic words rather than behind fences: release on
// every word keeps the odd count ahead of the new words for a reader that sees any
// of them, and acquire on every word keeps the reader's second count after them.
// ThreadSanitizer follows that exactly; it does not model fences.
template <class T>
class Seqlock {
    static_assert(std::is_trivially_copyable_v<T>, "a seqlock copies its value bytewise");

public:
    static constexpr int kTryAttempts = 8;

    explicit Seqlock(const T& initial = T{}) noexcept {
        Words w = toWords(initial);
        for (std::size_t i = 0; i < kWords; ++i) words_[i].store(w[i], std::memory_order_relaxed);
    }
    Seqlock(const Seqlock&) = delete;
    Seqlock& operator=(const Seqlock&) = delete;

    void store(const T& value) noexcept {
        Words w = toWords(value);
        const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
        sequence_.store(s + 1, std::memory_order_relaxed);
        for (std::size_t i = 0; i < kWords; ++i) words_[i].store(w[i], std::memory_order_release);
        sequence_.store(s + 2, std::memory_order_release);
    }

    T load() const noexcept {
        T value{};
        while (!attempt(value)) {
        }
        return value;
    }

    bool tryLoad(T& value) const noexcept {
        for (int i = 0; i < kTryAttempts; ++i)
            if (attempt(value)) return true;
        return false;
    }

    // True once the first store has begun: before it, a load gives the initial value.
    bool stored() const noexcept { return sequence_.load(std::memory_order_acquire) != 0; }

private:
    static constexpr std::size_t kWords = (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
    using Words = std::array<std::uint64_t, kWords>;
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

    static Words toWords(const T& value) noexcept {
        Words w{};
        std::memcpy(w.data(), &value, sizeof(T));
        return w;
    }

    bool attempt(T& value) const noexcept {
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        if (before & 1u) return false;  // a store is under way
        Words w;
        for (std::size_t i = 0; i < kWords; ++i) w[i] = words_[i].load(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) != before) return false;
        std::memcpy(static_cast<void*>(&value), w.data(), sizeof(T));  // trivially copyable: bytes are the value
        return true;
    }

    std::atomic<std::uint64_t> sequence_{0};  // odd while a store is under way
    std::array<std::atomic<std::uint64_t>, kWords> words_;
};

}  // namespace rt
