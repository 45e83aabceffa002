/*
 * Stores the name of each singly tracked event and calls the completion at once on the caller's
 * thread, so a test can count names straight after. Batches are acknowledged but leave no trace in
 * the list.
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/tracking/tracking_service.h"

// Usage events kept in memory instead of being sent; every delivery succeeds.
class RecordingBackEnd : public app::TrackingInterface {
public:
    void start() override {}
    void startNewSession() override { ++newSessions; }
    void setUserID(std::optional<std::string>) override {}
    void track(const std::string& rawEvent, const std::optional<app::EventParameters>&,
               app::DeliveryCompletion completion) override {
        {
            std::lock_guard lock(mutex);
            events.push_back(rawEvent);
        }
        // Called after the lock is released, because a completion that tracks or counts again
        // would otherwise deadlock on the non-recursive mutex.
        if (completion) completion({});
    }
    void track(const std::vector<app::DelayedEvent>&, app::DeliveryCompletion completion) override {
        if (completion) completion({});
    }
    int count(const std::string& name) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(events.begin(), events.end(), name));
    }
    std::mutex mutex;
    std::vector<std::string> events;
    int newSessions = 0;
};
