#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/run_loop.h"

namespace foundation {

// Owns one subscription (or any clean-up). Disposing runs the clean-up once; the
// handle going out of scope disposes it too.
class Disposable {
public:
    Disposable() = default;
    explicit Disposable(std::function<void()> onDispose)
        : state_(std::make_shared<State>(std::move(onDispose))) {}
    Disposable(Disposable&&) noexcept = default;
    Disposable& operator=(Disposable&& other) noexcept {
        if (this != &other) {
            dispose();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Disposable(const Disposable&) = delete;
    Disposable& operator=(const Disposable&) = delete;
    ~Disposable() { dispose(); }

    void dispose() {
        if (!state_) return;
        if (state_->disposed.exchange(true)) return;
        auto action = std::move(state_->action);
        state_->action = nullptr;
        if (action) action();
    }
    bool isDisposed() const { return !state_ || state_->disposed.load(); }

    // Hands the subscription to `bag`, which disposes it when it goes.
    void disposedBy(class DisposeBag& bag) &&;

private:
    struct State {
        explicit State(std::function<void()> a) : action(std::move(a)) {}
        std::atomic<bool> disposed{false};
        std::function<void()> action;
    };
    std::shared_ptr<State> state_;
};

// Disposes everything put in it when it is destroyed (or on dispose()).
class DisposeBag {
public:
    DisposeBag() = default;
    DisposeBag(const DisposeBag&) = delete;
    DisposeBag& operator=(const DisposeBag&) = delete;
    ~DisposeBag() { dispose(); }

    void insert(Disposable d) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(d));
    }
    void dispose() {
        std::vector<Disposable> items;
        {
            std::lock_guard lock(mutex_);
            items.swap(items_);
        }
        for (auto& d : items) d.dispose();  // outside the lock: clean-ups may call back
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Disposable> items_;
};

inline void Disposable::disposedBy(DisposeBag& bag) && { bag.insert(std::move(*this)); }

namespace reactive_detail {

// The subscriber list of a subject. Emission copies the list under the lock and calls
// out without it, so subscribers may subscribe, dispose (themselves too) or emit.
template <class T>
class SubscriberList {
public:
    struct Entry {
        explicit Entry(std::function<void(const T&)> f) : fn(std::move(f)) {}
        std::function<void(const T&)> fn;
        std::atomic<bool> active{true};
        std::atomic<std::uint64_t> lastVersion{0};  // newest value delivered (+1)
        // One delivery at a time per subscriber, as observers expect; recursive so a
        // subscriber may emit to its own subject from inside its callback.
        std::recursive_mutex delivering;
    };
    using EntryRef = std::shared_ptr<Entry>;

    EntryRef add(std::function<void(const T&)> fn) {
        auto e = std::make_shared<Entry>(std::move(fn));
        entries_.push_back(e);
        return e;
    }
    void remove(const Entry* e) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->get() == e) {
                entries_.erase(it);
                return;
            }
        }
    }
    std::vector<EntryRef> snapshot() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

    // Delivers value number `version` unless the entry already saw a newer one (a
    // replay racing an emission from another thread must not go back in time).
    static void deliver(const EntryRef& e, std::uint64_t version, const T& value) {
        if (!e->active.load()) return;
        std::lock_guard lock(e->delivering);
        if (e->lastVersion.load() > version) return;
        e->lastVersion.store(version + 1);
        e->fn(value);
    }

private:
    std::vector<EntryRef> entries_;
};

}  // namespace reactive_detail

// A stream of values. Subscribing returns the Disposable that ends the subscription.
template <class T>
class Observable {
public:
    using Observer = std::function<void(const T&)>;
    using SubscribeFn = std::function<Disposable(Observer)>;

    explicit Observable(SubscribeFn subscribe)
        : subscribe_(std::make_shared<const SubscribeFn>(std::move(subscribe))) {}

    [[nodiscard]] Disposable subscribe(Observer observer) const { return (*subscribe_)(std::move(observer)); }

    template <class F, class U = std::decay_t<std::invoke_result_t<F&, const T&>>>
    Observable<U> map(F f) const {
        auto upstream = *this;
        return Observable<U>([upstream, f = std::move(f)](typename Observable<U>::Observer obs) {
            return upstream.subscribe([f, obs = std::move(obs)](const T& v) { obs(f(v)); });
        });
    }

    template <class P>
    Observable<T> filter(P pred) const {
        auto upstream = *this;
        return Observable<T>([upstream, pred = std::move(pred)](Observer obs) {
            return upstream.subscribe([pred, obs = std::move(obs)](const T& v) {
                if (pred(v)) obs(v);
            });
        });
    }

    // Drops values equal to the previous one (per subscription).
    Observable<T> distinctUntilChanged() const {
        auto upstream = *this;
        return Observable<T>([upstream](Observer obs) {
            struct Last {
                std::mutex mutex;
                std::optional<T> value;
            };
            auto last = std::make_shared<Last>();
            return upstream.subscribe([last, obs = std::move(obs)](const T& v) {
                {
                    std::lock_guard lock(last->mutex);
                    if (last->value && *last->value == v) return;
                    last->value = v;
                }
                obs(v);
            });
        });
    }

    // Delivers on the main run loop; nothing is delivered after disposal.
    Observable<T> observeOnMain() const {
        auto upstream = *this;
        return Observable<T>([upstream](Observer obs) {
            auto alive = std::make_shared<std::atomic<bool>>(true);
            auto shared = std::make_shared<const Observer>(std::move(obs));
            auto inner = std::make_shared<Disposable>(upstream.subscribe([alive, shared](const T& v) {
                RunLoop::main().post([alive, shared, v] {
                    if (alive->load()) (*shared)(v);
                });
            }));
            return Disposable([alive, inner] {
                alive->store(false);
                inner->dispose();
            });
        });
    }

    // 0, 1, 2, ... every `seconds` on the main run loop (in every run-loop mode).
    static Observable<std::int64_t> interval(double seconds)
        requires std::same_as<T, std::int64_t>
    {
        return Observable<std::int64_t>([seconds](Observer obs) {
            auto count = std::make_shared<std::int64_t>(0);
            TimerRef timer = RunLoop::main().scheduleTimer(
                seconds, true, [count, obs = std::move(obs)](Timer&) { obs((*count)++); }, RunLoopMode::Common);
            return Disposable([timer] { timer->invalidate(); });
        });
    }

private:
    std::shared_ptr<const SubscribeFn> subscribe_;
};

// Emits to the subscribers present at the time of each onNext.
template <class T>
class PublishSubject : public Observable<T> {
public:
    PublishSubject() : PublishSubject(std::make_shared<Core>()) {}

    void onNext(const T& value) const {
        std::vector<typename List::EntryRef> targets;
        std::uint64_t version;
        {
            std::lock_guard lock(core_->mutex);
            version = core_->version++;
            targets = core_->list.snapshot();
        }
        for (auto& e : targets) List::deliver(e, version, value);
    }
    std::size_t subscriberCount() const {
        std::lock_guard lock(core_->mutex);
        return core_->list.size();
    }
    Observable<T> asObservable() const { return *this; }

private:
    using List = reactive_detail::SubscriberList<T>;
    struct Core {
        mutable std::mutex mutex;
        List list;
        std::uint64_t version = 0;
    };
    explicit PublishSubject(std::shared_ptr<Core> core)
        : Observable<T>([core](typename Observable<T>::Observer obs) {
              typename List::EntryRef e;
              {
                  std::lock_guard lock(core->mutex);
                  e = core->list.add(std::move(obs));
                  e->lastVersion.store(core->version);  // only values emitted from now on
              }
              std::weak_ptr<Core> weak = core;
              return Disposable([weak, e] {
                  e->active.store(false);
                  if (auto c = weak.lock()) {
                      std::lock_guard lock(c->mutex);
                      c->list.remove(e.get());
                  }
              });
          }),
          core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
};

// Holds a current value and replays it to each new subscriber.
template <class T>
class BehaviorSubject : public Observable<T> {
public:
    explicit BehaviorSubject(T initial) : BehaviorSubject(std::make_shared<Core>(std::move(initial))) {}

    T value() const {
        std::lock_guard lock(core_->mutex);
        return core_->value;
    }
    void onNext(const T& value) const {
        std::vector<typename List::EntryRef> targets;
        std::uint64_t version;
        {
            std::lock_guard lock(core_->mutex);
            core_->value = value;
            version = ++core_->version;
            targets = core_->list.snapshot();
        }
        for (auto& e : targets) List::deliver(e, version, value);
    }
    std::size_t subscriberCount() const {
        std::lock_guard lock(core_->mutex);
        return core_->list.size();
    }
    Observable<T> asObservable() const { return *this; }

private:
    using List = reactive_detail::SubscriberList<T>;
    struct Core {
        explicit Core(T v) : value(std::move(v)) {}
        mutable std::mutex mutex;
        List list;
        T value;
        std::uint64_t version = 0;
    };
    explicit BehaviorSubject(std::shared_ptr<Core> core)
        : Observable<T>([core](typename Observable<T>::Observer obs) {
              typename List::EntryRef e;
              std::uint64_t version;
              std::optional<T> current;
              {
                  std::lock_guard lock(core->mutex);
                  e = core->list.add(std::move(obs));
                  current = core->value;
                  version = core->version;
              }
              std::weak_ptr<Core> weak = core;
              Disposable d([weak, e] {
                  e->active.store(false);
                  if (auto c = weak.lock()) {
                      std::lock_guard lock(c->mutex);
                      c->list.remove(e.get());
                  }
              });
              List::deliver(e, version, *current);
              return d;
          }),
          core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
};

}  // namespace foundation
