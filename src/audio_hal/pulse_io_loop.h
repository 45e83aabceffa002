#pragma once

#include <poll.h>
#include <pulse/mainloop-api.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_hal/audio_types.h"
#include "audio_hal/io_thread_priority.h"

namespace hal::pulse {

// The one IO thread of a backend's streams, running the client library's connections on
// a main loop of our own. Two groups of connections share it. The thread waits on the
// `wait` group only (playback: the server's requests wake it, as each asks for what the
// device played). On each wake-up it first looks at the `look` group (capture) with a
// poll that does not wait, then serves what woke it, so one wake-up carries both
// streams: the captured frames wait in the server's queue instead of in the ring, for
// the same time, and the playback still answers each request at once. Without requests
// (no playback, or its device suspended) a deadline of one and a half capture chunks
// wakes it to look.
//
// Per wake-up it costs one waiting poll, one poll of the capture's descriptors and what
// the library itself reads and writes: work the library queues for later (its sends)
// runs before the next wait instead of through a wake-up pipe, and no clock is read
// unless a timer is armed.
//
// Streams join and leave under the loop's lock, which the thread holds except while it
// waits; the library's calls into the loop from other threads wake it when they change
// what it waits for.
class IOLoop {
public:
    enum class Group { wait, look };

    // Started, its thread raised; null when the thread could not start.
    static std::shared_ptr<IOLoop> create(const IOThreadPriorityRequest& threadPriority);
    ~IOLoop();
    IOLoop(const IOLoop&) = delete;
    IOLoop& operator=(const IOLoop&) = delete;

    const IOThreadPriority& priority() const { return priority_; }
    // Where a connection runs: playback waits, capture is looked at.
    pa_mainloop_api* api(IODirection direction) {
        return api(direction == IODirection::playback ? Group::wait : Group::look);
    }
    pa_mainloop_api* api(Group group) { return &groups_[group == Group::wait ? 0 : 1].api; }

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    // Any thread: the thread looks again at once.
    void kick() noexcept;
    // Lock held: a capture connection joins or leaves, with its chunk's length.
    void addCapture(std::uint64_t chunkNanos);
    void removeCapture(std::uint64_t chunkNanos);

    // Returns from the waiting poll, counted on the thread, for tests.
    std::uint64_t wakeups() const { return wakeups_.load(std::memory_order_relaxed); }

    struct Event;

private:
    struct GroupApi {
        pa_mainloop_api api{};
        IOLoop* loop = nullptr;
        Group group = Group::wait;
    };
    // One group's descriptors as last polled, rebuilt when its events change.
    struct PollSet {
        std::vector<pollfd> fds;
        std::vector<Event*> events;
        bool dirty = true;
    };

    IOLoop();
    bool onThread() const noexcept;
    void changed() noexcept;  // lock held: what the thread waits for changed
    Event* newEvent(Group group, int kind, void* userdata);
    void markDead(Event* e);
    void reap();
    void runDeferred();
    void rebuild(PollSet& set, Group group);
    void dispatch(PollSet& set, Group group, std::size_t first);
    int timerTimeout();
    void runTimers();
    void look();
    void run() noexcept;

    static pa_io_event* ioNew(pa_mainloop_api* a, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                              void* userdata);
    static void ioEnable(pa_io_event* e, pa_io_event_flags_t events);
    static void ioFree(pa_io_event* e);
    static void ioSetDestroy(pa_io_event* e, pa_io_event_destroy_cb_t cb);
    static pa_time_event* timeNew(pa_mainloop_api* a, const struct timeval* tv, pa_time_event_cb_t cb,
                                  void* userdata);
    static void timeRestart(pa_time_event* e, const struct timeval* tv);
    static void timeFree(pa_time_event* e);
    static void timeSetDestroy(pa_time_event* e, pa_time_event_destroy_cb_t cb);
    static pa_defer_event* deferNew(pa_mainloop_api* a, pa_defer_event_cb_t cb, void* userdata);
    static void deferEnable(pa_defer_event* e, int b);
    static void deferFree(pa_defer_event* e);
    static void deferSetDestroy(pa_defer_event* e, pa_defer_event_destroy_cb_t cb);
    static void quit(pa_mainloop_api*, int) {}  // only the owner ends this loop

    std::mutex mutex_;
    GroupApi groups_[2];
    int wakeFd_ = -1;  // eventfd: kick()
    std::thread thread_;
    bool quit_ = false;

    // Under the lock.
    std::vector<std::unique_ptr<Event>> events_;  // live, dead and reusable
    std::vector<Event*> spare_;                   // reaped, for the next new event
    std::size_t dead_ = 0;                        // dead, not yet reaped
    std::size_t deferredOn_ = 0;                  // enabled deferred events
    std::size_t timersOn_ = 0;                    // enabled timers
    std::size_t lookEvents_ = 0;                  // live descriptor events of the look group
    PollSet wait_, look_;
    std::vector<std::uint64_t> captureChunks_;
    int lookEveryMs_ = -1;  // the longest wait without a look; -1 without captures

    IOThreadPriority priority_;
    std::atomic<pid_t> threadId_{0};
    std::atomic<std::uint64_t> wakeups_{0};
};

}  // namespace hal::pulse
