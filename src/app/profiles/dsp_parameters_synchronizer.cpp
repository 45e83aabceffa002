/*
 * Keeps a local cache of parameter sets in step with the backend through a queue that runs one
 * operation at a time. A reload fetches the list, converts it and writes it to the cache. Updates
 * and deletes change the cache first and then queue their request, while an add asks the backend
 * first and caches its answer. An observer on the queue's count moves a pending reload behind
 * edits queued after it, so its list is fetched once they have ended. The bookkeeping shared by
 * these paths belongs to the main thread, and callbacks hold the synchronizer weakly.
 */
#include "app/profiles/dsp_parameters_synchronizer.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_converter.h"
#include "app/profiles/dsp_parameters_set.h"
#include "configuration/config.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"
#include "foundation/user_defaults.h"
#include "kestro_client/apis/dsp_parameters_api.h"

// A macro, so that __func__ and __LINE__ are those of the place that logs.
#define SYNC_LOG(level, msg) \
    ::foundation::Logger::shared().log((level), "DspParametersSynchronizer", __func__, __LINE__, (msg))
#define SYNC_ERROR(msg) SYNC_LOG(::foundation::LogLevel::Error, msg)
#define SYNC_INFO(msg) SYNC_LOG(::foundation::LogLevel::Info, msg)

namespace app {

namespace {

using Error = DspParametersSynchronizerError;
using Generic = kestro::GenericDspParameters;
using GenericRef = std::shared_ptr<Generic>;
using OperationRef = std::shared_ptr<AsyncBlockOperation>;

const std::string kReload = "Reloading DSP parameters...";
const std::string kHandling = "Handling adding operation to queue...";
const std::string kCancelling = "Cancelling DSP parameters reload...";
constexpr const char* kManualAlgorithm = "xr_manual";

// On the main thread the work runs before this returns; from another thread it is queued. Callers
// must not count on either order.
void onMain(std::function<void()> work) {
    if (foundation::RunLoop::isMainThread()) work();
    else foundation::mainQueue().async(std::move(work));
}

// Lets exactly one of the paths that may end an edit reach the caller.
template <class... Args>
class Once {
public:
    explicit Once(std::function<void(Args...)> completion) : completion_(std::move(completion)) {}
    void operator()(Args... args) {
        // The exchange lets the first caller through even when two threads arrive together; later
        // calls fall out here, including one made from inside the completion.
        if (called_.exchange(true)) return;
        if (completion_) completion_(std::move(args)...);
        // The operation and its callbacks may hold this object for longer, so what the completion
        // captured is let go as soon as it has run.
        completion_ = nullptr;
    }

private:
    std::atomic<bool> called_{false};
    std::function<void(Args...)> completion_;
};

using EditOnce = Once<std::optional<Error>>;
using AddOnce = Once<std::optional<std::string>, std::optional<Error>>;
using GetOnce = Once<std::shared_ptr<DspParametersSet>, std::optional<Error>>;

// Names one local edit, across launches.
std::string newEditToken() {
    // The counter starts again with each launch, so the clock part tells launches apart. Within a
    // launch the counter does it: two edits in the same tick T become "T-1" and "T-2".
    static std::atomic<std::uint64_t> count{0};
    return std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-" + std::to_string(++count);
}

// Wraps a completion so that the several ends of an edit can share it. An empty completion is
// accepted; sendLocalEdits() passes one because no caller waits there.
template <class F>
auto makeOnce(F completion) {
    return std::make_shared<EditOnce>([completion = std::move(completion)](std::optional<Error> error) {
        if (completion) completion(error);
    });
}

}  // namespace

constexpr double kTrimAfterReload = 1.0;  // seconds
constexpr std::size_t kConversionParts = 4;
constexpr std::size_t kModelsPerConversionPart = 500;
// The number that triggers a hand-over, not a limit: sets that become ready before the main queue
// gets to it join the same batch.
constexpr std::size_t kSetsPerImportBatch = 64;

// The reload operation's chain. Steps after the request run on the main queue.
struct DspParametersSynchronizer::Reload {
    using Weak = std::weak_ptr<DspParametersSynchronizer>;

    // Starts the chain. The operation outlives this block and keeps the queue's one slot through
    // download, conversion and cache write, so each way out has to lead to operation->finish(),
    // mostly by way of complete().
    static void run(const Weak& weak, const OperationRef& operation) {
        SYNC_INFO(kReload + " Starting queued operation");
        SYNC_INFO(kReload + " Requesting parameters...");
        if (operation->isCancelled()) {
            SYNC_INFO(kReload + " Requesting parameters skipped: operation cancelled");
            // complete() touches the synchronizer's maps, which belong to the main thread, while
            // this block may run on a worker.
            onMain([weak, operation] { fail(weak, operation, Error::operationCancelled()); });
            return;
        }
        // A list decoded as it arrives is converted there too, profile by profile, and
        // goes on to the cache in list order while the rest still arrives: the models
        // and sets of a large account are never all held, and the write overlaps the
        // download.
        auto arrivals = std::make_shared<Arrivals>();
        auto request = kestro::DspParametersAPI::getDspParamsForMeWithRequestBuilder(true);
        // Receives the list's elements with their index, possibly from several workers at once.
        // The element comes by reference, so resetting it frees the model in the place where the
        // list holds it.
        request->elementHook = [weak, operation, arrivals](std::size_t index, GenericRef& generic) {
            std::shared_ptr<DspParametersSet> set;
            // The conversion is done before the lock is taken, so workers wait for each other just
            // for the bookkeeping. A null or mono element leaves `set` null.
            if (generic && !isMono(*generic)) set = DspParametersConverter::parametersSet(*generic);
            generic.reset();
            std::lock_guard lock(arrivals->mutex);
            arrivals->streamed = true;
            // A null set is entered too, because `next` moves through consecutive indexes and a
            // hole would hold back everything behind it. With 0 done and 2 waiting, `next` is 1;
            // when 1 arrives, 1 and 2 both leave and `next` becomes 3.
            arrivals->waiting.emplace(index, std::move(set));
            // Batches in list order, whatever order the workers end in.
            for (auto it = arrivals->waiting.begin(); it != arrivals->waiting.end() && it->first == arrivals->next;
                 it = arrivals->waiting.erase(it), ++arrivals->next) {
                if (it->second) arrivals->ready.push_back(std::move(it->second));
            }
            // One hand-over is queued at a time. A rest of fewer than 64 sets stays in `ready`
            // until finishImport() takes it.
            if (arrivals->ready.size() < kSetsPerImportBatch || arrivals->handOverQueued) return;
            arrivals->handOverQueued = true;
            foundation::mainQueue().async([weak, operation, arrivals] { handOver(weak, operation, arrivals); });
        };
        request->execute(
            [weak, operation, arrivals](std::shared_ptr<kestro::Response<std::vector<GenericRef>>> response,
                                        std::optional<kestro::Error> error) {
                // Stays empty when there was no response or it had no body, which the branches
                // below tell apart from an empty list.
                std::optional<std::vector<GenericRef>> data;
                if (response) data = response->body();
                bool streamed;
                {
                    // The hook writes this flag from the workers, so it is read under the same
                    // lock.
                    std::lock_guard lock(arrivals->mutex);
                    streamed = arrivals->streamed;
                }
                if (error) {
                    const std::string description = error->localizedDescription();
                    SYNC_ERROR(kReload + " Parameters request failed: " + description);
                    // Batches may already have gone to the cache, so an import under way has to be
                    // given up before the waiting completions hear of the failure.
                    abandonImport(arrivals);
                    fail(weak, operation, Error::unknown(description));
                } else if (!data) {
                    SYNC_ERROR(kReload + " Parameters request failed: data is empty");
                    abandonImport(arrivals);
                    fail(weak, operation, Error::wrongResponse());
                } else if (streamed) {
                    finishImport(weak, operation, arrivals);
                } else {
                    // The hook saw nothing, for example because the list is empty: the body is
                    // converted in one go and written through save().
                    convert(weak, operation, std::move(*data));
                }
            });
    }

    // Sets converted while the list arrives, on their way to the cache. Workers and main.
    struct Arrivals {
        std::mutex mutex;
        bool streamed = false;  // the hook saw the list
        std::map<std::size_t, std::shared_ptr<DspParametersSet>> waiting;  // by index, ahead of `next`
        // The lowest list index that has not passed through `waiting` yet; everything before it is
        // in `ready`, handed over or was skipped as null.
        std::size_t next = 0;
        std::vector<std::shared_ptr<DspParametersSet>> ready;  // in list order, not handed over yet
        // Guarded by the mutex like the fields above; true from the posting of a hand-over until
        // takeReady() runs.
        bool handOverQueued = false;
        // Main thread only.
        std::shared_ptr<DspParametersCache::SetsImport> import;
        // The cache may report before or after finishImport() asks. The outcome is kept here and
        // in `writeError` for the first case, and `whenWritten` waits for the second.
        bool written = false;
        std::optional<DspParametersCacheError> writeError;
        std::function<void()> whenWritten;
    };

    // Takes the batch and clears the flag under one lock. A set that becomes ready afterwards
    // belongs to the next batch and can post a new hand-over.
    static std::vector<std::shared_ptr<DspParametersSet>> takeReady(const std::shared_ptr<Arrivals>& arrivals) {
        std::lock_guard lock(arrivals->mutex);
        arrivals->handOverQueued = false;
        return std::exchange(arrivals->ready, {});
    }

    // Main thread: the import starts with the first batch, so that it holds the cache's
    // other writes only while the list flows.
    static bool startImport(const Weak& weak, const std::shared_ptr<Arrivals>& arrivals) {
        // Later batches go to the import that is already open. The result is false just when none
        // is open and the synchronizer is gone.
        if (arrivals->import) return true;
        auto self = weak.lock();
        if (!self) return false;
        arrivals->import = self->cache_->importSets([arrivals](const std::optional<DspParametersCacheError>& error) {
            arrivals->written = true;
            arrivals->writeError = error;
            // Taken out before it runs, so it runs once. It also holds `arrivals`, which holds it,
            // and emptying the field breaks that ring.
            if (auto then = std::exchange(arrivals->whenWritten, nullptr)) then();
        });
        return true;
    }

    // The batch is taken even when the reload was cancelled: the sets are then dropped here, and
    // the flag does not stay set.
    static void handOver(const Weak& weak, const OperationRef& operation, const std::shared_ptr<Arrivals>& arrivals) {
        auto sets = takeReady(arrivals);
        if (operation->isCancelled() || !startImport(weak, arrivals)) return;
        arrivals->import->add(std::move(sets));
    }

    // Drops what was not handed over and gives up the import if one was opened. `whenWritten` is
    // still unset wherever this is called, so a late report from the cache ends nothing a second
    // time; the caller goes on to fail().
    static void abandonImport(const std::shared_ptr<Arrivals>& arrivals) {
        takeReady(arrivals);
        if (arrivals->import) arrivals->import->abandon();
    }

    // The list arrived whole: the steps a list read whole takes, on the import.
    static void finishImport(const Weak& weak, const OperationRef& operation, const std::shared_ptr<Arrivals>& arrivals) {
        SYNC_INFO(kReload + " Converting request data...");
        if (operation->isCancelled()) {
            SYNC_INFO(kReload + " Converting request data skipped: operation cancelled");
            abandonImport(arrivals);
            fail(weak, operation, Error::operationCancelled());
            return;
        }
        SYNC_INFO(kReload + " Saving data to cache...");
        if (operation->isCancelled()) {
            SYNC_INFO(kReload + " Saving data to cache skipped: operation cancelled");
            abandonImport(arrivals);
            fail(weak, operation, Error::operationCancelled());
            return;
        }
        // Opens the import here for a list too short to have filled a batch: 40 sets never reach
        // the 64 that trigger a hand-over.
        if (!startImport(weak, arrivals)) {
            // Released meanwhile: its waiting completions were answered then.
            takeReady(arrivals);
            operation->finish();
            return;
        }
        // The rest has to go in before finish(), which closes the list.
        arrivals->import->add(takeReady(arrivals));
        arrivals->import->finish();
        auto written = [weak, operation, arrivals] { saved(weak, operation, arrivals->writeError); };
        // The write can have ended already, for instance with an error while the list was still
        // arriving; then nothing would call `whenWritten` any more.
        if (arrivals->written) written();
        else arrivals->whenWritten = std::move(written);
    }

    // Both write paths, the batched import and setCachedSets(), end here. A cancelled write is
    // told apart from a failed one, so that callers get operationCancelled and not an unknown
    // error.
    static void saved(const Weak& weak, const OperationRef& operation, const std::optional<DspParametersCacheError>& error) {
        if (!error) {
            succeed(weak, operation);
        } else if (error->isCancellation()) {
            // cancelReload() stopped the write.
            fail(weak, operation, Error::operationCancelled());
        } else {
            const std::string description = error->localizedDescription();
            SYNC_ERROR(kReload + " Failed saving data to cache: " + description);
            fail(weak, operation, Error::unknown(description));
        }
    }

    // The path for a list that did not go through the hook. It leaves the main thread for the
    // conversion and comes back to it in save().
    static void convert(const Weak& weak, const OperationRef& operation, std::vector<GenericRef> received) {        SYNC_INFO(kReload + " Converting request data...");
        if (operation->isCancelled()) {
            SYNC_INFO(kReload + " Converting request data skipped: operation cancelled");
            fail(weak, operation, Error::operationCancelled());
            return;
        }
        // A large list converts in a few parts side by side. Each model goes as soon as
        // its set is made, so the list is held in one form or the other, never both.
        struct Parts {
            std::vector<GenericRef> received;
            std::vector<std::shared_ptr<DspParametersSet>> sets;  // by list index
            std::atomic<std::size_t> left{0};
        };
        // Shared by the parts, because they go on after this function has returned.
        auto parts = std::make_shared<Parts>();
        parts->received = std::move(received);
        const std::size_t total = parts->received.size();
        // Sized before a part starts, so that the vector does not move and each part writes to its
        // own slots without a lock.
        parts->sets.resize(total);
        // One part per 500 models, between one and four: 499 gives 0 and is raised to 1, 1200
        // gives 2, 5000 gives 10 and is cut to 4. An empty list also gets one part, so save() is
        // still reached and writes an empty list.
        const std::size_t count = std::clamp<std::size_t>(total / kModelsPerConversionPart, 1, kConversionParts);
        // Set before the first part is queued, because a quick part may count down while the
        // others are still being added.
        parts->left = count;
        for (std::size_t part = 0; part < count; ++part) {
            foundation::globalQueue(foundation::QualityOfService::Utility).async([weak, operation, parts, part, count, total] {
                // Multiplying before dividing makes each range start where the one before ends,
                // with no model left out or taken twice: 1001 models in two parts give 0 to 500
                // and 500 to 1001.
                const std::size_t begin = total * part / count, end = total * (part + 1) / count;
                for (std::size_t i = begin; i < end; ++i) {
                    auto& generic = parts->received[i];
                    if (generic && !isMono(*generic)) parts->sets[i] = DspParametersConverter::parametersSet(*generic);
                    generic.reset();
                }
                // fetch_sub returns the value from before, so 1 means this is the last part. The
                // atomic step also makes the sets written by the other parts visible here.
                if (parts->left.fetch_sub(1) != 1) return;
                // The last part to end puts them together, in the list's order.
                std::vector<std::shared_ptr<DspParametersSet>> all;
                all.reserve(total);
                for (auto& set : parts->sets)
                    if (set) all.push_back(std::move(set));
                parts->sets.clear();
                foundation::mainQueue().async(
                    [weak, operation, sets = std::move(all)]() mutable { save(weak, operation, std::move(sets)); });
            });
        }
    }

    // Cancellation is looked at again, since the conversion ran elsewhere and cancelReload() may
    // have been called meanwhile.
    static void save(const Weak& weak, const OperationRef& operation, std::vector<std::shared_ptr<DspParametersSet>> sets) {
        SYNC_INFO(kReload + " Saving data to cache...");
        if (operation->isCancelled()) {
            SYNC_INFO(kReload + " Saving data to cache skipped: operation cancelled");
            fail(weak, operation, Error::operationCancelled());
            return;
        }
        auto self = weak.lock();
        if (!self) {
            // Released meanwhile: its waiting completions were answered then.
            operation->finish();
            return;
        }
        // cancelReload() stops the write before it began or between two sets.
        self->cache_->setCachedSets(std::move(sets), [weak, operation](const std::optional<DspParametersCacheError>& error) {
            saved(weak, operation, error);
        });
    }

    static void succeed(const Weak& weak, const OperationRef& operation) {
        SYNC_INFO(kReload + " Done");
        complete(weak, operation, std::nullopt);
        // The answer, its models and the converted sets went in small blocks that the
        // allocator keeps for the process unless asked; for a large account that is
        // several times what the list itself takes. A little later, once the cache's
        // writer and the live list have let go of theirs too.
        foundation::RunLoop::main().scheduleTimer(
            kTrimAfterReload, false, [](foundation::Timer&) { ::malloc_trim(0); }, foundation::RunLoopMode::Common);
    }

    // Logs a cancellation and a real failure differently, then ends the reload with the error
    // through complete().
    static void fail(const Weak& weak, const OperationRef& operation, const Error& error) {
        if (error.kind() == Error::Kind::operationCancelled) {
            SYNC_ERROR(kReload + " Skipped: Operation cancelled");
        } else {
            SYNC_ERROR(kReload + " Failed: " + error.localizedDescription());
        }
        complete(weak, operation, error);
    }

    // The waiting completions are taken out and the reload stops being current before
    // any of them runs, so a completion that asks for another reload gets a new one.
    static void complete(const Weak& weak, const OperationRef& operation, const std::optional<Error>& error) {
        std::vector<Completion> waiting;
        if (auto self = weak.lock()) {
            // After a restart the field already names the newer reload, and the old one must not
            // clear that.
            if (self->reloadOperation_.lock() == operation) self->reloadOperation_.reset();
            // Nothing is found when no caller waits, or when restartReload() has moved the
            // completions to the newer reload.
            auto it = self->reloadCompletionHandlers_.find(operation);
            if (it != self->reloadCompletionHandlers_.end()) {
                waiting = std::move(it->second);
                self->reloadCompletionHandlers_.erase(it);
            }
        }
        for (const auto& completion : waiting) {
            if (completion) completion(error);
        }
        // Comes last, so the completions run while this reload still holds the queue's slot; what
        // they queue starts after it. It is reached even when the synchronizer is gone.
        operation->finish();
    }
};

// The queued steps of the edits.
struct DspParametersSynchronizer::Edits {
    using Weak = std::weak_ptr<DspParametersSynchronizer>;

    // The request and answer of both delete forms.
    static OperationRef deleteOperation(const Weak& weak, std::string id, std::string prefix,
                                        std::shared_ptr<EditOnce> once) {
        return AsyncBlockOperation::create([weak, id = std::move(id), prefix = std::move(prefix),
                                            once](const OperationRef& operation) {
            SYNC_INFO(prefix + "... Starting queued operation");
            if (operation->isCancelled()) {
                onMain([once] { (*once)(Error::operationCancelled()); });
                operation->finish();
                return;
            }
            kestro::DspParametersAPI::deleteDspParams(id, [weak, prefix, once, operation](std::optional<kestro::Error> error) {
                if (error) {
                    const std::string description = error->localizedDescription();
                    SYNC_ERROR(prefix + "... Kestro request failed with error: " + description);
                    (*once)(Error::unknown(description));
                } else {
                    SYNC_INFO(prefix + "... Done");
                    (*once)(std::nullopt);
                }
                // Done after a failed request too: a cached copy, if there was one, went before
                // this operation was queued, so the selection must not depend on the backend's
                // answer.
                if (auto self = weak.lock()) self->resetSelectionToNewest();
                operation->finish();
            });
        });
    }

    // The local edit named `token`: its mark goes once the backend has answered.
    static OperationRef updateOperation(const Weak& weak, std::shared_ptr<DspParametersSet> parameters, std::string token,
                                        std::string prefix, std::shared_ptr<EditOnce> once) {
        return AsyncBlockOperation::create([weak, parameters = std::move(parameters), token = std::move(token),
                                            prefix = std::move(prefix), once](const OperationRef& operation) {
            SYNC_INFO(prefix + "... Starting queued operation");
            // The backend has not heard of the edit, so its mark in the cache is left alone here.
            if (operation->isCancelled()) {
                onMain([once] { (*once)(Error::operationCancelled()); });
                operation->finish();
                return;
            }
            // Made when the operation runs, not when it was queued. The set is shared, so the body
            // carries the values it has at that moment.
            auto body = DspParametersConverter::genericParameters(*parameters);
            // The id is passed to the request as its own argument. The body is stripped of the
            // fields that identify the set, its owner and its state, and keeps the name and values
            // the converter put in.
            body->id.reset();
            body->stableId.reset();
            body->userId.reset();
            body->hearingProfileId.reset();
            body->timestamp.reset();
            body->isDefault.reset();
            // An edited set goes out as manual, whatever algorithm it carried before.
            body->optimizationAlgorithmId = kManualAlgorithm;
            kestro::DspParametersAPI::updateDspParams(
                parameters->id(), body,
                [weak, id = parameters->id(), token, prefix, once, operation](GenericRef, std::optional<kestro::Error> error) {
                    if (error) {
                        const std::string description = error->localizedDescription();
                        SYNC_ERROR(prefix + "... Failed with error: " + description);
                        (*once)(Error::unknown(description));
                    } else {
                        SYNC_INFO(prefix + "... Done");
                        (*once)(std::nullopt);
                    }
                    // Answered either way: from now on it is a cached set like the others.
                    if (auto self = weak.lock()) {
                        // The token goes from the list of edits under way, and the mark goes from
                        // the cache. With the token alone removed, the next sendLocalEdits() would
                        // find the mark and send the edit again.
                        self->queuedEdits_.erase(token);
                        self->cache_->finishLocalEdit(id, token);
                    }
                    operation->finish();
                });
        });
    }

    // The common end of an add that brought no usable set: the caller gets the description as an
    // unknown error and the queue is freed.
    static void addFailed(const std::string& prefix, const std::shared_ptr<AddOnce>& once,
                          const OperationRef& operation, const std::string& description) {
        SYNC_ERROR(prefix + "... Failed with error: " + description);
        (*once)(std::nullopt, Error::unknown(description));
        operation->finish();
    }

    static void addSave(const Weak& weak, const std::string& prefix, const std::shared_ptr<AddOnce>& once,
                        const OperationRef& operation, const GenericRef& created) {
        SYNC_INFO(prefix + "... Saving added parameters to cache");
        // Without an id the set could be neither selected nor named to the caller, so such an
        // answer counts as a failed add.
        if (!created->id) {
            addFailed(prefix, once, operation, Error::wrongResponse().localizedDescription());
            return;
        }
        auto self = weak.lock();
        if (!self) {
            // Signed out meanwhile: the set is on the backend but neither cached nor selected.
            (*once)(std::nullopt, Error::operationCancelled());
            operation->finish();
            return;
        }
        const std::string id = *created->id;
        auto set = DspParametersConverter::parametersSet(*created);
        self->cache_->importSet(set, [weak, prefix, once, operation, id, set](const std::optional<DspParametersCacheError>& error) {
            auto self = weak.lock();
            if (error) {
                // The backend has it: that is the outcome the caller hears. The local
                // copy comes at the next reload.
                SYNC_ERROR(prefix + "... Saving the created set to cache failed with error: " + error->message() +
                           "; saving it again at the next reload");
                // Kept in memory, not on disk, until saveUnsavedSets() tries again. The add itself
                // goes on as a success below.
                if (self) self->unsavedSets_.push_back(set);
            }
            SYNC_INFO(prefix + "... Done: created set's ID = " + id);
            // Selected before the caller is answered, so a completion that reads
            // selectedProfileId() finds the new set. This holds even when the cache write failed.
            if (self) self->setSelectedProfileId(id);
            (*once)(id, std::nullopt);
            operation->finish();
        });
    }

    static OperationRef addOperation(const Weak& weak, std::shared_ptr<DspParametersSet> parameters, std::string name,
                                     std::string prefix, std::shared_ptr<AddOnce> once) {
        return AsyncBlockOperation::create([weak, parameters = std::move(parameters), name = std::move(name),
                                            prefix = std::move(prefix), once](const OperationRef& operation) {
            SYNC_INFO(prefix + "... Starting queued operation");
            if (operation->isCancelled()) {
                onMain([once] { (*once)(std::nullopt, Error::operationCancelled()); });
                operation->finish();
                return;
            }
            auto body = DspParametersConverter::genericParameters(*parameters);
            // A new set is not the default one, even when it was made from a set that is.
            body->isDefault = false;
            // The backend names the new set; addSave() reads the id from the answer.
            body->id.reset();
            body->name = name;
            body->optimizationAlgorithmId = kManualAlgorithm;
            // One handler for both requests below, so the two ways of adding end alike.
            auto answer = [weak, prefix, once, operation](GenericRef created, std::optional<kestro::Error> error) {
                if (error) {
                    addFailed(prefix, once, operation, error->localizedDescription());
                } else if (!created) {
                    addFailed(prefix, once, operation, Error::wrongResponse().localizedDescription());
                } else {
                    addSave(weak, prefix, once, operation, created);
                }
            };
            const std::string hearingProfileId = parameters->hearingProfileId();
            // The flat profile's id is treated like an empty one: the set is then added for the
            // user and not for a hearing profile.
            if (!hearingProfileId.empty() && hearingProfileId != configuration::Config::flatProfileId()) {
                SYNC_INFO(prefix + "... Adding for hearing profile " + hearingProfileId);
                kestro::DspParametersAPI::addDspParamsForHearingProfile(hearingProfileId, body, answer);
            } else {
                SYNC_INFO(prefix + "... Hearing profile id is empty, adding for me");
                kestro::DspParametersAPI::addDspParamsForMe(body, answer);
            }
        });
    }
};

// Two steps, because start() needs weak_from_this(), which yields an empty pointer until a
// shared_ptr owns the object. Called from the constructor, its observers would hold nothing.
std::shared_ptr<DspParametersSynchronizer> DspParametersSynchronizer::create(std::shared_ptr<DspParametersCache> cache) {
    std::shared_ptr<DspParametersSynchronizer> synchronizer(new DspParametersSynchronizer(std::move(cache)));
    synchronizer->start();
    return synchronizer;
}

DspParametersSynchronizer::DspParametersSynchronizer(std::shared_ptr<DspParametersCache> cache)
    : requestsQueue_(foundation::OperationQueue::create()) {
    SYNC_INFO("DSP parameters synchronizer initialized");
    cache_ = std::move(cache);
    // One at a time: edits reach the backend in the order they were queued, and a reload does not
    // fetch the list while an edit's request is running.
    requestsQueue_->setMaxConcurrentOperationCount(1);
    requestsQueue_->setQualityOfService(foundation::QualityOfService::UserInitiated);
}

// Observers first, then the first reload, so the queue's count is already watched when that reload
// and any unanswered edits are added.
void DspParametersSynchronizer::start() {
    std::weak_ptr<DspParametersSynchronizer> weak = weak_from_this();
    countObserverToken_ = requestsQueue_->addOperationCountObserver([weak](std::size_t count) {
        // The state the rule reads lives on the main thread; a count change from a worker
        // (a cancelled operation ending without running) is looked at there.
        if (foundation::RunLoop::isMainThread()) {
            if (auto self = weak.lock()) self->observeValue("operationCount", count);
            return;
        }
        // The count that was reported may be out of date by the time the main thread gets here, so
        // it is read afresh.
        foundation::mainQueue().async([weak] {
            if (auto self = weak.lock()) self->observeValue("operationCount", self->requestsQueue_->operationCount());
        });
    });
    rebuildToken_ = foundation::NotificationCenter::defaultCenter().addObserver(
        DspParametersCache::kDidRebuildNotification, cache_.get(), nullptr, [weak](const foundation::Notification&) {
            if (auto self = weak.lock()) self->cacheWasRebuilt();
        });
    // A cache that waited for its key starts empty: what a reload wrote meanwhile failed.
    openToken_ = foundation::NotificationCenter::defaultCenter().addObserver(
        DspParametersCache::kDidOpenNotification, cache_.get(), nullptr, [weak](const foundation::Notification&) {
            if (auto self = weak.lock()) self->cacheDidOpen();
        });
    reload();
}

// A reload under way is replaced and not joined, because part of its work came before the cache
// opened. restartReload() carries its waiting completions over.
void DspParametersSynchronizer::cacheDidOpen() {
    SYNC_INFO("The profile cache opened: reloading DSP parameters from the backend");
    if (currentReload()) restartReload();
    else reload();
}

void DspParametersSynchronizer::cacheWasRebuilt() {
    SYNC_INFO("The profile cache was rebuilt: reloading DSP parameters from the backend");
    // A reload under way may have written to the old file; a new one fills the new file.
    if (currentReload()) restartReload();
    else reload();
}

// By now lock() on the weak pointers held by the callbacks gives null, so they no longer reach the
// members. The callers still waiting have to be answered from here or by operations already
// running.
DspParametersSynchronizer::~DspParametersSynchronizer() {
    SYNC_INFO("DSP parameters synchronizer deinitialized");
    // Removed before the cancelling below, which changes the operation count.
    requestsQueue_->removeOperationCountObserver(countObserverToken_);
    // Nothing queued before a sign-out may reach the backend after it, under whatever
    // token is set then. Work already running ends by itself.
    for (const auto& operation : requestsQueue_->operations()) {
        operation->cancel();
        // A running operation answers its caller itself when its request ends, so its abandon
        // handler is not used.
        if (operation->isExecuting()) continue;
        auto it = abandonHandlers_.find(operation);
        // Posted and not called, so the caller's code runs outside this destructor. Should the
        // cancelled operation's block run as well, `once` drops the second answer.
        if (it != abandonHandlers_.end() && it->second) foundation::mainQueue().async(std::move(it->second));
    }
    abandonHandlers_.clear();
    for (auto& [operation, completions] : reloadCompletionHandlers_) {
        for (auto& completion : completions) {
            if (!completion) continue;
            // Reload completions are answered here even when the reload is running: complete()
            // will find no synchronizer and so no list of them.
            foundation::mainQueue().async([completion = std::move(completion)] { completion(Error::operationCancelled()); });
        }
    }
    reloadCompletionHandlers_.clear();
    // A list still arriving is not kept: its write would hold the erase until it ended.
    if (auto reload = reloadOperation_.lock(); reload && reload->isExecuting()) cache_->cancelImport();
    // Comes after the import was stopped, so that the erase does not wait behind a long write.
    cache_->erase();
}

std::optional<std::string> DspParametersSynchronizer::selectedProfileId() const {
    return foundation::UserDefaults::standard().stringForKey(SelectedProfileIdKey);
}

// The selection is kept in the user defaults and so outlasts the process. Without an id the entry
// is removed, and selectedProfileId() gives none.
void DspParametersSynchronizer::setSelectedProfileId(const std::optional<std::string>& id) {
    if (id) foundation::UserDefaults::standard().set(SelectedProfileIdKey, foundation::Value(*id));
    else foundation::UserDefaults::standard().removeObject(SelectedProfileIdKey);
}

bool DspParametersSynchronizer::isReloading() const { return currentReload() != nullptr; }

// The field is a weak pointer: it does not keep a reload alive, and one that was let go reads as
// no reload.
DspParametersSynchronizer::OperationRef DspParametersSynchronizer::currentReload() const {
    auto operation = reloadOperation_.lock();
    // A finished reload can no longer serve a completion.
    if (operation && (operation->isFinished() || operation->isCancelled())) return nullptr;
    return operation;
}

// Asks for a fresh list, or joins the reload that is under way. Earlier leftovers are dealt with
// first, in either case.
void DspParametersSynchronizer::reload(Completion completion) {
    SYNC_INFO(kReload);
    saveUnsavedSets();
    // Before the reload is queued, so that the new list is fetched after these edits were
    // answered. If a reload is already in the queue, the count observer moves it behind them.
    sendLocalEdits();
    if (auto current = currentReload()) {
        SYNC_INFO(kReload + " Skipped: already in progress");
        if (completion) reloadCompletionHandlers_[current].push_back(std::move(completion));
        return;
    }
    // The operation holds the synchronizer weakly, so a reload still in the queue does not keep it
    // alive after a sign-out.
    std::weak_ptr<DspParametersSynchronizer> weak = weak_from_this();
    auto operation = AsyncBlockOperation::create([weak](const OperationRef& self) { Reload::run(weak, self); });
    // Set before the operation is added: adding changes the count, and observeValue() must already
    // see this reload as the current one.
    reloadOperation_ = operation;
    requestsQueue_->addOperation(operation);
    if (completion) reloadCompletionHandlers_[operation].push_back(std::move(completion));
    SYNC_INFO(kReload + " Operation added to the queue, exit");
}

// Stops the reload without answering its completions. They stay filed under the operation, and
// complete() answers them when one of its steps sees the cancellation, unless restartReload()
// moves them first.
void DspParametersSynchronizer::cancelReload() {
    SYNC_INFO(kCancelling);
    if (auto current = reloadOperation_.lock()) {
        current->cancel();
        // Cleared at once, so a reload() that follows queues a new operation and does not join the
        // one winding down.
        reloadOperation_.reset();
        cache_->cancelImport();
        SYNC_INFO(kCancelling + " Done");
    } else {
        SYNC_INFO(kCancelling + " Skipped: reloading is not in progress");
    }
}

// Keeps the reload behind the edits. With the queue holding reload and update, the last entry is
// the update, so the reload is cancelled and a new one goes to the end; its list then includes the
// update.
void DspParametersSynchronizer::observeValue(const std::string& keyPath, std::size_t newCount) {
    if (keyPath != "operationCount" || newCount < 1) return;
    SYNC_INFO(kHandling);
    auto current = currentReload();
    if (!current) {
        SYNC_INFO(kHandling + " Skipped: reloading is not in progress");
        return;
    }
    const auto operations = requestsQueue_->operations();
    if (operations.empty()) return;
    if (operations.back() == current) {
        SYNC_INFO(kHandling + " Reloading is last operation, do nothing");
    } else {
        SYNC_INFO(kHandling + " Reloading is not last operation, postponing");
        // Adding the new reload changes the count and brings this method round again. It then
        // finds the reload last and stops, so there is no endless restarting.
        restartReload();
    }
    SYNC_INFO(kHandling + " Done");
}

void DspParametersSynchronizer::restartReload() {
    // Held here because cancelReload() clears the field, and the waiting completions are filed
    // under this operation. Callers make sure there is a current reload.
    const OperationRef first = currentReload();
    cancelReload();
    // Without a completion: the callers who wait are moved over below and need no new entry.
    reload();
    auto waiting = reloadCompletionHandlers_.find(first);
    if (waiting == reloadCompletionHandlers_.end()) return;
    std::vector<Completion> moved = std::move(waiting->second);
    reloadCompletionHandlers_.erase(waiting);
    if (auto second = currentReload()) {
        auto& list = reloadCompletionHandlers_[second];
        // Added behind completions the new reload may already have, so none of either is lost.
        list.insert(list.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    } else {
        // No reload came of it, so those who waited hear that theirs was cancelled.
        for (auto& completion : moved) {
            if (completion) completion(Error::operationCancelled());
        }
    }
}

// Queues an edit together with the handler that answers its caller if the synchronizer goes before
// the edit starts. The destructor is the one place that runs these handlers.
void DspParametersSynchronizer::enqueue(const OperationRef& operation, std::function<void()> abandon) {
    for (auto it = abandonHandlers_.begin(); it != abandonHandlers_.end();) {
        // Keys are weak, so an operation that has ended and been let go leaves an expired entry.
        // Clearing them at each enqueue keeps the map from growing.
        if (it->first.expired()) it = abandonHandlers_.erase(it);
        else ++it;
    }
    // Filed before the operation is added, since adding it may set off the count observer and a
    // restart of the reload.
    abandonHandlers_[operation] = std::move(abandon);
    requestsQueue_->addOperation(operation);
}

// Relies on allParametersSets() putting the set to be selected at the front. With an empty cache
// the selection is removed.
void DspParametersSynchronizer::resetSelectionToNewest() {
    const auto sets = cache_->allParametersSets();
    if (sets.empty()) setSelectedProfileId(std::nullopt);
    else setSelectedProfileId(sets.front()->id());
}

void DspParametersSynchronizer::saveUnsavedSets() {
    std::weak_ptr<DspParametersSynchronizer> weak = weak_from_this();
    // The list is emptied before the first import, because a failing one puts its set back into
    // the same list. The loop runs over the taken copy, and a set that fails again waits for the
    // next reload.
    for (auto& set : std::exchange(unsavedSets_, {})) {
        const std::string prefix = "Saving the created set with id " + set->id() + " to cache again";
        SYNC_INFO(prefix + "...");
        cache_->importSet(set, [weak, set, prefix](const std::optional<DspParametersCacheError>& error) {
            if (!error) {
                SYNC_INFO(prefix + "... Done");
                return;
            }
            SYNC_ERROR(prefix + "... Failed with error: " + error->message() + "; trying again at the next reload");
            if (auto self = weak.lock()) self->unsavedSets_.push_back(set);
        });
    }
}

void DspParametersSynchronizer::sendLocalEdits() {
    // Edits of an earlier launch, or kept from a damaged file, that the backend never
    // answered; the ones this launch has queued are on their way.
    for (auto& edit : cache_->localEdits()) {
        // Without the token check, each reload made before the backend's answer would queue the
        // same edit once more.
        if (!edit.set || queuedEdits_.count(edit.token)) continue;
        const std::string prefix = "Sending the unanswered local edit of parameters with id " + edit.set->id();
        SYNC_INFO(prefix + "...");
        queuedEdits_.insert(edit.token);
        auto once = makeOnce(Completion());
        // No caller waits for these edits, so there is no handler to run at a sign-out; the
        // destructor skips an empty one.
        enqueue(Edits::updateOperation(weak_from_this(), edit.set, edit.token, prefix, once), nullptr);
    }
}

void DspParametersSynchronizer::forgetUnsavedSet(const std::string& id) {
    // A later edit or delete of the set is what the cache gets; the created copy would undo it.
    std::erase_if(unsavedSets_, [&](const auto& set) { return set->id() == id; });
}

// Answers from the cache when it can, otherwise asks the backend directly, outside the queue, so
// this does not wait for edits or a reload.
void DspParametersSynchronizer::getParameters(const std::string& withID, GetCompletion completion) {
    const std::string prefix = "Getting parameters with ID: " + withID;
    SYNC_INFO(prefix + "...");
    // A cached set without parameters counts as missing and is fetched. When the cache serves, the
    // completion runs before this method returns.
    if (auto cached = cache_->parametersSet(withID); cached && cached->hasParameters()) {
        SYNC_INFO(prefix + "... Found cached parameters, done");
        if (completion) completion(cached, std::nullopt);
        SYNC_INFO(prefix + "... Exit");
        return;
    }
    SYNC_INFO(prefix + "... Cached parameters not found, requesting");
    auto once = std::make_shared<GetOnce>(
        [completion = std::move(completion)](std::shared_ptr<DspParametersSet> set, std::optional<Error> error) {
            if (completion) completion(std::move(set), error);
        });
    std::weak_ptr<DspParametersSynchronizer> weak = weak_from_this();
    kestro::DspParametersAPI::getDspParamsByID(withID, [weak, prefix, once, withID](GenericRef data,
                                                                                   std::optional<kestro::Error> error) {
        if (error) {
            const std::string description = error->localizedDescription();
            SYNC_ERROR(prefix + "... Failed with error: " + description);
            (*once)(nullptr, Error::unknown(description));
            return;
        }
        if (!data) {
            SYNC_ERROR(prefix + "... Failed with error: data is empty");
            (*once)(nullptr, Error::wrongResponse());
            return;
        }
        // The answer came after a sign-out: it is not written to the cache, and the caller hears
        // of a cancellation.
        auto self = weak.lock();
        if (!self) {
            (*once)(nullptr, Error::operationCancelled());
            return;
        }
        self->cache_->importSet(DspParametersConverter::parametersSet(*data),
                                [weak, prefix, once, withID](const std::optional<DspParametersCacheError>& cacheError) {
                                    // Unlike in an add, a failed cache write fails the whole call,
                                    // because the caller is handed the cached set.
                                    if (cacheError) {
                                        const std::string description = cacheError->localizedDescription();
                                        SYNC_ERROR(prefix + "... Database import failed with error: " + description);
                                        (*once)(nullptr, Error::unknown(description));
                                        return;
                                    }
                                    auto self = weak.lock();
                                    // Read back under the id that was asked for, so the caller
                                    // gets the cache's own object. If the backend sent a set with
                                    // another id, or the synchronizer has gone, nothing is found
                                    // and the call fails.
                                    auto stored = self ? self->cache_->parametersSet(withID) : nullptr;
                                    if (stored) {
                                        SYNC_INFO(prefix + "... Done");
                                        (*once)(stored, std::nullopt);
                                    } else {
                                        SYNC_ERROR(prefix +
                                                   "... Database import failed with error: cannot find default "
                                                   "parameters in database");
                                        (*once)(nullptr, Error::defaultParametersNotFound());
                                    }
                                });
    });
    SYNC_INFO(prefix + "... Exit");
}

// The backend comes first, since the id the set is cached and selected under is in its answer. The
// caller gets that id.
void DspParametersSynchronizer::add(std::shared_ptr<DspParametersSet> parameters, const std::string& withName,
                                    AddCompletion completion) {
    if (!parameters) {
        SYNC_ERROR("Adding parameters with name " + withName + "... Failed with error: no parameter set given");
        if (completion) completion(std::nullopt, Error::unknown("No parameter set given"));
        return;
    }
    const std::string prefix = "Adding parameters with name " + withName;
    SYNC_INFO(prefix + "...");
    auto once = std::make_shared<AddOnce>(
        [completion = std::move(completion)](std::optional<std::string> id, std::optional<Error> error) {
            if (completion) completion(id, error);
        });
    auto operation = Edits::addOperation(weak_from_this(), std::move(parameters), withName, prefix, once);
    // Shares `once` with the operation, so the caller is answered once whether the add ran, failed
    // or was abandoned in the queue.
    enqueue(operation, [once] { (*once)(std::nullopt, Error::operationCancelled()); });
    SYNC_INFO(prefix + "... Operation queued, exit");
}

// The edit is stored locally under a token first and queued for the backend from the cache's
// callback, so nothing is sent that the cache failed to keep. The completion waits for the
// backend's answer.
void DspParametersSynchronizer::update(std::shared_ptr<DspParametersSet> parameters, Completion completion) {
    if (!parameters) {
        SYNC_ERROR("Updating parameters... Failed with error: no parameter set given");
        if (completion) completion(Error::unknown("No parameter set given"));
        return;
    }
    const std::string prefix = "Updating parameters with id " + parameters->id();
    SYNC_INFO(prefix + "...");
    forgetUnsavedSet(parameters->id());
    SYNC_INFO(prefix + "... Importing to cache...");
    auto once = makeOnce(std::move(completion));
    std::weak_ptr<DspParametersSynchronizer> weak = weak_from_this();
    // Marked in the cache until the backend answers, so that an edit the backend never
    // heard of (the app quit first) is sent at a later reload.
    std::string token = newEditToken();
    // Listed before the cache is asked to store the mark. A reload that came between the storing
    // and the queueing would otherwise take the edit for a leftover and send it as well.
    queuedEdits_.insert(token);
    cache_->importLocalEdit(parameters, token, [weak, parameters, token, prefix, once](const std::optional<DspParametersCacheError>& error) {
        if (error) {
            const std::string description = error->localizedDescription();
            SYNC_ERROR(prefix + "... Importing to cache failed with error: " + description);
            // The edit was not stored and will not be sent, so its token is no longer under way.
            if (auto self = weak.lock()) self->queuedEdits_.erase(token);
            (*once)(Error::unknown(description));
            return;
        }
        SYNC_INFO(prefix + "... Importing to cache done");
        if (auto self = weak.lock()) {
            // Adding the operation may push a waiting reload behind it, so the reload does not
            // bring back the values from before the edit.
            self->enqueue(Edits::updateOperation(weak, parameters, token, prefix, once),
                          [once] { (*once)(Error::operationCancelled()); });
        } else {
            (*once)(Error::operationCancelled());
        }
        SYNC_INFO(prefix + "... Sync operation queued, exit");
    });
    SYNC_INFO(prefix + "... Exit");
}

// The same order as an update: the cache first, then the backend. When the cache cannot delete the
// set, no request is queued and the caller gets the error.
void DspParametersSynchronizer::deleteParameters(std::shared_ptr<DspParametersSet> parameters, Completion completion) {
    if (!parameters) {
        SYNC_ERROR("Deleting parameters... Failed with error: no parameter set given");
        if (completion) completion(Error::unknown("No parameter set given"));
        return;
    }
    const std::string prefix = "Deleting parameters with id " + parameters->id();
    SYNC_INFO(prefix + "...");
    forgetUnsavedSet(parameters->id());
    SYNC_INFO(prefix + "... Deleting from cache...");
    auto once = makeOnce(std::move(completion));
    std::weak_ptr<DspParametersSynchronizer> weak = weak_from_this();
    cache_->deleteSet(parameters, [weak, parameters, prefix, once](const std::optional<DspParametersCacheError>& error) {
        if (error) {
            const std::string description = error->localizedDescription();
            SYNC_ERROR("Deleting parameters: " + parameters->description() +
                       "... Deleting from cache failed with error: " + description);
            (*once)(Error::unknown(description));
            return;
        }
        SYNC_INFO(prefix + "... Deleting from cache done");
        if (auto self = weak.lock()) {
            // The set is out of the cache by now. A reload waiting in the queue is moved behind
            // this request, so it does not fetch the list before the delete was answered.
            self->enqueue(Edits::deleteOperation(weak, parameters->id(), prefix, once),
                          [once] { (*once)(Error::operationCancelled()); });
        } else {
            (*once)(Error::operationCancelled());
        }
        SYNC_INFO(prefix + "... Sync operation queued");
    });
    SYNC_INFO(prefix + "... Exit");
}

// With a cached copy this hands over to the other form, which removes that copy first. Otherwise
// there is nothing local to delete and the request is queued at once.
void DspParametersSynchronizer::deleteParameters(const std::string& parametersWithId, Completion completion) {
    const std::string prefix = "Deleting parameters with ID: " + parametersWithId;
    SYNC_INFO(prefix + "...");
    // Needed here as well: a created set whose cache write failed is not found in the cache, so
    // the other form would not be reached, and the next reload would save the deleted set again.
    forgetUnsavedSet(parametersWithId);
    if (auto cached = cache_->parametersSet(parametersWithId)) {
        SYNC_INFO(prefix + "... Found cached set, using another method");
        deleteParameters(cached, std::move(completion));
    } else {
        SYNC_INFO(prefix + "... There is no cached set, querying Kestro request");
        // The completion is moved in one branch or the other, so it is still whole here.
        auto once = makeOnce(std::move(completion));
        enqueue(Edits::deleteOperation(weak_from_this(), parametersWithId, prefix, once),
                [once] { (*once)(Error::operationCancelled()); });
    }
    SYNC_INFO(prefix + "... Exit");
}

}  // namespace app
