#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/profiles/async_block_operation.h"
#include "app/profiles/dsp_parameters_synchronizer_error.h"
#include "foundation/notification_center.h"
#include "foundation/operation_queue.h"

namespace app {

class DspParametersCache;
class DspParametersSet;

// Keeps the signed-in user's profiles in step between the backend and the encrypted
// cache. All backend work about profiles goes through one serial queue, so requests
// never overlap and reach the backend in the order asked for; a pending reload always
// moves behind work queued after it. Public members: main thread only. Completions run
// on the main queue, each exactly once (with operationCancelled when the synchroniser is
// released before the work ran), except that a reload's completion waits for the reload
// that serves it.
class DspParametersSynchronizer : public std::enable_shared_from_this<DspParametersSynchronizer> {
public:
    using Error = DspParametersSynchronizerError;
    using Completion = std::function<void(const std::optional<Error>& error)>;
    using GetCompletion = std::function<void(std::shared_ptr<DspParametersSet> set, const std::optional<Error>& error)>;
    using AddCompletion = std::function<void(const std::optional<std::string>& id, const std::optional<Error>& error)>;

    static constexpr const char* SelectedProfileIdKey = "DSPService_SelectedProfileIdKey";

    // Starts a reload at once.
    static std::shared_ptr<DspParametersSynchronizer> create(std::shared_ptr<DspParametersCache> cache);
    // Cancels queued work (its completions get operationCancelled) and erases the cache.
    virtual ~DspParametersSynchronizer();
    DspParametersSynchronizer(const DspParametersSynchronizer&) = delete;
    DspParametersSynchronizer& operator=(const DspParametersSynchronizer&) = delete;

    // Stored in the standard user defaults; none removes the entry. Not checked
    // against the cache.
    virtual std::optional<std::string> selectedProfileId() const;
    virtual void setSelectedProfileId(const std::optional<std::string>& id);
    // A reload is queued or running.
    virtual bool isReloading() const;

    // Fetches the whole list into the cache; joins a reload already pending. Local edits
    // the backend never answered (the app quit before, or they were kept from a damaged
    // file) are sent first. When the cache rebuilds a damaged file, a reload follows.
    virtual void reload(Completion completion = nullptr);
    virtual void cancelReload();

    // From the cache when it holds the set with parameters (the completion then runs
    // before this returns), else from the backend, outside the queue.
    virtual void getParameters(const std::string& withID, GetCompletion completion = nullptr);
    // Created on the backend first; the backend's set enters the cache and is selected.
    // Once the backend has created it the add has succeeded: when the cache cannot be
    // written then, that is logged and the set is written again at the next reload.
    virtual void add(std::shared_ptr<DspParametersSet> parameters, const std::string& withName,
                     AddCompletion completion = nullptr);
    // Written to the cache first, marked as a local edit until the backend answers, then
    // sent through the queue.
    virtual void update(std::shared_ptr<DspParametersSet> parameters, Completion completion = nullptr);
    virtual void deleteParameters(std::shared_ptr<DspParametersSet> parameters, Completion completion = nullptr);
    virtual void deleteParameters(const std::string& parametersWithId, Completion completion = nullptr);

    // The restart rule, run on every change of the queue's operation count.
    void observeValue(const std::string& keyPath, std::size_t newCount);

    const std::shared_ptr<DspParametersCache>& cache() const { return cache_; }
    // The queue itself, for tests that watch what is pending.
    const std::shared_ptr<foundation::OperationQueue>& requestsQueue() const { return requestsQueue_; }

protected:
    explicit DspParametersSynchronizer(std::shared_ptr<DspParametersCache> cache);

private:
    using OperationRef = std::shared_ptr<AsyncBlockOperation>;
    using WeakOperation = std::weak_ptr<foundation::Operation>;
    struct Reload;
    struct Edits;
    friend struct Reload;
    friend struct Edits;

    void start();
    OperationRef currentReload() const;
    // Queues an edit; `abandon` gives its completion operationCancelled if the operation
    // never runs because the synchroniser went first.
    void enqueue(const OperationRef& operation, std::function<void()> abandon);
    void resetSelectionToNewest();
    // Writes again the created sets that the cache could not take.
    void saveUnsavedSets();
    // Queues the cache's unanswered local edits that are not queued yet.
    void sendLocalEdits();
    // The current reload goes behind what is queued now; its completions wait for the new one.
    void restartReload();
    void cacheWasRebuilt();
    void cacheDidOpen();
    void forgetUnsavedSet(const std::string& id);

    std::shared_ptr<DspParametersCache> cache_;
    std::shared_ptr<foundation::OperationQueue> requestsQueue_;
    // Main thread only, like reloadOperation_.
    std::map<WeakOperation, std::vector<Completion>, std::owner_less<WeakOperation>> reloadCompletionHandlers_;
    std::weak_ptr<AsyncBlockOperation> reloadOperation_;
    std::map<WeakOperation, std::function<void()>, std::owner_less<WeakOperation>> abandonHandlers_;
    int countObserverToken_ = 0;
    // Sets the backend created whose cache write failed (main thread).
    std::vector<std::shared_ptr<DspParametersSet>> unsavedSets_;
    // Tokens of the local edits queued in this launch and not answered yet (main thread).
    std::set<std::string> queuedEdits_;
    foundation::ObserverToken rebuildToken_;
    foundation::ObserverToken openToken_;
};

}  // namespace app
