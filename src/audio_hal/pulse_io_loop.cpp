/*
 * Implements the client library's main-loop interface on one thread, for two groups of connections
 * that differ in how their descriptors are polled: one is waited on, the other is checked without
 * waiting. The library calls the static functions in a group's api table, which record descriptor,
 * timer and deferred events in one shared list and wake the thread through an eventfd when the
 * call comes from elsewhere. Each pass reaps freed events, runs deferred ones until none is
 * enabled, polls with the lock released, then serves the look group, the timers and the wait
 * group. Callbacks run with the lock held, and a freed event is just marked dead until the next
 * reap, so pointers held by a running batch stay valid.
 */
#include "audio_hal/pulse_io_loop.h"

#include <sys/eventfd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace hal::pulse {

namespace {

// Set while a thread is inside run(), so calls the library makes from its own callbacks can be
// told from those of other threads.
thread_local const IOLoop* currentLoop = nullptr;

// A timer the library stamped with its monotonic clock rather than wall-clock time
// carries this bit in tv_usec (the library's own convention; it stamps wall-clock time
// for loops other than its own, but both are honoured).
constexpr suseconds_t kMonotonicStamp = suseconds_t(1) << 30;

std::uint64_t nowMicros(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000ull + std::uint64_t(ts.tv_nsec) / 1000ull;
}

short toPoll(pa_io_event_flags_t f) {
    return short((f & PA_IO_EVENT_INPUT ? POLLIN : 0) | (f & PA_IO_EVENT_OUTPUT ? POLLOUT : 0) |
                 (f & PA_IO_EVENT_HANGUP ? POLLHUP : 0) | (f & PA_IO_EVENT_ERROR ? POLLERR : 0));
}

pa_io_event_flags_t fromPoll(short r) {
    return pa_io_event_flags_t((r & POLLIN ? PA_IO_EVENT_INPUT : 0) | (r & POLLOUT ? PA_IO_EVENT_OUTPUT : 0) |
                               (r & POLLHUP ? PA_IO_EVENT_HANGUP : 0) | (r & POLLERR ? PA_IO_EVENT_ERROR : 0));
}

}  // namespace

// One record for the three kinds of event; `kind` decides which of the fields below count. The
// library holds its address as an opaque handle, so records are heap-allocated one by one and do
// not move when the list grows.
struct IOLoop::Event {
    enum Kind { io, timer, deferred };
    IOLoop* loop = nullptr;
    Group group = Group::wait;
    int kind = io;
    // Freed by the library but still in the list; loops over the events skip it.
    bool dead = false;
    bool spare = false;  // reaped: its destroy callback ran, free for reuse
    void* userdata = nullptr;
    // io
    int fd = -1;
    pa_io_event_flags_t events = PA_IO_EVENT_NULL;
    pa_io_event_cb_t ioCallback = nullptr;
    pa_io_event_destroy_cb_t ioDestroy = nullptr;
    // timer and deferred
    bool enabled = false;
    // The time as the library gave it, stamp bit included, handed back to the callback; dueMicros
    // is the decoded form used for comparing.
    timeval when{};
    std::uint64_t dueMicros = 0;
    bool monotonic = false;
    pa_time_event_cb_t timeCallback = nullptr;
    pa_time_event_destroy_cb_t timeDestroy = nullptr;
    pa_defer_event_cb_t deferCallback = nullptr;
    pa_defer_event_destroy_cb_t deferDestroy = nullptr;
};

namespace {
using Event = IOLoop::Event;
// The library does not look inside these types, so a cast there and back is enough.
Event* of(pa_io_event* e) { return reinterpret_cast<Event*>(e); }
Event* of(pa_time_event* e) { return reinterpret_cast<Event*>(e); }
Event* of(pa_defer_event* e) { return reinterpret_cast<Event*>(e); }
pa_io_event* asIo(Event* e) { return reinterpret_cast<pa_io_event*>(e); }
pa_time_event* asTime(Event* e) { return reinterpret_cast<pa_time_event*>(e); }
pa_defer_event* asDefer(Event* e) { return reinterpret_cast<pa_defer_event*>(e); }

// The stamp is bit 30, far above any valid microsecond count, so it can be masked off: 5 s and
// 250000 us with the bit set gives a due time of 5250000 on the monotonic clock.
void setWhen(Event* e, const timeval* tv) {
    e->when = *tv;
    e->monotonic = (tv->tv_usec & kMonotonicStamp) != 0;
    std::uint64_t usec = std::uint64_t(tv->tv_usec & ~kMonotonicStamp);
    e->dueMicros = std::uint64_t(tv->tv_sec) * 1000000ull + usec;
}
}  // namespace

// ------------------------------------------------------------------ control threads

IOLoop::IOLoop() {
    // Both tables hold the same functions; `userdata` is what tells a new event its loop and
    // group. It points into this object, which is neither copied nor moved.
    for (int g = 0; g < 2; ++g) {
        groups_[g].loop = this;
        groups_[g].group = g == 0 ? Group::wait : Group::look;
        auto& a = groups_[g].api;
        a.userdata = &groups_[g];
        a.io_new = &IOLoop::ioNew;
        a.io_enable = &IOLoop::ioEnable;
        a.io_free = &IOLoop::ioFree;
        a.io_set_destroy = &IOLoop::ioSetDestroy;
        a.time_new = &IOLoop::timeNew;
        a.time_restart = &IOLoop::timeRestart;
        a.time_free = &IOLoop::timeFree;
        a.time_set_destroy = &IOLoop::timeSetDestroy;
        a.defer_new = &IOLoop::deferNew;
        a.defer_enable = &IOLoop::deferEnable;
        a.defer_free = &IOLoop::deferFree;
        a.defer_set_destroy = &IOLoop::deferSetDestroy;
        a.quit = &IOLoop::quit;
    }
    // Room for a few connections, so the thread's steady state never grows them.
    events_.reserve(32);
    spare_.reserve(32);
    for (PollSet* set : {&wait_, &look_}) {
        set->fds.reserve(32);
        set->events.reserve(32);
    }
    captureChunks_.reserve(8);
}

std::shared_ptr<IOLoop> IOLoop::create(const IOThreadPriorityRequest& threadPriority) {
    std::shared_ptr<IOLoop> loop(new IOLoop());
    // Non-blocking, so neither a kick nor the read that clears it can hold up its thread.
    loop->wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (loop->wakeFd_ < 0) return nullptr;
    // A plain pointer: a shared one held by the thread would keep the loop alive and its
    // destructor, which ends the thread, would not run.
    IOLoop* self = loop.get();
    loop->thread_ = std::thread([self] { self->run(); });
    // Raised before any stream exists, so its first cycles already wake on time.
    for (int i = 0; i < 500 && !loop->threadId_.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The wait above lasts about a second at least (500 times 2 ms) before it gives up; the loop
    // then still runs, at the priority it started with.
    if (pid_t thread = loop->threadId_.load(std::memory_order_acquire))
        loop->priority_ = raiseIOThread(thread, threadPriority);
    else
        loop->priority_.how = "its thread id is unknown";
    return loop;
}

IOLoop::~IOLoop() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        // The thread may be in a poll without a timeout. A kick that comes just before the poll is
        // not lost, as the count stays in the eventfd until it is read.
        kick();
        thread_.join();
    }
    // What is left gets its destroy callback, as the library's own loop does when freed.
    for (auto& e : events_)
        if (!e->dead) markDead(e.get());
    // The thread has been joined, so these callbacks run on the destroying thread and need no
    // lock.
    reap();
    if (wakeFd_ >= 0) close(wakeFd_);
}

// Kicks add up in the eventfd's counter, so several before the thread reads it cost one wake-up.
// The lock is not needed.
void IOLoop::kick() noexcept {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
}

bool IOLoop::onThread() const noexcept { return currentLoop == this; }

// On the loop's own thread no kick is needed: it works out its descriptors and timeout afresh
// before it waits again.
void IOLoop::changed() noexcept {
    if (!onThread()) kick();
}

void IOLoop::addCapture(std::uint64_t chunkNanos) {
    captureChunks_.push_back(chunkNanos);
    std::uint64_t shortest = *std::min_element(captureChunks_.begin(), captureChunks_.end());
    // One and a half times the shortest chunk, rounded up to whole milliseconds: 128 frames at 48
    // kHz are about 2666667 ns, which gives 4 ms; a chunk of 1000000 ns gives 2 ms.
    lookEveryMs_ = int((shortest * 3 / 2 + 999999) / 1000000);
    // The thread may be waiting with a longer timeout, or with none.
    kick();
}

// Takes out one matching entry, so two captures with equal chunks are counted separately. There is
// no kick: a wait already begun with the shorter timeout just ends early once.
void IOLoop::removeCapture(std::uint64_t chunkNanos) {
    auto it = std::find(captureChunks_.begin(), captureChunks_.end(), chunkNanos);
    if (it != captureChunks_.end()) captureChunks_.erase(it);
    if (captureChunks_.empty()) {
        lookEveryMs_ = -1;
        return;
    }
    std::uint64_t shortest = *std::min_element(captureChunks_.begin(), captureChunks_.end());
    lookEveryMs_ = int((shortest * 3 / 2 + 999999) / 1000000);
}

// ------------------------------------------------------------------ the library's calls (lock held)

IOLoop::Event* IOLoop::newEvent(Group group, int kind, void* userdata) {
    // Reuses a reaped record when there is one. The event starts disabled; the caller enables it
    // and raises the matching counter.
    Event* e = nullptr;
    if (!spare_.empty()) {
        e = spare_.back();
        spare_.pop_back();
        *e = Event{};
    } else {
        events_.push_back(std::make_unique<Event>());
        e = events_.back().get();
    }
    e->loop = this;
    e->group = group;
    e->kind = kind;
    e->userdata = userdata;
    return e;
}

// The one place where an event leaves the counters: each was raised when the event was made or
// enabled and is lowered once here, a second free being ignored. run() relies on them to know
// whether there is deferred work, a timer or a capture to look at.
void IOLoop::markDead(Event* e) {
    if (e->dead) return;
    e->dead = true;
    ++dead_;
    if (e->enabled) {
        if (e->kind == Event::deferred) --deferredOn_;
        if (e->kind == Event::timer) --timersOn_;
        e->enabled = false;
    }
    if (e->kind == Event::io) {
        (e->group == Group::wait ? wait_ : look_).dirty = true;
        if (e->group == Group::look) --lookEvents_;
    }
}

pa_io_event* IOLoop::ioNew(pa_mainloop_api* a, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                           void* userdata) {
    auto* g = static_cast<GroupApi*>(a->userdata);
    IOLoop* self = g->loop;
    Event* e = self->newEvent(g->group, Event::io, userdata);
    e->fd = fd;
    e->events = events;
    e->ioCallback = cb;
    (g->group == Group::wait ? self->wait_ : self->look_).dirty = true;
    if (g->group == Group::look) ++self->lookEvents_;
    self->changed();
    return asIo(e);
}

void IOLoop::ioEnable(pa_io_event* io, pa_io_event_flags_t events) {
    Event* e = of(io);
    // An unchanged mask returns early and spares a rebuild and a wake-up.
    if (e->dead || e->events == events) return;
    e->events = events;
    (e->group == Group::wait ? e->loop->wait_ : e->loop->look_).dirty = true;
    e->loop->changed();
}

void IOLoop::ioFree(pa_io_event* io) {
    Event* e = of(io);
    e->loop->markDead(e);
    // Ends a poll that may still be watching the descriptor.
    e->loop->changed();
}

void IOLoop::ioSetDestroy(pa_io_event* io, pa_io_event_destroy_cb_t cb) { of(io)->ioDestroy = cb; }

pa_time_event* IOLoop::timeNew(pa_mainloop_api* a, const struct timeval* tv, pa_time_event_cb_t cb,
                               void* userdata) {
    auto* g = static_cast<GroupApi*>(a->userdata);
    IOLoop* self = g->loop;
    Event* e = self->newEvent(g->group, Event::timer, userdata);
    e->timeCallback = cb;
    // A null time makes a timer that stays off until it is restarted.
    if (tv) {
        setWhen(e, tv);
        e->enabled = true;
        ++self->timersOn_;
        self->changed();
    }
    return asTime(e);
}

void IOLoop::timeRestart(pa_time_event* t, const struct timeval* tv) {
    Event* e = of(t);
    if (e->dead) return;
    // Lowered first and raised again below, so restarting an armed timer leaves the count as it
    // was. Disarming does not kick: at worst the thread wakes for the old time and finds nothing
    // due.
    if (e->enabled) --e->loop->timersOn_;
    e->enabled = tv != nullptr;
    if (tv) {
        setWhen(e, tv);
        ++e->loop->timersOn_;
        e->loop->changed();
    }
}

void IOLoop::timeFree(pa_time_event* t) { of(t)->loop->markDead(of(t)); }

void IOLoop::timeSetDestroy(pa_time_event* t, pa_time_event_destroy_cb_t cb) { of(t)->timeDestroy = cb; }

pa_defer_event* IOLoop::deferNew(pa_mainloop_api* a, pa_defer_event_cb_t cb, void* userdata) {
    auto* g = static_cast<GroupApi*>(a->userdata);
    IOLoop* self = g->loop;
    Event* e = self->newEvent(g->group, Event::deferred, userdata);
    e->deferCallback = cb;
    e->enabled = true;  // as the library's own loop makes them
    ++self->deferredOn_;
    self->changed();
    return asDefer(e);
}

// Calls that change nothing return early, which keeps deferredOn_ equal to the number of enabled
// events. A count left too high would keep run() from ever reaching its poll.
void IOLoop::deferEnable(pa_defer_event* d, int b) {
    Event* e = of(d);
    if (e->dead || e->enabled == (b != 0)) return;
    e->enabled = b != 0;
    if (e->enabled) {
        ++e->loop->deferredOn_;
        e->loop->changed();
    } else {
        --e->loop->deferredOn_;
    }
}

void IOLoop::deferFree(pa_defer_event* d) { of(d)->loop->markDead(of(d)); }

void IOLoop::deferSetDestroy(pa_defer_event* d, pa_defer_event_destroy_cb_t cb) { of(d)->deferDestroy = cb; }

// ------------------------------------------------------------------ the IO thread (lock held)

// Destroy callbacks run here, not inside the free: a callback may free events of the
// batch being dispatched, and those must stay valid until it ends.
void IOLoop::reap() {
    // Repeats because a destroy callback may free further events, some at positions this scan has
    // already passed.
    while (dead_ > 0) {
        for (std::size_t i = 0; i < events_.size(); ++i) {
            Event* e = events_[i].get();
            if (!e->dead || e->spare) continue;
            // Marked before the callback so that no later scan takes it again, but put on the
            // spare list after it, so an event made inside the callback cannot reuse this record
            // while it is in use.
            e->spare = true;
            --dead_;
            pa_mainloop_api* a = api(e->group);
            if (e->kind == Event::io && e->ioDestroy) e->ioDestroy(a, asIo(e), e->userdata);
            if (e->kind == Event::timer && e->timeDestroy) e->timeDestroy(a, asTime(e), e->userdata);
            if (e->kind == Event::deferred && e->deferDestroy) e->deferDestroy(a, asDefer(e), e->userdata);
            spare_.push_back(e);
        }
    }
}

void IOLoop::runDeferred() {
    // Goes by index, since a callback may add events and make the vector reallocate; those
    // appended are reached in the same pass. A deferred event stays enabled until the library
    // turns it off, so it can run again on the next pass.
    for (std::size_t i = 0; i < events_.size(); ++i) {
        Event* e = events_[i].get();
        if (e->kind != Event::deferred || !e->enabled || e->dead) continue;
        e->deferCallback(api(e->group), asDefer(e), e->userdata);
    }
}

void IOLoop::rebuild(PollSet& set, Group group) {
    set.fds.clear();
    set.events.clear();
    if (group == Group::wait) {
        // Slot 0 of the wait group is the wake-up descriptor, with no event behind it. The two
        // vectors run in parallel, so both get an entry.
        set.fds.push_back(pollfd{wakeFd_, POLLIN, 0});
        set.events.push_back(nullptr);
    }
    for (auto& owned : events_) {
        Event* e = owned.get();
        if (e->kind != Event::io || e->dead || e->group != group) continue;
        set.fds.push_back(pollfd{e->fd, toPoll(e->events), 0});
        set.events.push_back(e);
    }
    set.dirty = false;
}

// Callbacks may add or free events here, but that just marks the set dirty. The vectors are
// rebuilt before a later poll, so the indexes hold for the whole batch.
void IOLoop::dispatch(PollSet& set, Group group, std::size_t first) {
    pa_mainloop_api* a = api(group);
    for (std::size_t i = first; i < set.fds.size(); ++i) {
        short revents = set.fds[i].revents;
        if (!revents) continue;
        set.fds[i].revents = 0;
        Event* e = set.events[i];
        if (e->dead) continue;  // freed by a callback before it
        e->ioCallback(a, asIo(e), e->fd, fromPoll(revents), e->userdata);
    }
}

// Milliseconds until the soonest timer, 0 when one is overdue, -1 when none is armed.
int IOLoop::timerTimeout() {
    if (!timersOn_) return -1;
    std::uint64_t wall = nowMicros(CLOCK_REALTIME), mono = nowMicros(CLOCK_MONOTONIC);
    std::uint64_t soonest = UINT64_MAX;
    for (auto& owned : events_) {
        Event* e = owned.get();
        if (e->kind != Event::timer || !e->enabled || e->dead) continue;
        std::uint64_t now = e->monotonic ? mono : wall;
        soonest = std::min(soonest, e->dueMicros > now ? e->dueMicros - now : 0);
    }
    if (soonest == UINT64_MAX) return -1;
    // Rounded up, so the thread does not wake just before the time and spin: 2500 us becomes 3 ms.
    // Waits beyond 60 s are cut to that, and the next pass works out the rest.
    return int(std::min<std::uint64_t>((soonest + 999) / 1000, 60000));
}

void IOLoop::runTimers() {
    if (!timersOn_) return;
    // Read once for the whole scan, so a timer that keeps restarting itself a little ahead of now
    // waits for a later pass and cannot hold the thread here.
    std::uint64_t wall = nowMicros(CLOCK_REALTIME), mono = nowMicros(CLOCK_MONOTONIC);
    for (std::size_t i = 0; i < events_.size(); ++i) {
        Event* e = events_[i].get();
        if (e->kind != Event::timer || !e->enabled || e->dead) continue;
        if (e->dueMicros > (e->monotonic ? mono : wall)) continue;
        // Cleared before the callback, so a restart from inside it arms the timer again and is
        // counted correctly.
        e->enabled = false;  // one-shot until restarted
        --timersOn_;
        // A copy, because a restart inside the callback overwrites e->when.
        timeval when = e->when;
        e->timeCallback(api(e->group), asTime(e), &when, e->userdata);
    }
}

void IOLoop::look() {
    if (look_.dirty) rebuild(look_, Group::look);
    if (look_.fds.empty()) return;
    for (auto& p : look_.fds) p.revents = 0;
    // A timeout of 0 takes what has already arrived and returns at once.
    if (poll(look_.fds.data(), nfds_t(look_.fds.size()), 0) > 0) dispatch(look_, Group::look, 0);
}

void IOLoop::run() noexcept {
    currentLoop = this;
    // Published with release order; create() waits for it to raise this thread's priority.
    threadId_.store(gettid(), std::memory_order_release);
    std::unique_lock lock(mutex_);
    while (!quit_) {
        reap();
        // What the library queued (its sends) goes out before the thread waits again.
        if (deferredOn_) {
            runDeferred();
            // Starts the pass over, so events these callbacks freed are reaped, new deferred ones
            // run, and a request to quit is seen before the thread waits.
            continue;
        }
        // Comes after the deferred work, which may have added or changed descriptors.
        if (wait_.dirty) rebuild(wait_, Group::wait);
        // Every wake-up looks, so the time since the last look is this pass's own work.
        int timeout = lookEvents_ ? lookEveryMs_ : -1;
        // The shorter of the two waits wins: a look every 4 ms and a timer in 10 gives 4, the
        // timer alone gives 10, and with neither the thread waits until a descriptor or a kick
        // wakes it.
        if (int timers = timerTimeout(); timers >= 0) timeout = timeout < 0 ? timers : std::min(timeout, timers);
        for (auto& p : wait_.fds) p.revents = 0;
        // Other threads get in while the thread waits. They may add events or mark them dead, but
        // they leave wait_.fds alone, since rebuilding and reaping happen on this thread with the
        // lock held.
        lock.unlock();
        int ready = poll(wait_.fds.data(), nfds_t(wait_.fds.size()), timeout);
        lock.lock();
        wakeups_.fetch_add(1, std::memory_order_relaxed);
        if (quit_) break;
        if (ready > 0 && wait_.fds[0].revents) {
            std::uint64_t count = 0;
            // Resets the counter; otherwise the next poll would return at once.
            [[maybe_unused]] auto got = read(wakeFd_, &count, sizeof count);
            wait_.fds[0].revents = 0;
        }
        // Captured frames first, so the request served next plays the newest of them.
        if (lookEvents_) look();
        runTimers();
        // Starts at 1 to pass over the wake-up descriptor. An event freed during the wait, the
        // look or the timers is dead by now and is skipped.
        if (ready > 0) dispatch(wait_, Group::wait, 1);
    }
    currentLoop = nullptr;
}

}  // namespace hal::pulse
