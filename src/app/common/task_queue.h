#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace app {

// Runs asynchronous tasks one after another (serial) or several at a time (parallel),
// hands each task the result of the one before and calls the completions when the list
// has run out. Results are std::any; an empty any is "no value".
class TaskQueue : public std::enable_shared_from_this<TaskQueue> {
public:
    using Next = std::function<void(std::any result)>;
    // Does its work, then calls `next` exactly once with its result. In a serial
    // queue a `next` called before the task returns starts the following task as
    // soon as it has returned, on the same thread (no stack grows with the chain).
    using Task = std::function<void(std::any previous, Next next)>;
    using Completion = std::function<void()>;

    static std::shared_ptr<TaskQueue> create();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    void start(Completion completion = {});
    // Tasks already started run on; the next step discards the pending tasks and completions.
    void cancel();
    void reset();
    void dropNextTask();
    void removeAllTasks();
    std::int64_t taskCount() const;
    // From inside the running task, instead of calling its `next`: runs it again after `seconds`.
    void repeatCurrentTask(double seconds);
    void proceed(std::any result = {});
    void finish();

    void appendTask(Task task);
    void appendStep(std::function<void(std::any previous)> step);
    void appendBackgroundStep(std::function<void()> step);
    void appendBackgroundTask(Task task);
    void appendMainStep(std::function<void()> step);
    void appendMainTask(Task task);
    void appendQueue(std::shared_ptr<TaskQueue> queue);

    std::int64_t maximumNumberOfActiveTasks() const;
    void setMaximumNumberOfActiveTasks(std::int64_t count);  // 1 serial, more parallel
    std::int64_t numberOfActiveTasks() const;
    bool isRunning() const;
    bool isPaused() const;
    void setPaused(bool paused);  // also sets running to !paused
    bool isCancelled() const;
    bool hasCompletions() const;
    std::any lastResult() const;
    bool hasCurrentTask() const;

    // "[TaskQueue] type=serial state=stopped 0 tasks"
    std::string description() const;

private:
    TaskQueue() = default;
    struct NextState;
    struct SyncFrame;
    Next makeNext(const std::shared_ptr<NextState>& state);
    static thread_local SyncFrame* syncFrames_;

    // Guards every field: parallel tasks call `next` from several threads at once.
    mutable std::recursive_mutex mutex_;
    std::deque<Task> tasks_;
    std::deque<Completion> completions_;
    std::int64_t numberOfActiveTasks_ = 0;
    std::int64_t maximumNumberOfActiveTasks_ = 1;
    std::optional<Task> currentTask_;
    std::any lastResult_;
    bool running_ = false;
    bool paused_ = false;
    bool cancelled_ = false;
    bool hasCompletions_ = false;
};

}  // namespace app
