/*
 * Runs appended tasks in order, one at a time or several at once, and calls the completions when
 * none is left. start enters proceed, which takes a task and hands it a `next` callback; calling
 * that frees the task's slot and leads back into proceed with the result. The append helpers wrap
 * steps, queue hops and child queues into this one task form. A recursive mutex guards the queue's
 * state, but tasks run without proceed holding it. After cancel, reset must come before new tasks
 * can run.
 */
#include "app/common/task_queue.h"

#include <atomic>
#include <chrono>
#include <cmath>

#include "foundation/dispatch.h"
#include "foundation/logging.h"

namespace app {

namespace {
foundation::DispatchQueue& background() { return foundation::globalQueue(foundation::QualityOfService::Default); }
}  // namespace

// makeNext and the timers use shared_from_this, so a queue has to be owned by a shared_ptr from
// the start.
std::shared_ptr<TaskQueue> TaskQueue::create() { return std::shared_ptr<TaskQueue>(new TaskQueue()); }

// Resumes a paused queue or starts an idle one. On a running queue it only adds the completion, so
// no second loop begins.
void TaskQueue::start(Completion completion) {
    {
        std::lock_guard lock(mutex_);
        if (completion) {
            hasCompletions_ = true;
            completions_.push_back(std::move(completion));
        }
        if (paused_) {
            paused_ = false;
            running_ = true;
        } else if (running_) {
            return;
        } else {
            running_ = true;
        }
    }
    // Called after the lock is released, since proceed may run a whole chain of tasks on this
    // thread.
    proceed();
}

// Does not interrupt active tasks. The waiting tasks and completions are dropped when proceed next
// runs.
void TaskQueue::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    running_ = false;
}

void TaskQueue::reset() {
    std::lock_guard lock(mutex_);
    tasks_.clear();
    completions_.clear();
    cancelled_ = false;
    running_ = false;
    numberOfActiveTasks_ = 0;
}

void TaskQueue::dropNextTask() {
    std::lock_guard lock(mutex_);
    if (!tasks_.empty()) tasks_.pop_front();
}

void TaskQueue::removeAllTasks() {
    std::lock_guard lock(mutex_);
    tasks_.clear();
}

std::int64_t TaskQueue::taskCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(tasks_.size());
}

// One per started task: its `next` may be called once.
struct TaskQueue::NextState {
    std::atomic<bool> called{false};
};

// A serial task being called on this thread. Its `next`, called before the task
// returns, leaves the result here and the loop in proceed starts the following
// task once the task has returned: a chain of synchronous tasks runs in one stack
// frame however long it is. Frames of nested queues link outwards.
struct TaskQueue::SyncFrame {
    // Compared by address only; the shared_ptr in proceed keeps the state alive as long as the
    // frame.
    const NextState* state;
    SyncFrame* outer;
    bool deferred = false;
    std::any result;
};

thread_local TaskQueue::SyncFrame* TaskQueue::syncFrames_ = nullptr;

TaskQueue::Next TaskQueue::makeNext(const std::shared_ptr<NextState>& state) {
    auto self = shared_from_this();
    return [self, state](std::any result) {
        // A second call would count the task as finished twice and break the limit.
        if (state->called.exchange(true)) {
            VLOG_WARNING("TaskQueue: a task called next more than once; ignored");
            return;
        }
        {
            // The slot is freed before going on; in a serial queue proceed would otherwise see 1
            // active of 1 allowed and return.
            std::lock_guard lock(self->mutex_);
            --self->numberOfActiveTasks_;
        }
        // Searches outwards because a nested queue's completion may call the `next` of an outer
        // task still on this stack.
        for (SyncFrame* frame = syncFrames_; frame; frame = frame->outer) {
            if (frame->state == state.get()) {
                frame->deferred = true;
                frame->result = std::move(result);
                return;
            }
        }
        self->proceed(std::move(result));
    };
}

// Loops through synchronous serial tasks; otherwise it starts at most one task and returns, and a
// later `next` or timer enters again.
void TaskQueue::proceed(std::any result) {
    for (;;) {
        Task task;
        bool parallel = false;
        std::any previous;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) {
                tasks_.clear();
                completions_.clear();
            }
            // With a limit of 3, the kicks start three tasks and the fourth call returns here.
            // Each finishing task then makes room for another. A limit of 0 or less starts
            // nothing.
            if (numberOfActiveTasks_ >= maximumNumberOfActiveTasks_) return;
            // Copied before the move below, so repeatCurrentTask can hand the same input to the
            // task again.
            lastResult_ = result;
            if (paused_) return;
            if (tasks_.empty()) {
                // An empty list is not the end while parallel tasks are active; the last one to
                // finish gets here again.
                if (numberOfActiveTasks_ == 0) finish();
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
            ++numberOfActiveTasks_;
            // A copy, kept so that repeatCurrentTask can put the task back.
            currentTask_ = task;
            parallel = maximumNumberOfActiveTasks_ > 1;
            previous = std::move(result);
        }
        auto state = std::make_shared<NextState>();
        Next next = makeNext(state);
        if (parallel) {
            // Kick the next start; every parallel task gets no previous result.
            auto self = shared_from_this();
            background().after(0.001, [self] { self->proceed(); });
            background().async([task = std::move(task), next = std::move(next)] { task(std::any(), next); });
            return;
        }
        SyncFrame frame{state.get(), syncFrames_, false, {}};
        {
            // Only a `next` called during the task is ours to continue; a later
            // one (another thread, a timer) calls proceed itself.
            struct Unlink {
                SyncFrame& frame;
                ~Unlink() { syncFrames_ = frame.outer; }
            } unlink{frame};
            syncFrames_ = &frame;
            task(std::move(previous), std::move(next));
        }
        // No `next` on this thread during the task: whoever calls it later continues the queue, so
        // this loop has to leave.
        if (!frame.deferred) return;
        result = std::move(frame.result);
    }
}

void TaskQueue::finish() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    running_ = false;
    if (!hasCompletions_) return;
    // Held while the completions run; recursive, so a completion may call back in.
    while (!completions_.empty()) {
        // Taken out before the call, because a completion that calls start can re-enter finish and
        // drain the same list.
        Completion completion = std::move(completions_.front());
        completions_.pop_front();
        if (completion) completion();
    }
}

// For a task to call instead of `next`, since both free its slot. The slot stays taken during the
// delay, so a serial queue starts nothing else meanwhile.
void TaskQueue::repeatCurrentTask(double seconds) {
    {
        std::lock_guard lock(mutex_);
        if (!currentTask_) {
            VLOG_WARNING("TaskQueue: repeatCurrentTask without a current task; ignored");
            return;
        }
        tasks_.push_front(std::move(*currentTask_));
        currentTask_.reset();
    }
    if (!std::isfinite(seconds) || seconds < 0) {
        VLOG_WARNING("TaskQueue: repeat delay " + std::to_string(seconds) + " s is not usable; repeating at once");
        seconds = 0;
    }
    // Cuts the delay to whole nanoseconds: 1.5e-9 s becomes 1e-9 s.
    seconds = std::trunc(seconds * 1e9) / 1e9;
    auto self = shared_from_this();
    background().after(seconds, [self] {
        std::any result;
        {
            std::lock_guard lock(self->mutex_);
            --self->numberOfActiveTasks_;
            result = self->lastResult_;
        }
        self->proceed(std::move(result));
    });
}

void TaskQueue::appendTask(Task task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

// The step receives the previous result but passes an empty one on.
void TaskQueue::appendStep(std::function<void(std::any)> step) {
    appendTask([step = std::move(step)](std::any previous, Next next) {
        step(std::move(previous));
        next(std::any());
    });
}

// `next` is called on the background thread, so in a serial queue the following task starts there
// too, not on the thread that called start.
void TaskQueue::appendBackgroundStep(std::function<void()> step) {
    appendTask([step = std::move(step)](std::any, Next next) {
        background().async([step, next = std::move(next)] {
            step();
            next(std::any());
        });
    });
}

void TaskQueue::appendBackgroundTask(Task task) {
    appendTask([task = std::move(task)](std::any previous, Next next) {
        background().async([task, previous = std::move(previous), next = std::move(next)] { task(previous, next); });
    });
}

void TaskQueue::appendMainStep(std::function<void()> step) {
    appendTask([step = std::move(step)](std::any, Next next) {
        foundation::mainQueue().async([step, next = std::move(next)] {
            step();
            next(std::any());
        });
    });
}

void TaskQueue::appendMainTask(Task task) {
    appendTask([task = std::move(task)](std::any previous, Next next) {
        foundation::mainQueue().async(
            [task, previous = std::move(previous), next = std::move(next)] { task(previous, next); });
    });
}

// The outer task ends when the child queue completes, and passes on the child's last result. The
// completion runs under the child's lock, which lastResult can take again because it is recursive.
void TaskQueue::appendQueue(std::shared_ptr<TaskQueue> queue) {
    appendTask([queue = std::move(queue)](std::any, Next next) {
        queue->start([queue, next] { next(queue->lastResult()); });
    });
}

std::int64_t TaskQueue::maximumNumberOfActiveTasks() const {
    std::lock_guard lock(mutex_);
    return maximumNumberOfActiveTasks_;
}

// Takes effect when proceed next runs; it starts no task by itself.
void TaskQueue::setMaximumNumberOfActiveTasks(std::int64_t count) {
    std::lock_guard lock(mutex_);
    maximumNumberOfActiveTasks_ = count;
}

std::int64_t TaskQueue::numberOfActiveTasks() const {
    std::lock_guard lock(mutex_);
    return numberOfActiveTasks_;
}

bool TaskQueue::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool TaskQueue::isPaused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

// Pausing lets active tasks finish; proceed then stops before taking another.
void TaskQueue::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
    running_ = !paused;
}

bool TaskQueue::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool TaskQueue::hasCompletions() const {
    std::lock_guard lock(mutex_);
    return hasCompletions_;
}

std::any TaskQueue::lastResult() const {
    std::lock_guard lock(mutex_);
    return lastResult_;
}

bool TaskQueue::hasCurrentTask() const {
    std::lock_guard lock(mutex_);
    return currentTask_.has_value();
}

std::string TaskQueue::description() const {
    std::lock_guard lock(mutex_);
    std::string out = "[TaskQueue] type=";
    out += maximumNumberOfActiveTasks_ == 1 ? "serial" : "parallel";
    out += " state=";
    out += running_ ? "running " : paused_ ? "paused " : "stopped";
    out += " ";
    out += std::to_string(tasks_.size());
    out += " tasks";
    return out;
}

}  // namespace app
