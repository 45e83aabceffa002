/*
 * Runs a block as an operation whose end is reported separately from the block's return. start()
 * either ends a cancelled operation at once or marks it executing and calls the block; finish()
 * then clears one flag and sets the other.
 */
#include "app/profiles/async_block_operation.h"

namespace app {

std::shared_ptr<AsyncBlockOperation> AsyncBlockOperation::create(Block block) {
    return std::shared_ptr<AsyncBlockOperation>(new AsyncBlockOperation(std::move(block)));
}

void AsyncBlockOperation::start() {
    if (isCancelled()) {
        setExecuting(false);
        setFinished(true);
        return;
    }
    setExecuting(true);
    // The block gets a shared pointer, so a later step that holds it keeps the operation alive
    // until finish().
    auto self = std::static_pointer_cast<AsyncBlockOperation>(shared_from_this());
    if (block_) block_(self);
}

void AsyncBlockOperation::finish() {
    // The step that finishes may run on another thread than a stray second call.
    if (finishCalled_.exchange(true)) return;
    setExecuting(false);
    setFinished(true);
}

void AsyncBlockOperation::setExecuting(bool executing) {
    if (executing_.load() == executing) return;
    willChangeValue("isExecuting");
    executing_.store(executing);
    didChangeValue("isExecuting");
}

void AsyncBlockOperation::setFinished(bool finished) {
    if (finished_.load() == finished) return;
    willChangeValue("isFinished");
    finished_.store(finished);
    didChangeValue("isFinished");
}

}  // namespace app
