/*
 * Finds the loopback sinks on a sound server, unloads the ones a caller's predicate picks, and
 * makes and judges the owner values such a predicate can rest on. A release opens a short-lived
 * connection, takes a snapshot of the default sink and the sink list, then decides from that
 * snapshot while it sends one request at a time. The waits share one deadline fixed at connection,
 * so a slow step leaves less time for the later ones. The server's answers are written through
 * plain pointers into locals of the release, so each request has to finish or be cancelled before
 * those locals go.
 */
#include "audio_hal/pulse_driver_release.h"

#include <pulse/pulseaudio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <vector>

namespace hal::pulse {

namespace {

const std::string kDriverName = "LoopbackDevice";

// The dot matters: "LoopbackDevice.2" counts as one of ours, "LoopbackDevice2" does not.
bool isDriverName(const std::string& name) {
    return name == kDriverName || (name.size() > kDriverName.size() && name.starts_with(kDriverName + "."));
}

// Empty when the process has no readable entry, for instance because it has just ended.
std::string commOf(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

// A blocking client on its own plain mainloop; every wait ends at the deadline.
class Session {
public:
    // Each early return leaves ready_ false and the pointers not reached null, so the destructor
    // frees just what was made.
    Session(const std::string& server, const std::string& clientName, double timeout)
        : deadline_(std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout))) {
        loop_ = pa_mainloop_new();
        if (!loop_) return;
        context_ = pa_context_new(pa_mainloop_get_api(loop_), clientName.c_str());
        if (!context_) return;
        // Without the no-autospawn flag the library could start a server just to be asked about
        // its sinks.
        if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            return;
        // A failed or terminated connection ends the wait at once instead of using up the
        // deadline; the second test then tells it from a ready one.
        ready_ = runUntil([&] {
            auto st = pa_context_get_state(context_);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        }) && pa_context_get_state(context_) == PA_CONTEXT_READY;
    }
    // The context uses the loop's api, so it goes first.
    ~Session() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    bool ready() const { return ready_; }
    pa_context* context() const { return context_; }

    // Runs the loop until `done` or the deadline; false at the deadline.
    template <class Done>
    bool runUntil(Done done) {
        while (!done()) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // Waits in slices of at most 50 ms: with 120 ms left it polls for up to 50, then
            // checks `done` and the deadline again. The cap also keeps the count within an int.
            if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(left.count(), 50000))) < 0) return false;
            if (pa_mainloop_poll(loop_) < 0) return false;
            if (pa_mainloop_dispatch(loop_) < 0) return false;
        }
        return true;
    }
    // Takes over the caller's reference to the operation; null, a request that could not be sent,
    // counts as failure. True means the operation is over, not that the server agreed: that is in
    // the flag its callback sets.
    bool wait(pa_operation* op) {
        if (!op) return false;
        bool ok = runUntil([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        // Once cancelled, its callback can no longer write into the caller's locals.
        if (!ok) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

private:
    std::chrono::steady_clock::time_point deadline_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

struct Snapshot {
    std::vector<DriverSink> drivers;
    std::map<std::string, std::uint8_t> others;  // the other sinks' names and channel counts
    std::string defaultSink;
};

void onSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    // The list ends with a call that carries no sink, with eol positive at the end and negative on
    // an error.
    if (eol != 0 || !info) return;
    auto* snap = static_cast<Snapshot*>(user);
    std::string name = info->name ? info->name : "";
    if (!isDriverName(name)) {
        snap->others[name] = info->channel_map.channels;
        return;
    }
    const char* owner = info->proplist ? pa_proplist_gets(info->proplist, kDriverOwnerProperty) : nullptr;
    // isDefault stays false here; the release fills it in by comparing names with the snapshot's
    // default.
    snap->drivers.push_back(
        {info->index, info->owner_module, name, owner ? owner : "", false, pa_cvolume_max(&info->volume)});
}

void onServer(pa_context*, const pa_server_info* info, void* user) {
    if (info && info->default_sink_name) static_cast<Snapshot*>(user)->defaultSink = info->default_sink_name;
}

void onDone(pa_context*, int success, void* user) { *static_cast<int*>(user) = success; }

}  // namespace

std::string makeDriverOwner() {
    std::random_device random;
    char token[17];
    // Two 32-bit values as eight hex digits each, 16 characters and the terminator: the 17 of the
    // buffer.
    std::snprintf(token, sizeof token, "%08x%08x", random(), random());
    return std::to_string(::getpid()) + ":" + token;
}

bool driverOwnerIsGone(const std::string& owner) {
    auto colon = owner.find(':');
    // Without a colon the whole value is taken as the pid. At most nine digits pass the next
    // check, which keeps the conversion in range for both long and pid_t.
    std::string pid = owner.substr(0, colon);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9) return true;
    // Signal 0 delivers nothing and just tests for the process. A refusal for lack of permission
    // means that it exists, so ESRCH alone settles the matter here.
    if (::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH) return true;
    // A reused pid belongs to some other program; ours keeps its name.
    return commOf(pid) != commOf("self");
}

ReleaseResult releaseDriverSinks(const std::string& server, const std::string& clientName,
                                 const std::function<bool(const DriverSink&)>& release,
                                 const std::string& fallbackSink, double timeout) {
    ReleaseResult result;
    Session session(server, clientName, timeout);
    if (!session.ready()) return result;
    Snapshot snap;
    // Both answers are needed before anything is changed; if either is missing, the result says
    // the server was not reached.
    if (!session.wait(pa_context_get_server_info(session.context(), &onServer, &snap)) ||
        !session.wait(pa_context_get_sink_info_list(session.context(), &onSink, &snap)))
        return result;
    result.reached = true;
    // Looked up among the other sinks, so a loopback sink cannot become the fallback. When the
    // name is absent the default is left alone, but the unloading still goes on.
    auto fallback = snap.others.find(fallbackSink);
    bool fallbackExists = fallback != snap.others.end();
    for (auto& sink : snap.drivers) {
        sink.isDefault = sink.name == snap.defaultSink;
        if (!release(sink)) continue;
        // Moved before the unload, while the sink still exists, so the server does not have to
        // choose a new default itself.
        if (sink.isDefault && fallbackExists) {
            int ok = 0;
            if (session.wait(pa_context_set_default_sink(session.context(), fallbackSink.c_str(), &onDone, &ok)) && ok)
                result.defaultMoved = true;
            // While the loopback sink carried the user's volume the listening device
            // played at unity: it takes that volume over, or the sound comes back louder.
            pa_cvolume volume;
            // Every channel gets the loopback's loudest level, capped at 100 %: 32768 stays 32768,
            // 98304 becomes 65536.
            if (fallback->second > 0 &&
                pa_cvolume_set(&volume, fallback->second, std::min<pa_volume_t>(sink.volume, PA_VOLUME_NORM))) {
                ok = 0;
                session.wait(pa_context_set_sink_volume_by_name(session.context(), fallbackSink.c_str(), &volume,
                                                                &onDone, &ok));
            }
        }
        // No module owns this sink, so there is nothing to unload.
        if (sink.module == PA_INVALID_INDEX) continue;
        int ok = 0;
        if (session.wait(pa_context_unload_module(session.context(), sink.module, &onDone, &ok)) && ok) ++result.released;
    }
    return result;
}

}  // namespace hal::pulse
