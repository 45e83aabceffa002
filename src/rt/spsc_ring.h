#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace rt {

// A fixed ring of `Capacity` values from one producer thread to one consumer thread.
// Neither side ever waits or allocates: push() on a full ring and pop() on an empty
// one return false at once. Each index is written by one side only; release on it
// hands over the slot it covers, acquire on the other side's index takes it.
template <class T, std::size_t Capacity>
class SpscRing {
    static_assert(Capacity > 0);
    static_assert(std::is_nothrow_copy_assignable_v<T>, "push and pop must not throw");

public:
    static constexpr std::size_t capacity() noexcept { return Capacity; }

    SpscRing() = default;
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Producer thread only.
    bool push(const T& value) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= Capacity) return false;
        slots_[head % Capacity] = value;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer thread only.
    bool pop(T& value) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) return false;
        value = slots_[tail % Capacity];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Either side; exact only on the consumer's side of a quiet producer.
    std::size_t size() const noexcept {
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        return head_.load(std::memory_order_acquire) - tail;
    }
    bool empty() const noexcept { return size() == 0; }

private:
    // The indices only grow (a 64-bit count does not wrap); each on its own cache
    // line so the two sides do not steal it from each other on every value.
    alignas(64) std::atomic<std::size_t> head_{0};  // written by the producer
    alignas(64) std::atomic<std::size_t> tail_{0};  // written by the consumer
    alignas(64) std::array<T, Capacity> slots_{};
};

}  // namespace rt
