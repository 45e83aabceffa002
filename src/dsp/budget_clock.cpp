/*
 * Supplies the time for the processing budget from one shared clock object, which asks an
 * atomically swapped replacement first and otherwise reads the system's monotonic time.
 */
#include "dsp/budget_clock.h"

#include <atomic>
#include <time.h>

namespace dsp {
namespace {

std::atomic<BudgetClock*> gReplacement{nullptr};

class MonotonicClock final : public BudgetClock {
public:
    int64_t nowNanoseconds() override
    {
        // One load per reading; only tests ever store here.
        if (BudgetClock* replacement = gReplacement.load(std::memory_order_acquire)) return replacement->nowNanoseconds();
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
};

}  // namespace

BudgetClock& monotonicClock()
{
    static MonotonicClock clock;
    return clock;
}

BudgetClock* replaceMonotonicClockForTesting(BudgetClock* clock)
{
    // Passing the shared clock itself counts as nullptr; stored as its own replacement, it would
    // call itself without end.
    return gReplacement.exchange(clock == &monotonicClock() ? nullptr : clock, std::memory_order_acq_rel);
}

}  // namespace dsp
