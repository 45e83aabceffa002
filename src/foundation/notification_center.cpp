/*
 * Keeps a list of observers and passes posted notifications to those that match. Registering hands
 * back a token that owns the entry and removes it when the token goes. Posting copies the matching
 * entries under the lock and calls the handlers after releasing it. The copies share an alive flag
 * with the list, so a removal still takes effect while a delivery is under way.
 */
#include "foundation/notification_center.h"

#include <algorithm>
#include <atomic>

#include "foundation/dispatch.h"

namespace foundation {

// Clearing the source keeps its destructor from removing the observer that now belongs to this
// token; ids start at 1, so 0 marks an empty token.
ObserverToken::ObserverToken(ObserverToken&& other) noexcept : center_(other.center_), id_(other.id_) {
    other.center_ = nullptr;
    other.id_ = 0;
}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        reset();
        center_ = other.center_;
        id_ = other.id_;
        other.center_ = nullptr;
        other.id_ = 0;
    }
    return *this;
}

ObserverToken::~ObserverToken() { reset(); }

void ObserverToken::reset() {
    if (center_ && id_) center_->removeObserver(id_);
    center_ = nullptr;
    id_ = 0;
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // outlives every token
    return *center;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, const void* object, DispatchQueue* queue,
                                              Handler handler) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = nextId_++;
    observers_.push_back({id, name, object, queue, std::make_shared<Handler>(std::move(handler)),
                          std::make_shared<std::atomic<bool>>(true)});
    return ObserverToken(this, id);
}

void NotificationCenter::removeObserver(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(observers_.begin(), observers_.end(), [&](const Observer& o) { return o.id == id; });
    if (it == observers_.end()) return;
    // The flag is cleared before the entry goes because copies held by a running post, or by
    // blocks waiting in a queue, can learn of the removal only through it.
    it->alive->store(false);
    observers_.erase(it);
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return observers_.size();
}

void NotificationCenter::post(const std::string& name, const void* object, UserInfo userInfo) {
    post(Notification{name, object, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<Observer> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& o : observers_) {
            if (!o.name.empty() && o.name != notification.name) continue;
            if (o.object && o.object != notification.object) continue;
            matching.push_back(o);
        }
    }
    for (auto& o : matching) {
        if (!o.alive->load()) continue;
        if (o.queue) {
            auto handler = o.handler;
            auto alive = o.alive;
            // The block may run after the post has returned, so it owns a copy of the
            // notification, and it tests the flag again in case the observer was removed while it
            // waited.
            o.queue->async([handler, alive, notification] {
                if (alive->load()) (*handler)(notification);
            });
        } else {
            (*o.handler)(notification);
        }
    }
}

}  // namespace foundation
