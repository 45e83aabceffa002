/*
 * Tries to give an audio thread a better scheduling class and reports what it got. raiseIOThread
 * goes down a ladder: real-time directly from the kernel if requested, real-time through
 * RealtimeKit over D-Bus, a negative nice level from the same service, then normal priority. Each
 * failed step leaves a reason that ends up in the result when nothing works. KitConnection carries
 * the blocking D-Bus calls, and limitRealtimeRun must succeed before the service is asked for
 * real-time.
 */
#include "audio_hal/io_thread_priority.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include <gio/gio.h>
#include <sched.h>
#include <sys/resource.h>

namespace hal {
namespace {

// Serves both as the bus name to call and as the interface name of its methods and properties.
constexpr const char* kKitName = "org.freedesktop.RealtimeKit1";
constexpr const char* kKitPath = "/org/freedesktop/RealtimeKit1";

// Takes ownership of the error and frees it, so callers must not use it afterwards. A service that
// is absent from the bus becomes "not running"; other remote errors keep their message without the
// D-Bus error name in front.
std::string errorText(GError* error) {
    if (!error) return "no answer";
    std::string text;
    if (gchar* remote = g_dbus_error_get_remote_error(error)) {
        std::string name = remote;
        g_free(remote);
        if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
            text = "not running";
        g_dbus_error_strip_remote_error(error);
    }
    if (text.empty()) text = error->message ? error->message : "failed";
    g_error_free(error);
    return text;
}

// A private connection, closed when done: the shared bus connections end the process
// when the bus goes away.
class KitConnection {
public:
    // Connects at once and blocks while doing so. On failure the object stays empty, tests false
    // and holds the reason in why(). An empty address selects the system bus.
    KitConnection(const std::string& address, int timeoutMs) : timeoutMs_(timeoutMs) {
        GError* error = nullptr;
        std::string where = address;
        if (where.empty()) {
            gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
            if (!system) {
                why_ = "no system bus (" + errorText(error) + ")";
                return;
            }
            where = system;
            g_free(system);
        }
        connection_ = g_dbus_connection_new_for_address_sync(
            where.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) why_ = "no bus (" + errorText(error) + ")";
    }
    ~KitConnection() {
        if (!connection_) return;
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    KitConnection(const KitConnection&) = delete;
    KitConnection& operator=(const KitConnection&) = delete;

    explicit operator bool() const { return connection_ != nullptr; }
    const std::string& why() const { return why_; }

    // Takes `args`; false and why() on an error reply.
    bool call(const char* method, GVariant* args) {
        GVariant* reply = invoke(kKitName, method, args, nullptr);
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
    }

    // Reads one integer property of the service and widens it to 64 bits. nullopt means a failed
    // call or a type that is not one of the four integers, with the reason in why().
    std::optional<std::int64_t> property(const char* name) {
        GVariant* reply =
            invoke("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kKitName, name), G_VARIANT_TYPE("(v)"));
        if (!reply) return std::nullopt;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::optional<std::int64_t> out;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(value);
        else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(value);
        else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) out = g_variant_get_int64(value);
        else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64))
            out = static_cast<std::int64_t>(std::min<guint64>(g_variant_get_uint64(value), INT64_MAX));
        else why_ = std::string(name) + " has an unexpected type";
        g_variant_unref(value);
        g_variant_unref(reply);
        return out;
    }

private:
    // Consumes the floating args, returns a reply the caller must unref, or null with why_
    // replaced by the newest error. A reply of another type than replyType also counts as an
    // error.
    GVariant* invoke(const char* interface, const char* method, GVariant* args, const GVariantType* replyType) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection_, kKitName, kKitPath, interface, method, args,
                                                      replyType, G_DBUS_CALL_FLAGS_NONE, timeoutMs_, nullptr, &error);
        if (!reply) why_ = errorText(error);
        return reply;
    }

    GDBusConnection* connection_ = nullptr;
    int timeoutMs_;
    std::string why_;
};

// RealtimeKit grants real-time only to a process whose real-time threads must block
// within its limit.
bool limitRealtimeRun(std::int64_t maxMicros, std::string& why) {
    rlimit limit{};
    // A hard limit that is already tight enough is left alone. With a maximum of 200000
    // microseconds, a hard limit of 100000 stays, while an unlimited one is cut to 200000.
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && limit.rlim_max != RLIM_INFINITY &&
        limit.rlim_max <= static_cast<rlim_t>(maxMicros))
        return true;
    // Lowers the hard limit along with the soft one because the hard limit is what gets compared.
    // It applies to the whole process, and an unprivileged process cannot raise it again.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(std::max<std::int64_t>(maxMicros, 1));
    if (setrlimit(RLIMIT_RTTIME, &limit) == 0) return true;
    why = std::string("RLIMIT_RTTIME: ") + std::strerror(errno);
    return false;
}

}  // namespace

IOThreadPriority raiseIOThread(pid_t thread, const IOThreadPriorityRequest& request) {
    using Level = IOThreadPriority::Level;
    std::string refused;
    if (request.direct) {
        sched_param param{};
        param.sched_priority = request.priority;
        // Reset-on-fork keeps threads and processes created by this thread from inheriting
        // real-time scheduling.
        if (sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
            return {Level::realtime, request.priority, "from the system"};
        refused = std::string("the system: ") + std::strerror(errno) + "; ";
    }
    KitConnection kit(request.busAddress, request.timeoutMs);
    if (!kit) return {Level::normal, 0, refused + "RealtimeKit: " + kit.why()};
    auto maxPriority = kit.property("MaxRealtimePriority");
    if (!maxPriority) return {Level::normal, 0, refused + "RealtimeKit: " + kit.why()};
    // The service's ceiling wins: a request for 20 with a maximum of 10 asks for 10. A result
    // below 1 is not a valid round-robin priority, so the real-time step is skipped.
    int priority = static_cast<int>(std::min<std::int64_t>(request.priority, *maxPriority));
    std::string kitRefused;
    if (priority >= 1) {
        auto maxRun = kit.property("RTTimeUSecMax");
        std::string why;
        // The order matters: the run limit must be in place before the request, and && stops at
        // the first failure.
        if (maxRun && limitRealtimeRun(*maxRun, why) &&
            kit.call("MakeThreadRealtime", g_variant_new("(tu)", static_cast<guint64>(thread),
                                                         static_cast<guint32>(priority))))
            return {Level::realtime, priority, "from RealtimeKit"};
        // why is filled only when setting the limit failed; otherwise the reason is the
        // connection's last error.
        kitRefused = "real-time " + (why.empty() ? kit.why() : why) + ", ";
    }
    auto minNice = kit.property("MinNiceLevel");
    // Lower nice means higher priority, so the larger number is the permitted one: -20 requested
    // with a floor of -15 gives -15. If the floor cannot be read, the request is used as it is.
    int nice = static_cast<int>(std::max<std::int64_t>(request.nice, minNice.value_or(request.nice)));
    // Zero or a positive level would be no gain over normal, so the service is asked only for
    // negative ones.
    if (nice < 0 && kit.call("MakeThreadHighPriority", g_variant_new("(ti)", static_cast<guint64>(thread), nice)))
        return {Level::raised, nice, "from RealtimeKit"};
    return {Level::normal, 0, refused + "RealtimeKit: " + kitRefused + "nice " + kit.why()};
}

// The level decides how value is read: a round-robin priority for real-time, a nice level for
// raised. For normal it is ignored, and how carries the collected refusals.
std::string describe(const IOThreadPriority& priority) {
    switch (priority.level) {
        case IOThreadPriority::Level::realtime:
            return "real-time (round-robin " + std::to_string(priority.value) + ", " + priority.how + ")";
        case IOThreadPriority::Level::raised:
            return "nice " + std::to_string(priority.value) + " (" + priority.how + ")";
        case IOThreadPriority::Level::normal: break;
    }
    return "normal priority (" + priority.how + ")";
}

}  // namespace hal
