#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/tracking/tracking_interface.h"
#include "app/tracking/tracking_service.h"
#include "foundation/run_loop.h"
#include "app/tracking/reachability_status.h"
#include "foundation/user_defaults.h"
#include "support/isolated_defaults.h"

namespace tracking_test {

// A defaults file of its own for each test, under the isolated config home.
class TempDefaults {
public:
    TempDefaults() {
        // The counter is shared by the whole process and the process ID is part of the name, so
        // neither two stores in one run nor two test programs running side by side meet in one
        // file. In process 812 the first store gets tracking-defaults-812-0.json.
        static std::atomic<int> counter{0};
        path_ = std::filesystem::path(isolatedConfigHome()) /
                ("tracking-defaults-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".json");
        // Process IDs are reused, so a file left by an earlier run could bear this name; it has to
        // go before the store opens the path.
        std::filesystem::remove(path_);
        store_ = std::make_unique<foundation::UserDefaults>(path_.string());
    }
    ~TempDefaults() { std::filesystem::remove(path_); }
    foundation::UserDefaults& store() { return *store_; }
    foundation::UserDefaults* get() { return store_.get(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::unique_ptr<foundation::UserDefaults> store_;
};

class SwitchableReachability : public app::ReachabilityStatusProviding {
public:
    bool isNetworkReachable() const override { return reachable.load(); }
    std::atomic<bool> reachable{true};
};

// A back end that records every call; what it reports undelivered is chosen per test.
class RecordingBackEnd : public app::TrackingInterface {
public:
    struct Single {
        std::string name;
        std::optional<app::EventParameters> parameters;
    };

    void start() override { ++starts; }
    void startNewSession() override { ++sessions; }
    void setUserID(std::optional<std::string> id) override {
        std::lock_guard lock(mutex);
        userIDs.push_back(std::move(id));
    }
    void track(const std::string& name, const std::optional<app::EventParameters>& parameters,
               app::DeliveryCompletion completion) override {
        std::vector<app::DelayedEvent> undelivered;
        {
            std::lock_guard lock(mutex);
            singles.push_back({name, parameters});
            if (failEverything) undelivered.push_back({name, parameters});
        }
        // Called after the lock is released, because a completion that tracks again would
        // otherwise block on this same mutex.
        if (completion) completion(std::move(undelivered));
    }
    void track(const std::vector<app::DelayedEvent>& events, app::DeliveryCompletion completion) override {
        std::vector<app::DelayedEvent> undelivered;
        {
            std::lock_guard lock(mutex);
            batches.push_back(events);
            if (failEverything) undelivered = events;
            for (const auto& e : events) {
                if (e.name == keepName) undelivered.push_back(e);
            }
        }
        if (holdBatches) {
            std::lock_guard lock(mutex);
            // The answer is fixed when the batch arrives: changing failEverything or keepName
            // later does not alter what a held completion reports.
            held.push_back([completion, undelivered] {
                if (completion) completion(undelivered);
            });
            return;
        }
        if (completion) completion(std::move(undelivered));
    }

    std::size_t batchCount() {
        std::lock_guard lock(mutex);
        return batches.size();
    }
    std::vector<std::vector<app::DelayedEvent>> batchesCopy() {
        std::lock_guard lock(mutex);
        return batches;
    }
    void releaseHeld() {
        std::vector<std::function<void()>> toRun;
        {
            std::lock_guard lock(mutex);
            // Swapping empties the list under the lock and lets the completions run without it. A
            // batch that one of them sends while holdBatches is still set waits for the next
            // release.
            toRun.swap(held);
        }
        for (auto& f : toRun) f();
    }

    std::mutex mutex;
    int starts = 0;
    int sessions = 0;
    std::vector<std::optional<std::string>> userIDs;
    std::vector<Single> singles;
    std::vector<std::vector<app::DelayedEvent>> batches;
    bool failEverything = false;
    std::string keepName;  // events of this name are reported undelivered in batches
    bool holdBatches = false;
    std::vector<std::function<void()>> held;
};

// Drops the test's hold on a hub and waits until a replay still running on the global
// queue has let go of it too, so the defaults it borrows may be destroyed.
inline void releaseHub(std::shared_ptr<app::TrackingService>& hub, foundation::VirtualClock& clock) {
    // A weak pointer can watch for the last owner to leave without being an owner itself. The hub
    // comes in by reference so that the reset drops the caller's own pointer.
    std::weak_ptr<app::TrackingService> weak = hub;
    hub.reset();
    clock.advanceUntil([&] { return weak.expired(); }, 5.0);
}

}  // namespace tracking_test
