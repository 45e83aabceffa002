#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "foundation/operation_queue.h"

namespace app {

// An operation that stays executing after its block returns and ends only when the
// block (or a step it started) calls finish(), so a serial queue waits for work whose
// answers arrive later on another thread.
class AsyncBlockOperation : public foundation::Operation {
public:
    using Block = std::function<void(const std::shared_ptr<AsyncBlockOperation>& operation)>;

    static std::shared_ptr<AsyncBlockOperation> create(Block block);

    // A cancelled operation finishes at once without running its block; otherwise the
    // block runs on the calling thread (the queue's worker).
    void start() override;
    // Executing false, then finished true. Later calls change nothing.
    virtual void finish();

    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override { return executing_.load(); }
    bool isFinished() const override { return finished_.load(); }

protected:
    explicit AsyncBlockOperation(Block block) : block_(std::move(block)) {}

    // Announce "isExecuting" / "isFinished" around the change; equal values change nothing.
    virtual void setExecuting(bool executing);
    virtual void setFinished(bool finished);

private:
    const Block block_;
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> finishCalled_{false};
};

}  // namespace app
