// The sound-server IO thread's own main loop, driven through the library's loop
// interface as the client library drives it, with eventfds standing in for the
// connections' sockets and signals.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio_hal/pulse_io_loop.h"

using namespace hal;
using hal::pulse::IOLoop;

namespace {

// A bound on waiting for the thread, so a fault fails instead of hanging.
bool eventually(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

IOThreadPriorityRequest unraised() {
    IOThreadPriorityRequest request;
    request.direct = false;
    request.busAddress = "unix:path=/nonexistent/velliq-test-bus";
    request.timeoutMs = 100;
    return request;
}

struct Signal {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~Signal() { close(fd); }
    void raise() const {
        std::uint64_t one = 1;
        ASSERT_EQ(write(fd, &one, sizeof one), ssize_t(sizeof one));
    }
    void drain() const {
        std::uint64_t value = 0;
        [[maybe_unused]] auto got = read(fd, &value, sizeof value);
    }
};

// What the callbacks saw, in order; read and written under the loop's lock.
struct Journal {
    std::vector<std::string> entries;
    std::size_t count(const std::string& entry) const {
        std::size_t n = 0;
        for (auto& e : entries) n += e == entry;
        return n;
    }
};

struct Watch {
    Watch(Journal* j, std::string n, const Signal* s = nullptr) : journal(j), name(std::move(n)), signal(s) {}
    Journal* journal;
    std::string name;
    const Signal* signal;
    std::function<void()> then;  // run inside the callback
};

void onIo(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* user) {
    auto* w = static_cast<Watch*>(user);
    if (w->signal) w->signal->drain();
    w->journal->entries.push_back(w->name);
    if (w->then) w->then();
}
void onIoDestroyed(pa_mainloop_api*, pa_io_event*, void* user) {
    auto* w = static_cast<Watch*>(user);
    w->journal->entries.push_back(w->name + " destroyed");
}
void onDefer(pa_mainloop_api* api, pa_defer_event* e, void* user) {
    auto* w = static_cast<Watch*>(user);
    w->journal->entries.push_back(w->name);
    api->defer_enable(e, 0);  // as the library's send queue does once it is empty
    if (w->then) w->then();
}
void onDeferDestroyed(pa_mainloop_api*, pa_defer_event*, void* user) {
    auto* w = static_cast<Watch*>(user);
    w->journal->entries.push_back(w->name + " destroyed");
}
void onTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
    auto* w = static_cast<Watch*>(user);
    w->journal->entries.push_back(w->name);
}
void onTimeDestroyed(pa_mainloop_api*, pa_time_event*, void* user) {
    auto* w = static_cast<Watch*>(user);
    w->journal->entries.push_back(w->name + " destroyed");
}

timeval wallClockIn(std::chrono::milliseconds from) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    auto usec = std::int64_t(tv.tv_usec) + std::int64_t(from.count()) * 1000;
    tv.tv_sec += time_t(usec / 1000000);
    tv.tv_usec = suseconds_t(usec % 1000000);
    return tv;
}

// The loop goes first, so what its events point at outlives their destroy callbacks.
class IOLoopTest : public ::testing::Test {
protected:
    Journal journal;
    std::deque<Signal> signals;
    std::deque<Watch> watches;
    std::shared_ptr<IOLoop> loop = IOLoop::create(unraised());

    Signal& signal() { return signals.emplace_back(); }
    Watch& watch(const std::string& name, const Signal* fd = nullptr) { return watches.emplace_back(&journal, name, fd); }

    std::size_t count(const std::string& entry) {
        std::lock_guard<IOLoop> lock(*loop);
        return journal.count(entry);
    }
    std::vector<std::string> entries() {
        std::lock_guard<IOLoop> lock(*loop);
        return journal.entries;
    }
};

// One wake-up of the playback side also serves a capture that is ready, capture first;
// a capture descriptor with nothing ready gets no callback.
TEST_F(IOLoopTest, OneWakeUpLooksAtTheCaptureBeforeServingThePlayback) {
    ASSERT_TRUE(loop);
    Signal &request = signal(), &captured = signal(), &idle = signal();
    Watch &playback = watch("playback", &request), &capture = watch("capture", &captured),
          &quiet = watch("quiet", &idle);
    {
        std::lock_guard<IOLoop> lock(*loop);
        auto* wait = loop->api(IODirection::playback);
        auto* look = loop->api(IODirection::capture);
        wait->io_new(wait, request.fd, PA_IO_EVENT_INPUT, &onIo, &playback);
        look->io_new(look, captured.fd, PA_IO_EVENT_INPUT, &onIo, &capture);
        look->io_new(look, idle.fd, PA_IO_EVENT_INPUT, &onIo, &quiet);
    }
    // Once served, the thread waits on all three.
    request.raise();
    ASSERT_TRUE(eventually([&] { return count("playback") == 1; }));
    std::uint64_t before = loop->wakeups();
    {
        std::lock_guard<IOLoop> lock(*loop);
        journal.entries.clear();
        captured.raise();
        request.raise();
    }
    ASSERT_TRUE(eventually([&] { return count("playback") == 1; }));
    EXPECT_EQ(entries(), (std::vector<std::string>{"capture", "playback"}));
    EXPECT_GE(loop->wakeups(), before + 1);
    EXPECT_EQ(count("quiet"), 0u);
}

// With a capture stream counted and nothing to wait for, the deadline still brings the
// thread round to read it.
TEST_F(IOLoopTest, ACaptureWithoutPlaybackIsLookedAtOnTheDeadline) {
    ASSERT_TRUE(loop);
    Signal& captured = signal();
    Watch& capture = watch("capture", &captured);
    {
        std::lock_guard<IOLoop> lock(*loop);
        loop->addCapture(2'666'667);  // 128 frames at 48 kHz
        auto* look = loop->api(IODirection::capture);
        look->io_new(look, captured.fd, PA_IO_EVENT_INPUT, &onIo, &capture);
    }
    for (std::size_t n = 1; n <= 3; ++n) {
        captured.raise();
        ASSERT_TRUE(eventually([&] { return count("capture") == n; })) << "look " << n;
    }
    std::lock_guard<IOLoop> lock(*loop);
    loop->removeCapture(2'666'667);
}

// What a callback queues for later (the library's sends) runs before the thread waits
// again, without a wake-up of its own; and queued from another thread it wakes the
// thread.
TEST_F(IOLoopTest, QueuedWorkRunsBeforeTheNextWaitFromAnyThread) {
    ASSERT_TRUE(loop);
    Signal& request = signal();
    Watch &send = watch("send"), &playback = watch("playback", &request);
    pa_defer_event* queued = nullptr;
    {
        std::lock_guard<IOLoop> lock(*loop);
        auto* wait = loop->api(IODirection::playback);
        queued = wait->defer_new(wait, &onDefer, &send);  // starts enabled, as the library expects
        wait->io_new(wait, request.fd, PA_IO_EVENT_INPUT, &onIo, &playback);
        playback.then = [&queued, wait] { wait->defer_enable(queued, 1); };
    }
    ASSERT_TRUE(eventually([&] { return count("send") == 1; }));

    request.raise();
    ASSERT_TRUE(eventually([&] { return count("send") == 2; }));
    EXPECT_EQ(entries(), (std::vector<std::string>{"send", "playback", "send"}));

    {
        std::lock_guard<IOLoop> lock(*loop);
        auto* wait = loop->api(IODirection::playback);
        wait->defer_enable(queued, 1);
    }
    ASSERT_TRUE(eventually([&] { return count("send") == 3; }));
    EXPECT_EQ(count("playback"), 1u);
}

// A callback that frees another event of the same wake-up: the freed one is not called
// and is destroyed once, after the callback; a descriptor added from another thread
// while the thread waits is waited on at once.
TEST_F(IOLoopTest, EventsFreedOrAddedWhileTheThreadRunsOrWaits) {
    ASSERT_TRUE(loop);
    Signal &first = signal(), &second = signal(), &late = signal();
    Watch &a = watch("first", &first), &b = watch("second", &second), &c = watch("late", &late);
    pa_io_event* secondEvent = nullptr;
    {
        std::lock_guard<IOLoop> lock(*loop);
        auto* wait = loop->api(IODirection::playback);
        auto* firstEvent = wait->io_new(wait, first.fd, PA_IO_EVENT_INPUT, &onIo, &a);
        secondEvent = wait->io_new(wait, second.fd, PA_IO_EVENT_INPUT, &onIo, &b);
        wait->io_set_destroy(firstEvent, &onIoDestroyed);
        wait->io_set_destroy(secondEvent, &onIoDestroyed);
        a.then = [&, wait] {
            wait->io_free(secondEvent);
            journal.entries.push_back("freed second");
        };
        second.raise();
        first.raise();
    }
    ASSERT_TRUE(eventually([&] { return count("second destroyed") == 1; }));
    EXPECT_EQ(entries(), (std::vector<std::string>{"first", "freed second", "second destroyed"}));

    {
        std::lock_guard<IOLoop> lock(*loop);
        auto* wait = loop->api(IODirection::playback);
        wait->io_new(wait, late.fd, PA_IO_EVENT_INPUT, &onIo, &c);
    }
    late.raise();
    ASSERT_TRUE(eventually([&] { return count("late") == 1; }));
    EXPECT_EQ(count("second"), 0u);
}

// Timers are one-shot until restarted, read the wall clock the interface documents, and
// a freed one never fires but is destroyed.
TEST_F(IOLoopTest, TimersFireOnceOnTheWallClockUntilRestarted) {
    ASSERT_TRUE(loop);
    Watch &soon = watch("soon"), &never = watch("never");
    pa_time_event* timer = nullptr;
    {
        std::lock_guard<IOLoop> lock(*loop);
        auto* wait = loop->api(IODirection::playback);
        timeval at = wallClockIn(std::chrono::milliseconds(20));
        timer = wait->time_new(wait, &at, &onTime, &soon);
        timeval later = wallClockIn(std::chrono::hours(1));
        auto* dropped = wait->time_new(wait, &later, &onTime, &never);
        wait->time_set_destroy(dropped, &onTimeDestroyed);
        wait->time_free(dropped);
    }
    ASSERT_TRUE(eventually([&] { return count("soon") == 1; }));
    ASSERT_TRUE(eventually([&] { return count("never destroyed") == 1; }));
    {
        std::lock_guard<IOLoop> lock(*loop);
        auto* wait = loop->api(IODirection::playback);
        timeval at = wallClockIn(std::chrono::milliseconds(0));
        wait->time_restart(timer, &at);
    }
    ASSERT_TRUE(eventually([&] { return count("soon") == 2; }));
    EXPECT_EQ(count("never"), 0u);
}

// Events still registered when the loop goes get their destroy callbacks, as the
// library's own loop gives them when it is freed.
TEST(IOLoopLifetimeTest, EventsLeftAtTheEndAreDestroyed) {
    Journal journal;
    Signal fd;
    Watch io{&journal, "io"}, deferred{&journal, "deferred"};
    {
        auto loop = IOLoop::create(unraised());
        ASSERT_TRUE(loop);
        std::lock_guard<IOLoop> lock(*loop);
        auto* look = loop->api(IODirection::capture);
        look->io_set_destroy(look->io_new(look, fd.fd, PA_IO_EVENT_INPUT, &onIo, &io), &onIoDestroyed);
        auto* d = look->defer_new(look, &onDefer, &deferred);
        look->defer_set_destroy(d, &onDeferDestroyed);
        look->defer_enable(d, 0);
    }
    EXPECT_EQ(journal.count("io destroyed"), 1u);
    EXPECT_EQ(journal.count("deferred destroyed"), 1u);
}

}  // namespace
