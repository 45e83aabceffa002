#pragma once

#include <string>

#include <sys/types.h>

namespace hal {

// Where an audio IO thread's scheduling ended up, and how: for one log line and the stats.
struct IOThreadPriority {
    enum class Level { normal, raised, realtime };
    Level level = Level::normal;
    int value = 0;    // the round-robin priority when real-time, the nice level when raised
    std::string how;  // who granted it, or why nothing was
};

struct IOThreadPriorityRequest {
    // The sound server runs its own IO threads round-robin at 5: ours wake as promptly.
    int priority = 5;
    int nice = -11;      // asked for when real-time is refused
    bool direct = true;  // the scheduler itself first (root, or a raised RLIMIT_RTPRIO)
    // RealtimeKit's bus, for a desktop user the system one; an address for tests.
    std::string busAddress;
    int timeoutMs = 2000;
};

// Raises one thread of this process (by its kernel thread id) to round-robin real-time,
// from the scheduler directly or through RealtimeKit, else to a raised nice level. Never
// called on the thread itself: it may wait for D-Bus. Real-time through RealtimeKit sets
// the process's RLIMIT_RTTIME to what the daemon allows, as it demands; IO threads block
// on every cycle, far inside it.
IOThreadPriority raiseIOThread(pid_t thread, const IOThreadPriorityRequest& request = {});

// "real-time (round-robin 5, from the system)", "nice -11 (from RealtimeKit)", "normal (...)".
std::string describe(const IOThreadPriority& priority);

}  // namespace hal
