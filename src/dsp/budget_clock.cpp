#include "dsp/budget_clock.h"

#include <time.h>

namespace dsp {
namespace {

class MonotonicClock final : public BudgetClock {
public:
    int64_t nowNanoseconds() override
    {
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

}  // namespace dsp
