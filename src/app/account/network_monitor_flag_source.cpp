/*
 * Turns GLib's default network monitor into reachability flags that can be read at any moment and
 * are pushed to one registered callback. A worker thread runs a private main context, stores the
 * first flags and then handles each change there, so callbacks arrive on that thread and not on
 * the caller's. The factory at the end returns a source only after the thread has stored its first
 * flags. One mutex guards the stored state, the other is held while a callback runs.
 */
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/account/account_log.h"
#include "app/account/reachability.h"

namespace app {

namespace {

// Zero stands for offline, which also covers a network with local connectivity only. A portal
// carries three flags, since the user has to act before traffic passes.
std::uint32_t flagsOf(GNetworkMonitor* monitor) {
    using F = ReachabilityFlags;
    if (!g_network_monitor_get_network_available(monitor)) return 0;
    switch (g_network_monitor_get_connectivity(monitor)) {
        case G_NETWORK_CONNECTIVITY_LOCAL: return 0;
        case G_NETWORK_CONNECTIVITY_LIMITED: return F::reachable | F::connectionRequired;
        case G_NETWORK_CONNECTIVITY_PORTAL: return F::reachable | F::connectionRequired | F::interventionRequired;
        case G_NETWORK_CONNECTIVITY_FULL: return F::reachable;
    }
    // Reached for a connectivity value the switch does not name; it counts as offline.
    return 0;
}

// Owns a thread that serves a private GLib main context, so the monitor's signals
// arrive whatever event loop the application runs.
class NetworkMonitorFlagSource : public ReachabilityFlagSource {
public:
    bool start() {
        // Taken before the thread exists and released by the wait, so run() cannot publish its
        // result before this thread is waiting for it.
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] { run(); });
        ready_.wait(lock, [this] { return started_; });
        return monitor_ != nullptr;
    }

    NetworkMonitorFlagSource() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}

    ~NetworkMonitorFlagSource() override {
        clearCallback();
        // Quit from inside the loop: a quit before the loop runs would be lost.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
        // The thread uses loop_ and context_ until run() returns, so both are released only after
        // the join.
        if (thread_.joinable()) thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    std::optional<std::uint32_t> readFlags(std::int32_t& errorCode) override {
        std::lock_guard lock(mutex_);
        if (!monitor_) {
            errorCode = -1;
            return std::nullopt;
        }
        return flags_;
    }

    bool setCallback(Callback callback, std::int32_t& errorCode) override {
        std::lock_guard lock(mutex_);
        if (!monitor_) {
            errorCode = -1;
            return false;
        }
        callback_ = std::move(callback);
        return true;
    }

    void clearCallback() override {
        // The same lock order as in changed(): callbackMutex_ first, then mutex_. A callback must
        // not call this method itself, as the mutex it would wait for is held by its own thread.
        std::lock_guard lock(callbackMutex_);
        std::lock_guard state(mutex_);
        callback_ = nullptr;
    }

private:
    void run() {
        // Pushed before the monitor is fetched, so that a monitor created by that call attaches
        // its sources to the private context.
        g_main_context_push_thread_default(context_);
        GNetworkMonitor* monitor = g_network_monitor_get_default();
        gulong handler = 0;
        {
            std::lock_guard lock(mutex_);
            monitor_ = monitor;
            if (monitor) {
                flags_ = flagsOf(monitor);
                handler = g_signal_connect(monitor, "network-changed", G_CALLBACK(&NetworkMonitorFlagSource::changed), this);
            }
            started_ = true;
        }
        ready_.notify_all();
        if (monitor) g_main_loop_run(loop_);
        if (handler) g_signal_handler_disconnect(monitor, handler);
        g_main_context_pop_thread_default(context_);
    }

    static void changed(GNetworkMonitor* monitor, gboolean, gpointer data) {
        auto* self = static_cast<NetworkMonitorFlagSource*>(data);
        const auto flags = flagsOf(monitor);
        // Held while calling, so clearCallback waits for a callback under way.
        std::lock_guard calling(self->callbackMutex_);
        Callback callback;
        {
            std::lock_guard lock(self->mutex_);
            self->flags_ = flags;
            // Copied so that mutex_ is free during the call and the callback can use readFlags().
            callback = self->callback_;
        }
        if (callback) callback(flags);
    }

    std::mutex mutex_;
    std::mutex callbackMutex_;
    std::condition_variable ready_;
    bool started_ = false;
    std::thread thread_;
    GMainContext* context_;
    GMainLoop* loop_;
    GNetworkMonitor* monitor_ = nullptr;  // the process's default monitor; not owned
    std::uint32_t flags_ = 0;
    Callback callback_;
};

}  // namespace

std::shared_ptr<ReachabilityFlagSource> makeNetworkMonitorFlagSource() {
    auto source = std::make_shared<NetworkMonitorFlagSource>();
    if (!source->start()) {
        ACCOUNT_LOG_AT("Reachability", foundation::LogLevel::Error, "GIO has no network monitor");
        // Dropping the source here joins its thread, which has already left run() for want of a
        // monitor.
        return nullptr;
    }
    return source;
}

}  // namespace app
