// Raising an IO thread, against a stand-in RealtimeKit on the private session bus that
// dbus-run-session gives this test.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "audio_hal/io_thread_priority.h"

using namespace hal;

namespace {

constexpr const char* kKitName = "org.freedesktop.RealtimeKit1";
// GDBus checks incoming calls against this description before onCall sees them, so the handlers
// can rely on method names and argument types. The letters have to match the formats used below:
// (tu) is a 64-bit thread id and an unsigned priority, (ti) a thread id and a signed nice level.
constexpr const char* kKitXml = R"(<node><interface name='org.freedesktop.RealtimeKit1'>
  <method name='MakeThreadRealtime'><arg type='t' direction='in'/><arg type='u' direction='in'/></method>
  <method name='MakeThreadHighPriority'><arg type='t' direction='in'/><arg type='i' direction='in'/></method>
  <property name='MaxRealtimePriority' type='i' access='read'/>
  <property name='MinNiceLevel' type='i' access='read'/>
  <property name='RTTimeUSecMax' type='x' access='read'/>
</interface></node>)";

std::string sessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

// Answers as the daemon does (refusing real-time to a process without a bounded
// RLIMIT_RTTIME), on its own thread and main context; records what it was asked.
class StandInKit {
public:
    // Atomic because the test thread sets and reads these while the kit's thread serves calls. The
    // recorded threads and levels change only on a grant, so a thread of 0 means none was given.
    std::atomic<int> maxPriority{20}, minNice{-15};
    std::atomic<bool> grantRealtime{true}, grantNice{true};
    std::atomic<std::uint64_t> realtimeThread{0}, niceThread{0};
    std::atomic<unsigned> realtimePriority{0};
    std::atomic<int> niceLevel{0};
    // -1 until real-time is asked for, -2 for an unlimited hard limit, otherwise that limit in
    // microseconds.
    std::atomic<long long> runLimitAtCall{-1};
    static constexpr std::int64_t kMaxRunMicros = 200000;

    StandInKit() {
        thread_ = std::thread([this] { serve(); });
        // Waits until serve has connected or failed, so ok() and setPresent can read connection_
        // without the lock.
        std::unique_lock lock(mutex_);
        started_.wait(lock, [this] { return ready_; });
    }
    ~StandInKit() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    bool ok() const { return connection_ != nullptr; }

    // Owns or gives up the daemon's name; the bus has done it when this returns.
    void setPresent(bool present) {
        // Called from the test thread on the kit's connection; GDBus reads replies on a worker
        // thread of its own, so this doesn't need the kit's loop. Giving up the name leaves the
        // connection and the registered object in place.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            present ? "RequestName" : "ReleaseName",
            present ? g_variant_new("(su)", kKitName, 4u) : g_variant_new("(s)", kKitName), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
    }

private:
    void serve() {
        GMainContext* context = g_main_context_new();
        // Must come before the object is registered: GDBus delivers calls to the context that was
        // the thread default at registration, which is what makes onCall and onGet run on this
        // thread.
        g_main_context_push_thread_default(context);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kKitXml, nullptr);
        connection_ = g_dbus_connection_new_for_address_sync(
            sessionBus().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection_) {
            static const GDBusInterfaceVTable vtable{&StandInKit::onCall, &StandInKit::onGet, nullptr, {}};
            g_dbus_connection_register_object(connection_, "/org/freedesktop/RealtimeKit1", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            loop_ = g_main_loop_new(context, FALSE);
        }
        {
            // Set only after connection_ and loop_, since the constructor goes on as soon as it
            // sees the flag.
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        started_.notify_all();
        if (loop_) {
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* call, gpointer user) {
        auto* kit = static_cast<StandInKit*>(user);
        std::string name = method;
        if (name == "MakeThreadRealtime") {
            guint64 thread = 0;
            guint32 priority = 0;
            g_variant_get(params, "(tu)", &thread, &priority);
            rlimit limit{};
            // The kit runs in its caller's process, so the limit it reads here is the caller's
            // too. A hard limit of 200000 microseconds or less passes, and a priority equal to
            // maxPriority is still granted.
            getrlimit(RLIMIT_RTTIME, &limit);
            kit->runLimitAtCall = limit.rlim_max == RLIM_INFINITY ? -2 : static_cast<long long>(limit.rlim_max);
            bool bounded = limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= rlim_t(kMaxRunMicros);
            if (!bounded || !kit->grantRealtime ||
                priority > static_cast<guint32>(kit->maxPriority.load())) {
                g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.AccessDenied",
                                                           "Operation not permitted");
                return;
            }
            kit->realtimeThread = thread;
            kit->realtimePriority = priority;
        } else {
            // MakeThreadHighPriority, the only other method described. A lower nice level is the
            // stronger one, so with minNice -5 a request for -11 is refused and -5 is granted.
            guint64 thread = 0;
            gint32 nice = 0;
            g_variant_get(params, "(ti)", &thread, &nice);
            if (!kit->grantNice || nice < kit->minNice) {
                g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.AccessDenied",
                                                           "Operation not permitted");
                return;
            }
            kit->niceThread = thread;
            kit->niceLevel = nice;
        }
        // Reached on a grant. The fields are set before the reply goes out, so a caller that has
        // its answer finds them filled in; null stands for the empty result both methods declare.
        g_dbus_method_invocation_return_value(call, nullptr);
    }

    static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                           GError**, gpointer user) {
        auto* kit = static_cast<StandInKit*>(user);
        std::string name = property;
        if (name == "MaxRealtimePriority") return g_variant_new_int32(kit->maxPriority);
        if (name == "MinNiceLevel") return g_variant_new_int32(kit->minNice);
        return g_variant_new_int64(kMaxRunMicros);
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable started_;
    bool ready_ = false;
    GDBusConnection* connection_ = nullptr;
    GMainLoop* loop_ = nullptr;
};

// A thread to raise, parked until the test ends; its kernel id.
class ParkedThread {
public:
    // The constructor returns only once the thread has stored its kernel id, since the scheduler
    // calls take 0 to mean the calling thread.
    ParkedThread() : thread_([this] {
        id_ = gettid();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return finished_; });
    }) {
        while (id_.load() == 0) std::this_thread::yield();
    }
    ~ParkedThread() {
        {
            // The flag changes under the lock, so the wake-up can't fall between the thread's
            // check and its wait.
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    pid_t id() const { return id_; }

private:
    std::atomic<pid_t> id_{0};
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    // Declared last: the thread starts in the initialiser list and uses the members above at once.
    std::thread thread_;
};

class IOThreadPriorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(sessionBus().empty()) << "run under dbus-run-session";
        ASSERT_TRUE(kit.ok());
        kit.setPresent(true);
    }
    // With direct off, these tests take the path through the kit even when run with privileges.
    IOThreadPriorityRequest throughTheKit() const {
        IOThreadPriorityRequest request;
        request.direct = false;  // as a desktop user, whom the scheduler refuses
        request.busAddress = sessionBus();
        return request;
    }
    StandInKit kit;
    ParkedThread parked;
};

TEST_F(IOThreadPriorityTest, TheKitGrantsRealTimeAtItsOwnCeilingOnceTheRunLimitIsBounded) {
    // Well below the default of 20, so the 3 expected below shows that the kit's property was
    // read.
    kit.maxPriority = 3;
    auto priority = raiseIOThread(parked.id(), throughTheKit());
    EXPECT_EQ(priority.level, IOThreadPriority::Level::realtime) << describe(priority);
    EXPECT_EQ(priority.value, 3);
    EXPECT_EQ(describe(priority), "real-time (round-robin 3, from RealtimeKit)");
    EXPECT_EQ(kit.realtimeThread.load(), static_cast<std::uint64_t>(parked.id()));
    EXPECT_EQ(kit.realtimePriority.load(), 3u);
    // A positive value rules out both -1 and -2: the limit was bounded before the kit was asked.
    EXPECT_GT(kit.runLimitAtCall.load(), 0);
    EXPECT_LE(kit.runLimitAtCall.load(), StandInKit::kMaxRunMicros);
}

TEST_F(IOThreadPriorityTest, RefusedRealTimeFallsBackToTheNiceLevelTheKitAllows) {
    struct Case {
        int minNice;
        bool grantNice;
        IOThreadPriority::Level level;
        int nice;
    };
    // The request is -11, or the kit's minimum where that is higher: with -15 it stays -11, with
    // -5 it becomes -5. If that is refused too, the level is normal with value 0 and `how` carries
    // the kit's error text.
    const Case cases[] = {
        {-15, true, IOThreadPriority::Level::raised, -11},  // what we ask for
        {-5, true, IOThreadPriority::Level::raised, -5},    // no lower than the kit goes
        {-15, false, IOThreadPriority::Level::normal, 0},
    };
    kit.grantRealtime = false;
    for (const auto& c : cases) {
        kit.minNice = c.minNice;
        kit.grantNice = c.grantNice;
        auto priority = raiseIOThread(parked.id(), throughTheKit());
        SCOPED_TRACE(describe(priority));
        EXPECT_EQ(priority.level, c.level);
        EXPECT_EQ(priority.value, c.nice);
        // The refused case doesn't look at niceLevel, which still holds -5 from the case before.
        if (c.level == IOThreadPriority::Level::normal)
            EXPECT_NE(priority.how.find("Operation not permitted"), std::string::npos);
        else
            EXPECT_EQ(kit.niceLevel.load(), c.nice);
    }
}

TEST_F(IOThreadPriorityTest, WithoutTheKitOrABusTheThreadStaysAndSaysWhy) {
    // The bus is up but nobody owns the name, which must read differently from having no bus at
    // all.
    kit.setPresent(false);
    auto absent = raiseIOThread(parked.id(), throughTheKit());
    EXPECT_EQ(absent.level, IOThreadPriority::Level::normal);
    EXPECT_EQ(describe(absent), "normal priority (RealtimeKit: not running)");
    EXPECT_EQ(kit.realtimeThread.load(), 0u);

    auto request = throughTheKit();
    request.busAddress = "unix:path=/nonexistent/velliq-bus";
    auto noBus = raiseIOThread(parked.id(), request);
    EXPECT_EQ(noBus.level, IOThreadPriority::Level::normal);
    EXPECT_NE(noBus.how.find("RealtimeKit: no bus"), std::string::npos) << noBus.how;
}

TEST_F(IOThreadPriorityTest, TheSchedulerItselfComesFirstWhereItAllows) {
    // direct keeps its default here. Whether the scheduler agrees depends on the privileges of the
    // run, so either outcome is accepted and checked by its own signs: the thread's policy, or the
    // id the kit recorded.
    IOThreadPriorityRequest request;
    request.busAddress = sessionBus();
    auto priority = raiseIOThread(parked.id(), request);
    if (priority.how == "from the system") {
        EXPECT_EQ(priority.level, IOThreadPriority::Level::realtime);
        sched_param param{};
        // The reset-on-fork flag can come back as part of the policy and is masked off before
        // comparing.
        EXPECT_EQ(sched_getscheduler(parked.id()) & ~SCHED_RESET_ON_FORK, SCHED_RR);
        ASSERT_EQ(sched_getparam(parked.id(), &param), 0);
        EXPECT_EQ(param.sched_priority, 5);
        EXPECT_EQ(kit.realtimeThread.load(), 0u) << "the kit was asked though the system allowed it";
    } else {
        // Unprivileged: the kit is asked instead.
        EXPECT_EQ(priority.how, "from RealtimeKit");
        EXPECT_EQ(kit.realtimeThread.load(), static_cast<std::uint64_t>(parked.id()));
    }
}

}  // namespace
