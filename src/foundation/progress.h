#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace foundation {

// The progress of one piece of work, in units: completed out of total. Any thread may
// change it; observers of a property hear each change on the thread that made it.
// Without a positive total, or with a negative completed count, it is indeterminate;
// it is finished once a positive total is reached.
class Progress : public std::enable_shared_from_this<Progress> {
public:
    enum class Property { fractionCompleted, isFinished, isIndeterminate };

    // Ends its observation when destroyed.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        ~Observation() { reset(); }
        void reset();

    private:
        friend class Progress;
        Observation(std::weak_ptr<Progress> progress, std::uint64_t id) : progress_(std::move(progress)), id_(id) {}
        std::weak_ptr<Progress> progress_;
        std::uint64_t id_ = 0;
    };

    static std::shared_ptr<Progress> make(std::int64_t totalUnitCount = -1);

    std::int64_t totalUnitCount() const { return total_.load(std::memory_order_acquire); }
    std::int64_t completedUnitCount() const { return completed_.load(std::memory_order_acquire); }
    void setTotalUnitCount(std::int64_t total);
    void setCompletedUnitCount(std::int64_t completed);

    // completed / total within 0...1; 0 while indeterminate.
    double fractionCompleted() const;
    bool isIndeterminate() const;
    bool isFinished() const;

    // `changed` runs after each change of the property (not at once), on the changing
    // thread, without any lock of the progress held.
    [[nodiscard]] Observation observe(Property property, std::function<void()> changed);

    explicit Progress(std::int64_t totalUnitCount) : total_(totalUnitCount) {}

private:
    struct State {
        double fraction;
        bool finished;
        bool indeterminate;
    };
    static State stateOf(std::int64_t total, std::int64_t completed);
    void change(const std::function<void()>& write);
    void remove(std::uint64_t id);

    std::atomic<std::int64_t> total_;
    std::atomic<std::int64_t> completed_{0};
    std::mutex writeMutex_;  // one change at a time, so each is reported once
    std::mutex observersMutex_;
    struct Observer {
        std::uint64_t id;
        Property property;
        std::shared_ptr<std::function<void()>> changed;
    };
    std::vector<Observer> observers_;
    std::uint64_t nextId_ = 1;
};

}  // namespace foundation
